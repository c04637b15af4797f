// The fills and funding tab bodies on a wallet of 100,000 fills over 40 coins (three fills an
// order), with 20,000 rounds, 5,000 historical orders and 10,000 ledger rows in the snapshot:
// the fills body (selection, counts, sums, grouping, sort) ungrouped and grouped, with a coin
// filter and a window, over a fill map whose order is not the time order, the rows in view of
// one screen, and the funding body.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::coin_name;
using smart_money_bench::kCoins;

namespace data = quillmarch::smart_money::data;
namespace pos = quillmarch::smart_money::positions;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::uint64_t kFills = 100'000;
constexpr std::uint64_t kNow = kStart + kFills * 1000 + 60'000;

// Fill identities ascend with time (as trade ids do), unless `shuffled`: then the fill map's
// order is unrelated to the times and the rows need a full sort.
std::shared_ptr<const data::SmartMoneySnapshot> wallet(bool shuffled) {
  auto s = std::make_shared<data::SmartMoneySnapshot>();
  s->address = "0xabcdef0000000000000000000000000000000001";
  std::vector<std::uint64_t> times(kFills);
  for (std::uint64_t i = 0; i < kFills; ++i) times[i] = kStart + i * 1000;
  if (shuffled) std::shuffle(times.begin(), times.end(), std::mt19937_64(7));
  for (std::uint64_t i = 0; i < kFills; ++i) {
    const std::uint64_t order = i / 3;
    const bool buy = order % 2 == 0;
    data::CompactFill f;
    f.coin = coin_name(static_cast<int>(order % kCoins));
    f.side = buy ? "B" : "A";
    f.dir = buy ? "Open Long" : "Close Long";
    f.time_ms = times[i];
    f.px = 100 + static_cast<double>(i % 7);
    f.sz = 1;
    f.start_position = buy ? static_cast<double>(i % 3) : 3 - static_cast<double>(i % 3);
    f.closed_pnl = buy ? 0 : 1;
    f.fee = 0.01;
    f.oid = order + 1;
    f.tid = i + 1;
    f.crossed = i % 2 == 0;
    s->fills.emplace_hint(s->fills.end(), i + 1, std::move(f));
  }
  s->raw_fill_count = kFills;
  s->account.first_order_ms = kStart;
  s->account.last_order_ms = kStart + kFills * 1000;
  for (int i = 0; i < 20'000; ++i) {
    data::RoundTrip r;
    r.coin = coin_name(i % kCoins);
    r.opened_at_ms = kStart + static_cast<std::uint64_t>(i) * 5000;
    r.closed_at_ms = *r.opened_at_ms + 3000;
    r.order_ids = {static_cast<std::uint64_t>(i) * 2 + 1, static_cast<std::uint64_t>(i) * 2 + 2};
    s->rounds.push_back(std::move(r));
  }
  for (int i = 0; i < 5'000; ++i) {
    data::SmartHistoricalOrder o;
    o.coin = coin_name(i % kCoins);
    o.side_label = "买入";
    o.type_label = "限价";
    o.status_label = "已成交";
    o.order_time_ms = kStart + static_cast<std::uint64_t>(i) * 20'000;
    o.time_ms = o.order_time_ms;
    o.oid = static_cast<std::uint64_t>(i) + 1;
    s->historical_orders.push_back(std::move(o));
  }
  for (int i = 0; i < 10'000; ++i) {
    data::FundingLedgerRow r;
    r.time_ms = kStart + static_cast<std::uint64_t>(i) * 10'000;
    r.amount = i % 3 == 0 ? -0.5 : 0.25;
    r.kind_label = "资金费";
    r.coin = coin_name(i % kCoins);
    r.detail = "仓位 1 BTC · 价值 $100 · 费率 0.0100%";
    if (i == 9'999) r.hash = "0x5f0c1a2b3c4d5e6f7a8b9c0d";
    s->ledger_rows.push_back(std::move(r));
  }
  return s;
}

const std::shared_ptr<const data::SmartMoneySnapshot>& in_time_order() {
  static const auto s = wallet(false);
  return s;
}
const std::shared_ptr<const data::SmartMoneySnapshot>& shuffled() {
  static const auto s = wallet(true);
  return s;
}

void run_fills_body(benchmark::State& state, const std::shared_ptr<const data::SmartMoneySnapshot>& s,
                    const pos::PositionsPanelState& st) {
  const pos::BodyInputs in = pos::body_inputs(s, st, kNow, "zh-CN");
  std::size_t rows = 0;
  for (auto _ : state) {
    pos::TabBody body = pos::fills_body(in);
    rows = body.tables[0].row_count;
    benchmark::DoNotOptimize(body);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Every fill: one row a fill, or one a (coin, oid) order.
void BM_FillsBody(benchmark::State& state) {
  pos::PositionsPanelState st;
  st.group_fills_by_order = state.range(0) != 0;
  run_fills_body(state, in_time_order(), st);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_FillsBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One coin in the last day.
void BM_FillsBodyCoinAndDay(benchmark::State& state) {
  pos::PositionsPanelState st;
  st.group_fills_by_order = state.range(0) != 0;
  st.coin_filter = coin_name(3);
  st.time_range = pos::PositionsTimeRange::Day;
  run_fills_body(state, in_time_order(), st);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_FillsBodyCoinAndDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The fill map's order unrelated to time: the rows take a full sort.
void BM_FillsBodyShuffledTimes(benchmark::State& state) {
  pos::PositionsPanelState st;
  st.group_fills_by_order = state.range(0) != 0;
  run_fills_body(state, shuffled(), st);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_FillsBodyShuffledTimes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 40 rows of one screen, built from a body made once.
void BM_FillsRowsInView(benchmark::State& state) {
  pos::PositionsPanelState st;
  st.group_fills_by_order = state.range(0) != 0;
  const pos::TabBody body = pos::fills_body(pos::body_inputs(in_time_order(), st, kNow, "zh-CN"));
  const pos::BodyTable& t = body.tables[0];
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = first; i < first + 40; ++i) benchmark::DoNotOptimize(t.row(i));
    first = (first + 40) % (t.row_count - 40);
  }
}
BENCHMARK(BM_FillsRowsInView)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FundingBody(benchmark::State& state) {
  pos::PositionsPanelState st;
  const pos::BodyInputs in = pos::body_inputs(in_time_order(), st, kNow, "zh-CN");
  for (auto _ : state) benchmark::DoNotOptimize(pos::funding_body(in));
}
BENCHMARK(BM_FundingBody)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
