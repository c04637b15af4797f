/*
 * Exercises the process-wide sink and the repeat gate. The sink tests install lambdas that record
 * or count what write delivers, then compare the result with the exact expected text or number.
 * The gate test passes in its own time points, so three minutes of retries run without sleeping.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log_sink/log_sink.hpp>
#include <log_sink/repeat_gate.hpp>

namespace {

// The sink outlives a test, and the lambdas here capture test locals by reference. Resetting in a
// destructor also covers a test that leaves early.
struct SinkReset {
  ~SinkReset() { log_sink::set_sink({}); }
};

TEST(LogSink, LinesReachTheInstalledSinkWithLevelAndTarget) {
  SinkReset reset;
  std::vector<std::string> seen;
  log_sink::set_sink([&](log_sink::Level l, std::string_view t, std::string_view m) {
    seen.push_back(std::string(log_sink::level_name(l)) + "|" + std::string(t) + "|" + std::string(m));
  });
  log_sink::warn("hl_common::runtime", "task failed: boom");
  log_sink::error("hl_common::http", "x");
  EXPECT_EQ(seen, (std::vector<std::string>{"WARN|hl_common::runtime|task failed: boom", "ERROR|hl_common::http|x"}));
}

TEST(LogSink, FieldsFollowTheMessageInOrderWithValuesAsTheyStand) {
  SinkReset reset;
  std::vector<std::string> seen;
  log_sink::set_sink([&](log_sink::Level l, std::string_view t, std::string_view m) {
    seen.push_back(std::string(log_sink::level_name(l)) + "|" + std::string(t) + "|" + std::string(m));
  });
  // No quoting and no escaping: a value with blanks, quotes, '=', a backslash or a line feed
  // is written as the caller made it, and an empty value leaves "name=".
  log_sink::warn("oi", "ctx 帧解析失败", {{"coin", "BTC"}, {"error", "bad \"x\"=1 \\ a\nb"}});
  log_sink::error("mcp", "shutdown", {{"error", ""}});
  log_sink::write(log_sink::Level::Info, "t", "plain", {});
  EXPECT_EQ(seen, (std::vector<std::string>{"WARN|oi|ctx 帧解析失败 coin=BTC error=bad \"x\"=1 \\ a\nb",
                                            "ERROR|mcp|shutdown error=", "INFO|t|plain"}));
  // The blank before a field is written even after an empty message, hence the leading one.
  EXPECT_EQ(log_sink::with_fields("", {{"a", "1"}, {"b", "2"}}), " a=1 b=2");
}

TEST(LogSink, ThrowingSinkDoesNotEscapeAndDefaultComesBack) {
  SinkReset reset;
  log_sink::set_sink([](log_sink::Level, std::string_view, std::string_view) { throw std::runtime_error("sink"); });
  // write is noexcept, so an exception that got past its catch would end the process instead of
  // failing this line.
  EXPECT_NO_THROW(log_sink::error("t", "m"));
  log_sink::set_sink({});
  testing::internal::CaptureStderr();
  log_sink::warn("target", "message");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARN target: message\n");
}

TEST(LogSink, ReplacingTheSinkWhileOtherThreadsLogIsSafe) {
  SinkReset reset;
  std::atomic<int> count{0};
  // Each installed copy of the lambda refers to the same counter, so a swap in mid-run loses no
  // count: 4 threads times 2000 lines give 8000.
  auto counting = [&](log_sink::Level, std::string_view, std::string_view) { count.fetch_add(1); };
  log_sink::set_sink(counting);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) log_sink::write(log_sink::Level::Debug, "t", "m");
    });
  for (int i = 0; i < 200; ++i) log_sink::set_sink(counting);
  for (auto& th : threads) th.join();
  EXPECT_EQ(count.load(), 8000);
}

}  // namespace

namespace {

TEST(RepeatGate, AnIdenticalLineGoesOutOncePerIntervalWithItsCount) {
  using namespace std::chrono_literals;
  log_sink::RepeatGate gate(60s);
  // Any fixed start will do, as the gate uses only differences between time points.
  const auto t0 = log_sink::RepeatGate::Clock::time_point{} + 1h;
  std::vector<std::string> out;
  // A failure every 2 s for three minutes, a different one, then the first again.
  auto feed = [&](std::string_view line, std::chrono::seconds at) {
    if (auto held = gate.pass(line, t0 + at)) out.push_back(std::string(line) + " +" + std::to_string(*held));
  };
  // Calls come at 0, 2, ... 178 s. Those at 0, 60 and 120 go out, with the 29 calls at 2 to 58 s
  // reported at 60. The 29 held after 120 s are dropped when "other" arrives, so the next "boom"
  // starts at +0.
  for (int s = 0; s < 180; s += 2) feed("boom", std::chrono::seconds(s));
  feed("other", 180s);
  feed("boom", 181s);
  feed("boom", 182s);
  EXPECT_EQ(out, (std::vector<std::string>{"boom +0", "boom +29", "boom +29", "other +0", "boom +0"}));
}

}  // namespace
