/*
 * Drives the logger and the crash log end to end through real files in temporary directories. The
 * logging tests rely on the guard from init_at: destroying it lets go of the writer, which writes
 * its queued lines and closes the file, so the content is then complete. The crash tests cannot
 * end that way, because a fatal path kills the process; they start logging inside a forked child
 * and read crash.log from the parent.
 */
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <log_sink/log_sink.hpp>
#include <quillmarch/logging.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace lg = quillmarch::logging;

using testkit::read_file;

// Joins every file in dir, so a caller need not know the day in the file name; directory_iterator
// gives the files in no particular order.
std::string all_logs(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::directory_iterator(dir)) all += read_file(e.path());
  return all;
}

TEST(Logging, DefaultFilterLineFormatAndStartEvent) {
  // No filter and one that does not parse must behave alike, since init_at falls back to the
  // default filter in both cases.
  for (std::optional<std::string> filter : {std::optional<std::string>{}, std::optional<std::string>{"nonsense!"}}) {
    testkit::TempDir tmp;
    {
      auto guard = lg::init_at(tmp / "logs", tmp / "crash.log", filter);
      lg::info("quillmarch::updater", "checking", {{"url", "https://u.example"}});
      lg::info("hyper::client", "connected");
      lg::warn("hyper::client", "slow");
      // Libraries' lines come in through log_sink and pass the same filter.
      log_sink::warn("hl_common::ws", "reconnecting in 2s");
      log_sink::write(log_sink::Level::Info, "hl_common::http", "request sent");
    }
    // The guard has cleared the shared state, so event_at finds none and returns before formatting
    // anything.
    lg::info("quillmarch::updater", "after the guard");  // lost
    const std::string log = all_logs(tmp / "logs");
    std::istringstream lines(log);
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(std::regex_match(
        first,
        std::regex(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quillmarch::logging: quillmarch 启动 version=0\.2\.1)")))
        << first;
    // Two spaces precede INFO: one separates the timestamp, the other pads the label to the five
    // characters of ERROR.
    EXPECT_NE(log.find("  INFO quillmarch::updater: checking url=https://u.example\n"), std::string::npos);
    EXPECT_EQ(log.find("connected"), std::string::npos);
    EXPECT_NE(log.find(" WARN hyper::client: slow\n"), std::string::npos);
    EXPECT_NE(log.find(" WARN hl_common::ws: reconnecting in 2s\n"), std::string::npos);
    EXPECT_EQ(log.find("request sent"), std::string::npos);
    EXPECT_EQ(log.find("after the guard"), std::string::npos);
  }
}

TEST(Logging, EventsAcrossMidnightGoToTwoFiles) {
  testkit::TempDir tmp;
  {
    auto guard = lg::init_at(tmp / "logs", tmp / "crash.log", std::nullopt);
    using namespace std::chrono;
    const sys_seconds midnight = sys_days{year{2031} / 3 / 5};
    // One millisecond before midnight gives 23:59:59.999000 on 03-04. The file follows the first
    // ten characters of the line, not the clock at the time of writing.
    lg::detail::event_at(midnight - milliseconds(1), lg::Level::Warn, "quillmarch::x", "before", {});
    lg::detail::event_at(midnight, lg::Level::Warn, "quillmarch::x", "after", {});
  }
  EXPECT_EQ(lg::file_name_for_day(2031, 3, 4), "quillmarch.log.2031-03-04");
  const std::string before = read_file(tmp / "logs" / "quillmarch.log.2031-03-04");
  const std::string after = read_file(tmp / "logs" / "quillmarch.log.2031-03-05");
  EXPECT_NE(before.find("2031-03-04T23:59:59.999000Z  WARN quillmarch::x: before"), std::string::npos) << before;
  EXPECT_NE(after.find("2031-03-05T00:00:00.000000Z  WARN quillmarch::x: after"), std::string::npos) << after;
}

TEST(Logging, FullQueueDropsTheNewestLinesAndNeverBlocks) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "logs");
  // Today's file is a FIFO without a reader: the writer thread blocks opening it, so the
  // queue fills while callers keep logging.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{today};
  const fs::path fifo =
      tmp / "logs" / lg::file_name_for_day(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::optional<lg::WriterGuard> guard = lg::init_at(tmp / "logs", tmp / "crash.log", std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer takes the start line
  // (If it has not yet, the start line sits in the queue and one line fewer fits; the checks
  // below hold either way.)
  constexpr int kLines = 128000 + 500;
  for (int i = 0; i < kLines; ++i) lg::warn("quillmarch::t", "line", {{"n", std::to_string(i)}});
  std::string got;
  // The reader must run before the guard is reset: reset waits for the writer, and the writer
  // waits in fopen until the FIFO has a reader. Closing the writer's end then gives read_file its
  // end of file.
  std::thread reader([&] { got = read_file(fifo); });
  guard.reset();  // drains the queue into the FIFO and ends the writer
  reader.join();
  std::size_t lines = 0;
  for (char c : got) lines += c == '\n';
  // With the start line already taken by the writer, 128000 more fit, 128001 in all; with it still
  // queued the total is 128000.
  EXPECT_GE(lines, 128000u);
  EXPECT_LE(lines, 128001u);
  // Oldest lines kept, newest dropped: the last line is the newest that fitted.
  const std::string last_kept = " n=" + std::to_string(lines - 2) + "\n";
  // Two is subtracted for the start line and for counting from 0: 128001 lines end with n=127999.
  EXPECT_TRUE(got.ends_with(last_kept)) << got.substr(got.size() - 100);
  EXPECT_EQ(got.find(" n=128000\n"), std::string::npos);
}

// Each crash runs in a forked child (no other thread runs at that point, and the child sees
// the parent's temporary directory); the record must be in crash.log afterwards.
class CrashLog : public ::testing::Test {
 protected:
  // The "threadsafe" style would run the test again from the top in a new process, with its own
  // tmp_, and the parent would look for crash.log in the wrong directory.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // Called only inside the death statements, so the writer thread and the signal handlers exist in
  // the child and the parent stays single-threaded for the next fork.
  void start() { guard_ = lg::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt); }
  std::string crash() const { return read_file(tmp_ / "crash.log"); }
  testkit::TempDir tmp_;
  lg::WriterGuard guard_;
};

TEST_F(CrashLog, RecordsForPanicsTerminateAndSignals) {
  // The empty pattern accepts whatever the child prints; the checks are made on crash.log. Each
  // EXPECT_DEATH waits for its child, so the appended records keep the order of the statements.
  EXPECT_DEATH((start(), lg::panic("order book out of sync: " + std::to_string(42))), "");
  EXPECT_DEATH((start(), std::terminate()), "");
  EXPECT_DEATH(
      {
        start();
        try {
          throw 5;
        } catch (...) {
          // Terminating inside the handler keeps the int as the current exception; it is neither a
          // std::exception nor a string, so the payload stays the placeholder.
          std::terminate();
        }
      },
      "");
  EXPECT_DEATH((start(), std::raise(SIGSEGV)), "");
  const std::string log = crash();
  const std::regex record(
      R"(==== panic @(\d+) ====\npayload: ([^\n]*)\nlocation: ([^\n]*)\nbacktrace:\n((?:  \d+: [^\n]*\n)*)\n)");
  std::vector<std::string> payloads, locations;
  std::size_t frames = 0;
  std::string rest = log;
  for (std::sregex_iterator it(log.begin(), log.end(), record), end; it != end; ++it) {
    payloads.push_back((*it)[2]);
    locations.push_back((*it)[3]);
    // Counts records with a non-empty backtrace, not single frames.
    frames += (*it)[4].length() > 0 ? 1 : 0;
    // Also rules out the 0 that is recorded when the clock cannot be read.
    EXPECT_GT(std::stoull((*it)[1]), 1700000000ull);
  }
  // Exactly four: the abort() that ends a panic or a terminate raises SIGABRT, which must not add
  // a record of its own.
  ASSERT_EQ(payloads.size(), 4u) << log;
  EXPECT_EQ(payloads[0], "order book out of sync: 42");
  EXPECT_NE(locations[0].find("logging_test.cpp:"), std::string::npos);
  EXPECT_EQ(payloads[1], "<non-string panic>");
  EXPECT_EQ(payloads[2], "<non-string panic>");
  EXPECT_EQ(payloads[3], "fatal signal SIGSEGV");
  EXPECT_EQ(frames, 4u);
}

TEST_F(CrashLog, UncaughtExceptionTextIsThePayload) {
  EXPECT_DEATH(
      {
        start();
        try {
          throw std::runtime_error("bad fill");
        } catch (...) {
          // on_terminate rethrows the current exception to reach its what() text.
          std::terminate();
        }
      },
      "");
  EXPECT_NE(crash().find("payload: bad fill\n"), std::string::npos) << crash();
}

}  // namespace
