#pragma once
// The price pane's lines put together from their columns: a line's points from its x and y,
// the points of its finite values only, and whether any of them leaves the plot. The busy 4K
// chart's thirteen lines of 5,000 bars go through these some 60,000 points a frame, one value
// at a time in the plain forms; with AVX they take eight points a step (four for the check).
// The frames of each way taken in turn in one run, the overlays handed to a sink that drops
// every shape (their work beside their pixels, as bench/kline_render_bench's BM_LayerShapes
// times it) went from 0.25-0.37 ms to 0.17-0.25 ms, the layer with its pixels took 0.14-0.15 ms
// less, and the busy 4K frame 0.04-0.32 ms less (four runs). The plain forms are what a
// processor without AVX runs; kline_render_dispatch_test.cpp holds the two to the same shapes.
//
// Included by layers_overlays.cpp only: the code is in an anonymous namespace.

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include <quillmarch/kline_render.hpp>

#include "simd.hpp"

namespace quillmarch::kline_render {
namespace {

// Each (x[i], y[i]) into out[i] for i below n.
inline void points_of_plain(const float* x, const float* y, PointF* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = {x[i], y[i]};
}

// The points (x[j], y[j]) of the finite values v[j], j below k, written to out in order; their
// number. A point is written for every value and the next one written over it when the value
// is not finite, so the loop takes no branch on it.
inline std::size_t finite_points_plain(const double* v, const float* x, const float* y, PointF* out, std::size_t k) {
  std::size_t n = 0;
  for (std::size_t j = 0; j < k; ++j) {
    out[n] = {x[j], y[j]};
    n += static_cast<std::size_t>(std::isfinite(v[j]));
  }
  return n;
}

// Whether some point lies outside the rectangle (a NaN coordinate counts as inside, as the
// compares take it).
inline bool leaves_plain(const ClipRect& r, std::span<const PointF> pts) {
  bool outside = false;
  for (const PointF& p : pts) outside |= (p.x < r.min_x) | (p.x > r.max_x) | (p.y < r.min_y) | (p.y > r.max_y);
  return outside;
}

#if defined(QM_KLINE_X86)
// Eight x and eight y into eight points.
__attribute__((target("avx"), always_inline)) inline void eight_points(const float* x, const float* y, PointF* out) {
  const __m256 xs = _mm256_loadu_ps(x), ys = _mm256_loadu_ps(y);
  const __m256 lo = _mm256_unpacklo_ps(xs, ys), hi = _mm256_unpackhi_ps(xs, ys);
  _mm256_storeu_ps(&out[0].x, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(&out[4].x, _mm256_permute2f128_ps(lo, hi, 0x31));
}

__attribute__((target("avx"))) void points_of_avx(const float* x, const float* y, PointF* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) eight_points(x + i, y + i, out + i);
  points_of_plain(x + i, y + i, out + i, n - i);
}

// finite_points_plain(), eight values at a time where all eight are finite (an average's values
// are, but for its first period), the plain way for any eight that are not.
__attribute__((target("avx"))) std::size_t finite_points_avx(const double* v, const float* x, const float* y,
                                                             PointF* out, std::size_t k) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  std::size_t n = 0, j = 0;
  for (; j + 8 <= k; j += 8) {
    // |v| < infinity: false for an infinity and for a NaN, as std::isfinite.
    const __m256d a = _mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(v + j), magnitude), inf, _CMP_LT_OQ);
    const __m256d b = _mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(v + j + 4), magnitude), inf, _CMP_LT_OQ);
    if (_mm256_movemask_pd(_mm256_and_pd(a, b)) == 0xf) {
      eight_points(x + j, y + j, out + n);
      n += 8;
    } else {
      n += finite_points_plain(v + j, x + j, y + j, out + n, 8);
    }
  }
  return n + finite_points_plain(v + j, x + j, y + j, out + n, k - j);
}

// leaves_plain(), four points a step, by the same ordered compares.
__attribute__((target("avx"))) bool leaves_avx(const ClipRect& r, std::span<const PointF> pts) {
  const __m256 low = _mm256_setr_ps(r.min_x, r.min_y, r.min_x, r.min_y, r.min_x, r.min_y, r.min_x, r.min_y);
  const __m256 high = _mm256_setr_ps(r.max_x, r.max_y, r.max_x, r.max_y, r.max_x, r.max_y, r.max_x, r.max_y);
  __m256 out = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= pts.size(); i += 4) {
    const __m256 p = _mm256_loadu_ps(&pts[i].x);
    out = _mm256_or_ps(out, _mm256_or_ps(_mm256_cmp_ps(p, low, _CMP_LT_OQ), _mm256_cmp_ps(p, high, _CMP_GT_OQ)));
  }
  return _mm256_movemask_ps(out) != 0 || leaves_plain(r, pts.subspan(i));
}
#endif

inline void points_of(const float* x, const float* y, PointF* out, std::size_t n) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) {
    points_of_avx(x, y, out, n);
    return;
  }
#endif
  points_of_plain(x, y, out, n);
}

inline std::size_t finite_points(const double* v, const float* x, const float* y, PointF* out, std::size_t k) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) return finite_points_avx(v, x, y, out, k);
#endif
  return finite_points_plain(v, x, y, out, k);
}

inline bool leaves(const ClipRect& r, std::span<const PointF> pts) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) return leaves_avx(r, pts);
#endif
  return leaves_plain(r, pts);
}

}  // namespace
}  // namespace quillmarch::kline_render
