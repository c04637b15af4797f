#pragma once
// Polylines stroked through coverage tiles.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

// Strokes a solid polyline straight into the image. Qt's stroker outlines every join and its
// rasteriser then sorts the crossings of each pixel row; on a polyline of thousands of points a
// fraction of a pixel apart, as a chart's lines are, that grows with the square of the points
// per row. Here each segment is a band of the width with flat ends and each inner point a disc
// of the width (the round join); a piece covers a pixel by how far the pixel's centre lies
// inside the piece's edge, falling off over the half pixel on either side. The bands'
// coverages add up, to at most the whole pixel (the bands of one line meet end to end, and
// steep neighbours share pixels side by side, as they do in Qt's fill of the outline); the
// discs only fill what the bands leave, each pixel keeping the largest of their coverages; and
// every pixel is blended once, so a translucent line never darkens where its pieces overlap.
// The coverages are kept in 16x16 tiles made as a line reaches them, so a line touches little
// memory besides the image's own pixels along it.
class StrokeMask {
 public:
  void stroke(const DirectImage& img, std::span<const PointF> pts, double width, QRgb colour) {
    begin(img);
    const float reach = static_cast<float>(width / 2 + 0.5);
    in_parts(img, pts, colour, reach,
             [&](std::span<const PointF> part, bool more) { add_wide(img, part, reach, more); });
    flush(img, colour, reach);
  }

  // A dashed line's dashes, each a polyline of its own (dash k is pts[ends[k - 1]] to
  // pts[ends[k] - 1], the first from pts[0]), drawn as stroke() or thin() draws a line and
  // blended together once: where dashes meet or cross, a pixel still takes the colour once, as
  // in Qt's fill of a dashed line's outline.
  void dashes(const DirectImage& img, std::span<const PointF> pts, std::span<const std::size_t> ends, double width,
              QRgb colour) {
    begin(img);
    const float reach = width > 1 ? static_cast<float>(width / 2 + 0.5) : 0.f;
    std::size_t from = 0;
    for (const std::size_t end : ends) {
      const std::span<const PointF> dash = pts.subspan(from, end - from);
      from = end;
      if (width > 1)
        add_wide(img, dash, reach);
      else
        add_thin(img, dash, static_cast<float>(width));
    }
    flush(img, colour, reach);
  }

 private:
  // A wide line's bands and joins into the mask; `end_join`: the last point is a join too (the
  // line goes on past it).
  void add_wide(const DirectImage& img, std::span<const PointF> pts, float reach, bool end_join = false) {
#if defined(QM_KLINE_X86)
    if (simd::kAvx2) {
      stroke_avx2(img, pts, reach, end_join);
      return;
    }
#endif
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const float ax = static_cast<float>(pts[i - 1].x + img.dx), ay = static_cast<float>(pts[i - 1].y + img.dy);
      const float bx = static_cast<float>(pts[i].x + img.dx), by = static_cast<float>(pts[i].y + img.dy);
      band(ax, ay, bx, by, reach);
      if (i + 1 < pts.size() || end_join) disc(bx, by, reach);
    }
  }

  // A line's points handed to add(part, more) a part at a time when its x never falls (as a
  // chart's series run), each part's tiles that no later part can reach blended as soon as it
  // is in: a long line's tiles then never outgrow the caches before they are blended, nor do
  // the image's rows under them. Every pixel still takes its whole coverage once. Any other
  // line goes in whole.
  static constexpr std::size_t kPart = 512;  // segments a part

  template <class Add>
  void in_parts(const DirectImage& img, std::span<const PointF> pts, QRgb colour, float reach, Add add) {
    bool rising = pts.size() > 2 * kPart;
    for (std::size_t i = 1; rising && i < pts.size(); ++i) rising = pts[i].x >= pts[i - 1].x;  // a NaN counts as a fall
    if (!rising) {
      add(pts, false);
      return;
    }
    std::size_t from = 0;
    for (; pts.size() - from > 2 * kPart; from += kPart) {
      add(pts.subspan(from, kPart + 1), true);
      // Nothing from here on reaches left of the next part's first point less the reach (a
      // thin line's steps, less half a pixel); two pixels spare for rounding.
      const double edge = std::floor(static_cast<double>(static_cast<float>(pts[from + kPart].x + img.dx)) - reach) - 2;
      if (edge >= kT) flush_left_of(img, colour, reach, static_cast<int>(std::min(edge, static_cast<double>(w_))));
    }
    add(pts.subspan(from), false);
  }

 public:
  // A polyline at most a pixel wide, stepped a pixel at a time along each segment's longer
  // axis: at each step the line's crossing of the pixel line's middle shares the width between
  // the two pixels it falls between (a pixel covered by several steps keeps its largest share,
  // and is blended once).
  void thin(const DirectImage& img, std::span<const PointF> pts, double width, QRgb colour) {
    begin(img);
    in_parts(img, pts, colour, 0,
             [&](std::span<const PointF> part, bool) { add_thin(img, part, static_cast<float>(width)); });
    flush(img, colour, 0);
  }

 private:
  // A thin line's steps into the mask.
  void add_thin(const DirectImage& img, std::span<const PointF> pts, float w) {
#if defined(QM_KLINE_X86)
    if (simd::kAvx2) {
      thin_avx2(img, pts, w);
      return;
    }
#endif
    each_step(img, pts, [&](auto upright, float u0, float v0, float u1, float v1) {
      step<decltype(upright)::value>(u0, v0, u1, v1, w);
    });
  }

  static constexpr int kT = 16;                   // a tile's side in pixels
  static constexpr std::size_t kPlane = kT * kT;  // one byte a pixel
  // A tile's slot: the bands' summed coverage, then the discs' largest coverage.
  static constexpr std::size_t kSlot = 2 * kPlane;
  // Spare bytes past the last slot: a tile row is worked four pixels at a time, and the lanes
  // past its end (into the next row or slot) add nothing.
  static constexpr std::size_t kPad = 16;

  void begin(const DirectImage& img) {
    if (img.w != w_ || img.h != h_) {
      w_ = img.w, h_ = img.h;
      tw_ = (w_ + kT - 1) / kT, th_ = (h_ + kT - 1) / kT;
      index_.assign(static_cast<std::size_t>(tw_) * static_cast<std::size_t>(th_), -1);
    }
    bits_ = img.bits, stride_ = img.words_per_line;
    used_.clear();
    free_.clear();
  }

  // Row y's coverage bytes of the tile holding column x, from the tile's first column; the
  // tile is made, clear, on first use. Making a tile may move the others.
  [[gnu::always_inline]] std::uint8_t* row_of(int x, int y, std::size_t plane) {
    // x and y are never negative: a shift and a mask instead of a division.
    const int tx = x >> 4, ty = y >> 4;
    static_assert(kT == 16);
    std::int32_t slot =
        index_[static_cast<std::size_t>(ty) * static_cast<std::size_t>(tw_) + static_cast<std::size_t>(tx)];
    if (slot < 0) [[unlikely]]
      slot = make_tile(tx, ty);
    return pool_.data() + static_cast<std::size_t>(slot) * kSlot + plane + static_cast<std::size_t>(y & (kT - 1)) * kT;
  }

  // The pool's slots are clear whenever no line is being drawn: grown with zeros, and each
  // used slot cleared by flush() as it blends it, so a new tile needs no clearing here.
  [[gnu::noinline]] std::int32_t make_tile(int tx, int ty) {
    const std::int32_t tile = ty * tw_ + tx;
    std::int32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      used_[static_cast<std::size_t>(slot)] = tile;
    } else {
      slot = static_cast<std::int32_t>(used_.size());
      used_.push_back(tile);
      const std::size_t need = used_.size() * kSlot + kPad;
      if (pool_.size() < need) pool_.resize(std::max(need, pool_.size() * 2));
    }
    index_[static_cast<std::size_t>(tile)] = slot;
    // The image's rows under the tile are asked for now, into the second-level cache: they are
    // blended only once the line (or its part) is in the mask, and are seldom cached by then.
    const std::uint32_t* px = bits_ + static_cast<qsizetype>(ty * kT) * stride_ + tx * kT;
    if (h_ - ty * kT >= kT) {
#pragma GCC unroll 16
      for (int r = 0; r < kT; ++r) __builtin_prefetch(px + r * stride_, 0, 2);
    } else {
      for (int r = h_ - ty * kT; r > 0; --r, px += stride_) __builtin_prefetch(px, 0, 2);
    }
    return slot;
  }

#if defined(QM_KLINE_X86)
  // thin() with AVX2, in two passes: each segment's steps are worked out eight segments at a
  // time (the same float arithmetic, lane by lane, as step_of()), and each step's two pixel
  // shares go to a queue as a tile and a byte in it; the queue is then kept in one plain loop.
  // A chart's segments are a fraction of a pixel long and turn every way, so one at a time
  // each spends most of its time on branches that go wrong; a pixel keeps the largest of its
  // shares, which is the same in any order.
  static constexpr int kQueue = 1024;

  // For each set of eight lanes, the set lanes' numbers packed to the front, a byte each.
  static constexpr std::array<std::uint64_t, 256> kFront = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m)
      for (unsigned i = 0, n = 0; i < 8; ++i)
        if ((m >> i) & 1u) t[m] |= static_cast<std::uint64_t>(i) << (8 * n++);
    return t;
  }();
  static constexpr std::array<std::uint8_t, 256> kCount = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>(std::popcount(m));
    return t;
  }();

  // Eight points into the image's coordinates (each one's sum in double, then to float, as
  // one at a time), their x and y in lanes 0, 1, 4, 5, 2, 3, 6, 7 of xs and ys.
  __attribute__((target("avx2"), always_inline)) static __m128 moved4(const PointF* q, __m256d offset) {
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(&q->x)), offset));
  }
  __attribute__((target("avx2"), always_inline)) static void load8(const PointF* p, __m256d offset, __m256& xs,
                                                                   __m256& ys) {
    const __m256 lo = _mm256_set_m128(moved4(p + 2, offset), moved4(p, offset));
    const __m256 hi = _mm256_set_m128(moved4(p + 6, offset), moved4(p + 4, offset));
    xs = _mm256_shuffle_ps(lo, hi, 0x88);
    ys = _mm256_shuffle_ps(lo, hi, 0xdd);
  }

  // Queues the pixels (x, y) of the lanes in `on`, at tiles + n and ats + n: each one's tile, and
  // its byte in the tile | `more` << 8 (its share, the next pixel's share, how far on that is).
  __attribute__((target("avx2"), always_inline)) static void push8(std::int32_t* tiles, std::uint32_t* ats, int& n,
                                                                   __m256i tw, __m256i x, __m256i y, __m256i more,
                                                                   __m256i on) {
    const __m256i low4 = _mm256_set1_epi32(kT - 1);
    const __m256i tile = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, 4), tw), _mm256_srli_epi32(x, 4));
    const __m256i at =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(y, low4), 4), _mm256_and_si256(x, low4)),
                        _mm256_slli_epi32(more, 8));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(on)));
    const __m256i front = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kFront[mask])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tiles + n), _mm256_permutevar8x32_epi32(tile, front));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ats + n), _mm256_permutevar8x32_epi32(at, front));
    n += kCount[mask];
  }

  __attribute__((target("avx2"), noinline)) void thin_avx2(const DirectImage& img, std::span<const PointF> pts,
                                                           float w) {
    const std::size_t count = pts.size();
    if (count < 2) return;
    // The queue: each entry's tile number, and its byte in the tile | its shares << 8 (see push8).
    alignas(32) std::int32_t tiles[kQueue + 8];
    alignas(32) std::uint32_t ats[kQueue + 8];
    int n = 0;
    const __m256d offset = _mm256_setr_pd(img.dx, img.dy, img.dx, img.dy);
    const __m256i lane_segment = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.f), v255 = _mm256_set1_ps(255.f);
    const __m256 width = _mm256_set1_ps(w), magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i zero = _mm256_setzero_si256(), one_i = _mm256_set1_epi32(1), minus_one = _mm256_set1_epi32(-1);
    const __m256i wide = _mm256_set1_epi32(w_), high = _mm256_set1_epi32(h_), tw = _mm256_set1_epi32(tw_);
    const __m256i low4 = _mm256_set1_epi32(kT - 1);
    PointF spare[9];
    for (std::size_t i = 1; i < count; i += 8) {
      const std::size_t m = std::min<std::size_t>(8, count - i);
      const PointF* from = pts.data() + (i - 1);
      if (m < 8) {
        std::fill(std::begin(spare), std::end(spare), PointF{});
        std::copy(from, from + m + 1, spare);
        from = spare;
      }
      __m256 ax, ay, bx, by;
      load8(from, offset, ax, ay);
      load8(from + 1, offset, bx, by);
      // Along the longer axis (rows when upright), from the smaller end.
      const __m256 upright = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(by, ay), magnitude),
                                           _mm256_and_ps(_mm256_sub_ps(bx, ax), magnitude), _CMP_GE_OQ);
      __m256 u0 = _mm256_blendv_ps(ax, ay, upright), v0 = _mm256_blendv_ps(ay, ax, upright);
      __m256 u1 = _mm256_blendv_ps(bx, by, upright), v1 = _mm256_blendv_ps(by, bx, upright);
      const __m256 back = _mm256_cmp_ps(u1, u0, _CMP_LT_OQ);
      const __m256 su0 = _mm256_blendv_ps(u0, u1, back), sv0 = _mm256_blendv_ps(v0, v1, back);
      u1 = _mm256_blendv_ps(u1, u0, back), v1 = _mm256_blendv_ps(v1, v0, back);
      u0 = su0, v0 = sv0;
      const __m256i up = _mm256_castps_si256(upright);
      const __m256i u_limit = _mm256_blendv_epi8(wide, high, up), v_limit = _mm256_blendv_epi8(high, wide, up);
      // The second pixel of a pair is the next byte along a row, or the same byte a row down,
      // after each share's byte: at << 8.
      const __m256i next = _mm256_blendv_epi8(_mm256_set1_epi32(kT << 16), _mm256_set1_epi32(1 << 16), up);
      const __m256i first = _mm256_max_epi32(
          _mm256_cvttps_epi32(_mm256_round_ps(_mm256_sub_ps(u0, half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)),
          zero);
      const __m256i end = _mm256_min_epi32(
          _mm256_add_epi32(
              _mm256_cvttps_epi32(_mm256_round_ps(_mm256_sub_ps(u1, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
              one_i),
          u_limit);
      const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(end, first),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(m)), lane_segment));
      if (_mm256_testz_si256(live, live)) continue;
      const __m256 k =
          _mm256_and_ps(_mm256_div_ps(_mm256_sub_ps(v1, v0), _mm256_sub_ps(u1, u0)), _mm256_cmp_ps(u1, u0, _CMP_GT_OQ));
      for (__m256i u = first;; u = _mm256_add_epi32(u, one_i)) {
        const __m256i on = _mm256_and_si256(live, _mm256_cmpgt_epi32(end, u));
        if (_mm256_testz_si256(on, on)) break;
        if (n > kQueue - 16) {
          keep_shares(tiles, ats, n);
          n = 0;
        }
        const __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(u), half), u0), k);
        const __m256 v = _mm256_sub_ps(_mm256_add_ps(v0, t), half);
        const __m256 vf = _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256i vi = _mm256_cvttps_epi32(vf);
        const __m256 frac = _mm256_sub_ps(v, vf);
        const __m256i near = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, frac), width), v255), half));
        const __m256i far = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(frac, width), v255), half));
        const __m256i byte = _mm256_set1_epi32(0xff);
        const __m256i near_share = _mm256_and_si256(near, byte), far_share = _mm256_and_si256(far, byte);
        // The pixel at vi across the line, and the one after it: one entry for both when they
        // share a tile, else one each.
        const __m256i vn = _mm256_add_epi32(vi, one_i);
        const __m256i on_near =
            _mm256_and_si256(on, _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, vi), _mm256_cmpgt_epi32(v_limit, vi)));
        const __m256i on_far = _mm256_and_si256(
            on, _mm256_andnot_si256(_mm256_cmpgt_epi32(minus_one, vi), _mm256_cmpgt_epi32(v_limit, vn)));
        const __m256i pair = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(vi, low4), low4),
                                                 _mm256_and_si256(on_near, on_far));
        push8(
            tiles, ats, n, tw, _mm256_blendv_epi8(u, vi, up), _mm256_blendv_epi8(vi, u, up),
            _mm256_or_si256(_mm256_or_si256(near_share, _mm256_slli_epi32(_mm256_and_si256(far_share, pair), 8)), next),
            on_near);
        const __m256i alone = _mm256_andnot_si256(pair, on_far);
        if (!_mm256_testz_si256(alone, alone))
          push8(tiles, ats, n, tw, _mm256_blendv_epi8(u, vn, up), _mm256_blendv_epi8(vn, u, up),
                _mm256_or_si256(far_share, next), alone);
      }
    }
    keep_shares(tiles, ats, n);
  }

  // Keeps each queued share in its pixel's byte, the larger of the two, and the second share in
  // the byte that far on (a share of 0 leaves its byte as it is; that byte is always in the slot).
  void keep_shares(const std::int32_t* tiles, const std::uint32_t* ats, int n) {
    const std::int32_t* const index = index_.data();
    std::uint8_t* pool = pool_.data();
    const auto keep = [](std::uint8_t& b, unsigned c) {
      const unsigned have = b;
      b = static_cast<std::uint8_t>(have > c ? have : c);
    };
    // A line's next share is nearly always in the same tile as the one before.
    std::int32_t last = -1;
    std::uint8_t* base = nullptr;
    for (int e = 0; e < n; ++e) {
      const std::int32_t tile = tiles[e];
      if (tile != last) {
        std::int32_t slot = index[tile];
        if (slot < 0) [[unlikely]] {
          slot = make_tile(tile % tw_, tile / tw_);
          pool = pool_.data();
        }
        base = pool + static_cast<std::size_t>(slot) * kSlot;
        last = tile;
      }
      const std::uint32_t at = ats[e];
      std::uint8_t* b = base + (at & 0xffu);
      keep(b[0], (at >> 8) & 0xffu);
      keep(b[at >> 24], (at >> 16) & 0xffu);
    }
  }
#endif

  // Calls step(upright, u0, v0, u1, v1) for each segment of a thin line in the image's
  // coordinates, u along the segment's longer axis (rows when `upright` holds, a compile-time
  // flag) and v across it.
  template <class Step>
  [[gnu::always_inline]] static void each_step(const DirectImage& img, std::span<const PointF> pts, Step&& step) {
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const float ax = static_cast<float>(pts[i - 1].x + img.dx), ay = static_cast<float>(pts[i - 1].y + img.dy);
      const float bx = static_cast<float>(pts[i].x + img.dx), by = static_cast<float>(pts[i].y + img.dy);
      if (std::fabs(by - ay) >= std::fabs(bx - ax))
        step(std::true_type{}, ay, ax, by, bx);
      else
        step(std::false_type{}, ax, ay, bx, by);
    }
  }

  template <bool Upright>
  [[gnu::noinline]] void step(float u0, float v0, float u1, float v1, float width) {
    step_of<Upright>(u0, v0, u1, v1, width);
  }

  // One segment of a thin line from (u0, v0) to (u1, v1) along its longer axis u (rows when
  // Upright: u is y and v is x): the pixel lines whose middles lie on the segment.
  template <bool Upright>
  [[gnu::always_inline]] void step_of(float u0, float v0, float u1, float v1, float width) {
    if (u1 < u0) std::swap(u0, u1), std::swap(v0, v1);
    const int u_limit = Upright ? h_ : w_, v_limit = Upright ? w_ : h_;
    const int first = std::max(static_cast<int>(std::ceil(u0 - 0.5f)), 0);
    const int end = std::min(static_cast<int>(std::floor(u1 - 0.5f)) + 1, u_limit);
    if (first >= end) return;
    const float k = u1 > u0 ? (v1 - v0) / (u1 - u0) : 0;
    // The tile index and pool held here: a byte stored through a pointer may be any object's,
    // so the members would be read again after every pixel.
    const std::int32_t* const index = index_.data();
    std::uint8_t* pool = pool_.data();
    const std::size_t tw = static_cast<std::size_t>(tw_);
    const auto cell = [&](int x, int y) -> std::uint8_t* {
      std::int32_t slot = index[static_cast<std::size_t>(y >> 4) * tw + static_cast<std::size_t>(x >> 4)];
      if (slot < 0) [[unlikely]] {
        slot = make_tile(x >> 4, y >> 4);
        pool = pool_.data();
      }
      return pool + static_cast<std::size_t>(slot) * kSlot + static_cast<std::size_t>(y & (kT - 1)) * kT +
             static_cast<std::size_t>(x & (kT - 1));
    };
    // Stored either way: a branch on which is larger goes wrong half the time.
    const auto keep = [](std::uint8_t& m, unsigned c) {
      const unsigned have = m;
      m = static_cast<std::uint8_t>(have > c ? have : c);
    };
    // The second pixel lies next along v: in the same tile unless the first ends one.
    constexpr std::size_t kNext = Upright ? 1 : kT;
    for (int u = first; u < end; ++u) {
      const float v = v0 + (static_cast<float>(u) + 0.5f - u0) * k - 0.5f;
      const float vf = std::floor(v);
      const int vi = static_cast<int>(vf);
      if (vi < -1 || vi >= v_limit) continue;
      const float frac = v - vf;
      const auto near = static_cast<std::uint8_t>((1 - frac) * width * 255 + 0.5f);
      const auto far = static_cast<std::uint8_t>(frac * width * 255 + 0.5f);
      if (vi >= 0 && vi + 1 < v_limit && (vi & (kT - 1)) != kT - 1) [[likely]] {
        std::uint8_t* m = Upright ? cell(vi, u) : cell(u, vi);
        keep(m[0], near);
        keep(m[kNext], far);
        continue;
      }
      for (int j = 0; j < 2; ++j) {
        const int at = vi + j;
        if (at < 0 || at >= v_limit) continue;
        keep(Upright ? *cell(at, u) : *cell(u, at), j == 0 ? near : far);
      }
    }
  }

  // Written so that they may compile to min/max instructions rather than branches.
  static float least(float a, float b) { return b < a ? b : a; }
  static float unit(float v) {
    v = v < 0.f ? 0.f : v;
    return v > 1.f ? 1.f : v;
  }

  // Calls piece(row, base, from, to, cy) for each pixel row within reach of the box (and see
  // below) and each tile along it, with the columns [from, to) of that tile that may lie within reach, `row`
  // the tile's coverage bytes of the row in `plane` from its first column `base`, and cy the
  // row's centre less oy; `span` narrows a row's columns (from, to) given cy.
  template <class Span, class Piece>
  void rows_within(float x0, float y0, float x1, float y1, float oy, std::size_t plane, Span span, Piece piece,
                   float cover_y0, float cover_y1) {
    // Of those rows, only the ones whose centres lie strictly between cover_y0 and cover_y1 (the
    // piece covers no pixel centre outside; a thousandth of a pixel spare for rounding).
    const int py0 =
        std::max({static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(cover_y0 - 0.501f)) + 1, 0});
    const int py1 = std::min({static_cast<int>(std::ceil(y1)), static_cast<int>(std::ceil(cover_y1 - 0.499f)), h_});
    const int px0 = std::max(static_cast<int>(std::floor(x0)), 0);
    const int px1 = std::min(static_cast<int>(std::ceil(x1)), w_);
    if (py0 >= py1 || px0 >= px1) return;
    for (int y = py0; y < py1; ++y) {
      const float cy = static_cast<float>(y) + 0.5f - oy;
      int from = px0, to = px1;
      span(cy, from, to);
      while (from < to) {
        const int end = std::min(to, (from / kT + 1) * kT);
        piece(row_of(from, y, plane), from / kT * kT, from, end, cy);
        from = end;
      }
    }
  }

  // (Kept out of line, here and below: each loop is then compiled on its own, whatever else the
  // stroke calls.)
  [[gnu::noinline]] void band(float ax, float ay, float bx, float by, float reach) {
    const float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return;
    const float ux = dx / len, uy = dy / len;
    const bool slanted = std::fabs(uy) > 1e-6f;
    const float inv_uy = slanted ? 1 / uy : 0;
    const auto span = [&](float cy, int& from, int& to) {
      // Only the pixels whose centres lie within reach of the line across this row.
      if (!slanted) return;
      const float a = (cy * ux - reach) * inv_uy, b = (cy * ux + reach) * inv_uy;
      from = std::max(from, static_cast<int>(std::floor(ax + std::min(a, b) - 0.5f)));
      to = std::min(to, static_cast<int>(std::ceil(ax + std::max(a, b) - 0.5f)) + 1);
    };
    // The band's rows: its corners lie half a pixel past the ends along it and reach across it.
    const float along_y = 0.5f * std::fabs(uy), across_y = reach * std::fabs(ux);
    const float cover_y0 = std::min(ay, by) - along_y - across_y, cover_y1 = std::max(ay, by) + along_y + across_y;
    rows_within(
        std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach, std::max(ay, by) + reach, ay, 0,
        span,
        [&](std::uint8_t* row, int base, int from, int to, float cy) {
          int x = from;
#if defined(__SSE2__)
          // Four pixels at a time, each lane the same float arithmetic as below; the
          // lanes past `to` add nothing.
          const __m128 vux = _mm_set1_ps(ux), vuy = _mm_set1_ps(uy);
          const __m128 cyuy = _mm_set1_ps(cy * uy), cyux = _mm_set1_ps(cy * ux);
          const __m128 vreach = _mm_set1_ps(reach), vlen = _mm_set1_ps(len), half = _mm_set1_ps(0.5f);
          const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), v255 = _mm_set1_ps(255.f);
          const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
          const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
          for (; x < to; x += 4) {
            const __m128i xi = _mm_add_epi32(_mm_set1_epi32(x), lanes);
            const __m128 cx = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(xi), half), _mm_set1_ps(ax));
            const __m128 along = _mm_add_ps(_mm_mul_ps(cx, vux), cyuy);
            const __m128 across = _mm_and_ps(_mm_sub_ps(_mm_mul_ps(cx, vuy), cyux), abs_mask);
            const __m128 a = _mm_min_ps(_mm_max_ps(_mm_sub_ps(vreach, across), zero), one);
            const __m128 end = _mm_min_ps(_mm_sub_ps(vlen, along), along);
            const __m128 b = _mm_min_ps(_mm_max_ps(_mm_add_ps(end, half), zero), one);
            __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, b), v255), half));
            c = _mm_and_si128(c, _mm_cmplt_epi32(xi, _mm_set1_epi32(to)));
            c = _mm_packus_epi16(_mm_packs_epi32(c, c), c);
            std::uint32_t word;
            std::memcpy(&word, row + (x - base), 4);
            word = static_cast<std::uint32_t>(
                _mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(word)), c)));
            std::memcpy(row + (x - base), &word, 4);
          }
#endif
          for (; x < to; ++x) {
            const float cx = static_cast<float>(x) + 0.5f - ax;
            const float along = cx * ux + cy * uy;
            const float cover = unit(reach - std::fabs(cx * uy - cy * ux)) * unit(least(along, len - along) + 0.5f);
            const int sum = row[x - base] + static_cast<int>(cover * 255 + 0.5f);
            row[x - base] = static_cast<std::uint8_t>(sum < 255 ? sum : 255);
          }
        },
        cover_y0, cover_y1);
  }

  // A disc's coverage of a pixel: whole within reach less a pixel of the centre, falling off to
  // nothing at reach.
  [[gnu::noinline]] void disc(float cx0, float cy0, float reach) {
    const float r2 = reach * reach, whole = reach > 1 ? (reach - 1) * (reach - 1) : -1;
    rows_within(
        cx0 - reach, cy0 - reach, cx0 + reach, cy0 + reach, cy0, kPlane, [](float, int&, int&) {},
        [&](std::uint8_t* row, int base, int from, int to, float ey) {
          int x = from;
#if defined(__SSE2__)
          const __m128 eyey = _mm_set1_ps(ey * ey), half = _mm_set1_ps(0.5f), vr2 = _mm_set1_ps(r2);
          const __m128 vwhole = _mm_set1_ps(whole), vreach = _mm_set1_ps(reach), v255 = _mm_set1_ps(255.f);
          const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), all = _mm_set1_epi32(255);
          for (; x < to; x += 4) {
            const __m128i xi = _mm_add_epi32(_mm_set1_epi32(x), lanes);
            const __m128 ex = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(xi), half), _mm_set1_ps(cx0));
            const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), eyey);
            // Within reach: (reach - d) * 255 + 0.5, truncated (at most 255 there).
            const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(vreach, _mm_sqrt_ps(d2)), v255), half);
            __m128i c = _mm_cvttps_epi32(_mm_min_ps(v, v255));
            c = _mm_or_si128(c, _mm_and_si128(_mm_castps_si128(_mm_cmple_ps(d2, vwhole)), all));
            c = _mm_and_si128(c, _mm_castps_si128(_mm_cmplt_ps(d2, vr2)));
            c = _mm_and_si128(c, _mm_cmplt_epi32(xi, _mm_set1_epi32(to)));
            c = _mm_packus_epi16(_mm_packs_epi32(c, c), c);
            std::uint32_t word;
            std::memcpy(&word, row + (x - base), 4);
            word = static_cast<std::uint32_t>(
                _mm_cvtsi128_si32(_mm_max_epu8(_mm_cvtsi32_si128(static_cast<int>(word)), c)));
            std::memcpy(row + (x - base), &word, 4);
          }
#endif
          for (; x < to; ++x) {
            const float ex = static_cast<float>(x) + 0.5f - cx0, d2 = ex * ex + ey * ey;
            if (!(d2 < r2)) continue;
            const int c = d2 <= whole ? 255 : static_cast<int>((reach - std::sqrt(d2)) * 255 + 0.5f);
            row[x - base] = static_cast<std::uint8_t>(std::max<int>(row[x - base], c));
          }
        },
        cy0 - reach, cy0 + reach);
  }

#if defined(QM_KLINE_X86)
  // The rows of a piece of a chart's line are a few pixels across, so working out each row's
  // span and tiles would cost more than its coverages. These do band()'s and disc()'s
  // arithmetic eight columns at a time, adding the eight coverages to the tile row in one go
  // (or two, where they straddle two tiles). The coverage bytes come out the same whatever
  // order they are added in: the bands' sums saturate at 255 and the discs keep their largest.

  // The eight coverages in the low bytes, in column order (each already 0 to 255).
  __attribute__((target("avx2"), always_inline)) static __m128i bytes_of(__m256i c) {
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    return _mm_packus_epi16(words, _mm_setzero_si128());
  }

  // Adds (Max: takes the larger of) the eight coverage bytes of columns x to x + 7 into row y of
  // `plane`, across a tile's edge where they reach the next tile; a tile gets nothing where
  // its part of the bytes is all zero.
  template <bool Max>
  __attribute__((target("avx2"), always_inline)) void put8(int x, int y, std::size_t plane, __m128i bytes) {
    const int off = x & (kT - 1);
    const __m128i here = _mm_shuffle_epi8(bytes, spread(off)), next = _mm_shuffle_epi8(bytes, spread(off + kT));
    if (!_mm_testz_si128(here, here)) merge<Max>(row_of(x, y, plane), here);
    if (!_mm_testz_si128(next, next)) merge<Max>(row_of(x + kT - off, y, plane), next);
  }

  // The pshufb patterns that move the bytes First to First + Count - 1 to column `off` of a
  // tile row (k = off) and the part of them past the row's end to the next tile's row
  // (k = off + kT), zeros elsewhere.
  template <int First = 0, int Count = 8>
  static __m128i spread(int k) {
    static constexpr auto table = [] {
      std::array<std::array<std::int8_t, kT>, 2 * kT> t{};
      for (int off = 0; off < kT; ++off)
        for (int j = 0; j < kT; ++j) {
          const int a = j - off, b = j + kT - off;
          t[static_cast<std::size_t>(off)][static_cast<std::size_t>(j)] =
              static_cast<std::int8_t>(a >= 0 && a < Count ? First + a : -128);
          t[static_cast<std::size_t>(off + kT)][static_cast<std::size_t>(j)] =
              static_cast<std::int8_t>(b >= 0 && b < Count ? First + b : -128);
        }
      return t;
    }();
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table[static_cast<std::size_t>(k)].data()));
  }

  // spread() for the first n bytes only (n from 1 to 8): the bytes past a piece's n columns
  // go nowhere, whatever their lanes hold. With Step 4, byte a is taken from byte 4a: the low
  // byte of 32-bit lane a, where a coverage of 0 to 255 lies unpacked (up to four columns).
  template <int Step = 1>
  static __m128i spread_n(int n, int k) {
    static constexpr auto table = [] {
      std::array<std::array<std::array<std::int8_t, kT>, 2 * kT>, 9> t{};
      for (int count = 0; count <= 8; ++count)
        for (int off = 0; off < kT; ++off)
          for (int j = 0; j < kT; ++j) {
            const int a = j - off, b = j + kT - off;
            const int lanes = 16 / Step;
            t[static_cast<std::size_t>(count)][static_cast<std::size_t>(off)][static_cast<std::size_t>(j)] =
                static_cast<std::int8_t>(a >= 0 && a < count && a < lanes ? Step * a : -128);
            t[static_cast<std::size_t>(count)][static_cast<std::size_t>(off + kT)][static_cast<std::size_t>(j)] =
                static_cast<std::int8_t>(b >= 0 && b < count && b < lanes ? Step * b : -128);
          }
      return t;
    }();
    return _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(table[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)].data()));
  }

  template <bool Max>
  __attribute__((target("avx2"), always_inline)) static void merge(std::uint8_t* p, __m128i bytes) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Max ? _mm_max_epu8(old, bytes) : _mm_adds_epu8(old, bytes));
  }

  // A piece at most eight columns wide, as a chart's short segments and their joins are: every
  // row is the same columns from px0, in the same place of the same one or two tiles, so only
  // the coverages change from row to row; a piece at most four columns wide takes two rows a
  // step. Columns beyond the rows' narrowed spans (see band()) lie a pixel or more outside the
  // piece and come to nothing. `Row` holds the coverage arithmetic, given each lane's column
  // and row.
  template <bool Max, class Row>
  __attribute__((target("avx2"), always_inline)) void narrow(int px0, int px1, int py0, int py1, std::size_t plane,
                                                             Row row) {
    if (((px1 - 1) >> 4) != (px0 >> 4))
      narrow_in<Max, true>(px0, px1, py0, py1, plane, row);
    else
      narrow_in<Max, false>(px0, px1, py0, py1, plane, row);
  }

  // Adds (Max: takes the larger of) 32 coverage bytes into two neighbouring tile rows.
  template <bool Max>
  __attribute__((target("avx2"), always_inline)) static void merge2(std::uint8_t* p, __m256i bytes) {
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        Max ? _mm256_max_epu8(old, bytes) : _mm256_adds_epu8(old, bytes));
  }

  // narrow() for a piece within one tile column, or (Two) across two. The rows' centres are
  // stepped in whole rows from one exact float (y + 0.5 is exact), then less oy, so each lane
  // holds the same value as float(y) + 0.5f - oy.
  template <bool Max, bool Two, class Row>
  __attribute__((target("avx2"), always_inline)) void narrow_in(int px0, int px1, int py0, int py1, std::size_t plane,
                                                                Row row) {
    const int off = px0 & (kT - 1), n = px1 - px0;
    const bool pairs = n <= 4;
    const __m256i lanes = pairs ? _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3) : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    row.columns(_mm256_sub_ps(
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(px0), lanes)), _mm256_set1_ps(0.5f)),
        row.ox));
    const __m256 oy = _mm256_set1_ps(row.oy);
    if (pairs) {
      // Row y in the low four lanes, row y + 1 in the high four: their bytes land in the two
      // halves of one register, which are two neighbouring rows of a tile. The lanes past the
      // piece's columns are dropped by the byte shuffles, and so is the high half for a last
      // odd row of a tile's rows: the bytes after that row (the next row, the next plane or
      // slot, or the pool's spare bytes) are written back unchanged.
      const __m256i high_none = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
      const __m256i to_here = _mm256_broadcastsi128_si256(spread_n<4>(n, off));
      const __m256i to_next = _mm256_broadcastsi128_si256(spread_n<4>(n, off + kT));
      const __m256i to_here_low = _mm256_or_si256(to_here, high_none),
                    to_next_low = _mm256_or_si256(to_next, high_none);
      const __m256 halves = _mm256_setr_ps(0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f), two = _mm256_set1_ps(2.f);
      for (int y = py0; y < py1;) {
        const int stop = std::min(py1, (y | (kT - 1)) + 1);
        if (Two) row_of(px0 + kT - off, y, plane);  // made first: making a tile may move the others
        std::uint8_t* here = row_of(px0, y, plane);
        std::uint8_t* next = Two ? row_of(px0 + kT - off, y, plane) : nullptr;
        __m256 centre = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(y)), halves);
        for (; y < stop; y += 2, here += 2 * kT, next += Two ? 2 * kT : 0) {
          // Each coverage is 0 to 255: the shuffles take it from its lane's low byte.
          const __m256i bytes = row(_mm256_sub_ps(centre, oy));
          centre = _mm256_add_ps(centre, two);
          const bool both = y + 1 < stop;
          merge2<Max>(here, _mm256_shuffle_epi8(bytes, both ? to_here : to_here_low));
          if (Two) merge2<Max>(next, _mm256_shuffle_epi8(bytes, both ? to_next : to_next_low));
        }
        y = stop;
      }
      return;
    }
    const __m128i to_here = spread_n(n, off), to_next = spread_n(n, off + kT);
    for (int y = py0; y < py1;) {
      const int stop = std::min(py1, (y | (kT - 1)) + 1);
      if (Two) row_of(px0 + kT - off, y, plane);  // made first: making a tile may move the others
      std::uint8_t* here = row_of(px0, y, plane);
      std::uint8_t* next = Two ? row_of(px0 + kT - off, y, plane) : nullptr;
      __m256 centre = _mm256_set1_ps(static_cast<float>(y) + 0.5f);
      for (; y < stop; ++y, here += kT, next += Two ? kT : 0) {
        const __m128i bytes = bytes_of(row(_mm256_sub_ps(centre, oy)));
        centre = _mm256_add_ps(centre, _mm256_set1_ps(1.f));
        merge<Max>(here, _mm_shuffle_epi8(bytes, to_here));
        if (Two) merge<Max>(next, _mm_shuffle_epi8(bytes, to_next));
      }
    }
  }

  // A band's coverage of the lanes' columns and rows (cy: the rows' centres less oy), by
  // band_avx2's arithmetic, with the columns' own products worked out once.
  struct BandRow {
    __m256 ux, uy, reach, len, ox;
    float oy;
    __m256 cx_ux{}, cx_uy{};
    __attribute__((target("avx2"), always_inline)) void columns(__m256 cx) {
      cx_ux = _mm256_mul_ps(cx, ux), cx_uy = _mm256_mul_ps(cx, uy);
    }
    __attribute__((target("avx2"), always_inline)) __m256i operator()(__m256 cy) const {
      const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
      const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
      const __m256 along = _mm256_add_ps(cx_ux, _mm256_mul_ps(cy, uy));
      const __m256 across = _mm256_and_ps(_mm256_sub_ps(cx_uy, _mm256_mul_ps(cy, ux)), abs_mask);
      const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(reach, across), zero), one);
      const __m256 end = _mm256_min_ps(_mm256_sub_ps(len, along), along);
      const __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(end, half), zero), one);
      return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), _mm256_set1_ps(255.f)), half));
    }
  };

  // A disc's coverage of the lanes' columns and rows, by disc_avx2's arithmetic.
  struct DiscRow {
    __m256 reach, r2, whole, ox;
    float oy;
    __m256 ex_ex{};
    __attribute__((target("avx2"), always_inline)) void columns(__m256 ex) { ex_ex = _mm256_mul_ps(ex, ex); }
    __attribute__((target("avx2"), always_inline)) __m256i operator()(__m256 ey) const {
      const __m256 half = _mm256_set1_ps(0.5f), v255 = _mm256_set1_ps(255.f);
      const __m256 d2 = _mm256_add_ps(ex_ex, _mm256_mul_ps(ey, ey));
      const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(reach, _mm256_sqrt_ps(d2)), v255), half);
      __m256i c = _mm256_cvttps_epi32(_mm256_min_ps(v, v255));
      c = _mm256_or_si256(
          c, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(d2, whole, _CMP_LE_OQ)), _mm256_set1_epi32(255)));
      return _mm256_and_si256(c, _mm256_castps_si256(_mm256_cmp_ps(d2, r2, _CMP_LT_OQ)));
    }
  };

  // band(), eight columns at a time, with the same rows, columns and float arithmetic.
  __attribute__((target("avx2"), noinline)) void band_avx2(float ax, float ay, float bx, float by, float reach) {
    const float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return;
    const float ux = dx / len, uy = dy / len;
    const bool slanted = std::fabs(uy) > 1e-6f;
    const float inv_uy = slanted ? 1 / uy : 0;
    const float along_y = 0.5f * std::fabs(uy), across_y = reach * std::fabs(ux);
    const float cover_y0 = std::min(ay, by) - along_y - across_y, cover_y1 = std::max(ay, by) + along_y + across_y;
    const float y0 = std::min(ay, by) - reach, y1 = std::max(ay, by) + reach;
    const float x0 = std::min(ax, bx) - reach, x1 = std::max(ax, bx) + reach;
    const int py0 =
        std::max({static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(cover_y0 - 0.501f)) + 1, 0});
    const int py1 = std::min({static_cast<int>(std::ceil(y1)), static_cast<int>(std::ceil(cover_y1 - 0.499f)), h_});
    const int px0 = std::max(static_cast<int>(std::floor(x0)), 0);
    const int px1 = std::min(static_cast<int>(std::ceil(x1)), w_);
    if (py0 >= py1 || px0 >= px1) return;
    const __m256 vux = _mm256_set1_ps(ux), vuy = _mm256_set1_ps(uy), vax = _mm256_set1_ps(ax);
    const __m256 vreach = _mm256_set1_ps(reach), vlen = _mm256_set1_ps(len), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), v255 = _mm256_set1_ps(255.f);
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    if (px1 - px0 <= 8) {
      narrow<false>(px0, px1, py0, py1, 0, BandRow{vux, vuy, vreach, vlen, vax, ay});
      return;
    }
    for (int y = py0; y < py1; ++y) {
      const float cy = static_cast<float>(y) + 0.5f - ay;
      int from = px0, to = px1;
      if (slanted) {
        // Only the pixels whose centres lie within reach of the line across this row.
        const float a = (cy * ux - reach) * inv_uy, b = (cy * ux + reach) * inv_uy;
        from = std::max(from, static_cast<int>(std::floor(ax + std::min(a, b) - 0.5f)));
        to = std::min(to, static_cast<int>(std::ceil(ax + std::max(a, b) - 0.5f)) + 1);
      }
      const __m256 cyuy = _mm256_set1_ps(cy * uy), cyux = _mm256_set1_ps(cy * ux);
      const __m256i vto = _mm256_set1_epi32(to);
      for (int x = from; x < to; x += 8) {
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
        const __m256 cx = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(xi), half), vax);
        const __m256 along = _mm256_add_ps(_mm256_mul_ps(cx, vux), cyuy);
        const __m256 across = _mm256_and_ps(_mm256_sub_ps(_mm256_mul_ps(cx, vuy), cyux), abs_mask);
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(vreach, across), zero), one);
        const __m256 end = _mm256_min_ps(_mm256_sub_ps(vlen, along), along);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(end, half), zero), one);
        __m256i c = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), v255), half));
        c = _mm256_and_si256(c, _mm256_cmpgt_epi32(vto, xi));
        put8<false>(x, y, 0, bytes_of(c));
      }
    }
  }

  // disc(), eight columns at a time, with the same rows, columns and float arithmetic.
  __attribute__((target("avx2"), noinline)) void disc_avx2(float cx0, float cy0, float reach) {
    const float r2 = reach * reach, whole = reach > 1 ? (reach - 1) * (reach - 1) : -1;
    const float y0 = cy0 - reach, y1 = cy0 + reach;
    const int py0 = std::max({static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(y0 - 0.501f)) + 1, 0});
    const int py1 = std::min({static_cast<int>(std::ceil(y1)), static_cast<int>(std::ceil(y1 - 0.499f)), h_});
    const int px0 = std::max(static_cast<int>(std::floor(cx0 - reach)), 0);
    const int px1 = std::min(static_cast<int>(std::ceil(cx0 + reach)), w_);
    if (py0 >= py1 || px0 >= px1) return;
    const __m256 half = _mm256_set1_ps(0.5f), vr2 = _mm256_set1_ps(r2), vwhole = _mm256_set1_ps(whole);
    const __m256 vreach = _mm256_set1_ps(reach), v255 = _mm256_set1_ps(255.f), vcx = _mm256_set1_ps(cx0);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), all = _mm256_set1_epi32(255);
    const __m256i vto = _mm256_set1_epi32(px1);
    if (px1 - px0 <= 8) {
      narrow<true>(px0, px1, py0, py1, kPlane, DiscRow{vreach, vr2, vwhole, vcx, cy0});
      return;
    }
    for (int y = py0; y < py1; ++y) {
      const float ey = static_cast<float>(y) + 0.5f - cy0;
      const __m256 eyey = _mm256_set1_ps(ey * ey);
      for (int x = px0; x < px1; x += 8) {
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
        const __m256 ex = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(xi), half), vcx);
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(ex, ex), eyey);
        // Within reach: (reach - d) * 255 + 0.5, truncated (at most 255 there).
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vreach, _mm256_sqrt_ps(d2)), v255), half);
        __m256i c = _mm256_cvttps_epi32(_mm256_min_ps(v, v255));
        c = _mm256_or_si256(c, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(d2, vwhole, _CMP_LE_OQ)), all));
        c = _mm256_and_si256(c, _mm256_castps_si256(_mm256_cmp_ps(d2, vr2, _CMP_LT_OQ)));
        c = _mm256_and_si256(c, _mm256_cmpgt_epi32(vto, xi));
        put8<true>(x, y, kPlane, bytes_of(c));
      }
    }
  }

  // The line's points in the image's coordinates, x and y apart, as stroke() makes them, and
  // eight copies of the last point after them, so eight segments can be read from any point.
  std::vector<float> line_x_, line_y_;

  __attribute__((target("avx2"))) void line_points_avx2(const DirectImage& img, std::span<const PointF> pts) {
    const std::size_t n = pts.size();
    if (line_x_.size() < n + 8) line_x_.resize(n + 8), line_y_.resize(n + 8);
    float* xs = line_x_.data();
    float* ys = line_y_.data();
    // Four points a time: each coordinate widened, moved by the translation in double and
    // rounded back, as static_cast<float>(p.x + img.dx) does.
    const __m256d shift = _mm256_setr_pd(img.dx, img.dy, img.dx, img.dy);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m256 p = _mm256_loadu_ps(&pts[j].x);
      const __m128 lo = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(p)), shift));
      const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)), shift));
      _mm_storeu_ps(xs + j, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(ys + j, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; j < n; ++j) xs[j] = static_cast<float>(pts[j].x + img.dx), ys[j] = static_cast<float>(pts[j].y + img.dy);
    for (; j < n + 8; ++j) xs[j] = xs[n - 1], ys[j] = ys[n - 1];
  }

  // Eight segments' set-up, worked out side by side: each lane by band_avx2()'s float arithmetic
  // for the segment and disc_avx2()'s for the disc at its end (an empty band has py1 <= py0).
  struct Pieces {
    alignas(32) float ax[8], ay[8], ux[8], uy[8], len[8], bx[8], by[8];
    alignas(32) int px0[8], px1[8], py0[8], py1[8];
    alignas(32) int dx0[8], dx1[8], dy0[8], dy1[8];
  };

  // std::min(a, b) is b < a ? b : a, which _mm256_min_ps(b, a) is; likewise for the max.
  __attribute__((target("avx2"), always_inline)) static __m256 least(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }
  __attribute__((target("avx2"), always_inline)) static __m256 most(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
  __attribute__((target("avx2"), always_inline)) static __m256i floor_int(__m256 v) {
    return _mm256_cvttps_epi32(_mm256_floor_ps(v));
  }
  __attribute__((target("avx2"), always_inline)) static __m256i ceil_int(__m256 v) {
    return _mm256_cvttps_epi32(_mm256_ceil_ps(v));
  }
  __attribute__((target("avx2"), always_inline)) static void put(int* to, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), v);
  }

  __attribute__((target("avx2"), always_inline)) void pieces_avx2(const float* xs, const float* ys, float reach,
                                                                  Pieces& p) const {
    const __m256 ax = _mm256_loadu_ps(xs), ay = _mm256_loadu_ps(ys);
    const __m256 bx = _mm256_loadu_ps(xs + 1), by = _mm256_loadu_ps(ys + 1);
    const __m256 r = _mm256_set1_ps(reach), abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 below = _mm256_set1_ps(0.501f), above = _mm256_set1_ps(0.499f);
    const __m256i zero = _mm256_setzero_si256(), h = _mm256_set1_epi32(h_), w = _mm256_set1_epi32(w_);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 dx = _mm256_sub_ps(bx, ax), dy = _mm256_sub_ps(by, ay);
    const __m256 len = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    const __m256 ux = _mm256_div_ps(dx, len), uy = _mm256_div_ps(dy, len);
    const __m256 along_y = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_and_ps(uy, abs_mask));
    const __m256 across_y = _mm256_mul_ps(r, _mm256_and_ps(ux, abs_mask));
    const __m256 top = least(ay, by), bottom = most(ay, by);
    const __m256 cover_y0 = _mm256_sub_ps(_mm256_sub_ps(top, along_y), across_y);
    const __m256 cover_y1 = _mm256_add_ps(_mm256_add_ps(bottom, along_y), across_y);
    const __m256i py0 =
        _mm256_max_epi32(_mm256_max_epi32(floor_int(_mm256_sub_ps(top, r)),
                                          _mm256_add_epi32(floor_int(_mm256_sub_ps(cover_y0, below)), one)),
                         zero);
    __m256i py1 = _mm256_min_epi32(
        _mm256_min_epi32(ceil_int(_mm256_add_ps(bottom, r)), ceil_int(_mm256_sub_ps(cover_y1, above))), h);
    // No band where the segment has no length (or none that compares): its rows come to none.
    py1 = _mm256_blendv_epi8(py0, py1, _mm256_castps_si256(_mm256_cmp_ps(len, _mm256_setzero_ps(), _CMP_GT_OQ)));
    const __m256i px0 = _mm256_max_epi32(floor_int(_mm256_sub_ps(least(ax, bx), r)), zero);
    const __m256i px1 = _mm256_min_epi32(ceil_int(_mm256_add_ps(most(ax, bx), r)), w);
    // The disc at the segment's end.
    const __m256 d_top = _mm256_sub_ps(by, r), d_bottom = _mm256_add_ps(by, r);
    const __m256i dy0 = _mm256_max_epi32(
        _mm256_max_epi32(floor_int(d_top), _mm256_add_epi32(floor_int(_mm256_sub_ps(d_top, below)), one)), zero);
    const __m256i dy1 =
        _mm256_min_epi32(_mm256_min_epi32(ceil_int(d_bottom), ceil_int(_mm256_sub_ps(d_bottom, above))), h);
    const __m256i dx0 = _mm256_max_epi32(floor_int(_mm256_sub_ps(bx, r)), zero);
    const __m256i dx1 = _mm256_min_epi32(ceil_int(_mm256_add_ps(bx, r)), w);
    _mm256_store_ps(p.ax, ax), _mm256_store_ps(p.ay, ay), _mm256_store_ps(p.bx, bx), _mm256_store_ps(p.by, by);
    _mm256_store_ps(p.ux, ux), _mm256_store_ps(p.uy, uy), _mm256_store_ps(p.len, len);
    put(p.px0, px0), put(p.px1, px1), put(p.py0, py0), put(p.py1, py1);
    put(p.dx0, dx0), put(p.dx1, dx1), put(p.dy0, dy0), put(p.dy1, dy1);
  }

  // stroke()'s pieces, with every segment's and disc's set-up worked out eight at a time and
  // the pieces at most eight columns wide (a chart's dense lines have little else) drawn in
  // line; wider ones go through band_avx2() and disc_avx2(), which work the same set-up out.
  __attribute__((target("avx2"), noinline)) void stroke_avx2(const DirectImage& img, std::span<const PointF> pts,
                                                             float reach, bool end_join) {
    const std::size_t n = pts.size();
    if (n < 2) return;
    line_points_avx2(img, pts);
    const float r2 = reach * reach, whole = reach > 1 ? (reach - 1) * (reach - 1) : -1;
    const __m256 vreach = _mm256_set1_ps(reach), vr2 = _mm256_set1_ps(r2), vwhole = _mm256_set1_ps(whole);
    Pieces p;
    for (std::size_t first = 1; first < n; first += 8) {
      pieces_avx2(line_x_.data() + first - 1, line_y_.data() + first - 1, reach, p);
      const std::size_t count = std::min<std::size_t>(8, n - first);
      for (std::size_t k = 0; k < count; ++k) {
        if (p.py0[k] < p.py1[k] && p.px0[k] < p.px1[k]) {
          if (p.px1[k] - p.px0[k] <= 8)
            narrow<false>(p.px0[k], p.px1[k], p.py0[k], p.py1[k], 0,
                          BandRow{_mm256_set1_ps(p.ux[k]), _mm256_set1_ps(p.uy[k]), vreach, _mm256_set1_ps(p.len[k]),
                                  _mm256_set1_ps(p.ax[k]), p.ay[k]});
          else
            band_avx2(p.ax[k], p.ay[k], p.bx[k], p.by[k], reach);
        }
        if ((first + k + 1 == n && !end_join) || p.dy0[k] >= p.dy1[k] || p.dx0[k] >= p.dx1[k]) continue;
        if (p.dx1[k] - p.dx0[k] <= 8)
          narrow<true>(p.dx0[k], p.dx1[k], p.dy0[k], p.dy1[k], kPlane,
                       DiscRow{vreach, vr2, vwhole, _mm256_set1_ps(p.bx[k]), p.by[k]});
        else
          disc_avx2(p.bx[k], p.by[k], reach);
      }
    }
  }
#endif

  // Clears a tile row's coverages once they are read (the discs' too when the line has them).
  static void clear_row(std::uint8_t* bands, bool discs) {
    std::memset(bands, 0, kT);
    if (discs) std::memset(bands + kPlane, 0, kT);
  }

#if defined(QM_KLINE_X86)
  // Each byte of the eight pixels x times the 16-bit lanes a (each pixel's factor in both of its
  // lanes), rounded as byte_mul() rounds: blue and red in one product, green and alpha in another.
  __attribute__((target("avx2"), always_inline)) static __m256i byte_mul_avx2(__m256i x, __m256i a) {
    const __m256i half = _mm256_set1_epi16(0x80), low = _mm256_set1_epi16(0xff), high = _mm256_set1_epi16(-256);
    const __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(x, low), a);
    const __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(x, 8), a);
    const __m256i rb_r = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    const __m256i ag_r = _mm256_and_si256(_mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half), high);
    return _mm256_or_si256(rb_r, ag_r);
  }

  // flush()'s blending of one whole tile, eight pixels at a time: each pixel takes the colour
  // scaled by its coverage and is blended with it, by the same arithmetic as byte_mul() and
  // blend() (a pixel with no coverage blends with nothing and keeps its value; a full-coverage
  // pixel of an opaque colour takes the colour). Only the eight-pixel halves of rows with some
  // coverage are read, found for the whole tile first.
  __attribute__((target("avx2"), noinline)) static void blend_tile_avx2(std::uint32_t* row, qsizetype stride, int rows,
                                                                        std::uint8_t* bands, bool discs,
                                                                        std::uint32_t pm) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(pm));
    // The tile's coverages, taken out of it (the slot is cleared as they are read), and bit 2r + h
    // of `halves` set when half h of row r has some (a half is eight bytes: one 64-bit lane).
    alignas(32) std::uint8_t cover[kPlane];
    std::uint64_t halves = 0;
    for (int r = 0; r < kT; r += 2) {
      auto* in = reinterpret_cast<__m256i*>(bands + r * kT);
      __m256i c = _mm256_loadu_si256(in);
      _mm256_storeu_si256(in, zero);
      if (discs) {
        c = _mm256_max_epu8(c, _mm256_loadu_si256(in + kPlane / 32));
        _mm256_storeu_si256(in + kPlane / 32, zero);
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(cover + r * kT), c);
      const auto clear = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(c, zero))));
      halves |= static_cast<std::uint64_t>(~clear & 0xfu) << (2 * r);
    }
    halves &= (std::uint64_t{1} << (2 * rows)) - 1;
    // A half's coverages, each in both 16-bit lanes of its pixel.
    constexpr char z = -128;
    const __m256i spread = _mm256_setr_epi8(0, z, 0, z, 1, z, 1, z, 2, z, 2, z, 3, z, 3, z,  //
                                            4, z, 4, z, 5, z, 5, z, 6, z, 6, z, 7, z, 7, z);
    // Each pixel's alpha in both 16-bit lanes.
    const __m256i alphas = _mm256_setr_epi8(3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z,  //
                                            3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z);
    const __m256i v255 = _mm256_set1_epi32(0x00ff00ff);
    for (; halves; halves &= halves - 1) {
      // Half `at`'s coverages are the tile's 8 * at-th bytes on (a row is two halves).
      const auto at = static_cast<std::size_t>(std::countr_zero(halves));
      const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + 8 * at));
      const __m256i k = _mm256_shuffle_epi8(_mm256_broadcastq_epi64(c), spread);
      const __m256i src = byte_mul_avx2(colour, k);
      const __m256i inv = _mm256_xor_si256(_mm256_shuffle_epi8(src, alphas), v255);
      auto* px = reinterpret_cast<__m256i*>(row + static_cast<qsizetype>(at >> 1) * stride + 8 * (at & 1));
      // No byte carries: each of src's is at most its alpha, each of the scaled pixel's at most
      // 255 less that alpha.
      _mm256_storeu_si256(px, _mm256_add_epi8(byte_mul_avx2(_mm256_loadu_si256(px), inv), src));
    }
  }
#endif

  // Blends the covered pixels of each made tile in the colour, once each, and forgets the tiles.
  void flush(const DirectImage& img, QRgb colour, float reach) {
    blend_tiles(img, colour, reach, tw_);
    used_.clear();
    free_.clear();
  }

  // flush() for the tiles wholly left of column x only; their slots are made free for others.
  void flush_left_of(const DirectImage& img, QRgb colour, float reach, int x) {
    blend_tiles(img, colour, reach, x / kT);
  }

  // Blends the made tiles of the tile columns before `columns`, and frees their slots.
  [[gnu::noinline]] void blend_tiles(const DirectImage& img, QRgb colour, float reach, int columns) {
    done_.clear();
    for (std::size_t s = 0; s < used_.size(); ++s)
      if (used_[s] >= 0 && used_[s] % tw_ < columns) done_.push_back(static_cast<std::int32_t>(s));
    const std::uint32_t pm = qPremultiply(colour);
    const bool discs = reach > 0;
    // The colour at each coverage, for the tiles blended one pixel at a time: a table for a wide
    // line's many pixels, made when the first such tile comes (with AVX2 only the tiles over the
    // image's right edge are); a thin line (a ring, an outline) has too few to pay for it and
    // scales each pixel's own.
    std::array<std::uint32_t, 256> scaled;
    bool have_scaled = false;
    // The image's rows under a tile are asked for two tiles ahead: they are seldom in the
    // cache, and a tile blends in less time than they take to come.
    const auto ask = [&](std::size_t d) {
      if (d >= done_.size()) return;
      const int tile = used_[static_cast<std::size_t>(done_[d])];
      const int x0 = (tile % tw_) * kT, y0 = (tile / tw_) * kT, rows = std::min(kT, h_ - y0);
      for (int r = 0; r < rows; ++r)
        __builtin_prefetch(img.bits + static_cast<qsizetype>(y0 + r) * img.words_per_line + x0);
    };
    ask(0);
    ask(1);
    for (std::size_t d = 0; d < done_.size(); ++d) {
      ask(d + 2);
      const auto s = static_cast<std::size_t>(done_[d]);
      const int tile = used_[s];
      index_[static_cast<std::size_t>(tile)] = -1;
      used_[s] = -1;
      free_.push_back(static_cast<std::int32_t>(s));
      const int x0 = (tile % tw_) * kT, y0 = (tile / tw_) * kT;
      const int n = std::min(kT, w_ - x0), rows = std::min(kT, h_ - y0);
      std::uint8_t* bands = pool_.data() + s * kSlot;
      // A tile over the image's right or bottom edge is cleared whole once blended, so nothing a
      // line left past the edge can reach the slot's next tile.
      const bool edge = n < kT || rows < kT;
#if defined(QM_KLINE_X86)
      if (simd::kAvx2 && n == kT) {
        blend_tile_avx2(img.bits + static_cast<qsizetype>(y0) * img.words_per_line + x0, img.words_per_line, rows,
                        bands, discs, pm);
        if (edge) std::memset(pool_.data() + s * kSlot, 0, kSlot);
        continue;
      }
#endif
      if (discs && !have_scaled) {
        for (std::uint32_t c = 0; c < 256; ++c) scaled[c] = c == 255 ? pm : byte_mul(pm, c);
        have_scaled = true;
      }
      for (int r = 0; r < rows; ++r, bands += kT) {
        std::uint32_t* row = img.bits + static_cast<qsizetype>(y0 + r) * img.words_per_line + x0;
        std::uint8_t cover[kT];
#if defined(__SSE2__)
        static_assert(kT == 16);
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bands));
        if (discs) c = _mm_max_epu8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bands + kPlane)));
        auto covered =
            static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_setzero_si128()))) & ((1u << n) - 1);
        if (!covered) continue;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cover), c);
#else
        unsigned covered = 0;
        for (int x = 0; x < n; ++x) {
          cover[x] = discs ? std::max(bands[x], bands[x + kPlane]) : bands[x];
          if (cover[x]) covered |= 1u << x;
        }
        if (!covered) continue;
#endif
        clear_row(bands, discs);
        for (; covered; covered &= covered - 1) {
          const int x = std::countr_zero(covered);
          const std::uint32_t k = cover[x];
          blend(row[x], discs ? scaled[k] : k == 255 ? pm : byte_mul(pm, k));
        }
      }
      if (edge) std::memset(pool_.data() + s * kSlot, 0, kSlot);
    }
  }

  std::vector<std::int32_t> index_;  // per tile of the image: its slot, or -1
  std::vector<std::uint8_t> pool_;   // the made tiles' slots
  std::vector<std::int32_t> used_;   // per slot, its tile by number (row * tiles per row + column), or -1 when free
  std::vector<std::int32_t> free_;   // the free slots among used_'s
  std::vector<std::int32_t> done_;   // the slots blend_tiles() is blending
  int w_ = 0, h_ = 0, tw_ = 0, th_ = 0;
  const std::uint32_t* bits_ = nullptr;  // the image being drawn, for make_tile()'s early asks
  qsizetype stride_ = 0;
};

}  // namespace
}  // namespace quillmarch::kline_render
