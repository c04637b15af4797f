/*
 * Checks the indicator series against small hand-worked tables and against plain second versions
 * that recompute each window or recurrence from scratch. The comparisons of whole series go
 * through expect_near_series, which wants equal lengths, then matches element by element with NaN
 * standing for "no value". The last tests start from series holding stale numbers and odd lengths,
 * and check the reusing, four-slot and whole-set forms. Some of them compare with the by-value
 * functions, so they rely on the earlier tests having pinned those down.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_indicators.hpp>

namespace {

using namespace quillmarch::kline_indicators;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Same value, NaN matching NaN.
void expect_near_series(const Series& got, const std::vector<double>& want, double tol = 1e-9) {
  // A fatal assertion returns from this helper alone, which keeps the loop from indexing past a
  // shorter result; the calling test is marked failed but carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN is unequal to itself and fails any tolerance check, so a wanted NaN needs its own
    // branch. A NaN where a number is wanted still fails in the other branch.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "index " << i << " got " << got[i];
    else
      EXPECT_NEAR(got[i], want[i], tol) << "index " << i;
  }
}

// The mean of each whole window, computed afresh.
std::vector<double> naive_sma(const std::vector<double>& v, std::size_t p) {
  std::vector<double> out(v.size(), kNan);
  if (p == 0) return out;
  for (std::size_t j = p - 1; j < v.size() && p <= v.size(); ++j) {
    // A NaN inside the window makes the fresh sum NaN, so gaps blank the right indices without a
    // special case. For p = 3 and j = 4 the window is indices 2 to 4.
    double s = 0;
    for (std::size_t k = j + 1 - p; k <= j; ++k) s += v[k];
    out[j] = s / static_cast<double>(p);
  }
  return out;
}

TEST(KlineIndicators, SmaTable) {
  const std::vector<double> v = {1, 2, 3, 4, 5, 6};
  expect_near_series(sma_series(v, 3), {kNan, kNan, 2, 3, 4, 5});
  expect_near_series(sma_series(v, 1), v);
  // A period equal to the length leaves one whole window, 21 / 6 = 3.5 at the last index; one more
  // and no window fits.
  expect_near_series(sma_series(v, 6), {kNan, kNan, kNan, kNan, kNan, 3.5});
  expect_near_series(sma_series(v, 7), std::vector<double>(6, kNan));
  expect_near_series(sma_series(v, 0), std::vector<double>(6, kNan));
  EXPECT_TRUE(sma_series({}, 3).empty());
}

TEST(KlineIndicators, SmaBlanksOnlyTheWindowsHoldingAMissingClose) {
  const std::vector<double> v = {1, 2, kNan, 4, 5, 6, 7, std::numeric_limits<double>::infinity(), 9, 10, 11};
  // The gaps at 2 and 7 blank the windows ending at 2 to 4 and 7 to 9. Index 5 is back to (4 + 5 +
  // 6) / 3 = 5, which holds only if the infinity and NaN were kept out of the running sum, since
  // neither could be subtracted out again.
  expect_near_series(sma_series(v, 3), {kNan, kNan, kNan, kNan, kNan, 5, 6, kNan, kNan, kNan, 10});
  // Against a fresh mean of each window on a long irregular series with no gap.
  std::vector<double> w;
  for (int i = 0; i < 500; ++i) w.push_back(1000 + 37 * std::sin(i * 0.37) + (i % 7) * 0.01);
  // The running sum adds and subtracts over hundreds of steps, so its rounding differs from a
  // fresh sum; hence a tolerance wider than the default.
  for (std::size_t p : {1u, 5u, 20u, 200u}) expect_near_series(sma_series(w, p), naive_sma(w, p), 1e-7);
}

// In the first row the average starts at 4, then moves to 4 + 0.5 * (8 - 4) = 6, and stays there
// because the last value is also 6.
TEST(KlineIndicators, EmaStartsAtTheFirstFiniteValue) {
  // Period 3: alpha 0.5.
  expect_near_series(ema_series(std::vector<double>{kNan, kNan, 4, 8, 6}, 3), {kNan, kNan, 4, 6, 6});
  expect_near_series(ema_series(std::vector<double>{10}, 9), {10});
  expect_near_series(ema_series(std::vector<double>{kNan, kNan}, 2), {kNan, kNan});
  // Period 0 gives an empty series here, unlike the moving average and RSI, which return one NaN
  // per value.
  EXPECT_TRUE(ema_series(std::vector<double>{1, 2}, 0).empty());
  // A later NaN carries on through the average, as the recurrence says.
  expect_near_series(ema_series(std::vector<double>{2, kNan, 4}, 1), {2, kNan, kNan});
}

// Wilder's RSI written from its textbook definition.
std::vector<double> naive_rsi(const std::vector<double>& v, std::size_t p) {
  std::vector<double> out(v.size(), kNan);
  // p changes need p + 1 values, so the first RSI lands on index p.
  if (p == 0 || v.size() < p + 1) return out;
  double g = 0, l = 0;
  for (std::size_t k = 1; k <= p; ++k) {
    const double d = v[k] - v[k - 1];
    g += d > 0 ? d : 0;
    l += d < 0 ? -d : 0;
  }
  g /= p;
  l /= p;
  // Equal in algebra to 100 - 100 / (g / l + 1), but computed another way. Testing l first also
  // covers a flat series, where g + l would be 0.
  auto rs = [](double g, double l) { return l == 0 ? 100.0 : 100.0 * g / (g + l); };
  out[p] = rs(g, l);
  for (std::size_t k = p + 1; k < v.size(); ++k) {
    const double d = v[k] - v[k - 1];
    g = (g * (p - 1) + (d > 0 ? d : 0)) / p;
    l = (l * (p - 1) + (d < 0 ? -d : 0)) / p;
    out[k] = rs(g, l);
  }
  return out;
}

TEST(KlineIndicators, RsiTable) {
  // Period 2 by hand: diffs +2, -1 -> gain 1, loss 0.5, RSI 66.67; then diff +3 -> gain 2,
  // loss 0.25, RSI 88.89.
  expect_near_series(rsi_series(std::vector<double>{10, 12, 11, 14}, 2), {kNan, kNan, 200.0 / 3, 800.0 / 9});
  expect_near_series(rsi_series(std::vector<double>(20, 5.0), 14), [] {
    std::vector<double> w(20, 100.0);
    for (int i = 0; i < 14; ++i) w[i] = kNan;
    return w;
  }());
  // Fourteen closes give only thirteen changes, one short of the period.
  expect_near_series(rsi_series(std::vector<double>(14, 5.0), 14), std::vector<double>(14, kNan));
  expect_near_series(rsi_series(std::vector<double>{1, 2, 3}, 0), {kNan, kNan, kNan});
  // Falling only: 0.
  expect_near_series(rsi_series(std::vector<double>{5, 4, 3, 2}, 2), {kNan, kNan, 0, 0});
  std::vector<double> w;
  for (int i = 0; i < 300; ++i) w.push_back(50 + 10 * std::sin(i * 0.21) + 3 * std::cos(i * 1.3));
  expect_near_series(rsi_series(w, 14), naive_rsi(w, 14), 1e-9);
}

TEST(KlineIndicators, MacdLineSignalAndHistogram) {
  // 25 closes are one short of the slow period.
  expect_near_series(macd_series(std::vector<double>(25, 1.0), 12, 26, 9).line, std::vector<double>(25, kNan));
  expect_near_series(macd_series(std::vector<double>(25, 1.0), 12, 26, 9).hist, std::vector<double>(25, kNan));

  std::vector<double> v;
  for (int i = 0; i < 60; ++i) v.push_back(100 + i * 0.5 + 4 * std::sin(i * 0.4));
  const auto m = macd_series(v, 12, 26, 9);
  // Independent EMA recurrences.
  auto ema = [](const std::vector<double>& x, double n) {
    std::vector<double> o(x.size());
    double a = 2 / (n + 1), e = x[0];
    for (std::size_t i = 0; i < x.size(); ++i) o[i] = e = (i == 0 ? x[0] : e + a * (x[i] - e));
    return o;
  };
  const auto f = ema(v, 12), s = ema(v, 26);
  std::vector<double> line(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) line[i] = f[i] - s[i];
  // The line begins at 0 because both averages start at the same close, so the signal starts at 0
  // too.
  const auto sig = ema(line, 9);
  std::vector<double> hist(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) hist[i] = line[i] - sig[i];
  EXPECT_EQ(m.line[0], 0);  // no warm-up gap
  expect_near_series(m.line, line);
  expect_near_series(m.signal, sig);
  expect_near_series(m.hist, hist);
  // A zero period yields an empty average; the result stays one NaN per bar.
  EXPECT_EQ(macd_series(v, 0, 26, 9).line.size(), v.size());
  EXPECT_EQ(macd_series(v, 12, 26, 0).hist.size(), v.size());
}

// Below 1 the decimals are 3 - floor(log10(|v|)): 0.5 gives 3 + 1 = 4 and 0.0125 gives 3 + 2 = 5,
// which keeps four significant digits.
TEST(KlineIndicators, ValueText) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1234.5, "1234.50"}, {0.5, "0.5000"},
      {0.0125, "0.01250"}, {0, "0.000"},
      {-2, "-2.00"},       {-0.5, "-0.5000"},
      {1, "1.00"},         {0.001, "0.001000"},
      {kNan, "\u2014"},    {std::numeric_limits<double>::infinity(), "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_indicator_value(c.v), c.text) << c.v;
}

}  // namespace

namespace {

TEST(KlineIndicators, IntoFormsOverwriteAReusedSeries) {
  std::vector<double> v;
  for (int i = 0; i < 80; ++i) v.push_back(10 + std::sin(i * 0.3));
  Series s(500, 42.0);
  sma_series(v, 5, s);
  expect_near_series(s, sma_series(v, 5));
  rsi_series(std::vector<double>{1, 2}, 14, s);  // too short: all NaN, resized
  expect_near_series(s, {kNan, kNan});
  // The three series must grow from 3, shrink from 900 and fill from empty to reach 80 values.
  Macd m{Series(3, 1.0), Series(900, 1.0), {}};
  macd_series(v, 12, 26, 9, m);
  const auto fresh = macd_series(v, 12, 26, 9);
  expect_near_series(m.line, fresh.line);
  expect_near_series(m.signal, fresh.signal);
  expect_near_series(m.hist, fresh.hist);
  // Stale values in a reused series never show through: too short for the periods too.
  Macd stale{Series(80, 7.0), Series(80, 7.0), Series(80, 7.0)};
  macd_series(v, 0, 26, 9, stale);
  expect_near_series(stale.line, std::vector<double>(80, kNan));
  Series r(80, 7.0);
  rsi_series(v, 14, r);
  expect_near_series(r, rsi_series(v, 14));
}

TEST(KlineIndicators, FourSlotFormEqualsEachAverageAlone) {
  std::vector<double> v;
  for (int i = 0; i < 300; ++i) v.push_back(50 + std::cos(i * 0.17) * 3);
  // A window of 200 first clears both gaps at index 241, where it spans 42 to 241; a window of 7
  // does so at index 48.
  v[40] = kNan;
  v[41] = kNan;
  // The first row keeps four live windows and takes the fixed four-step loop. The others drop
  // periods 0 and 301, so the live windows are packed together and must still write to their own
  // slots.
  const struct { std::size_t periods[4]; } cases[] = {{{7, 25, 99, 200}}, {{0, 5, 301, 1}}, {{300, 300, 2, 0}}};
  for (const auto& c : cases) {
    Series out[4] = {Series(1000, 3.0), Series(2, 3.0), {}, Series(300, 3.0)};
    sma_series(v, std::span<const std::size_t, 4>(c.periods), std::span<Series, 4>(out));
    for (int k = 0; k < 4; ++k) expect_near_series(out[k], naive_sma(v, c.periods[k]));
  }
}

TEST(KlineIndicators, SetEqualsEachSeriesAlone) {
  std::vector<double> wave;
  for (int i = 0; i < 400; ++i) wave.push_back(50 + std::cos(i * 0.17) * 3 + i * 0.01);
  auto holed = wave;
  holed[100] = kNan;
  auto late_start = wave;
  late_start[0] = kNan;
  // The first two rows take the single pass, since only the first close is tested for being
  // finite. The other four fall back to the separate functions: a missing first close, fewer than
  // 26 closes (twice) and a zero period.
  const struct {
    const char* name;
    std::vector<double> closes;
    std::size_t periods[4];
  } cases[] = {
      {"plain", wave, {7, 25, 99, 200}},
      {"missing close", holed, {7, 25, 99, 200}},
      {"first close missing", late_start, {7, 25, 99, 200}},
      {"shorter than MACD", std::vector<double>(wave.begin(), wave.begin() + 20), {7, 25, 99, 200}},
      {"shorter than RSI", std::vector<double>(wave.begin(), wave.begin() + 14), {1, 2, 3, 4}},
      {"zero period", wave, {0, 25, 99, 200}},
  };
  for (const auto& c : cases) {
    // A reused set full of stale values, as the chart's cache keeps it.
    IndicatorSet set;
    for (auto& s : set.ma) s.assign(500, 9.0);
    set.macd_line.assign(3, 9.0);
    set.rsi.assign(700, 9.0);
    indicator_set(c.closes, std::span<const std::size_t, 4>(c.periods), set);
    // Tolerance 0 demands identical results, which holds because both paths run the same steps in
    // the same order.
    for (int k = 0; k < 4; ++k) expect_near_series(set.ma[k], sma_series(c.closes, c.periods[k]), 0);
    const auto m = macd_series(c.closes, 12, 26, 9);
    expect_near_series(set.macd_line, m.line, 0);
    expect_near_series(set.macd_signal, m.signal, 0);
    expect_near_series(set.macd_hist, m.hist, 0);
    expect_near_series(set.rsi, rsi_series(c.closes, 14), 0);
    // The helper's messages give just an index, so this adds the row's name and stops at the first
    // failing row.
    if (HasFailure()) FAIL() << c.name;
  }
}

}  // namespace
