#pragma once
// The command line of the desktop application. Three modes: the headless Smart Money
// search command (first argument "smart-money-search"), the Smart Money context printer
// ("--print-smart-money-context" anywhere), and the windowed terminal (everything else: other
// arguments are ignored). A search command the search engine cannot read is refused with a
// message for standard error; the program then exits 2.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::startup {

enum class Mode { SmartMoneySearch, PrintSmartMoneyContext, Windowed };

// The search command as the command line gave it.
struct SearchCommand {
  std::string subcommand;                                    // "daemon", "validate-config", "search-once", ...
  std::vector<std::pair<std::string, std::string>> options;  // ("--config", value), in order
};

struct Invocation {
  Mode mode = Mode::Windowed;
  std::vector<std::string> args;  // the arguments after the program name, as given
  SearchCommand search;           // SmartMoneySearch only
};

// The subcommands of "smart-money-search", in the order the help lists them.
inline constexpr std::string_view kSearchSubcommands[] = {
    "daemon", "validate-config", "search-once", "poll-once", "test-telegram", "fetch-hyperdash", "build-catalog"};
// Options every search subcommand accepts (each takes a value).
inline constexpr std::string_view kSearchOptions[] = {"--config", "--hyperdash-output", "--catalog-root",
                                                      "--hyperdash-snapshot"};

// True exactly when the first argument is "smart-money-search".
bool is_search_requested(const std::vector<std::string>& args);
// True when any argument is exactly "--print-smart-money-context".
bool is_context_requested(const std::vector<std::string>& args);

// Decides the mode. The error is a complete message (ending with a line end) for standard
// error: what was wrong and how the program is called.
std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args);

// The usage text printed with a refused command line.
std::string usage();

// A start-up step whose service is not part of this build: logged (after logging exists)
// so that the start-up order stays visible in the log as it is in the code.
void note_skipped(std::string_view step);
// Steps noted before logging existed are logged now, in order.
void flush_skipped_to_log();

}  // namespace quillmarch::startup
