#pragma once
// The log filter both programs read from the same environment variable: a comma-separated
// list of directives, each a level alone ("warn") or a target, "=" and a level
// ("quillmarch=info"). An event passes when the most specific directive whose target covers
// the event's target (a bare level covers every target) lets its level through.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <log_sink/log_sink.hpp>

namespace log_filter {

using Level = log_sink::Level;

// The environment variable holding the directives.
inline constexpr const char* kVariable = "SPDLOG_LEVEL";

// How a directive's target covers the targets of events.
enum class TargetMatch : unsigned char {
  // Every target that begins with the directive's text: "quillmarch::smart_money_search"
  // covers "quillmarch::smart_money_search_cli".
  Prefix,
  // The target itself and the targets below it: "zorvik::rpc" covers "zorvik::rpc::io" but
  // not "zorvik::rpcx".
  ModulePath,
};

// Where the two programs read the same text differently.
struct Options {
  TargetMatch match = TargetMatch::Prefix;
  // The lowest level let through for a target that no directive covers; none: such events
  // are dropped.
  std::optional<Level> uncovered;
};

struct Directive {
  std::string target;  // empty for a bare level
  int min_level = 0;   // the lowest Level value let through; 5 for "off"
};

struct Filter {
  std::vector<Directive> directives;
  Options options;
  bool enables(Level level, std::string_view target) const;
};

// None when the text does not parse: empty, an empty directive, an empty target before "=",
// or a level other than "trace", "debug", "info", "warn", "error" and "off" (in any case).
// White space around directives, targets and levels is ignored.
std::optional<Filter> parse(std::string_view text, const Options& options = {});

}  // namespace log_filter
