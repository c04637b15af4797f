// Smart Money analytics on a synthetic wallet: 100,000 fills on 40 coins (opens, adds,
// closes and flips; a tenth of them in same-millisecond groups of up to 20), 20 positions and
// 500 TWAP history rows. "max_rss_mb" is the whole bench process so far (it holds several
// snapshots at once); BM_PeakMemoryFreshProcess measures the wallet alone in a fresh process:
// "input_mb" with only the fills built, "peak_mb" once its snapshot is built and rebuilt,
// "merge_peak_mb" after a live merge besides (the on-screen and the fresh snapshot).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace {

using namespace quillmarch::smart_money::data;
using hl_common::types::Fill;

// Writes a fixed six decimals, so 0.01 becomes "0.010000". Anything finer is lost, which the
// position tracking in make_wallet allows for.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The two inputs that the benchmarks hand to snapshot_from_fills together.
struct Wallet {
  std::vector<Fill> fills;
  SnapshotBase base;
};

Wallet make_wallet() {
  Wallet w;
  // The fixed seed gives the same wallet on each run, and also in the fresh process that measures
  // memory.
  std::mt19937_64 rng(7);
  constexpr int kCoins = 40;
  constexpr std::size_t kFills = 100'000;
  // Signed position per coin, above zero for a long. It carries over from order to order, so each
  // fill's startPosition follows from the fills before it.
  std::vector<double> pos(kCoins, 0.0);
  std::uint64_t t = 1'700'000'000'000, tid = 1, oid = 1;
  w.fills.reserve(kFills);
  while (w.fills.size() < kFills) {
    const int c = static_cast<int>(rng() % kCoins);
    const std::string coin = "C" + std::to_string(c);
    double& p = pos[c];
    double target;
    const int action = static_cast<int>(rng() % 10);
    // A lot is 1.0 to 10.9 in steps of 0.1.
    const double lot = 1 + static_cast<double>(rng() % 100) / 10;
    // A flat coin opens whatever action was drawn. Otherwise, out of ten draws, three add, three
    // halve, two close and two flip.
    if (std::fabs(p) < 1e-9)
      target = rng() % 2 ? lot : -lot;  // open
    else if (action < 3)
      target = p + (p > 0 ? lot : -lot);  // add
    else if (action < 6)
      target = p / 2;  // reduce
    else if (action < 8)
      target = 0;  // close
    else
      target = p > 0 ? -lot : lot;  // flip
    // The signed change that the whole order makes. A flip from 4 to -3 gives -7; in two pieces
    // that is two sells of 3.5, starting at 4 and at 0.5.
    const double delta = target - p;
    // A tenth of the fills arrive as one order swept through the book in one millisecond.
    const int pieces = rng() % 10 == 0 ? 2 + static_cast<int>(rng() % 19) : 1;
    // Moves on by 1 to 5,000 ms per order, so fills share a millisecond only when they belong to
    // the same order. They share its oid too, while each has its own tid.
    t += 1 + rng() % 5000;
    ++oid;
    double start = p;
    // The second condition may cut the last order short, so that the total is exactly kFills.
    for (int k = 0; k < pieces && w.fills.size() < kFills; ++k) {
      const double part = delta / pieces;
      Fill f;
      f.coin = coin;
      f.side = part > 0 ? "B" : "A";
      f.sz = num(std::fabs(part));
      f.startPosition = num(start);
      f.px = num(100 + static_cast<double>(rng() % 1000) / 100);
      // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
      // arithmetic. The result runs from -10.0 to 9.9.
      f.closedPnl = num(static_cast<double>(static_cast<int>(rng() % 200) - 100) / 10);
      f.fee = num(0.01);
      f.feeToken = "USDC";
      f.dir = part > 0 ? "Open Long" : "Close Long";
      f.hash = "0xabc";
      f.time = t;
      f.oid = oid;
      f.tid = tid++;
      f.crossed = k % 2 == 0;
      w.fills.push_back(std::move(f));
      // Advances by the size as printed, not by the exact part, so that each startPosition agrees
      // with the sizes in the text. Closing 7 in three pieces sells 2.333333 three times and
      // leaves about 0.000001, which is above the 1e-9 threshold, so the coin still counts as
      // open.
      start += std::stod(num(std::fabs(part))) * (part > 0 ? 1 : -1);
    }
    p = start;
  }
  for (int c = 0; c < 20; ++c) {
    const std::string coin = "C" + std::to_string(c);
    // Flat coins get no entry, so 20 positions is the upper bound.
    if (std::fabs(pos[c]) < 1e-9) continue;
    w.base.positions[coin] = PositionSnapshot{coin, pos[c], std::fabs(pos[c]) * 105, 104, pos[c]};
  }
  for (int i = 0; i < 500; ++i) {
    hl_twap_history::TwapHistoryRow r;
    // Rows come in pairs with one id: rows 0 and 1 are id 1, and rows 498 and 499 are id 250. The
    // first of a pair is "activated" with nothing executed, the second "finished" with all 5
    // executed.
    r.twapId = 1 + i / 2;
    r.time = 1'700'000'000'000 + static_cast<std::uint64_t>(i) * 600'000;
    r.status.status = i % 2 ? "finished" : "activated";
    r.state.coin = "C" + std::to_string(i % kCoins);
    r.state.side = (i / 2) % 2 ? "A" : "B";
    r.state.sz = "5";
    r.state.executedSz = i % 2 ? "5" : "0";
    r.state.executedNtl = i % 2 ? "525" : "0";
    r.state.timestamp = r.time - 300'000;
    w.base.twap_history.push_back(std::move(r));
  }
  return w;
}

const Wallet& wallet() {
  // Built on the first call and then shared as const. Benchmarks call this before their loop, so
  // the building is never timed.
  static const Wallet w = make_wallet();
  return w;
}

void report_rss(benchmark::State& state) {
  rusage ru{};
  // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a benchmark's
  // figure includes what earlier ones in the process reached.
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_SnapshotFromFills(benchmark::State& state) {
  const Wallet& w = wallet();
  for (auto _ : state) {
    auto s = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
    benchmark::DoNotOptimize(s.rounds.data());
  }
  report_rss(state);
  state.SetLabel("target: under 150 ms");
}

void BM_RebuildSnapshotAnalytics(benchmark::State& state) {
  const Wallet& w = wallet();
  const SmartMoneySnapshot base = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
  // The rebuild works in place on this copy, so each pass after the first starts from a snapshot
  // that is already rebuilt.
  SmartMoneySnapshot s = base;
  for (auto _ : state) {
    rebuild_snapshot_analytics(s);
    benchmark::DoNotOptimize(s.rounds.data());
  }
  report_rss(state);
  state.SetLabel("target: under 50 ms");
}

void BM_MergeLiveStateTenFills(benchmark::State& state) {
  const Wallet& w = wallet();
  // All but the last ten fills: target is built from these and incoming from the full list, so the
  // merge has ten new fills to bring in.
  const std::vector<Fill> older(w.fills.begin(), w.fills.end() - 10);
  const SmartMoneySnapshot target = snapshot_from_fills("0xabc", "bench", older, w.base, {}, kHistoryComplete);
  const SmartMoneySnapshot incoming = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
  for (auto _ : state) {
    state.PauseTiming();
    // The merge changes t, so each pass needs a fresh copy without the ten fills; making it is not
    // timed.
    SmartMoneySnapshot t = target;
    state.ResumeTiming();
    merge_live_state_changes(incoming, t, LiveStateChanges{true, false, false, false, false});
    benchmark::DoNotOptimize(t.rounds.data());
    // The clock stops before the snapshot is moved into a scope that ends at once, which keeps its
    // destruction out of the figure.
    state.PauseTiming();
    { SmartMoneySnapshot gone = std::move(t); }
    state.ResumeTiming();
  }
  report_rss(state);
  state.SetLabel("target: under 60 ms");
}

void BM_DeepCopy(benchmark::State& state) {
  const Wallet& w = wallet();
  const SmartMoneySnapshot s = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
  for (auto _ : state) {
    SmartMoneySnapshot copy = s;
    benchmark::DoNotOptimize(copy.fills.size());
    // Only the copying is timed; freeing the copy happens while the clock is stopped.
    state.PauseTiming();
    { SmartMoneySnapshot gone = std::move(copy); }
    state.ResumeTiming();
  }
  report_rss(state);
  state.SetLabel("target: under 30 ms");
}

void BM_SequenceOneMillisecond(benchmark::State& state) {
  std::vector<CompactFill> fills;
  double p = 0;
  for (int i = 0; i < 10'000; ++i) {
    CompactFill f;
    f.coin = "BTC";
    f.time_ms = 1;
    // Two buys and a sell repeat, so the start positions go 0, 0.5, 1, 0.5, 1, 1.5 and many fills
    // share one. Halves are exact in binary, so these positions carry no rounding error.
    f.side = i % 3 == 2 ? "A" : "B";
    f.sz = 0.5;
    f.start_position = p;
    // 7919 has no common factor with 10,000, so the ids are all different but do not follow the
    // order of the fills.
    f.tid = static_cast<std::uint64_t>((i * 7919) % 10'000);
    p += f.side == "B" ? 0.5 : -0.5;
    fills.push_back(f);
  }
  // With the time equal everywhere, the shuffle also removes any hint from the order of the input.
  std::shuffle(fills.begin(), fills.end(), std::mt19937_64(3));
  for (auto _ : state) {
    auto out = sequence_round_fills(fills);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("target: 10,000 fills under 50 ms");
}

constexpr std::string_view kPeakChildFlag = "--smart-money-peak-child";

double max_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Run in the fresh process: prints "input peak merge_peak" in MB.
int peak_child() {
  const Wallet& w = wallet();
  // Read before any snapshot exists. The mark cannot fall later, so this figure has to be taken
  // first.
  const double input = max_rss_mb();
  double peak = 0;
  {
    SmartMoneySnapshot s = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
    rebuild_snapshot_analytics(s);
    benchmark::DoNotOptimize(s.rounds.data());
    // Read while the snapshot is alive; it is then freed before the merge part begins.
    peak = max_rss_mb();
  }
  {
    // The shorter fill list lives only while the on-screen snapshot is built from it.
    SmartMoneySnapshot on_screen = [&] {
      const std::vector<Fill> older(w.fills.begin(), w.fills.end() - 10);
      return snapshot_from_fills("0xabc", "bench", older, w.base, {}, kHistoryComplete);
    }();
    const SmartMoneySnapshot fresh = snapshot_from_fills("0xabc", "bench", w.fills, w.base, {}, kHistoryComplete);
    merge_live_state_changes(fresh, on_screen, LiveStateChanges{true, false, false, false, false});
    benchmark::DoNotOptimize(on_screen.rounds.data());
  }
  // The order must match the fscanf in BM_PeakMemoryFreshProcess. The last reading covers the
  // whole life of the process, so it is never below peak.
  std::printf("%.1f %.1f %.1f\n", input, peak, max_rss_mb());
  return 0;
}

void BM_PeakMemoryFreshProcess(benchmark::State& state) {
  char self[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("cannot find the bench program");
    return;
  }
  self[n] = '\0';
  double input = 0, peak = 0, merge_peak = 0;
  for (auto _ : state) {
    // The quotes keep a path with spaces together in the shell that popen starts.
    const std::string command = "'" + std::string(self) + "' " + std::string(kPeakChildFlag);
    FILE* child = popen(command.c_str(), "r");
    // Fewer than three numbers means that the child failed; the pipe, if it was opened, is closed
    // before returning.
    if (!child || std::fscanf(child, "%lf %lf %lf", &input, &peak, &merge_peak) != 3) {
      if (child) pclose(child);
      state.SkipWithError("the measuring process failed");
      return;
    }
    pclose(child);
  }
  state.counters["input_mb"] = input;
  state.counters["peak_mb"] = peak;
  state.counters["merge_peak_mb"] = merge_peak;
  state.SetLabel("target: peak_mb under 150 MB");
}

BENCHMARK(BM_SnapshotFromFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildSnapshotAnalytics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeLiveStateTenFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceOneMillisecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the library sees the arguments, which would otherwise be reported as
  // unrecognised, and keeps the child from running any benchmark.
  if (argc == 2 && std::string_view(argv[1]) == kPeakChildFlag) return peak_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
