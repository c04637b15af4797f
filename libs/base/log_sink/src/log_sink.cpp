/*
 * Routes diagnostic lines to one process-wide sink, or to standard error when none is installed.
 * write copies the shared pointer under the mutex and calls the sink after releasing it, so
 * set_sink can swap sinks while lines are in flight. The overload with fields builds its text
 * first and then takes the same path.
 */
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <log_sink/log_sink.hpp>

namespace log_sink {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// Null stands for the default output. Read or assign it only while holding sink_mutex().
std::shared_ptr<const Sink>& installed() {
  static std::shared_ptr<const Sink> sink;
  return sink;
}

void write_stderr(Level level, std::string_view target, std::string_view message) {
  std::string line;
  // The 16 spare bytes cover at most 9: a five-letter level, a blank, ": " and the line feed.
  line.reserve(target.size() + message.size() + 16);
  line += level_name(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex());
  installed() = std::move(next);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    std::shared_ptr<const Sink> sink;
    {
      std::lock_guard lock(sink_mutex());
      // This copy keeps a replaced sink alive until the call below returns.
      sink = installed();
    }
    if (sink) {
      (*sink)(level, target, message);
    } else {
      write_stderr(level, target, message);
    }
  } catch (...) {
    // A diagnostic line must never take its caller down.
  }
}

std::string with_fields(std::string_view message, std::initializer_list<Field> fields) {
  std::size_t size = message.size();
  // The 2 counts the blank and the '='.
  for (const Field& f : fields) size += f.name.size() + f.value.size() + 2;
  std::string line;
  line.reserve(size);
  line += message;
  for (const Field& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) noexcept {
  try {
    write(level, target, with_fields(message, fields));
  } catch (...) {
    // Out of memory while building the line: a diagnostic never takes its caller down.
  }
}

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "INFO";
}

}  // namespace log_sink
