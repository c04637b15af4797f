// The desktop application's entry: the command-line mode, the start-up steps in their fixed
// order, and the window system's main loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <heap_settings/heap_settings.hpp>
#include <hl_common/network.hpp>
#include <hl_common/runtime.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/mcp_approval_view.hpp>
#include <quillmarch/mcp_host_parts.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <quillmarch/mcp_ui_standin.hpp>
#include <quillmarch/mcp_zorvik.hpp>
#include <quillmarch/report_host.hpp>
#include <quillmarch/report_panel.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/migration.hpp>
#include <quillmarch/smart_money_search_cli.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/startup.hpp>
#include <quillmarch/updater.hpp>
#include <quillmarch/web_demo_panel.hpp>
#include <quillmarch/web_panel.hpp>
#include <quillmarch/window_setup.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>
#include <ui_webviews_zudiz/web_view.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>
#include <vorn_mcp/report.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

constexpr int kFailure = 2;

void print_err(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// {"error":CODE,"detail":DETAIL} and a line end; a detail that is not text becomes
// "unknown error".
std::string json_error_line(std::string_view code, const std::string& detail) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("error");
  w.string(code);
  w.key("detail");
  w.string(unicode_text::is_valid_utf8(detail) ? std::string_view(detail) : std::string_view("unknown error"));
  w.end_object();
  return out + "\n";
}

// SIGTERM and SIGINT quit the way the menu's Quit does, on the main thread: the handler only
// writes a byte to a pipe whose reading end the window system's loop watches.
int g_quit_signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_quit_signal_pipe[1], &byte, 1);
}

// Installed before anything lasting starts, so that a signal during start-up is kept in the
// pipe and acted on once the loop runs.
void install_quit_signal_handlers() {
  if (g_quit_signal_pipe[0] >= 0 || ::pipe2(g_quit_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

// Once the application exists: its loop watches the pipe.
void watch_quit_signals() {
  static bool watching = false;
  if (watching || g_quit_signal_pipe[0] < 0) return;
  watching = true;
  auto* notifier = new QSocketNotifier(g_quit_signal_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char buf[16];
    while (::read(g_quit_signal_pipe[0], buf, sizeof buf) > 0) {}
    QCoreApplication::quit();
  });
}

// The embedded MCP gateway's handle; whichever of the quit hook and the end of start-up runs
// first takes it out and stops it, the other finds the cell empty.
using GatewayCell = std::shared_ptr<std::optional<quillmarch::mcp_runtime::EmbeddedMcpRuntime>>;

void stop_gateway(const GatewayCell& cell) {
  if (!cell->has_value()) return;
  quillmarch::mcp_runtime::EmbeddedMcpRuntime rt = std::move(**cell);
  cell->reset();
  rt.shutdown_inner();
}

// The outcome of the one-time migration of older Smart Money data: the outcome's debug form
// on success, the error text otherwise. Either way the program goes on.
struct Migration {
  std::optional<std::string> outcome;
  std::optional<std::string> error;
};
Migration run_migration() {
  auto result = quillmarch::smart_money::migration::ensure_legacy_data_migrated();
  if (!result) return {std::nullopt, std::move(result.error())};
  return {quillmarch::smart_money::migration::debug_form(*result), std::nullopt};
}

// The headless search command: the search engine's command-line mode reads the arguments,
// runs one command and answers.
int run_search_mode(const std::vector<std::string>& args, const Migration& m) {
  if (m.error) {
    print_err("Smart Money Search CLI 数据迁移失败: " + *m.error + "\n");
    return kFailure;
  }
  const auto answer = quillmarch::smart_money_search_cli::run_if_requested(args);
  using Kind = quillmarch::smart_money_search_cli::RunAnswer::Kind;
  switch (answer.kind) {
    case Kind::Succeeded: return 0;
    case Kind::Failed: print_err("Smart Money Search CLI 失败: " + answer.error.display() + "\n"); return kFailure;
    case Kind::NotRequested: break;
  }
  // The mode decision above and the mode's own parser disagree about the arguments: refuse,
  // do not guess.
  print_err("Smart Money Search CLI 内部错误: 命名空间预检与解析结果不一致\n");
  return kFailure;
}

int run_context_mode(const Migration& m) {
  if (m.error) {
    print_err(json_error_line("smart_money_migration_failed", *m.error));
    return kFailure;
  }
  if (auto printed = quillmarch::smart_money::context::print_context(); !printed) {
    print_err(json_error_line("smart_money_context_unavailable", printed.error()));
    return kFailure;
  }
  return 0;
}

// `workers_stopped` tells the caller whether the network workers ended before the return.
int run_windowed(const Migration& m, const std::vector<std::string>& args, bool& workers_stopped) {
  // Self-update, before logging: the previous bundle and unpack folders go, and a staged
  // update is swapped in and started in place of this process. It comes before the browser's
  // start switches, so that the new program starts with the environment this one was given.
  if (quillmarch::updater::install_staged_at_start(args)) return 0;

  // The embedded browser's "zudiz" scheme and start switches must be set before the
  // application object exists, and before any thread starts: they change the environment,
  // which another thread reading it at the same time could find half rewritten.
  ui_webviews_zudiz::prepare_web_engine();

  quillmarch::logging::WriterGuard log_guard = quillmarch::logging::init(quillmarch::config::config_dir());
  quillmarch::startup::flush_skipped_to_log();

  if (m.error) {
    quillmarch::logging::error("quillmarch", "Smart Money 旧数据迁移失败，保留原数据并继续启动", {{"error", *m.error}});
  } else if (m.outcome) {
    quillmarch::logging::info("quillmarch", "Smart Money 数据迁移边界已就绪", {{"outcome", *m.outcome}});
  }

  // Background update check.
  const auto update = quillmarch::config::update_url_setting();
  // A build without an update key has updates off.
  if (update.kind != quillmarch::config::UpdateUrlSetting::Kind::Disabled && quillmarch::updater::has_update_key()) {
    const std::string url = update.kind == quillmarch::config::UpdateUrlSetting::Kind::Custom
                                ? update.url
                                : quillmarch::updater::builtin_manifest_url();
    quillmarch::logging::info("quillmarch::updater", "自动更新检查已启用", {{"url", url}});
    quillmarch::updater::start_background_check(url);
  }

  // Background services, in their order. Sound comes first but starts only once the
  // application exists (see below): its output needs the application instance.
  quillmarch::window_setup::start_background_services();
  // Every panel kind in the panel factory; the web tabs' pages and the web bridge demo (the
  // embedded browser is prepared above).
  quillmarch::window_setup::install_panel_kinds();
  quillmarch::web_panel::install();
  quillmarch::web_demo_panel::install();

  // Shared objects of the windows: the market panels, the address hub, the Smart Money routing
  // and panels.
  auto ctx = quillmarch::window_setup::make_shell_context();
  // The MCP host's parts: provider, proposal broker, audit sink, credential authority and the
  // approval channel. Until the embedded gateway brings its own runtime they answer on the
  // shared one; nothing there blocks.
  auto mcp_parts = quillmarch::mcp_host::QuillmarchHostParts::create(hl_common::runtime::io());
  // The workspace command host: the UI tools' provider queues commands here; the main thread's
  // receiver (installed with the window system) alone touches workspaces, tabs and windows.
  auto [ui_provider, ui_receiver] = quillmarch::mcp_ui::channel(mcp_parts.workspace_contexts);
  std::optional<quillmarch::mcp_ui::QuillmarchUiReceiver> ui_receiver_cell(std::move(ui_receiver));
  // The report host answers the report tools; it offers reports to the report tab once the
  // tab's receiver is installed with the window system, and to the browser until then.
  auto [report_host, report_receiver] = quillmarch::report_host::QuillmarchReportHost::channel(std::nullopt);
  auto report_cells = std::make_shared<quillmarch::report_panel::Cells>();
  report_cells->receiver = std::move(report_receiver);
  report_cells->web_data_dir = quillmarch::config::config_dir() / "webview_data";
  quillmarch::report_panel::register_tab_view(report_cells);

  std::vector<std::string> tabs;
  if (auto saved = quillmarch::layout::saved_tabs(); saved && !saved->first.empty())
    tabs = saved->first;
  else
    tabs = quillmarch::shell_hooks::default_tab_titles();
  ui_tab_popout::Config config = quillmarch::shell_hooks::build_config(ctx, std::move(tabs));
  // The audio output is opened on the sound thread through Qt Multimedia, which needs the
  // application and must not run while it is being constructed: the shell's first hook is the
  // earliest point where the application stands.
  // The approval card is one of the overlays of every window; its receiver is installed once
  // the window system runs.
  config.overlay_views.push_back(
      [](ui_tab_popout::BrowserWindow& w) -> QWidget* { return quillmarch::mcp_approval::overlay(&w); });
  config.state_ready = [ready = std::move(config.state_ready), &mcp_parts, &ui_receiver_cell, report_cells,
                        ui_ctx = std::weak_ptr<quillmarch::shell_hooks::Context>(ctx)](ui_tab_popout::AppState& state) {
    watch_quit_signals();
    quillmarch::sound::init_from_config();
    static const bool approvals_installed =
        (quillmarch::mcp_approval::install(mcp_parts.take_approval_receiver()), true);
    (void)approvals_installed;
    if (auto c = ui_ctx.lock(); c && ui_receiver_cell && ui_tab_popout::Shell::instance() != nullptr) {
      quillmarch::mcp_ui::install(std::move(*ui_receiver_cell), c->focus_bus, *ui_tab_popout::Shell::instance(),
                                  quillmarch::config::config_dir());
      ui_receiver_cell.reset();
    }
    if (auto* shell = ui_tab_popout::Shell::instance()) {
      report_cells->shell = shell;
      quillmarch::report_panel::install(report_cells);
    }
    if (ready) ready(state);
  };

  quillmarch::window_setup::install_top_bar(config, ctx);

  install_quit_signal_handlers();
  // The gateway serves the terminal's tools followed by the user-interface tools, whose host is
  // the workspace command host's channel.
  auto mcp_providers = mcp_parts.providers();
  mcp_providers.push_back(
      std::make_shared<const vorn_mcp::modules::quillmarch_ui::QuillmarchUiModule>(std::move(ui_provider)));
  mcp_providers.push_back(vorn_mcp::modules::report::ReportModule::make(report_host));
  // The built-in agent's MCP access is prepared before the gateway starts; without it the
  // program goes on, and the agent host's next request for the configuration tries again.
  if (auto zorvik = quillmarch::mcp_zorvik::initialize(); !zorvik)
    quillmarch::logging::warn("mcp", "failed to prepare built-in zorvik MCP access", {{"error", zorvik.error()}});
  GatewayCell gateway = std::make_shared<std::optional<quillmarch::mcp_runtime::EmbeddedMcpRuntime>>(
      quillmarch::mcp_runtime::EmbeddedMcpRuntime::start(std::move(mcp_providers), mcp_parts.broker));

  // The quit hook stores the open tabs a last time, stops the local alert monitor and its
  // tasks, and stops the embedded MCP gateway.
  std::weak_ptr<quillmarch::shell_hooks::Context> weak_ctx = ctx;
  auto quit_hook = [weak_ctx, gateway] {
    if (auto c = weak_ctx.lock()) quillmarch::shell_hooks::save_on_quit(*c);
    quillmarch::smart_money::local_watch::LocalWatchService::install()->shutdown();
    stop_gateway(gateway);
  };
  int argc = 1;
  char name[] = "quillmarch";
  char* argv[] = {name, nullptr};
  const int rc = ui_tab_popout::run_with_app_quit(argc, argv, std::move(config), quit_hook);
  stop_gateway(gateway);
  ctx.reset();
  // The recorder writes what it was handed and closes depth.db before the process ends.
  quillmarch::depth_recorder::stop(std::chrono::seconds(10));
  // The network workers stop before the exit handlers run: a request or feed still at work
  // would otherwise meet the TLS library's tables and static objects as they are torn down.
  workers_stopped = hl_common::runtime::shutdown(std::chrono::seconds(5));
  // Proposals still waiting for the trader end as cancelled; their threads finish before the
  // objects they use are torn down.
  if (!mcp_parts.shutdown(std::chrono::seconds(2)))
    quillmarch::logging::warn("quillmarch", "MCP 提案执行线程 2 秒内未结束");
  if (!workers_stopped) quillmarch::logging::warn("quillmarch", "网络工作线程 5 秒内未停止，跳过退出清理");
  if (rc != 0) {
    print_err("quillmarch: 窗口系统启动失败 (the window system could not start)\n");
    return kFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  heap_settings::configure_process();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The search mode is asked first; the migration runs whatever the answer, and the mode's
  // arguments are read only after it.
  const bool search = quillmarch::smart_money_search_cli::is_requested(args);
  const Migration migration = run_migration();
  if (search) return run_search_mode(args, migration);
  const quillmarch::startup::Invocation inv = quillmarch::startup::parse_command_line(args);
  switch (inv.mode) {
    case quillmarch::startup::Mode::SmartMoneySearch: return run_search_mode(args, migration);
    case quillmarch::startup::Mode::PrintSmartMoneyContext: return run_context_mode(migration);
    case quillmarch::startup::Mode::Windowed: break;
  }
  bool workers_stopped = true;
  const int rc = run_windowed(migration, args, workers_stopped);
  if (!workers_stopped) {
    // A worker still inside a request would meet the exit handlers' teardown: leave without
    // running them. The log was written out when run_windowed returned.
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
