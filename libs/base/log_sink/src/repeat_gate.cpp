/*
 * Compares a line with the previous one only, so two failures that alternate go out every time and
 * never count as repeats.
 */
#include <log_sink/repeat_gate.hpp>

namespace log_sink {

std::optional<std::uint64_t> RepeatGate::pass(std::string_view line, Clock::time_point now) {
  if (!any_ || line != last_) {
    any_ = true;
    last_.assign(line);
    written_at_ = now;
    held_ = 0;
    return 0;
  }
  if (now - written_at_ < interval_) {
    ++held_;
    return std::nullopt;
  }
  const std::uint64_t held = held_;
  written_at_ = now;
  held_ = 0;
  return held;
}

}  // namespace log_sink
