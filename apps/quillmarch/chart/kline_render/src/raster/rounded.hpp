#pragma once
// Rounded rectangles, and the convex-row and coverage-level helpers the triangles share.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

// Blends a convex shape's pixels, given `outside(x, y)`: how far a pixel centre lies outside
// the outline (negative inside); coverage falls off over the half pixel on either side. Along
// a row of a convex shape the coverage only rises towards the middle, so each row works
// inwards from both ends and fills the whole pixels between without measuring them.
// `narrow(cy, from, to)` may narrow a row's columns [from, to) given the row's centre cy; the
// pixels it drops must lie wholly outside.
template <class Outside, class Narrow>
void fill_convex_rows(const DirectImage& img, int px0, int px1, int py0, int py1, QRgb colour, Outside outside,
                      Narrow narrow) {
  const std::uint32_t pm = qPremultiply(colour);
  const auto edge = [&](std::uint32_t& px, int x, int y) {  // false once the pixel is whole
    const double cover = std::clamp(0.5 - outside(x + 0.5, y + 0.5), 0.0, 1.0);
    const auto c = static_cast<std::uint32_t>(cover * 255 + 0.5);
    if (c >= 255) return false;
    if (c) blend(px, byte_mul(pm, c));
    return true;
  };
  for (int y = py0; y < py1; ++y) {
    std::uint32_t* row = img.bits + static_cast<qsizetype>(y) * img.words_per_line;
    int from = px0, to = px1;
    narrow(y + 0.5, from, to);
    int x = from, xr = to - 1;
    while (x <= xr && edge(row[x], x, y)) ++x;
    while (xr > x && edge(row[xr], xr, y)) --xr;
    if (x <= xr) blend_span(row + x, xr - x + 1, pm);
  }
}

// Fills a rectangle with all four corners rounded by radius (at most half its shorter side),
// each pixel covered by how far its centre lies inside the outline, falling off over the half
// pixel on either side of it.
#if defined(QM_KLINE_X86)
__attribute__((target("avx2"), always_inline)) inline __m128i scale_sse(__m128i v, __m128i a) {
  const __m128i t = _mm_mullo_epi16(v, a);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
}
// Each pixel's alpha (16-bit lane 3 of 4) over its four lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i alpha16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
}

// blend(px, byte_mul(pm, level)) for four pixels at once, given their levels (0-255) and pm's
// channels as 16-bit lanes, twice: blend()'s arithmetic written without its branches (a level of
// 0 leaves the pixel as it is, an opaque share replaces it).
__attribute__((target("avx2"), always_inline)) inline void blend4_levels(std::uint32_t* at, __m128i levels,
                                                                         __m128i colour) {
  const __m128i z8 = _mm_setzero_si128(), max16 = _mm_set1_epi16(255);
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Each level's low byte spread over its pixel's four 16-bit lanes: pixels 0 and 1, then 2 and 3.
  constexpr char z = -128;
  const __m128i src_lo =
      scale_sse(colour, _mm_shuffle_epi8(levels, _mm_setr_epi8(0, z, 0, z, 0, z, 0, z, 4, z, 4, z, 4, z, 4, z)));
  const __m128i src_hi =
      scale_sse(colour, _mm_shuffle_epi8(levels, _mm_setr_epi8(8, z, 8, z, 8, z, 8, z, 12, z, 12, z, 12, z, 12, z)));
  const __m128i lo = _mm_add_epi16(src_lo, scale_sse(_mm_unpacklo_epi8(d, z8), _mm_sub_epi16(max16, alpha16(src_lo))));
  const __m128i hi = _mm_add_epi16(src_hi, scale_sse(_mm_unpackhi_epi8(d, z8), _mm_sub_epi16(max16, alpha16(src_hi))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(lo, hi));
}

// The rounded box's levels at columns x .. x + 3 of a row whose centre lies qy past the corners'
// centres: fill_rounded_direct's distance and fill_convex_rows' level, the same operations in
// the same order for each column. The box's numbers come broadcast: its centre's x, the half
// width less the radius and the radius; the row's: qy, qy * qy and whether qy > 0.
struct RoundedRow {
  __m256d cx, inner_x, r, qy, qy2;
  bool past_y;
};
__attribute__((target("avx2"), always_inline)) inline __m128i rounded_levels_avx2(int x, const RoundedRow& b) {
  const __m256d xs = _mm256_add_pd(_mm256_set1_pd(x), _mm256_setr_pd(0.5, 1.5, 2.5, 3.5));
  const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  const __m256d qx = _mm256_sub_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(xs, b.cx)), b.inner_x);
  const __m256d arc = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(qx, qx), b.qy2));
  // max(qx, qy) as std::max has it: qx < qy ? qy : qx.
  const __m256d side = _mm256_max_pd(b.qy, qx);
  const __m256d past = b.past_y ? _mm256_cmp_pd(qx, zero, _CMP_GT_OQ) : zero;
  const __m256d out = _mm256_sub_pd(_mm256_blendv_pd(side, arc, past), b.r);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d cover = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(half, out), zero), _mm256_set1_pd(1));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(cover, _mm256_set1_pd(255)), half));
}

// blend_span() in line, with its constants made once by the caller: inv = 255 - src's alpha as
// 16-bit lanes, src in every 32-bit lane; the same arithmetic, eight pixels at a time, then
// four, then one by one.
__attribute__((target("avx2"), always_inline)) inline void blend_span_inline(std::uint32_t* dst, int n,
                                                                             std::uint32_t src, std::uint32_t inv,
                                                                             __m256i a, __m256i s) {
  if (inv == 0) {
    std::fill(dst, dst + n, src);
    return;
  }
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), over_avx2(d, a, s));
  }
  const __m128i a4 = _mm256_castsi256_si128(a), s4 = _mm256_castsi256_si128(s), z8 = _mm_setzero_si128();
  const auto over4 = [&](__m128i d) __attribute__((target("avx2"))) {
    const __m128i lo = scale_sse(_mm_unpacklo_epi8(d, z8), a4), hi = scale_sse(_mm_unpackhi_epi8(d, z8), a4);
    return _mm_add_epi8(_mm_packus_epi16(lo, hi), s4);
  };
  if (x + 4 <= n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                     over4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x))));
    x += 4;
  }
  if (x == n) return;
  // The last one to three within the four pixels ending the span, the others kept as they are.
  if (n >= 4) {
    __m128i* at = reinterpret_cast<__m128i*>(dst + n - 4);
    const __m128i d = _mm_loadu_si128(at);
    const __m128i take = _mm_cmpgt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(3 - (n - x)));
    _mm_storeu_si128(at, _mm_blendv_epi8(d, over4(d), take));
    return;
  }
  for (; x < n; ++x) dst[x] = src + byte_mul(dst[x], inv);
}

// over_levels's constants, made once before a loop so that they stay in registers.
struct LevelBlend {
  __m256i zero, max16, half, spread_lo, spread_hi, alpha;
};

__attribute__((target("avx2"), always_inline)) inline LevelBlend level_blend() {
  constexpr char z = -128;
  // Each level's low byte over its pixel's four 16-bit channels (unpacking works within each
  // 128-bit half: pixels 0, 1 and 4, 5 low, 2, 3 and 6, 7 high), and each pixel's alpha likewise.
  return {_mm256_setzero_si256(),
          _mm256_set1_epi16(255),
          _mm256_set1_epi16(0x80),
          _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 4, z, 4, z, 4, z, 4, z,  //
                           0, z, 0, z, 0, z, 0, z, 4, z, 4, z, 4, z, 4, z),
          _mm256_setr_epi8(8, z, 8, z, 8, z, 8, z, 12, z, 12, z, 12, z, 12, z,  //
                           8, z, 8, z, 8, z, 8, z, 12, z, 12, z, 12, z, 12, z),
          _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                           6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15)};
}

// blend4_levels for the eight pixels d in one register (the same arithmetic per channel), given
// their levels as 32-bit lanes and pm's channels as 16-bit lanes in both halves.
__attribute__((target("avx2"), always_inline)) inline __m256i over_levels(__m256i d, __m256i levels, __m256i colour,
                                                                          const LevelBlend& k) {
  const __m256i src_lo = scale_avx2(colour, _mm256_shuffle_epi8(levels, k.spread_lo), k.half);
  const __m256i src_hi = scale_avx2(colour, _mm256_shuffle_epi8(levels, k.spread_hi), k.half);
  const __m256i lo =
      _mm256_add_epi16(src_lo, scale_avx2(_mm256_unpacklo_epi8(d, k.zero),
                                          _mm256_sub_epi16(k.max16, _mm256_shuffle_epi8(src_lo, k.alpha)), k.half));
  const __m256i hi =
      _mm256_add_epi16(src_hi, scale_avx2(_mm256_unpackhi_epi8(d, k.zero),
                                          _mm256_sub_epi16(k.max16, _mm256_shuffle_epi8(src_hi, k.alpha)), k.half));
  return _mm256_packus_epi16(lo, hi);
}

// Eight pixels of a row.
__attribute__((target("avx2"), always_inline)) inline void blend8_levels(std::uint32_t* at, __m256i levels,
                                                                         __m256i colour) {
  __m256i* const px = reinterpret_cast<__m256i*>(at);
  _mm256_storeu_si256(px, over_levels(_mm256_loadu_si256(px), levels, colour, level_blend()));
}

// Four pixels in each of two rows: levels 0 to 3 for the pixels at `at`, 4 to 7 for those a
// stride below.
__attribute__((target("avx2"), always_inline)) inline void blend_two_rows4(std::uint32_t* at, qsizetype stride,
                                                                           __m256i levels, __m256i colour,
                                                                           const LevelBlend& k) {
  __m128i* const upper = reinterpret_cast<__m128i*>(at);
  __m128i* const lower = reinterpret_cast<__m128i*>(at + stride);
  const __m256i d = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(upper)), _mm_loadu_si128(lower), 1);
  const __m256i out = over_levels(d, levels, colour, k);
  _mm_storeu_si128(upper, _mm256_castsi256_si128(out));
  _mm_storeu_si128(lower, _mm256_extracti128_si256(out, 1));
}

// A rounded box's numbers for measuring its levels in single precision (rounded_rows_avx2 says
// how far that may stray and why it is enough). Columns are counted from the box's first, px0:
// with u = x - px0 and c0 = cx - (px0 + 0.5), a column's qx = |x + 0.5 - cx| - (hx - r) is
// max(a_left - u, u - a_right), a_left = c0 - (hx - r) and a_right = c0 + (hx - r), so no
// coordinate of the image enters the single-precision arithmetic.
struct RoundedF32 {
  __m256 a_left, a_right, k, margin;  // k = 128 + 255 r: a level is 255 * (0.5 - out) + 0.5 = k - 255 * s
};

// The levels of columns x .. x + 7 of a row (qy, qy * qy in single precision, whether the row's
// double-precision qy > 0), each floor(clamp(v, 0.25, 255.5)) of the single-precision
// v = k - 255 * s; `doubt` gets a bit for each column whose level differs at v - margin and
// v + margin (the caller measures those again).
__attribute__((target("avx2"), always_inline)) inline __m256i rounded_levels_f32(int u, const RoundedF32& f, __m256 qy,
                                                                                 __m256 qy2, bool past_y, int& doubt) {
  const __m256 us = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(u)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 qx = _mm256_max_ps(_mm256_sub_ps(f.a_left, us), _mm256_sub_ps(us, f.a_right));
  __m256 s = _mm256_max_ps(qx, qy);
  if (past_y)
    s = _mm256_blendv_ps(s, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(qx, qx), qy2)),
                         _mm256_cmp_ps(qx, _mm256_setzero_ps(), _CMP_GT_OQ));
  const __m256 v =
      _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(f.k, _mm256_mul_ps(_mm256_set1_ps(255), s)), _mm256_set1_ps(0.25f)),
                    _mm256_set1_ps(255.5f));
  const __m256i hi = _mm256_cvttps_epi32(_mm256_add_ps(v, f.margin));
  const __m256i lo = _mm256_cvttps_epi32(_mm256_sub_ps(v, f.margin));
  doubt = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lo, hi))) & 0xff;
  return hi;
}

// A rounded box's rows, four at a time: each row's columns split into those that can be touched
// [from, to) and, within them, those that are surely whole [ia, ib), both worked out from the
// outline (below); the columns between are measured four at a time with fill_rounded_direct's
// distance and fill_convex_rows' level, and the whole ones blended as a span. Every row's bounds
// come first, so the measuring waits on no walk.
//
// With the slack s = 1/64 and qy the row centre's distance past the corners' centres, as the
// level has it:
// - Touched: where qy > 0, a column whose centre lies r + 0.5 + s or more from the nearer
//   corner's centre is 0.5 + s past the arc, so its level is 0; such columns are those outside
//   |x + 0.5 - cx| < (hx - r) + sqrt((r + 0.5 + s)^2 - qy^2) (none when the root's argument is
//   not positive). Where qy <= 0 every column of the box may be touched.
// - Whole: a pixel whose centre lies r - 0.5 - s = R or more inside the outline (out <= -0.5 - s)
//   has level 255 (which wants out <= -0.5 + 0.5 / 255). With qx = |x + 0.5 - cx| - (hx - r),
//   out + r is sqrt(qx^2 + qy^2) where both are positive, else max(qx, qy); it is at most R
//   exactly where qy <= R and qx <= w, with w = sqrt(R^2 - qy^2) for qy > 0 and w = R otherwise.
//   So the whole columns are those with |x + 0.5 - cx| <= (hx - r) + w.
// The bounds' own roundings (and the measure's, which rounds at the pixel's full coordinates,
// within the guard band) move a centre's distance from the outline by a few units in the last
// place of the box's coordinates: the roots' arguments are squares, so a rounding in one moves
// the squared distance by a few units in the last place of r^2 + qy^2, the distance by as
// little. That is far below the slack, so every column left out has level 0 and every one in
// [ia, ib) level 255, and the measured ones take the level the measure gives.
//
// Measuring in single precision. A box no more than a few hundred pixels across (a bubble, a
// pill, a label's box) has its rows measured eight columns at a time in single precision, from
// the box's own small numbers (RoundedF32), and each level checked against the
// double-precision one, the level above: v = 128 - 255 * out (out = s - r, s the arc's or the
// nearer side's distance as the measure has it), level floor(clamp(v, 0.5, 255.5)). With
// u = 2^-24 a single-precision rounding's share, S = 2 (max(hx, hy) + 1), A the larger of
// |a_left| and |a_right| and W = px1 - px0, for the box's columns and rows:
// - |qx|, |qy| <= S / 2, so |s| <= S / sqrt 2 and r <= S / 2: a column's centre lies within
//   hx + 1 of cx, a row's within hy + 1 of cy.
// - qx: a_left and a_right are made in double precision from c0 = cx - (px0 + 0.5), a
//   difference no larger than hx + 1 (its rounding, like theirs, is a share of the result, so
//   no image coordinate's size enters), then rounded to single precision (u A each); each of
//   a_left - u and u - a_right rounds by at most u (A + W), and the larger of the two strays no
//   more than either: u (2A + W) in all.
// - qy rounded to single precision: u S / 2.
// - s: the arc's or the side's distance is g(qx, qy) = |(max(qx, 0), max(qy, 0))| +
//   min(max(qx, qy), 0), continuous and moving no more than either argument moves, so it does
//   not matter which side of 0 the rounded qx falls; the sum of squares (of non-negative terms)
//   and its root round by at most 2u of |s|: 1.5 u S. So s strays by u (2A + W) + 2 u S.
// - v = k - 255 s with k = 128 + 255 r rounded once (u (128 + 128 S)), the product (181 u S)
//   and the difference (|v| <= 128 + 309 S).
// That is 255 u (2A + W) + 510 u S + u (256 + 618 S) < u (255 (2A + W) + 1130 S + 256).
// The double-precision measure strays from the exact v by under 2^-40 (its roundings too are
// shares of numbers no larger than S, and of v), and adding or taking the margin and clamping
// round by at most 2^-16 between them, so a margin of
// u (255 (2A + W) + 1500 S + 1000) covers them all: a column whose level is the same at v less
// and v plus the margin has the double-precision level, and the others are measured again with
// it. Past S = 512 or a margin of 1/32 (too many doubtful columns) the rows stay in double
// precision. A bubble (S about 30) has a margin near 0.004, so about one measured column in a
// hundred is measured twice.
__attribute__((target("avx2"))) void rounded_rows_avx2(const DirectImage& img, int px0, int px1, int py0, int py1,
                                                       double cx, double cy, double hx, double hy, double r,
                                                       std::uint32_t pm) {
  const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(pm)), _mm_setzero_si128());
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  // The image's fields in locals: the pixel stores may alias them.
  std::uint32_t* const bits = img.bits;
  const qsizetype stride = img.words_per_line;
  const int img_w = img.w;
  // A clear colour changes no pixel.
  if (pm == 0 || px0 >= px1) return;
  RoundedRow b{_mm256_set1_pd(cx), _mm256_set1_pd(hx - r), _mm256_set1_pd(r), {}, {}, false};
  const std::uint32_t inv = 255 - (pm >> 24);
  const __m256i span_a = _mm256_set1_epi16(static_cast<short>(inv)), span_s = _mm256_set1_epi32(static_cast<int>(pm));
  alignas(16) std::int32_t levels[4];
  constexpr double kSlack = 1.0 / 64;
  const __m256d sign = _mm256_set1_pd(-0.0), dzero = _mm256_setzero_pd(), dhalf = _mm256_set1_pd(0.5);
  const __m256d dcx = _mm256_set1_pd(cx), dcy = _mm256_set1_pd(cy), inner_y = _mm256_set1_pd(hy - r);
  const __m256d inner_x = _mm256_set1_pd(hx - r), reach = _mm256_set1_pd(r + 0.5 + kSlack);
  const __m256d whole = _mm256_set1_pd(r - 0.5 - kSlack);
  const __m256d reach2 = _mm256_mul_pd(reach, reach), whole2 = _mm256_mul_pd(whole, whole);
  const __m256d first = _mm256_set1_pd(px0), last = _mm256_set1_pd(px1), one = _mm256_set1_pd(1);
  alignas(16) std::int32_t from4[4], to4[4], ia4[4], ib4[4];
  alignas(32) double qy4[4];
  // Measuring in single precision, eight columns at a time, where the box is small enough (above).
  const double c0 = cx - (px0 + 0.5);
  const double a_left = c0 - (hx - r), a_right = c0 + (hx - r);
  const double big = 2 * (std::max(hx, hy) + 1), most_a = std::max(std::fabs(a_left), std::fabs(a_right));
  const double stray = 0x1p-24 * (255 * (2 * most_a + (px1 - px0)) + 1500 * big + 1000);
  const bool single = big <= 512 && stray < 1.0 / 32;
  const RoundedF32 f{_mm256_set1_ps(static_cast<float>(a_left)), _mm256_set1_ps(static_cast<float>(a_right)),
                     _mm256_set1_ps(static_cast<float>(128 + 255 * r)), _mm256_set1_ps(static_cast<float>(stray))};
  const __m256i colour8 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pm)), _mm256_setzero_si256());
  const __m256i lanes8 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  alignas(32) std::int32_t levels8[8];
  for (int y4 = py0; y4 < py1; y4 += 4) {
    const __m256d qy = _mm256_sub_pd(
        _mm256_andnot_pd(sign,
                         _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(y4), _mm256_setr_pd(0.5, 1.5, 2.5, 3.5)), dcy)),
        inner_y);
    const __m256d past = _mm256_cmp_pd(qy, dzero, _CMP_GT_OQ), qy2 = _mm256_mul_pd(qy, qy);
    // Touched: [from, to), cut to the box's columns; empty where the root's argument is not positive.
    const __m256d room = _mm256_sub_pd(reach2, qy2);
    const __m256d half_w = _mm256_add_pd(inner_x, _mm256_sqrt_pd(room));
    const __m256d lo = _mm256_sub_pd(_mm256_sub_pd(dcx, half_w), dhalf);
    const __m256d hi = _mm256_sub_pd(_mm256_add_pd(dcx, half_w), dhalf);
    __m256d from = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(_mm256_floor_pd(lo), one), first), last);
    __m256d to = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(_mm256_floor_pd(hi), one), from), last);
    const __m256d none = _mm256_andnot_pd(_mm256_cmp_pd(room, dzero, _CMP_GT_OQ), past);
    from = _mm256_blendv_pd(_mm256_blendv_pd(first, from, past), first, none);
    to = _mm256_blendv_pd(_mm256_blendv_pd(last, to, past), first, none);
    // Whole: [ia, ib) within them; empty (ia = ib = to) where qy > R.
    const __m256d w = _mm256_blendv_pd(whole, _mm256_sqrt_pd(_mm256_sub_pd(whole2, qy2)), past);
    const __m256d half_in = _mm256_add_pd(inner_x, w);
    const __m256d ia =
        _mm256_min_pd(_mm256_max_pd(_mm256_ceil_pd(_mm256_sub_pd(_mm256_sub_pd(dcx, half_in), dhalf)), from), to);
    const __m256d ib = _mm256_min_pd(
        _mm256_max_pd(_mm256_add_pd(_mm256_floor_pd(_mm256_sub_pd(_mm256_add_pd(dcx, half_in), dhalf)), one), ia), to);
    const __m256d some = _mm256_cmp_pd(qy, whole, _CMP_LE_OQ);
    _mm_store_si128(reinterpret_cast<__m128i*>(from4), _mm256_cvttpd_epi32(from));
    _mm_store_si128(reinterpret_cast<__m128i*>(to4), _mm256_cvttpd_epi32(to));
    _mm_store_si128(reinterpret_cast<__m128i*>(ia4), _mm256_cvttpd_epi32(_mm256_blendv_pd(to, ia, some)));
    _mm_store_si128(reinterpret_cast<__m128i*>(ib4), _mm256_cvttpd_epi32(_mm256_blendv_pd(to, ib, some)));
    _mm256_store_pd(qy4, qy);
    for (int i = 0, n = std::min(4, py1 - y4); i < n; ++i) {
      std::uint32_t* row = bits + static_cast<qsizetype>(y4 + i) * stride;
      const int x0 = from4[i], x1 = to4[i], a = ia4[i], e = ib4[i];
      if (x0 >= x1) continue;
      if (single) {
        const auto fqy = static_cast<float>(qy4[i]);
        const __m256 qy = _mm256_set1_ps(fqy), qy2 = _mm256_set1_ps(fqy * fqy);
        const bool past_y = qy4[i] > 0;
        // The levels of columns x .. x + 7, those from `end` on 0, the doubtful ones measured again.
        const auto measure = [&](int x, int end) __attribute__((target("avx2"), always_inline)) {
          int doubt;
          __m256i k = rounded_levels_f32(x - px0, f, qy, qy2, past_y, doubt);
          if (end < x + 8) {
            const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(end - x), lanes8);
            k = _mm256_and_si256(k, in);
            doubt &= _mm256_movemask_ps(_mm256_castsi256_ps(in));
          }
          if (doubt) [[unlikely]] {
            b.qy = _mm256_set1_pd(qy4[i]), b.qy2 = _mm256_set1_pd(qy4[i] * qy4[i]), b.past_y = past_y;
            _mm256_store_si256(reinterpret_cast<__m256i*>(levels8), k);
            if (doubt & 0x0f) _mm_store_si128(reinterpret_cast<__m128i*>(levels), rounded_levels_avx2(x, b));
            for (int j = 0; j < 4; ++j)
              if (doubt >> j & 1) levels8[j] = levels[j];
            if (doubt & 0xf0) _mm_store_si128(reinterpret_cast<__m128i*>(levels), rounded_levels_avx2(x + 4, b));
            for (int j = 4; j < 8; ++j)
              if (doubt >> j & 1) levels8[j] = levels[j - 4];
            k = _mm256_load_si256(reinterpret_cast<const __m256i*>(levels8));
          }
          return k;
        };
        // Whole groups of eight from the left end over the measured columns there, and from the
        // right end over those there; the whole columns between as a span. Where the groups
        // would meet, the row is measured from its left end throughout.
        const int sa = x0 + ((a - x0 + 7) & ~7), sb = x1 - ((x1 - e + 7) & ~7);
        if (sa > sb) {
          for (int x = x0; x < x1; x += 8) {
            const __m256i k = measure(x, x1);
            if (x + 8 <= img_w) {
              blend8_levels(row + x, k, colour8);
            } else {
              _mm256_store_si256(reinterpret_cast<__m256i*>(levels8), k);
              for (int j = 0; j < 8; ++j)
                if (const auto c = static_cast<std::uint32_t>(levels8[j])) blend(row[x + j], byte_mul(pm, c));
            }
          }
          continue;
        }
        // One loop over both ends' groups.
        const int left = (sa - x0) >> 3, groups = left + ((x1 - sb) >> 3);
        for (int g = 0; g < groups; ++g) {
          const int x = g < left ? x0 + 8 * g : sb + 8 * (g - left);
          blend8_levels(row + x, measure(x, x + 8), colour8);
        }
        const int n = sb - sa;
        if (n >= 8) {
          // The last eight blended first, from the pixels as they were, and stored last: the loop
          // may blend some of them again, and the store puts back their one blend.
          __m256i* last = reinterpret_cast<__m256i*>(row + sb - 8);
          const __m256i tail = over_avx2(_mm256_loadu_si256(last), span_a, span_s);
          for (int x = sa; x + 8 <= sb; x += 8) {
            __m256i* at = reinterpret_cast<__m256i*>(row + x);
            _mm256_storeu_si256(at, over_avx2(_mm256_loadu_si256(at), span_a, span_s));
          }
          _mm256_storeu_si256(last, tail);
        } else if (n > 0) {
          // Eight pixels around the span, the others put back as they are.
          const int at = sb >= 8 ? sb - 8 : sa + 8 <= img_w ? sa : -1;
          if (at < 0) {
            blend_span_inline(row + sa, n, pm, inv, span_a, span_s);
          } else {
            __m256i* p = reinterpret_cast<__m256i*>(row + at);
            const __m256i d = _mm256_loadu_si256(p), j = _mm256_add_epi32(_mm256_set1_epi32(at), lanes8);
            const __m256i take = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(sa), j),
                                                     _mm256_cmpgt_epi32(_mm256_set1_epi32(sb), j));
            _mm256_storeu_si256(p, _mm256_blendv_epi8(d, over_avx2(d, span_a, span_s), take));
          }
        }
        continue;
      }
      b.qy = _mm256_set1_pd(qy4[i]), b.qy2 = _mm256_set1_pd(qy4[i] * qy4[i]), b.past_y = qy4[i] > 0;
      // The measured columns left of the whole ones, from the left, the last group cut at a.
      for (int x = x0; x < a; x += 4) {
        const __m128i k = _mm_and_si128(rounded_levels_avx2(x, b), _mm_cmpgt_epi32(_mm_set1_epi32(a - x), lane));
        if (x + 4 <= img_w) {
          if (!_mm_testz_si128(k, k)) blend4_levels(row + x, k, colour);
        } else {
          _mm_store_si128(reinterpret_cast<__m128i*>(levels), k);
          for (int j = 0; j < 4; ++j)
            if (const auto c = static_cast<std::uint32_t>(levels[j])) blend(row[x + j], byte_mul(pm, c));
        }
      }
      // Those right of them, from the right, the last group cut at e.
      for (int xe = x1; xe > e; xe -= 4) {
        const int x = xe - 4;
        const __m128i k = _mm_and_si128(rounded_levels_avx2(x, b), _mm_cmpgt_epi32(lane, _mm_set1_epi32(e - x - 1)));
        if (x >= 0) {
          if (!_mm_testz_si128(k, k)) blend4_levels(row + x, k, colour);
        } else {
          _mm_store_si128(reinterpret_cast<__m128i*>(levels), k);
          for (int j = 0; j < 4; ++j)
            if (const auto c = static_cast<std::uint32_t>(levels[j])) blend(row[x + j], byte_mul(pm, c));
        }
      }
      if (a < e) blend_span_inline(row + a, e - a, pm, inv, span_a, span_s);
    }
  }
}
#endif

void fill_rounded_direct(const DirectImage& img, double x0, double y0, double x1, double y1, double radius,
                         QRgb colour) {
  x0 += img.dx, x1 += img.dx, y0 += img.dy, y1 += img.dy;
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  const double r = std::min({radius, hx, hy});
  const int px0 = static_cast<int>(std::floor(std::max(x0, 0.0)));
  const int px1 = static_cast<int>(std::ceil(std::min(x1, static_cast<double>(img.w))));
  const int py0 = static_cast<int>(std::floor(std::max(y0, 0.0)));
  const int py1 = static_cast<int>(std::ceil(std::min(y1, static_cast<double>(img.h))));
  const auto narrow = [=](double y, int& from, int& to) {
    // Across a corner's rows only the columns whose centres lie within half a pixel of the arc
    // can be touched (a bubble is all corner): a centre reach = r + 0.5 + slack or more from
    // the corner's centre lies past the arc by 0.5 + slack, and so has level 0 however the
    // measure rounds (its errors are far below the slack). A row past the reach has none.
    constexpr double kSlack = 1.0 / 64;
    const double qy = std::fabs(y - cy) - (hy - r);
    if (qy <= 0) return;
    const double reach = r + 0.5 + kSlack, room = reach * reach - qy * qy;
    if (!(room > 0)) {
      to = from;
      return;
    }
    // Column x can be touched only if cx - half_w < x + 0.5 < cx + half_w.
    const double half_w = (hx - r) + std::sqrt(room);
    const double lo = cx - half_w - 0.5, hi = cx + half_w - 0.5;
    if (lo >= from) from = static_cast<int>(lo) + 1;
    if (hi < to) to = std::max(static_cast<int>(hi) + 1, from);
    to = std::max(to, from);
  };
#if defined(QM_KLINE_X86)
  if (simd::kAvx2) {
    rounded_rows_avx2(img, px0, px1, py0, py1, cx, cy, hx, hy, r, qPremultiply(colour));
    return;
  }
#endif
  fill_convex_rows(
      img, px0, px1, py0, py1, colour,
      [&](double x, double y) {
        const double qx = std::fabs(x - cx) - (hx - r), qy = std::fabs(y - cy) - (hy - r);
        // Past a corner's centre on both axes the distance is to the arc, else to the nearer side.
        return (qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) : std::max(qx, qy)) - r;
      },
      narrow);
}

}  // namespace
}  // namespace quillmarch::kline_render
