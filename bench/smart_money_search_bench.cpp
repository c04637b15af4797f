// The Smart Money search engine's hot paths: tid-0 fill identities, the fill archive's merges,
// analysis runs and rankings files through JSON, and orders and rounds from raw fills.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <quillmarch/smart_money_search/state.hpp>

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
}
BENCHMARK(BM_AnalysisRunWriteCompact)->Unit(benchmark::kMillisecond);

void BM_AnalysisRunReadCompact(benchmark::State& state) {
  const std::string text = model::to_compact_json(big_run());
  for (auto _ : state) {
    auto run = json_io::from_text<model::AnalysisRun>(text);
    if (!run) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(run);
  }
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
}
BENCHMARK(BM_OrdersAndRoundsFromFills)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
