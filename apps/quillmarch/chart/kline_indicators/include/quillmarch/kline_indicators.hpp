#pragma once
// Indicator series of the chart: one value per input value, in order; NaN marks no value.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quillmarch::kline_indicators {

using Series = std::vector<double>;

// The chart's cached indicator series, all over the same bars.
struct IndicatorSet {
  Series ma[4];  // in the order of the chart's moving-average slots
  Series macd_line;
  Series macd_signal;
  Series macd_hist;
  Series rsi;
};

struct Macd {
  Series line;
  Series signal;
  Series hist;
};

// Mean of each window of `period` values ending at the index. A window holding a value that is
// not finite has no mean; later windows are unaffected. All NaN when period is 0 or longer than
// the input.
Series sma_series(std::span<const double> values, std::size_t period);

// Alpha 2 / (period + 1), started at the first finite value without a warm-up; empty for period 0.
Series ema_series(std::span<const double> values, std::size_t period);

// Wilder's RSI; all NaN when period is 0 or there are fewer than period + 1 values. A flat
// series reads 100.
Series rsi_series(std::span<const double> values, std::size_t period);

// EMA(fast) - EMA(slow), its EMA(signal) and their difference; all NaN when the input is shorter
// than the slow period.
Macd macd_series(std::span<const double> values, std::size_t fast, std::size_t slow, std::size_t signal);

// The same into a caller's series, reusing their storage: a chart recomputing on every live
// candle then touches no fresh memory.
void sma_series(std::span<const double> values, std::size_t period, Series& out);
// The four moving-average slots in one pass; each series equals sma_series with its period.
void sma_series(std::span<const double> values, std::span<const std::size_t, 4> periods, std::span<Series, 4> out);
void rsi_series(std::span<const double> values, std::size_t period, Series& out);
void macd_series(std::span<const double> values, std::size_t fast, std::size_t slow, std::size_t signal, Macd& out);

// The chart's set over the closes: the four moving averages of its slots, MACD 12/26/9 and RSI
// 14, each equal to its own series function, in one pass over the closes.
inline constexpr std::size_t kMacdFast = 12;
inline constexpr std::size_t kMacdSlow = 26;
inline constexpr std::size_t kMacdSignal = 9;
inline constexpr std::size_t kRsiPeriod = 14;
void indicator_set(std::span<const double> closes, std::span<const std::size_t, 4> ma_periods, IndicatorSet& out);

// "—" for a value that is not finite, "0.000" for zero, two decimals from 1 up, else four
// significant digits.
std::string format_indicator_value(double value);

}  // namespace quillmarch::kline_indicators
