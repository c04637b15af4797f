#pragma once
// Process-wide logging of the agent: human-readable lines on standard error only, so that
// standard output stays free for protocol lines. Targets are "zorvik" and "zorvik::<module>".
#include <initializer_list>
#include <string>
#include <string_view>

#include <log_sink/log_sink.hpp>

namespace zorvik::log {

using Level = log_sink::Level;

struct Field {
  std::string_view name;
  std::string value;
};

// Installs the sink once: the filter comes from SPDLOG_LEVEL ("info" when unset or not
// understood), colours unless NO_COLOR is set to a non-empty value. Lines that libraries
// hand to log_sink are written here too, under the same filter.
void init();

// Whether the filter lets an event of this level and target through.
bool enabled(Level level, std::string_view target);

// Writes "message field=value ..." for the target at the level, when the filter lets it pass.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Error, t, m, f);
}

void flush();

}  // namespace zorvik::log
