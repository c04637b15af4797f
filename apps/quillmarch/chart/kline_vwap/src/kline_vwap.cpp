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
  if (bars.empty() || interval_ms >= kDayMs) return false;
  const std::size_t n = bars.size();
  for (auto* s : {&b.vwap, &b.upper1, &b.lower1, &b.upper2, &b.lower2}) s->assign(n, kNan);
  double vol = 0;
  double mean = 0;
  double spread = 0;
  bool partial = false;
  std::int64_t day = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& bar = bars[i];
    const std::int64_t d = day_of(bar.open_time_ms);
    if (i == 0 || d != day) {
      vol = mean = spread = 0;
      partial = !at_midnight(bar.open_time_ms);
      day = d;
    }
    if (partial) continue;
    const double v = bar.volume;
    const double p = (bar.high + bar.low + bar.close) / 3.0;
    if (std::isfinite(v) && v > 0 && std::isfinite(p)) {
      vol += v;
      const double delta = p - mean;
      mean += v * delta / vol;
      spread += v * delta * (p - mean);
    }
    if (vol > 0) {
      const double sd = std::sqrt(std::max(spread / vol, 0.0));
      b.vwap[i] = mean;
      b.upper1[i] = mean + sd;
      b.lower1[i] = mean - sd;
      b.upper2[i] = mean + 2 * sd;
      b.lower2[i] = mean - 2 * sd;
    }
  }
  return true;
}

}  // namespace quillmarch::kline_vwap
