#pragma once
// Diagnostic lines from libraries. A library never owns a logger: it hands the line to the
// sink that the program installed (the desktop application's log file, the agent's standard
// error), so every line ends up where that program's other lines go.
#include <functional>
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

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

}  // namespace log_sink
