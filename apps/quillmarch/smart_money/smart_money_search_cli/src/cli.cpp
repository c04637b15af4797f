/*
 * Runs one command of the headless mode, from argument list to a RunAnswer. The entry point parses
 * the arguments first and ends early for a missing mode word, a bad argument or the help;
 * otherwise it installs the logger, starts a thread pool and blocks on a coroutine that loads the
 * configuration and switches on the command. Network commands await a fetch or a service, while
 * the catalog build runs synchronously from local files. Errors travel back as Result values, and
 * exceptions from the coroutine become one at the future. Log lines and command output share one
 * mutex around standard output.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>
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
#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/report.hpp>
#include <quillmarch/smart_money_search/hyperdash_asio.hpp>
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
// Used when the filter variable is unset and also when its text does not parse.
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
// Words are matched exactly and with their case, so "Daemon" is unknown. Help has three spellings,
// and it is also the default of CliOptions when no command word follows the mode word.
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

// Standard output is shared by the log and the commands' own lines; one lock keeps each line
// whole and the lines in the order they happened.
std::mutex g_stdout_mu;
// Process-wide and never reset, so a second run in the same process keeps the first sink and its
// filter.
std::atomic<bool> g_logger_installed{false};

// Callers pass finished text with its line feeds, because only a single call is kept together. The
// flush inside the lock makes a line visible at once even when standard output is a pipe, which
// matters for a long-running daemon.
void write_stdout(std::string_view text) {
  std::lock_guard lock(g_stdout_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// UTC with microseconds. For example 1500000 microseconds after the epoch splits into second 1 and
// remainder 500000, giving "1970-01-01T00:00:01.500000Z".
std::string timestamp() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(us / 1000000);
  struct tm tm {};
  // The reentrant form is needed because log events can come from several pool threads at once.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

// The mode's logging: every event that passes the filter becomes one line on standard output.
void install_stdout_logger() {
  // The exchange tests and claims the flag in one step, so of two concurrent callers only one goes
  // on to set the sink.
  if (g_logger_installed.exchange(true)) return;  // a logger already installed is kept
  std::optional<log_filter::Filter> filter;
  if (auto text = unicode_text::env_text(log_filter::kVariable)) filter = log_filter::parse(*text);
  if (!filter) filter = log_filter::parse(kDefaultFilter);
  log_sink::set_sink(
      [filter = std::move(*filter)](log_sink::Level level, std::string_view target, std::string_view message) {
        // Filtering comes before any formatting, so a rejected event costs no timestamp and never
        // takes the output lock.
        if (!filter.enables(level, target)) return;
        std::string line = timestamp();
        line += ' ';
        const std::string_view name = log_sink::level_name(level);
        // Right-aligns the level in five columns: a four-letter name gets one leading space, a
        // five-letter name none, so the targets line up.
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

// For messages and log fields only. The conversion can lose bytes of a path that is not UTF-8, so
// files are opened through the path itself and never through this text.
std::string path_text(const fs::path& p) { return lossy_text(p.native()); }

// The base of the default output paths: the configuration file's directory part.
fs::path config_base(const fs::path& config_path) {
  // "/etc/q/app.conf" gives "/etc/q", while an empty path or a bare root gives ".". A plain file
  // name such as "app.conf" has an empty parent, and joining onto that yields a path relative to
  // the working directory.
  if (config_path.empty() || !config_path.has_relative_path()) return ".";
  return config_path.parent_path();
}

// The ranking report and a Hyperdash snapshot hold thousands of addresses with their metrics:
// tens of MiB at most.
constexpr std::size_t kInputMaxBytes = 256u << 20;

// A whole file as text; a file that is missing or unreadable gives the system's reason.
Result<std::string> read_whole(const fs::path& path) {
  std::string text, why;
  // The size limit is 256u << 20, that is 268435456 bytes. Any outcome other than Ok is a failure
  // here, and the generic missing-file message stands in only when the reader left no reason of
  // its own.
  if (layout_prefs::read_text_file(path, kInputMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) {
    if (why.empty()) why = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return std::unexpected(Error(std::move(why)));
  }
  return text;
}

namespace hyperdash = smart_money_search::hyperdash;
namespace catalog = smart_money_search::catalog;

// The path is taken by value so that it lives in the coroutine frame; a reference could dangle
// across the suspension below.
asio::awaitable<Result<void>> fetch_hyperdash(fs::path output) {
  hyperdash::HyperdashFetchOptions options;
  options.max_attempts = 3;
  options.request_delay = std::chrono::seconds(1);
  auto fetching = hyperdash::fetch_public_snapshot(options);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // The file is written before anything is printed, so the summary appears only for a snapshot
  // that has been stored.
  if (auto written = hyperdash::write_snapshot_atomic(output, fetched->snapshot); !written)
    co_return std::unexpected(std::move(written.error()));
  const hyperdash::HyperdashFetchStats& st = fetched->stats;
  std::string text =
      "Hyperdash 公开数据已采集: file=" + path_text(output) + " snapshot=" + fetched->snapshot.source_snapshot_id +
      " groups=" + std::to_string(st.group_count) + " scopes=" + std::to_string(st.scope_count) +
      " wallets=" + std::to_string(st.wallet_count) + " markets=" + std::to_string(st.market_count) +
      " records=" + std::to_string(st.record_count) + " rejected=" + std::to_string(st.rejected_rows) +
      " deduplicated=" + std::to_string(st.deduplicated_rows) + " elapsed_ms=" + std::to_string(st.elapsed_ms) + "\n";
  // The group lines are appended to the same string, and the whole report goes out in one write;
  // log lines from other threads cannot fall between its rows.
  for (const auto& g : st.groups)
    text += "  group=" + g.group_id + " traders=" + std::to_string(g.traders) +
            " top_assets=" + std::to_string(g.top_assets) + "\n";
  text += "完整性边界: explicit_scopes=complete market_universe=false round_history=false\n";
  write_stdout(text);
  co_return Result<void>{};
}

// Does not suspend: it occupies its pool thread until the build ends. It supplies the clock
// reading, which can itself fail, and leaves everything else to build_and_publish_catalog.
Result<void> build_catalog(const RuntimePaths& paths, const fs::path& root,
                           const std::optional<fs::path>& hyperdash_snapshot) {
  auto now = hyperdash::now_ms();
  if (!now) return std::unexpected(std::move(now.error()));
  auto outcome = build_and_publish_catalog(paths, root, hyperdash_snapshot, *now);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  const auto& c = outcome->counts;
  write_stdout(
      "catalog " + std::string(outcome->already_current ? "已是当前快照" : "已发布") + ": id=" + outcome->snapshot_id +
      " dir=" + path_text(outcome->snapshot_dir) + " wallets=" + std::to_string(c.wallets) +
      " markets=" + std::to_string(c.markets) + " curated=" + std::to_string(c.curated_memberships) +
      " profiles=" + std::to_string(c.wallet_market_profiles) + " rounds=" + std::to_string(c.closed_rounds) + "\n");
  return {};
}

// Takes the options by value because the coroutine outlives the call that creates it. The loaded
// configuration stays in the frame too, which keeps the paths reference valid over every
// suspension.
asio::awaitable<Result<void>> run_async(CliOptions options) {
  const fs::path config_path = options.config ? *options.config : smart_money_search::config::default_config_path();
  auto loaded = AppConfig::load(config_path);
  if (!loaded) co_return std::unexpected(loaded.error());
  const RuntimePaths& paths = loaded->paths;
  // An absent configuration file is not an error: the command goes on with defaults, and the
  // warning is the sign of it.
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
      // Loading above has already done the checking, so reaching this case is the result. With no
      // file present the defaults count as valid and the command succeeds.
      write_stdout("配置有效: " + path_text(paths.config_path) + "\n");
      co_return Result<void>{};
    case CliCommand::FetchHyperdash: {
      // A path from the command line is used as given, so a relative one is resolved against the
      // working directory, whereas the default lies beside the configuration file.
      const fs::path output = options.hyperdash_output ? *options.hyperdash_output : default_hyperdash_output(paths);
      auto fetching = fetch_hyperdash(output);
      co_return co_await std::move(fetching);
    }
    case CliCommand::BuildCatalog: {
      const fs::path root = options.catalog_root ? *options.catalog_root : default_catalog_root(paths);
      co_return build_catalog(paths, root, options.hyperdash_snapshot);
    }
    case CliCommand::SearchOnce: {
      // The service is a local of this case and must outlive the operation it starts; awaiting
      // before the return keeps it alive until the result is there.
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
      // Registering SIGINT with the set replaces the default action, which would end the process
      // at once without the final save.
      auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
      boost::system::error_code ec;
      signals->add(SIGINT, ec);
      if (ec) co_return fail("监听退出信号失败", ec.message());
      // The wait is one-shot: the first SIGINT cancels the token and later ones have no further
      // effect. The handler also runs with an error code when the wait is cancelled below, and the
      // check keeps that from counting as an interrupt.
      signals->async_wait([interrupt](const boost::system::error_code& e, int) {
        if (!e) interrupt.cancel();
      });
      auto running = (*service)->run(interrupt);
      auto result = co_await std::move(running);
      // When the service ends without a SIGINT, the wait is still pending and counts as
      // outstanding work for the join in run_if_requested; this ends it. After a SIGINT nothing is
      // pending and the call does nothing.
      signals->cancel(ec);
      co_return result;
    }
    // run_if_requested answers Help before it starts the runtime, so this case only completes the
    // switch.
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

// Steps 1 to 3 gather inputs, 4 and 5 reject unusable ones, 6 names the result, and 7 to 9 build,
// compare and publish. Each failure returns before the publish step, so rejected input leaves the
// current snapshot in place.
Result<CatalogBuildOutcome> build_and_publish_catalog(const RuntimePaths& paths, const fs::path& catalog_root,
                                                      const std::optional<fs::path>& hyperdash_snapshot,
                                                      std::uint64_t now_ms) {
  namespace schema = catalog::schema;
  const std::string ranking_path = path_text(paths.ranking_file);

  // 1. The rankings report: a file whose metadata cannot be read (absent, not reachable)
  // counts as absent; one that exists must read and parse.
  std::optional<smart_money_search::model::RankingReport> report;
  struct ::stat st {};
  if (::stat(paths.ranking_file.c_str(), &st) == 0) {
    auto text = read_whole(paths.ranking_file);
    if (!text) return std::unexpected(std::move(text.error()).context("读取排行榜失败: " + ranking_path));
    auto parsed = json_io::from_text<smart_money_search::model::RankingReport>(*text);
    if (!parsed) return fail("解析排行榜失败: " + ranking_path, parsed.error().to_string());
    report = std::move(*parsed);
  }

  // 2. The exact analysis runs the report names, qualified ones only.
  std::vector<smart_money_search::model::AnalysisRun> runs;
  // Without a report no run can be named, so the history archive is not consulted and the list
  // stays empty.
  if (report) {
    auto loaded = catalog::report::load_analysis_runs_for_report(*report, paths.history_archive_file, true);
    if (!loaded) return std::unexpected(std::move(loaded.error()).context("无法从排行榜和历史归档加载精确分析运行"));
    runs = std::move(*loaded);
  }

  // 3. The offline HyperDash snapshot.
  std::optional<schema::HyperdashCuratedSnapshot> curated;
  // Unlike the report, this file was asked for explicitly, so its absence is an error and not an
  // empty input.
  if (hyperdash_snapshot) {
    const std::string shown = path_text(*hyperdash_snapshot);
    auto text = read_whole(*hyperdash_snapshot);
    if (!text) return std::unexpected(std::move(text.error()).context("读取 Hyperdash 离线快照失败: " + shown));
    auto parsed = json_io::from_text<schema::HyperdashCuratedSnapshot>(*text);
    if (!parsed) return fail("解析 Hyperdash 离线快照失败: " + shown, parsed.error().to_string());
    if (parsed->source_kind == schema::CuratedSourceKind::Synthetic)
      return fail("生产 CLI 拒绝导入 Synthetic Hyperdash 测试快照");
    // A snapshot without records is accepted only if there are qualified runs to publish beside
    // it; it then still takes part in the identity.
    if (parsed->records.empty() && runs.empty())
      return fail("排行榜中没有可发布的合格精确分析，且 Hyperdash 离线快照未提供或不含策展记录");
    curated = std::move(*parsed);
  }

  // 4. Something to publish.
  if (!curated && runs.empty()) {
    // Step 3 has already refused an empty snapshot without runs, so this point is reached only
    // when no snapshot was given. The two messages separate a report that does not exist from one
    // that names no qualified run.
    if (!report)
      return fail("排行榜文件不存在: " + ranking_path +
                  "；请先执行搜索，或使用 --hyperdash-snapshot 导入含策展记录的合规离线快照");
    return fail("排行榜中没有可发布的合格精确分析，且 Hyperdash 离线快照未提供或不含策展记录");
  }

  // 5. Times: the data cut-off is the newest input; the build time may not precede it.
  std::uint64_t data_cutoff_ms = 0;
  if (report) data_cutoff_ms = std::max(data_cutoff_ms, report->generated_at_ms);
  if (curated) data_cutoff_ms = std::max(data_cutoff_ms, curated->data_cutoff_ms);
  for (const auto& run : runs)
    data_cutoff_ms = std::max({data_cutoff_ms, run.source.requested_through_ms, run.generated_at_ms});
  // The capture time bounds the clock but does not raise the cut-off. With a report at 1000, a run
  // at 1150, and a snapshot with cut-off 1200 captured at 1300, the cut-off is 1200 and the latest
  // input 1300, so a clock of 1250 is refused and 1300 passes.
  const std::uint64_t latest_input = curated ? std::max(data_cutoff_ms, curated->captured_at_ms) : data_cutoff_ms;
  if (now_ms < latest_input)
    return fail("catalog 构建时间 " + std::to_string(now_ms) + " 早于最新输入时间 " + std::to_string(latest_input) +
                "，请检查本机时钟和快照时间");

  // 6. The identity: sorted lines of the contract versions, the runs and the snapshot's
  // compact form, so that equal inputs give the same id whatever the clock or file layout.
  const schema::CatalogEngineVersions versions;
  // Default-constructed just to read the current schema number. Together with the engine versions
  // it enters the identity, so raising any of these numbers gives a new id for unchanged inputs.
  const schema::CatalogManifest manifest_defaults;
  std::vector<std::string> lines;
  lines.reserve(runs.size() + 2);
  lines.push_back("catalog_contract\tschema=" + std::to_string(manifest_defaults.schema_version) + "\tcatalog=" +
                  std::to_string(versions.catalog) + "\tnormalizer=" + std::to_string(versions.normalizer) +
                  "\tprofile=" + std::to_string(versions.profile) + "\tindex=" + std::to_string(versions.index) +
                  "\tanalysis_schema=" + std::to_string(versions.analysis_run_schema) +
                  "\tanalysis_engine=" + std::to_string(versions.analysis_run_engine));
  // The report's own text is not hashed. It counts through the runs it names, and through its
  // generation time when that is the newest input.
  for (const auto& run : runs)
    lines.push_back("analysis\t" + run.address + "\t" + run.run_id + "\t" + std::to_string(run.generated_at_ms) + "\t" +
                    run.source.input_checksum);
  if (curated) {
    // Serialises the parsed value again instead of hashing the file, so whitespace in the file
    // cannot change the identity.
    auto compact = catalog::publish::compact_bytes(*curated);
    if (!compact) return std::unexpected(std::move(compact.error()).context("序列化 Hyperdash 快照身份失败"));
    lines.push_back("hyperdash\t" + catalog::fingerprint::stable_fingerprint(*compact));
  }
  // Removes the influence of the order in which the runs were loaded. Skipping the sort would let
  // the same runs in another order publish as a different snapshot.
  std::sort(lines.begin(), lines.end());
  catalog::fingerprint::Sha256 sha;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes between lines and not after the last. It keeps the boundaries in the
    // digest: "ab" then "c" would otherwise hash like "a" then "bc".
    if (i > 0) sha.update("\n");
    sha.update(lines[i]);
  }
  // A cut-off of 1200 gives "offline-1200-" followed by the hexadecimal digest. The build time is
  // left out on purpose of a stable id: a rerun on equal inputs finds its own snapshot.
  const std::string snapshot_id = "offline-" + std::to_string(data_cutoff_ms) + "-" + sha.finish_hex();

  // 7. Build.
  catalog::build::CatalogBuildInput input;
  input.snapshot_id = snapshot_id;
  // The runs and the snapshot are moved from here on, so the identity and the cut-off must be
  // computed before this point.
  input.runs = std::move(runs);
  input.hyperdash = std::move(curated);
  input.generated_at_ms = now_ms;
  input.data_cutoff_ms = data_cutoff_ms;
  // The build comes before the comparison with the current snapshot, so inputs that cannot be
  // built are reported even if their id is already current.
  auto built = catalog::build::build_catalog_snapshot(std::move(input));
  if (!built) return std::unexpected(std::move(built.error()).context("构建 catalog 快照失败"));

  // 8. The same identity already current: nothing is written.
  if (auto current = catalog::publish::load_current_snapshot(catalog_root);
      current && current->manifest.snapshot_id == snapshot_id)
    return CatalogBuildOutcome{snapshot_id, catalog_root / "snapshots" / snapshot_id, current->manifest.counts, true};

  // 9. Publish.
  auto published = catalog::publish::publish_snapshot(catalog_root, *built);
  if (!published) return std::unexpected(std::move(published.error()).context("发布 catalog 快照失败"));
  return CatalogBuildOutcome{snapshot_id, published->snapshot_dir, published->manifest.counts, false};
}

// Three outcomes: an empty optional when the mode word is absent, filled options when the line is
// valid, and an error for anything else. No file is touched, so a path that does not exist still
// parses.
Result<std::optional<CliOptions>> parse_args(const std::vector<std::string>& args) {
  if (!is_requested(args)) return std::optional<CliOptions>{};
  CliOptions options;
  // The command must directly follow the mode word. "smart-money-search --config x" therefore
  // fails with "--config" as an unknown command, and the mode word alone means help.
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
  // Pairs an option name with the member it fills, so one loop handles all of them; a new path
  // option needs a row here and, if it belongs to one command, a check after the loop.
  struct Slot {
    std::string_view name;
    std::optional<fs::path> CliOptions::*field;
  };
  static constexpr Slot kOptions[] = {{"--config", &CliOptions::config},
                                      {"--hyperdash-output", &CliOptions::hyperdash_output},
                                      {"--catalog-root", &CliOptions::catalog_root},
                                      {"--hyperdash-snapshot", &CliOptions::hyperdash_snapshot}};
  // Index 0 is the mode word and index 1 the command, so options start at 2. They are checked for
  // help as well.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Slot* slot = nullptr;
    if (unicode_text::is_valid_utf8(arg))
      for (const auto& s : kOptions)
        if (arg == s.name) slot = &s;
    if (!slot)
      return fail("未知 smart-money-search 参数: " + lossy_text(arg) + "，使用 smart-money-search --help 查看帮助");
    if (i + 1 >= args.size()) return fail(std::string(slot->name) + " 后面缺少文件路径");
    // Takes the next argument whatever it looks like and steps over it: "--config --catalog-root"
    // sets the configuration path to "--catalog-root".
    fs::path value(args[++i]);
    auto& field = options.*(slot->field);
    // A second occurrence is an error even with the same value, so neither the first nor the last
    // silently wins.
    if (field) return fail(std::string(slot->name) + " 不能重复指定");
    field = std::move(value);
  }
  // Options foreign to the command are refused instead of ignored, so a misplaced path cannot go
  // unnoticed.
  if (options.command != CliCommand::BuildCatalog && (options.catalog_root || options.hyperdash_snapshot))
    return fail("--catalog-root/--hyperdash-snapshot 只能用于 build-catalog");
  if (options.command != CliCommand::FetchHyperdash && options.hyperdash_output)
    return fail("--hyperdash-output 只能用于 fetch-hyperdash");
  return std::optional<CliOptions>(std::move(options));
}

// Blocks the calling thread until the command ends; for the daemon that is its whole life. Parse
// errors and the help return before any logger or thread exists.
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
    // hardware_concurrency may return 0 when the count is unknown; the maximum then gives one
    // thread.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::thread_pool runtime(threads);
    // With use_future an exception leaving the coroutine is stored and thrown again by get. The
    // inner try turns it into a result, so the join and the shutdown below still run after a
    // failed command.
    std::future<Result<void>> done = asio::co_spawn(runtime, run_async(options), asio::use_future);
    try {
      result = done.get();
    } catch (const std::exception& e) {
      result = fail("Smart Money Search 命令异常结束", e.what());
    }
    // The future can be ready while pool threads still finish their last handlers; joining waits
    // for them before the shared runtime is stopped.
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
