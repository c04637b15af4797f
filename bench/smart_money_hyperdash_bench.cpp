// The HyperDash import and the catalog command on one core: building, checking and
// identifying a curated snapshot of 5 groups × 100 traders × 20 top assets; writing its file
// (with the data and folder syncs); and build-catalog from a rankings file of 100 qualified
// exact analysis runs of 2,000 orders each plus a 10,000-record curated snapshot, first into a
// new root, then again with nothing changed. The counter peak_rss_mb is the process's peak
// resident size after the case.
//
// Run pinned to one core: taskset -c 0 build/bench/smart_money_hyperdash_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/report.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <quillmarch/smart_money_search/state.hpp>
#include <quillmarch/smart_money_search_cli.hpp>

namespace {

namespace fs = std::filesystem;
namespace hd = quillmarch::smart_money_search::hyperdash;
namespace sms = quillmarch::smart_money_search;

// The length of 20 is relied on below: CatalogInputs picks a coin with w % 20, and its 10,000
// records assume that 19 assets remain once one is dropped.
const char* kCoins[] = {"BTC", "ETH", "SOL", "DOGE", "AVAX", "ARB", "OP",  "SUI", "APT", "LINK",
                        "XRP", "ADA", "DOT", "NEAR", "ATOM", "INJ", "TIA", "SEI", "WIF", "xyz:CL"};

// Linux gives ru_maxrss in kilobytes, so dividing by 1024 yields megabytes. It is a high-water
// mark for the whole process and does not fall, so a case run after a heavier one reports the
// heavier one's peak.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Pads the decimal digits with zeros to 40 places. Decimal digits are also valid hex digits, and
// different numbers give different addresses: 100'000 becomes 0x, 34 zeros, then 100000.
std::string wallet_of(std::size_t i) {
  std::string hex = std::to_string(i);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// Every group: `traders` rows with 20 top assets each, the group's market among them.
std::vector<hd::FetchedGroup> groups(std::size_t traders) {
  std::vector<hd::FetchedGroup> out;
  // The counter runs on across the groups, so no wallet appears twice: with 100 traders the first
  // group takes 1 to 100 and the second 101 to 200.
  std::size_t n = 1;
  for (const auto& g : hd::group_table()) {
    hd::FetchedGroup fg{{}, g};
    for (std::size_t t = 0; t < traders; ++t) {
      hd::RawTrader row;
      row.address = wallet_of(n++);
      row.displayName = "trader " + std::to_string(t);
      row.pnl = "12345.678";
      row.perpsEquity = "99999.5";
      row.winrate = 61.5;
      row.copyScore = 77;
      row.sharpe = 1.2;
      // Thirty daily points (86'400'000 ms is one day), from one day after the base time to thirty
      // days after it.
      for (std::uint64_t p = 1; p <= 30; ++p)
        row.portfolioGraph.push_back({1'700'000'000'000 + p * 86'400'000, "1000.5"});
      // t becomes a double before the subtraction, so the last figure goes negative instead of
      // wrapping: 10 for trader 0, -1 for trader 11, -89 for trader 99.
      for (const char* c : kCoins) row.topAssets.push_back({c, 1000.0 + t, 10.0 - t});
      fg.rows.push_back(std::move(row));
    }
    out.push_back(std::move(fg));
  }
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers cannot
// tell the two apart.
std::string read_all(const fs::path& p) {
  std::string out;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The process id keeps runs going on at the same time apart. Within one process the same name
// gives the same folder and wipes it first, so two users of one name must not be alive together.
// The caller removes the folder when done.
fs::path scratch(std::string_view name) {
  const fs::path p =
      fs::temp_directory_path() / ("qm-hd-bench-" + std::to_string(::getpid()) + "-" + std::string(name));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_BuildCheckAndIdentify(benchmark::State& state) {
  // Made before the loop, so generating the input rows is not part of the measured time.
  const auto input = groups(100);
  for (auto _ : state) {
    auto snapshot = hd::build_snapshot(1'700'000'000'000, input);
    if (!snapshot) state.SkipWithError("build failed");
    auto checked = hd::check_contract(std::move(*snapshot));
    if (!checked) state.SkipWithError("contract failed");
    benchmark::DoNotOptimize(checked);
  }
  // Counted on a separate build after the loop, because the loop's snapshots are moved into the
  // check. With 20 assets and one member record for each trader, 5 groups of 100 give 10,500.
  state.counters["records"] = static_cast<double>(hd::build_snapshot(1, input)->records.size());
  state.counters["peak_rss_mb"] = peak_rss_mb();
  // Targets in these labels are text for the reader; no code compares the measured time with them.
  state.SetLabel("target: under 50 ms");
}
BENCHMARK(BM_BuildCheckAndIdentify)->Unit(benchmark::kMillisecond);

// The two halves of the case above.
void BM_BuildAndIdentifyOnly(benchmark::State& state) {
  const auto input = groups(100);
  for (auto _ : state) benchmark::DoNotOptimize(hd::build_snapshot(1'700'000'000'000, input));
}
BENCHMARK(BM_BuildAndIdentifyOnly)->Unit(benchmark::kMillisecond);

void BM_ContractCheckOnly(benchmark::State& state) {
  const auto snapshot = *hd::build_snapshot(1'700'000'000'000, groups(100));
  for (auto _ : state) {
    state.PauseTiming();
    // The check is handed its snapshot as an rvalue, so each iteration needs a new copy, made
    // while the timer is paused.
    auto copy = snapshot;
    state.ResumeTiming();
    if (!hd::check_contract(std::move(copy))) state.SkipWithError("contract");
  }
}
BENCHMARK(BM_ContractCheckOnly)->Unit(benchmark::kMillisecond);

void BM_WriteSnapshotFile(benchmark::State& state) {
  const auto snapshot = *hd::build_snapshot(1'700'000'000'000, groups(100));
  const fs::path dir = scratch("write");
  // Each iteration writes to the same path, so the first creates the file and the later ones meet
  // an existing one.
  for (auto _ : state)
    if (!hd::write_snapshot_atomic(dir / "hyperdash-curated-snapshot.json", snapshot)) state.SkipWithError("write");
  // The size must be read before the folder is removed on the next line.
  state.counters["bytes"] = static_cast<double>(fs::file_size(dir / "hyperdash-curated-snapshot.json"));
  fs::remove_all(dir);
  state.SetLabel("target: under 20 ms plus the sync");
}
BENCHMARK(BM_WriteSnapshotFile)->Unit(benchmark::kMillisecond);

// The file's text alone (two-space JSON and its line feed), without the file steps and syncs.
void BM_SnapshotFileText(benchmark::State& state) {
  const auto snapshot = *hd::build_snapshot(1'700'000'000'000, groups(100));
  for (auto _ : state) {
    // A new string each time, so growing the buffer from empty is part of the measured cost.
    std::string bytes;
    json_io::Writer w(bytes, json_io::Style::Pretty);
    if (!quillmarch::smart_money_search::catalog::schema::write_record(w, snapshot)) state.SkipWithError("write");
    bytes += '\n';
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SnapshotFileText)->Unit(benchmark::kMillisecond);

// 100 qualified runs of 2,000 orders (one fill each, alternating open and close on one coin)
// stored in a fresh archive and named by a rankings file; a 10,000-record curated snapshot.
struct CatalogInputs {
  // Must stay declared before snapshot_file, whose initializer uses it: members are initialized in
  // declaration order.
  fs::path dir = scratch("catalog");
  sms::config::RuntimePaths paths;
  fs::path snapshot_file = dir / "hd.json";
  std::uint64_t latest = 0;
  CatalogInputs() {
    paths.config_path = dir / "config.json";
    paths.state_file = dir / "data/state.json";
    paths.ranking_file = dir / "data/rankings.json";
    paths.history_archive_file = dir / "data/candidate_fill_history.sqlite3";
    // The data folder has to exist before the archive is opened in it and the rankings are saved
    // there.
    fs::create_directories(dir / "data");
    sms::model::RankingReport report;
    // Local to the constructor, so this archive object is gone before a case starts working with
    // the file.
    sms::history_archive::FillArchive archive(paths.history_archive_file);
    for (std::size_t w = 0; w < 100; ++w) {
      // Starting at 100'000 keeps these wallets apart from the curated traders, which groups(100)
      // numbers from 1.
      const std::string address = wallet_of(100'000 + w);
      std::vector<sms::model::Fill> fills;
      for (std::uint64_t i = 0; i < 2000; ++i) {
        sms::model::Fill f;
        // The 100 wallets go round the 20 coins, five wallets to a coin: wallets 0, 20, 40, 60 and
        // 80 trade BTC.
        f.coin = kCoins[w % 20];
        f.oid = i + 1;
        // Trade ids are unique over all wallets because 2,000 fills fit within each step of
        // 10,000: wallet 3 uses 30,001 to 32,000. Order ids start again at 1 for each wallet.
        f.tid = w * 10'000 + i + 1;
        // One fill a minute. The last comes 119'940'000 ms after the first, well inside the run's
        // window of 1'689'000'000'000 to 1'700'000'000'000.
        f.time = 1'690'000'000'000 + i * 60'000;
        // Even fills open from a flat position and odd ones close it again, so 2,000 fills make
        // 1,000 complete round trips and the wallet ends flat.
        const bool open = i % 2 == 0;
        f.side = open ? "B" : "A";
        f.startPosition = open ? "0" : "1";
        f.sz = "1";
        f.px = open ? "100" : "101";
        f.closedPnl = open ? "0" : "1";
        f.fee = "0.01";
        f.feeToken = "USDC";
        fills.push_back(std::move(f));
      }
      const std::uint64_t generated = 1'700'000'000'000;
      // The one span in the last argument has the same bounds as the run itself.
      auto run = sms::analysis::build_analysis_run(fills, address, "w", generated, 1'689'000'000'000, generated, false,
                                                   {{1'689'000'000'000, generated, false}});
      // Set by hand, so the run counts as qualified whatever the analysis made of these synthetic
      // fills.
      run.ranking.qualified = true;
      if (!archive.store_analysis_run(run)) std::abort();
      sms::model::RankedAddress e;
      e.address = address;
      e.qualified = true;
      e.score = run.ranking.score;
      e.evaluated_at_ms = run.generated_at_ms;
      // The id and both versions are copied from the stored run, so the ranking entry and the
      // archive agree on which run is meant.
      e.analysis_run_id = run.run_id;
      e.analysis_schema_version = run.schema_version;
      e.analysis_engine_version = run.engine_version;
      report.addresses.push_back(std::move(e));
    }
    report.generated_at_ms = 1'700'000'000'000;
    // Must match the number of wallets made by the loop above.
    report.qualified_count = 100;
    if (!report.save(paths.ranking_file)) std::abort();
    // 5 groups × 100 traders × (1 member + 19 assets) = 10,000 records.
    auto g = groups(100);
    for (auto& fg : g)
      for (auto& row : fg.rows) row.topAssets.pop_back();
    const auto snapshot = *hd::build_snapshot(1'700'000'000'000, g);
    if (!hd::write_snapshot_atomic(snapshot_file, snapshot)) std::abort();
  }
  // The cases put their catalog roots under this folder too, so this one removal clears them as
  // well.
  ~CatalogInputs() { fs::remove_all(dir); }
};

void BM_BuildCatalogIntoANewRoot(benchmark::State& state) {
  CatalogInputs in;
  int n = 0;
  for (auto _ : state) {
    // A name not used before in this folder, so each iteration publishes into a root that does not
    // exist yet.
    const fs::path root = in.dir / ("root-" + std::to_string(n++));
    auto out = quillmarch::smart_money_search_cli::build_and_publish_catalog(in.paths, root, in.snapshot_file,
                                                                             1'800'000'000'000);
    // A new root has nothing to be current with, so "already current" counts as a failure here:
    // the case would be timing the short path instead of a full publish.
    if (!out || out->already_current) state.SkipWithError(out ? "already current" : out.error().display().c_str());
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.SetLabel("target: under 3 s, peak under 1 GB");
}
// A fixed count also means the inputs are prepared once; when the library picks the count itself,
// it may call the function several times, repeating the costly setup.
BENCHMARK(BM_BuildCatalogIntoANewRoot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildCatalogUnchanged(benchmark::State& state) {
  CatalogInputs in;
  const fs::path root = in.dir / "root";
  // Fills the root outside the timed loop. The loop then repeats the call with the same inputs and
  // the same time, so each pass should find the catalog current.
  if (!quillmarch::smart_money_search_cli::build_and_publish_catalog(in.paths, root, in.snapshot_file,
                                                                     1'800'000'000'000))
    state.SkipWithError("first build failed");
  for (auto _ : state) {
    auto out = quillmarch::smart_money_search_cli::build_and_publish_catalog(in.paths, root, in.snapshot_file,
                                                                             1'800'000'000'000);
    if (!out || !out->already_current) state.SkipWithError("not current");
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.SetLabel("target: under 1.5 s");
}
BENCHMARK(BM_BuildCatalogUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

// Where an unchanged build-catalog spends its time: loading the runs the rankings name, the
// build itself, and loading the current snapshot for the comparison.
void BM_BuildCatalogPhases(benchmark::State& state) {
  namespace catalog = sms::catalog;
  CatalogInputs in;
  const fs::path root = in.dir / "root";
  if (!quillmarch::smart_money_search_cli::build_and_publish_catalog(in.paths, root, in.snapshot_file,
                                                                     1'800'000'000'000))
    state.SkipWithError("first build failed");
  const auto report = *json_io::from_text<sms::model::RankingReport>(read_all(in.paths.ranking_file));
  const auto curated = *json_io::from_text<catalog::schema::HyperdashCuratedSnapshot>(read_all(in.snapshot_file));
  double load_runs = 0, build = 0, load_current = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto runs = catalog::report::load_analysis_runs_for_report(report, in.paths.history_archive_file, true);
    auto t1 = std::chrono::steady_clock::now();
    // The runs are loaded anew in each iteration and can be moved. The curated snapshot is used
    // again, so it is copied, and that copy counts towards the build phase.
    catalog::build::CatalogBuildInput input{"bench", std::move(*runs), curated, 1'800'000'000'000, 1'700'000'000'000};
    auto built = catalog::build::build_catalog_snapshot(std::move(input));
    auto t2 = std::chrono::steady_clock::now();
    auto current = catalog::publish::load_current_snapshot(root);
    auto t3 = std::chrono::steady_clock::now();
    // Checked after the last time stamp, so the check falls in none of the three phases.
    if (!built || !current) state.SkipWithError("phase failed");
    load_runs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    build += std::chrono::duration<double, std::milli>(t2 - t1).count();
    load_current += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  // The counters are means per iteration. Freeing the iteration's results comes after t3, so the
  // three together stay below the time reported for the case.
  const double n = static_cast<double>(state.iterations());
  state.counters["load_runs_ms"] = load_runs / n;
  state.counters["build_ms"] = build / n;
  state.counters["load_current_ms"] = load_current / n;
}
BENCHMARK(BM_BuildCatalogPhases)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Expands to main, which must be in the global namespace, hence its place after the anonymous one
// closes.
BENCHMARK_MAIN();
