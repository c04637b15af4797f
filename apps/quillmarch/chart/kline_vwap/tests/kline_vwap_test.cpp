/*
 * Sets the running calculation against a slower reference that sums each day afresh, and against
 * values worked out by hand. The cases cover partial days, bars without usable volume, reused
 * storage and times before 1970. The last test runs on recorded candles and also checks the moving
 * average, RSI and MACD series on their closes.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <hl_candle_snapshot/candle.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_indicators.hpp>
#include <quillmarch/kline_vwap.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
using namespace quillmarch::kline_vwap;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kHour = 3'600'000;

// Two-pass weighted mean and deviation of every complete day's bars up to each index.
VwapBands naive_vwap(const std::vector<KlineBar>& bars) {
  const std::size_t n = bars.size();
  VwapBands b{std::vector<double>(n, kNan), std::vector<double>(n, kNan), std::vector<double>(n, kNan),
              std::vector<double>(n, kNan), std::vector<double>(n, kNan)};
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding down keeps times before 1970 in their own day: one hour before the epoch is day -1,
    // where integer division would give 0.
    const auto day = static_cast<std::int64_t>(std::floor(bars[i].open_time_ms / double(kDayMs)));
    std::size_t start = i;
    while (start > 0 && std::floor(bars[start - 1].open_time_ms / double(kDayMs)) == day) --start;
    // start is now the first bar of the day; if it is not at midnight the day is partial and this
    // index keeps its NaN.
    if (bars[start].open_time_ms != day * kDayMs) continue;
    double V = 0, PV = 0;
    // The sums restart for every index, so no error or state carries over from one bar to the
    // next. That costs quadratic time per day, which is acceptable for a few hundred bars.
    for (std::size_t k = start; k <= i; ++k) {
      const double p = (bars[k].high + bars[k].low + bars[k].close) / 3;
      // A NaN volume fails the comparison, so it is skipped just like zero and negative ones.
      if (bars[k].volume > 0 && std::isfinite(p)) V += bars[k].volume, PV += bars[k].volume * p;
    }
    if (V <= 0) continue;
    const double m = PV / V;
    double S = 0;
    // The deviations need the finished mean, hence a second pass with the same filter as the
    // first.
    for (std::size_t k = start; k <= i; ++k) {
      const double p = (bars[k].high + bars[k].low + bars[k].close) / 3;
      if (bars[k].volume > 0 && std::isfinite(p)) S += bars[k].volume * (p - m) * (p - m);
    }
    const double sd = std::sqrt(S / V);
    b.vwap[i] = m, b.upper1[i] = m + sd, b.lower1[i] = m - sd, b.upper2[i] = m + 2 * sd, b.lower2[i] = m - 2 * sd;
  }
  return b;
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // A failed ASSERT leaves only this helper, which keeps the loop from indexing past a shorter
  // series; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN never compares as near to NaN, so gaps need their own check.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "index " << i << " got " << got[i];
    else
      EXPECT_NEAR(got[i], want[i], tol) << "index " << i;
  }
}

// The tolerance is absolute, and 0 demands equal values.
void expect_bands(const VwapBands& got, const VwapBands& want, double tol) {
  expect_same(got.vwap, want.vwap, tol);
  expect_same(got.upper1, want.upper1, tol);
  expect_same(got.lower1, want.lower1, tol);
  expect_same(got.upper2, want.upper2, tol);
  expect_same(got.lower2, want.lower2, tol);
}

// High, low and close are all the same, so the typical price is the number passed in and expected
// means can be worked out by hand.
KlineBar vwap_bar(std::int64_t t, double typical, double volume) {
  return {t, typical, typical, typical, typical, volume};
}

TEST(KlineVwap, NoResultWithoutBarsOrOnDailyIntervals) {
  EXPECT_FALSE(session_vwap({}, kHour));
  const std::vector<KlineBar> bars = {vwap_bar(0, 10, 1)};
  EXPECT_FALSE(session_vwap(bars, kDayMs));
  EXPECT_FALSE(session_vwap(bars, 7 * kDayMs));
  // The limit is exact: one millisecond under a day is still accepted.
  EXPECT_TRUE(session_vwap(bars, kDayMs - 1));
}

TEST(KlineVwap, HandTableAcrossDays) {
  // A whole number of days, so d1 itself is a UTC midnight and the offsets below read as times of
  // day.
  const std::int64_t d1 = 20'000 * kDayMs;
  const std::vector<KlineBar> bars = {
      vwap_bar(d1 - 2 * kHour, 50, 5),  // the series starts mid-day: partial, NaN
      vwap_bar(d1 - kHour, 50, 5),
      vwap_bar(d1, 10, 1),                  // first bar of a session: bands equal the VWAP
      vwap_bar(d1 + kHour, 20, 1),          // mean 15, sd 5
      vwap_bar(d1 + 2 * kHour, 99, 0),      // no volume: repeats
      vwap_bar(d1 + 3 * kHour, 30, 2),      // V 4, mean 22.5, S = 50 + 2*15*7.5 = 275 -> var 68.75
      vwap_bar(d1 + kDayMs + kHour, 7, 3),  // the next day's 00:00 bar is missing: NaN all day
      vwap_bar(d1 + kDayMs + 2 * kHour, 7, 3),
      vwap_bar(d1 + 2 * kDayMs, 8, 0),          // a session whose first bar has no volume
      vwap_bar(d1 + 2 * kDayMs + kHour, 4, 2),  // starts here
  };
  const auto got = session_vwap(bars, kHour);
  ASSERT_TRUE(got);
  const double sd3 = std::sqrt(68.75);
  // Indexes 6 and 7 stay NaN although they have volume, because their day begins at 01:00. Index 8
  // is NaN only for lack of volume: its midnight bar still opens the day, so index 9 gets a value.
  expect_same(got->vwap, {kNan, kNan, 10, 15, 15, 22.5, kNan, kNan, kNan, 4}, 1e-12);
  expect_same(got->upper1, {kNan, kNan, 10, 20, 20, 22.5 + sd3, kNan, kNan, kNan, 4}, 1e-12);
  expect_same(got->lower2, {kNan, kNan, 10, 5, 5, 22.5 - 2 * sd3, kNan, kNan, kNan, 4}, 1e-12);
  expect_bands(*got, naive_vwap(bars), 1e-9);
  // Into reused bands of another length: the same values.
  VwapBands reused{std::vector<double>(99, 1.0), {}, std::vector<double>(3, 2.0), {}, {}};
  ASSERT_TRUE(session_vwap(bars, kHour, reused));
  expect_bands(reused, *got, 0);
  // The refused call must leave the earlier result in place, which the size check then looks for.
  EXPECT_FALSE(session_vwap(bars, kDayMs, reused));
  EXPECT_EQ(reused.vwap.size(), bars.size());
}

TEST(KlineVwap, SkipsUnusableBarsAndMatchesTwoPassOverManyDays) {
  std::vector<KlineBar> bars;
  // Starts at time 0, a midnight, with 288 bars to a day, so all three days are complete.
  for (std::int64_t i = 0; i < 24 * 12 * 3; ++i) {  // three days of 5-minute bars
    const double p = 100 + 5 * std::sin(i * 0.05);
    bars.push_back({i * 300'000, p, p + 0.7, p - 0.4, p + 0.1, 1 + (i % 13) * 0.25});
  }
  bars[10].volume = kNan;
  bars[11].volume = -3;
  // This bar has a valid volume but no valid typical price, which tests the price check by itself.
  bars[12].high = kNan;
  bars[12].volume = 4;
  const auto got = session_vwap(bars, 300'000);
  ASSERT_TRUE(got);
  auto want_bars = bars;
  // A volume of 0 makes the reference skip these bars, which is what the running version must do
  // with the bad values.
  for (int i : {10, 11, 12}) want_bars[i].volume = 0;
  expect_bands(*got, naive_vwap(want_bars), 1e-9);
  // The unusable bars repeat the running values; each day restarts at its own 00:00 bar.
  EXPECT_EQ(got->vwap[10], got->vwap[9]);
  EXPECT_EQ(got->upper2[12], got->upper2[9]);
  EXPECT_EQ(got->vwap[288], (bars[288].high + bars[288].low + bars[288].close) / 3);
  // A single bar has no spread, so the bands meet at the mean.
  EXPECT_EQ(got->upper1[288], got->vwap[288]);
}

TEST(KlineVwap, BeforeTheEpochDaysStillBreakAtUtcMidnight) {
  // The first two bars share the day before the epoch, giving (10 + 20) / 2 = 15; the bar at 0
  // opens a new day, so its mean is 40 alone.
  const std::vector<KlineBar> bars = {vwap_bar(-kDayMs, 10, 1), vwap_bar(-kHour, 20, 1), vwap_bar(0, 40, 1)};
  const auto got = session_vwap(bars, kHour);
  ASSERT_TRUE(got);
  expect_same(got->vwap, {10, 15, 40}, 1e-12);
}

// Any failure to load or read the recording gives an empty list, which makes the test below skip
// instead of fail.
std::vector<KlineBar> vwap_recorded_candles() {
  auto response = json_io_testing::fixture_response("get_candles_snapshot-1.json");
  if (!response) return {};
  auto candles = hl_candle_snapshot::read_candles_value(*response);
  if (!candles) return {};
  return quillmarch::kline_data::parse_snapshot(*candles);
}

TEST(KlineVwap, IndicatorsAndVwapOverRecordedHourlyCandles) {
  const auto bars = vwap_recorded_candles();
  if (bars.empty()) GTEST_SKIP() << "recorded candles not present";
  ASSERT_EQ(bars.size(), 24u);
  namespace ki = quillmarch::kline_indicators;
  std::vector<double> closes;
  for (const auto& b : bars) closes.push_back(b.close);

  // The series starts at 20:00 UTC: the VWAP begins with the fifth bar, at 00:00.
  const auto v = session_vwap(bars, kHour);
  ASSERT_TRUE(v);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(v->vwap[i]));
  EXPECT_EQ(bars[4].open_time_ms % kDayMs, 0);
  expect_bands(*v, naive_vwap(bars), 1e-12);

  const auto sma = ki::sma_series(closes, 5);
  // A window of 5 is first full at index 4; each average from there on is compared with a plain
  // sum.
  for (std::size_t j = 4; j < closes.size(); ++j) {
    double s = 0;
    for (std::size_t k = j - 4; k <= j; ++k) s += closes[k];
    EXPECT_NEAR(sma[j], s / 5, 1e-15);
  }
  const auto rsi = ki::rsi_series(closes, 14);
  // A length of 14 needs 14 price changes, and so 15 closes, before the first value at index 14.
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isnan(rsi[i]));
  for (std::size_t i = 14; i < rsi.size(); ++i) {
    EXPECT_GE(rsi[i], 0);
    EXPECT_LE(rsi[i], 100);
  }
  // 24 closes: MACD runs with its line starting at 0 on the first close.
  const auto m = ki::macd_series(closes, 12, 26, 9);
  // The slow length of 26 is more than the 24 closes, so even the last index is expected to be
  // NaN. Lengths 5, 10 and 3 fit the data.
  EXPECT_TRUE(std::isnan(m.line[23]));
  const auto m2 = ki::macd_series(closes, 5, 10, 3);
  EXPECT_EQ(m2.line[0], 0);
  EXPECT_NEAR(m2.hist[23], m2.line[23] - m2.signal[23], 1e-18);
}

}  // namespace
