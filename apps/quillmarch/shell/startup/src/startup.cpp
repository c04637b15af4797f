#include <mutex>

#include <quillmarch/logging.hpp>
#include <quillmarch/startup.hpp>

namespace quillmarch::startup {

namespace {
constexpr std::string_view kSearch = "smart-money-search";
constexpr std::string_view kContext = "--print-smart-money-context";

std::mutex g_skip_mu;
std::vector<std::string> g_pending_skips;
bool g_logging_ready = false;
}  // namespace

bool is_search_requested(const std::vector<std::string>& args) { return !args.empty() && args.front() == kSearch; }

bool is_context_requested(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == kContext) return true;
  return false;
}

Invocation parse_command_line(const std::vector<std::string>& args) {
  Invocation inv;
  inv.args = args;
  if (is_search_requested(args)) {
    // The search engine's command-line mode reads the rest of the arguments itself.
    inv.mode = Mode::SmartMoneySearch;
    return inv;
  }
  if (is_context_requested(args)) {
    // The printer reads nothing else from the command line; other arguments are left alone.
    inv.mode = Mode::PrintSmartMoneyContext;
    return inv;
  }
  // Any other arguments (a launcher's own, "smart-money-search" in a later place) are ignored:
  // the terminal opens.
  inv.mode = Mode::Windowed;
  return inv;
}

void note_skipped(std::string_view step) {
  std::lock_guard lk(g_skip_mu);
  if (g_logging_ready) {
    logging::info("quillmarch", "启动步骤尚未构建，已跳过", {{"step", std::string(step)}});
    return;
  }
  g_pending_skips.emplace_back(step);
}

void flush_skipped_to_log() {
  std::lock_guard lk(g_skip_mu);
  g_logging_ready = true;
  for (const auto& s : g_pending_skips) logging::info("quillmarch", "启动步骤尚未构建，已跳过", {{"step", s}});
  g_pending_skips.clear();
}

}  // namespace quillmarch::startup
