#pragma once
// What the panel's source files share: saturating conversions, the view's clamps and the
// wrapper that lets a callback reach the panel only while it exists.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <quillmarch/kline_panel.hpp>

namespace quillmarch::kline_panel {

namespace detail {

// Smallest change of a float view value that counts as a change.
inline constexpr float kFloatEps = 1.1920929e-7f;

// Float to integer conversions saturate: NaN gives 0, out of range gives the nearest end.
inline std::int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

inline std::size_t sat_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// clamp that turns NaN into the low end.
inline float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

inline float plot_width_of(float canvas_width) { return std::max(canvas_width - kPlotInset, 1.0f); }

// The bars across for a series of n bars: between min(n, 6) and n, at least 1.
inline float bars_across(float visible, std::size_t n) {
  const float lo = static_cast<float>(std::min<std::size_t>(n, 6));
  const float c = std::isnan(visible) ? 1.0f : std::clamp(visible, lo, static_cast<float>(n));
  return std::max(c, 1.0f);
}

}  // namespace detail

template <class F>
auto KlinePanel::weakly(F fn) const {
  return [weak = std::weak_ptr<KlinePanel*>(alive_), fn = std::move(fn)](auto&&... args) {
    if (auto self = weak.lock()) fn(**self, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace quillmarch::kline_panel
