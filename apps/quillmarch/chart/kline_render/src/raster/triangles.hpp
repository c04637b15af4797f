#pragma once
// Triangles and small convex polygons (markers), one by one and eight side by side.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "rounded.hpp"

namespace quillmarch::kline_render {
namespace {

#if defined(QM_KLINE_X86)
// A triangle's pixels, given its edges as (nx, ny, c) (n . p + c is the distance outside the
// edge): each pixel of the box measured, four at a time, with fill_convex_rows' arithmetic
// (the same products and sums in the same order), so the pixels are those it gives. Four
// covered pixels inside the box are blended in one register with blend()'s arithmetic written
// without its branches (a clear share leaves the pixel as it is, an opaque one replaces it).
__attribute__((target("avx2"))) void triangle_avx2(const DirectImage& img, int px0, int px1, int py0, int py1,
                                                   const std::array<double, 9>& e, std::uint32_t pm) {
  const __m256d lanes = _mm256_setr_pd(0.5, 1.5, 2.5, 3.5), far = _mm256_set1_pd(-1e30);
  const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
  const __m256d v255 = _mm256_set1_pd(255);
  const __m256d nx0 = _mm256_set1_pd(e[0]), ny0 = _mm256_set1_pd(e[1]), c0 = _mm256_set1_pd(e[2]);
  const __m256d nx1 = _mm256_set1_pd(e[3]), ny1 = _mm256_set1_pd(e[4]), c1 = _mm256_set1_pd(e[5]);
  const __m256d nx2 = _mm256_set1_pd(e[6]), ny2 = _mm256_set1_pd(e[7]), c2 = _mm256_set1_pd(e[8]);
  const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(pm)), _mm_setzero_si128());
  alignas(16) std::int32_t cover[4];
  for (int y = py0; y < py1; ++y) {
    std::uint32_t* row = img.bits + static_cast<qsizetype>(y) * img.words_per_line;
    const __m256d cy = _mm256_set1_pd(y + 0.5);
    const __m256d y0 = _mm256_mul_pd(ny0, cy), y1 = _mm256_mul_pd(ny1, cy), y2 = _mm256_mul_pd(ny2, cy);
    for (int x = px0; x < px1; x += 4) {
      const __m256d cx = _mm256_add_pd(_mm256_set1_pd(x), lanes);
      const __m256d d0 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(nx0, cx), y0), c0);
      const __m256d d1 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(nx1, cx), y1), c1);
      const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(nx2, cx), y2), c2);
      const __m256d out = _mm256_max_pd(_mm256_max_pd(_mm256_max_pd(far, d0), d1), d2);
      const __m256d c = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(half, out), zero), one);
      const __m128i k = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(c, v255), half));
      if (_mm_testz_si128(k, k)) continue;
      if (x + 4 <= px1) {
        blend4_levels(row + x, k, colour);
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(cover), k);
      for (int i = 0, n = std::min(4, px1 - x); i < n; ++i) {
        const auto level = static_cast<std::uint32_t>(cover[i]);
        if (level) blend(row[x + i], level >= 255 ? pm : byte_mul(pm, level));
      }
    }
  }
}

// A triangle's edges as (nx, ny, c), n . p + c the distance outside the edge; lane 3 repeats
// edge 0.
struct TriangleEdges {
  alignas(32) double nx[4], ny[4], c[4];
};

// A triangle's three edge functions e = a x + b y + k (in the box's frame) over groups of four
// columns in two rows, a row's columns in lanes 0 to 3 and the next row's in lanes 4 to 7: their
// values at the pixel centres of the first group of rows row_first and row_first + 1 (f), and
// what they gain a group to the right (s) and a row pair down (t).
struct EdgeGroups {
  __m256 f0, f1, f2, s0, s1, s2, t0, t1, t2;
};

__attribute__((target("avx2"), always_inline)) inline EdgeGroups edge_groups(const float* a, const float* b,
                                                                             const float* k, int row_first) {
  const __m256 col_lanes = _mm256_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
  const __m256 row_lanes = _mm256_add_ps(_mm256_setr_ps(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f),
                                         _mm256_set1_ps(static_cast<float>(row_first)));
  const __m256 f0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(b[0]), row_lanes), _mm256_set1_ps(k[0])),
                                  _mm256_mul_ps(_mm256_set1_ps(a[0]), col_lanes));
  const __m256 f1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(b[1]), row_lanes), _mm256_set1_ps(k[1])),
                                  _mm256_mul_ps(_mm256_set1_ps(a[1]), col_lanes));
  const __m256 f2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(b[2]), row_lanes), _mm256_set1_ps(k[2])),
                                  _mm256_mul_ps(_mm256_set1_ps(a[2]), col_lanes));
  return {f0,
          f1,
          f2,
          _mm256_set1_ps(4 * a[0]),
          _mm256_set1_ps(4 * a[1]),
          _mm256_set1_ps(4 * a[2]),
          _mm256_set1_ps(2 * b[0]),
          _mm256_set1_ps(2 * b[1]),
          _mm256_set1_ps(2 * b[2])};
}

// One pixel's level as triangle_avx2 measures it, in double precision.
__attribute__((target("avx2"))) std::uint32_t triangle_level(const TriangleEdges& e, int px, int py) {
  const double x = px + 0.5, y = py + 0.5;
  double out = -1e30;
  for (int i = 0; i < 3; ++i) out = std::max(out, e.nx[i] * x + e.ny[i] * y + e.c[i]);
  return static_cast<std::uint32_t>(std::clamp(0.5 - out, 0.0, 1.0) * 255 + 0.5);
}

// The pixel loop of a triangle measured in single precision: eight pixels at a time (two rows
// of four columns) from column gx0 (at most px0) and row py0, rows row_first .. row_last
// (counted from py0) and all the box's columns; lanes left of px0 or right of the box are masked
// off. Each edge's value at a pixel centre (u + 0.5, v + 0.5) counted from (gx0, py0) is
// k + a (u + 0.5) + b (v + 0.5), stepped along a row four columns at a time and
// down two rows at a time. A pixel whose level floor(clamp(v, 0, 255.5)) is the same at v - margin
// and v + margin has that level; the others get recheck(x, y), the double-precision level.
// Pixels past the box in a register's spare lanes keep level 0 and are written back as they were.
template <class Recheck>
__attribute__((target("avx2"))) void triangle_rows_f32(const DirectImage& img, int gx0, int px0, int px1, int py0,
                                                       int py1, int row_first, int row_last, const float* a,
                                                       const float* b, const float* k, float margin, std::uint32_t pm,
                                                       Recheck&& recheck) {
  const __m256 eps = _mm256_set1_ps(margin);
  const EdgeGroups eg = edge_groups(a, b, k, row_first);
  const __m256 s0 = eg.s0, s1 = eg.s1, s2 = eg.s2, t0 = eg.t0, t1 = eg.t1, t2 = eg.t2;
  __m256 f0 = eg.f0, f1 = eg.f1, f2 = eg.f2;
  // v below a quarter has level 0 at either end of the margin, and above 255.5 level 255.
  const __m256 low = _mm256_set1_ps(0.25f), top = _mm256_set1_ps(255.5f);
  const __m256i col_index = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  // A row's columns 0 to 3 in lanes 0 to 3, the next row's in lanes 4 to 7.
  const LevelBlend lb = level_blend();
  const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pm)), lb.zero);
  alignas(32) std::int32_t level[8];
  // The image's fields in locals: the pixel stores may alias them.
  const qsizetype stride = img.words_per_line;
  std::uint32_t* const bits = img.bits;
  const int img_w = img.w, img_h = img.h;
  // The last group of a row may reach past the box, the last two rows past its last row: the
  // lanes outside are masked off. Whether every group lies inside the image, decided once.
  const int groups = (px1 - gx0 + 3) / 4;
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i first_cols = _mm256_cmpgt_epi32(col_index, _mm256_set1_epi32(px0 - gx0 - 1));
  const __m256i last_cols = _mm256_cmpgt_epi32(_mm256_set1_epi32(px1 - gx0 - 4 * (groups - 1)), col_index);
  const bool inside = gx0 + 4 * groups <= img_w && py0 + row_last + 1 < img_h;
  for (int y = py0 + row_first, y_end = py0 + row_last; y <= y_end;
       y += 2, f0 = _mm256_add_ps(f0, t0), f1 = _mm256_add_ps(f1, t1), f2 = _mm256_add_ps(f2, t2)) {
    __m256 d0 = f0, d1 = f1, d2 = f2;
    std::uint32_t* row = bits + static_cast<qsizetype>(y) * stride;
    const __m256i rows = y + 1 >= py1 ? _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0) : ones;
    const bool both_rows = inside || y + 1 < img_h;
    for (int g = 0, x = gx0; g < groups;
         ++g, x += 4, d0 = _mm256_add_ps(d0, s0), d1 = _mm256_add_ps(d1, s1), d2 = _mm256_add_ps(d2, s2)) {
      const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_min_ps(_mm256_min_ps(d0, d1), d2), low), top);
      __m256i in_box = g == 0 ? _mm256_and_si256(rows, first_cols) : rows;
      if (g + 1 == groups) in_box = _mm256_and_si256(in_box, last_cols);
      __m256i hi = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(v, eps)), in_box);
      // Level 0 at the upper end of the margin is level 0 at the lower end too.
      if (_mm256_testz_si256(hi, hi)) continue;
      const __m256i lo = _mm256_cvttps_epi32(_mm256_sub_ps(v, eps));
      const __m256i same = _mm256_or_si256(_mm256_cmpeq_epi32(lo, hi), _mm256_xor_si256(in_box, ones));
      if (const int doubt = ~_mm256_movemask_ps(_mm256_castsi256_ps(same)) & 0xff) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(level), hi);
        for (int i = 0; i < 8; ++i)
          if (doubt >> i & 1) level[i] = static_cast<std::int32_t>(recheck(x + (i & 3), y + (i >> 2)));
        hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(level));
        if (_mm256_testz_si256(hi, hi)) continue;
      }
      if (inside || (x + 4 <= img_w && both_rows)) {
        blend_two_rows4(row + x, stride, hi, colour, lb);
        continue;
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(level), hi);
      for (int i = 0; i < 8; ++i) {
        const auto l = static_cast<std::uint32_t>(level[i]);
        if (l) blend(row[static_cast<qsizetype>(i >> 2) * stride + x + (i & 3)], l >= 255 ? pm : byte_mul(pm, l));
      }
    }
  }
}

// triangle_avx2's pixels, measured in single precision eight at a time (two rows of four
// columns) from the box's corner, where the numbers are small. A pixel's level is
// floor(clamp(v, 0, 255.5)) with v = 128 - 255 * outside = min over the edges of
// 128 - 255 * (n . p + c), each edge's term stepped along a row four columns at a time. The
// single-precision v strays from the double-precision one by at most a bound worked out from the
// sizes involved, so a pixel whose level is the same at either end of that bound has exactly
// triangle_avx2's level, and the few others are measured again in double precision. Pixels past
// the box in a register's spare lanes keep level 0 and are written back as they were. False,
// with nothing drawn, for a box too large for the bound to stay small.
__attribute__((target("avx2"))) bool triangle_f32_avx2(const DirectImage& img, int px0, int px1, int py0, int py1,
                                                       const TriangleEdges& e, std::uint32_t pm) {
  const int w = px1 - px0, h = py1 - py0;
  if (w <= 0 || h <= 0) return true;
  if (w > 64 || h > 64) return false;
  // Each edge's 128 - 255 * (n . p + c), p counted from the box's corner: a * x + b * y + k.
  const __m256d nx = _mm256_load_pd(e.nx), ny = _mm256_load_pd(e.ny), nc = _mm256_load_pd(e.c);
  const __m256d at =
      _mm256_add_pd(_mm256_add_pd(nc, _mm256_mul_pd(nx, _mm256_set1_pd(px0))), _mm256_mul_pd(ny, _mm256_set1_pd(py0)));
  const __m256d m255 = _mm256_set1_pd(-255), sign = _mm256_set1_pd(-0.0);
  alignas(16) float a[4], b[4], k[4];
  _mm_store_ps(a, _mm256_cvtpd_ps(_mm256_mul_pd(m255, nx)));
  _mm_store_ps(b, _mm256_cvtpd_ps(_mm256_mul_pd(m255, ny)));
  _mm_store_ps(k, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_set1_pd(128), _mm256_mul_pd(m255, at))));
  // The largest |at| (the corner's distances) and |c| over the edges.
  double corner = 0, far_c = 0;
  {
    alignas(32) double ats[4], cs[4];
    _mm256_store_pd(ats, _mm256_andnot_pd(sign, at)), _mm256_store_pd(cs, _mm256_andnot_pd(sign, nc));
    corner = std::max({ats[0], ats[1], ats[2]}), far_c = std::max({cs[0], cs[1], cs[2]});
  }
  // Every single-precision rounding (the factors, each product and sum, each step along a row
  // or down to the next two rows) is at most 2^-24 of a term no larger than
  // 255 * (lane coordinates + corner) + 128; the double-precision measure rounds at the
  // pixel's full coordinates.
  const double lanes = (w + 4.0) + (h + 2.0), steps = w / 4 + h / 2 + 8;
  const double stray = 0x1p-24 * steps * (255 * (lanes + corner) + 128) +
                       255 * 0x1p-49 * (std::abs(px0) + std::abs(py0) + lanes + far_c);
  const double margin = 2 * stray + 1e-4;
  if (!(margin < 0.05)) return false;
  // The rows that can be touched. A pixel whose centre lies 0.5 or more past an edge has level
  // 0, and so has one within a slack of that in double precision. With u and v a pixel's column
  // and row counted from the box's corner, a pixel can be touched only where, for every edge,
  // n.x (u + 0.5) + n.y (v + 0.5) + at < 0.5 + slack: where n.y > 0, v < p + q u, and where
  // n.y < 0, v > p + q u, with q = -n.x / n.y and p = (0.5 + slack - at - n.x / 2) / n.y - 0.5,
  // taken at the box's column where it is loosest. An edge all but upright bounds no rows. The
  // bounds are rounded to single precision: that error stays far below the slack, which is at
  // least that many rows (|n.y| <= 1), and the slack only widens what is measured, never a
  // level. (The rows above and below a marker's triangle are most of its box's empty groups.)
  int row_first, row_last;
  {
    constexpr double kSlack = 1.0 / 16;
    const __m256d inf = _mm256_set1_pd(HUGE_VAL), dzero = _mm256_setzero_pd(), dhalf = _mm256_set1_pd(0.5);
    const __m256d q = _mm256_div_pd(_mm256_xor_pd(nx, sign), ny);
    const __m256d p = _mm256_sub_pd(
        _mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(0.5 + kSlack), at), _mm256_mul_pd(nx, dhalf)), ny),
        dhalf);
    const __m256d across = _mm256_mul_pd(q, _mm256_set1_pd(w - 1));
    // A bound "below b" is kept as b, one "above b" as -b - 1 (none: infinity), so that the last
    // row is the smallest of the first truncated (at most the box's last) and the first minus
    // the smallest of the others truncated (at least 0).
    const __m256d below = _mm256_blendv_pd(inf, _mm256_add_pd(p, _mm256_max_pd(across, dzero)),
                                           _mm256_cmp_pd(ny, _mm256_set1_pd(1e-3), _CMP_GT_OQ));
    const __m256d above = _mm256_blendv_pd(
        inf, _mm256_sub_pd(_mm256_xor_pd(_mm256_add_pd(p, _mm256_min_pd(across, dzero)), sign), _mm256_set1_pd(1)),
        _mm256_cmp_pd(ny, _mm256_set1_pd(-1e-3), _CMP_LT_OQ));
    __m256 m = _mm256_set_m128(_mm256_cvtpd_ps(above), _mm256_cvtpd_ps(below));
    m = _mm256_min_ps(m, _mm256_permute_ps(m, 0b01001110));
    const float last = static_cast<float>(h - 1);
    m = _mm256_min_ps(_mm256_min_ps(m, _mm256_permute_ps(m, 0b10110001)),
                      _mm256_setr_ps(last, last, last, last, 0, 0, 0, 0));
    const __m256i rows = _mm256_cvttps_epi32(m);
    row_first = -_mm_cvtsi128_si32(_mm256_extracti128_si256(rows, 1)), row_last = _mm256_cvtsi256_si32(rows);
  }
  triangle_rows_f32(img, px0, px0, px1, py0, py1, row_first, row_last, a, b, k, static_cast<float>(margin), pm,
                    [&](int x, int y) { return triangle_level(e, x, y); });
  return true;
}

// fill_convex_direct for a triangle: the same box and edges, the three edges worked out side by
// side (the same operations in the same order for each).
// A triangle's set-up for drawing, worked out by prepare_triangle(): nothing to draw, refused
// (an edge of no length), a small box measured in single precision from (gx0, py0) with its
// factors and rows, or any other (the double-precision edges decide); with what the
// double-precision edges are made from.
struct TrianglePrep {
  enum Kind { kNothing, kRefused, kSmall, kOther } kind = kNothing;
  int gx0 = 0, px0 = 0, px1 = 0, py0 = 0, py1 = 0, row_first = 0, row_last = 0;
  alignas(16) float a[4], b[4], k[4];
  __m256d dx, dy, s, ax, ay, turn;
};

__attribute__((target("avx2"))) void prepare_triangle(const DirectImage& img, std::span<const PointF> pts,
                                                      TrianglePrep& p) {
  p.kind = TrianglePrep::kNothing;
  // Lanes: the corners a (0, 1, 2, 0) and the next ones b (1, 2, 0, 1), picked from the six
  // coordinates x0 y0 x1 y1 x2 y2.
  static_assert(sizeof(PointF) == 2 * sizeof(float));
  const __m256 all = _mm256_set_m128(
      _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pts.data() + 2))), _mm_loadu_ps(&pts[0].x));
  const auto pick = [&](__m256i lanes) __attribute__((target("avx2"))) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_permutevar8x32_ps(all, lanes)));
  };
  const __m256d pax = pick(_mm256_setr_epi32(0, 2, 4, 0, 0, 0, 0, 0)),
                pay = pick(_mm256_setr_epi32(1, 3, 5, 1, 0, 0, 0, 0));
  const __m256d pbx = pick(_mm256_setr_epi32(2, 4, 0, 2, 0, 0, 0, 0)),
                pby = pick(_mm256_setr_epi32(3, 5, 1, 3, 0, 0, 0, 0));
  // The area summed corner by corner, in order.
  const __m256d cross = _mm256_sub_pd(_mm256_mul_pd(pax, pby), _mm256_mul_pd(pbx, pay));
  const __m128d c01 = _mm256_castpd256_pd128(cross);
  const double area =
      (_mm_cvtsd_f64(c01) + _mm_cvtsd_f64(_mm_unpackhi_pd(c01, c01))) + _mm_cvtsd_f64(_mm256_extractf128_pd(cross, 1));
  if (std::fabs(area) < 1e-9) return;  // no area: nothing to paint
  const __m256d ox = _mm256_set1_pd(img.dx), oy = _mm256_set1_pd(img.dy);
  const __m256d ax = _mm256_add_pd(pax, ox), ay = _mm256_add_pd(pay, oy);
  const __m256d turn = _mm256_set1_pd(area > 0 ? 1 : -1), sign = _mm256_set1_pd(-0.0);
  // The corners' box widened by a pixel and cut to the image, its four sides worked out side by
  // side as (-px0, -py0, px1, py1): with x0 = min(w, the smallest x) and x1 = max(0, the largest),
  // px0 = floor(max(x0 - 1, 0)) = -ceil(min(-x0 + 1, 0)) and px1 = ceil(min(x1 + 1, w)), the
  // same for y (negating is exact, so these are the same numbers).
  int px0, px1, py0, py1;
  {
    const __m256d nax = _mm256_xor_pd(ax, sign), nay = _mm256_xor_pd(ay, sign);
    const __m256d t0 = _mm256_max_pd(_mm256_unpacklo_pd(nax, nay), _mm256_unpackhi_pd(nax, nay));
    const __m256d t1 = _mm256_max_pd(_mm256_unpacklo_pd(ax, ay), _mm256_unpackhi_pd(ax, ay));
    // The largest of -x, -y, x and y over the corners.
    const __m256d m = _mm256_max_pd(_mm256_permute2f128_pd(t0, t1, 0x20), _mm256_permute2f128_pd(t0, t1, 0x31));
    const double iw = img.w, ih = img.h;
    const __m256d sides =
        _mm256_min_pd(_mm256_add_pd(_mm256_max_pd(m, _mm256_setr_pd(-iw, -ih, 0, 0)), _mm256_set1_pd(1)),
                      _mm256_setr_pd(0, 0, iw, ih));
    const __m128i r = _mm256_cvttpd_epi32(_mm256_round_pd(sides, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    px0 = -_mm_cvtsi128_si32(r), py0 = -_mm_extract_epi32(r, 1), px1 = _mm_extract_epi32(r, 2),
    py1 = _mm_extract_epi32(r, 3);
  }
  const __m256d dx = _mm256_sub_pd(_mm256_add_pd(pbx, ox), ax);
  const __m256d dy = _mm256_sub_pd(_mm256_add_pd(pby, oy), ay);
  // sqrt(s) > 0 exactly where s > 0: an edge of no length is left to the general fill.
  const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
  if (_mm256_movemask_pd(_mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_GT_OQ)) != 0xf) {
    p.kind = TrianglePrep::kRefused;
    return;
  }
  const int w = px1 - px0, h = py1 - py0;
  if (w <= 0 || h <= 0) return;
  p.px0 = px0, p.px1 = px1, p.py0 = py0, p.py1 = py1;
  p.dx = dx, p.dy = dy, p.s = s, p.ax = ax, p.ay = ay, p.turn = turn;
  p.kind = TrianglePrep::kOther;
  // The columns are taken four at a time from a multiple of four: a triangle drawn over the one
  // before (markers lie a fraction of a pixel apart) then reads back whole the pixels that one
  // stored, which the processor can hand on from its pending stores instead of waiting for them.
  const int gx0 = px0 & ~3, gw = px1 - gx0;
  if (gw <= 16 && h <= 16 && px1 <= (1 << 20) && py1 <= (1 << 20)) {
    // A small box (a marker's; at most 16 columns from gx0): each edge's 128 - 255 * (n . p + c)
    // as k + a u' + b v', with (u', v') a pixel centre counted from (gx0, py0), worked out in
    // single precision from the corners: a = -255 turn dy / len, b = 255 turn dx / len,
    // k = 128 - a ux - b uy with (ux, uy) the edge's first corner counted from (gx0, py0).
    //
    // How far the loop's v can stray from the exact 128 - 255 * distance (the line through the
    // corner, along (dx, dy) as the double-precision edge has them), u = 2^-24 a rounding's
    // share. Here 0 <= ux, uy <= 16 (checked), u' <= 15.5 (four-column groups over at most 16
    // columns), v' <= 16.5 (row pairs may reach one row past the box), so every point measured
    // lies within 23 of the corner and every sum, product and step below stays under 2^13
    // (|k| <= 128 + 255 * 16 * sqrt 2, |v| <= 128 + 255 * 23), where a rounding is at most 2^-12.
    // - a and b carry six roundings between them (dx and dy to single precision, the squares,
    //   their sum, the square root, the quotient, the product): (a, b) is within 7u * 255 of
    //   the exact one, which moves v by at most 7u * 255 * 23 < 0.0025.
    // - k: the corner to single precision (255 * 16 * sqrt 2 * u), two products (at most 2^-13
    //   each: under 4096), a sum and a difference: < 0.0011.
    // - the loop: the first group's two products and two sums (3 * 2^-12 + 2^-15), at most 7
    //   steps down and 3 along: < 0.0033.
    // - the double-precision measure, at coordinates under 2^20 + 23: below 1e-5, and adding or
    //   taking the margin rounds by at most 2^-17.
    // That is under 0.0070 in all, so a margin of 1/128 keeps every pixel whose level is the
    // same at both of its ends at the double-precision level; the rest are measured again.
    const __m128 sign4 = _mm_set1_ps(-0.0f), half4 = _mm_set1_ps(0.5f), zero4 = _mm_setzero_ps();
    const __m128 fdx = _mm256_cvtpd_ps(dx), fdy = _mm256_cvtpd_ps(dy);
    const __m128 len2 = _mm_add_ps(_mm_mul_ps(fdx, fdx), _mm_mul_ps(fdy, fdy));
    const __m128 r = _mm_div_ps(_mm_set1_ps(area > 0 ? 255.f : -255.f), _mm_sqrt_ps(len2));
    const __m128 fa = _mm_mul_ps(_mm_xor_ps(fdy, sign4), r), fb = _mm_mul_ps(fdx, r);
    const __m128 ux = _mm256_cvtpd_ps(_mm256_sub_pd(ax, _mm256_set1_pd(gx0)));
    const __m128 uy = _mm256_cvtpd_ps(_mm256_sub_pd(ay, _mm256_set1_pd(py0)));
    const __m128 fk = _mm_sub_ps(_mm_set1_ps(128), _mm_add_ps(_mm_mul_ps(fa, ux), _mm_mul_ps(fb, uy)));
    // Edges long enough for the roundings above to be relative ones, corners inside the box.
    const __m128 most = _mm_set1_ps(16);
    const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(len2, _mm_set1_ps(0x1p-60f)),
                                            _mm_and_ps(_mm_cmpge_ps(ux, zero4), _mm_cmple_ps(ux, most))),
                                 _mm_and_ps(_mm_cmpge_ps(uy, zero4), _mm_cmple_ps(uy, most)));
    if (_mm_movemask_ps(ok) == 0xf) {
      // The rows that can be touched. Where an edge's value is -16 or less at every column of a
      // row, every pixel of the row lies more than half a pixel outside it and has level 0 (the
      // roundings here and above are far below the 15.5 to spare). With N = -16 - k - the
      // largest a u' over the box's columns, that holds for rows with v' <= N / b where b > 0,
      // and v' >= N / b where b < 0; an edge all but level in that direction bounds nothing.
      const __m128 reach =
          _mm_max_ps(_mm_mul_ps(fa, half4), _mm_mul_ps(fa, _mm_set1_ps(static_cast<float>(gw) - 0.5f)));
      const __m128 q = _mm_sub_ps(_mm_div_ps(_mm_sub_ps(_mm_sub_ps(_mm_set1_ps(-16.f), fk), reach), fb), half4);
      __m128 after = _mm_blendv_ps(_mm_set1_ps(-HUGE_VALF), q, _mm_cmpgt_ps(fb, _mm_set1_ps(0.25f)));
      __m128 before = _mm_blendv_ps(_mm_set1_ps(HUGE_VALF), q, _mm_cmplt_ps(fb, _mm_set1_ps(-0.25f)));
      after = _mm_max_ps(after, _mm_movehl_ps(after, after));
      before = _mm_min_ps(before, _mm_movehl_ps(before, before));
      after = _mm_max_ss(after, _mm_shuffle_ps(after, after, 1));
      before = _mm_min_ss(before, _mm_shuffle_ps(before, before, 1));
      const float last_row = static_cast<float>(h - 1);
      const int row_first = static_cast<int>(std::ceil(std::clamp(_mm_cvtss_f32(after), 0.f, last_row)));
      const int row_last = static_cast<int>(std::clamp(_mm_cvtss_f32(before), 0.f, last_row));
      _mm_store_ps(p.a, fa), _mm_store_ps(p.b, fb), _mm_store_ps(p.k, fk);
      p.gx0 = gx0, p.row_first = row_first, p.row_last = row_last;
      p.kind = TrianglePrep::kSmall;
    }
  }
}

// The double-precision edges of a triangle prepare_triangle() set up.
__attribute__((target("avx2"))) inline void edges_of(const TrianglePrep& p, TriangleEdges& e) {
  const __m256d sign = _mm256_set1_pd(-0.0), len = _mm256_sqrt_pd(p.s);
  const __m256d nx = _mm256_mul_pd(_mm256_div_pd(p.dy, len), p.turn);
  const __m256d ny = _mm256_mul_pd(_mm256_div_pd(_mm256_xor_pd(p.dx, sign), len), p.turn);
  _mm256_store_pd(e.nx, nx), _mm256_store_pd(e.ny, ny);
  _mm256_store_pd(e.c, _mm256_xor_pd(_mm256_add_pd(_mm256_mul_pd(nx, p.ax), _mm256_mul_pd(ny, p.ay)), sign));
}

// The pixel loop of a small box (a marker's) whose row pairs and `Groups` four-column groups all
// lie inside the image: triangle_rows_f32's measure and blend with the groups of a row pair
// written out in turn, each group's lanes outside the box masked off by one mask worked out
// before the rows (the last pair's lower row too, where it lies past the box), and a doubtful
// group's levels taken from the double-precision edges in place, four pixels at a time with
// triangle_avx2's arithmetic, instead of through a call that would keep the loop's registers
// in memory.
// A small box's columns and rows as the loops take them (see TrianglePrep).
struct SmallBox {
  int gx0, px0, px1, py0, py1, row_first, row_last;
};

// Its edge factors are read e * step apart (a[0], a[step], a[2 * step]), and make_edges(e)
// fills in the double-precision edges.
template <int Groups, class MakeEdges>
__attribute__((target("avx2"))) void triangle_small_rows(const DirectImage& img, const SmallBox& p, const float* pa,
                                                         const float* pb, const float* pk, std::size_t step,
                                                         std::uint32_t pm, MakeEdges&& make_edges) {
  const float a[3] = {pa[0], pa[step], pa[2 * step]}, b[3] = {pb[0], pb[step], pb[2 * step]},
              k[3] = {pk[0], pk[step], pk[2 * step]};
  __m256 eps = _mm256_set1_ps(0x1p-7f);
  const EdgeGroups eg = edge_groups(a, b, k, p.row_first);
  const __m256 s0 = eg.s0, s1 = eg.s1, s2 = eg.s2, t0 = eg.t0, t1 = eg.t1, t2 = eg.t2;
  __m256 f0 = eg.f0, f1 = eg.f1, f2 = eg.f2;
  __m256 low = _mm256_set1_ps(0.25f), top = _mm256_set1_ps(255.5f);
  const __m256i col_index = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  LevelBlend lb = level_blend();
  __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pm)), lb.zero);
  // The constants held in registers (or read back from the stack) across the loop: left to
  // itself the compiler builds the 16-bit ones afresh from an immediate in every blend.
  asm("" : "+x"(lb.half), "+x"(lb.max16), "+x"(lb.zero), "+x"(colour));
  asm("" : "+x"(eps), "+x"(low), "+x"(top));
  const qsizetype stride = img.words_per_line;
  // Each group's lanes inside the box: the first group's from px0, the last group's before px1.
  __m256i box[Groups];
  for (int g = 0; g < Groups; ++g) box[g] = _mm256_set1_epi32(-1);
  box[0] = _mm256_cmpgt_epi32(col_index, _mm256_set1_epi32(p.px0 - p.gx0 - 1));
  box[Groups - 1] = _mm256_and_si256(
      box[Groups - 1], _mm256_cmpgt_epi32(_mm256_set1_epi32(p.px1 - p.gx0 - 4 * (Groups - 1)), col_index));
  // The double-precision edges, made the first time a group is in doubt.
  TriangleEdges e;
  bool have_edges = false;
  const int y_end = p.py0 + p.row_last;
  std::uint32_t* row = img.bits + static_cast<qsizetype>(p.py0 + p.row_first) * stride + p.gx0;
  for (int y = p.py0 + p.row_first; y <= y_end;
       y += 2, row += 2 * stride, f0 = _mm256_add_ps(f0, t0), f1 = _mm256_add_ps(f1, t1), f2 = _mm256_add_ps(f2, t2)) {
    if (y + 1 >= p.py1) {  // the last pair's lower row lies past the box
      const __m256i upper = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
      for (int g = 0; g < Groups; ++g) box[g] = _mm256_and_si256(box[g], upper);
    }
    __m256 d0 = f0, d1 = f1, d2 = f2;
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) {
      if (g > 0) d0 = _mm256_add_ps(d0, s0), d1 = _mm256_add_ps(d1, s1), d2 = _mm256_add_ps(d2, s2);
      // v is 0 in the lanes outside the box, which gives level 0 at either end of the margin.
      const __m256 v = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(_mm256_min_ps(_mm256_min_ps(d0, d1), d2), low), top),
                                     _mm256_castsi256_ps(box[g]));
      __m256i hi = _mm256_cvttps_epi32(_mm256_add_ps(v, eps));
      if (_mm256_testz_si256(hi, hi)) continue;
      const __m256i same = _mm256_cmpeq_epi32(_mm256_cvttps_epi32(_mm256_sub_ps(v, eps)), hi);
      if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) != 0xff) [[unlikely]] {
        if (!have_edges) {
          make_edges(e);
          have_edges = true;
        }
        const __m256d cx = _mm256_add_pd(_mm256_set1_pd(p.gx0 + 4 * g), _mm256_setr_pd(0.5, 1.5, 2.5, 3.5));
        const auto levels = [&](int py) __attribute__((target("avx2"))) {
          const __m256d cy = _mm256_set1_pd(py + 0.5);
          __m256d out = _mm256_set1_pd(-1e30);
          for (int i = 0; i < 3; ++i)
            out = _mm256_max_pd(out, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(e.nx[i]), cx),
                                                                 _mm256_mul_pd(_mm256_set1_pd(e.ny[i]), cy)),
                                                   _mm256_set1_pd(e.c[i])));
          const __m256d c = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(_mm256_set1_pd(0.5), out), _mm256_setzero_pd()),
                                          _mm256_set1_pd(1));
          return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(c, _mm256_set1_pd(255)), _mm256_set1_pd(0.5)));
        };
        const __m256i exact = _mm256_and_si256(_mm256_set_m128i(levels(y + 1), levels(y)), box[g]);
        hi = _mm256_blendv_epi8(exact, hi, same);
        if (_mm256_testz_si256(hi, hi)) continue;
      }
      blend_two_rows4(row + 4 * g, stride, hi, colour, lb);
    }
  }
}

// Up to eight triangles of a run set up side by side, one triangle a lane, with
// prepare_triangle()'s arithmetic: the box, area and double-precision edges in double precision
// (four lanes at a time), the small box's factors and rows in single precision. Only the lanes
// set up for the small-box loop are marked in `small`; the others (nothing to draw, refused, a
// box too large, one the bound does not cover) are left to prepare_triangle().
struct TriangleBatch {
  alignas(32) float a[3][8], b[3][8], k[3][8];
  alignas(32) int gx0[8], px0[8], px1[8], py0[8], py1[8], row_first[8], row_last[8];
  alignas(32) double ax[3][8], ay[3][8], dx[3][8], dy[3][8], turn[8];
  unsigned small = 0;
};

// The double-precision edges of a batch's triangle j, as edges_of() makes them.
__attribute__((target("avx2"))) inline void edges_of(const TriangleBatch& t, int j, TriangleEdges& e) {
  const auto lanes = [&](const double(&v)[3][8]) __attribute__((target("avx2"))) {
    return _mm256_setr_pd(v[0][j], v[1][j], v[2][j], v[0][j]);
  };
  const __m256d dx = lanes(t.dx), dy = lanes(t.dy), turn = _mm256_set1_pd(t.turn[j]);
  const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
  const __m256d sign = _mm256_set1_pd(-0.0), len = _mm256_sqrt_pd(s);
  const __m256d nx = _mm256_mul_pd(_mm256_div_pd(dy, len), turn);
  const __m256d ny = _mm256_mul_pd(_mm256_div_pd(_mm256_xor_pd(dx, sign), len), turn);
  _mm256_store_pd(e.nx, nx), _mm256_store_pd(e.ny, ny);
  _mm256_store_pd(e.c,
                  _mm256_xor_pd(_mm256_add_pd(_mm256_mul_pd(nx, lanes(t.ax)), _mm256_mul_pd(ny, lanes(t.ay))), sign));
}

// Sets up ts[0 .. n) (1 <= n <= 8; the spare lanes repeat the last triangle).
__attribute__((target("avx2"))) void prepare_triangles(const DirectImage& img, const PaletteTriangle* ts, int n,
                                                       TriangleBatch& t) {
  static_assert(sizeof(PaletteTriangle) % sizeof(float) == 0 && sizeof(PointF) == 2 * sizeof(float));
  constexpr int kWords = sizeof(PaletteTriangle) / sizeof(float);
  const __m256i lane = _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(n - 1));
  const __m256i at = _mm256_mullo_epi32(lane, _mm256_set1_epi32(kWords));
  const float* base = &ts[0].pts[0].x;
  __m256 c[6];  // x0 y0 x1 y1 x2 y2, each over the lanes
  for (int i = 0; i < 6; ++i) c[i] = _mm256_i32gather_ps(base + i, at, 4);
  const __m256d ox = _mm256_set1_pd(img.dx), oy = _mm256_set1_pd(img.dy);
  const __m256d sign = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1), dzero = _mm256_setzero_pd();
  const __m256d iw = _mm256_set1_pd(img.w), ih = _mm256_set1_pd(img.h);
  const __m256d niw = _mm256_set1_pd(-static_cast<double>(img.w)), nih = _mm256_set1_pd(-static_cast<double>(img.h));
  unsigned usable = 0;        // lanes with area, edges of some length and a box
  __m128i box[4], box_hi[4];  // px0 py0 px1 py1, lanes 0-3 and 4-7
  for (int h = 0; h < 2; ++h) {
    const auto half = [&](__m256 v) __attribute__((target("avx2"))) {
      return _mm256_cvtps_pd(h ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
    };
    const __m256d x[3] = {half(c[0]), half(c[2]), half(c[4])}, y[3] = {half(c[1]), half(c[3]), half(c[5])};
    // The area summed corner by corner, in order.
    const auto cross = [&](int i) __attribute__((target("avx2"))) {
      const int j = i == 2 ? 0 : i + 1;
      return _mm256_sub_pd(_mm256_mul_pd(x[i], y[j]), _mm256_mul_pd(x[j], y[i]));
    };
    const __m256d area = _mm256_add_pd(_mm256_add_pd(cross(0), cross(1)), cross(2));
    const __m256d has_area = _mm256_cmp_pd(_mm256_andnot_pd(sign, area), _mm256_set1_pd(1e-9), _CMP_GE_OQ);
    _mm256_store_pd(t.turn + 4 * h, _mm256_blendv_pd(_mm256_set1_pd(-1), one, _mm256_cmp_pd(area, dzero, _CMP_GT_OQ)));
    __m256d ax[3], ay[3];
    for (int i = 0; i < 3; ++i) ax[i] = _mm256_add_pd(x[i], ox), ay[i] = _mm256_add_pd(y[i], oy);
    __m256d long_edges = has_area;
    for (int i = 0; i < 3; ++i) {
      const int j = i == 2 ? 0 : i + 1;
      const __m256d dx = _mm256_sub_pd(ax[j], ax[i]), dy = _mm256_sub_pd(ay[j], ay[i]);
      const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
      long_edges = _mm256_and_pd(long_edges, _mm256_cmp_pd(s, dzero, _CMP_GT_OQ));
      _mm256_store_pd(t.ax[i] + 4 * h, ax[i]), _mm256_store_pd(t.ay[i] + 4 * h, ay[i]);
      _mm256_store_pd(t.dx[i] + 4 * h, dx), _mm256_store_pd(t.dy[i] + 4 * h, dy);
    }
    usable |= static_cast<unsigned>(_mm256_movemask_pd(long_edges)) << (4 * h);
    // The corners' box widened by a pixel and cut to the image, as prepare_triangle() works it out.
    const __m256d lo_x = _mm256_min_pd(_mm256_min_pd(ax[0], ax[1]), ax[2]);
    const __m256d lo_y = _mm256_min_pd(_mm256_min_pd(ay[0], ay[1]), ay[2]);
    const __m256d hi_x = _mm256_max_pd(_mm256_max_pd(ax[0], ax[1]), ax[2]);
    const __m256d hi_y = _mm256_max_pd(_mm256_max_pd(ay[0], ay[1]), ay[2]);
    const auto side = [&](__m256d m, __m256d floor_at, __m256d cap) __attribute__((target("avx2"))) {
      return _mm256_cvttpd_epi32(_mm256_round_pd(_mm256_min_pd(_mm256_add_pd(_mm256_max_pd(m, floor_at), one), cap),
                                                 _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    };
    __m128i* out = h ? box_hi : box;
    out[0] = _mm_sub_epi32(_mm_setzero_si128(), side(_mm256_xor_pd(lo_x, sign), niw, dzero));
    out[1] = _mm_sub_epi32(_mm_setzero_si128(), side(_mm256_xor_pd(lo_y, sign), nih, dzero));
    out[2] = side(hi_x, dzero, iw);
    out[3] = side(hi_y, dzero, ih);
  }
  const __m256i px0 = _mm256_set_m128i(box_hi[0], box[0]), py0 = _mm256_set_m128i(box_hi[1], box[1]);
  const __m256i px1 = _mm256_set_m128i(box_hi[2], box[2]), py1 = _mm256_set_m128i(box_hi[3], box[3]);
  const __m256i gx0 = _mm256_and_si256(px0, _mm256_set1_epi32(~3));
  const __m256i gw = _mm256_sub_epi32(px1, gx0), rows = _mm256_sub_epi32(py1, py0);
  const __m256i w = _mm256_sub_epi32(px1, px0);
  // A box with pixels, at most 16 columns from gx0 and 16 rows, within 2^20 of the corner.
  const __m256i i17 = _mm256_set1_epi32(17), zero = _mm256_setzero_si256(), far = _mm256_set1_epi32((1 << 20) + 1);
  const __m256i fits =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(w, zero), _mm256_cmpgt_epi32(rows, zero)),
                       _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(i17, gw), _mm256_cmpgt_epi32(i17, rows)),
                                        _mm256_and_si256(_mm256_cmpgt_epi32(far, px1), _mm256_cmpgt_epi32(far, py1))));
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.gx0), gx0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.px0), px0),
      _mm256_store_si256(reinterpret_cast<__m256i*>(t.px1), px1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.py0), py0),
      _mm256_store_si256(reinterpret_cast<__m256i*>(t.py1), py1);
  // Each edge's 128 - 255 * (n . p + c) as k + a u' + b v' in single precision, as
  // prepare_triangle() works it out (its comment gives the bound these stay within).
  const __m256 fzero = _mm256_setzero_ps(), most = _mm256_set1_ps(16), half4 = _mm256_set1_ps(0.5f);
  const __m256 turn =
      _mm256_set_m128(_mm256_cvtpd_ps(_mm256_load_pd(t.turn + 4)), _mm256_cvtpd_ps(_mm256_load_pd(t.turn)));
  const __m256d gx0d[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(gx0)),
                           _mm256_cvtepi32_pd(_mm256_extracti128_si256(gx0, 1))};
  const __m256d py0d[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(py0)),
                           _mm256_cvtepi32_pd(_mm256_extracti128_si256(py0, 1))};
  const auto single = [&](const double(&v)[8]) __attribute__((target("avx2"))) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_load_pd(v + 4)), _mm256_cvtpd_ps(_mm256_load_pd(v)));
  };
  const auto from = [&](const double(&v)[8], const __m256d(&o)[2]) __attribute__((target("avx2"))) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_load_pd(v + 4), o[1])),
                           _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_load_pd(v), o[0])));
  };
  const __m256 reach_at = _mm256_sub_ps(_mm256_cvtepi32_ps(gw), half4);
  __m256 ok = _mm256_castsi256_ps(fits);
  __m256 after = _mm256_set1_ps(-HUGE_VALF), before = _mm256_set1_ps(HUGE_VALF);
  for (int i = 0; i < 3; ++i) {
    const __m256 fdx = single(t.dx[i]), fdy = single(t.dy[i]);
    const __m256 len2 = _mm256_add_ps(_mm256_mul_ps(fdx, fdx), _mm256_mul_ps(fdy, fdy));
    const __m256 q255 = _mm256_div_ps(_mm256_mul_ps(turn, _mm256_set1_ps(255.f)), _mm256_sqrt_ps(len2));
    const __m256 fa = _mm256_mul_ps(_mm256_xor_ps(fdy, _mm256_set1_ps(-0.0f)), q255), fb = _mm256_mul_ps(fdx, q255);
    const __m256 ux = from(t.ax[i], gx0d), uy = from(t.ay[i], py0d);
    const __m256 fk = _mm256_sub_ps(_mm256_set1_ps(128), _mm256_add_ps(_mm256_mul_ps(fa, ux), _mm256_mul_ps(fb, uy)));
    ok = _mm256_and_ps(
        ok,
        _mm256_and_ps(
            _mm256_cmp_ps(len2, _mm256_set1_ps(0x1p-60f), _CMP_GE_OQ),
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(ux, fzero, _CMP_GE_OQ), _mm256_cmp_ps(ux, most, _CMP_LE_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(uy, fzero, _CMP_GE_OQ), _mm256_cmp_ps(uy, most, _CMP_LE_OQ)))));
    _mm256_store_ps(t.a[i], fa), _mm256_store_ps(t.b[i], fb), _mm256_store_ps(t.k[i], fk);
    // The rows that can be touched, as prepare_triangle() bounds them.
    const __m256 reach = _mm256_max_ps(_mm256_mul_ps(fa, half4), _mm256_mul_ps(fa, reach_at));
    const __m256 q =
        _mm256_sub_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(-16.f), fk), reach), fb), half4);
    after = _mm256_max_ps(
        after, _mm256_blendv_ps(_mm256_set1_ps(-HUGE_VALF), q, _mm256_cmp_ps(fb, _mm256_set1_ps(0.25f), _CMP_GT_OQ)));
    before = _mm256_min_ps(
        before, _mm256_blendv_ps(_mm256_set1_ps(HUGE_VALF), q, _mm256_cmp_ps(fb, _mm256_set1_ps(-0.25f), _CMP_LT_OQ)));
  }
  const __m256 last = _mm256_cvtepi32_ps(_mm256_sub_epi32(rows, _mm256_set1_epi32(1)));
  const auto clamp = [&](__m256 v) __attribute__((target("avx2"))) {
    return _mm256_min_ps(_mm256_max_ps(v, fzero), last);
  };
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.row_first),
                     _mm256_cvttps_epi32(_mm256_round_ps(clamp(after), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.row_last), _mm256_cvttps_epi32(clamp(before)));
  t.small = usable & static_cast<unsigned>(_mm256_movemask_ps(ok)) & ((1u << n) - 1);
}

// Draws a batch's triangle j, set up for the small-box loop.
__attribute__((target("avx2"))) void draw_small_triangle(const DirectImage& img, const TriangleBatch& t, int j,
                                                         std::uint32_t pm) {
  const SmallBox box{t.gx0[j], t.px0[j], t.px1[j], t.py0[j], t.py1[j], t.row_first[j], t.row_last[j]};
  const int groups = (box.px1 - box.gx0 + 3) / 4;
  if (box.gx0 + 4 * groups <= img.w && box.py0 + box.row_last + 1 < img.h) {
    const auto make = [&](TriangleEdges & e) __attribute__((target("avx2"))) { edges_of(t, j, e); };
    switch (groups) {
      case 3: triangle_small_rows<3>(img, box, &t.a[0][j], &t.b[0][j], &t.k[0][j], 8, pm, make); return;
      case 4: triangle_small_rows<4>(img, box, &t.a[0][j], &t.b[0][j], &t.k[0][j], 8, pm, make); return;
      default: break;
    }
  }
  const float a[3] = {t.a[0][j], t.a[1][j], t.a[2][j]}, b[3] = {t.b[0][j], t.b[1][j], t.b[2][j]},
              k[3] = {t.k[0][j], t.k[1][j], t.k[2][j]};
  TriangleEdges e;
  bool have_edges = false;
  triangle_rows_f32(
      img, box.gx0, box.px0, box.px1, box.py0, box.py1, box.row_first, box.row_last, a, b, k, 0x1p-7f,
      pm, [&](int x, int y) __attribute__((target("avx2"))) {
        if (!have_edges) edges_of(t, j, e), have_edges = true;
        return triangle_level(e, x, y);
      });
}

// Draws a triangle prepare_triangle() set up. False, with nothing drawn, for one it refused.
__attribute__((target("avx2"))) bool draw_triangle(const DirectImage& img, const TrianglePrep& p, std::uint32_t pm) {
  if (p.kind == TrianglePrep::kNothing) return true;
  if (p.kind == TrianglePrep::kRefused) return false;
  // The double-precision edges, which decide every level, made only when a level needs them.
  TriangleEdges e;
  bool have_edges = false;
  const auto edges = [&]() __attribute__((target("avx2")))->const TriangleEdges& {
    if (!have_edges) edges_of(p, e), have_edges = true;
    return e;
  };
  if (p.kind == TrianglePrep::kSmall) {
    const int groups = (p.px1 - p.gx0 + 3) / 4;
    if (p.gx0 + 4 * groups <= img.w && p.py0 + p.row_last + 1 < img.h) {
      const SmallBox box{p.gx0, p.px0, p.px1, p.py0, p.py1, p.row_first, p.row_last};
      const auto make = [&](TriangleEdges & e) __attribute__((target("avx2"))) { edges_of(p, e); };
      switch (groups) {
        case 3: triangle_small_rows<3>(img, box, p.a, p.b, p.k, 1, pm, make); return true;
        case 4: triangle_small_rows<4>(img, box, p.a, p.b, p.k, 1, pm, make); return true;
        default: break;
      }
    }
    triangle_rows_f32(
        img, p.gx0, p.px0, p.px1, p.py0, p.py1, p.row_first, p.row_last, p.a, p.b, p.k, 0x1p-7f,
        pm, [&](int x, int y) __attribute__((target("avx2"))) { return triangle_level(edges(), x, y); });
    return true;
  }
  edges();
  if (!triangle_f32_avx2(img, p.px0, p.px1, p.py0, p.py1, e, pm))
    triangle_avx2(img, p.px0, p.px1, p.py0, p.py1,
                  {e.nx[0], e.ny[0], e.c[0], e.nx[1], e.ny[1], e.c[1], e.nx[2], e.ny[2], e.c[2]}, pm);
  return true;
}

__attribute__((target("avx2"))) bool fill_triangle_avx2(const DirectImage& img, std::span<const PointF> pts,
                                                        std::uint32_t pm) {
  TrianglePrep p;
  prepare_triangle(img, pts, p);
  return draw_triangle(img, p, pm);
}

// fill_triangle_avx2 for each of a run of triangles in turn, in their palette's premultiplied
// colours (a clear one changes no pixel), set up eight at a time side by side (the markers'
// boxes, all but always) and the rest one by one; up to the first it refuses: returns how many
// it went through (all: it refused none).
__attribute__((target("avx2"))) std::size_t fill_triangles_avx2(const DirectImage& img,
                                                                std::span<const PaletteTriangle> ts,
                                                                const std::uint32_t* pm) {
  TriangleBatch batch;
  for (std::size_t at = 0; at < ts.size(); at += 8) {
    const int n = static_cast<int>(std::min<std::size_t>(8, ts.size() - at));
    prepare_triangles(img, ts.data() + at, n, batch);
    for (int j = 0; j < n; ++j) {
      const std::uint32_t c = pm[ts[at + j].colour];
      if (batch.small >> j & 1) {
        if (c != 0) draw_small_triangle(img, batch, j, c);
        continue;
      }
      TrianglePrep p;
      prepare_triangle(img, ts[at + j].pts, p);
      if (c != 0 && !draw_triangle(img, p, c)) return at + j;
    }
  }
  return ts.size();
}
#endif

// Fills a small convex polygon (a marker's triangle, say), each pixel covered by how far its
// centre lies inside every edge, falling off over the half pixel on either side of the
// outline. False, with nothing drawn, when the polygon is not convex or too large for it.
bool fill_polygon_direct(const DirectImage& img, std::span<const PointF> pts, QRgb colour) {
  constexpr std::size_t kMaxEdges = 16;
  if (pts.size() > kMaxEdges + 1) return false;
  struct Edge {
    double nx, ny, c;  // outward unit normal; n . p + c is the distance outside the edge
  };
  std::array<Edge, kMaxEdges + 1> edges;
  std::size_t n = 0;
  double area = 0, x0 = img.w, y0 = img.h, x1 = 0, y1 = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const PointF& a = pts[i];
    const PointF& b = pts[i + 1 == pts.size() ? 0 : i + 1];  // no division a corner
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    x0 = std::min(x0, a.x + img.dx), x1 = std::max(x1, a.x + img.dx);
    y0 = std::min(y0, a.y + img.dy), y1 = std::max(y1, a.y + img.dy);
  }
  if (std::fabs(area) < 1e-9) return true;  // no area: nothing to paint
  const double turn = area > 0 ? 1 : -1;    // y grows downwards; either winding is accepted
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double ax = pts[i].x + img.dx, ay = pts[i].y + img.dy;
    const PointF& b = pts[i + 1 == pts.size() ? 0 : i + 1];  // no division a corner
    const double dx = b.x + img.dx - ax, dy = b.y + img.dy - ay, len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return false;
    const double nx = dy / len * turn, ny = -dx / len * turn;
    edges[n++] = Edge{nx, ny, -(nx * ax + ny * ay)};
  }
  // Convex: every corner lies on the inner side of every edge (a triangle always is).
  for (std::size_t e = 0; e < (pts.size() > 3 ? n : 0); ++e)
    for (const PointF& p : pts)
      if (edges[e].nx * (p.x + img.dx) + edges[e].ny * (p.y + img.dy) + edges[e].c > 1e-4) return false;
  const int px0 = static_cast<int>(std::floor(std::max(x0 - 1, 0.0)));
  const int px1 = static_cast<int>(std::ceil(std::min(x1 + 1, static_cast<double>(img.w))));
  const int py0 = static_cast<int>(std::floor(std::max(y0 - 1, 0.0)));
  const int py1 = static_cast<int>(std::ceil(std::min(y1 + 1, static_cast<double>(img.h))));
  if (n == 3) {  // a marker's triangle: the loop unrolled
    const Edge a = edges[0], b = edges[1], c = edges[2];
#if defined(QM_KLINE_X86)
    if (simd::kAvx2) {
      const std::array<double, 9> e{a.nx, a.ny, a.c, b.nx, b.ny, b.c, c.nx, c.ny, c.c};
      triangle_avx2(img, px0, px1, py0, py1, e, qPremultiply(colour));
      return true;
    }
#endif
    fill_convex_rows(
        img, px0, px1, py0, py1, colour,
        [&](double x, double y) {
          return std::max(std::max(std::max(-1e30, a.nx * x + a.ny * y + a.c), b.nx * x + b.ny * y + b.c),
                          c.nx * x + c.ny * y + c.c);
        },
        [](double, int&, int&) {});
    return true;
  }
  fill_convex_rows(
      img, px0, px1, py0, py1, colour,
      [&](double x, double y) {
        double outside = -1e30;
        for (std::size_t e = 0; e < n; ++e) outside = std::max(outside, edges[e].nx * x + edges[e].ny * y + edges[e].c);
        return outside;
      },
      [](double, int&, int&) {});
  return true;
}

// fill_polygon_direct, a triangle (a marker's) through fill_triangle_avx2 where the machine
// allows, decided where the fill is asked for.
inline bool fill_convex_direct(const DirectImage& img, std::span<const PointF> pts, QRgb colour) {
#if defined(QM_KLINE_X86)
  if (pts.size() == 3 && simd::kAvx2) return fill_triangle_avx2(img, pts, qPremultiply(colour));
#endif
  return fill_polygon_direct(img, pts, colour);
}

}  // namespace
}  // namespace quillmarch::kline_render
