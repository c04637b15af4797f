// A followed wallet fed fills one at a time through its live stream, with the positions panel
// (its model, and the fills tab's body built after every update as a repaint builds it), the
// overview panel and the Smart Money chart (the overlay each update makes the positions panel
// send, in the chart's records as the routing hands them over and kept as the chart keeps
// them) all open, and the local
// fill cache storing the new fills on its worker: the heap each new fill costs over all its
// holders, and the time one update costs both panels' models with the chart's records
// (`us_per_update`, over the first and the last tenth of the fills too) and apart the fills
// tab's body built after it (`us_repaint`), at two history sizes (a time per update that grows
// with the history shows work over the wallet's history in each update), and the same for a
// wallet holding every coin all through its history (`BM_LiveFillsHeldWallet`: each coin's open
// round as long as its history) and for one with a finished TWAP of one coin
// (`BM_LiveFillsTwapWallet`, and `BM_LiveFillsOneCoinTwapWallet` trading that coin alone); and
// the time of the account updates the exchange sends about once a second, moving only the
// market's figures of the positions (`BM_AccountUpdatesOfALoadedWallet`), and of fills and
// account updates in turn on the wallet with a TWAP (`BM_FillsAndAccountUpdatesOfATwapWallet`).
// Apart, the fill cache
// database's share of that heap (`sqlite_bytes_per_fill`), and the heap a fill costs each holder
// (`BM_LiveFillsHeapByHolder`), and the fills tab's repaint under the last day's range, whose
// window moves with the clock (`BM_FillsTabRepaintLastDay`). Apart again, the fill cache itself as its worker writes it
// a live fill at a time over a stored history, and read back as at start-up (`BM_FillCacheLiveWrites`: what the
// connection's page cache bound can cost).
#include <malloc.h>
#include <unistd.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <json_io/value.hpp>

#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/chart_overlay.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <quillmarch/smart_money/positions/body_cache.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../apps/quillmarch/smart_money/overview/tests/overview_fake_host.hpp"
#include "../apps/quillmarch/smart_money/positions/tests/positions_fake_host.hpp"

#include "smart_money_bench_wallet.hpp"

namespace {

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace ov = quillmarch::smart_money::overview;
namespace pos = quillmarch::smart_money::positions;
using hl_common::types::Fill;

constexpr std::uint64_t kStart = 1'700'000'000'000;
const std::string kWallet = "0xabcdef0000000000000000000000000000000093";

// The `i`th fill of the wallet, one a second from kStart (of the wallet holding every coin, when
// `held`).
Fill nth_fill(std::uint64_t i, bool held = false, int coins = smart_money_bench::kCoins) {
  return held ? smart_money_bench::nth_held_fill(i, kStart) : smart_money_bench::nth_fill(i, kStart, coins);
}

// A finished TWAP of the wallet's first coin, bought over its first five minutes.
hl_twap_history::TwapHistoryRow first_coin_twap() {
  hl_twap_history::TwapHistoryRow row;
  row.time = kStart / 1000 + 300;  // seconds, as the exchange sends it
  row.state.coin = smart_money_bench::coin_name(0);
  row.state.user = kWallet;
  row.state.side = "B";
  row.state.sz = "1";
  row.state.executedSz = "1";
  row.state.executedNtl = "100";
  row.state.minutes = 5;
  row.state.timestamp = kStart;
  row.status.status = "finished";
  row.twapId = 7;
  return row;
}

data::SmartMoneySnapshot loaded(std::size_t history, bool held, bool twap, int coins) {
  auto snap = smart_money_bench::snapshot_of_fills(kWallet, history, kStart, false, held, coins);
  snap.perp_dexes = {""};
  snap.history_state = data::kHistoryComplete;
  if (twap) snap.twap_history.push_back(first_coin_twap());
  data::rebuild_snapshot_analytics(snap);
  return snap;
}

std::size_t heap_in_use() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Waits until the fill cache's worker has done everything queued before.
void drain_cache_worker() {
  std::promise<void> done;
  auto f = done.get_future();
  quillmarch::smart_money::run_on_cache_thread([&done] { done.set_value(); });
  f.wait();
}

// The positions panel's host: an overlay reaches the chart's records as the routing hands it
// over (the snapshot's own lists), kept until the next one (as the chart keeps its overlay);
// what the panel hands over for freeing goes at once.
class PositionsBenchHost final : public positions_testing::FakePositionsHost {
 public:
  void raise(const pos::PanelEvent& e) override {
    if (auto* o = std::get_if<pos::event::ChartOverlay>(&e)) chart = convert(o->overlay);
  }
  void release_later(std::shared_ptr<void>) override {}
  quillmarch::smart_money::ChartOverlayConverter convert;  // as the routing hands it over
  quillmarch::kline_overlay::Overlay chart;
};

class OverviewBenchHost final : public overview_testing::FakeOverviewHost {
 public:
  void raise(const ov::OverviewEvent&) override {}
  void release_later(std::shared_ptr<void>) override {}
  void baseline_activity(const data::SmartMoneySnapshot&) override {}
  void observe_live_update(const std::string&, const live::LiveUpdate&) override {}
};

struct Rig {
  explicit Rig(std::size_t history, bool held_wallet = false, bool twap = false,
               int fill_coins = smart_money_bench::kCoins)
      : held(held_wallet), coins(fill_coins) {
    positions_host->write_book({data::SmartAddress::make(kWallet, "bench")}, kWallet);
    overview_host->write_book({data::SmartAddress::make(kWallet, "bench")}, kWallet);
    positions = pos::PositionsModel::create(positions_host);
    overview = ov::SmartMoneyOverviewPanel::create(overview_host);
    positions_host->advance(pos::kSwitchDelayMs);
    overview_host->advance(ov::kSwitchDelayMs);
    const data::SmartMoneySnapshot s = loaded(history, held, twap, coins);
    positions_host->fetches.back().tx.send({kWallet, s});
    overview_host->fetches.back().tx.send({kWallet, s});
    positions_host->run_posted();
    overview_host->run_posted();
    positions->select_tab(pos::SmartMoneyTab::Fills);
    repaint();
  }
  // One update as the live session publishes it: one shared copy to both panels.
  void feed(std::uint64_t i) {
    send(std::make_shared<const live::LiveUpdate>(live::update::Fills{{nth_fill(i, held, coins)}}));
  }
  void send(const live::SharedUpdate& u) {
    positions_host->subscriptions.back().tx.send(u);
    overview_host->subscriptions.back().tx.send(u);
    positions_host->run_posted();
    overview_host->run_posted();
  }
  void repaint() { repaint_at(kNowMs); }
  void repaint_at(std::uint64_t now_ms) {
    body = cache.body(pos::body_inputs(positions->snapshot(), positions->state(), now_ms, "zh-CN"));
  }

  static constexpr std::uint64_t kNowMs = kStart + 400'000'000;
  bool held = false;
  int coins = smart_money_bench::kCoins;  // the coins the fills go round
  std::shared_ptr<PositionsBenchHost> positions_host = std::make_shared<PositionsBenchHost>();
  std::shared_ptr<OverviewBenchHost> overview_host = std::make_shared<OverviewBenchHost>();
  std::shared_ptr<pos::PositionsModel> positions;
  std::shared_ptr<ov::SmartMoneyOverviewPanel> overview;
  pos::BodyCache cache;
  std::shared_ptr<const pos::TabBody> body;
};

// range(0): fills loaded before the stream starts; range(1): live fills fed. `held`: the wallet
// holds every coin through its history (one open round a coin, its opening known, as long as
// the history) rather than opening and closing in turn. `twap`: its history also holds a
// finished TWAP of its first coin (a TWAP summary among its rounds).
void live_fills_all_panels_open(benchmark::State& state, bool held, bool twap = false,
                                int coins = smart_money_bench::kCoins) {
  const auto history = static_cast<std::size_t>(state.range(0));
  const auto fed = static_cast<std::uint64_t>(state.range(1));
  double bytes_per_fill = 0, sqlite_per_fill = 0, us_per_update = 0, us_first = 0, us_last = 0, us_repaint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(history, held, twap, coins);
    for (std::uint64_t i = history; i < history + 20; ++i) rig->feed(i), rig->repaint();  // warm
    drain_cache_worker();
    const std::size_t before = heap_in_use();
    const auto sqlite_before = ::sqlite3_memory_used();
    const std::uint64_t first = history + 20, tenth = fed / 10;
    using clock = std::chrono::steady_clock;
    const auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    double total = 0, first_tenth = 0, last_tenth = 0, painting = 0;
    for (std::uint64_t k = 0; k < fed; ++k) {
      const auto t0 = clock::now();
      rig->feed(first + k);
      const auto t1 = clock::now();
      rig->repaint();
      painting += us(clock::now() - t1);
      const double t = us(t1 - t0);
      total += t;
      if (k < tenth) first_tenth += t;
      if (k >= fed - tenth) last_tenth += t;
    }
    drain_cache_worker();
    const std::size_t after = heap_in_use();
    sqlite_per_fill = static_cast<double>(::sqlite3_memory_used() - sqlite_before) / static_cast<double>(fed);
    bytes_per_fill = (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(fed);
    us_per_update = total / static_cast<double>(fed);
    us_first = first_tenth / static_cast<double>(tenth);
    us_last = last_tenth / static_cast<double>(tenth);
    us_repaint = painting / static_cast<double>(fed);
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_fill"] = bytes_per_fill;
  // Of it, what the fill cache's database connection took (its page cache, which stops growing
  // at the connection's cache size). In this rig that is about 436 KB whatever the number of fills
  // fed (the same from 1,000 to 10,000): a fixed cost, which the case of 2,000 fed fills spreads
  // over a fifth as many fills as the case of 10,000.
  state.counters["sqlite_bytes_per_fill"] = sqlite_per_fill;
  state.counters["us_per_update"] = us_per_update;
  state.counters["us_first_tenth"] = us_first;
  state.counters["us_last_tenth"] = us_last;
  state.counters["us_repaint"] = us_repaint;
  state.SetLabel("target: bytes_per_fill under 500; us_per_update not growing with the history");
}
void BM_LiveFillsAllPanelsOpen(benchmark::State& state) { live_fills_all_panels_open(state, false); }
BENCHMARK(BM_LiveFillsAllPanelsOpen)
    ->Args({10'000, 10'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
void BM_LiveFillsTwapWallet(benchmark::State& state) { live_fills_all_panels_open(state, false, true); }
BENCHMARK(BM_LiveFillsTwapWallet)
    ->Args({10'000, 10'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The wallet with the TWAP trading its first coin alone: every fill is of the TWAP's coin.
void BM_LiveFillsOneCoinTwapWallet(benchmark::State& state) { live_fills_all_panels_open(state, false, true, 1); }
BENCHMARK(BM_LiveFillsOneCoinTwapWallet)
    ->Args({10'000, 10'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_LiveFillsHeldWallet(benchmark::State& state) { live_fills_all_panels_open(state, true); }
BENCHMARK(BM_LiveFillsHeldWallet)
    ->Args({10'000, 2'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The fills tab under the last day's range, repainted after every live fill at the clock's time
// half a second after the fill, as the window repaints it: the window moves on with every
// repaint while the day still holds every fill. range(0): fills loaded; range(1): fills fed.
void BM_FillsTabRepaintLastDay(benchmark::State& state) {
  const auto history = static_cast<std::size_t>(state.range(0));
  const auto fed = static_cast<std::uint64_t>(state.range(1));
  double us_repaint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(history);
    rig->positions->set_time_range(pos::PositionsTimeRange::Day);
    const auto clock_after = [](std::uint64_t i) { return kStart + i * 1000 + 500; };
    for (std::uint64_t i = history; i < history + 20; ++i) rig->feed(i), rig->repaint_at(clock_after(i));  // warm
    double painting = 0;
    for (std::uint64_t k = 0; k < fed; ++k) {
      const std::uint64_t i = history + 20 + k;
      rig->feed(i);
      const auto t0 = std::chrono::steady_clock::now();
      rig->repaint_at(clock_after(i));
      painting += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    us_repaint = painting / static_cast<double>(fed);
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["us_repaint"] = us_repaint;
}
BENCHMARK(BM_FillsTabRepaintLastDay)
    ->Args({10'000, 2'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The heap one fed fill costs each holder: the rig is fed and then taken apart holder by holder
// (the chart's records, the fills tab's body, the overview, the positions panel's own state,
// then the snapshot they share field by field, then the rig's rest), the heap each step frees
// compared with the same steps of a rig fed nothing more than the warm-up. What a step frees is
// what that holder alone still held when its turn came: the rounds' chunks and each coin's fill
// identities are held by the sums and facts kept beside them too, so they count in `snap_rest`
// (with those sums and facts, the order fold's kept identities among them), not in `snap_rounds`
// or `snap_ids_by_coin`.
struct HeapSteps {
  static constexpr const char* kNames[] = {
      "chart",      "body",          "overview",         "positions", "snap_orders",   "snap_rounds",
      "snap_fills", "snap_fill_ids", "snap_ids_by_coin", "snap_rest", "sessions_rest", "kept_after"};
  static constexpr std::size_t kCount = std::size(kNames);
  std::array<double, kCount> freed{};
};

HeapSteps take_apart(std::size_t history, std::uint64_t fed) {
  HeapSteps out;
  drain_cache_worker();
  const std::size_t start = heap_in_use();
  auto rig = std::make_unique<Rig>(history);
  for (std::uint64_t i = history; i < history + 20 + fed; ++i) rig->feed(i), rig->repaint();
  drain_cache_worker();
  std::size_t at = heap_in_use(), k = 0;
  const auto step = [&] {
    drain_cache_worker();
    const std::size_t now = heap_in_use();
    out.freed[k++] = static_cast<double>(at) - static_cast<double>(now);
    at = now;
  };
  rig->positions_host->chart = {};
  rig->positions_host->convert = {};
  step();
  rig->body.reset();
  rig->cache.clear();
  step();
  rig->overview.reset();
  rig->overview_host->run_posted();
  step();
  // The snapshot object is not const: it was made to be changed while one holder alone holds it.
  auto held = std::const_pointer_cast<data::SmartMoneySnapshot>(rig->positions->snapshot());
  rig->positions.reset();
  rig->positions_host->run_posted();
  step();
  data::SmartMoneySnapshot& s = *held;
  decltype(s.orders_by_coin){}.swap(s.orders_by_coin);
  decltype(s.fill_chart_orders){}.swap(s.fill_chart_orders);
  step();
  decltype(s.rounds){}.swap(s.rounds);
  decltype(s.twap_rounds){}.swap(s.twap_rounds);
  step();
  s.fills = {};
  step();
  s.fill_ids = {};
  s.cached_fill_ids = {};
  step();
  decltype(s.fill_ids_by_coin){}.swap(s.fill_ids_by_coin);
  step();
  held.reset();
  step();
  rig.reset();
  step();
  // What stays after every holder went (process-wide stores).
  out.freed[k] = static_cast<double>(heap_in_use()) - static_cast<double>(start);
  return out;
}

void BM_LiveFillsHeapByHolder(benchmark::State& state) {
  const auto history = static_cast<std::size_t>(state.range(0));
  const auto fed = static_cast<std::uint64_t>(state.range(1));
  HeapSteps base, fedrig;
  for (auto _ : state) {
    state.PauseTiming();
    base = take_apart(history, 0);
    fedrig = take_apart(history, fed);
    state.ResumeTiming();
  }
  double total = 0;
  for (std::size_t k = 0; k < HeapSteps::kCount; ++k) {
    const double per_fill = (fedrig.freed[k] - base.freed[k]) / static_cast<double>(fed);
    state.counters[HeapSteps::kNames[k]] = per_fill;
    total += per_fill;
  }
  state.counters["all"] = total;
  state.counters["labels"] = static_cast<double>(interned_text::Label::interned_texts());
}
BENCHMARK(BM_LiveFillsHeapByHolder)
    ->Args({10'000, 10'000})
    ->Args({10'000, 20'000})
    ->Args({50'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// range(0): fills stored before (in windows of 2,000, as a back-fill stores them); range(1): live
// fills then stored one at a time, as the cache's worker stores each live update's fill. The
// mean time a live write takes, and the whole history read back as at start-up (mean of five).
void BM_FillCacheLiveWrites(benchmark::State& state) {
  namespace cache = quillmarch::smart_money::cache;
  const auto history = static_cast<std::uint64_t>(state.range(0));
  const auto fed = static_cast<std::uint64_t>(state.range(1));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qm_fill_cache_bench_" + std::to_string(::getpid()));
  double us_write = 0, ms_read = 0, read_fills = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    const auto db = dir / "smart_money.sqlite3";
    const std::atomic<bool> never{false};
    using clock = std::chrono::steady_clock;
    for (std::uint64_t at = 0; at < history; at += 2'000) {
      std::vector<Fill> window;
      for (std::uint64_t i = at; i < std::min(history, at + 2'000); ++i) window.push_back(nth_fill(i));
      if (!cache::store_fill_window_at_with_coverage(db, kWallet, kStart + at * 1000, kStart + (at + 2'000) * 1000,
                                                     window, kStart, true, false, never))
        state.SkipWithError("window store failed");
    }
    const auto t0 = clock::now();
    for (std::uint64_t i = history; i < history + fed; ++i)
      if (!cache::store_uncovered_fills_at(db, kWallet, {nth_fill(i)}, kStart + i * 1000))
        state.SkipWithError("live store failed");
    us_write = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / static_cast<double>(fed);
    double read = 0;
    for (int k = 0; k < 5; ++k) {
      const auto r0 = clock::now();
      auto fills = cache::load_fills_at(db, kWallet, kStart, kStart + (history + fed) * 1000);
      read += std::chrono::duration<double, std::milli>(clock::now() - r0).count();
      read_fills = fills ? static_cast<double>(fills->size()) : -1;
    }
    ms_read = read / 5;
  }
  std::filesystem::remove_all(dir);
  state.counters["us_per_live_write"] = us_write;
  state.counters["ms_start_read"] = ms_read;
  state.counters["fills_read"] = read_fills;
}
BENCHMARK(BM_FillCacheLiveWrites)->Args({100'000, 10'000})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The account's positions as the exchange sends them about once a second, the market moved
// (marks `k` steps on, and with them the liquidation prices and the margins used), for the rig's
// wallet: a long of 1 on every coin, entered at 100, at 10 times leverage; with `sizes`, the
// `k`th coin's long is 2 (as after a fill), so that each update changes two coins' positions.
live::SharedUpdate account_update(const std::map<std::string, data::PositionSnapshot>& positions, int k, bool sizes) {
  std::string listed;
  const double mark = 101 + 0.01 * (k % 17);
  std::size_t i = 0;
  for (const auto& [coin, p] : positions) {
    const double size = sizes && i++ == static_cast<std::size_t>(k) % positions.size() ? 2 : 1;
    if (!listed.empty()) listed += ",";
    listed += R"({"type":"oneWay","position":{"coin":")" + coin + R"(","szi":")" + std::to_string(size) +
              R"(","entryPx":"100","positionValue":")" + std::to_string(size * mark) + R"(","unrealizedPnl":")" +
              std::to_string(size * (mark - 100)) + R"(","returnOnEquity":"0","liquidationPx":")" +
              std::to_string(mark / 2) + R"(","marginUsed":")" + std::to_string(mark / 10) +
              R"(","leverage":{"type":"cross","value":10},)"
              R"("maxLeverage":50,"cumFunding":{"allTime":"0","sinceOpen":"0","sinceChange":"0"}}})";
  }
  const std::string text =
      R"({"marginSummary":{"accountValue":"1000","totalNtlPos":"500","totalRawUsd":"0","totalMarginUsed":"50"},)"
      R"("crossMarginSummary":{"accountValue":"800","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},)"
      R"("crossMaintenanceMarginUsed":"40","withdrawable":"900","time":1,"assetPositions":[)" +
      listed + "]}";
  return std::make_shared<const live::LiveUpdate>(
      live::update::AccountStates{{json_io::JsonValue(boost::json::parse(text))}});
}

// Account updates of a loaded wallet (`history` fills) with the panels open (the text read
// beforehand), each moving the market's figures of its positions and, with `sizes`, changing two
// coins' positions besides; with `fills`, each after a live fill. The time of an update (with its
// fill), over 500.
double timed_account_updates(std::size_t history, bool twap, bool sizes, bool fills) {
  constexpr int kUpdates = 500;
  auto rig = std::make_unique<Rig>(history, false, twap);
  const auto positions = rig->positions->snapshot()->positions;
  std::vector<live::SharedUpdate> updates;
  for (int k = 0; k < kUpdates + 20; ++k) updates.push_back(account_update(positions, k, sizes));
  const auto step = [&](int k) {
    if (fills) rig->feed(history + static_cast<std::uint64_t>(k));
    rig->send(updates[static_cast<std::size_t>(k)]);
  };
  for (int k = 0; k < 20; ++k) step(k);  // warm
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  for (int k = 20; k < kUpdates + 20; ++k) step(k);
  return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kUpdates;
}

// Account updates of a loaded wallet (range(0) fills), each moving only the market's figures of
// its positions, or (range(1) 1) changing two coins' positions besides. range(2) 1: the wallet's
// history also holds a finished TWAP of its first coin.
void BM_AccountUpdatesOfALoadedWallet(benchmark::State& state) {
  double us_per_update = 0;
  for (auto _ : state) {
    state.PauseTiming();
    us_per_update = timed_account_updates(static_cast<std::size_t>(state.range(0)), state.range(2) != 0,
                                          state.range(1) != 0, false);
    state.ResumeTiming();
  }
  state.counters["us_per_update"] = us_per_update;
  state.SetLabel("target: us_per_update not growing with the history");
}
BENCHMARK(BM_AccountUpdatesOfALoadedWallet)
    ->ArgsProduct({{10'000, 50'000}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The wallet with a TWAP (range(0) fills loaded) as the window follows it: each live fill
// followed by an account update that moves the market's figures of the positions (the exchange
// sends both about once a second). The time of a fill and the account update after it, together.
void BM_FillsAndAccountUpdatesOfATwapWallet(benchmark::State& state) {
  double us_per_pair = 0;
  for (auto _ : state) {
    state.PauseTiming();
    us_per_pair = timed_account_updates(static_cast<std::size_t>(state.range(0)), true, false, true);
    state.ResumeTiming();
  }
  state.counters["us_per_fill_and_account_update"] = us_per_pair;
  state.SetLabel("target: not growing with the history");
}
BENCHMARK(BM_FillsAndAccountUpdatesOfATwapWallet)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
