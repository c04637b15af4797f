// The position history tab on a busy wallet: 100,000 fills, 20,000 rounds and 5,000
// historical orders on 40 coins, the snapshot records built directly (the engine does not
// run). Each repaint builds the body (rows by coin and window, both totals, the summary) and
// the rows in view; the cases are the whole history, one coin, a week and a custom range.
// Run it on one core: taskset -c 0 build/bench/smart_money_positions_rounds_bench
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::coin_name;
using smart_money_bench::kCoins;

namespace data = quillmarch::smart_money::data;
namespace pos = quillmarch::smart_money::positions;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::uint64_t kFillStepMs = 60'000;
constexpr std::uint64_t kFills = 100'000;
constexpr std::uint64_t kRounds = 20'000;
constexpr std::uint64_t kOrders = 5'000;
constexpr std::uint64_t kNow = kStart + kFills * kFillStepMs;
// The rows a tall panel shows at once.
constexpr std::size_t kRowsInView = 40;

std::shared_ptr<const data::SmartMoneySnapshot> busy_wallet() {
  static const auto s = [] {
    auto snap = std::make_shared<data::SmartMoneySnapshot>();
    snap->address = "0xabcdef0000000000000000000000000000000001";
    for (std::uint64_t i = 0; i < kFills; ++i) {
      data::CompactFill f;
      f.coin = coin_name(static_cast<int>((i / 2) % kCoins));
      f.side = i % 2 == 0 ? "B" : "A";
      f.dir = i % 2 == 0 ? "Open Long" : "Close Long";
      f.time_ms = kStart + i * kFillStepMs;
      f.px = 100;
      f.sz = 1;
      f.fee = 0.01;
      f.oid = i / 2 + 1;
      f.tid = i + 1;
      data::put_fill(*snap, f.tid, std::move(f));
      snap->fill_ids.insert(i + 1);
    }
    // Five fills a round; every coin's last round still open, every 50th a fragment and
    // every 97th a TWAP summary.
    const std::uint64_t span = kFills / kRounds * kFillStepMs;
    snap->rounds.reserve(kRounds);
    for (std::uint64_t i = 0; i < kRounds; ++i) {
      data::RoundTrip r;
      r.coin = coin_name(static_cast<int>(i % kCoins));
      r.opened_at_ms = kStart + i * span;
      r.is_open = i + kCoins >= kRounds;
      if (!r.is_open) r.closed_at_ms = *r.opened_at_ms + span - 1;
      r.is_long = i % 3 != 0;
      r.partial = i % 50 == 0;
      r.twap_summary = i % 97 == 0;
      r.entry_px = 100 + static_cast<double>(i % 13);
      r.exit_px = r.entry_px + 1;
      r.size = 5;
      r.entry_notional = r.entry_px * 5;
      r.pnl = i % 2 == 0 ? 5.0 : -2.5;
      r.fees = -0.05;
      if (!r.is_open) r.fill_count = 5;
      r.order_ids = {i * 3 + 1, i * 3 + 2};
      r.order_count = 2;
      snap->rounds.push_back(std::move(r));
    }
    snap->historical_orders.reserve(kOrders);
    for (std::uint64_t i = 0; i < kOrders; ++i) {
      data::SmartHistoricalOrder o;
      o.coin = coin_name(static_cast<int>(i % kCoins));
      o.side_label = i % 2 == 0 ? "买入" : "卖出";
      o.type_label = "限价";
      o.status_label = "已成交";
      o.order_time_ms = kStart + i * 20 * kFillStepMs;
      o.time_ms = o.order_time_ms + 1000;
      o.oid = i + 1;
      snap->historical_orders.push_back(std::move(o));
    }
    snap->raw_fill_count = kFills;
    snap->account.first_order_ms = kStart;
    snap->account.last_order_ms = kNow - kFillStepMs;
    return std::shared_ptr<const data::SmartMoneySnapshot>(std::move(snap));
  }();
  return s;
}

// One repaint of the tab: the body, then the rows in view.
void repaint(benchmark::State& state, const pos::PositionsPanelState& panel) {
  const auto snap = busy_wallet();
  std::size_t rows = 0;
  for (auto _ : state) {
    const pos::TabBody body = pos::tab_body(pos::body_inputs(snap, panel, kNow, "zh-CN"));
    const pos::BodyTable& table = body.tables.front();
    rows = table.row_count;
    for (std::size_t i = 0; i < std::min(rows, kRowsInView); ++i) benchmark::DoNotOptimize(table.row(i));
    benchmark::DoNotOptimize(body.history_summary);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

pos::PositionsPanelState history_tab() {
  pos::PositionsPanelState s;
  s.tab = pos::SmartMoneyTab::PositionHistory;
  return s;
}

void BM_PositionHistoryAll(benchmark::State& state) {
  repaint(state, history_tab());
  state.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_PositionHistoryAll)->Unit(benchmark::kMillisecond);

void BM_PositionHistoryOneCoin(benchmark::State& state) {
  auto s = history_tab();
  s.coin_filter = coin_name(7);
  s.round_focus = pos::round_focus_of(busy_wallet()->rounds[7], "", "");
  repaint(state, s);
  state.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_PositionHistoryOneCoin)->Unit(benchmark::kMillisecond);

void BM_PositionHistoryWeek(benchmark::State& state) {
  auto s = history_tab();
  s.time_range = pos::PositionsTimeRange::Week;
  repaint(state, s);
  state.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_PositionHistoryWeek)->Unit(benchmark::kMillisecond);

void BM_PositionHistoryCustomRange(benchmark::State& state) {
  auto s = history_tab();
  s.time_range = pos::PositionsTimeRange::Custom;
  const pos::DayNumber first = pos::day_of_ms(kStart);
  s.date_calendar = pos::DateRange{first + 10, first + 40};
  repaint(state, s);
  state.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_PositionHistoryCustomRange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
