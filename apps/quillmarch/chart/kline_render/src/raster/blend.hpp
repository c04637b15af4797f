#pragma once
// Source-over blending of premultiplied pixels, one at a time and in spans, rows and columns
// of eight (AVX2) or four (SSE2) with the same arithmetic.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"

namespace quillmarch::kline_render {
namespace {

// Each byte of the premultiplied pixel x times a / 255, rounded.
inline std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t rb = (x & 0xff00ffu) * a;
  rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  std::uint32_t ag = ((x >> 8) & 0xff00ffu) * a;
  ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return ag | rb;
}

// Source-over of a premultiplied source onto a premultiplied pixel.
inline void blend(std::uint32_t& dst, std::uint32_t src) {
  const std::uint32_t sa = src >> 24;
  if (sa == 255)
    dst = src;
  else if (src != 0)
    dst = src + byte_mul(dst, 255 - sa);
}

#if defined(QM_KLINE_X86)
// Each 16-bit channel of v times a, plus that over 256, plus a half, over 256.
__attribute__((target("avx2"), always_inline)) inline __m256i scale_avx2(__m256i v, __m256i a, __m256i half) {
  const __m256i t = _mm256_mullo_epi16(v, a);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), half), 8);
}

// Eight premultiplied pixels d with the source s (in every lane) blended over them: each channel
// of d times a (255 less s's alpha, in every 16-bit lane), rounded, plus s. Unpacking and
// packing both work within each 128-bit half, so the pixels keep their order.
__attribute__((target("avx2"), always_inline)) inline __m256i over_avx2(__m256i d, __m256i a, __m256i s) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(0x80);
  const __m256i lo = scale_avx2(_mm256_unpacklo_epi8(d, zero), a, half);
  const __m256i hi = scale_avx2(_mm256_unpackhi_epi8(d, zero), a, half);
  return _mm256_add_epi8(_mm256_packus_epi16(lo, hi), s);
}

// blend_span() over the same n columns of `rows` rows, `stride` pixels apart, eight pixels at a
// time with the rest one by one (the same arithmetic either way), with blend() of `left` into
// the column before them and of `right` into the column after them in the same pass.
__attribute__((target("avx2"))) void blend_rows_avx2(std::uint32_t* dst, qsizetype stride, int rows, int n,
                                                     std::uint32_t src, std::uint32_t inv, std::uint32_t left,
                                                     std::uint32_t right) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(inv));
  const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
  for (int y = 0; y < rows; ++y, dst += stride) {
    blend(dst[-1], left);
    blend(dst[n], right);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), over_avx2(d, a, s));
    }
    for (; x < n; ++x) dst[x] = src + byte_mul(dst[x], inv);
  }
}

// blend_span's loop eight pixels at a time; returns how many it did.
__attribute__((target("avx2"))) int blend_span_avx2(std::uint32_t* dst, int n, std::uint32_t src, std::uint32_t inv) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(inv));
  const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), over_avx2(d, a, s));
  }
  return x;
}

// Eight image columns of `rows` rows (a multiple of eight) from `src`, `stride` pixels apart,
// into eight runs of `rows` pixels in `cols`, `pitch` apart (column k's rows at cols + k *
// pitch); and back. Eight rows at a time, transposed in registers. The copy in asks for the
// same rows at `ahead` (when given) as it goes, for a strip to be copied later.
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256i (&r)[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20), r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20), r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31), r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31), r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

__attribute__((target("avx2"))) void columns_in_avx2(const std::uint32_t* src, qsizetype stride, int rows,
                                                     std::uint32_t* cols, qsizetype pitch,
                                                     const std::uint32_t* ahead = nullptr) {
  for (int y = 0; y < rows; y += 8) {
    if (ahead)
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) __builtin_prefetch(ahead + (y + k) * stride, 1);
    // Unrolled, so the eight rows stay in registers.
    __m256i r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + (y + k) * stride));
    transpose8(r);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + k * pitch + y), r[k]);
  }
}

__attribute__((target("avx2"))) void columns_out_avx2(const std::uint32_t* cols, qsizetype pitch, int rows,
                                                      std::uint32_t* dst, qsizetype stride) {
  for (int y = 0; y < rows; y += 8) {
    __m256i r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + k * pitch + y));
    transpose8(r);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + (y + k) * stride), r[k]);
  }
}

// Which of a column's sources each row of an eight-row block takes (0: none, 1: the first, 2:
// the middle one, 3: the last), for a block whose first run row is at lane o (-1: above the
// block) and whose last is at lane e (8: below it): rows before o and after e take none, row o
// the first, row e (when another) the last, and the rows between the middle one.
struct EdgeLanes {
  alignas(32) std::int32_t lane[8];
};
constexpr std::array<EdgeLanes, 81> kEdgeLanes = [] {
  std::array<EdgeLanes, 81> t{};
  for (int o = -1; o <= 7; ++o)
    for (int e = 0; e <= 8; ++e)
      for (int k = 0; k < 8; ++k)
        t[static_cast<std::size_t>((o + 1) * 9 + e)].lane[k] = k < o || k > e ? 0 : k == o ? 1 : k == e ? 3 : 2;
  return t;
}();

// blend() down rows [from, to) of N neighbouring columns, `pitch` pixels apart: with column c's
// sources at four + 4c = {0, first, mid, last} (16-byte aligned), `first` into row `from`,
// `last` into row `to - 1` when that is another, `mid` into the rest. Eight rows at a time from
// a multiple of eight, each row with its own source (rows outside get the clear one, which
// leaves them as they are), with blend()'s arithmetic written without its branches; a column's
// storage runs to a multiple of eight rows past `to`. Columns over the same rows (a bar two
// pixels wide) share the set-up and each block's lanes.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void blend_columns_avx2(std::uint32_t* col, qsizetype pitch,
                                                                              int from, int to,
                                                                              const std::uint32_t* four) {
  const __m256i zero = _mm256_setzero_si256();
  std::uint32_t mid[N];
  __m256i vmid[N], sources[N];
#pragma GCC unroll 2
  for (int c = 0; c < N; ++c) {
    mid[c] = four[4 * c + 2];
    vmid[c] = _mm256_set1_epi32(static_cast<int>(mid[c]));
    // The four sources a block's rows pick from by their lanes in kEdgeLanes (which never pick
    // from the upper half).
    sources[c] = _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(four + 4 * c)));
  }
  const __m256i half = _mm256_set1_epi16(0x80), max16 = _mm256_set1_epi16(255);
  constexpr char z = -128;
  const __m256i alpha_lo =
      _mm256_setr_epi8(3, z, 3, z, 3, z, 3, z, 7, z, 7, z, 7, z, 7, z, 3, z, 3, z, 3, z, 3, z, 7, z, 7, z, 7, z, 7, z);
  const __m256i alpha_hi = _mm256_setr_epi8(11, z, 11, z, 11, z, 11, z, 15, z, 15, z, 15, z, 15, z, 11, z, 11, z, 11, z,
                                            11, z, 15, z, 15, z, 15, z, 15, z);
  // The first and last eights, with their own sources row by row: o and e as kEdgeLanes has them.
  const auto edge = [&](int b, int o, int e) __attribute__((target("avx2"))) {
    const __m256i lanes =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kEdgeLanes[static_cast<std::size_t>((o + 1) * 9 + e)].lane));
#pragma GCC unroll 2
    for (int c = 0; c < N; ++c) {
      std::uint32_t* const at = col + c * pitch + b;
      const __m256i src = _mm256_permutevar8x32_epi32(sources[c], lanes);
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      // Each source's alpha straight into the 16-bit lanes of its pixel's channels, in the order
      // unpacking gives them; the source added after packing, as over_avx2 does (a premultiplied
      // source's channel plus the rest of the pixel never passes 255).
      const __m256i inv_lo = _mm256_sub_epi16(max16, _mm256_shuffle_epi8(src, alpha_lo));
      const __m256i inv_hi = _mm256_sub_epi16(max16, _mm256_shuffle_epi8(src, alpha_hi));
      const __m256i lo = scale_avx2(_mm256_unpacklo_epi8(d, zero), inv_lo, half);
      const __m256i hi = scale_avx2(_mm256_unpackhi_epi8(d, zero), inv_hi, half);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi8(_mm256_packus_epi16(lo, hi), src));
    }
  };
  const int b0 = from & ~7, b1 = (to - 1) & ~7;
  if (b1 == b0) {
    edge(b0, from - b0, to - 1 - b0);
    return;
  }
  edge(b0, from - b0, 8);
  // Between them, one source a column; an opaque one is stored as it is.
  bool opaque = false;
#pragma GCC unroll 2
  for (int c = 0; c < N; ++c) opaque |= (mid[c] >> 24) == 255;
  if (opaque) {
#pragma GCC unroll 2
    for (int c = 0; c < N; ++c) {
      std::uint32_t* const at = col + c * pitch;
      if ((mid[c] >> 24) == 255) {
        for (int b = b0 + 8; b < b1; b += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + b), vmid[c]);
        continue;
      }
      const __m256i inv = _mm256_set1_epi16(static_cast<short>(255 - (mid[c] >> 24)));
      for (int b = b0 + 8; b < b1; b += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + b), over_avx2(d, inv, vmid[c]));
      }
    }
    edge(b1, -1, to - 1 - b1);
    return;
  }
  __m256i inv[N];
#pragma GCC unroll 2
  for (int c = 0; c < N; ++c) inv[c] = _mm256_set1_epi16(static_cast<short>(255 - (mid[c] >> 24)));
  for (int b = b0 + 8; b < b1; b += 8)
#pragma GCC unroll 2
    for (int c = 0; c < N; ++c) {
      std::uint32_t* const at = col + c * pitch + b;
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), over_avx2(d, inv[c], vmid[c]));
    }
  edge(b1, -1, to - 1 - b1);
}

// blend() of one source into the pixels of a row whose column's range [from, to) holds row y,
// eight columns at a time; returns how many columns it did.
__attribute__((target("avx2"))) std::size_t blend_under_avx2(std::uint32_t* row, const int* from, const int* to,
                                                             std::size_t n, int y, std::uint32_t src) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(255 - (src >> 24))),
                s = _mm256_set1_epi32(static_cast<int>(src));
  const __m256i vy = _mm256_set1_epi32(y), vy1 = _mm256_set1_epi32(y + 1);
  std::size_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + c));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + c));
    // from <= y < to: y + 1 > from and to > y.
    const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(vy1, f), _mm256_cmpgt_epi32(t, vy));
    if (_mm256_testz_si256(in, in)) continue;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
    const __m256i out = over_avx2(d, a, s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), _mm256_blendv_epi8(d, out, in));
  }
  return c;
}
#endif

// blend() of one source onto n pixels in a row, four or eight at a time where the machine
// allows: the same arithmetic per channel (x * a, plus that over 256, plus a half, over 256),
// so the pixels are exactly those of the one-by-one blend.
inline void blend_span(std::uint32_t* dst, int n, std::uint32_t src) {
  const std::uint32_t sa = src >> 24;
  if (sa == 255) {
    std::fill(dst, dst + n, src);
    return;
  }
  if (src == 0) return;
  const std::uint32_t inv = 255 - sa;
  int x = 0;
#if defined(QM_KLINE_X86)
  if (n >= 8 && simd::kAvx2) x = blend_span_avx2(dst, n, src, inv);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), a = _mm_set1_epi16(static_cast<short>(inv));
  const __m128i half = _mm_set1_epi16(0x80), s = _mm_set1_epi32(static_cast<int>(src));
  const auto scale = [&](__m128i v) {
    const __m128i t = _mm_mullo_epi16(v, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
  };
  for (; x + 4 <= n; x += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
    const __m128i lo = scale(_mm_unpacklo_epi8(d, zero)), hi = scale(_mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_add_epi8(_mm_packus_epi16(lo, hi), s));
  }
#endif
  for (; x < n; ++x) dst[x] = src + byte_mul(dst[x], inv);
}

}  // namespace
}  // namespace quillmarch::kline_render
