// Readers of tool arguments, model lists, saved sessions and the settings record, and the
// MCP result conversion.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <zorvik/config.hpp>
#include <zorvik/readers.hpp>
#include <zorvik/tools.hpp>

namespace {

boost::json::value J(std::string_view text) { return json_io_testing::parsed(text); }

struct ArgCase {
  const char* tool;
  const char* json;
  const char* expect;  // "=value" for success (the read field), else the error message
};

std::string read_case(const ArgCase& c) {
  auto v = J(c.json);
  std::string t = c.tool;
  auto pick = [](auto r, auto field) -> std::string {
    if (!r) return r.error();
    return "=" + field(*r);
  };
  if (t == "grep") return pick(zorvik::tools::read_grep_args(v), [](auto& a) { return a.pattern + "|" + a.path; });
  if (t == "read_file") return pick(zorvik::tools::read_read_file_args(v), [](auto& a) { return a.path; });
  if (t == "list_dir") return pick(zorvik::tools::read_list_dir_args(v), [](auto& a) { return a.path; });
  return pick(zorvik::tools::read_shell_args(v), [](auto& a) { return a.command; });
}

TEST(ToolArgs, ReadsObjectsArraysAndRefusesOtherShapes) {
  const ArgCase cases[] = {
      {"grep", R"({"pattern":"x","path":".","extra":[1,2]})", "=x|."},
      {"grep", R"({})", "missing field `pattern`"},
      {"grep", R"({"path":"src"})", "missing field `pattern`"},
      {"grep", R"({"pattern":"x"})", "missing field `path`"},
      {"grep", R"({"pattern":3,"path":"."})", "invalid type: integer `3`, expected a string"},
      {"read_file", R"({"path":""})", "="},
      {"read_file", R"({"PATH":"x"})", "missing field `path`"},
      {"read_file", R"({"path":null})", "invalid type: null, expected a string"},
      {"read_file", R"({"path":true})", "invalid type: boolean `true`, expected a string"},
      {"read_file", R"({"path":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"read_file", R"({"path":[1]})", "invalid type: sequence, expected a string"},
      {"read_file", R"({"path":{}})", "invalid type: map, expected a string"},
      {"list_dir", R"({"path":7})", "invalid type: integer `7`, expected a string"},
      {"list_dir", R"(["dir"])", "=dir"},
      {"list_dir", R"([])", "invalid length 0, expected struct ListDirArgs with 1 element"},
      {"list_dir", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"list_dir", R"([1])", "invalid type: integer `1`, expected a string"},
      {"shell", R"("ls")", "invalid type: string \"ls\", expected struct ShellArgs"},
      {"shell", R"({"x":null,"command":""})", "="},
      {"shell", R"({"Command":"ls"})", "missing field `command`"},
      {"shell", R"({"command":"a","command":"b"})", "=b"},
      {"shell", R"([])", "invalid length 0, expected struct ShellArgs with 1 element"},
      {"read_file", R"(null)", "invalid type: null, expected struct ReadFileArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_case(c), c.expect) << c.tool << " " << c.json;
}

TEST(ModelIdList, TakesStringIdsOfTheDataArrayInOrder) {
  auto ids = zorvik::provider::model_id_list(J(R"({"data":[{"id":"A"},{"id":2},"s",{"x":1},{"id":"A"},{"id":""}]})"));
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A", ""}));
  for (const char* t : {R"({"data":{}})", R"({})", R"([{"id":"A"}])", R"({"data":null})"})
    EXPECT_TRUE(zorvik::provider::model_id_list(J(t)).empty()) << t;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zorvik_readers_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, std::string_view text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::filesystem::path dir_;
};

using Sessions = TempDir;

TEST_F(Sessions, ListingReadsOnlyWellFormedJsonFiles) {
  auto rec = [](std::string id, int updated) {
    return R"({"id":")" + id + R"(","backend":"openai","updated":)" + std::to_string(updated) +
           R"(,"history":[{"a":1}]})";
  };
  write("a.json", rec("a", 1));
  write("a.b.json", rec("ab", 3) + "\n");
  write("a.JSON", rec("upper", 1));
  write("a.json.tmp", rec("tmp", 1));
  write("json", rec("bare", 1));
  write(".json", rec("dot", 1));
  std::filesystem::create_directories(dir_ / "x.json");
  write("bad.json", "{\"id\":\"\xff\",\"backend\":\"b\",\"history\":[]}");
  write("trail.json", rec("trail", 1) + " x");
  write("ID.json", R"({"ID":"x","backend":"b","history":[]})");
  write("dup.json", R"({"id":"x","id":"y","backend":"b","history":[]})");
  write("type.json", R"({"id":"x","backend":"b","history":[],"created":-1})");
  auto all = zorvik::session::load_sessions(dir_);
  std::vector<std::string> ids;
  for (const auto& s : all) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab"}));

  ::setenv("ZORVIK_SESSIONS_DIR", dir_.c_str(), 1);
  auto sorted = zorvik::session::list_sessions();
  ::unsetenv("ZORVIK_SESSIONS_DIR");
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].id, "ab");
  EXPECT_EQ(sorted[0].history.size(), 1u);
  EXPECT_TRUE(zorvik::session::load_sessions(dir_ / "missing").empty());
}

// An entry the listing cannot read is passed over; the entries after it are still read.
TEST_F(Sessions, ListingErrorPassesOneEntryOver) {
  write("a.json", R"({"id":"a","backend":"b","history":[]})");
  write("b.json", R"({"id":"b","backend":"b","history":[]})");
  std::vector<zorvik::session::ListingStep> steps = {
      std::unexpected(std::make_error_code(std::errc::io_error)), dir_ / "a.json",
      std::unexpected(std::make_error_code(std::errc::permission_denied)), dir_ / "b.json", std::nullopt};
  std::size_t i = 0;
  auto all = zorvik::session::load_sessions_from([&] { return steps[i++]; });
  EXPECT_EQ(i, steps.size());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "a");
  EXPECT_EQ(all[1].id, "b");
}

TEST(SessionFields, ExactNamesOnly) {
  using zorvik::session::SessionField;
  EXPECT_EQ(zorvik::session::field_index("history"), SessionField::History);
  EXPECT_EQ(zorvik::session::field_index("updated"), SessionField::Updated);
  EXPECT_EQ(zorvik::session::field_index("History"), SessionField::Ignored);
  EXPECT_EQ(zorvik::session::field_index("ID"), SessionField::Ignored);
}

TEST(ConfigRecord, ReadsKnownKeysAndRefusesBadOnes) {
  auto c = zorvik::cli::parse_config(
      R"({"x":1,"model":"m","api_keys":{"openai":"k1","anthropic":"k2"},"web_search":true,"backend":null})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->model, "m");
  EXPECT_FALSE(c->backend);
  EXPECT_TRUE(c->web_search);
  ASSERT_NE(c->api_key("anthropic"), nullptr);
  EXPECT_EQ(*c->api_key("anthropic"), "k2");
  EXPECT_EQ(c->api_key("chatgpt"), nullptr);

  EXPECT_EQ(zorvik::cli::parse_config(R"({"model":"a","model":"b"})").error().message, "duplicate field `model`");
  EXPECT_EQ(zorvik::cli::parse_config(R"({"web_search":"yes"})").error().message,
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(zorvik::cli::parse_config(R"({"api_keys":{"openai":1}})"));
}

TEST(McpResultText, OnePiecePerBlockJoinedByNewline) {
  using B = zorvik::mcp::ContentBlock;
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, "only"}}), "only");
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, "t"}, B{B::Kind::Image, ""}}), "t\n[image omitted]");
  EXPECT_EQ(zorvik::mcp::content_to_text({}), "");
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, ""}, B{B::Kind::Text, ""}}), "\n");
  auto pieces =
      zorvik::mcp::content_to_pieces({B{B::Kind::Audio, ""}, B{B::Kind::Resource, ""}, B{B::Kind::ResourceLink, ""}});
  EXPECT_EQ(pieces, (std::vector<std::string>{"[audio omitted]", "[resource omitted]", "[resource link omitted]"}));
}

}  // namespace
