#pragma once
// The area under a chart line.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

#if defined(QM_KLINE_X86)
// fill_area_direct's cover of row y's pixel from a column's eight samples: each sample's share
// worked out side by side, the shares summed one by one in order, as the plain loop does.
__attribute__((target("avx2"))) double area_cover_avx2(const double* tops, int y, double bottom) {
  const __m256d top = _mm256_set1_pd(std::min(y + 1.0, bottom)), row = _mm256_set1_pd(y);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
  alignas(32) double share[8];
  _mm256_store_pd(
      share, _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(top, _mm256_max_pd(row, _mm256_loadu_pd(tops))), zero), one));
  _mm256_store_pd(
      share + 4,
      _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(top, _mm256_max_pd(row, _mm256_loadu_pd(tops + 4))), zero), one));
  double cover = 0;
  for (const double v : share) cover += v;
  return cover;
}
#endif

// Fills the area under a chart line: the polygon from (first x, base) up along a polyline
// whose x never decreases, above the base, and down from its last point to (last x, base).
// Qt's rasteriser sorts the crossings of each pixel row and, on a line of thousands of points,
// that grows with the square of them. Here each pixel column is sampled at eight x positions;
// at each the polyline's height is interpolated and the covered share of every pixel below it
// taken exactly. A column's pixels lying wholly under all eight samples take the whole colour:
// those of the columns every sample of which falls on the line are blended afterwards row by
// row, eight columns at a time where the machine allows (each pixel is blended once either
// way). False, with nothing drawn, for any other polygon.
bool fill_area_direct(const DirectImage& img, std::span<const PointF> pts, QRgb colour) {
  const std::size_t n = pts.size();
  if (n < 4) return false;
  const float base = pts[0].y;
  if (pts[n - 1].y != base || pts[1].x != pts[0].x || pts[n - 2].x != pts[n - 1].x) return false;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (pts[i].y > base) return false;
    if (i > 1 && pts[i].x < pts[i - 1].x) return false;
  }
  constexpr int kSamples = 8;
  const double first = pts[1].x + img.dx, last = pts[n - 2].x + img.dx, bottom = base + img.dy;
  const int c0 = static_cast<int>(std::floor(std::max(first, 0.0)));
  const int c1 = static_cast<int>(std::ceil(std::min(last, static_cast<double>(img.w))));
  const std::uint32_t pm = qPremultiply(colour);
  // Per column from c0: the rows [whole_from, whole_to) left for the row-by-row pass.
  thread_local std::vector<int> whole_from, whole_to;
  const auto width = static_cast<std::size_t>(std::max(c1 - c0, 0));
  whole_from.assign(width, 0);
  whole_to.assign(width, 0);
  int rows_from = img.h, rows_to = 0;
  std::size_t seg = 1;  // the polyline's segment [seg, seg + 1] holding the sample
  for (int cx = c0; cx < c1; ++cx) {
    std::array<double, kSamples> tops;
    int valid = 0;
    double high = bottom, low = -1e30;  // the highest and lowest top among the samples
    for (int k = 0; k < kSamples; ++k) {
      const double x = cx + (k + 0.5) / kSamples;
      if (x < first || x > last) continue;
      while (seg + 2 < n - 1 && pts[seg + 1].x + img.dx < x) ++seg;
      const double ax = pts[seg].x + img.dx, bx = pts[seg + 1].x + img.dx;
      const double ay = pts[seg].y + img.dy, by = pts[seg + 1].y + img.dy;
      const double t = bx > ax ? std::clamp((x - ax) / (bx - ax), 0.0, 1.0) : 1.0;
      const double top = ay + (by - ay) * t;
      tops[static_cast<std::size_t>(valid++)] = top;
      high = std::min(high, top), low = std::max(low, top);
    }
    if (valid == 0) continue;
    const int r0 = static_cast<int>(std::floor(std::max(high, 0.0)));
    const int r1 = static_cast<int>(std::ceil(std::min(bottom, static_cast<double>(img.h))));
    const std::uint32_t full =
        valid == kSamples ? pm : byte_mul(pm, static_cast<std::uint32_t>(valid * 255 / kSamples));
    // The whole rows: y >= low and y + 1 <= bottom.
    int skip_from = r1, skip_to = r1;
    if (valid == kSamples) {
      skip_from = std::clamp(static_cast<int>(std::ceil(low)), r0, r1);
      skip_to = std::clamp(static_cast<int>(std::floor(bottom)), skip_from, r1);
      if (skip_to > skip_from) {
        const auto c = static_cast<std::size_t>(cx - c0);
        whole_from[c] = skip_from, whole_to[c] = skip_to;
        rows_from = std::min(rows_from, skip_from), rows_to = std::max(rows_to, skip_to);
      } else {
        skip_from = skip_to = r1;
      }
    }
    std::uint32_t* px = img.bits + static_cast<qsizetype>(r0) * img.words_per_line + cx;
    for (int y = r0; y < r1; ++y, px += img.words_per_line) {
      if (y == skip_from) {
        y = skip_to - 1;
        px += static_cast<qsizetype>(skip_to - skip_from - 1) * img.words_per_line;
        continue;
      }
      if (y >= low && y + 1 <= bottom) {
        blend(*px, full);
        continue;
      }
      double cover = 0;
#if defined(QM_KLINE_X86)
      if (valid == kSamples && simd::kAvx2)
        cover = area_cover_avx2(tops.data(), y, bottom);
      else
#endif
        for (int k = 0; k < valid; ++k)
          cover += std::clamp(
              std::min(y + 1.0, bottom) - std::max(static_cast<double>(y), tops[static_cast<std::size_t>(k)]), 0.0,
              1.0);
      const auto c = static_cast<std::uint32_t>(cover / kSamples * 255 + 0.5);
      if (c) blend(*px, c >= 255 ? pm : byte_mul(pm, c));
    }
  }
  // The whole rows, row by row.
  for (int y = rows_from; y < rows_to; ++y) {
    std::uint32_t* row = img.bits + static_cast<qsizetype>(y) * img.words_per_line + c0;
    std::size_t c = 0;
#if defined(QM_KLINE_X86)
    if (simd::kAvx2) c = blend_under_avx2(row, whole_from.data(), whole_to.data(), width, y, pm);
#endif
    for (; c < width; ++c)
      if (whole_from[c] <= y && y < whole_to[c]) blend(row[c], pm);
  }
  return true;
}

}  // namespace
}  // namespace quillmarch::kline_render
