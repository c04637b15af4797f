#pragma once
// Antialiased rectangles held and blended into the image together.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

// A vector's storage filled from its start without a growth check inlined in every push: the
// batch adds thousands of rectangles a frame, a few stores each.
template <class T>
class Pile {
 public:
  void push_back(const T& v) {
    if (n_ == store_.size()) [[unlikely]]
      grow();
    store_[n_++] = v;
  }
  bool empty() const { return n_ == 0; }
  std::size_t size() const { return n_; }
  std::size_t capacity() const { return store_.size(); }
  void clear() { n_ = 0; }
  const T* begin() const { return store_.data(); }
  const T* end() const { return store_.data() + n_; }
  // Trades storage with `other` (the pile's elements are dropped).
  void swap(std::vector<T>& other) {
    store_.swap(other);
    store_.resize(store_.capacity());
    n_ = 0;
  }

 private:
  [[gnu::noinline]] void grow() { store_.resize(std::max<std::size_t>(2 * store_.size(), 1024)); }
  std::vector<T> store_;
  std::size_t n_ = 0;
};

// Antialiased rectangles blended straight into the image, each pixel's colour scaled by the
// share of its area the rectangle covers; the part outside the image is dropped. Rectangles are
// held and blended together, every pixel getting the same blends in the same order as one by
// one. Consecutive rectangles over the same rows (a chart's per-bar session bands) are held
// together: a column whose pixel repeats the one above gets the result worked out for that
// one. Consecutive thin rectangles over differing rows (a dense chart's candles and volume
// bars, thousands of them, a pixel or two wide, several falling in each pixel column) are held
// too and blended a strip of eight pixel columns at a time, down the columns (see by_strips).
class RectBatch {
 public:
  // A frame holds thousands of rectangles: the storage is kept per thread from sink to sink.
  RectBatch() {
    thin_.swap(spare().thin);
    rects_.swap(spare().rects);
  }
  ~RectBatch() {
    thin_.clear(), rects_.clear();
    if (thin_.capacity() > spare().thin.capacity()) thin_.swap(spare().thin);
    if (rects_.capacity() > spare().rects.capacity()) rects_.swap(spare().rects);
  }
  RectBatch(const RectBatch&) = delete;
  RectBatch& operator=(const RectBatch&) = delete;

  // `pm` is the premultiplied colour.
  [[gnu::always_inline]] void add(const DirectImage& img, double x0, double y0, double x1, double y1,
                                  std::uint32_t pm) {
    x0 = std::max(x0 + img.dx, 0.0);
    x1 = std::min(x1 + img.dx, static_cast<double>(img.w));
    y0 = std::max(y0 + img.dy, 0.0);
    y1 = std::min(y1 + img.dy, static_cast<double>(img.h));
    if (!(x1 > x0) || !(y1 > y0)) return;
    if ((!rects_.empty() || !thin_.empty()) && img.bits != img_.bits) [[unlikely]]
      flush();
    // From here 0 <= x0 < x1 <= w and 0 <= y0 < y1 <= h.
    const int ix0 = floor_of(x0), ix1 = ceil_of(x1);
    const Rect r{ix0, ix1, share(x0, x1, ix0), ix1 - 1 > ix0 ? share(x0, x1, ix1 - 1) : 0, pm};
    const bool thin = ix1 - ix0 <= kThinColumns;
    if (!thin_.empty()) {
      if (thin) [[likely]] {
        hold(thin_of(r, y0, y1, floor_of(y0), ceil_of(y1)));
        if (thin_.size() >= kChunk) [[unlikely]]
          flush_thin();
        return;
      }
      flush_thin();
    }
    if (!rects_.empty() && (y0 != y0_ || y1 != y1_)) {
      if (thin && all_thin_) {
        // Thin ones over other rows: from here on held whatever their rows.
        const int iy0 = floor_of(y0_), iy1 = ceil_of(y1_);
        for (const Rect& held : rects_) hold(thin_of(held, y0_, y1_, iy0, iy1));
        rects_.clear();
        hold(thin_of(r, y0, y1, floor_of(y0), ceil_of(y1)));
        return;
      }
      flush_wide();
    }
    all_thin_ = (rects_.empty() || all_thin_) && thin;
    img_ = img, y0_ = y0, y1_ = y1;
    rects_.push_back(r);
  }

  // add() of each rectangle in turn, in the colour pm[its colour index] (0: clear, skipped).
  // While thin ones are held, or ones over the same rows, a rectangle joining them is worked
  // out here with the two axes side by side: the same arithmetic as add() (the same order of
  // additions; std::max(v, 0.0) and std::min(v, w) are maxpd(0, v) and minpd(w, v), signed
  // zeros and all), so the same pixels.
  void add_all(const DirectImage& img, std::span<const PaletteRect> rs, const std::uint32_t* pm) {
    if ((!rects_.empty() || !thin_.empty()) && img.bits != img_.bits) flush();
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1), shift = _mm_setr_pd(img.dx, img.dy);
    const __m128d size = _mm_setr_pd(static_cast<double>(img.w), static_cast<double>(img.h));
    for (const PaletteRect& p : rs) {
      const std::uint32_t c = pm[p.colour];
      if (c == 0) continue;
      const __m128 raw = _mm_loadu_ps(&p.r.x);  // x, y, w, h
      const __m128d at = _mm_cvtps_pd(raw), extent = _mm_cvtps_pd(_mm_movehl_ps(raw, raw));
      const __m128d lo = _mm_max_pd(zero, _mm_add_pd(at, shift));
      const __m128d hi = _mm_min_pd(size, _mm_add_pd(_mm_add_pd(at, extent), shift));
      if (_mm_movemask_pd(_mm_cmpgt_pd(hi, lo)) != 3) continue;
      // floor_of() and ceil_of() of both axes: x's in lane 0, y's in lane 1.
      const __m128i floors = _mm_cvttpd_epi32(lo), truncs = _mm_cvttpd_epi32(hi);
      const __m128i below = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(_mm_cvtepi32_pd(truncs), hi)), 0x08);
      const __m128i ceils = _mm_sub_epi32(truncs, below);
      const int ix0 = _mm_cvtsi128_si32(floors), ix1 = _mm_cvtsi128_si32(ceils);
      const double y0 = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)), y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
      const bool thin = ix1 - ix0 <= kThinColumns;
      if (!thin_.empty() ? !thin : rects_.empty() || y0 != y0_ || y1 != y1_) {
        const RectF& r = p.r;
        add(img, r.x, r.y, static_cast<double>(r.x) + r.w, static_cast<double>(r.y) + r.h, c);
        continue;
      }
      // share() of the first and the last column: min(x1, i + 1) - max(x0, i).
      const __m128d cols = _mm_cvtepi32_pd(_mm_setr_epi32(ix0, ix1 - 1, 0, 0));
      const __m128d x0 = _mm_unpacklo_pd(lo, lo), x1 = _mm_unpacklo_pd(hi, hi);
      const __m128d shares = _mm_sub_pd(_mm_min_pd(_mm_add_pd(cols, one), x1), _mm_max_pd(cols, x0));
      Rect r{ix0, ix1, _mm_cvtsd_f64(shares), ix1 - 1 > ix0 ? _mm_cvtsd_f64(_mm_unpackhi_pd(shares, shares)) : 0, c};
      if (!thin_.empty()) {
        // share() of the first and the last row, as of the columns above.
        const int iy0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(floors, 1)),
                  iy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ceils, 1));
        const __m128d rows = _mm_cvtepi32_pd(_mm_setr_epi32(iy0, iy1 - 1, 0, 0));
        const __m128d y0s = _mm_unpackhi_pd(lo, lo), y1s = _mm_unpackhi_pd(hi, hi);
        const __m128d row_shares = _mm_sub_pd(_mm_min_pd(_mm_add_pd(rows, one), y1s), _mm_max_pd(rows, y0s));
        hold(Thin{r, _mm_cvtsd_f64(row_shares), _mm_cvtsd_f64(_mm_unpackhi_pd(row_shares, row_shares)), iy0, iy1});
        if (thin_.size() >= kChunk) [[unlikely]]
          flush_thin();
        continue;
      }
      all_thin_ = all_thin_ && thin;
      rects_.push_back(r);
    }
#else
    for (const PaletteRect& p : rs)
      if (const std::uint32_t c = pm[p.colour]; c != 0)
        add(img, p.r.x, p.r.y, static_cast<double>(p.r.x) + p.r.w, static_cast<double>(p.r.y) + p.r.h, c);
#endif
  }

  // At most one of the two kinds is held at a time.
  void flush() {
    if (!rects_.empty()) flush_wide();
    if (!thin_.empty()) flush_thin();
  }

 private:
  struct Rect {
    int ix0, ix1;        // columns [ix0, ix1)
    double left, right;  // the shares of the first and (when another) the last column
    std::uint32_t pm;    // premultiplied colour
  };
  struct Thin {
    Rect r;
    double top, bottom;  // the shares of the first and the last row
    int iy0, iy1;        // pixel rows [iy0, iy1)
  };
  void hold(const Thin& t) {
    thin_.push_back(t);
    thin_columns_ += static_cast<std::size_t>(t.r.ix1 - t.r.ix0);
  }
  // A thin rectangle over rows y0 to y1 (clipped to the image) held from pixel rows [iy0, iy1).
  static Thin thin_of(const Rect& r, double y0, double y1, int iy0, int iy1) {
    return Thin{r, share(y0, y1, iy0), share(y0, y1, iy1 - 1), iy0, iy1};
  }
  struct Tables;
  static constexpr std::size_t kShareFrom = 8;
  // Held thin rectangles are blended a few thousand at a time (any split keeps each pixel's
  // blends in order), so their tables stay in the nearer caches.
  static constexpr std::size_t kChunk = 2048;
  static constexpr int kThinColumns = 8;

  [[gnu::noinline]] void flush_thin() {
    if (thin_.empty()) return;
#if defined(QM_KLINE_X86)
    if (simd::kAvx2 && thin_.size() >= kShareFrom) {
      by_strips();
      thin_.clear(), thin_columns_ = 0;
      return;
    }
#endif
    for (const Thin& t : thin_) paint_one(t);
    thin_.clear(), thin_columns_ = 0;
  }

  // One rectangle as flush_wide() paints a batch of one.
  void paint_one(const Thin& t) {
    int whole_from = t.iy0, whole_to = t.iy1;
    if (const double cy = t.top; cy < 1) paint(row(whole_from++), t.r, sources(t.r, cy));
    if (whole_to - 1 >= whole_from)
      if (const double cy = t.bottom; cy < 1) paint(row(--whole_to), t.r, sources(t.r, cy));
    whole_rows(t.r, whole_from, whole_to);
  }

  // A held rectangle's part of one pixel column: its rows, and its colours in its first row,
  // its middle rows and its last row; or of two neighbouring columns over the same rows (a
  // rectangle two pixels wide whose columns lie in one strip), `columns` telling which, the
  // second column's colours after the first's. Laid out for the column blend: the rows in one
  // 16-byte part, and in each of the others the four sources a block's rows pick from (a clear
  // one, then the three).
  struct alignas(16) Run {
    int x, iy0, iy1, columns;
    std::uint32_t none, top, mid, bottom;
    std::uint32_t none2, top2, mid2, bottom2;
  };
  static constexpr int kStrip = 8;

#if defined(QM_KLINE_X86)
  // The rectangles' columns, eight image columns at a time: such a strip's rows are copied
  // into a column each, the runs over it blended down those columns in drawing order (every
  // pixel getting the blends it would one rectangle at a time, eight rows of a column at a
  // time), and the strip copied back. A strip the runs cover thinly, or at the image's right
  // edge, is blended in place. Strips share no pixel, so they may be blended in any order, and
  // a strip's runs in several goes, as long as each strip's runs keep their order.
  void by_strips() {
    Tables& tb = tables();
    const std::size_t n = thin_columns_;
    if (tb.even.size() < n) tb.even.resize(n);
    if (tb.odd.size() < n) tb.odd.resize(n);
    // The runs in drawing order, those of even strips apart from those of odd ones. Bars drawn
    // left to right (no rectangle starting in a strip left of where the one before started)
    // give each of the two their strips in order: a thin rectangle reaches at most into the
    // strip after its first, so once one starts in strip k no later run lies left of k - 1.
    Run* const even = tb.even.data();
    Run* const odd = tb.odd.data();
    bool in_order = true;
    const auto [even_end, odd_end] = runs_of(thin_.begin(), thin_.end(), even, odd, in_order);
    if (in_order) {
      // Strip by strip from the left, taking each from whichever of the two holds it: two
      // neighbouring strips share the image's cache lines.
      const Run *e = even, *o = odd;
      while (e != even_end || o != odd_end) {
        const bool from_even = o == odd_end || (e != even_end && e->x < o->x);
        const Run* const p = from_even ? e : o;
        const Run* const to = from_even ? even_end : odd_end;
        // The strip's runs and the rows they cover in one pass (x is never negative).
        const unsigned k = static_cast<unsigned>(p->x) / kStrip;
        const Run* q = p;
        Rows rows;
        do rows.add(*q++);
        while (q != to && static_cast<unsigned>(q->x) / kStrip == k);
        strip(static_cast<int>(k) * kStrip, std::span<const Run>(p, q), rows);
        (from_even ? e : o) = q;
      }
      return;
    }
    // Otherwise (blending a strip's runs group by group as they come would be right, but slow
    // for scattered ones) sorted by strip, each strip's runs keeping their order (a strip's runs
    // all lie in one of the two, in order).
    auto& strip_start_ = tb.strip_start;
    auto& strip_fill_ = tb.strip_fill;
    auto& sorted = tb.sorted;
    int lo = img_.w, hi = 0;
    for (const Thin& t : thin_) lo = std::min(lo, t.r.ix0), hi = std::max(hi, t.r.ix1);
    const int first = lo / kStrip, strips = (hi - 1) / kStrip - first + 1;
    strip_start_.assign(static_cast<std::size_t>(strips) + 1, 0);
    const std::pair<const Run*, const Run*> halves[] = {{even, even_end}, {odd, odd_end}};
    for (const auto& [from, to] : halves)
      for (const Run* p = from; p != to; ++p) ++strip_start_[static_cast<std::size_t>(p->x / kStrip - first) + 1];
    for (int k = 0; k < strips; ++k) strip_start_[k + 1] += strip_start_[k];
    if (sorted.size() < n) sorted.resize(n);
    strip_fill_.assign(strip_start_.begin(), strip_start_.end() - 1);
    for (const auto& [from, to] : halves)
      for (const Run* p = from; p != to; ++p)
        sorted[strip_fill_[static_cast<std::size_t>(p->x / kStrip - first)]++] = *p;
    for (int k = 0; k < strips; ++k) {
      const std::span<const Run> ps(sorted.data() + strip_start_[static_cast<std::size_t>(k)],
                                    sorted.data() + strip_start_[static_cast<std::size_t>(k) + 1]);
      if (ps.empty()) continue;
      Rows rows;
      for (const Run& p : ps) rows.add(p);
      strip((first + k) * kStrip, ps, rows);
    }
  }

  // The thin rectangles' runs, one a column (a two-column one's in one run when both lie in one
  // strip), in their order, those of even strips written from `even` on and those of odd ones
  // from `odd` on (the constants made once for them all); returns the two ends. The colours of
  // a column's top, middle and bottom rows are those sources() gives for those rows: scaled()
  // of the colour by the column's share times the row's (a middle column's share is 1, and
  // scaled() gives the colour itself at full cover), the three at once with the same
  // arithmetic, byte_mul()'s per channel. in_order tells whether no rectangle starts in a strip
  // left of where the one before it started.
  __attribute__((target("avx2"))) static std::pair<Run*, Run*> runs_of(const Thin* from, const Thin* to, Run* even,
                                                                       Run* odd, bool& in_order) {
    const __m256d none = _mm256_setzero_pd(), whole = _mm256_set1_pd(1), levels = _mm256_set1_pd(255);
    const __m256d half_level = _mm256_set1_pd(0.5);
    const __m128i half = _mm_set1_epi16(0x80);
    int last = 0;  // the strip the rectangle before started in
    bool ordered = true;
    for (const Thin* tp = from; tp != to; ++tp) {
      const Thin& t = *tp;
      const Rect& r = t.r;
      ordered &= r.ix0 / kStrip >= last;
      last = r.ix0 / kStrip;
      const __m256d rows = _mm256_setr_pd(t.top, 1, t.bottom, 1);
      const __m128i pm = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(r.pm)), _mm_setzero_si128());
      const auto scale = [&](__m128i a) __attribute__((target("avx2"))) {
        const __m128i m = _mm_mullo_epi16(pm, a);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), half), 8);
      };
      // The run's rows with its first column, one column wide; a later column's x is that plus
      // its offset.
      const __m128i rows_of = _mm_setr_epi32(r.ix0, t.iy0, t.iy1, 1);
      // Both ends kept in registers: chosen by value, then each moved on by whether it took it.
      const auto next = [&](int x) __attribute__((target("avx2"))) {
        const bool in_odd = (static_cast<unsigned>(x) / kStrip) % 2 != 0;
        Run* const to_run = in_odd ? odd : even;
        odd += in_odd;
        even += !in_odd;
        return to_run;
      };
      const auto put = [&](int x, __m128i colours) __attribute__((target("avx2"))) {
        Run* const to_run = next(x);
        _mm_store_si128(reinterpret_cast<__m128i*>(&to_run->x), _mm_add_epi32(rows_of, _mm_cvtsi32_si128(x - r.ix0)));
        // The top, middle and bottom colours after a clear one.
        _mm_store_si128(reinterpret_cast<__m128i*>(&to_run->none), _mm_slli_si128(colours, 4));
      };
      if (r.ix1 - r.ix0 == 2) {
        // Most are two columns wide: both columns' twelve levels at once, the first column's
        // top, middle and bottom colours in one register and the last's in another.
        const auto levels_of = [&](double column) __attribute__((target("avx2"))) {
          const __m256d cover = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_set1_pd(column), rows), none), whole);
          return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(cover, levels), half_level));
        };
        const __m128i both = _mm_packs_epi32(levels_of(r.left), levels_of(r.right));
        const __m256i spread = _mm256_setr_m128i(_mm_unpacklo_epi16(both, both), _mm_unpackhi_epi16(both, both));
        const __m256i pm4 = _mm256_broadcastsi128_si256(pm), half4 = _mm256_set1_epi16(0x80);
        const auto scale4 = [&](__m256i a) __attribute__((target("avx2"))) {
          const __m256i m = _mm256_mullo_epi16(pm4, a);
          return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(m, _mm256_srli_epi16(m, 8)), half4), 8);
        };
        const __m256i colours = _mm256_packus_epi16(scale4(_mm256_unpacklo_epi32(spread, spread)),
                                                    scale4(_mm256_unpackhi_epi32(spread, spread)));
        if (r.ix0 % kStrip != kStrip - 1) {
          // Both columns in one strip: one run of two.
          Run* const to_run = next(r.ix0);
          _mm_store_si128(reinterpret_cast<__m128i*>(&to_run->x), _mm_add_epi32(rows_of, _mm_setr_epi32(0, 0, 0, 1)));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(&to_run->none), _mm256_slli_si256(colours, 4));
          continue;
        }
        put(r.ix0, _mm256_castsi256_si128(colours));
        put(r.ix0 + 1, _mm256_extracti128_si256(colours, 1));
        continue;
      }
      for (int x = r.ix0; x < r.ix1; ++x) {
        const double column = x == r.ix0 ? r.left : x == r.ix1 - 1 ? r.right : 1.0;
        const __m256d cover = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_set1_pd(column), rows), none), whole);
        const __m128i level = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(cover, levels), half_level));
        const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(level, level), _mm_packs_epi32(level, level));
        put(x, _mm_packus_epi16(scale(_mm_unpacklo_epi32(pairs, pairs)), scale(_mm_unpackhi_epi32(pairs, pairs))));
      }
    }
    in_order = ordered;
    return {even, odd};
  }

  // The rows a strip's runs cover, and how many pixels they blend.
  struct Rows {
    int top = std::numeric_limits<int>::max(), bottom = 0;
    std::int64_t area = 0;
    void add(const Run& p) {
      top = std::min(top, p.iy0), bottom = std::max(bottom, p.iy1), area += (p.iy1 - p.iy0) * p.columns;
    }
  };

  void strip(int x0, std::span<const Run> ps, const Rows& covered) {
    const int top = covered.top, bottom = covered.bottom;
    const std::int64_t area = covered.area;
    // Copying the strip in and out costs about as much as blending a quarter of it.
    const int rows = (bottom - top + 7) / 8 * 8;
    if (x0 + kStrip > img_.w || top + rows > img_.h || area * 4 < static_cast<std::int64_t>(rows) * kStrip) {
      for (const Run& p : ps)
        for (int c = 0; c < p.columns; ++c) {
          const std::uint32_t* const four = &p.none + 4 * c;
          std::uint32_t* px = row(p.iy0) + p.x + c;
          for (int y = p.iy0; y < p.iy1; ++y, px += img_.words_per_line)
            blend(*px, y == p.iy0 ? four[1] : y == p.iy1 - 1 ? four[3] : four[2]);
        }
      return;
    }
    const auto pitch = static_cast<qsizetype>(rows);
    std::vector<std::uint32_t>& store = tables().cols;
    if (store.size() < static_cast<std::size_t>(pitch) * kStrip) store.resize(static_cast<std::size_t>(pitch) * kStrip);
    std::uint32_t* cols = store.data();
    // The image's rows two strips on asked for as this strip's are copied, eight at a time: a
    // strip reads one cache line a row, a different memory page each, which the processor does
    // not fetch ahead by itself, and two neighbouring strips share their lines. (Asked for all
    // at once before the copy instead, the busy 4K chart's panes took 0.1-0.15 ms longer.)
    const bool ask = x0 % (2 * kStrip) == 0 && x0 + 3 * kStrip <= img_.w;
    columns_in_avx2(row(top) + x0, img_.words_per_line, rows, cols, pitch, ask ? row(top) + x0 + 2 * kStrip : nullptr);
    blend_runs_avx2(cols, pitch, x0, top, ps);
    columns_out_avx2(cols, pitch, rows, row(top) + x0, img_.words_per_line);
  }

  // The runs down their columns, in order (the column blend in line, its constants made once).
  __attribute__((target("avx2"))) static void blend_runs_avx2(std::uint32_t* cols, qsizetype pitch, int x0, int top,
                                                              std::span<const Run> ps) {
    for (const Run& p : ps)
      if (p.columns == 2)
        blend_columns_avx2<2>(cols + (p.x - x0) * pitch, pitch, p.iy0 - top, p.iy1 - top, &p.none);
      else
        blend_columns_avx2<1>(cols + (p.x - x0) * pitch, pitch, p.iy0 - top, p.iy1 - top, &p.none);
  }
#endif

  [[gnu::noinline]] void flush_wide() {
    if (rects_.empty()) return;
    const int iy0 = floor_of(y0_), iy1 = ceil_of(y1_);
    int whole_from = iy0, whole_to = iy1;  // rows [whole_from, whole_to) are covered top to bottom
    if (share(y0_, y1_, iy0) < 1) part_row(whole_from++);
    if (whole_to - 1 >= whole_from && share(y0_, y1_, whole_to - 1) < 1) part_row(--whole_to);
    // Rectangles a pixel tall or less (dashes, rules) may leave no whole row: nothing for
    // shared_rows() to set its tables up for.
    if (whole_from >= whole_to) {
    } else if (rects_.size() >= kShareFrom && whole_to - whole_from <= 2 &&
               static_cast<std::size_t>(rects_.end()[-1].ix1 - rects_.begin()->ix0) > 4 * rects_.size()) {
      // A row or two of rectangles far apart (a dashed rule two pixels tall): each row as a
      // part row at full cover, cheaper than setting shared_rows()' tables up for every column
      // between them (the same blends in the same order either way).
      for (int y = whole_from; y < whole_to; ++y) part_row(y);
    } else if (rects_.size() >= kShareFrom) {
      shared_rows(whole_from, whole_to);
    } else {
      for (const Rect& r : rects_) whole_rows(r, whole_from, whole_to);
    }
    rects_.clear();
  }

  // floor() and ceil() of a coordinate inside the image (0 <= v <= its size): for one that is
  // not negative, floor is the truncation.
  static int floor_of(double v) { return static_cast<int>(v); }
  static int ceil_of(double v) {
    const int t = static_cast<int>(v);
    return t + (static_cast<double>(t) < v);
  }
  static double share(double lo, double hi, int i) {
    return std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
  }
  static std::uint32_t scaled(std::uint32_t pm, double cover) {
    // Rounded to the nearest level (adding the half is exact in doubles at these sizes).
    const auto c = static_cast<std::uint32_t>(std::clamp(cover, 0.0, 1.0) * 255 + 0.5);
    return c == 255 ? pm : byte_mul(pm, c);
  }
  // The colours of a row's first, middle and last columns, for a row covered by `cy`.
  static std::array<std::uint32_t, 3> sources(const Rect& r, double cy) {
    return {scaled(r.pm, r.left * cy), cy >= 1 ? r.pm : scaled(r.pm, cy), scaled(r.pm, r.right * cy)};
  }
  std::uint32_t* row(int y) const { return img_.bits + static_cast<qsizetype>(y) * img_.words_per_line; }
  static void paint(std::uint32_t* row, const Rect& r, const std::array<std::uint32_t, 3>& src) {
    blend(row[r.ix0], src[0]);
    if (r.ix1 - 1 > r.ix0) {
      blend_span(row + r.ix0 + 1, r.ix1 - 2 - r.ix0, src[1]);
      blend(row[r.ix1 - 1], src[2]);
    }
  }

  // paint() of each rectangle with its sources() for the row, each colour worked out only for
  // the columns that take it (most held rectangles here are one or two columns wide).
  void part_row(int y) {
    const double cy = share(y0_, y1_, y);
    std::uint32_t* const px = row(y);
#if defined(QM_KLINE_X86)
    if (simd::kAvx2 && rects_.size() >= kShareFrom) {
      part_row_avx2(px, cy, rects_.begin(), rects_.end());
      return;
    }
#endif
    for (const Rect& r : rects_) {
      blend(px[r.ix0], scaled(r.pm, r.left * cy));
      if (r.ix1 - 1 > r.ix0) {
        if (r.ix1 - 2 > r.ix0) blend_span(px + r.ix0 + 1, r.ix1 - 2 - r.ix0, cy >= 1 ? r.pm : scaled(r.pm, cy));
        blend(px[r.ix1 - 1], scaled(r.pm, r.right * cy));
      }
    }
  }

#if defined(QM_KLINE_X86)
  // part_row() with each rectangle's first and last columns' colours worked out together: the
  // same arithmetic as scaled() (as in runs_of), so the same pixels. A row's rectangles (dashes,
  // a session's per-bar bands) mostly repeat the colour and the edge shares of the one before:
  // its colours are reused then, and a short middle blended in line.
  __attribute__((target("avx2"))) static void part_row_avx2(std::uint32_t* px, double cy, const Rect* from,
                                                            const Rect* to) {
    const __m128d row_cover = _mm_set1_pd(cy), none = _mm_setzero_pd(), whole = _mm_set1_pd(1);
    const __m128d levels = _mm_set1_pd(255), half_level = _mm_set1_pd(0.5);
    const __m128i half = _mm_set1_epi16(0x80);
    const bool full = cy >= 1;
    // The last colours worked out and what they were worked out from; at the start those of a
    // clear colour, which are clear whatever the shares, as worked out they would be.
    std::uint32_t first = 0, last = 0, edges_of = 0, mid = 0, mid_of = 0;
    double left = 0, right = 0;
    for (const Rect* rp = from; rp != to; ++rp) {
      const Rect& r = *rp;
      if (r.pm != edges_of || r.left != left || r.right != right) {
        const __m128d cover = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_setr_pd(r.left, r.right), row_cover), none), whole);
        const __m128i level = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(cover, levels), half_level));
        // Each level over the four channels of its pixel: the first's, then the last's.
        const __m128i spread =
            _mm_shuffle_epi8(level, _mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1));
        const __m128i pm = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(r.pm)), _mm_setzero_si128());
        const __m128i m = _mm_mullo_epi16(pm, spread);
        const __m128i lanes = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), half), 8);
        const __m128i colours = _mm_packus_epi16(lanes, lanes);
        first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(colours));
        last = static_cast<std::uint32_t>(_mm_extract_epi32(colours, 1));
        edges_of = r.pm, left = r.left, right = r.right;
      }
      blend(px[r.ix0], first);
      if (r.ix1 - 1 > r.ix0) {
        if (const int n = r.ix1 - 2 - r.ix0; n > 0) {
          if (r.pm != mid_of) mid = full ? r.pm : scaled(r.pm, cy), mid_of = r.pm;
          if (n < 4)
            for (int k = 1; k <= n; ++k) blend(px[r.ix0 + k], mid);
          else
            blend_span(px + r.ix0 + 1, n, mid);
        }
        blend(px[r.ix1 - 1], last);
      }
    }
  }
#endif

  void whole_rows(const Rect& r, int from, int to) const {
    const auto src = sources(r, 1);
    if (r.ix1 - r.ix0 <= 2) {
      // Thin rectangles (a bar in a dense chart) are most of the work: one or two pixels a row.
      std::uint32_t* p = row(from) + r.ix0;
      const std::uint32_t second = r.ix1 - r.ix0 == 2 ? src[2] : 0;
      int y = from;
#if defined(__SSE2__)
      y = thin_rows(p, from, to, src[0], second, r.ix1 - r.ix0 == 2);
      p += static_cast<qsizetype>(y - from) * img_.words_per_line;
#endif
      for (; y < to; ++y, p += img_.words_per_line) {
        blend(p[0], src[0]);
        if (second) blend(p[1], second);
      }
      return;
    }
#if defined(QM_KLINE_X86)
    // A wide rectangle's inner columns, translucent, all rows in one pass; then its edge columns.
    const int inner = r.ix1 - 2 - r.ix0;
    if (simd::kAvx2 && inner >= 8 && (src[1] >> 24) != 255 && src[1] != 0) {
      blend_rows_avx2(row(from) + r.ix0 + 1, img_.words_per_line, to - from, inner, src[1], 255 - (src[1] >> 24),
                      src[0], src[2]);
      return;
    }
#endif
    for (int y = from; y < to; ++y) paint(row(y), r, src);
  }

#if defined(__SSE2__)
  // whole_rows' loop for a thin rectangle two rows at a time, its one or two pixels of both rows
  // in one register: blend()'s arithmetic written without its branches (a clear source leaves
  // the pixel as it is, an opaque one replaces it). Returns the first row not done.
  int thin_rows(std::uint32_t* p, int from, int to, std::uint32_t first, std::uint32_t second, bool two) const {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(0x80), max16 = _mm_set1_epi16(255);
    // The factors of the two pixels in a register's half: the row's two columns, or one column
    // of two rows.
    const auto right = static_cast<int>(two ? second : first);
    const __m128i pair = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, right, static_cast<int>(first)), zero);
    const __m128i inv = _mm_sub_epi16(max16, _mm_shufflehi_epi16(_mm_shufflelo_epi16(pair, 0xff), 0xff));
    const auto scale = [&](__m128i v) {
      const __m128i t = _mm_mullo_epi16(v, inv);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), bias), 8);
    };
    const qsizetype stride = img_.words_per_line;
    int y = from;
    if (two) {
      const __m128i srcs = _mm_set_epi32(static_cast<int>(second), static_cast<int>(first), static_cast<int>(second),
                                         static_cast<int>(first));
      for (; y + 2 <= to; y += 2, p += 2 * stride) {
        const __m128i d = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
        const __m128i out =
            _mm_add_epi8(_mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), scale(_mm_unpackhi_epi8(d, zero))), srcs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(out, out));
      }
    } else {
      const __m128i srcs = _mm_set_epi32(0, 0, static_cast<int>(first), static_cast<int>(first));
      for (; y + 2 <= to; y += 2, p += 2 * stride) {
        const __m128i d = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p[0])),
                                             _mm_cvtsi32_si128(static_cast<int>(p[stride])));
        const __m128i out = _mm_add_epi8(_mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), zero), srcs);
        p[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
        p[stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
      }
    }
    return y;
  }
#endif

  // shared_rows() asks for the pixels of the row this many on: each row lies on other memory
  // pages, which the processor does not fetch ahead by itself, and one row ahead leaves too
  // little time for them to come (the bands of a 4K chart's sessions took a tenth longer).
  static constexpr int kAhead = 2;

  // Every column's colours in the rectangles' order, then each row column by column.
  void shared_rows(int from, int to) {
    Tables& tb = tables();
    auto &start_ = tb.start, &fill_ = tb.fill;
    auto &colours_ = tb.colours, &in_ = tb.in, &out_ = tb.out;
    int lo = img_.w, hi = 0;
    for (const Rect& r : rects_) lo = std::min(lo, r.ix0), hi = std::max(hi, r.ix1);
    const auto n = static_cast<std::size_t>(hi - lo);
    start_.assign(n + 1, 0);
    for (const Rect& r : rects_)
      for (int x = r.ix0; x < r.ix1; ++x) ++start_[static_cast<std::size_t>(x - lo) + 1];
    for (std::size_t c = 0; c < n; ++c) start_[c + 1] += start_[c];
    colours_.resize(start_[n]);
    fill_.assign(start_.begin(), start_.end() - 1);
    for (const Rect& r : rects_) {
      const auto src = sources(r, 1);
      for (int x = r.ix0; x < r.ix1; ++x)
        colours_[fill_[static_cast<std::size_t>(x - lo)]++] = x == r.ix0 ? src[0] : x == r.ix1 - 1 ? src[2] : src[1];
    }
    in_.resize(n);
    out_.resize(n);
    // Each column's last input and its result: a pixel equal to its column's last input gets
    // that result. The bands usually lie over a plain background, so most rows repeat the one
    // above and are matched eight pixels at a time in one pass.
    for (int y = from; y < to; ++y) {
      std::uint32_t* px = row(y) + lo;
      // The rows ahead asked for (see kAhead).
      if (y == from)
        for (int a = 1; a < kAhead && y + a < to; ++a)
          for (std::size_t k = 0; k < n; k += 16) __builtin_prefetch(px + a * img_.words_per_line + k, 1);
      if (y + kAhead < to)
        for (std::size_t k = 0; k < n; k += 16) __builtin_prefetch(px + kAhead * img_.words_per_line + k, 1);
      std::size_t c = 0;
      if (y == from) {
        for (; c < n; ++c) work_out(tb, px, c);
        continue;
      }
      while (c < n) {
#if defined(QM_KLINE_X86)
        if (simd::kAvx2) c = repeat_known_avx2(px, in_.data(), out_.data(), c, n);
#endif
        // Up to eight columns that differ somewhere (or the row's last few), one by one.
        for (const std::size_t end = std::min(c + 8, n); c < end; ++c) {
          if (px[c] == in_[c])
            px[c] = out_[c];
          else
            work_out(tb, px, c);
        }
      }
    }
  }

  // Column c's blends onto its pixel, remembered for the column.
  static void work_out(Tables& tb, std::uint32_t* px, std::size_t c) {
    // In a register: the colours and the pixels could be the same memory for all the
    // compiler knows, and each blend would wait for the last one's store.
    std::uint32_t v = px[c];
    tb.in[c] = v;
    for (std::size_t k = tb.start[c]; k < tb.start[c + 1]; ++k) blend(v, tb.colours[k]);
    px[c] = tb.out[c] = v;
  }

#if defined(QM_KLINE_X86)
  // From column c on, eight columns at a time while all eight equal their last inputs: those
  // get their last results. Returns the first column not done.
  __attribute__((target("avx2"))) static std::size_t repeat_known_avx2(std::uint32_t* px, const std::uint32_t* in,
                                                                       const std::uint32_t* out, std::size_t c,
                                                                       std::size_t n) {
    for (; c + 8 <= n; c += 8) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + c));
      const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(p, i)) != -1) break;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + c),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + c)));
    }
    return c;
  }
#endif

  DirectImage img_;
  double y0_ = 0, y1_ = 0;
  Pile<Rect> rects_;
  // Held thin rectangles, and how many columns they cover between them.
  Pile<Thin> thin_;
  std::size_t thin_columns_ = 0;
  bool all_thin_ = true;  // whether every rectangle in rects_ is thin
  struct Spare {
    std::vector<Thin> thin;
    std::vector<Rect> rects;
  };
  static Spare& spare() {
    thread_local Spare s;
    return s;
  }
  // A flush's tables, kept per thread (a flush runs to its end before any other).
  struct Tables {
    std::vector<Run> even, odd, sorted;  // in drawing order, of even and of odd strips; by strip
    std::vector<std::size_t> strip_start, strip_fill;
    std::vector<std::uint32_t> cols;
    // shared_rows()'s
    std::vector<std::size_t> start, fill;
    std::vector<std::uint32_t> colours, in, out;  // per column: its colours; its last input and result
  };
  static Tables& tables() {
    thread_local Tables t;
    return t;
  }
};

}  // namespace
}  // namespace quillmarch::kline_render
