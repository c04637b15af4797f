// The chart's series computations over 24 recorded 1h candles of the exchange.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <hl_candle_snapshot/candle.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/kline_compare.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_style.hpp>
#include <quillmarch/kline_td_sequential.hpp>
#include <quillmarch/kline_tpo.hpp>

namespace {

using quillmarch::kline_data::KlineBar;

std::vector<KlineBar> recorded_candles() {
  auto response = json_io_testing::fixture_response("get_candles_snapshot-1.json");
  if (!response) return {};
  auto candles = hl_candle_snapshot::read_candles_value(*response);
  if (!candles) return {};
  return quillmarch::kline_data::parse_snapshot(*candles);
}

TEST(KlineRealCandles, SeriesComputationsOverRecordedHourlyCandles) {
  const auto bars = recorded_candles();
  if (bars.empty()) GTEST_SKIP() << "recorded candles not present";
  ASSERT_EQ(bars.size(), 24u);

  // The closes fall below the close four bars earlier on bars 4..9, rise on 10..17 and fall
  // on 18..22: no 9-bar run, no signal.
  EXPECT_TRUE(quillmarch::kline_td_sequential::calculate(bars).empty());

  const auto ha = quillmarch::kline_style::heiken_ashi(bars);
  ASSERT_EQ(ha.size(), bars.size());
  for (std::size_t i = 0; i < ha.size(); ++i) {
    EXPECT_EQ(ha[i].open_time_ms, bars[i].open_time_ms);
    EXPECT_EQ(ha[i].volume, bars[i].volume);
    EXPECT_GE(ha[i].high, std::max(ha[i].open, ha[i].close));
    EXPECT_LE(ha[i].low, std::min(ha[i].open, ha[i].close));
  }
  EXPECT_DOUBLE_EQ(ha[1].open, (ha[0].open + ha[0].close) * 0.5);

  double lo = bars[0].low;
  double hi = bars[0].high;
  for (const auto& b : bars) {
    lo = std::min(lo, b.low);
    hi = std::max(hi, b.high);
  }
  const auto tpo = quillmarch::kline_tpo::compute(bars, 20, lo, hi);
  ASSERT_TRUE(tpo);
  // Two 30-minute periods per hour: the first bar is period 0, the last period 46.
  EXPECT_EQ(tpo->period_count, 47u);
  const auto top = *std::max_element(tpo->counts.begin(), tpo->counts.end());
  EXPECT_EQ(tpo->counts[tpo->poc], top);
  EXPECT_LE(tpo->value_area_low, tpo->poc);
  EXPECT_GE(tpo->value_area_high, tpo->poc);
  // The last bar's day starts with bar 4 (00:00 UTC): the initial balance is its rows.
  const auto bar4 = quillmarch::kline_tpo::compute(std::span(bars).subspan(4, 1), 20, lo, hi);
  ASSERT_TRUE(bar4);
  ASSERT_TRUE(tpo->initial_balance);
  EXPECT_EQ(tpo->initial_balance, bar4->initial_balance);

  // The market against itself: equal changes, base at the window's first bar.
  std::vector<std::int64_t> times;
  std::vector<double> closes;
  std::map<std::int64_t, double> other;
  for (const auto& b : bars) {
    times.push_back(b.open_time_ms);
    closes.push_back(b.close);
    other[b.open_time_ms] = b.close;
  }
  const auto pair = quillmarch::kline_compare::compare(times, closes, other, 5);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->base_index, 5u);
  EXPECT_EQ(pair->main, pair->other);
  EXPECT_FALSE(pair->main[4]);
  EXPECT_EQ(pair->main[5], 0.0);
}

}  // namespace
