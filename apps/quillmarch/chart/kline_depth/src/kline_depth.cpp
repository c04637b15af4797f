#include <cmath>
#include <limits>
#include <map>

#include <quillmarch/kline_depth.hpp>

namespace quillmarch::kline_depth {

namespace {

// Nearest whole number (halves away from zero), saturating at the 64-bit limits; NaN is 0.
std::int64_t round_saturating(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Quotient rounded towards minus infinity; d > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t d) {
  std::int64_t q = a / d;
  if (a % d != 0 && a < 0) --q;
  return q;
}

}  // namespace

std::vector<DepthBucket> bucket_levels(std::span<const std::pair<double, double>> levels, std::int64_t bucket_ticks,
                                       double tick, double lo, double hi) {
  std::vector<DepthBucket> out;
  if (!(tick > 0) || bucket_ticks <= 0) return out;
  std::map<std::int64_t, std::pair<double, double>> sums;
  for (const auto& [price, size] : levels) {
    if (!(lo <= price && price <= hi) || size <= 0) continue;
    const std::int64_t key = floor_div(round_saturating(price / tick), bucket_ticks);
    auto& s = sums[key];
    s.first += price * size;
    s.second += size;
  }
  out.reserve(sums.size());
  const double width = static_cast<double>(bucket_ticks);
  for (const auto& [key, s] : sums)
    out.push_back({key, tick * ((static_cast<double>(key) + 0.5) * width), s.first, s.second});
  return out;
}

double max_notional(std::span<const DepthBucket> bids, std::span<const DepthBucket> asks) {
  // Joining the sides by key keeps each key's larger notional, so the largest of all is the
  // largest notional of either side.
  double best = 0.0;
  for (const auto& b : bids) best = std::fmax(best, b.notional);
  for (const auto& a : asks) best = std::fmax(best, a.notional);
  return best;
}

}  // namespace quillmarch::kline_depth
