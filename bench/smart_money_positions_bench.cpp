// The positions panel model on a wallet of 100,000 fills over 40 coins: applying a fresh
// snapshot over the one shown (live-state merge, chart overlay, market universes), one live
// fill folded in with its overlay while the model alone holds the snapshot, the chart orders
// of the overlay, and the overlay of a fresh snapshot.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::fill_of;

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace pos = quillmarch::smart_money::positions;

constexpr std::uint64_t kStart = 1'700'000'000'000;
const std::string kWallet = "0xabcdef0000000000000000000000000000000001";

void private_cache_dir() {
  static const bool done = [] {
    char tmpl[] = "/tmp/qm-positions-bench-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("LOCALAPPDATA", dir, 1);
    return true;
  }();
  (void)done;
}

const data::SmartMoneySnapshot& wallet_of_100k_fills() {
  static const data::SmartMoneySnapshot s = [] {
    auto snap = smart_money_bench::snapshot_of_fills(kWallet, 100'000, kStart, false);
    smart_money_bench::with_spot_coins_and_universe(snap);
    snap.perp_dexes = {""};
    data::rebuild_snapshot_analytics(snap);
    return snap;
  }();
  return s;
}

// Queues posted work and never runs it: the benchmarks call the model directly.
class BenchHost final : public pos::PositionsHost {
 public:
  void post(std::function<void()>) override {}
  pos::TaskHandle start_timer(std::uint64_t, std::function<void()>) override { return std::make_shared<int>(0); }
  std::uint64_t wall_ms() override { return kStart + 200'000'000; }
  ::channel::Receiver<quillmarch::smart_money::SnapshotMessage> fetch_snapshot(const std::string&, const std::string&,
                                                                               const data::SnapshotPolicy&,
                                                                               bool) override {
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::SnapshotMessage>();
    fetch_senders.push_back(tx);
    return std::move(rx);
  }
  live::UpdateReceiver subscribe(const std::string&, const std::vector<std::string>&,
                                 std::vector<data::SmartOpenOrder>) override {
    auto [tx, rx] = ::channel::unbounded<live::SharedUpdate>();
    live_senders.push_back(tx);
    return std::move(rx);
  }
  void register_market_universes(const std::vector<data::MarketUniverse>& u) override {
    quillmarch::smart_money::register_market_universes(u);
  }
  pos::AddressBook load_book() override {
    return pos::AddressBook{{data::SmartAddress::make(kWallet, "bench")}, kWallet};
  }
  std::expected<pos::AddressBook, std::string> load_book_checked() override { return load_book(); }
  std::expected<pos::AddressBook, std::string> select_existing(std::string_view) override { return load_book(); }
  std::expected<pos::AddressBook, std::string> add_or_update_and_select(const data::SmartAddress&) override {
    return load_book();
  }
  // Held until the benchmark frees it with the clock stopped, as the panel frees it off the
  // UI thread.
  void release_later(std::shared_ptr<void> g) override { garbage.push_back(std::move(g)); }
  void repaint() override {}
  void raise(const pos::PanelEvent& e) override {
    if (auto* o = std::get_if<pos::event::ChartOverlay>(&e)) orders += o->overlay.orders_by_coin.size();
  }
  std::vector<::channel::Sender<quillmarch::smart_money::SnapshotMessage>> fetch_senders;
  std::vector<live::UpdateSender> live_senders;
  std::size_t orders = 0;
  std::vector<std::shared_ptr<void>> garbage;
};

std::shared_ptr<pos::PositionsModel> model_showing_wallet(std::shared_ptr<BenchHost> host) {
  auto model = pos::PositionsModel::create(host);
  model->apply_snapshot(kWallet, wallet_of_100k_fills(), {});
  return model;
}

live::LiveUpdate live_fill(std::uint64_t tid) {
  return live::update::Fills{{fill_of(tid, 3, true, kStart + 150'000'000 + tid)}};
}

void BM_ApplySnapshotWithMerge(benchmark::State& state) {
  private_cache_dir();
  auto host = std::make_shared<BenchHost>();
  auto model = model_showing_wallet(host);
  // Live fills arrived during the fetch: the fresh snapshot takes them over from the one shown.
  for (std::uint64_t i = 0; i < 5; ++i) model->apply_live_update(live_fill(10'000'000 + i));
  for (auto _ : state) {
    state.PauseTiming();
    host->garbage.clear();
    data::SmartMoneySnapshot fresh = wallet_of_100k_fills();
    state.ResumeTiming();
    model->apply_snapshot(kWallet, std::move(fresh), {});
  }
  state.counters["fills"] = static_cast<double>(model->snapshot()->fills.size());
  state.SetLabel("target: under 40 ms");
}
BENCHMARK(BM_ApplySnapshotWithMerge)->Unit(benchmark::kMillisecond);

// The same without live updates during the fetch: nothing to merge.
void BM_ApplySnapshotQuietFetch(benchmark::State& state) {
  private_cache_dir();
  auto host = std::make_shared<BenchHost>();
  auto model = model_showing_wallet(host);
  for (auto _ : state) {
    state.PauseTiming();
    host->garbage.clear();
    data::SmartMoneySnapshot fresh = wallet_of_100k_fills();
    state.ResumeTiming();
    model->apply_snapshot(kWallet, std::move(fresh), model->state().live_counts);
  }
}
BENCHMARK(BM_ApplySnapshotQuietFetch)->Unit(benchmark::kMillisecond);

void BM_ApplyOneLiveFillWithOverlay(benchmark::State& state) {
  private_cache_dir();
  auto host = std::make_shared<BenchHost>();
  auto model = model_showing_wallet(host);
  std::uint64_t tid = 20'000'000;
  const data::SmartMoneySnapshot* before = model->snapshot().get();
  for (auto _ : state) {
    state.PauseTiming();
    host->garbage.clear();
    const live::LiveUpdate u = live_fill(++tid);
    state.ResumeTiming();
    model->apply_live_update(u);
  }
  // The model alone held the snapshot: every fill went into the same picture, never a copy.
  state.counters["copies"] = model->snapshot().get() == before ? 0 : 1;
  state.SetLabel("target: under 60 ms, no deep copy while the panel alone holds the snapshot");
}
BENCHMARK(BM_ApplyOneLiveFillWithOverlay)->Unit(benchmark::kMillisecond);

void BM_ChartOrdersByCoin(benchmark::State& state) {
  const auto& s = wallet_of_100k_fills();
  for (auto _ : state) benchmark::DoNotOptimize(pos::chart_orders_by_coin(s));
  state.counters["coins"] = static_cast<double>(pos::chart_orders_by_coin(s).size());
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_ChartOrdersByCoin)->Unit(benchmark::kMillisecond);

// The overlay of a fresh picture of the same wallet each time, as each applied snapshot is:
// rounds and engine orders shared with the picture, the spot coins' orders kept.
void BM_ChartOverlayOfFreshSnapshot(benchmark::State& state) {
  pos::ChartOverlayBuilder builder;
  quillmarch::smart_money::SmartMoneyChartOverlay overlay;
  builder.fill(std::make_shared<const data::SmartMoneySnapshot>(wallet_of_100k_fills()), overlay);
  for (auto _ : state) {
    state.PauseTiming();
    overlay = {};
    auto fresh = std::make_shared<const data::SmartMoneySnapshot>(wallet_of_100k_fills());
    state.ResumeTiming();
    builder.fill(fresh, overlay);
    state.PauseTiming();
    overlay = {};
    fresh.reset();
    state.ResumeTiming();
  }
  builder.fill(std::make_shared<const data::SmartMoneySnapshot>(wallet_of_100k_fills()), overlay);
  state.counters["rounds"] = static_cast<double>(overlay.rounds.size());
}
BENCHMARK(BM_ChartOverlayOfFreshSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
