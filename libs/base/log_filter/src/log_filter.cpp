/*
 * Turns a comma-separated directive text into a Filter, which then decides by level and target
 * whether a line passes. parse refuses the whole text at the first bad piece, so a Filter it
 * returns holds at least one directive and no negative min_level. enables relies on that: it picks
 * the longest covering target and compares levels as integers.
 */
#include <log_filter/log_filter.hpp>
#include <unicode_text/unicode_text.hpp>

namespace log_filter {

namespace {

// Has to exceed the integer of Level::Error, so that level >= min_level fails for every level.
constexpr int kOff = 5;

int level_from_text(std::string_view t) {
  const std::string l = unicode_text::ascii_lower(t);
  if (l == "trace") return static_cast<int>(Level::Trace);
  if (l == "debug") return static_cast<int>(Level::Debug);
  if (l == "info") return static_cast<int>(Level::Info);
  if (l == "warn") return static_cast<int>(Level::Warn);
  if (l == "error") return static_cast<int>(Level::Error);
  if (l == "off") return kOff;
  return -1;
}

bool covers(TargetMatch match, std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  if (match == TargetMatch::Prefix || prefix.empty() || target.size() == prefix.size()) return true;
  // zorvik::rpc covers zorvik::rpc::io but not zorvik::rpcx, where the rest is only x.
  return target.substr(prefix.size()).starts_with("::");
}

}  // namespace

bool Filter::enables(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!covers(options.match, d.target, target)) continue;
    // Among equally specific directives the later one wins.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // Reached only when no bare level was given, since its empty target covers everything.
  if (best == nullptr) return options.uncovered && level >= *options.uncovered;
  return static_cast<int>(level) >= best->min_level;
}

std::optional<Filter> parse(std::string_view text, const Options& options) {
  Filter f;
  f.options = options;
  if (unicode_text::trim(text).empty()) return std::nullopt;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, npos takes the whole rest; a trailing comma leaves an empty part, which is
    // refused.
    const std::string_view part = unicode_text::trim(text.substr(0, comma));
    if (part.empty()) return std::nullopt;
    Directive d;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      d.min_level = level_from_text(part);
    } else {
      d.target = std::string(unicode_text::trim(part.substr(0, eq)));
      if (d.target.empty()) return std::nullopt;
      d.min_level = level_from_text(unicode_text::trim(part.substr(eq + 1)));
    }
    if (d.min_level < 0) return std::nullopt;
    f.directives.push_back(std::move(d));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

}  // namespace log_filter
