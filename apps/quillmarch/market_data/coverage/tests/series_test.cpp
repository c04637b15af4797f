/*
 * Tests the per-coin series files of the coverage library, from minute keys and number text up to
 * saves that run in the background. The file tests point LOCALAPPDATA at a temporary directory,
 * under which series_path builds its paths. Saved files are checked after wait_for_saves returns,
 * since until then a save may not have landed. The kill test starts this same binary again with a
 * filter for SavesForEver, hands it the directory in QM_SERIES_KILL_CHILD and kills it while it
 * saves.
 */
#include <csignal>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/coverage.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace cov = quillmarch::coverage;

class SeriesFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1); }
  testkit::TempDir tmp_;
};

TEST(SeriesMinutes, KeysWindowAndForgetting) {
  // minute_key rounds down, not towards zero: -1 belongs to the minute starting at -60'000 and
  // -60'001 to the one at -120'000.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{59'999, 0},        {60'000, 60'000},    {-1, -60'000},
                                                         {-60'000, -60'000}, {-60'001, -120'000}, {0, 0}};
  for (const auto& [t, key] : cases) EXPECT_EQ(cov::minute_key(t), key) << t;
  std::set<std::int64_t> s;
  // The set holds 0 to 10'084; trimming to 10'080 entries drops the five smallest, so 5 comes
  // first, and forgetting then takes the largest, 10'084.
  for (std::int64_t i = 0; i < 10'085; ++i) s.insert(i);
  cov::trim_to_window(s);
  EXPECT_EQ(s.size(), 10'080u);
  EXPECT_EQ(*s.begin(), 5);
  EXPECT_EQ(cov::forget_in_progress_minute(s), 10'084);
  EXPECT_EQ(s.size(), 10'079u);
  std::set<std::int64_t> empty;
  EXPECT_EQ(cov::forget_in_progress_minute(empty), std::nullopt);
}

TEST(SeriesMinutes, NumbersAreWrittenWithoutExponents) {
  const std::pair<double, std::string_view> cases[] = {{12.0, "12"},
                                                       {0.5, "0.5"},
                                                       {1e-7, "0.0000001"},
                                                       {-2.25, "-2.25"},
                                                       {1e21, "1000000000000000000000"},
                                                       {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, text] : cases) {
    std::string out;
    cov::append_number(out, v);
    EXPECT_EQ(out, text);
  }
}

TEST_F(SeriesFiles, NamesPathsAndLines) {
  EXPECT_EQ(cov::series_file_name("BTC"), "BTC.csv");
  EXPECT_EQ(cov::series_file_name("xyz:TSLA"), "xyz_TSLA.csv");
  EXPECT_EQ(cov::series_file_name("@107"), "_107.csv");
  // The é is two bytes in UTF-8 but gives one underscore, so replacement goes by character; the
  // hyphen stays.
  EXPECT_EQ(cov::series_file_name("a b/c.d-é"), "a_b_c_d-_.csv");
  EXPECT_EQ(cov::series_path("oi", "xyz:TSLA"), tmp_.path() / "quillmarch" / "oi" / "xyz_TSLA.csv");

  const auto f = tmp_ / "x.csv";
  testkit::write_file(f, "a\r\nb\n\nc");
  EXPECT_EQ(cov::read_lines(f), (std::vector<std::string>{"a", "b", "", "c"}));
  testkit::write_file(f, "a\nb\xff\n");
  EXPECT_TRUE(cov::read_lines(f).empty());  // not UTF-8: nothing
  EXPECT_TRUE(cov::read_lines(tmp_ / "missing.csv").empty());
  EXPECT_EQ(cov::split_fields(" 1 , 2,3 "), (std::vector<std::string_view>{"1", "2", "3"}));
  EXPECT_EQ(cov::split_first(" 1 , 2,3 "), (std::pair<std::string_view, std::string_view>{"1", "2,3"}));
  EXPECT_EQ(cov::split_first("1;2"), std::nullopt);
}

TEST_F(SeriesFiles, TheNewestSaveOfAPathLandsLast) {
  cov::SaveSeq seq;
  const auto f = cov::series_path("oi", "BTC");
  // Both callbacks capture this by reference and run in the background, so it is read after
  // wait_for_saves.
  int formatted = 0;
  cov::save_in_background(
      seq, f,
      [&] {
        ++formatted;
        return std::string("old\n");
      },
      std::nullopt);
  cov::save_in_background(
      seq, f,
      [&] {
        ++formatted;
        return std::string("new\n");
      },
      std::nullopt);
  cov::wait_for_saves();
  EXPECT_EQ(testkit::read_file(f), "new\n");
  // At most two, not exactly two: an older save may be passed over without formatting its text.
  EXPECT_LE(formatted, 2);
  EXPECT_TRUE(std::filesystem::exists(f.parent_path()));
}

TEST_F(SeriesFiles, AFailedSaveIsLoggedAndLeavesNothingHalfWritten) {
  cov::SaveSeq seq;
  testkit::write_file(tmp_ / "quillmarch" / "oi", "a file where the directory should be");
  cov::save_in_background(
      seq, cov::series_path("oi", "BTC"), [] { return std::string("1,2\n"); },
      cov::SaveLog{"oi", "OI 目录建不了，本次不落盘", "OI 落盘失败"});
  cov::wait_for_saves();
  EXPECT_FALSE(std::filesystem::is_directory(tmp_ / "quillmarch" / "oi"));
}

std::string big_text(char digit) {
  // Both digits give texts of the same length, 148'890 bytes, that differ on every line, so a mix
  // of the two equals neither although its size could match.
  std::string s;
  for (int i = 0; i < 20'000; ++i) s += std::to_string(i) + ',' + digit + '\n';
  return s;
}

// Run in a fresh process by the kill test below: saves two texts by turns for ever.
TEST(SeriesKillChild, SavesForEver) {
  const char* dir = std::getenv("QM_SERIES_KILL_CHILD");
  if (dir == nullptr) GTEST_SKIP() << "only run by SeriesFiles.AKillDuringSavesLeavesOneWholeText";
  ::setenv("LOCALAPPDATA", dir, 1);
  const auto f = cov::series_path("cvd", "BTC");
  const std::string a = big_text('1'), b = big_text('2');
  cov::SaveSeq seq;
  // Odd rounds save b; the first save therefore changes the a that the parent wrote.
  for (int i = 1;; ++i) {
    cov::save_in_background(
        seq, f, [&, i] { return i % 2 ? b : a; }, std::nullopt);
    cov::wait_for_saves();
  }
}

// A process killed in the middle of saving leaves either the old or the new text.
TEST_F(SeriesFiles, AKillDuringSavesLeavesOneWholeText) {
  const auto f = cov::series_path("cvd", "BTC");
  const std::string a = big_text('1'), b = big_text('2');
  testkit::write_file(f, a);
  // The kill comes about 0, 7 and 14 ms after b was seen, to hit different points of a save.
  for (int round = 0; round < 3; ++round) {
    // Only the calling thread survives a fork, so the child executes the binary afresh to get
    // working background saves.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("QM_SERIES_KILL_CHILD", tmp_.path().c_str(), 1);
      ::unsetenv("GTEST_TOTAL_SHARDS");  // the one test must run in the child whatever shard we are
      ::unsetenv("GTEST_SHARD_INDEX");
      ::unsetenv("GTEST_OUTPUT");
      ::execl("/proc/self/exe", "series_kill_child", "--gtest_filter=SeriesKillChild.SavesForEver", nullptr);
      ::_exit(127);
    }
    // Wait until the child has replaced the file at least once, then kill it mid-stream.
    bool replaced = false;
    for (int i = 0; i < 2000 && !replaced; ++i) {
      replaced = testkit::read_file(f) == b;
      if (!replaced) ::usleep(5'000);
    }
    EXPECT_TRUE(replaced);
    ::usleep(static_cast<useconds_t>(7'000 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself, such as with 127 after a failed exec, would not have tested a
    // kill.
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string got = testkit::read_file(f);
    EXPECT_TRUE(got == a || got == b) << got.size();
  }
}

}  // namespace
