#pragma once
// The command line of the desktop application. Three modes: the headless Smart Money
// search command (first argument "smart-money-search"; the search engine's command-line mode
// reads the rest itself), the Smart Money context printer ("--print-smart-money-context"
// anywhere), and the windowed terminal (everything else: other arguments are ignored).
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::startup {

enum class Mode { SmartMoneySearch, PrintSmartMoneyContext, Windowed };

struct Invocation {
  Mode mode = Mode::Windowed;
  std::vector<std::string> args;  // the arguments after the program name, as given
};

// True exactly when the first argument is "smart-money-search".
bool is_search_requested(const std::vector<std::string>& args);
// True when any argument is exactly "--print-smart-money-context".
bool is_context_requested(const std::vector<std::string>& args);

// Decides the mode; every command line has one.
Invocation parse_command_line(const std::vector<std::string>& args);

// A start-up step whose service is not part of this build: logged (after logging exists)
// so that the start-up order stays visible in the log as it is in the code.
void note_skipped(std::string_view step);
// Steps noted before logging existed are logged now, in order.
void flush_skipped_to_log();

}  // namespace quillmarch::startup
