#pragma once
// The application's structured diagnostic log: events with a level, a target (the module
// path, such as "quillmarch::config"), a message and named fields, filtered by directives
// from the environment and written by a background thread to one file a day (UTC) in the
// "logs" directory; plus the crash log for fatal errors and fatal signals.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <log_sink/log_sink.hpp>

namespace quillmarch::logging {

// The program's levels are those every library hands to log_sink.
using Level = log_sink::Level;

struct Field {
  std::string_view name;
  std::string value;  // written as it stands: name=value
};

// Logs one event; dropped when logging is not set up or the filter does not enable it.
// Never blocks on file output: a full queue drops the event.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// The filter when the environment variable (log_filter::kVariable) is missing or does not parse.
inline constexpr const char* kDefaultFilter = "warn,quillmarch=info";
inline constexpr const char* kVersion = "0.2.1";

// Keeps the background writer running; dropping it writes out every queued line and ends
// the writer. Lines logged afterwards are lost.
class WriterGuard {
 public:
  WriterGuard() = default;
  WriterGuard(WriterGuard&& o) noexcept : generation_(o.generation_) { o.generation_ = 0; }
  WriterGuard& operator=(WriterGuard&& o) noexcept;
  WriterGuard(const WriterGuard&) = delete;
  WriterGuard& operator=(const WriterGuard&) = delete;
  ~WriterGuard();

 private:
  friend WriterGuard init_at(const std::filesystem::path&, const std::filesystem::path&, std::optional<std::string>);
  explicit WriterGuard(std::uint64_t generation) : generation_(generation) {}
  // The set-up this guard ends (0: none). A later set-up is not ended by an older guard.
  std::uint64_t generation_ = 0;
};

// Sets up logging under the configuration directory `config_dir` ("logs" and "crash.log")
// with the filter from the environment. Called once per process, before any other logging.
WriterGuard init(const std::filesystem::path& config_dir);

// The same with explicit places and filter text (none: the default filter). Lines that
// libraries hand to log_sink from now on are logged here too, with their level and target.
WriterGuard init_at(const std::filesystem::path& log_dir, const std::filesystem::path& crash_log,
                    std::optional<std::string> filter);

// Installs the crash hook: a terminate handler and handlers for fatal signals that append a
// record to the crash log and then let the previous behaviour run. Installed by `init`.
void install_panic_hook(const std::filesystem::path& crash_log);

// A fatal error of the program itself: logs it, appends a crash record and aborts.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Whether an event of this level and target passes the filter (false when not set up).
bool enabled(Level level, std::string_view target);

namespace detail {
// `event` with an explicit wall-clock time (tests cross midnight with it).
void event_at(std::chrono::system_clock::time_point when, Level level, std::string_view target,
              std::string_view message, std::initializer_list<Field> fields);
}  // namespace detail

// The daily file name for a UTC date, "quillmarch.log.YYYY-MM-DD".
std::string file_name_for_day(int year, unsigned month, unsigned day);

}  // namespace quillmarch::logging
