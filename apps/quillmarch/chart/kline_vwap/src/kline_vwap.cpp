/*
 * Computes the bands in one pass, keeping a running volume, mean and weighted sum of squared
 * deviations that restart whenever a bar falls outside the current UTC day. The overload returning
 * an optional wraps the one that writes into the caller's bands.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/kline_vwap.hpp>

namespace quillmarch::kline_vwap {

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::int64_t day_of(std::int64_t t) { return t / kDayMs - (t % kDayMs < 0 ? 1 : 0); }
bool at_midnight(std::int64_t t) { return t % kDayMs == 0; }
}  // namespace

std::optional<VwapBands> session_vwap(std::span<const kline_data::KlineBar> bars, std::int64_t interval_ms) {
  VwapBands b;
  if (!session_vwap(bars, interval_ms, b)) return std::nullopt;
  return b;
}

bool session_vwap(std::span<const kline_data::KlineBar> bars, std::int64_t interval_ms, VwapBands& b) {
  // Must come before the resizing, since a refused call leaves the bands as they were.
  if (bars.empty() || interval_ms >= kDayMs) return false;
  const std::size_t n = bars.size();
  // Sized without filling: every element is written once below.
  double* out[5];
  std::size_t k = 0;
  for (auto* s : {&b.vwap, &b.upper1, &b.lower1, &b.upper2, &b.lower2}) {
    s->resize(n);
    out[k++] = s->data();
  }
  double vol = 0;
  double mean = 0;
  double spread = 0;
  bool partial = false;
  // The current UTC day as [first, last] (clipped to the i64 range); a bar outside it starts a
  // new one, so the day is worked out only at its boundaries.
  std::int64_t first = 0;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& bar = bars[i];
    const std::int64_t t = bar.open_time_ms;
    // Without the i == 0 test, a bar at time 0 would match the initial bounds, and the next bar
    // would wrongly open a new, partial day.
    if (i == 0 || t < first || t > last) {
      vol = mean = spread = 0;
      partial = !at_midnight(t);
      const std::int64_t d = day_of(t);
      if (__builtin_mul_overflow(d, kDayMs, &first)) first = std::numeric_limits<std::int64_t>::min();
      if (__builtin_mul_overflow(d + 1, kDayMs, &last))
        last = std::numeric_limits<std::int64_t>::max();
      else
        last -= 1;
    }
    double vwap = kNan;
    double sd = kNan;
    if (!partial) {
      const double v = bar.volume;
      const double p = (bar.high + bar.low + bar.close) / 3.0;
      if (std::isfinite(v) && v > 0 && std::isfinite(p)) {
        vol += v;
        // delta is taken from the old mean and the spread uses both old and new. Prices 10 and 20
        // with volume 1 each give delta 10, mean 15, spread 10 * 5 = 50, and a deviation of
        // sqrt(50 / 2) = 5.
        const double delta = p - mean;
        mean += v * delta / vol;
        spread += v * delta * (p - mean);
      }
      // Until a usable bar arrives the volume is 0, and the values stay NaN.
      if (vol > 0) {
        vwap = mean;
        sd = std::sqrt(std::max(spread / vol, 0.0));
      }
    }
    out[0][i] = vwap;
    out[1][i] = vwap + sd;
    out[2][i] = vwap - sd;
    out[3][i] = vwap + 2 * sd;
    out[4][i] = vwap - 2 * sd;
  }
  return true;
}

}  // namespace quillmarch::kline_vwap
