#pragma once
// The newest 2000 application events (source tag, text, time, level), kept in memory for
// the terminal panel; separate from the log files. Any thread may push.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::event_log {

enum class EventLevel : std::uint8_t { Info = 0, Warn = 1, Alert = 2, Error = 3 };

// "INFO", "WARN", "ALERT", "ERROR".
std::string_view label(EventLevel level);

struct Event {
  std::string source;
  std::string text;
  std::int64_t time_ms = 0;  // wall clock, ms since the Unix epoch; 0 before the epoch
  EventLevel level = EventLevel::Info;
};

inline constexpr std::size_t kCapacity = 2000;

void push(EventLevel level, std::string_view source, std::string_view text);
void push(EventLevel level, std::string_view source, std::string&& text);
inline void push(EventLevel level, std::string_view source, const char* text) {
  push(level, source, std::string_view(text));
}
std::size_t len();
// How many entries were ever pushed; clear does not reset it. Once the log is full its length
// stays, so this is how a reader tells that entries came.
std::uint64_t pushed_count();
void clear();
// Every entry, oldest first.
std::vector<Event> snapshot();

}  // namespace quillmarch::event_log
