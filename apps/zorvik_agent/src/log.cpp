// One spdlog logger writes every record to standard error; the target travels in the line
// so that one sink serves all modules, and the filter is applied here per target.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <zorvik/log.hpp>

namespace zorvik::log {
namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

std::mutex g_mu;
std::vector<Directive> g_directives{{"", Level::Info}};
std::shared_ptr<spdlog::logger> g_logger;

bool parse_level(std::string_view s, Level& out) {
  if (s == "trace" || s == "debug")
    out = Level::Debug;
  else if (s == "info")
    out = Level::Info;
  else if (s == "warn" || s == "warning")
    out = Level::Warn;
  else if (s == "error")
    out = Level::Error;
  else
    return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether `target` is `prefix` or one of its sub-targets ("zorvik" covers "zorvik::rpc").
bool covers(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

bool parse_filter(std::string_view text) {
  std::vector<Directive> out{{"", Level::Info}};
  bool any = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    Level lvl;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(part, lvl)) {
        out.front().level = lvl;
      } else {
        // A bare target name enables everything of it.
        out.push_back({std::string(part), Level::Debug});
      }
    } else {
      if (!parse_level(trim(part.substr(eq + 1)), lvl)) return false;
      out.push_back({std::string(trim(part.substr(0, eq))), lvl});
    }
    any = true;
  }
  if (!any) return false;
  std::lock_guard lk(g_mu);
  g_directives = std::move(out);
  return true;
}

bool enabled(Level level, std::string_view target) {
  std::lock_guard lk(g_mu);
  const Directive* best = &g_directives.front();
  for (const auto& d : g_directives)
    if (covers(d.target, target) && d.target.size() >= best->target.size()) best = &d;
  return level >= best->level;
}

void init() {
  const char* filter = std::getenv("SPDLOG_LEVEL");
  if (!filter || !parse_filter(filter)) parse_filter("info");
  const char* no_color = std::getenv("NO_COLOR");
  auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("zorvik", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  std::lock_guard lk(g_mu);
  g_logger = std::move(logger);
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
