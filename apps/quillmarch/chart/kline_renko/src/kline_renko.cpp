#include <algorithm>
#include <cmath>

#include <quillmarch/kline_renko.hpp>

namespace quillmarch::kline_renko {

namespace {

// The number of whole boxes from base towards c (at least 1, which the caller has checked):
// the largest n whose brick edge base + dir * box * n does not pass c. The quotient gives it up
// to rounding; the few steps after settle it with the very product the bricks are made of.
double boxes(double c, double base, double box, int dir) {
  auto reached = [&](double n) { return dir > 0 ? base + box * n <= c : base - box * n >= c; };
  double n = std::floor(std::abs(c - base) / box);
  for (int i = 0; i < 4 && n > 1 && !reached(n); ++i) n -= 1;
  for (int i = 0; i < 4 && reached(n + 1); ++i) n += 1;
  return std::max(n, 1.0);
}

void keep_newest(std::vector<RenkoBrick>& out) {
  if (out.size() > kMaxBricks) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxBricks));
}

}  // namespace

std::vector<RenkoBrick> build(std::span<const KlineBar> bars, double box) {
  std::vector<RenkoBrick> out;
  if (bars.empty() || !std::isfinite(box) || !(box > 0)) return out;
  // The anchor comes from the first close that is a number: a bar without one has nothing to
  // anchor on.
  const auto first = std::find_if(bars.begin(), bars.end(), [](const KlineBar& b) { return std::isfinite(b.close); });
  if (first == bars.end()) return out;
  double anchor = box * std::floor(first->close / box);
  int dir = 0;  // 1 after a rising brick, -1 after a falling one
  for (const KlineBar& bar : bars) {
    const double c = bar.close;
    if (!std::isfinite(c)) continue;
    const double up_need = dir < 0 ? 2 : 1;
    const double down_need = dir > 0 ? 2 : 1;
    int d = 0;
    double base = 0;
    if (c >= anchor + box * up_need) {
      d = 1;
      base = anchor + box * (up_need - 1);
    } else if (c <= anchor - box * down_need) {
      d = -1;
      base = anchor - box * (down_need - 1);
    } else {
      continue;
    }
    const double n = boxes(c, base, box, d);
    const auto kept = static_cast<std::size_t>(std::min(n, static_cast<double>(kMaxBricks)));
    const double volume = bar.volume / n;
    for (std::size_t k = 0; k < kept; ++k) {
      const double j = n - static_cast<double>(kept - k);
      out.push_back({base + d * box * j, base + d * box * (j + 1), bar.open_time_ms, volume});
    }
    anchor = base + d * box * n;
    dir = d;
    if (out.size() > 2 * kMaxBricks) keep_newest(out);
  }
  keep_newest(out);
  return out;
}

std::optional<double> box_size(std::span<const KlineBar> candles) {
  const std::size_t n = candles.size();
  if (n < kSizingCandles) return std::nullopt;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = n - 1; i + 14 >= n; --i) {
    const KlineBar& b = candles[i];
    const double prev = candles[i - 1].close;
    const double tr = std::fmax(std::fmax(b.high - b.low, std::abs(b.high - prev)), std::abs(b.low - prev));
    if (std::isfinite(tr) && tr > 0) {
      sum += tr;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  const double half = sum / static_cast<double>(count) * 0.5;
  if (!(half > 0)) return std::nullopt;
  const double magnitude = std::pow(10.0, std::floor(std::log10(half)));
  const double r = half / magnitude;
  const double step = r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10;
  return magnitude * step;
}

}  // namespace quillmarch::kline_renko
