#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRawFont>
#include <QStaticText>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <quillmarch/kline_render_qt.hpp>
#include <ui_baseui/colour.hpp>

#include "simd.hpp"

namespace quillmarch::kline_render {
namespace {

QFont label_font(float size) {
  QFont f(QStringLiteral("Binance PLEX"));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return f;
}

// Qt's raster engine hands a translucent fill whose spans come in a batch of about a hundred
// or more to its thread pool and waits for it, which costs far more than the blending itself
// on a chart's many small shapes. A rectangle gives at most three spans a pixel row, so tall
// translucent rectangles are filled in bands of this many rows, cut at whole pixel rows so
// every pixel gets the same coverage as from one fill.
constexpr double kBandRows = 30;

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
// pitch); and back. Eight rows at a time, transposed in registers.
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
                                                     std::uint32_t* cols, qsizetype pitch) {
  for (int y = 0; y < rows; y += 8) {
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
  const __m256i alpha_lo = _mm256_setr_epi8(3, z, 3, z, 3, z, 3, z, 7, z, 7, z, 7, z, 7, z, 3, z, 3, z, 3, z, 3, z, 7, z,
                                            7, z, 7, z, 7, z);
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
  const __m256i a = _mm256_set1_epi16(static_cast<short>(255 - (src >> 24))), s = _mm256_set1_epi32(static_cast<int>(src));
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

// Where a filled rectangle can be blended straight into the painter's image: a premultiplied
// 32-bit image on the raster engine, drawn without clipping, opacity or any transform but a
// translation, in source-over. The painter is asked once, when the sink is made: its state
// stays as it was while the sink lives.
struct DirectImage {
  std::uint32_t* bits = nullptr;
  qsizetype words_per_line = 0;
  int w = 0, h = 0;
  double dx = 0, dy = 0;
};

// The device half of that.
std::optional<DirectImage> direct_device(const QPainter& p) {
  QPaintDevice* device = p.device();
  const QPaintEngine* engine = p.paintEngine();
  if (!device || !engine || device->devType() != QInternal::Image || engine->type() != QPaintEngine::Raster)
    return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied || image->bytesPerLine() % 4 != 0) return std::nullopt;
  // The engine paints into this very buffer; constBits() never detaches it from under the engine.
  return DirectImage{reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image->constBits())),
                     image->bytesPerLine() / 4, image->width(), image->height(), 0, 0};
}

// The painter's state half, asked when the sink is made.
std::optional<DirectImage> direct_state(const QPainter& p, const std::optional<DirectImage>& device) {
  if (!device) return std::nullopt;
  if (p.hasClipping() || p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !p.testRenderHint(QPainter::Antialiasing))
    return std::nullopt;
  const QTransform& t = p.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return std::nullopt;
  DirectImage d = *device;
  d.dx = t.dx(), d.dy = t.dy();
  return d;
}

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
  [[gnu::always_inline]] void add(const DirectImage& img, double x0, double y0, double x1, double y1, std::uint32_t pm) {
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
        const int iy0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(floors, 1)), iy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ceils, 1));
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
      for (const Run* p = from; p != to; ++p) sorted[strip_fill_[static_cast<std::size_t>(p->x / kStrip - first)]++] = *p;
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
    columns_in_avx2(row(top) + x0, img_.words_per_line, rows, cols, pitch);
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
  static double share(double lo, double hi, int i) { return std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)); }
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
        const __m128i out = _mm_add_epi8(_mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), scale(_mm_unpackhi_epi8(d, zero))), srcs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(out, out));
      }
    } else {
      const __m128i srcs = _mm_set_epi32(0, 0, static_cast<int>(first), static_cast<int>(first));
      for (; y + 2 <= to; y += 2, p += 2 * stride) {
        const __m128i d = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p[0])), _mm_cvtsi32_si128(static_cast<int>(p[stride])));
        const __m128i out = _mm_add_epi8(_mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), zero), srcs);
        p[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
        p[stride] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
      }
    }
    return y;
  }
#endif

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
      // The next row's pixels asked for ahead: each row lies on other memory pages.
      if (y + 1 < to)
        for (std::size_t k = 0; k < n; k += 16) __builtin_prefetch(px + img_.words_per_line + k, 1);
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
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + c), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + c)));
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
  const __m128i src_lo = scale_sse(colour, _mm_shuffle_epi8(levels, _mm_setr_epi8(0, z, 0, z, 0, z, 0, z, 4, z, 4, z, 4, z, 4, z)));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), over4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x))));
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
  return {_mm256_setzero_si256(), _mm256_set1_epi16(255), _mm256_set1_epi16(0x80),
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
  const __m256i lo = _mm256_add_epi16(
      src_lo, scale_avx2(_mm256_unpacklo_epi8(d, k.zero), _mm256_sub_epi16(k.max16, _mm256_shuffle_epi8(src_lo, k.alpha)),
                         k.half));
  const __m256i hi = _mm256_add_epi16(
      src_hi, scale_avx2(_mm256_unpackhi_epi8(d, k.zero), _mm256_sub_epi16(k.max16, _mm256_shuffle_epi8(src_hi, k.alpha)),
                         k.half));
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
  const __m256 v = _mm256_min_ps(
      _mm256_max_ps(_mm256_sub_ps(f.k, _mm256_mul_ps(_mm256_set1_ps(255), s)), _mm256_set1_ps(0.25f)),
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
        _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(y4), _mm256_setr_pd(0.5, 1.5, 2.5, 3.5)), dcy)),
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
    const __m256d ia = _mm256_min_pd(_mm256_max_pd(_mm256_ceil_pd(_mm256_sub_pd(_mm256_sub_pd(dcx, half_in), dhalf)), from), to);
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
  fill_convex_rows(img, px0, px1, py0, py1, colour, [&](double x, double y) {
    const double qx = std::fabs(x - cx) - (hx - r), qy = std::fabs(y - cy) - (hy - r);
    // Past a corner's centre on both axes the distance is to the arc, else to the nearer side.
    return (qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) : std::max(qx, qy)) - r;
  }, narrow);
}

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
__attribute__((target("avx2"))) void triangle_rows_f32(const DirectImage& img, int gx0, int px0, int px1, int py0, int py1,
                                                       int row_first, int row_last, const float* a, const float* b,
                                                       const float* k, float margin, std::uint32_t pm,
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
  const __m256d at = _mm256_add_pd(_mm256_add_pd(nc, _mm256_mul_pd(nx, _mm256_set1_pd(px0))),
                                   _mm256_mul_pd(ny, _mm256_set1_pd(py0)));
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
        _mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(0.5 + kSlack), at), _mm256_mul_pd(nx, dhalf)), ny), dhalf);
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
    m = _mm256_min_ps(_mm256_min_ps(m, _mm256_permute_ps(m, 0b10110001)), _mm256_setr_ps(last, last, last, last, 0, 0, 0, 0));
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
  const __m256 all = _mm256_set_m128(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pts.data() + 2))),
                                     _mm_loadu_ps(&pts[0].x));
  const auto pick = [&](__m256i lanes) __attribute__((target("avx2"))) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_permutevar8x32_ps(all, lanes)));
  };
  const __m256d pax = pick(_mm256_setr_epi32(0, 2, 4, 0, 0, 0, 0, 0)), pay = pick(_mm256_setr_epi32(1, 3, 5, 1, 0, 0, 0, 0));
  const __m256d pbx = pick(_mm256_setr_epi32(2, 4, 0, 2, 0, 0, 0, 0)), pby = pick(_mm256_setr_epi32(3, 5, 1, 3, 0, 0, 0, 0));
  // The area summed corner by corner, in order.
  const __m256d cross = _mm256_sub_pd(_mm256_mul_pd(pax, pby), _mm256_mul_pd(pbx, pay));
  const __m128d c01 = _mm256_castpd256_pd128(cross);
  const double area = (_mm_cvtsd_f64(c01) + _mm_cvtsd_f64(_mm_unpackhi_pd(c01, c01))) +
                      _mm_cvtsd_f64(_mm256_extractf128_pd(cross, 1));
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
    const __m256d sides = _mm256_min_pd(
        _mm256_add_pd(_mm256_max_pd(m, _mm256_setr_pd(-iw, -ih, 0, 0)), _mm256_set1_pd(1)), _mm256_setr_pd(0, 0, iw, ih));
    const __m128i r = _mm256_cvttpd_epi32(_mm256_round_pd(sides, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    px0 = -_mm_cvtsi128_si32(r), py0 = -_mm_extract_epi32(r, 1), px1 = _mm_extract_epi32(r, 2), py1 = _mm_extract_epi32(r, 3);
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
    const __m128 ok = _mm_and_ps(
        _mm_and_ps(_mm_cmpge_ps(len2, _mm_set1_ps(0x1p-60f)), _mm_and_ps(_mm_cmpge_ps(ux, zero4), _mm_cmple_ps(ux, most))),
        _mm_and_ps(_mm_cmpge_ps(uy, zero4), _mm_cmple_ps(uy, most)));
    if (_mm_movemask_ps(ok) == 0xf) {
      // The rows that can be touched. Where an edge's value is -16 or less at every column of a
      // row, every pixel of the row lies more than half a pixel outside it and has level 0 (the
      // roundings here and above are far below the 15.5 to spare). With N = -16 - k - the
      // largest a u' over the box's columns, that holds for rows with v' <= N / b where b > 0,
      // and v' >= N / b where b < 0; an edge all but level in that direction bounds nothing.
      const __m128 reach = _mm_max_ps(_mm_mul_ps(fa, half4), _mm_mul_ps(fa, _mm_set1_ps(static_cast<float>(gw) - 0.5f)));
      const __m128 q =
          _mm_sub_ps(_mm_div_ps(_mm_sub_ps(_mm_sub_ps(_mm_set1_ps(-16.f), fk), reach), fb), half4);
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
  for (int y = p.py0 + p.row_first; y <= y_end; y += 2, row += 2 * stride, f0 = _mm256_add_ps(f0, t0),
           f1 = _mm256_add_ps(f1, t1), f2 = _mm256_add_ps(f2, t2)) {
    if (y + 1 >= p.py1) {  // the last pair's lower row lies past the box
      const __m256i upper = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
      for (int g = 0; g < Groups; ++g) box[g] = _mm256_and_si256(box[g], upper);
    }
    __m256 d0 = f0, d1 = f1, d2 = f2;
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g) {
      if (g > 0) d0 = _mm256_add_ps(d0, s0), d1 = _mm256_add_ps(d1, s1), d2 = _mm256_add_ps(d2, s2);
      // v is 0 in the lanes outside the box, which gives level 0 at either end of the margin.
      const __m256 v = _mm256_and_ps(
          _mm256_min_ps(_mm256_max_ps(_mm256_min_ps(_mm256_min_ps(d0, d1), d2), low), top), _mm256_castsi256_ps(box[g]));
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
  const auto lanes = [&](const double (&v)[3][8]) __attribute__((target("avx2"))) {
    return _mm256_setr_pd(v[0][j], v[1][j], v[2][j], v[0][j]);
  };
  const __m256d dx = lanes(t.dx), dy = lanes(t.dy), turn = _mm256_set1_pd(t.turn[j]);
  const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
  const __m256d sign = _mm256_set1_pd(-0.0), len = _mm256_sqrt_pd(s);
  const __m256d nx = _mm256_mul_pd(_mm256_div_pd(dy, len), turn);
  const __m256d ny = _mm256_mul_pd(_mm256_div_pd(_mm256_xor_pd(dx, sign), len), turn);
  _mm256_store_pd(e.nx, nx), _mm256_store_pd(e.ny, ny);
  _mm256_store_pd(e.c, _mm256_xor_pd(_mm256_add_pd(_mm256_mul_pd(nx, lanes(t.ax)), _mm256_mul_pd(ny, lanes(t.ay))), sign));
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
  unsigned usable = 0;  // lanes with area, edges of some length and a box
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
  const __m256i fits = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(w, zero), _mm256_cmpgt_epi32(rows, zero)),
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(i17, gw), _mm256_cmpgt_epi32(i17, rows)),
                       _mm256_and_si256(_mm256_cmpgt_epi32(far, px1), _mm256_cmpgt_epi32(far, py1))));
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.gx0), gx0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.px0), px0), _mm256_store_si256(reinterpret_cast<__m256i*>(t.px1), px1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.py0), py0), _mm256_store_si256(reinterpret_cast<__m256i*>(t.py1), py1);
  // Each edge's 128 - 255 * (n . p + c) as k + a u' + b v' in single precision, as
  // prepare_triangle() works it out (its comment gives the bound these stay within).
  const __m256 fzero = _mm256_setzero_ps(), most = _mm256_set1_ps(16), half4 = _mm256_set1_ps(0.5f);
  const __m256 turn = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_load_pd(t.turn + 4)), _mm256_cvtpd_ps(_mm256_load_pd(t.turn)));
  const __m256d gx0d[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(gx0)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(gx0, 1))};
  const __m256d py0d[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(py0)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(py0, 1))};
  const auto single = [&](const double (&v)[8]) __attribute__((target("avx2"))) {
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_load_pd(v + 4)), _mm256_cvtpd_ps(_mm256_load_pd(v)));
  };
  const auto from = [&](const double (&v)[8], const __m256d (&o)[2]) __attribute__((target("avx2"))) {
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
    ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(len2, _mm256_set1_ps(0x1p-60f), _CMP_GE_OQ),
                                         _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(ux, fzero, _CMP_GE_OQ),
                                                                     _mm256_cmp_ps(ux, most, _CMP_LE_OQ)),
                                                       _mm256_and_ps(_mm256_cmp_ps(uy, fzero, _CMP_GE_OQ),
                                                                     _mm256_cmp_ps(uy, most, _CMP_LE_OQ)))));
    _mm256_store_ps(t.a[i], fa), _mm256_store_ps(t.b[i], fb), _mm256_store_ps(t.k[i], fk);
    // The rows that can be touched, as prepare_triangle() bounds them.
    const __m256 reach = _mm256_max_ps(_mm256_mul_ps(fa, half4), _mm256_mul_ps(fa, reach_at));
    const __m256 q = _mm256_sub_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(-16.f), fk), reach), fb), half4);
    after = _mm256_max_ps(after, _mm256_blendv_ps(_mm256_set1_ps(-HUGE_VALF), q, _mm256_cmp_ps(fb, _mm256_set1_ps(0.25f), _CMP_GT_OQ)));
    before = _mm256_min_ps(before, _mm256_blendv_ps(_mm256_set1_ps(HUGE_VALF), q, _mm256_cmp_ps(fb, _mm256_set1_ps(-0.25f), _CMP_LT_OQ)));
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
    const auto make = [&](TriangleEdges& e) __attribute__((target("avx2"))) { edges_of(t, j, e); };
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
  triangle_rows_f32(img, box.gx0, box.px0, box.px1, box.py0, box.py1, box.row_first, box.row_last, a, b, k, 0x1p-7f, pm,
                    [&](int x, int y) __attribute__((target("avx2"))) {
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
  const auto edges = [&]() __attribute__((target("avx2"))) -> const TriangleEdges& {
    if (!have_edges) edges_of(p, e), have_edges = true;
    return e;
  };
  if (p.kind == TrianglePrep::kSmall) {
    const int groups = (p.px1 - p.gx0 + 3) / 4;
    if (p.gx0 + 4 * groups <= img.w && p.py0 + p.row_last + 1 < img.h) {
      const SmallBox box{p.gx0, p.px0, p.px1, p.py0, p.py1, p.row_first, p.row_last};
      const auto make = [&](TriangleEdges& e) __attribute__((target("avx2"))) { edges_of(p, e); };
      switch (groups) {
        case 3: triangle_small_rows<3>(img, box, p.a, p.b, p.k, 1, pm, make); return true;
        case 4: triangle_small_rows<4>(img, box, p.a, p.b, p.k, 1, pm, make); return true;
        default: break;
      }
    }
    triangle_rows_f32(img, p.gx0, p.px0, p.px1, p.py0, p.py1, p.row_first, p.row_last, p.a, p.b, p.k, 0x1p-7f, pm,
                      [&](int x, int y) __attribute__((target("avx2"))) { return triangle_level(edges(), x, y); });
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
    fill_convex_rows(img, px0, px1, py0, py1, colour, [&](double x, double y) {
      return std::max(std::max(std::max(-1e30, a.nx * x + a.ny * y + a.c), b.nx * x + b.ny * y + b.c),
                      c.nx * x + c.ny * y + c.c);
    }, [](double, int&, int&) {});
    return true;
  }
  fill_convex_rows(img, px0, px1, py0, py1, colour, [&](double x, double y) {
    double outside = -1e30;
    for (std::size_t e = 0; e < n; ++e) outside = std::max(outside, edges[e].nx * x + edges[e].ny * y + edges[e].c);
    return outside;
  }, [](double, int&, int&) {});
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

#if defined(QM_KLINE_X86)
// fill_area_direct's cover of row y's pixel from a column's eight samples: each sample's share
// worked out side by side, the shares summed one by one in order, as the plain loop does.
__attribute__((target("avx2"))) double area_cover_avx2(const double* tops, int y, double bottom) {
  const __m256d top = _mm256_set1_pd(std::min(y + 1.0, bottom)), row = _mm256_set1_pd(y);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
  alignas(32) double share[8];
  _mm256_store_pd(share, _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(top, _mm256_max_pd(row, _mm256_loadu_pd(tops))), zero), one));
  _mm256_store_pd(share + 4,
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
    const std::uint32_t full = valid == kSamples ? pm : byte_mul(pm, static_cast<std::uint32_t>(valid * 255 / kSamples));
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
          cover += std::clamp(std::min(y + 1.0, bottom) - std::max(static_cast<double>(y), tops[static_cast<std::size_t>(k)]), 0.0, 1.0);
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
    in_parts(img, pts, colour, reach, [&](std::span<const PointF> part, bool more) { add_wide(img, part, reach, more); });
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
    in_parts(img, pts, colour, 0, [&](std::span<const PointF> part, bool) { add_thin(img, part, static_cast<float>(width)); });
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
    std::int32_t slot = index_[static_cast<std::size_t>(ty) * static_cast<std::size_t>(tw_) + static_cast<std::size_t>(tx)];
    if (slot < 0) [[unlikely]] slot = make_tile(tx, ty);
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
    const __m256i at = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(y, low4), 4), _mm256_and_si256(x, low4)),
        _mm256_slli_epi32(more, 8));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(on)));
    const __m256i front = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kFront[mask])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tiles + n), _mm256_permutevar8x32_epi32(tile, front));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ats + n), _mm256_permutevar8x32_epi32(at, front));
    n += kCount[mask];
  }

  __attribute__((target("avx2"), noinline)) void thin_avx2(const DirectImage& img, std::span<const PointF> pts, float w) {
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
          _mm256_cvttps_epi32(_mm256_round_ps(_mm256_sub_ps(u0, half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)), zero);
      const __m256i end = _mm256_min_epi32(
          _mm256_add_epi32(
              _mm256_cvttps_epi32(_mm256_round_ps(_mm256_sub_ps(u1, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
              one_i),
          u_limit);
      const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(end, first),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(m)), lane_segment));
      if (_mm256_testz_si256(live, live)) continue;
      const __m256 k = _mm256_and_ps(_mm256_div_ps(_mm256_sub_ps(v1, v0), _mm256_sub_ps(u1, u0)),
                                     _mm256_cmp_ps(u1, u0, _CMP_GT_OQ));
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
        const __m256i on_near = _mm256_and_si256(
            on, _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, vi), _mm256_cmpgt_epi32(v_limit, vi)));
        const __m256i on_far = _mm256_and_si256(
            on, _mm256_andnot_si256(_mm256_cmpgt_epi32(minus_one, vi), _mm256_cmpgt_epi32(v_limit, vn)));
        const __m256i pair =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(vi, low4), low4), _mm256_and_si256(on_near, on_far));
        push8(tiles, ats, n, tw, _mm256_blendv_epi8(u, vi, up), _mm256_blendv_epi8(vi, u, up),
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
    const int py0 = std::max({static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(cover_y0 - 0.501f)) + 1, 0});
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
    rows_within(std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach,
                std::max(ay, by) + reach, ay, 0, span, [&](std::uint8_t* row, int base, int from, int to, float cy) {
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
                    const float cover = unit(reach - std::fabs(cx * uy - cy * ux)) *
                                        unit(least(along, len - along) + 0.5f);
                    const int sum = row[x - base] + static_cast<int>(cover * 255 + 0.5f);
                    row[x - base] = static_cast<std::uint8_t>(sum < 255 ? sum : 255);
                  }
                }, cover_y0, cover_y1);
  }

  // A disc's coverage of a pixel: whole within reach less a pixel of the centre, falling off to
  // nothing at reach.
  [[gnu::noinline]] void disc(float cx0, float cy0, float reach) {
    const float r2 = reach * reach, whole = reach > 1 ? (reach - 1) * (reach - 1) : -1;
    rows_within(cx0 - reach, cy0 - reach, cx0 + reach, cy0 + reach, cy0, kPlane, [](float, int&, int&) {},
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
                }, cy0 - reach, cy0 + reach);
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Max ? _mm256_max_epu8(old, bytes) : _mm256_adds_epu8(old, bytes));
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
    row.columns(_mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(px0), lanes)),
                                            _mm256_set1_ps(0.5f)),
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
      const __m256i to_here_low = _mm256_or_si256(to_here, high_none), to_next_low = _mm256_or_si256(to_next, high_none);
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
      c = _mm256_or_si256(c, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(d2, whole, _CMP_LE_OQ)),
                                              _mm256_set1_epi32(255)));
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
    const int py0 = std::max({static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(cover_y0 - 0.501f)) + 1, 0});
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
    const __m256i py0 = _mm256_max_epi32(
        _mm256_max_epi32(floor_int(_mm256_sub_ps(top, r)),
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
    const __m256i dy1 = _mm256_min_epi32(_mm256_min_epi32(ceil_int(d_bottom), ceil_int(_mm256_sub_ps(d_bottom, above))), h);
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
    // The image's rows under a tile are asked for a tile ahead: they are seldom in the cache.
    const auto ask = [&](std::size_t d) {
      if (d >= done_.size()) return;
      const int tile = used_[static_cast<std::size_t>(done_[d])];
      const int x0 = (tile % tw_) * kT, y0 = (tile / tw_) * kT, rows = std::min(kT, h_ - y0);
      for (int r = 0; r < rows; ++r)
        __builtin_prefetch(img.bits + static_cast<qsizetype>(y0 + r) * img.words_per_line + x0);
    };
    ask(0);
    for (std::size_t d = 0; d < done_.size(); ++d) {
      ask(d + 1);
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

// The most dashes a line is cut into here.
constexpr std::size_t kMaxDashes = 10'000;

// A polyline cut into the dashes of a pattern of lengths in pixels (on, off, on, off, …, from
// the first point, carried on across the corners): each dash's points appended to `out` and
// where it ends there to `ends`, a dash that turns a corner keeping the corner's point. False,
// part-way, once the line has made `max_dashes` dashes and would go on.
bool cut_dashes(std::span<const PointF> pts, std::span<const double> pattern, std::vector<PointF>& out,
                std::vector<std::size_t>& ends, std::size_t max_dashes) {
  std::size_t k = 0;         // the pattern's element now
  double left = pattern[0];  // how much of it is still to come
  bool on = true;
  out.push_back(pts[0]);
  const auto close = [&] {
    if (out.size() - (ends.empty() ? 0 : ends.back()) >= 2)
      ends.push_back(out.size());
    else
      out.resize(ends.empty() ? 0 : ends.back());  // a dash of one point draws nothing
  };
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const double ax = pts[i - 1].x, ay = pts[i - 1].y, dx = pts[i].x - ax, dy = pts[i].y - ay;
    const double len = std::sqrt(dx * dx + dy * dy);
    double at = 0;  // how far along this segment the pattern has come
    while (len - at > left) {
      at += left;
      const PointF p{static_cast<float>(ax + dx * (at / len)), static_cast<float>(ay + dy * (at / len))};
      out.push_back(p);  // the dash's end, or the next one's start
      if (on) {
        close();
        if (ends.size() >= max_dashes) return false;
      }
      on = !on;
      k = (k + 1) % pattern.size();
      left = pattern[k];
    }
    left -= len - at;
    if (on) out.push_back(pts[i]);
  }
  if (on) close();
  return true;
}

// Fills a rectangle with a square tile repeated from the device's origin (the painter's
// translation), straight into the image: each pixel takes its tile pixel scaled by the share of
// it the rectangle covers, as Qt's antialiased textured fill does. False, with nothing drawn,
// for a translation by a fraction of a pixel.
bool hatch_direct(const DirectImage& img, RectF r, const QImage& tile) {
  if (img.dx != std::floor(img.dx) || img.dy != std::floor(img.dy) || tile.format() != QImage::Format_ARGB32_Premultiplied)
    return false;
  const int p = tile.width();
  if (p <= 0 || tile.height() != p) return false;
  const double x0 = std::max(r.x + img.dx, 0.0), x1 = std::min(static_cast<double>(r.x) + r.w + img.dx, static_cast<double>(img.w));
  const double y0 = std::max(r.y + img.dy, 0.0), y1 = std::min(static_cast<double>(r.y) + r.h + img.dy, static_cast<double>(img.h));
  if (!(x1 > x0) || !(y1 > y0)) return true;
  const int ix0 = static_cast<int>(std::floor(x0)), ix1 = static_cast<int>(std::ceil(x1));
  const int iy0 = static_cast<int>(std::floor(y0)), iy1 = static_cast<int>(std::ceil(y1));
  const auto ox = static_cast<int>(img.dx), oy = static_cast<int>(img.dy);
  const auto share = [](double lo, double hi, int i) { return std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)); };
  const auto level = [](double cover) { return static_cast<std::uint32_t>(std::clamp(cover, 0.0, 1.0) * 255 + 0.5); };
  const auto wrap = [p](int v) { return ((v % p) + p) % p; };
  const auto put = [](std::uint32_t& px, std::uint32_t s, std::uint32_t c) {
    if (s && c) blend(px, c == 255 ? s : byte_mul(s, c));
  };
  const double left = share(x0, x1, ix0), right = ix1 - 1 > ix0 ? share(x0, x1, ix1 - 1) : 0;
  for (int y = iy0; y < iy1; ++y) {
    const double cy = share(y0, y1, y);
    const std::uint32_t row_c = level(cy);
    const auto* src = reinterpret_cast<const std::uint32_t*>(tile.constScanLine(wrap(y - oy)));
    std::uint32_t* row = img.bits + static_cast<qsizetype>(y) * img.words_per_line;
    put(row[ix0], src[wrap(ix0 - ox)], level(left * cy));
    if (ix1 - 1 <= ix0) continue;
    // Between the edge columns, only the tile's inked columns, a period apart.
    const int from = ix0 + 1, to = ix1 - 1, phase = wrap(from - ox);
    for (int t = 0; t < p; ++t) {
      const std::uint32_t ink = src[t];
      if (!ink) continue;
      const std::uint32_t scaled = row_c == 255 ? ink : byte_mul(ink, row_c);
      if (!scaled) continue;
      for (int x = from + (t - phase + p) % p; x < to; x += p) blend(row[x], scaled);
    }
    put(row[ix1 - 1], src[wrap(ix1 - 1 - ox)], level(right * cy));
  }
  return true;
}

// Labels drawn straight into the image. Qt's raster engine draws a label glyph by glyph: each
// glyph's 8-bit coverage mask is blended with the pen's premultiplied colour as
// byte_mul(colour, coverage) over the pixel, glyph after glyph in drawing order (so a pixel
// two glyphs share is blended twice). Positions are fixed point in 64ths of a pixel: the
// label's top-left (device coordinates) truncated toward zero, plus each glyph's laid-out
// offset. A glyph at g draws the mask of its quarter-pixel phase ((g + 1) >> 4) & 3 with its
// left at whole column (g + 1) >> 6 and its baseline at whole row (g + 32) >> 6. Masks are
// taken from Qt itself: a glyph drawn in opaque white onto a clear image at an exact quarter
// pixel leaves its coverage in every channel. Each label is checked once against Qt's own
// drawing before it is drawn this way (some fallback fonts are blended with a gamma
// correction, which this does not reproduce); one that differs stays on Qt's path.
struct GlyphMask {
  std::int32_t dx = 0, dy = 0;  // top-left relative to the pen's whole pixel
  std::int32_t w = 0, h = 0;
  std::int32_t stride = 0;  // bytes a row: w rounded up to a multiple of eight, the rest 0
  std::size_t at = 0;       // first coverage byte, row by row
};
constexpr std::uint32_t kNoMask = 0xffffffffu;   // not taken yet
constexpr std::uint32_t kBadMask = 0xfffffffeu;  // could not be taken
// One glyph of a laid-out label: its font, index and offset in 64ths, and its four masks.
struct PlacedGlyph {
  std::int32_t x64 = 0, y64 = 0;
  std::uint32_t font = 0;
  quint32 index = 0;
  std::array<std::uint32_t, 4> masks{kNoMask, kNoMask, kNoMask, kNoMask};
};

class GlyphStore {
 public:
  std::uint32_t font_id(const QRawFont& raw) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i] == raw) return static_cast<std::uint32_t>(i);
    fonts_.push_back(raw);
    return static_cast<std::uint32_t>(fonts_.size() - 1);
  }

  // The glyph's mask at the phase, taken on first use; kBadMask when Qt's drawing of it is not
  // a plain coverage mask (a colour glyph) or does not fit the scratch image.
  std::uint32_t mask(std::uint32_t font, quint32 index, int phase) {
    const std::uint64_t key = (static_cast<std::uint64_t>(font) << 34) | (static_cast<std::uint64_t>(index) << 2) |
                              static_cast<std::uint64_t>(phase);
    if (const auto it = index_.find(key); it != index_.end()) return it->second;
    const std::uint32_t m = take(fonts_[font], index, phase);
    index_.emplace(key, m);
    return m;
  }
  const GlyphMask& at(std::uint32_t m) const { return masks_[m]; }
  const std::uint8_t* coverage(const GlyphMask& m) const { return bytes_.data() + m.at; }
  // Past this the whole text cache is dropped (labels hold mask numbers).
  bool full() const { return bytes_.size() > kMaxBytes || index_.size() > kMaxMasks; }
  std::size_t footprint() const { return bytes_.size() + masks_.size() * sizeof(GlyphMask); }
  void clear() {
    fonts_.clear();
    index_.clear();
    masks_.clear();
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20, kMaxMasks = 16384;
  // Zero bytes after each mask: a row read from a column past its first may be read eight
  // coverages at a time past its end.
  static constexpr std::size_t kPad = 8;

  std::uint32_t take(const QRawFont& raw, quint32 index, int phase) {
    const int px = std::max(1, static_cast<int>(std::ceil(raw.pixelSize())));
    const int side = 4 * px + 32, x0 = px + 8, y0 = 3 * px + 8;  // room for bearings and descenders
    if (scratch_.width() < side) scratch_ = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    scratch_.fill(0);
    {
      QPainter p(&scratch_);
      p.setPen(Qt::white);
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes({index});
      run.setPositions({QPointF(x0 + phase / 4.0, y0)});
      p.drawGlyphRun(QPointF(0, 0), run);
    }
    const int n = scratch_.width();
    int left = n, top = n, right = -1, bottom = -1;
    for (int y = 0; y < n; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(scratch_.constScanLine(y));
      for (int x = 0; x < n; ++x) {
        const std::uint32_t v = row[x];
        if (!v) continue;
        // Coverage c of opaque white is c in every channel; anything else is not a mask.
        if (v != (v >> 24) * 0x01010101u) return kBadMask;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (right >= 0 && (left == 0 || top == 0 || right == n - 1 || bottom == n - 1)) return kBadMask;
    GlyphMask m;
    m.at = bytes_.size();
    if (right >= 0) {
      m.dx = left - x0, m.dy = top - y0, m.w = right - left + 1, m.h = bottom - top + 1;
      m.stride = (m.w + 7) & ~7;
      for (int y = top; y <= bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(scratch_.constScanLine(y));
        for (int x = left; x <= right; ++x) bytes_.push_back(static_cast<std::uint8_t>(row[x] >> 24));
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(m.stride - m.w), 0);
      }
      bytes_.insert(bytes_.end(), kPad, 0);
    }
    masks_.push_back(m);
    return static_cast<std::uint32_t>(masks_.size() - 1);
  }

  std::vector<QRawFont> fonts_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;
  std::vector<GlyphMask> masks_;
  std::vector<std::uint8_t> bytes_;
  QImage scratch_;
};

// Laid-out texts by size and text, kept per thread across frames: a chart repeats its axis
// labels, times and readouts from frame to frame, and shaping a text costs far more than
// drawing its glyphs. The width is the text's advance; the layout is made on first drawing.
// Bounded by clearing (the glyph masks with it).
struct LaidOut {
  std::optional<double> width;
  std::optional<QStaticText> text;
  // Whether the label draws straight into the image: laid out and checked when drawn there a
  // second time (a label seen once, such as a readout following the pointer, costs no more
  // than Qt's drawing of it).
  enum class Direct : std::uint8_t { Unknown, Once, Yes, No };
  Direct direct = Direct::Unknown;
  std::vector<PlacedGlyph> glyphs;  // in Qt's drawing order
};
class TextCache {
 public:
  LaidOut& find(float size, std::string_view s) {
    key_.assign(reinterpret_cast<const char*>(&size), sizeof size);
    key_.append(s);
    if (const auto it = map_.find(key_); it != map_.end()) return it->second;
    if (map_.size() >= kMax || glyphs_.full()) {
      map_.clear();
      glyphs_.clear();
    }
    return map_[key_];
  }
  GlyphStore& glyphs() { return glyphs_; }
  const GlyphStore& glyphs() const { return glyphs_; }
  std::size_t size() const { return map_.size(); }
  std::size_t direct_count() const {
    return static_cast<std::size_t>(
        std::count_if(map_.begin(), map_.end(), [](const auto& e) { return e.second.direct == LaidOut::Direct::Yes; }));
  }

 private:
  static constexpr std::size_t kMax = 2048;
  std::unordered_map<std::string, LaidOut> map_;
  std::string key_;
  GlyphStore glyphs_;
};

TextCache& text_cache() {
  thread_local TextCache cache;
  return cache;
}

#if defined(QM_KLINE_X86)
// A glyph mask's rows blended eight pixels at a time, each pixel as blend(pixel,
// byte_mul(colour, coverage)) does it (a coverage of 0 leaves the pixel as it is). `cov` may be
// read up to seven bytes past a row's last coverage: where `padded`, those bytes are 0 (a mask's
// row from its first column, rounded up to eight), else they are read as 0. Eight pixels that
// lie within the image row (`room` pixels from dst on) are read and written whole, those past
// the row's n getting no coverage; at the row's end only the row's pixels are touched.
template <bool padded>
__attribute__((target("avx2"))) void blend_mask_avx2(std::uint32_t* dst, qsizetype stride, const std::uint8_t* cov,
                                                     int cov_stride, int rows, int n, int room, std::uint32_t pm) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(0x80), ff = _mm256_set1_epi16(0xff);
  const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pm)), zero);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  constexpr char z = -128;
  // The eight coverages (in both 128-bit halves) over their pixels' four 16-bit channels, in
  // the order unpacking the pixels gives: 0, 1 and 4, 5 low; 2, 3 and 6, 7 high.
  const __m256i spread_lo = _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z,  //
                                             4, z, 4, z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z);
  const __m256i spread_hi = _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z,  //
                                             6, z, 6, z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z);
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                         6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m128i byte_lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8);
  // Eight pixels with their coverages (the bytes past the row's n read as 0) blended.
  const auto over = [&](__m256i d, int x, const std::uint8_t* c_row) __attribute__((target("avx2"), always_inline)) {
    __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c_row + x));
    if constexpr (!padded)
      c8 = _mm_and_si128(c8, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(std::min(n - x, 8))), byte_lanes));
    const __m256i c = _mm256_broadcastq_epi64(c8);
    const __m256i s_lo = scale_avx2(colour, _mm256_shuffle_epi8(c, spread_lo), half);
    const __m256i s_hi = scale_avx2(colour, _mm256_shuffle_epi8(c, spread_hi), half);
    const __m256i inv_lo = _mm256_sub_epi16(ff, _mm256_shuffle_epi8(s_lo, alpha));
    const __m256i inv_hi = _mm256_sub_epi16(ff, _mm256_shuffle_epi8(s_hi, alpha));
    const __m256i kept = _mm256_packus_epi16(scale_avx2(_mm256_unpacklo_epi8(d, zero), inv_lo, half),
                                             scale_avx2(_mm256_unpackhi_epi8(d, zero), inv_hi, half));
    return _mm256_add_epi8(kept, _mm256_packus_epi16(s_lo, s_hi));
  };
  // Most glyphs: one group a row, inside the image row.
  if (n <= 8 && room >= 8) {
    for (int y = 0; y < rows; ++y, dst += stride, cov += cov_stride) {
      auto* p = reinterpret_cast<__m256i*>(dst);
      _mm256_storeu_si256(p, over(_mm256_loadu_si256(p), 0, cov));
    }
    return;
  }
  for (int y = 0; y < rows; ++y, dst += stride, cov += cov_stride)
    for (int x = 0; x < n; x += 8) {
      auto* p = reinterpret_cast<__m256i*>(dst + x);
      if (x + 8 <= room) {
        _mm256_storeu_si256(p, over(_mm256_loadu_si256(p), x, cov));
      } else {
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - x), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), in,
                               over(_mm256_maskload_epi32(reinterpret_cast<const int*>(p), in), x, cov));
      }
    }
}
#endif

// The label's glyphs blended into the image with the top-left of its line box at (x, y) in
// the painter's coordinates, as Qt draws them. False, having drawn nothing, where that is not
// shown to hold: a top-left left of or above the image's origin (a label cut there is rare and
// stays with Qt) or far past it, or a glyph whose mask could not be taken.
bool draw_text_direct(const DirectImage& img, LaidOut& laid, GlyphStore& store, std::uint32_t pm, double x, double y) {
  const double tx = x + img.dx, ty = y + img.dy;
  constexpr double kFar = 1 << 20;
  if (!(tx >= 0 && ty >= 0 && tx < kFar && ty < kFar)) return false;
  const auto p = static_cast<std::int32_t>(tx * 64), q = static_cast<std::int32_t>(ty * 64);
  for (PlacedGlyph& g : laid.glyphs) {
    const int phase = ((p + g.x64 + 1) >> 4) & 3;
    if (g.masks[phase] == kNoMask) g.masks[phase] = store.mask(g.font, g.index, phase);
    if (g.masks[phase] == kBadMask) return false;
  }
  for (const PlacedGlyph& g : laid.glyphs) {
    const std::int32_t gx = p + g.x64 + 1, gy = q + g.y64 + 32;
    const GlyphMask& m = store.at(g.masks[(gx >> 4) & 3]);
    const int left = (gx >> 6) + m.dx, top = (gy >> 6) + m.dy;
    const int c0 = std::max(0, -left), c1 = std::min(m.w, img.w - left);
    const int r0 = std::max(0, -top), r1 = std::min(m.h, img.h - top);
    if (c0 >= c1) continue;
    const std::uint8_t* cov = store.coverage(m) + static_cast<std::size_t>(r0) * static_cast<std::size_t>(m.stride) + c0;
    std::uint32_t* dst = img.bits + static_cast<qsizetype>(top + r0) * img.words_per_line + left + c0;
#if defined(QM_KLINE_X86)
    if (simd::kAvx2) {
      // From the mask's first column the bytes past its rows' ends are 0.
      if (c0 == 0)
        blend_mask_avx2<true>(dst, img.words_per_line, cov, m.stride, r1 - r0, c1, img.w - left, pm);
      else
        blend_mask_avx2<false>(dst, img.words_per_line, cov, m.stride, r1 - r0, c1 - c0, img.w - (left + c0), pm);
      continue;
    }
#endif
    for (int r = r0; r < r1; ++r, dst += img.words_per_line, cov += m.stride)
      for (int c = 0; c < c1 - c0; ++c)
        if (const std::uint32_t a = cov[c]) blend(dst[c], a == 255 ? pm : byte_mul(pm, a));
  }
  return true;
}

// The pen's colour as Qt blends a label in it: premultiplied at 16 bits a channel, then
// rounded to 8 (which now and then differs by one from premultiplying the 8-bit colour).
std::uint32_t text_colour(const QColor& c) { return c.rgba64().premultiplied().toArgb32(); }

// The label's glyphs in Qt's drawing order, with their masks at one phase checked against
// Qt's own drawing of the label (in a translucent colour over an opaque textured ground, which
// shows any difference in coverage, order or blending): No where they differ anywhere.
LaidOut::Direct lay_out_direct(LaidOut& laid, GlyphStore& store, const QFont& font, const QString& s) {
  laid.glyphs.clear();
  QTextLayout layout(s, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid() || layout.lineCount() != 1) return LaidOut::Direct::No;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const std::uint32_t f = store.font_id(run.rawFont());
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype i = 0; i < indexes.size() && i < at.size(); ++i) {
      PlacedGlyph g;
      g.x64 = static_cast<std::int32_t>(std::lround(at[i].x() * 64));
      g.y64 = static_cast<std::int32_t>(std::lround(at[i].y() * 64));
      g.font = f;
      g.index = indexes[i];
      laid.glyphs.push_back(g);
    }
  }
  // Runs come by font; Qt draws a line's pieces from left to right.
  std::stable_sort(laid.glyphs.begin(), laid.glyphs.end(),
                   [](const PlacedGlyph& a, const PlacedGlyph& b) { return a.x64 < b.x64; });

  const QFontMetricsF fm(font);
  constexpr int kMargin = 8;
  const int w =
      static_cast<int>(std::ceil(std::max(line.naturalTextWidth(), fm.horizontalAdvance(s)))) + 2 * kMargin + 8;
  const int h = static_cast<int>(std::ceil(fm.height())) + 2 * kMargin + 8;
  if (w > 4096) return LaidOut::Direct::No;
  QImage ground(w, h, QImage::Format_ARGB32_Premultiplied);
  std::uint32_t seed = 0x9E3779B9u;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(ground.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = 0xff000000u | (seed >> 8);
    }
  }
  QStaticText st(s);
  st.setTextFormat(Qt::PlainText);
  st.prepare(QTransform(), font);
  const double x = kMargin + 0.3, y = kMargin + 0.55;
  const QColor colour(237, 112, 136, 178);
  QImage by_qt = ground.copy();
  {
    QPainter p(&by_qt);
    p.setFont(font);
    p.setPen(colour);
    p.drawStaticText(QPointF(x, y), st);
  }
  const DirectImage img{reinterpret_cast<std::uint32_t*>(ground.bits()), ground.bytesPerLine() / 4, w, h, 0, 0};
  return draw_text_direct(img, laid, store, text_colour(colour), x, y) && by_qt == ground ? LaidOut::Direct::Yes
                                                                                          : LaidOut::Direct::No;
}

}  // namespace

// What this thread's label cache holds, for tests that check it stays bounded and is used.
struct TextCacheStats {
  std::size_t texts = 0, direct = 0, glyph_bytes = 0;
};
TextCacheStats text_cache_stats() {
  const TextCache& t = text_cache();
  return {t.size(), t.direct_count(), t.glyphs().footprint()};
}

struct QPainterSink::Cache {
  struct Font {
    float size;
    QFont font;
    QFontMetricsF metrics;
    double ascent, descent;  // the metrics', asked once
  };
  // A frame uses a handful of sizes; building a font and its metrics per label is what costs.
  std::vector<Font> fonts;
  const Font* current_font = nullptr;

  // Colours converted once; a frame repeats a few dozen of them.
  struct Converted {
    Colour hsla;
    QColor rgb;
    QRgb argb = 0;  // rgb.rgba(), asked once
    std::uint32_t pm = 0;  // argb premultiplied
  };
  std::array<Converted, 16> colours{};
  std::size_t colour_count = 0, colour_next = 0;
  // The last two asked for: a run of bars alternates between two colours.
  std::size_t colour_last = 0, colour_before = 0;

  QPainterPath path;
  RectBatch rects;  // held rectangles; blended before anything else is drawn
  // The painter's image, when it can be drawn into, as found when the sink was made.
  std::optional<DirectImage> direct;

  QPen pen;
  QList<qreal> pattern;
  QList<QLineF> lines;
  // A dashed line's pattern and dashes, cut for drawing straight into the image.
  std::vector<double> dash_pattern;
  std::vector<PointF> dash_points;
  std::vector<std::size_t> dash_ends;
  QString text;
  // Whether labels may be blended straight into the image (Qt draws them antialiased there,
  // on whole pixel rows): asked at the first label, -1 before.
  int text_direct = -1;

  const Font& font(float size) {
    for (const auto& f : fonts)
      if (f.size == size) return f;
    QFont qf = label_font(size);
    QFontMetricsF fm(qf);
    const double ascent = fm.ascent(), descent = fm.descent();
    fonts.push_back(Font{size, std::move(qf), std::move(fm), ascent, descent});
    current_font = nullptr;  // the vector may have moved
    return fonts.back();
  }

  // Equal bits are an equal colour and convert alike (a NaN's too, which == never finds).
  static bool same_bits(const Colour& a, const Colour& b) { return std::memcmp(&a, &b, sizeof(Colour)) == 0; }

  const Converted& colour(Colour c) {
    if (colour_last < colour_count && same_bits(colours[colour_last].hsla, c)) [[likely]]
      return colours[colour_last];
    return other_colour(c);
  }
  // Where a colour's bits were last seen: a slot to check before looking through them all
  // (shapes drawn in turn take three or more colours by turns).
  std::array<std::uint8_t, 64> colour_seen{};
  static std::size_t seen_key(const Colour& c) {
    std::array<std::uint32_t, 4> w;
    static_assert(sizeof(Colour) == sizeof w);
    std::memcpy(w.data(), &c, sizeof w);
    return ((w[0] * 0x9E3779B1u) ^ (w[1] * 0x85EBCA77u) ^ (w[2] * 0xC2B2AE3Du) ^ (w[3] * 0x27D4EB2Fu)) >> 26;
  }
  [[gnu::noinline]] const Converted& other_colour(Colour c) {
    if (colour_before < colour_count && same_bits(colours[colour_before].hsla, c)) {
      std::swap(colour_last, colour_before);
      return colours[colour_last];
    }
    colour_before = colour_last;
    std::uint8_t& seen = colour_seen[seen_key(c)];
    if (seen < colour_count && same_bits(colours[seen].hsla, c)) {
      colour_last = seen;
      return colours[seen];
    }
    for (std::size_t i = 0; i < colour_count; ++i)
      if (colours[i].hsla == c) {
        colour_last = i;
        seen = static_cast<std::uint8_t>(i);
        return colours[i];
      }
    colour_last = colour_next;
    seen = static_cast<std::uint8_t>(colour_next);
    Converted& slot = colours[colour_next];
    const QColor rgb = ui_baseui::to_qcolor(c).toRgb();
    slot = Converted{c, rgb, rgb.rgba(), qPremultiply(rgb.rgba())};
    colour_next = (colour_next + 1) % colours.size();
    colour_count = std::min(colour_count + 1, colours.size());
    return slot;
  }

  const QString& utf16(std::string_view s) {
    text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return text;
  }

  // The points as one open path, reusing the path's storage.
  const QPainterPath& polyline(std::span<const PointF> pts) {
    path.clear();
    path.moveTo(pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i].x, pts[i].y);
    return path;
  }
};

QPainterSink::QPainterSink(QPainter& painter) : painter_(painter), cache_(std::make_unique<Cache>()) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  cache_->direct = direct_state(painter_, direct_device(painter_));
  cache_->pen.setCapStyle(Qt::FlatCap);
  cache_->pen.setJoinStyle(Qt::RoundJoin);
}

QPainterSink::~QPainterSink() { flush(); }

void QPainterSink::flush() { cache_->rects.flush(); }

float QPainterSink::measure(std::string_view s, float size) {
  LaidOut& laid = text_cache().find(size, s);
  if (!laid.width) laid.width = cache_->font(size).metrics.horizontalAdvance(cache_->utf16(s));
  return static_cast<float>(*laid.width);
}

void QPainterSink::do_rect(RectF r, Colour c, float radius) {
  const Cache::Converted& cv = cache_->colour(c);
  if (qAlpha(cv.argb) == 0) return;  // blending a clear colour changes no pixel
  if (cache_->direct && radius == 0) {
    cache_->rects.add(*cache_->direct, r.x, r.y, static_cast<double>(r.x) + r.w, static_cast<double>(r.y) + r.h, cv.pm);
    return;
  }
  rounded_or_through_qt(r, c, radius);
}

void QPainterSink::do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) {
  // Each colour converted once for the run; a clear one changes no pixel.
  constexpr std::size_t kColours = 8;
  if (!cache_->direct || palette.size() > kColours) {
    PaintSink::do_rects(rs, palette);
    return;
  }
  std::array<std::uint32_t, kColours> pm{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const Cache::Converted& cv = cache_->colour(palette[i]);
    pm[i] = qAlpha(cv.argb) == 0 ? 0 : cv.pm;
  }
  cache_->rects.add_all(*cache_->direct, rs, pm.data());
}

// Apart from do_rect, whose held rectangles (thousands a frame) want a short path.
void QPainterSink::rounded_or_through_qt(RectF r, Colour c, float radius) {
  const Cache::Converted& cv = cache_->colour(c);
  const QColor& col = cv.rgb;
  const double top = r.y, bottom = static_cast<double>(r.y) + r.h;
  const std::optional<DirectImage>& direct = cache_->direct;
  flush();
  // Qt rounds each corner with at most half of each side; one radius covers that unless the
  // radius exceeds half of only one side (sides equal to a thousandth of a pixel count as equal).
  constexpr float kSame = 1e-3f;
  if (radius > 0 && direct && (2 * radius <= std::min(r.w, r.h) + kSame || std::fabs(r.w - r.h) <= kSame)) {
    fill_rounded_direct(*direct, r.x, top, static_cast<double>(r.x) + r.w, bottom, radius, cv.argb);
    return;
  }
  if (radius > 0) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(col);
    painter_.drawRoundedRect(QRectF(r.x, r.y, r.w, r.h), radius, radius);
    return;
  }
  if (qAlpha(cv.argb) == 255 || bottom - top <= kBandRows) {
    painter_.fillRect(QRectF(r.x, r.y, r.w, r.h), col);
    return;
  }
  for (double y = top; y < bottom;) {
    const double next = std::min(std::floor(y) + kBandRows, bottom);
    painter_.fillRect(QRectF(r.x, y, r.w, next - y), col);
    y = next;
  }
}

void QPainterSink::do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  flush();
  const Cache::Converted& cv = cache_->colour(c);
  const QColor& col = cv.rgb;
  if (qAlpha(cv.argb) == 0) return;
  // Lines are drawn here: wide ones as bands and discs, thin ones (a moving average, a bubble's
  // ring, an outline) a pixel step at a time, a dashed one as its dashes; each pixel is blended
  // once.
  if (width > 0) {
    if (const auto& direct = cache_->direct) {
      // Kept per thread across frames: the tile index is image-sized, the tiles are reused.
      thread_local StrokeMask mask;
      // Handed on as a plain pointer the compiler cannot see through: otherwise it works the
      // thread-local address out again inside the drawing loops, and keeps their values on the
      // stack around it.
      StrokeMask* m = &mask;
      asm("" : "+r"(m));
      if (dash.empty()) {
        if (width > 1)
          m->stroke(*direct, pts, width, cv.argb);
        else
          m->thin(*direct, pts, width, cv.argb);
        return;
      }
      // The pattern as the pen below takes it (each length at least 0.01 px, an odd count's
      // last length repeated), cut here. Handing a dashed line to Qt costs more than drawing it:
      // its fill of the dashes' outline is big enough for Qt to pass to its worker threads and
      // wait. A line that would make a great many dashes still goes to Qt.
      std::vector<double>& pattern = cache_->dash_pattern;
      pattern.clear();
      bool finite = true;
      for (const float d : dash) {
        finite = finite && std::isfinite(d);
        pattern.push_back(std::max(d, 0.01f));
      }
      if (pattern.size() % 2 == 1) pattern.push_back(pattern.back());
      std::vector<PointF>& cut = cache_->dash_points;
      std::vector<std::size_t>& ends = cache_->dash_ends;
      cut.clear();
      ends.clear();
      if (finite && cut_dashes(pts, pattern, cut, ends, kMaxDashes)) {
        if (!ends.empty()) m->dashes(*direct, cut, ends, width, cv.argb);
        return;
      }
    }
  }
  QPen& pen = cache_->pen;
  pen.setColor(col);
  pen.setWidthF(width);
  if (dash.empty()) {
    pen.setStyle(Qt::SolidLine);
  } else {
    const float w = width > 0 ? width : 1;
    QList<qreal>& pattern = cache_->pattern;
    pattern.clear();
    for (const float d : dash) pattern.push_back(std::max(d, 0.01f) / w);
    if (pattern.size() % 2 == 1) pattern.push_back(pattern.back());
    pen.setDashPattern(pattern);
  }
  if (dash.empty() && width <= 1 && col.alpha() == 255) {
    // An opaque line up to a pixel wide as its segments, which Qt rasterises one by one
    // instead of outlining the whole polyline.
    QList<QLineF>& lines = cache_->lines;
    lines.clear();
    lines.reserve(static_cast<qsizetype>(pts.size()));
    for (std::size_t i = 1; i < pts.size(); ++i) lines.push_back(QLineF(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y));
    painter_.setPen(pen);
    painter_.drawLines(lines);
    return;
  }
  painter_.strokePath(cache_->polyline(pts), pen);
}

void QPainterSink::do_fill(std::span<const PointF> pts, Colour c) {
  flush();
  const Cache::Converted& cv = cache_->colour(c);
  const QColor& col = cv.rgb;
  if (qAlpha(cv.argb) == 0) return;
  if (const auto& direct = cache_->direct;
      direct && (fill_convex_direct(*direct, pts, cv.argb) || fill_area_direct(*direct, pts, cv.argb)))
    return;
  QPainterPath& path = cache_->path;
  cache_->polyline(pts);
  path.closeSubpath();
  painter_.fillPath(path, col);
}

void QPainterSink::do_triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette) {
#if defined(QM_KLINE_X86)
  // Each colour converted once for the run (markers use a few); a clear one changes no pixel.
  // Each triangle as do_fill() draws it, straight to its rule.
  constexpr std::size_t kColours = 8;
  if (cache_->direct && simd::kAvx2 && palette.size() <= kColours) {
    flush();
    std::array<std::uint32_t, kColours> pm{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const Cache::Converted& cv = cache_->colour(palette[i]);
      pm[i] = qAlpha(cv.argb) == 0 ? 0 : cv.pm;  // a colour with any alpha is never 0 premultiplied
    }
    const DirectImage& img = *cache_->direct;
    for (std::size_t i = 0; i < ts.size(); ++i) {
      i += fill_triangles_avx2(img, ts.subspan(i), pm.data());
      if (i < ts.size()) do_fill(ts[i].pts, palette[ts[i].colour]);  // one the fill refused
    }
    return;
  }
#endif
  PaintSink::do_triangles(ts, palette);
}

void QPainterSink::do_text(std::string_view s, Colour c, float x, float y, float size) {
  flush();
  const Cache::Font& f = cache_->font(size);
  // The line box is `size` high; the glyph box is centred in it.
  const double ascent = f.ascent, descent = f.descent;
  const double baseline = y + (size - (ascent + descent)) / 2 + ascent;
  const Cache::Converted& cv = cache_->colour(c);
  TextCache& texts = text_cache();
  LaidOut& laid = texts.find(size, s);
  if (cache_->text_direct < 0)
    cache_->text_direct = painter_.testRenderHint(QPainter::TextAntialiasing) &&
                          !painter_.testRenderHint(QPainter::VerticalSubpixelPositioning);
  if (cache_->direct && cache_->text_direct) {
    if (laid.direct == LaidOut::Direct::Unknown)
      laid.direct = LaidOut::Direct::Once;
    else if (laid.direct == LaidOut::Direct::Once)
      laid.direct = lay_out_direct(laid, texts.glyphs(), f.font, cache_->utf16(s));
    if (laid.direct == LaidOut::Direct::Yes &&
        (qAlpha(cv.argb) == 0 ||
         draw_text_direct(*cache_->direct, laid, texts.glyphs(), text_colour(cv.rgb), x, baseline - ascent)))
      return;
  }
  if (cache_->current_font != &f) {
    painter_.setFont(f.font);
    cache_->current_font = &f;
  }
  painter_.setPen(cv.rgb);
  if (!laid.text) {
    QStaticText& st = laid.text.emplace(cache_->utf16(s));
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), f.font);
  }
  painter_.drawStaticText(QPointF(x, baseline - ascent), *laid.text);
}

void QPainterSink::do_hatch(RectF r, Colour c, float line_width, float period) {
  flush();  // held rectangles come first, in drawing order
  // One tile of the pattern, a period square crossed by its diagonal (and the corners of the
  // neighbouring diagonals), repeated: far cheaper than clipped lines. The last few tiles are
  // kept, as a frame uses a handful of looks.
  struct Tile {
    QColor colour;
    float width = 0, period = 0;
    QImage image;
    QBrush brush;
  };
  static thread_local std::vector<Tile> tiles;
  const QColor col = ui_baseui::to_qcolor(c);
  auto it = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) {
    return t.colour == col && t.width == line_width && t.period == period;
  });
  if (it == tiles.end()) {
    const int p = std::max(1, static_cast<int>(std::lround(period)));
    QImage img(p, p, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter tp(&img);
      tp.setRenderHint(QPainter::Antialiasing);
      tp.setPen(QPen(col, line_width, Qt::SolidLine, Qt::FlatCap));
      for (int k = -1; k <= 1; ++k) tp.drawLine(QLineF(k * p - 1, p + 1, (k + 1) * p + 1, -1));
    }
    if (tiles.size() >= 8) tiles.erase(tiles.begin());
    tiles.push_back({col, line_width, period, img, QBrush(img)});
    it = tiles.end() - 1;
  }
  // The pattern keeps one phase over the whole device, so neighbouring hatched rectangles join
  // seamlessly.
  if (const auto& direct = cache_->direct; direct && hatch_direct(*direct, r, it->image)) return;
  painter_.save();
  painter_.setBrushOrigin(QPointF(0, 0));
  painter_.fillRect(QRectF(r.x, r.y, r.w, r.h), it->brush);
  painter_.restore();
}

}  // namespace quillmarch::kline_render
