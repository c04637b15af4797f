// The Smart Money search engine's hot paths: tid-0 fill identities, the fill archive's merges,
// analysis runs and rankings files through JSON, and orders and rounds from raw fills; the
// service's cursor commit, a loopback poll of 50 tracked wallets, and an idle daemon's CPU.
// Run pinned to one core (taskset -c N); the idle minute's length is QM_IDLE_SECS (60).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/discovery_asio.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <quillmarch/smart_money_search/service.hpp>
#include <quillmarch/smart_money_search/service_asio.hpp>
#include <quillmarch/smart_money_search/state.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <hl_common/network.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace model = quillmarch::smart_money_search::model;
namespace analysis = quillmarch::smart_money_search::analysis;
using model::Fill;
using quillmarch::smart_money_search::history_archive::FillArchive;

const char* kCoins[] = {"BTC", "ETH",  "SOL",  "DOGE", "AVAX", "ARB", "OP",   "SUI", "APT", "LINK",
                        "XRP", "ADA",  "DOT",  "NEAR", "ATOM", "INJ", "TIA",  "SEI", "WIF", "PEPE",
                        "BNB", "LTC",  "BCH",  "ETC",  "FIL",  "UNI", "AAVE", "MKR", "CRV", "LDO",
                        "JUP", "PYTH", "BLUR", "GMX",  "DYDX", "STX", "RUNE", "TRX", "TON", "HYPE"};

Fill make_fill(std::uint64_t i, std::uint64_t tid, std::uint64_t time, std::size_t coins = 40) {
  Fill f;
  f.coin = kCoins[i % coins];
  f.oid = 1000000 + i / 3;
  f.time = time;
  f.tid = tid;
  f.side = (i / 7) % 2 == 0 ? "B" : "A";
  f.px = std::to_string(100 + (i % 97)) + ".25";
  f.sz = "0." + std::to_string(1 + i % 9);
  f.startPosition = std::to_string(static_cast<long long>(i % 11) - 5) + ".0";
  f.closedPnl = std::to_string(static_cast<long long>(i % 13) - 6) + ".5";
  f.fee = "0.0" + std::to_string(1 + i % 9);
  f.feeToken = "USDC";
  f.dir = (i % 2) ? "Open Long" : "Close Long";
  f.hash = "0x" + std::to_string(i);
  f.crossed = i % 3 == 0;
  return f;
}

long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void BM_ZeroFillIdentity(benchmark::State& state) {
  std::vector<Fill> fills;
  for (std::uint64_t i = 0; i < 1000; ++i) fills.push_back(make_fill(i, 0, 1700000000000 + i));
  for (auto _ : state) {
    for (int round = 0; round < 1000; ++round)
      for (const auto& f : fills) benchmark::DoNotOptimize(model::fill_identity(f));
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  state.SetLabel("target: above 500,000 identities/s");
}
BENCHMARK(BM_ZeroFillIdentity)->Unit(benchmark::kMillisecond);

// 50 addresses x 20,000 fills archived once; each run adds 100,000 new fills (a tenth tid 0)
// to one address and reads its whole window back.
struct ArchiveFixture {
  fs::path dir;
  std::unique_ptr<FillArchive> archive;
  std::uint64_t next_tid = 1;
  ArchiveFixture() {
    dir = fs::temp_directory_path() / ("qm-sms-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    archive = std::make_unique<FillArchive>(dir / "candidate_fill_history.sqlite3");
    for (int a = 0; a < 50; ++a) {
      std::vector<Fill> fills;
      for (std::uint64_t i = 0; i < 20000; ++i) fills.push_back(make_fill(i, next_tid++, 1700000000000 + i * 1000));
      (void)archive->merge_incremental(address(a), fills, 1700000000000, 1700000000000 + 20000 * 1000, false, 1);
    }
  }
  ~ArchiveFixture() { fs::remove_all(dir); }
  static std::string address(int a) {
    std::string s = "0x" + std::string(38, '0');
    s += std::to_string(10 + a);
    return s;
  }
};

ArchiveFixture& archive_fixture() {
  static ArchiveFixture f;
  return f;
}

void BM_ArchiveMergeAndLoadWindow(benchmark::State& state) {
  ArchiveFixture& fx = archive_fixture();
  int a = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Fill> fills;
    const std::uint64_t base = 1700000000000 + 30000000ULL * (a + 1);
    for (std::uint64_t i = 0; i < 100000; ++i)
      fills.push_back(make_fill(i, i % 10 == 0 ? 0 : fx.next_tid++, base + i * 10));
    state.ResumeTiming();
    auto w = fx.archive->merge_and_load_window(ArchiveFixture::address(a), fills, base, base + 1000000, false,
                                               1700000000000, base + 1000000, base + 1000000);
    if (!w) state.SkipWithError(w.error().display().c_str());
    benchmark::DoNotOptimize(w);
    ++a;
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
  state.SetLabel("target: under 1.5 s, 200 MB peak");
}
BENCHMARK(BM_ArchiveMergeAndLoadWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// The read-back half alone: an address of 120,000 archived fills, nothing new.
void BM_ArchiveLoadWindowOnly(benchmark::State& state) {
  ArchiveFixture& fx = archive_fixture();
  for (auto _ : state) {
    auto w = fx.archive->merge_and_load_window(ArchiveFixture::address(0), {}, 1700000000000, 1700000000000, false,
                                               1700000000000, 1700000000000 + 30000000ULL * 2, 7);
    if (!w) state.SkipWithError(w.error().display().c_str());
    state.counters["fills"] = static_cast<double>(w->fills.size());
  }
}
BENCHMARK(BM_ArchiveLoadWindowOnly)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ArchiveMergeIncrementalOverlap(benchmark::State& state) {
  ArchiveFixture& fx = archive_fixture();
  // The last 2,000 fills of address 40, fetched again by an overlapping poll.
  std::vector<Fill> fills;
  const std::uint64_t first_tid = 40 * 20000 + 18000 + 1;
  for (std::uint64_t i = 18000; i < 20000; ++i)
    fills.push_back(make_fill(i, first_tid + (i - 18000), 1700000000000 + i * 1000));
  for (auto _ : state) {
    auto r = fx.archive->merge_incremental(ArchiveFixture::address(40), fills, 1700000000000 + 18000000,
                                           1700000000000 + 20000000, false, 5);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetLabel("target: under 50 ms");
}
BENCHMARK(BM_ArchiveMergeIncrementalOverlap)->Unit(benchmark::kMillisecond);

model::AnalysisRun big_run() {
  model::AnalysisRun run;
  run.run_id = "local-v3-1-ab-fnv1a64:0123456789abcdef";
  run.address = "0x" + std::string(40, 'a');
  for (std::uint64_t i = 0; i < 20000; ++i) {
    model::AnalysisOrder o{1700000000000 + i,
                           kCoins[i % 40],
                           5000000 + i,
                           "B",
                           "开多",
                           101.25 + i,
                           0.37,
                           1.5,
                           -2.25,
                           12.125,
                           0.0375,
                           1,
                           0};
    run.orders_by_coin[o.coin].push_back(o);
  }
  for (std::uint64_t i = 0; i < 5000; ++i) {
    model::AnalysisRound r;
    r.coin = kCoins[i % 40];
    r.long_ = i % 2 == 0;
    r.open_time = 1700000000000 + i;
    r.close_time = 1700000000500 + i;
    r.order_ids = {5000000 + i, 5000001 + i, 5000002 + i, 5000003 + i};
    r.entry = 100.5 + i;
    r.exit = 101.75 + i;
    r.qty = 1.25;
    r.notional = 125.625;
    r.pnl = 3.5;
    r.fee = 0.0425;
    r.order_count = 4;
    run.rounds.push_back(std::move(r));
  }
  return run;
}

void BM_AnalysisRunWriteCompact(benchmark::State& state) {
  const model::AnalysisRun run = big_run();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = model::to_compact_json(run);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel("target: under 40 ms");
}
BENCHMARK(BM_AnalysisRunWriteCompact)->Unit(benchmark::kMillisecond);

void BM_AnalysisRunReadCompact(benchmark::State& state) {
  const std::string text = model::to_compact_json(big_run());
  for (auto _ : state) {
    auto run = json_io::from_text<model::AnalysisRun>(text);
    if (!run) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(run);
  }
  state.SetLabel("target: under 40 ms");
}
BENCHMARK(BM_AnalysisRunReadCompact)->Unit(benchmark::kMillisecond);

void BM_RankingsSaveAndLoad(benchmark::State& state) {
  model::RankingReport report;
  for (int i = 0; i < 5000; ++i) {
    model::RankedAddress a;
    a.address = "0x" + std::to_string(1000000 + i) + std::string(33, 'b');
    a.display_name = "trader " + std::to_string(i);
    a.account_value = 123456.75 + i;
    a.month_pnl = 2345.5;
    a.month_roi = 0.0123;
    a.metrics.closed_rounds = 42;
    a.metrics.win_rate = 0.61;
    a.metrics.profit_factor = 1.7;
    a.metrics.top_markets = {"BTC", "ETH", "SOL"};
    a.score = 55.5 + i;
    a.rejected_reasons = {"闭合回合不足: 19 < 20"};
    a.analysis_run_id = "local-v3-1-" + std::to_string(i);
    report.addresses.push_back(std::move(a));
  }
  const fs::path dir = fs::temp_directory_path() / ("qm-sms-rank-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "rankings.json";
  for (auto _ : state) {
    if (!report.save(file)) state.SkipWithError("save failed");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto back = json_io::from_text<model::RankingReport>(text);
    if (!back || back->addresses.size() != 5000) state.SkipWithError("load failed");
  }
  fs::remove_all(dir);
  state.SetLabel("target: under 150 ms");
}
BENCHMARK(BM_RankingsSaveAndLoad)->Unit(benchmark::kMillisecond);

void BM_OrdersAndRoundsFromFills(benchmark::State& state) {
  std::vector<Fill> fills;
  for (std::uint64_t i = 0; i < 100000; ++i) fills.push_back(make_fill(i, i + 1, 1700000000000 + i * 10));
  for (auto _ : state) {
    const auto events = analysis::aggregate_fill_orders(fills, "0xab", "");
    std::map<std::string, std::vector<model::AnalysisOrder>> by_coin;
    for (const auto& e : events)
      by_coin[e.coin].push_back({e.time, e.coin, e.oid, e.side, analysis::action_label(e), e.px, e.sz, e.start_position,
                                 e.end_position, e.pnl, e.fee, e.taker, e.maker});
    auto rounds = analysis::rebuild_analysis_rounds(by_coin);
    benchmark::DoNotOptimize(rounds);
  }
  state.SetLabel("target: under 150 ms");
}
BENCHMARK(BM_OrdersAndRoundsFromFills)->Unit(benchmark::kMillisecond);

// ---- analysis runs, the candidate pool, the run store and a loopback discovery ------------

// 100,000 fills on 40 coins (a tenth with trade id 0) into one analysis run.
void BM_BuildAnalysisRun(benchmark::State& state) {
  std::vector<Fill> fills;
  for (std::uint64_t i = 0; i < 100000; ++i)
    fills.push_back(make_fill(i, i % 10 == 0 ? 0 : i + 1, 1700000000000 + i * 10));
  std::size_t orders = 0;
  for (auto _ : state) {
    auto run =
        analysis::build_analysis_run(fills, "0x00000000000000000000000000000000000000ab", "", 1700001000000,
                                     1700000000000, 1700001000000, false, {{1700000000000, 1700001000000, false}});
    orders = run.metrics.order_count;
    benchmark::DoNotOptimize(run);
  }
  state.counters["orders"] = static_cast<double>(orders);
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
  state.SetLabel("target: under 400 ms, peak under 300 MB");
}
BENCHMARK(BM_BuildAnalysisRun)->Unit(benchmark::kMillisecond);

// 30,000 leaderboard rows, every one eligible, cut to a pool of 500.
void BM_LeaderboardPool(benchmark::State& state) {
  namespace lb = quillmarch::smart_money_search::leaderboard;
  lb::LeaderboardResponse doc;
  for (std::uint64_t i = 0; i < 30000; ++i) {
    lb::LeaderboardRow r;
    char addr[43];
    std::snprintf(addr, sizeof addr, "0x%040llx", static_cast<unsigned long long>(i + 1));
    r.ethAddress = addr;
    r.accountValue = std::to_string(60000 + (i * 7919) % 900000) + ".5";
    r.windowPerformances = {
        {"day", {"1", "0.1"}},
        {"month", {std::to_string(6000 + (i * 104729) % 90000), "0." + std::to_string(10 + i % 89)}},
        {"allTime", {std::to_string(1 + (i * 1299709) % 5000000), std::to_string(i % 7) + ".25"}}};
    if (i % 3 == 0) r.displayName = "trader " + std::to_string(i);
    doc.leaderboardRows.push_back(std::move(r));
  }
  const quillmarch::smart_money_search::config::SearchFilters filters;
  for (auto _ : state) {
    auto pool = lb::build_candidate_pool(doc, filters, 500);
    if (pool.candidates.size() != 500) state.SkipWithError("pool not full");
    benchmark::DoNotOptimize(pool);
  }
  state.SetLabel("target: under 400 ms");
}
BENCHMARK(BM_LeaderboardPool)->Unit(benchmark::kMillisecond);

// A run with 20,000 orders stored under a fresh run id each time, then
// loaded back for a report.
struct StoreFixture {
  fs::path dir = fs::temp_directory_path() / ("qm-sms-store-bench-" + std::to_string(::getpid()));
  std::unique_ptr<FillArchive> archive;
  model::AnalysisRun run;
  StoreFixture() {
    fs::remove_all(dir);
    archive = std::make_unique<FillArchive>(dir / "a.sqlite3");
    std::vector<Fill> fills;
    for (std::uint64_t i = 0; i < 20000; ++i) fills.push_back(make_fill(i, i + 1, 1700000000000 + i * 10));
    run = analysis::build_analysis_run(fills, "0x00000000000000000000000000000000000000ab", "", 1700001000000,
                                       1700000000000, 1700001000000, false, {{1700000000000, 1700001000000, false}});
  }
  ~StoreFixture() { fs::remove_all(dir); }
};

void BM_StoreAnalysisRun(benchmark::State& state) {
  StoreFixture fx;
  int n = 0;
  for (auto _ : state) {
    fx.run.run_id = "bench-" + std::to_string(n++);
    if (!fx.archive->store_analysis_run(fx.run)) state.SkipWithError("store failed");
  }
  state.counters["orders"] = static_cast<double>(fx.run.metrics.order_count);
  state.SetLabel("target: under 60 ms");
}
BENCHMARK(BM_StoreAnalysisRun)->Unit(benchmark::kMillisecond);

void BM_LoadAnalysisRunForReport(benchmark::State& state) {
  StoreFixture fx;
  fx.run.run_id = "bench-load";
  if (!fx.archive->store_analysis_run(fx.run)) state.SkipWithError("store failed");
  for (auto _ : state) {
    auto loaded = fx.archive->load_analysis_run_for_report(fx.run.address, fx.run.run_id, fx.run.generated_at_ms);
    if (!loaded || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetLabel("target: under 60 ms");
}
BENCHMARK(BM_LoadAnalysisRunForReport)->Unit(benchmark::kMillisecond);

// The latest-run index of 5,000 addresses read at once.
void BM_LatestAnalysisIndex(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qm-sms-index-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  FillArchive archive(dir / "a.sqlite3");
  {
    model::PerformanceMetrics m;
    m.closed_rounds = 42;
    m.win_rate = 0.61;
    m.profit_factor = 1.7;
    m.top_markets = {"BTC", "ETH", "SOL"};
    const std::string metrics = model::to_compact_json(m);
    auto conn = archive.open();
    (void)conn->exec("BEGIN");
    auto stmt = conn->prepare(
        "INSERT INTO smart_money_candidate_latest_analysis (address, run_id, generated_at_ms, schema_version, "
        "engine_version, metrics_json, updated_ms) VALUES (?1, ?2, ?3, 1, 3, ?4, ?3)");
    for (int i = 0; i < 5000; ++i) {
      char addr[43];
      std::snprintf(addr, sizeof addr, "0x%040x", i + 1);
      stmt->reset();
      (void)stmt->bind_all(std::string_view(addr), std::string_view("run-" + std::to_string(i)),
                           std::int64_t{1700000000000} + i, std::string_view(metrics));
      (void)stmt->run();
    }
    (void)conn->exec("COMMIT");
  }
  for (auto _ : state) {
    auto index = archive.latest_analysis_snapshots();
    if (!index || index->size() != 5000) state.SkipWithError("index read failed");
    benchmark::DoNotOptimize(index);
  }
  fs::remove_all(dir);
  state.SetLabel("target: under 150 ms");
}
BENCHMARK(BM_LatestAnalysisIndex)->Unit(benchmark::kMillisecond);

// A whole discovery run over loopback: 100 candidates with 1,999 fills each (one page: a full
// page of 2,000 would ask again from its last millisecond), no
// request spacing, into a fresh archive. The time per candidate is the figure to watch.
void BM_LoopbackDiscovery(benchmark::State& state) {
  namespace sms = quillmarch::smart_money_search;
  testkit::HttpServer info;
  testkit::HttpServer board;
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (info.url() + "/info").c_str(), 1);
  std::string rows;
  for (int i = 0; i < 100; ++i) {
    char addr[43];
    std::snprintf(addr, sizeof addr, "0x%040x", i + 1);
    if (i) rows += ',';
    rows +=
        std::string(R"({"ethAddress":")") + addr +
        R"(","accountValue":"100000","windowPerformances":[["month",{"pnl":"9000","roi":"0.2"}],["allTime",{"pnl":"1","roi":"1"}]]})";
  }
  board.reply_to("GET", "/lb", testkit::HttpReply::json(R"({"leaderboardRows":[)" + rows + "]}"));
  const std::uint64_t now = 1700001000000;
  std::string page = "[";
  for (std::uint64_t i = 0; i < 1999; ++i) {
    if (i) page += ',';
    hl_common::types::write_json(make_fill(i, i % 10 == 0 ? 0 : i + 1, now - 3000000 + i * 1000), page);
  }
  page += ']';
  info.set_default_reply(testkit::HttpReply::json(page));
  sms::config::AppConfig config;
  config.leaderboard_url = board.url() + "/lb";
  config.candidate_limit = 100;
  config.history_days = 5;
  int round = 0;
  double run_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fs::temp_directory_path() /
                         ("qm-sms-discovery-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round++));
    fs::remove_all(dir);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto lb = sms::leaderboard::LeaderboardClient::create(config);
    sms::hyperliquid::HyperliquidClient history(std::chrono::milliseconds(0), std::chrono::seconds(60));
    boost::asio::io_context ctx;
    auto guard = boost::asio::make_work_guard(ctx);
    bool ok = false;
    boost::asio::co_spawn(
        ctx,
        sms::discovery::run_discovery(config, **lb, history, dir / "a.sqlite3", std::nullopt, [now] { return now; }),
        [&](std::exception_ptr, sms::Result<sms::discovery::DiscoveryOutcome> r) {
          ok = r && r->request_errors == 0;
          guard.reset();
        });
    ctx.run();
    run_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!ok) state.SkipWithError("discovery failed");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
  state.counters["ms_per_candidate"] = run_ms / static_cast<double>(state.iterations()) / 100.0;
  state.SetLabel("target: under 80 ms a candidate");
}
BENCHMARK(BM_LoopbackDiscovery)->Unit(benchmark::kMillisecond)->Iterations(2);

// One poll's cursor commit at its worst: full 4,000-entry trade-id and identity lists and
// 2,000 fetched fills (half of them new, a tenth without trade id). Target: under 2 ms.
void BM_CommitCursorAfterArchive(benchmark::State& state) {
  namespace service = quillmarch::smart_money_search::service;
  model::AddressCursor cursor;
  cursor.initialized = true;
  cursor.last_fill_time_ms = 10'000'000;
  for (std::uint64_t t = 1; t <= 4000; ++t) cursor.recent_tids.push_back(t);
  for (std::uint64_t i = 0; i < 4000; ++i) cursor.recent_fill_ids.push_back(model::fill_identity(make_fill(i, 0, i)));
  std::vector<Fill> fills;
  for (std::uint64_t i = 0; i < 2000; ++i)
    fills.push_back(make_fill(i, i % 10 == 0 ? 0 : 3000 + i, 9'999'000 + i * 10));
  const quillmarch::smart_money_search::Result<void> archived{};
  for (auto _ : state) {
    std::map<std::string, model::AddressCursor> cursors;
    auto r = service::commit_cursor_after_archive(archived, cursors, "0xabc", cursor, fills, 10'020'000, 5000);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("target: under 2 ms");
}
BENCHMARK(BM_CommitCursorAfterArchive)->Unit(benchmark::kMillisecond);

// ---- the service: a loopback poll and an idle daemon ---------------------------------------

namespace sms = quillmarch::smart_money_search;

std::string tracked_wallet(int w) {
  char addr[43];
  std::snprintf(addr, sizeof addr, "0x%040x", 0xbee000 + w);
  return addr;
}

// The information endpoint on loopback, serving each wallet's history the exchange's way: the
// first 2,000 fills of [startTime, endTime] in time order. Every fill's text is written once,
// up front, so that the server costs the measured process little.
class PollExchange {
 public:
  PollExchange(int wallets, std::uint64_t fills_per_wallet, std::uint64_t now) {
    for (int w = 0; w < wallets; ++w) {
      auto& h = histories_[tracked_wallet(w)];
      for (std::uint64_t i = 0; i < fills_per_wallet; ++i) {
        const std::uint64_t n = static_cast<std::uint64_t>(w) * fills_per_wallet + i;
        const Fill f = make_fill(n, n % 10 == 0 ? 0 : n + 1, now - 3'000'000 + i * 1000);
        h.times.push_back(f.time);
        h.texts.emplace_back();
        hl_common::types::write_json(f, h.texts.back());
      }
    }
    server_.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      boost::system::error_code ec;
      auto body = boost::json::parse(r.body, ec);
      if (ec || !body.is_object()) return testkit::HttpReply::text("bad request", 400);
      const auto& o = body.get_object();
      const auto* user = o.if_contains("user");
      const auto* start = o.if_contains("startTime");
      const auto* end = o.if_contains("endTime");
      if (!user || !user->is_string() || !start || !end) return testkit::HttpReply::text("bad request", 400);
      ++requests_;
      auto it = histories_.find(std::string(user->get_string()));
      if (it == histories_.end()) return testkit::HttpReply::json("[]");
      const auto& h = it->second;
      const auto s = start->to_number<std::uint64_t>();
      const auto e = end->to_number<std::uint64_t>();
      std::string out = "[";
      for (auto i = static_cast<std::size_t>(std::lower_bound(h.times.begin(), h.times.end(), s) - h.times.begin()),
                n = std::size_t{0};
           i < h.times.size() && h.times[i] <= e && n < 2000; ++i, ++n) {
        if (n) out += ',';
        out += h.texts[i];
      }
      out += ']';
      return testkit::HttpReply::json(std::move(out));
    });
    // Reached as an override of the information URL, like the discovery case: unmetered, so
    // no budget wait stands in for the work measured.
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (server_.url() + "/info").c_str(), 1);
  }
  ~PollExchange() { ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL"); }
  std::uint64_t requests() const { return requests_.load(); }

 private:
  struct History {
    std::vector<std::uint64_t> times;
    std::vector<std::string> texts;
  };
  std::map<std::string, History> histories_;  // read-only once serving
  std::atomic<std::uint64_t> requests_{0};
  testkit::HttpServer server_;
};

// CPU time of every thread of this process.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

template <class T>
T run_on_this_thread(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  auto guard = boost::asio::make_work_guard(ctx);
  std::optional<T> out;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
    guard.reset();
  });
  ctx.run();
  return std::move(*out);
}

sms::config::RuntimePaths service_paths(const fs::path& dir) {
  sms::config::RuntimePaths paths;
  paths.config_path = dir / "config.json";
  paths.state_file = dir / "data" / "state.json";
  paths.ranking_file = dir / "data" / "rankings.json";
  paths.history_archive_file = dir / "data" / "candidate_fill_history.sqlite3";
  return paths;
}

// poll_once over 50 manual wallets of 2,000 fills each (a tenth without trade id) within the
// baseline lookback, no request spacing, into a fresh archive and state: two pages a wallet
// (the full one, then the rest from its last millisecond), the archive merge and the cursor.
// Target: under 60 ms a wallet.
void BM_LoopbackPollOnce(benchmark::State& state) {
  constexpr int kWallets = 50;
  const std::uint64_t now = 1'700'001'000'000;
  PollExchange exchange(kWallets, 2000, now);
  sms::config::AppConfig config;
  config.request_spacing_ms = 0;
  config.baseline_lookback_secs = 3600;
  for (int w = 0; w < kWallets; ++w) config.manual_addresses.push_back({tracked_wallet(w), ""});
  double poll_ms = 0, cpu_ms = 0;
  std::size_t cursors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir dir("qm-sms-poll-bench");
    auto service =
        sms::service::Service::create(config, service_paths(dir.path()), sms::system_timing(), [now] { return now; });
    if (!service) {
      state.SkipWithError(service.error().display().c_str());
      break;
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const double cpu_before = process_cpu_ms();
    auto polled = run_on_this_thread((*service)->poll_once());
    poll_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    cpu_ms += process_cpu_ms() - cpu_before;
    state.PauseTiming();
    if (!polled) state.SkipWithError(polled.error().display().c_str());
    cursors = (*service)->state().cursors.size();
    service->reset();
    state.ResumeTiming();
  }
  state.counters["ms_per_wallet"] = poll_ms / static_cast<double>(state.iterations()) / kWallets;
  // The whole process's CPU (the loopback server's thread included): on a shared machine the
  // steadier figure.
  state.counters["cpu_ms_per_wallet"] = cpu_ms / static_cast<double>(state.iterations()) / kWallets;
  state.counters["requests_per_poll"] =
      static_cast<double>(exchange.requests()) / static_cast<double>(state.iterations());
  state.counters["cursors"] = static_cast<double>(cursors);
  state.SetLabel("target: under 60 ms a wallet");
}
BENCHMARK(BM_LoopbackPollOnce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Run time and voluntary context switches (each a thread going to sleep after a wake-up)
// summed over this process's threads but the calling one (the measuring thread), from the
// kernel's per-thread counters: exact to the nanosecond, where rusage moves in scheduler ticks.
struct ThreadTotals {
  double cpu_ms = 0;
  std::uint64_t switches = 0;
};
ThreadTotals thread_totals() {
  ThreadTotals t;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream sched(task.path() / "schedstat");
    std::uint64_t run_ns = 0;
    if (sched >> run_ns) t.cpu_ms += static_cast<double>(run_ns) / 1e6;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) t.switches += std::stoull(line.substr(24));
  }
  return t;
}

// The daemon between operations, on the real clock and timers: after its first poll (of
// state.range(0) tracked wallets with 2,000 fills each on the loopback endpoint, two requests
// a wallet) and with the next search hours away and the next poll after the stretch, the CPU
// time of all the process's threads over an idle stretch (QM_IDLE_SECS, 60 by default), as
// milliseconds per minute (target: under 10), and the wake-ups in it. The stretch starts a
// second after the poll, so that it covers the moment the poll's request time-outs
// (request_timeout_secs, 20) would come if any were left armed. Run after the loopback cases,
// it also shows that their requests left nothing behind.
void BM_IdleDaemonCpu(benchmark::State& state) {
  const char* secs_text = std::getenv("QM_IDLE_SECS");
  const int idle_secs = std::max(1, secs_text ? std::atoi(secs_text) : 60);
  const int wallets = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testkit::TempDir dir("qm-sms-idle-bench");
    const auto paths = service_paths(dir.path());
    fs::create_directories(paths.state_file.parent_path());
    const std::uint64_t now = sms::service::now_ms();
    { std::ofstream(paths.state_file) << R"({"version":1,"last_search_at_ms":)" << now << "}"; }
    std::optional<PollExchange> exchange;
    if (wallets > 0) exchange.emplace(wallets, 2000, now);
    sms::config::AppConfig config;  // searches every 6 h
    config.poll_interval_secs = static_cast<std::uint64_t>(idle_secs) + 60;
    config.request_spacing_ms = 0;  // the poll's own pace is the loopback case's subject
    config.baseline_lookback_secs = 3600;
    for (int w = 0; w < wallets; ++w) config.manual_addresses.push_back({tracked_wallet(w), ""});
    auto service = sms::service::Service::create(config, paths);
    if (!service) {
      state.SkipWithError(service.error().display().c_str());
      break;
    }
    sms::CancelToken interrupt;
    std::optional<sms::Result<void>> ended;
    std::thread daemon([&] { ended = run_on_this_thread((*service)->run(interrupt)); });
    // The first poll starts at once; it has ended when the state holds every wallet's cursor
    // (without wallets there is nothing to save and it ends at once).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool polled = wallets == 0;
    while (!polled && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto saved = sms::model::PersistentState::load(paths.state_file);
      polled = saved && saved->cursors.size() == static_cast<std::size_t>(wallets);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ThreadTotals before = thread_totals();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_secs));
    const ThreadTotals after = thread_totals();
    const double cpu_ms = after.cpu_ms - before.cpu_ms;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    interrupt.cancel();
    daemon.join();
    if (!polled) state.SkipWithError("the first poll did not end");
    if (!ended || !*ended) state.SkipWithError("the daemon failed");
    state.counters["tracked"] = wallets;
    state.counters["requests"] = exchange ? static_cast<double>(exchange->requests()) : 0.0;
    state.counters["idle_s"] = wall_s;
    state.counters["cpu_ms_per_idle_minute"] = cpu_ms * 60.0 / wall_s;
    state.counters["wakeups"] = static_cast<double>(after.switches - before.switches);
  }
  state.SetLabel("target: CPU over an idle minute under 10 ms");
}
BENCHMARK(BM_IdleDaemonCpu)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
