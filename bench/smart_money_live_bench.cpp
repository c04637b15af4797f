// Live wallet updates: the fan-out of one AssetContexts update to 8 subscribers of one session
// (600 markets across two venues), and the fold of live updates into a panel's snapshot:
// a 10-fill Fills update and a 600-market AssetContexts update on a 100,000-fill snapshot, and
// 100 live fills on a snapshot of an analysis run with 5,000 rounds.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace live = quillmarch::smart_money::live;

namespace {

// Splits the markets evenly over the two venues, so 600 gives 300 each; an odd count loses one, as
// 601 also gives 300 each.
live::update::AssetContexts asset_contexts(int markets) {
  live::update::AssetContexts out;
  for (const char* venue : {"", "xyz"}) {
    boost::json::array ctxs;
    for (int i = 0; i < markets / 2; ++i)
      ctxs.push_back(boost::json::object{{"funding", "0.0000125"},
                                         {"openInterest", "123456.78"},
                                         {"prevDayPx", "101.5"},
                                         {"dayNtlVlm", "98765432.1"},
                                         {"premium", "0.0001"},
                                         {"oraclePx", "102.25"},
                                         {"markPx", "102.3"},
                                         {"midPx", "102.27"},
                                         {"impactPxs", boost::json::array{"102.2", "102.4"}}});
    // Each entry is a pair: the venue's name, then the array of its market contexts.
    out.contexts.emplace_back(boost::json::value(boost::json::array{venue, std::move(ctxs)}));
  }
  return out;
}

void BM_PublishAssetContextsTo8(benchmark::State& state) {
  // The start callback does nothing, so no session task runs and the updates come from the loop
  // below alone.
  live::LiveSessions sessions([](live::SessionStart) {});
  std::vector<live::UpdateReceiver> rxs;
  for (int i = 0; i < 8; ++i) rxs.push_back(sessions.subscribe("0xabc", {"xyz"}, {}));
  // Takes out whatever subscribing may have queued, so that the single try_recv per receiver in
  // the loop gets the published update.
  for (auto& rx : rxs)
    while (rx.try_recv()) {}
  // Built from the same wallet and venue list as the subscriptions; with another key the update
  // would not be addressed to these eight receivers.
  const std::string key = live::session_key("0xabc", {"xyz"});
  const auto ctx = asset_contexts(600);
  for (auto _ : state) {
    state.PauseTiming();
    live::LiveUpdate u = ctx;  // the session task hands over its freshly parsed update
    state.ResumeTiming();
    benchmark::DoNotOptimize(sessions.publish(key, 1, std::move(u)));
    state.PauseTiming();
    // One receive for each publish keeps the queues from growing over the iterations, untimed.
    for (auto& rx : rxs) benchmark::DoNotOptimize(rx.try_recv());
    state.ResumeTiming();
  }
  state.SetLabel("target: under 50 us");
}
BENCHMARK(BM_PublishAssetContextsTo8)->Unit(benchmark::kMicrosecond);

namespace data = quillmarch::smart_money::data;
using hl_common::types::Fill;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr int kCoins = 50;

std::string coin_name(int i) { return "C" + std::to_string(i); }

// Round trips on every coin: buy 1 then sell 1, one order each; `n` fills from `first_tid`.
std::vector<Fill> round_fills(std::uint64_t first_tid, std::size_t n, std::uint64_t first_time) {
  std::vector<Fill> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t tid = first_tid + i;
    // Two fills in a row share a coin: fills 0 and 1 are on C0, 2 and 3 on C1, and fill 100 is
    // back on C0. An even n therefore leaves every coin flat.
    const int coin = static_cast<int>((i / 2) % kCoins);
    // Goes by the position in the batch, not by the trade id, so a batch starts with a buy
    // whatever first_tid is.
    const bool buy = i % 2 == 0;
    Fill f;
    f.coin = coin_name(coin);
    f.px = buy ? "100" : "101";
    f.sz = "1";
    f.side = buy ? "B" : "A";
    f.dir = buy ? "Open Long" : "Close Long";
    f.startPosition = buy ? "0" : "1";
    f.closedPnl = buy ? "0" : "1";
    f.fee = "0.01";
    f.feeToken = "USDC";
    f.hash = "0x" + std::to_string(tid);
    // Using the trade id as the order id makes each fill an order of its own.
    f.oid = tid;
    f.tid = tid;
    f.time = first_time + i * 1000;
    f.crossed = true;
    out.push_back(std::move(f));
  }
  return out;
}

// The fill cache of this run goes to a directory of its own.
void private_cache_dir() {
  // The static makes this run once per process, however many cases call it. mkdtemp replaces the
  // X's in tmpl with a unique suffix; if it fails, LOCALAPPDATA stays as it was.
  static const bool done = [] {
    char tmpl[] = "/tmp/qm-live-bench-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("LOCALAPPDATA", dir, 1);
    return true;
  }();
  (void)done;
}

// Built on first use and then shared. It is const, so a case that changes the snapshot has to copy
// it.
const data::SmartMoneySnapshot& wallet_of_100k_fills() {
  static const data::SmartMoneySnapshot s = [] {
    // 50,000 round trips, 1,000 on each of the 50 coins. The last fill is at kStart + 99'999'000.
    auto snap = data::snapshot_from_cached_fills("0xabc", "", round_fills(1, 100'000, kStart), false);
    for (int i = 0; i < kCoins; ++i) {
      data::PositionSnapshot p;
      p.coin = coin_name(i);
      p.size = 1;
      p.entry_px = 100;
      snap.positions[p.coin] = p;
    }
    snap.market_universes.push_back({"", {}, {}});
    snap.market_universes.push_back({"xyz", {}, {}});
    // 300 names for each of the two venues, matching the 600 contexts of asset_contexts(600). Only
    // the first 50 names have fills and positions.
    for (int i = 0; i < 300; ++i) {
      snap.market_universes[0].names.push_back(coin_name(i));
      snap.market_universes[1].names.push_back(coin_name(i));
    }
    // Positions reach a snapshot with an account-state update, which rebuilds its analytics.
    data::rebuild_snapshot_analytics(snap);
    return snap;
  }();
  return s;
}

void BM_ApplyTrackedFillsOn100kSnapshot(benchmark::State& state) {
  private_cache_dir();
  const auto& base = wallet_of_100k_fills();
  // The ids start above the history's last one (100'000) and the times come after its last fill,
  // so all ten fills are new. They make one round trip on each of C0 to C4.
  const live::LiveUpdate update = live::update::Fills{round_fills(1'000'000, 10, kStart + 200'000'000)};
  for (auto _ : state) {
    state.PauseTiming();
    // Applying the update changes the snapshot, so each iteration starts from an untouched copy;
    // otherwise the same fills would be applied again to a snapshot that already has them.
    auto s = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(live::apply_tracked(s, update));
    state.PauseTiming();
    s = {};  // the copy is freed outside the measurement
    state.ResumeTiming();
  }
  state.SetLabel("target: under 60 ms");
}
BENCHMARK(BM_ApplyTrackedFillsOn100kSnapshot)->Unit(benchmark::kMillisecond);

void BM_ApplyTrackedAssetContextsOn100kSnapshot(benchmark::State& state) {
  // One copy serves all iterations here, so from the second one on the update brings figures the
  // snapshot has already been given.
  auto s = wallet_of_100k_fills();
  const live::LiveUpdate update = asset_contexts(600);
  for (auto _ : state) benchmark::DoNotOptimize(live::apply_tracked(s, update));
  state.SetLabel("target: under 2 ms");
}
// Reported in microseconds, so the 2 ms target reads as 2,000.
BENCHMARK(BM_ApplyTrackedAssetContextsOn100kSnapshot)->Unit(benchmark::kMicrosecond);

const data::SmartMoneySnapshot& analysis_wallet_of_5000_rounds() {
  static const data::SmartMoneySnapshot s = [] {
    // 10,000 fills in buy and sell pairs give the 5,000 rounds.
    auto snap = data::snapshot_from_cached_fills("0xabc", "", round_fills(1, 10'000, kStart), false);
    snap.analysis = data::SnapshotAnalysis{};
    // One second after the last loaded fill, which is at kStart + 9'999'000.
    snap.analysis->cutoff_ms = kStart + 10'000 * 1000;
    return snap;
  }();
  return s;
}

void BM_ApplyAnalysisFills100On5000Rounds(benchmark::State& state) {
  const auto& base = analysis_wallet_of_5000_rounds();
  // These start 10'000 seconds after the cutoff, with ids above the loaded ones. The 100 fills are
  // 50 round trips, one on each coin.
  const auto fills = round_fills(2'000'000, 100, kStart + 20'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(live::apply_analysis_fills(s, fills, true, true));
    state.PauseTiming();
    s = {};
    state.ResumeTiming();
  }
  // Read from the shared base, so it is the number of rounds before the live fills are folded in.
  state.counters["rounds"] = static_cast<double>(base.rounds.size());
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_ApplyAnalysisFills100On5000Rounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
