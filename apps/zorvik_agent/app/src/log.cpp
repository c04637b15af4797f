// One spdlog logger writes every record to standard error; the target travels in the line
// so that one sink serves all modules, and the filter is applied here per target.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <log_filter/log_filter.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/log.hpp>

namespace zorvik::log {
namespace {

// A directive's target covers its own "::" sub-targets only, and targets that no directive
// names are let through from info up.
constexpr log_filter::Options kFilterOptions{.match = log_filter::TargetMatch::ModulePath, .uncovered = Level::Info};

std::mutex g_mu;
std::shared_ptr<const log_filter::Filter> g_filter;
std::shared_ptr<spdlog::logger> g_logger;

std::shared_ptr<const log_filter::Filter> current_filter() {
  std::lock_guard lk(g_mu);
  return g_filter;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  const auto filter = current_filter();
  // Before init the filter is the default one.
  return filter ? filter->enables(level, target) : level >= Level::Info;
}

void init() {
  std::optional<log_filter::Filter> filter;
  if (auto text = unicode_text::env_text(log_filter::kVariable)) filter = log_filter::parse(*text, kFilterOptions);
  if (!filter) filter = log_filter::parse("info", kFilterOptions);
  const char* no_color = std::getenv("NO_COLOR");
  auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("zorvik", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  {
    std::lock_guard lk(g_mu);
    g_filter = std::make_shared<const log_filter::Filter>(std::move(*filter));
    g_logger = std::move(logger);
  }
  log_sink::set_sink([](Level level, std::string_view target, std::string_view message) {
    zorvik::log::write(level, target, message);
  });
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lk(g_mu);
    logger = g_logger;
  }
  if (!logger) return;
  std::string line;
  line.append(target).append(": ").append(message);
  for (const auto& f : fields) line.append(" ").append(f.name).append("=").append(f.value);
  logger->log(to_spd(level), "{}", line);
}

void flush() {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lk(g_mu);
    logger = g_logger;
  }
  if (logger) logger->flush();
}

}  // namespace zorvik::log
