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
    // The target's range is [min, 2^digits): min is 0 or -2^digits, and every value below
    // 2^digits truncates to at most max. Powers of two are exact in any floating type, so the
    // comparisons are exact in the source's own type (bins and pixels take this path per item).
    constexpr S low = static_cast<S>(L::min());
    constexpr S past = [] {
      S v = 1;
      for (int i = 0; i < L::digits; ++i) v *= 2;
      return v;
    }();
    if (std::isnan(value)) return T{0};
    if (value <= low) return L::min();
    if (value >= past) return L::max();
    return static_cast<T>(value);
  } else {
    if (std::cmp_less(value, L::min())) return L::min();
    if (std::cmp_greater(value, L::max())) return L::max();
    return static_cast<T>(value);
  }
}

}  // namespace saturating
