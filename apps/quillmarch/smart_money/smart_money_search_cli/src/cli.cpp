#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <time.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <hl_common/runtime.hpp>
#include <log_filter/log_filter.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/service_asio.hpp>
#include <quillmarch/smart_money_search_cli.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search_cli {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using smart_money_search::fail;
using smart_money_search::lossy_text;
using smart_money_search::config::AppConfig;
using smart_money_search::config::RuntimePaths;

namespace {

constexpr std::string_view kModeWord = "smart-money-search";
constexpr std::string_view kTarget = "quillmarch::smart_money_search_cli";
constexpr const char* kDefaultFilter = "quillmarch::smart_money_search=info";

constexpr std::string_view kHelp =
    "Quillmarch Smart Money Search\n"
    "\n"
    "用法:\n"
    "quillmarch smart-money-search daemon [--config PATH]\n"
    "quillmarch smart-money-search validate-config [--config PATH]\n"
    "quillmarch smart-money-search search-once [--config PATH]\n"
    "quillmarch smart-money-search poll-once [--config PATH]\n"
    "quillmarch smart-money-search test-telegram [--config PATH]\n"
    "quillmarch smart-money-search fetch-hyperdash [--config PATH] [--hyperdash-output PATH]\n"
    "quillmarch smart-money-search build-catalog [--config PATH] [--catalog-root PATH] [--hyperdash-snapshot PATH]\n"
    "\n"
    "fetch-hyperdash 低频顺序读取 Hyperdash 公开页面使用的数据接口，保存五个\n"
    "正式分类的交易员摘要和 topAssets 稀疏边；不发送 Cookie、不绕过访问控制。\n"
    "未指定 --hyperdash-output 时写入 <config-dir>/data/hyperdash-curated-snapshot.json。\n"
    "\n"
    "build-catalog 只从配置指向的本地排行榜、本地历史归档和可选的\n"
    "Hyperdash 合规离线 JSON 快照构建并原子发布，不会联网抓取 Hyperdash。\n"
    "未指定 --catalog-root 时使用 <config-dir>/smart_money_catalog。\n"
    "\n"
    "daemon 为常驻服务，只使用 HTTP 轮询，不建立 WebSocket。\n";

struct CommandWord {
  std::string_view word;
  CliCommand command;
};
constexpr CommandWord kCommands[] = {
    {"daemon", CliCommand::Daemon},
    {"validate-config", CliCommand::ValidateConfig},
    {"search-once", CliCommand::SearchOnce},
    {"poll-once", CliCommand::PollOnce},
    {"test-telegram", CliCommand::TestTelegram},
    {"fetch-hyperdash", CliCommand::FetchHyperdash},
    {"build-catalog", CliCommand::BuildCatalog},
    {"help", CliCommand::Help},
    {"-h", CliCommand::Help},
    {"--help", CliCommand::Help},
};

std::string_view command_word(CliCommand c) {
  for (const auto& [word, cmd] : kCommands)
    if (cmd == c) return word;
  return "help";
}

// Standard output is shared by the log and the commands' own lines; one lock keeps each line
// whole and the lines in the order they happened.
std::mutex g_stdout_mu;
std::atomic<bool> g_logger_installed{false};

void write_stdout(std::string_view text) {
  std::lock_guard lock(g_stdout_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string timestamp() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(us / 1000000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

// The mode's logging: every event that passes the filter becomes one line on standard output.
void install_stdout_logger() {
  if (g_logger_installed.exchange(true)) return;  // a logger already installed is kept
  std::optional<log_filter::Filter> filter;
  if (auto text = unicode_text::env_text(log_filter::kVariable)) filter = log_filter::parse(*text);
  if (!filter) filter = log_filter::parse(kDefaultFilter);
  log_sink::set_sink(
      [filter = std::move(*filter)](log_sink::Level level, std::string_view target, std::string_view message) {
        if (!filter.enables(level, target)) return;
        std::string line = timestamp();
        line += ' ';
        const std::string_view name = log_sink::level_name(level);
        if (name.size() < 5) line.append(5 - name.size(), ' ');
        line += name;
        line += ' ';
        line += target;
        line += ": ";
        line += message;
        line += '\n';
        write_stdout(line);
      });
}

std::string path_text(const fs::path& p) { return lossy_text(p.native()); }

// The base of the default output paths: the configuration file's directory part.
fs::path config_base(const fs::path& config_path) {
  if (config_path.empty() || !config_path.has_relative_path()) return ".";
  return config_path.parent_path();
}

Result<void> not_built(CliCommand command, std::string_view component) {
  return fail("命令 " + std::string(command_word(command)) + " 无法执行: " + std::string(component) +
              "不在此构建中 (not built)");
}

asio::awaitable<Result<void>> run_async(CliOptions options) {
  const fs::path config_path = options.config ? *options.config : smart_money_search::config::default_config_path();
  auto loaded = AppConfig::load(config_path);
  if (!loaded) co_return std::unexpected(loaded.error());
  const RuntimePaths& paths = loaded->paths;
  if (!loaded->loaded_from_file)
    smart_money_search::log_event(log_sink::Level::Warn, kTarget,
                                  "配置文件不存在，使用保守默认值；Telegram 与手工地址均未启用",
                                  {{"path", path_text(config_path)}});
  smart_money_search::log_event(log_sink::Level::Info, kTarget, "Smart Money Search 配置加载完成",
                                {{"config", path_text(paths.config_path)},
                                 {"state", path_text(paths.state_file)},
                                 {"ranking", path_text(paths.ranking_file)},
                                 {"history_archive", path_text(paths.history_archive_file)},
                                 {"manual_addresses", std::to_string(loaded->config.manual_addresses.size())}});
  switch (options.command) {
    case CliCommand::ValidateConfig:
      write_stdout("配置有效: " + path_text(paths.config_path) + "\n");
      co_return Result<void>{};
    case CliCommand::FetchHyperdash: co_return not_built(options.command, "HyperDash 导入");
    case CliCommand::BuildCatalog: co_return not_built(options.command, "Smart Money catalog 构建");
    case CliCommand::SearchOnce: {
      auto service = smart_money_search::service::Service::create(loaded->config, loaded->paths);
      if (!service) co_return std::unexpected(std::move(service.error()));
      auto searching = (*service)->search_once();
      co_return co_await std::move(searching);
    }
    case CliCommand::TestTelegram: {
      auto service = smart_money_search::service::Service::create(loaded->config, loaded->paths);
      if (!service) co_return std::unexpected(std::move(service.error()));
      auto sending = (*service)->test_telegram();
      co_return co_await std::move(sending);
    }
    case CliCommand::PollOnce: {
      auto service = smart_money_search::service::Service::create(loaded->config, loaded->paths);
      if (!service) co_return std::unexpected(std::move(service.error()));
      auto polling = (*service)->poll_once();
      co_return co_await std::move(polling);
    }
    case CliCommand::Daemon: {
      auto service = smart_money_search::service::Service::create(loaded->config, loaded->paths);
      if (!service) co_return std::unexpected(std::move(service.error()));
      // SIGINT only marks the interrupt: a poll or search under way finishes, then the daemon
      // saves the state and ends.
      smart_money_search::CancelToken interrupt;
      auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
      boost::system::error_code ec;
      signals->add(SIGINT, ec);
      if (ec) co_return fail("监听退出信号失败", ec.message());
      signals->async_wait([interrupt](const boost::system::error_code& e, int) {
        if (!e) interrupt.cancel();
      });
      auto running = (*service)->run(interrupt);
      auto result = co_await std::move(running);
      signals->cancel(ec);
      co_return result;
    }
    case CliCommand::Help: break;
  }
  co_return Result<void>{};
}

}  // namespace

bool is_requested(const std::vector<std::string>& args) { return !args.empty() && args.front() == kModeWord; }

std::string_view help_text() { return kHelp; }

fs::path default_hyperdash_output(const RuntimePaths& paths) {
  return config_base(paths.config_path) / "data/hyperdash-curated-snapshot.json";
}

fs::path default_catalog_root(const RuntimePaths& paths) {
  return config_base(paths.config_path) / "smart_money_catalog";
}

Result<std::optional<CliOptions>> parse_args(const std::vector<std::string>& args) {
  if (!is_requested(args)) return std::optional<CliOptions>{};
  CliOptions options;
  if (args.size() >= 2) {
    const std::string& word = args[1];
    bool known = false;
    if (unicode_text::is_valid_utf8(word))
      for (const auto& [w, cmd] : kCommands)
        if (word == w) {
          options.command = cmd;
          known = true;
        }
    if (!known)
      return fail("未知 smart-money-search 子命令: " + lossy_text(word) + "，使用 smart-money-search --help 查看帮助");
  }
  struct Slot {
    std::string_view name;
    std::optional<fs::path> CliOptions::*field;
  };
  static constexpr Slot kOptions[] = {{"--config", &CliOptions::config},
                                      {"--hyperdash-output", &CliOptions::hyperdash_output},
                                      {"--catalog-root", &CliOptions::catalog_root},
                                      {"--hyperdash-snapshot", &CliOptions::hyperdash_snapshot}};
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Slot* slot = nullptr;
    if (unicode_text::is_valid_utf8(arg))
      for (const auto& s : kOptions)
        if (arg == s.name) slot = &s;
    if (!slot)
      return fail("未知 smart-money-search 参数: " + lossy_text(arg) + "，使用 smart-money-search --help 查看帮助");
    if (i + 1 >= args.size()) return fail(std::string(slot->name) + " 后面缺少文件路径");
    fs::path value(args[++i]);
    auto& field = options.*(slot->field);
    if (field) return fail(std::string(slot->name) + " 不能重复指定");
    field = std::move(value);
  }
  if (options.command != CliCommand::BuildCatalog && (options.catalog_root || options.hyperdash_snapshot))
    return fail("--catalog-root/--hyperdash-snapshot 只能用于 build-catalog");
  if (options.command != CliCommand::FetchHyperdash && options.hyperdash_output)
    return fail("--hyperdash-output 只能用于 fetch-hyperdash");
  return std::optional<CliOptions>(std::move(options));
}

RunAnswer run_if_requested(const std::vector<std::string>& args) {
  auto parsed = parse_args(args);
  if (!parsed) return {RunAnswer::Kind::Failed, std::move(parsed.error())};
  if (!*parsed) return {RunAnswer::Kind::NotRequested, {}};
  const CliOptions options = std::move(**parsed);
  if (options.command == CliCommand::Help) {
    write_stdout(kHelp);
    return {RunAnswer::Kind::Succeeded, {}};
  }
  install_stdout_logger();
  Result<void> result;
  try {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::thread_pool runtime(threads);
    std::future<Result<void>> done = asio::co_spawn(runtime, run_async(options), asio::use_future);
    try {
      result = done.get();
    } catch (const std::exception& e) {
      result = fail("Smart Money Search 命令异常结束", e.what());
    }
    runtime.join();
    // The exchange clients' shared runtime (requests, timers) stops before the process ends,
    // so no worker is inside the TLS library while the exit handlers tear it down.
    hl_common::runtime::shutdown(std::chrono::seconds(5));
  } catch (const std::system_error& e) {
    result = fail("启动 Smart Money Search 异步运行时失败", e.what());
  }
  if (!result) return {RunAnswer::Kind::Failed, std::move(result.error())};
  return {RunAnswer::Kind::Succeeded, {}};
}

}  // namespace quillmarch::smart_money_search_cli
