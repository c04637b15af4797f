// Skills: the front matter rules, the walk to depth 2 with its link rules, the catalogue and
// the call's texts, on temporary trees.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <zorvik/skills.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace zorvik;

// Exercises skills from text to tool call: parse_front_matter on literal texts, load_skills on
// trees built in a temporary directory, and SkillSet on the list such a scan returned. The fixture
// redirects the environment that skills_dir reads, so the scans stay inside the temporary tree and
// the user's own skills do not appear. The call tests change files after the catalogue was built,
// because call reads them afresh.
TEST(SkillFrontMatter, Table) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused; an empty string means the text is accepted with that
    // part empty.
    std::optional<std::array<const char*, 3>> want;  // name, description, body
  } cases[] = {
      {"---\nname: a\ndescription: d\n---\nbody", std::array{"a", "d", "body"}},
      {"\xEF\xBB\xBF---\nname: a\n---\nb", std::array{"a", "", "b"}},
      {" ---\nname: a\n---\nb", std::nullopt},
      {"---  \nname: a\n---\t\nb", std::array{"a", "", "b"}},
      {"---\n---\nname: a\n---\n", std::nullopt},
      {"---\nname: a\n", std::nullopt},
      {"---\ndescription: only\n---\nb", std::nullopt},
      {"---\nname: \"'q'\"\n---\n", std::array{"q", "", ""}},
      {"---\nname: \"open\n---\n", std::array{"\"open", "", ""}},
      {"---\nname:tight\n---\n", std::array{"tight", "", ""}},
      {"---\nName: a\n---\n", std::nullopt},
      {"---\nname : a\n---\n", std::nullopt},
      {"---\n  name: a\n---\n", std::nullopt},
      {"---\nname: a\nname: b\n---\n", std::array{"b", "", ""}},
      {"---\nname: a\nname:\n---\n", std::nullopt},
      {"---\nname: a\ndescription: >\n  long\n  text\n---\n", std::array{"a", ">", ""}},
      {"---\r\nname: a\r\n---\r\n\r\n\r\n  first\r\nsecond\r\n", std::array{"a", "", "  first\nsecond"}},
      {"---\nname: a\n---\nx\r", std::array{"a", "", "x\r"}},
  };
  for (const auto& c : cases) {
    auto fm = skills::parse_front_matter(c.text);
    // This must be an ASSERT: going on after a mismatch would dereference an empty `want` below.
    ASSERT_EQ(fm.has_value(), c.want.has_value()) << c.text;
    if (!fm) continue;
    EXPECT_EQ(fm->name, (*c.want)[0]) << c.text;
    EXPECT_EQ(fm->description, (*c.want)[1]) << c.text;
    EXPECT_EQ(fm->body, (*c.want)[2]) << c.text;
  }
}

// Saves the variables that decide the skills directory, points them into dir_, and restores them
// after the test. A test may thus set or unset them freely.
class Skills : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ZORVIK_SKILLS_DIR", "USERPROFILE", "HOME"}) {
      const char* old = std::getenv(v);
      // Unset is recorded as nullopt, apart from empty, because skills_dir treats the two
      // differently; TearDown then unsets the variable again.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("ZORVIK_SKILLS_DIR", (dir_ / "skills").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_)
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
  }
  // `rel` is taken below dir_/skills but may climb out with "..", as the home directory case does.
  void skill(const fs::path& rel, std::string_view name, std::string_view body, std::string_view desc = "d") {
    const fs::path p = dir_ / "skills" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "---\nname: " << name << "\ndescription: " << desc << "\n---\n" << body;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : skills::load_skills()) out.push_back(s.name);
    return out;
  }
  // Runs the call coroutine to its end and flattens the outcome into one string: the body, or "ERR
  // " and the error's chain. Waiting on the future keeps `set` alive for as long as the coroutine
  // uses it.
  std::string call(const skills::SkillSet& set, bj::value args) {
    // One pool thread serves all calls of the process; the test thread itself blocks in get().
    static asio::thread_pool pool(1);
    auto r =
        asio::co_spawn(asio::make_strand(pool), set.call(json_io::JsonValue(std::move(args)), {}), asio::use_future)
            .get();
    return r ? *r : "ERR " + r.error().chain();
  }

  testkit::TempDir dir_{"zorvik-skills"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Skills, WalkDepthLinksAndSkips) {
  skill("SKILL.md", "top", "t");
  skill("one/SKILL.md", "one", "o");
  // The walk drops just "." and "..", so a dot directory is searched like another.
  skill(".hidden/SKILL.md", "hidden", "h");
  skill("one/deeper/SKILL.md", "deep", "x");  // depth 3: not found
  skill("one/skill.md", "case", "x");         // not the exact name
  fs::create_directories(dir_ / "elsewhere/linked");
  std::ofstream(dir_ / "elsewhere/linked/SKILL.md") << "---\nname: via-dir-link\n---\nx";
  std::ofstream(dir_ / "elsewhere/file.md") << "---\nname: via-file-link\n---\nx";
  // The link is not entered, so "via-dir-link" must be missing from the result.
  fs::create_directory_symlink(dir_ / "elsewhere/linked", dir_ / "skills/linkdir");
  fs::create_directories(dir_ / "skills/two");
  // A linked file, unlike a linked directory, is found by its own name and read through the link.
  fs::create_symlink(dir_ / "elsewhere/file.md", dir_ / "skills/two/SKILL.md");
  fs::create_directories(dir_ / "skills/dir/SKILL.md");  // a directory so named: warned, skipped
  skill("bad/SKILL.md", "", "x");                        // no name: warned, skipped
  ::mkfifo((dir_ / "skills/fifo-dir").c_str(), 0600);
  fs::create_directories(dir_ / "skills/pipe");
  ::mkfifo((dir_ / "skills/pipe/SKILL.md").c_str(), 0600);  // refused at once, not waited on
  EXPECT_EQ(names(), (std::vector<std::string>{"hidden", "one", "top", "via-file-link"}));

  ::setenv("ZORVIK_SKILLS_DIR", "", 1);
  EXPECT_TRUE(names().empty());  // set but empty: no fallback to the home directory
  ::unsetenv("ZORVIK_SKILLS_DIR");
  // HOME is dir_/home, so this path is where skills_dir falls back to once the variable is unset.
  skill("../home/.zorvik/skills/h/SKILL.md", "from-home", "x");
  EXPECT_EQ(names(), std::vector<std::string>{"from-home"});
}

TEST_F(Skills, CatalogueAndCalls) {
  skill("a/SKILL.md", "dup", "first body");
  // With an empty description the catalogue line ends in "alpha: ", the space included.
  skill("b/SKILL.md", "alpha", "alpha body", "");
  // Parsing strips the leading newlines and leaves two spaces, so the skill is listed; call then
  // refuses it because the trimmed body is empty.
  skill("c/SKILL.md", "blank", "\n\n  \n");
  skill("d/SKILL.md", "gone", "x");
  auto found = skills::load_skills();
  // The two of the same name keep the walk's order; which came first depends on the listing.
  skill("e/SKILL.md", "dup", "second body");
  found = skills::load_skills();
  // `found` is copied here, not moved, since its paths are needed again below.
  auto set = skills::SkillSet::with_catalog(found);
  const std::string& d = set->description();
  EXPECT_TRUE(d.starts_with("加载并执行一个已注册的 skill（专项指令包）。")) << d;
  EXPECT_NE(d.find("可用 skill：\n- alpha: \n- blank: d\n- dup: d\n- dup: d\n- gone: d"), std::string::npos) << d;
  // The text is compared whole, so the order in which parameters() inserts its keys matters.
  EXPECT_EQ(
      bj::serialize(set->parameters().get()),
      R"({"type":"object","properties":{"name":{"type":"string","description":"要调用的 skill 名称，从上面目录里选一个"},)"
      R"("args":{"type":"object","description":"可选：传给该 skill 的参数，形状由该 skill 自己的说明约定"}},"required":["name"]})");

  // Removed after the catalogue was built: "gone" is still listed and still matches, and the call
  // fails at the read.
  fs::remove(dir_ / "skills/d/SKILL.md");
  // Sorted, the list is alpha, blank, dup, dup, gone. Index 2 is the first "dup", the one call
  // picks, and its parent directory tells which body to expect.
  const std::string first_dup = found[2].path.parent_path().filename() == "a" ? "first body" : "second body";
  struct Case {
    bj::value args;
    std::string want;
  } cases[] = {
      {bj::object{{"name", "alpha"}, {"args", bj::object{{"x", 1}}}}, "alpha body"},
      {bj::object{{"name", "dup"}}, first_dup},
      {bj::object{{"name", 3}}, "ERR invoke_skill 参数缺少必填字段 name（string）"},
      {bj::array{"alpha"}, "ERR invoke_skill 参数缺少必填字段 name（string）"},
      {bj::object{{"name", "Alpha"}}, "ERR 未知 skill: Alpha（可用: alpha, blank, dup, dup, gone）"},
      {bj::object{{"name", "blank"}}, "ERR skill blank 的 SKILL.md 没有 body 内容可执行"},
      {bj::object{{"name", "gone"}}, "ERR 读取 skill gone 的 SKILL.md 失败（" + (dir_ / "skills/d/SKILL.md").string() +
                                         "）: No such file or directory (os error 2)"},
  };
  for (auto& c : cases) EXPECT_EQ(call(*set, c.args), c.want) << bj::serialize(c.args);
  // A front matter broken since start-up.
  std::ofstream(dir_ / "skills/b/SKILL.md") << "no front matter";
  // The name still matches the fixed list, so the failure comes from the second parse and not from
  // the lookup.
  EXPECT_EQ(call(*set, bj::object{{"name", "alpha"}}),
            "ERR skill alpha 的 SKILL.md 在扫描后被改坏（frontmatter 解析失败）");
}

}  // namespace
