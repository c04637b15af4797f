// The positions panel's order history body on a busy wallet (100,000 fills, 20,000 rounds,
// 5,000 historical orders and 1,000 finished TWAPs over 40 coins): the selection, the sort,
// the summary and the rows in view (40), for the whole history, one coin over three months
// and a focused round. Also the running TWAP body over 200 TWAPs. Run on one core
// (taskset -c N).
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::coin_name;
using smart_money_bench::kCoins;

namespace data = quillmarch::smart_money::data;
namespace pos = quillmarch::smart_money::positions;

// Unix milliseconds, like the times derived from it below.
constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::uint64_t kSpanMs = 200'000'000'000;  // about 2,300 days of history
// The end of the generated history and the clock given to the body. Every series steps by kSpanMs
// divided by its count, so its last record falls one step short of this: the last fill is at
// kStart + 199,998,000,000.
constexpr std::uint64_t kNow = kStart + kSpanMs;
constexpr std::size_t kRowsInView = 40;

// Built once on the first call and then shared by the cases, so it is const: a case that changed
// it would skew the ones after it.
std::shared_ptr<const data::SmartMoneySnapshot> busy_wallet() {
  static const auto snapshot = [] {
    auto s = std::make_shared<data::SmartMoneySnapshot>();
    s->address = "0xabcdef0000000000000000000000000000000001";
    for (std::uint64_t i = 0; i < 100'000; ++i) {
      data::CompactFill f;
      // Halving i puts a buy and the sell after it on one coin: fills 0 and 1 on coin 0, fills 2
      // and 3 on coin 1.
      f.coin = coin_name(static_cast<int>((i / 2) % kCoins));
      f.side = i % 2 == 0 ? "B" : "A";
      f.dir = i % 2 == 0 ? "Open Long" : "Close Long";
      f.time_ms = kStart + i * (kSpanMs / 100'000);
      f.px = 100;
      f.sz = 1;
      f.oid = i + 1;
      f.tid = i + 1;
      data::put_fill(*s, i + 1, std::move(f));
    }
    for (std::uint64_t i = 0; i < 20'000; ++i) {
      data::RoundTrip r;
      r.coin = coin_name(static_cast<int>(i % kCoins));
      r.opened_at_ms = kStart + i * (kSpanMs / 20'000);
      // Rounds open 10,000,000 ms apart and last 3,600,000, so they never overlap. The opening
      // time must be set first, as it is dereferenced here.
      r.closed_at_ms = *r.opened_at_ms + 3'600'000;
      r.order_ids = {i * 5 + 1, i * 5 + 2};
      r.order_count = 2;
      s->rounds.push_back(std::move(r));
    }
    for (std::uint64_t i = 0; i < 5'000; ++i) {
      data::SmartHistoricalOrder o;
      o.coin = coin_name(static_cast<int>(i % kCoins));
      o.side_label = i % 2 == 0 ? "买入" : "卖出";
      o.type_label = i % 7 == 0 ? "市价" : "限价";
      o.status_label = "完全成交";
      // Newest last, as the exchange lists them after a merge.
      o.order_time_ms = kStart + i * (kSpanMs / 5'000);
      o.time_ms = o.order_time_ms + 1'000;
      // Starts above the fills' order ids (1 to 100,000), so no historical order shares an id with
      // a fill.
      o.oid = 1'000'000 + i;
      o.price = 100 + static_cast<double>(i % 50);
      o.size = 0.5;
      s->historical_orders.push_back(std::move(o));
    }
    for (std::uint64_t i = 0; i < 1'000; ++i) {
      hl_twap_history::TwapHistoryRow r;
      r.twapId = 50'000 + i;
      r.state.coin = coin_name(static_cast<int>(i % kCoins));
      r.state.side = i % 2 == 0 ? "B" : "A";
      r.state.sz = "10";
      r.state.executedSz = "0";
      r.state.executedNtl = "0";
      r.state.minutes = 60;
      r.state.timestamp = kStart + i * (kSpanMs / 1'000);
      r.time = r.state.timestamp;
      r.status.status = "activated";
      // Copied, not moved, because r is edited below into the second row of the same TWAP: 1,000
      // TWAPs give 2,000 rows.
      s->twap_history.push_back(r);
      // 3,600,000 ms is the 60 minutes set above, so the TWAP ends on schedule.
      r.time = r.state.timestamp + 3'600'000;
      r.state.executedSz = "10";
      r.state.executedNtl = "1000";
      r.status.status = "finished";
      s->twap_history.push_back(std::move(r));
    }
    for (std::uint64_t i = 0; i < 200; ++i) {
      data::ActiveTwap t;
      // Clear of the finished TWAPs' ids, 50,000 to 50,999.
      t.twap_id = 90'000 + i;
      t.state.coin = coin_name(static_cast<int>(i % kCoins));
      t.state.side = "B";
      t.state.sz = "10";
      t.state.executedSz = "2.5";
      t.state.executedNtl = "250";
      t.state.minutes = 600;
      // The oldest started 199 minutes before kNow, well inside its 600 minutes, so all 200 are
      // still running.
      t.state.timestamp = kNow - i * 60'000;
      t.from_live_state = true;
      s->active_twaps.emplace(t.twap_id, std::move(t));
    }
    s->account.first_order_ms = kStart;
    s->account.last_order_ms = kNow;
    return std::shared_ptr<const data::SmartMoneySnapshot>(std::move(s));
  }();
  return snapshot;
}

// The body and the rows a list of the panel's height builds.
template <typename Body>
void build_with_rows_in_view(benchmark::State& st, Body body_fn, const pos::PositionsPanelState& state) {
  // Fetched before the timed loop, so building the wallet is not measured.
  const auto snapshot = busy_wallet();
  std::size_t rows = 0;
  for (auto _ : st) {
    const auto in = pos::body_inputs(snapshot, state, kNow, "zh-CN");
    pos::TabBody body = body_fn(in);
    // A reference into body, which must outlive the row calls; front() needs at least one table.
    const pos::BodyTable& table = body.tables.front();
    // Rows are built on demand: a table of 5,000 builds 40, a table of 4 builds 4.
    for (std::size_t i = 0; i < table.row_count && i < kRowsInView; ++i) {
      pos::RowLook row = table.row(i);
      benchmark::DoNotOptimize(row);
    }
    rows = table.row_count;
    benchmark::DoNotOptimize(body);
  }
  // Shows how many rows the filters kept, since a case that selects nothing would look fast.
  st.counters["rows"] = static_cast<double>(rows);
}

void BM_OrderHistoryAllTime(benchmark::State& st) {
  build_with_rows_in_view(st, pos::order_history_body, pos::PositionsPanelState{});
  // Only a label: a slower run does not fail.
  st.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_OrderHistoryAllTime)->Unit(benchmark::kMillisecond);

void BM_OrderHistoryCoinQuarter(benchmark::State& st) {
  pos::PositionsPanelState state;
  // This coin's historical orders are 40 × 40,000,000 ms, about 18.5 days, apart, so three months
  // hold only a handful.
  state.coin_filter = coin_name(3);
  state.time_range = pos::PositionsTimeRange::Quarter;
  build_with_rows_in_view(st, pos::order_history_body, state);
  st.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_OrderHistoryCoinQuarter)->Unit(benchmark::kMillisecond);

void BM_OrderHistoryRound(benchmark::State& st) {
  pos::PositionsPanelState state;
  state.coin_filter = coin_name(3);
  state.round_filter = true;
  quillmarch::smart_money::SmartMoneyRoundFocus focus;
  focus.coin = coin_name(3);
  focus.span_start_ms = kStart + kSpanMs / 2;
  // ULL is needed: 30 × 86,400,000 is 2,592,000,000, too large for a 32-bit int. Of this coin's
  // historical orders, two are placed within the span, i = 2,523 and 2,563.
  focus.span_end_ms = kStart + kSpanMs / 2 + 30ULL * 86'400'000;
  state.round_focus = focus;
  build_with_rows_in_view(st, pos::order_history_body, state);
  st.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_OrderHistoryRound)->Unit(benchmark::kMillisecond);

void BM_ActiveTwaps(benchmark::State& st) { build_with_rows_in_view(st, pos::twap_body, pos::PositionsPanelState{}); }
BENCHMARK(BM_ActiveTwaps)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
