// The session store: ids, names, labels, the file layout, saving (owner-only, whole files,
// plain ids only), finding by prefix and the newest-first listing.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <json_io/parse.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/sessions.hpp>

namespace {

using namespace zorvik::session;

json_io::JsonValue json_value(std::string_view text) { return json_io::JsonValue(*json_io::parse_value(text)); }

Session make(std::string id, std::uint64_t updated, std::string name = "n") {
  Session s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.backend = "openai";
  s.model = "m1";
  s.created = 1;
  s.updated = updated;
  return s;
}

class SessionStore : public ::testing::Test {
 protected:
  std::filesystem::path path_of(std::string_view id) { return dir_ / "sessions" / (std::string(id) + ".json"); }
  testkit::TempDir dir_{"zorvik-sessions"};
  testkit::ScopedEnv sessions_dir_{"ZORVIK_SESSIONS_DIR", (dir_ / "sessions").c_str()};
};

TEST(SessionNames, IdsNamesAndLabels) {
  EXPECT_EQ(format_session_id(42, 31), "42-0000001f");
  EXPECT_EQ(format_session_id(1700000000, 0xdeadbeef), "1700000000-deadbeef");
  set_clock([] { return std::uint64_t{42}; });
  set_random([] { return std::uint32_t{31}; });
  EXPECT_EQ(new_session_id(), "42-0000001f");
  set_clock(nullptr);
  set_random(nullptr);

  const std::string fifty(50, 'x');
  EXPECT_EQ(derive_session_name("   " + fifty.substr(0, 10) + "\n\n  " + fifty.substr(10)),
            fifty.substr(0, 10) + " " + fifty.substr(10, 29));
  EXPECT_EQ(derive_session_name("  a \t b\u3000c  "), "a b c");
  std::string chinese;
  for (int i = 0; i < 45; ++i) chinese += "中";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "中";
  EXPECT_EQ(derive_session_name(chinese), forty);
  EXPECT_EQ(derive_session_name(""), "");

  Session s = make("42-0000001f", 5, "");
  s.history = {json_value("1"), json_value("2")};
  EXPECT_EQ(session_label(s), "42-00000  (未命名)  · openai·m1 · 2 条");
  s.name = "周报";
  EXPECT_EQ(session_label(s), "42-00000  周报  · openai·m1 · 2 条");
}

TEST(SessionNames, OnlyPlainFileNamesAreIds) {
  const std::string_view bads[] = {"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) EXPECT_FALSE(is_plain_id(bad)) << bad;
  for (std::string_view good : {"42-0000001f", "..x", "a.b", "中文"}) EXPECT_TRUE(is_plain_id(good)) << good;
}

TEST(SessionNames, FileLayoutIsExact) {
  Session s = make("1-00000001", 9, "a\"b");
  EXPECT_EQ(session_text(s),
            "{\n  \"id\": \"1-00000001\",\n  \"name\": \"a\\\"b\",\n  \"backend\": \"openai\",\n  \"model\": \"m1\",\n"
            "  \"created\": 1,\n  \"updated\": 9,\n  \"history\": []\n}");
  s.history = {json_value(R"({"role":"user","content":"hi"})"), json_value("[1]")};
  EXPECT_EQ(session_text(s).substr(session_text(s).find("\"history\"")),
            "\"history\": [\n    {\n      \"role\": \"user\",\n      \"content\": \"hi\"\n    },\n    [\n      1\n"
            "    ]\n  ]\n}");
  auto back = parse_session(session_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->history.size(), 2u);
  EXPECT_EQ(back->name, "a\"b");
}

TEST_F(SessionStore, SavingWritesOwnerOnlyWholeFilesAndRefusesIdsOutsideTheDirectory) {
  Session s = make("7-0000abcd", 3);
  ASSERT_TRUE(save_session(s));
  struct stat st {};
  ASSERT_EQ(::stat(path_of(s.id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::read_file(path_of(s.id)), session_text(s));
  s.updated = 4;
  ASSERT_TRUE(save_session(s));
  EXPECT_EQ(testkit::read_file(path_of(s.id)), session_text(s));
  // No temporary file stays behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "sessions")) ++files;
  EXPECT_EQ(files, 1u);

  Session evil = make("../escaped", 3);
  auto refused = save_session(evil);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("写会话失败 ")) << refused.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.json"));

  // A directory that cannot be made: the write reports it.
  ::setenv("ZORVIK_SESSIONS_DIR", (dir_ / "file" / "sub").c_str(), 1);
  testkit::write_file(dir_ / "file", "x");
  auto failed = save_session(make("1-00000001", 1));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("写会话失败 ")) << failed.error().message;
}

// A transcript larger than the listing reads (an older build's) is set aside as
// "<id>.json.bad" and no longer listed, so that a save under its id cannot replace it. One of
// exactly the bound is read (its zeros make it no record) and stays where it is.
TEST_F(SessionStore, ATranscriptPastTheBoundIsSetAsideUnread) {
  ASSERT_TRUE(save_session(make("1-00000001", 1)));
  ASSERT_TRUE(save_session(make("2-00000002", 2)));
  // Sparse: zeros after the record that take no room.
  std::filesystem::resize_file(path_of("1-00000001"), file_io::kAgentSessionMaxBytes);
  std::filesystem::resize_file(path_of("2-00000002"), file_io::kAgentSessionMaxBytes + 1);
  EXPECT_TRUE(list_sessions().empty());
  EXPECT_TRUE(std::filesystem::exists(path_of("1-00000001")));
  EXPECT_FALSE(std::filesystem::exists(path_of("2-00000002")));
  EXPECT_EQ(std::filesystem::file_size(path_of("2-00000002").string() + ".bad"), file_io::kAgentSessionMaxBytes + 1);
}

TEST_F(SessionStore, ListingIsNewestFirstStableAndSkipsIdsThatAreNotPlain) {
  ASSERT_TRUE(save_session(make("a-5", 5)));
  ASSERT_TRUE(save_session(make("b-9", 9)));
  ASSERT_TRUE(save_session(make("c-9", 9)));
  // A file naming an id that would write elsewhere is not offered.
  testkit::write_file(dir_ / "sessions" / "evil.json", R"({"id":"../../x","backend":"openai","history":[]})");
  auto all = list_sessions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].id, "a-5");
  EXPECT_EQ(all[0].updated, 9u);
  EXPECT_EQ(all[1].updated, 9u);
  auto f = find_session("../../x");
  EXPECT_FALSE(f);
}

TEST_F(SessionStore, FindingByExactIdPrefixOrNewest) {
  EXPECT_EQ(find_session("").error().message, "没有任何已保存的会话");
  ASSERT_TRUE(save_session(make("100-aaaa0001", 5)));
  ASSERT_TRUE(save_session(make("100-aaaa", 7)));
  ASSERT_TRUE(save_session(make("200-bbbb0001", 6)));
  struct Case {
    std::string query;
    std::string id;  // empty: an error with `error`
    std::string error;
  };
  const std::vector<Case> cases{
      {"", "100-aaaa", ""},
      {"   ", "100-aaaa", ""},
      {" 100-aaaa ", "100-aaaa", ""},  // exact, though also a prefix of another
      {"200", "200-bbbb0001", ""},
      {"9", "", "没有匹配「9」的会话（用 /sessions 或 zorvik cli --list 看全部）"},
      {"100", "",
       "「100」匹配到多段会话，请给更长的前缀：\n100-aaaa  n  · openai·m1 · 0 条\n100-aaaa  n  · openai·m1 · 0 条"},
  };
  for (const auto& c : cases) {
    auto r = find_session(c.query);
    if (c.id.empty()) {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << c.query << ": " << r.error().message;
      EXPECT_EQ(r->id, c.id) << c.query;
    }
  }
}

// Older builds saved a typed line's bytes as they came: such a file is still a session, listed
// and found, with U+FFFD where the bytes were not UTF-8.
TEST_F(SessionStore, SessionWithBytesThatAreNotUtf8IsKept) {
  testkit::write_file(dir_ / "sessions" / "raw.json",
                      "{\"id\":\"50-0000raw1\",\"name\":\"bad \xff end\",\"backend\":\"openai\",\"updated\":4,"
                      "\"history\":[{\"role\":\"user\",\"content\":\"bad \xff\xfe\xc3\x28 end\"}]}");
  ASSERT_TRUE(save_session(make("60-0000good", 6)));
  const auto all = list_sessions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].id, "50-0000raw1");
  EXPECT_EQ(all[1].name, "bad \xef\xbf\xbd end");
  auto found = find_session("50-");
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->history.size(), 1u);
  EXPECT_EQ(found->history[0].to_compact(),
            "{\"role\":\"user\",\"content\":\"bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd( end\"}");
}

}  // namespace
