#pragma once
// Arithmetic on file times, which may be any 64-bit value: nothing here overflows.
#include <cmath>
#include <cstdint>
#include <limits>

#include <saturating/saturating.hpp>

namespace quillmarch::kline_draw::detail {

inline std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t sub_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a - b taken exactly as an integer, then as a 64-bit float.
inline double diff_f64(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

// Nearest integer, halves away from zero; NaN gives 0 and values past the range saturate.
inline std::int64_t round_to_i64(double v) { return saturating::cast<std::int64_t>(std::round(v)); }

}  // namespace quillmarch::kline_draw::detail
