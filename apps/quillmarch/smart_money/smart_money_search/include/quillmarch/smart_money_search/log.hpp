#pragma once
// Structured events of the search engine: a level, the module's target, the message and
// named fields. They go to the program's log sink, so the desktop application writes them to
// its log file and the command-line mode to standard output.
#include <initializer_list>
#include <string>
#include <string_view>

#include <log_sink/log_sink.hpp>

namespace quillmarch::smart_money_search {

struct LogField {
  std::string_view name;
  std::string value;
};

// "message name=value name=value" handed to log_sink.
void log_event(log_sink::Level level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Text of a path as bytes that are valid UTF-8: each malformed sequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace quillmarch::smart_money_search
