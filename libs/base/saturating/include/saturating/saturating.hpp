#pragma once
// The one conversion of a number to an integer type. Bins, indices, bucket keys and pixel
// positions computed in floating point go through it, so that a NaN, an infinity or a value
// beyond the type's range never reaches a static_cast (whose result would be undefined).
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace saturating {

// NaN gives 0; values at or beyond the target's minimum or maximum (infinities among them)
// give that limit; other floating values are truncated toward zero (round first for the
// nearest integer). Integer inputs are clamped the same way.
template <std::integral T, class S>
  requires std::is_arithmetic_v<S>
constexpr T cast(S value) noexcept {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_floating_point_v<S>) {
    // long double holds every 64-bit integer limit exactly, so the comparisons are exact.
    const long double v = static_cast<long double>(value);
    if (std::isnan(v)) return T{0};
    if (v <= static_cast<long double>(L::min())) return L::min();
    if (v >= static_cast<long double>(L::max())) return L::max();
    return static_cast<T>(v);
  } else {
    if (std::cmp_less(value, L::min())) return L::min();
    if (std::cmp_greater(value, L::max())) return L::max();
    return static_cast<T>(value);
  }
}

}  // namespace saturating
