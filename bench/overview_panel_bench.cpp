// The overview panel model over its scripted test host, on a wallet of 100,000 fills over 40
// coins loaded in 20 progress versions (5,000 more fills each, history synced at the last):
// the main thread's cost of the versions and, apart, the live-state merge the pipeline's
// versions go through; a live update while another holder keeps the snapshot (one copy) and
// while the panel alone holds it (none); the context gate's decision on an unchanged synced
// snapshot; and the heap held at the worst point of a load, in snapshots.
#include <malloc.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/overview/context_gate.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/spot_chart_orders.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../apps/quillmarch/smart_money/overview/tests/overview_fake_host.hpp"

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::fill_of;

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace ov = quillmarch::smart_money::overview;
namespace pos = quillmarch::smart_money::positions;
using overview_testing::FakeOverviewHost;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::size_t kVersions = 20;
constexpr std::size_t kFillsPerVersion = 5'000;
const std::string kWallet = "0xabcdef0000000000000000000000000000000092";

data::SmartMoneySnapshot version_of(std::size_t fills_count, bool synced) {
  auto snap = smart_money_bench::snapshot_of_fills(kWallet, fills_count, kStart, !synced);
  smart_money_bench::with_spot_coins_and_universe(snap);
  snap.perp_dexes = {""};
  snap.history_state = synced ? data::kHistoryComplete : data::kHistoryLoading;
  data::rebuild_snapshot_analytics(snap);
  data::carry_fill_chart_orders(snap);  // as the pipeline's worker does before it sends a version
  return snap;
}

// A version as it arrives from the pipeline: a copy with carried chart orders of its own, not
// shared with the stored version (so that the memory figures count them).
data::SmartMoneySnapshot arriving(const data::SmartMoneySnapshot& version) {
  data::SmartMoneySnapshot s = version;
  for (auto& [coin, orders] : s.fill_chart_orders)
    orders = std::make_shared<const std::vector<data::SmartOrder>>(*orders);
  return s;
}

const std::vector<data::SmartMoneySnapshot>& versions() {
  static const std::vector<data::SmartMoneySnapshot> v = [] {
    std::vector<data::SmartMoneySnapshot> out;
    for (std::size_t k = 1; k <= kVersions; ++k) out.push_back(version_of(k * kFillsPerVersion, k == kVersions));
    return out;
  }();
  return v;
}

std::size_t heap_in_use() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The scripted test host, with two changes for measuring: a raised event is counted, not
// kept, and what the panel hands over for freeing is kept until the benchmark frees it with the
// clock stopped, as the Qt host frees it off the UI thread (or freed at once, `free_at_once`).
class BenchHost final : public FakeOverviewHost {
 public:
  void raise(const ov::OverviewEvent& e) override {
    ++raised;
    if (auto* o = std::get_if<ov::event::ChartOverlay>(&e)) overlay_orders += o->overlay.orders_by_coin.size();
  }
  void release_later(std::shared_ptr<void> g) override {
    if (!free_at_once) garbage.push_back(std::move(g));
  }
  std::vector<std::shared_ptr<void>> garbage;
  bool free_at_once = false;
  std::size_t raised = 0, overlay_orders = 0;
};

// A host with the book holding the wallet, and a panel on it whose first load has fetched.
struct Rig {
  Rig() {
    host->write_book({data::SmartAddress::make(kWallet, "bench")}, kWallet);
    panel = ov::SmartMoneyOverviewPanel::create(host);
    host->advance(ov::kSwitchDelayMs);
  }
  void deliver(data::SmartMoneySnapshot s) {
    host->fetches.back().tx.send({kWallet, std::move(s)});
    host->run_posted();
  }
  std::shared_ptr<BenchHost> host = std::make_shared<BenchHost>();
  std::shared_ptr<ov::SmartMoneyOverviewPanel> panel;
};

// The 20 versions of one load, each installed as it arrives; time per version in the counter.
void BM_ProgressLoadOf20Versions(benchmark::State& state) {
  const auto& v = versions();
  std::uint64_t copies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    state.ResumeTiming();
    const data::SmartMoneySnapshot* shown = nullptr;
    for (const auto& version : v) {
      state.PauseTiming();
      data::SmartMoneySnapshot message = arriving(version);
      state.ResumeTiming();
      rig->deliver(std::move(message));
      state.PauseTiming();
      rig->host->garbage.clear();
      state.ResumeTiming();
      // Each version replaces the picture: the same one still shown would mean it was dropped.
      if (rig->panel->snapshot().get() == shown) ++copies;
      shown = rig->panel->snapshot().get();
    }
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["per_version_ms"] =
      benchmark::Counter(kVersions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["not_installed"] = static_cast<double>(copies);
  state.SetLabel("target: per_version_ms under 2 beyond BM_MergeOf20Versions' per_version_ms");
}
BENCHMARK(BM_ProgressLoadOf20Versions)->Unit(benchmark::kMillisecond);

// The pipeline's share of the same load: each version merged with the one shown before it
// (no live update in between).
void BM_MergeOf20Versions(benchmark::State& state) {
  const auto& v = versions();
  const data::LiveCounters counters{};
  for (auto _ : state) {
    for (std::size_t k = 1; k < v.size(); ++k) {
      state.PauseTiming();
      data::SmartMoneySnapshot fresh = v[k];
      state.ResumeTiming();
      benchmark::DoNotOptimize(data::merge_live_state_if_changed(v[k - 1], fresh, counters, counters));
      state.PauseTiming();
      fresh = {};
      state.ResumeTiming();
    }
  }
  state.counters["per_version_ms"] =
      benchmark::Counter(kVersions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeOf20Versions)->Unit(benchmark::kMillisecond);

// The chart orders of the coins without engine orders for each version of the same load (each
// a fresh picture, as installed) when the versions carry none: kept from version to version as
// the panel keeps the coins that carry none (`kept`), or built again from all their fills, the
// plain way (what the pipeline's worker now spends on a version, `carry_fill_chart_orders`).
void spot_orders_of_20_versions(benchmark::State& state, bool kept) {
  const auto& v = versions();
  std::size_t orders = 0;
  std::optional<data::SmartMoneySnapshot> fresh;
  for (auto _ : state) {
    pos::SpotChartOrders spot;
    for (const auto& version : v) {
      state.PauseTiming();
      fresh.emplace(version);
      fresh->fill_chart_orders.clear();
      state.ResumeTiming();
      if (kept) {
        orders = spot.update(*fresh).size();
      } else {
        std::vector<data::CompactFill> fills;
        for (const auto* f : pos::fills_of_coins_without_orders(*fresh)) fills.push_back(*f);
        orders = pos::chart_orders_of_fills(fills).size();
      }
      benchmark::DoNotOptimize(orders);
      state.PauseTiming();
      fresh.reset();
      state.ResumeTiming();
    }
  }
  state.counters["per_version_ms"] =
      benchmark::Counter(kVersions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["coins"] = static_cast<double>(orders);
}
void BM_SpotOrdersOf20VersionsKept(benchmark::State& state) { spot_orders_of_20_versions(state, true); }
void BM_SpotOrdersOf20VersionsPlain(benchmark::State& state) { spot_orders_of_20_versions(state, false); }
BENCHMARK(BM_SpotOrdersOf20VersionsKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpotOrdersOf20VersionsPlain)->Unit(benchmark::kMillisecond);

live::LiveUpdate live_fill(std::uint64_t tid) {
  return live::update::Fills{{fill_of(tid, 3, true, kStart + 150'000'000 + tid)}};
}

// `held`: another holder (an event, a task) keeps the shown snapshot during the update.
void live_update(benchmark::State& state, bool held) {
  Rig rig;
  rig.deliver(versions().back());
  std::uint64_t tid = 50'000'000, copies = 0, updates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<const data::SmartMoneySnapshot> holder = held ? rig.panel->snapshot() : nullptr;
    const data::SmartMoneySnapshot* before = rig.panel->snapshot().get();
    const live::LiveUpdate u = live_fill(++tid);
    rig.host->garbage.clear();
    state.ResumeTiming();
    rig.panel->apply_live_update(u);
    state.PauseTiming();
    if (rig.panel->snapshot().get() != before) ++copies;
    ++updates;
    holder.reset();
    state.ResumeTiming();
  }
  state.counters["copies_per_update"] = static_cast<double>(copies) / static_cast<double>(updates);
}
void BM_LiveUpdateWhileHeld(benchmark::State& state) {
  live_update(state, true);
  state.SetLabel("target: copies_per_update 1 (one copy while an overlay holds the snapshot)");
}
void BM_LiveUpdateSoleHolder(benchmark::State& state) {
  live_update(state, false);
  state.SetLabel("target: copies_per_update 0 (no deep copy while the panel alone holds it)");
}
BENCHMARK(BM_LiveUpdateWhileHeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveUpdateSoleHolder)->Unit(benchmark::kMillisecond);

// An unchanged synced snapshot: the gate decides against writing.
void BM_GateDecisionUnchanged(benchmark::State& state) {
  ov::OverviewContextGate gate;
  std::uint64_t writes = 0;
  const ov::OverviewContextGate::Writer write = [&](const data::SmartMoneySnapshot&,
                                                    std::uint8_t) -> std::expected<void, std::string> {
    ++writes;
    return {};
  };
  const auto& s = versions().back();
  gate.record(s, write);
  for (auto _ : state) gate.record(s, write);
  state.counters["writes"] = static_cast<double>(writes);
  state.SetLabel("target: under 2 us");
}
BENCHMARK(BM_GateDecisionUnchanged)->Unit(benchmark::kMicrosecond);

// The heap held while a load runs, at its worst sampled point (a version waiting in the
// channel beside the one shown, or just installed), in units of the last version's size.
void BM_PeakMemoryOf20VersionLoad(benchmark::State& state) {
  const auto& v = versions();
  std::size_t one = 0;
  {
    const std::size_t before = heap_in_use();
    auto copy = std::make_unique<data::SmartMoneySnapshot>(arriving(v.back()));
    one = heap_in_use() - before;
  }
  double worst = 0;
  for (auto _ : state) {
    Rig rig;
    rig.host->free_at_once = true;
    const std::size_t base = heap_in_use();
    std::size_t peak = 0;
    for (const auto& version : v) {
      rig.host->fetches.back().tx.send({kWallet, arriving(version)});
      peak = std::max(peak, heap_in_use() - base);
      rig.host->run_posted();
      peak = std::max(peak, heap_in_use() - base);
    }
    worst = std::max(worst, static_cast<double>(peak) / static_cast<double>(one));
  }
  state.counters["peak_snapshots"] = worst;
  state.counters["snapshot_mib"] = static_cast<double>(one) / (1024.0 * 1024.0);
  state.SetLabel("target: peak_snapshots under 2.5");
}
BENCHMARK(BM_PeakMemoryOf20VersionLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
