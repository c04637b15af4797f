#pragma once
// Diagnostic lines from libraries. A library never owns a logger: it hands the line to the
// sink that the program installed (the desktop application's log file, the agent's standard
// error), so every line ends up where that program's other lines go.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace log_sink {

enum class Level : unsigned char { Trace, Debug, Info, Warn, Error };

// Called on whatever thread logs; must be thread-safe and must not call back into write().
using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the program's sink; an empty function restores the default (one line on
// standard error). Lines already being written finish on the sink they started on.
void set_sink(Sink sink);

// Hands one line to the installed sink. Never throws; a throwing sink is ignored.
void write(Level level, std::string_view target, std::string_view message) noexcept;

inline void warn(std::string_view target, std::string_view message) noexcept { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) noexcept { write(Level::Error, target, message); }

// One `name=value` field of a line. The value is written as it stands: the lines are read by
// people and by grep, and a value that needs quoting (a path, a text from outside) is made
// safe by the caller, the way it would be in any other message.
struct Field {
  std::string_view name;
  std::string_view value;
};

// `message`, then " name=value" for each field in order.
std::string with_fields(std::string_view message, std::initializer_list<Field> fields);

// The same line as write(level, target, with_fields(message, fields)).
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) noexcept;

inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields) noexcept {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields) noexcept {
  write(Level::Error, target, message, fields);
}

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

}  // namespace log_sink
