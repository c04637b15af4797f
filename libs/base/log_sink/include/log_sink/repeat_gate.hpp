#pragma once
// Keeps a failure that repeats on every retry (a poll every 2 s, a probe every few seconds)
// from flooding its log: an identical line is let through at most once per interval, with the
// number of repeats held back since it last went out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace log_sink {

class RepeatGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatGate(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

  // Whether `line` is to be written now: none when it is held back; otherwise the number of
  // identical lines held back since it was last written (0 for a line that differs from the
  // previous one, which always goes out). Not thread-safe: one gate serves one task.
  std::optional<std::uint64_t> pass(std::string_view line, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::string last_;
  bool any_ = false;
  Clock::time_point written_at_{};
  std::uint64_t held_ = 0;
};

}  // namespace log_sink
