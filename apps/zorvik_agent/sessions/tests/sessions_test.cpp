// Saved sessions: the listing of the sessions folder and the session record's field names.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/scoped_env.hpp>
#include <zorvik/sessions.hpp>

namespace {

// Runs the session readers against hand-written files: load_sessions over a folder, list_sessions
// through ZORVIK_SESSIONS_DIR, load_sessions_from over a scripted run of listing steps, and
// field_index on exact key names. The fixture names its directory after the process id and the
// running test, so parallel runs do not share one. It clears that directory before a test and
// removes it afterwards, so leftovers of an aborted run cannot change a count.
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
  // A newline after the record is accepted, while the " x" after trail.json's record makes that
  // file no session.
  write("a.b.json", rec("ab", 3) + "\n");
  write("a.JSON", rec("upper", 1));
  write("a.json.tmp", rec("tmp", 1));
  write("json", rec("bare", 1));
  write(".json", rec("dot", 1));
  // A directory can carry the right name too and must not be taken for a record.
  std::filesystem::create_directories(dir_ / "x.json");
  write("trail.json", rec("trail", 1) + " x");
  write("ID.json", R"({"ID":"x","backend":"b","history":[]})");
  // A repeated key refuses the whole record, so neither "x" nor "y" may appear among the ids.
  write("dup.json", R"({"id":"x","id":"y","backend":"b","history":[]})");
  write("type.json", R"({"id":"x","backend":"b","history":[],"created":-1})");
  auto all = zorvik::session::load_sessions(dir_);
  std::vector<std::string> ids;
  for (const auto& s : all) ids.push_back(s.id);
  // Directory order is unspecified, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab"}));

  // The variable is set just while the lambda runs; list_sessions then puts "ab" (updated 3)
  // before "a" (updated 1).
  auto sorted = [&] {
    testkit::ScopedEnv sessions_dir{"ZORVIK_SESSIONS_DIR", dir_.c_str()};
    return zorvik::session::list_sessions();
  }();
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
  // All five steps are consumed, the closing nullopt included. A reader that stopped at an error
  // would leave i at 1, and one that asked again after nullopt would index past the vector.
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

}  // namespace
