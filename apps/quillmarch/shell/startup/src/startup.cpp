#include <mutex>

#include <CLI/CLI.hpp>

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

std::string usage() {
  std::string u =
      "用法 / usage:\n"
      "  quillmarch                                 打开交易终端 (open the terminal)\n"
      "  quillmarch --print-smart-money-context     输出 Smart Money 上下文 (print the Smart Money context)\n"
      "  quillmarch smart-money-search <command> [options]\n"
      "    commands:";
  for (auto s : kSearchSubcommands) {
    u += ' ';
    u += s;
  }
  u += "\n    options: ";
  bool first = true;
  for (auto o : kSearchOptions) {
    if (!first) u += ", ";
    first = false;
    u += o;
    u += " <value>";
  }
  u += '\n';
  return u;
}

namespace {

std::expected<SearchCommand, std::string> parse_search(const std::vector<std::string>& args) {
  if (args.size() < 2)
    return std::unexpected(std::string("quillmarch smart-money-search: 缺少子命令 (missing command)\n"));
  bool known = false;
  for (auto name : kSearchSubcommands) known = known || args[1] == name;
  if (!known)
    return std::unexpected(std::string("quillmarch smart-money-search: 未知子命令 (unknown command): ") + args[1] +
                           "\n");
  CLI::App app{"Smart Money search", std::string(kSearch)};
  app.set_help_flag();  // no help flag: every argument is either known or refused
  app.require_subcommand(1, 1);
  app.allow_windows_style_options(false);
  SearchCommand cmd;
  std::vector<CLI::App*> subs;
  std::vector<std::string> option_values(std::size(kSearchOptions));
  for (auto name : kSearchSubcommands) {
    CLI::App* sub = app.add_subcommand(std::string(name));
    sub->set_help_flag();
    sub->allow_windows_style_options(false);
    for (std::size_t i = 0; i < std::size(kSearchOptions); ++i) {
      sub->add_option(std::string(kSearchOptions[i]), option_values[i])->take_last();
    }
    subs.push_back(sub);
  }
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(std::string("quillmarch smart-money-search: ") + e.what() + "\n");
  }
  for (CLI::App* sub : subs) {
    if (!sub->parsed()) continue;
    cmd.subcommand = sub->get_name();
    for (std::size_t i = 0; i < std::size(kSearchOptions); ++i) {
      if (sub->get_option(std::string(kSearchOptions[i]))->count() > 0)
        cmd.options.emplace_back(std::string(kSearchOptions[i]), option_values[i]);
    }
  }
  return cmd;
}

}  // namespace

std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args) {
  Invocation inv;
  inv.args = args;
  if (is_search_requested(args)) {
    auto cmd = parse_search(args);
    if (!cmd) return std::unexpected(cmd.error() + usage());
    inv.mode = Mode::SmartMoneySearch;
    inv.search = std::move(*cmd);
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
