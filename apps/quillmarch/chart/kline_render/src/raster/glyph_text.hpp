#pragma once
// Labels blended glyph by glyph from coverage masks taken from Qt.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRgba64>
#include <QStaticText>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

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
  const QRawFont& font(std::uint32_t id) const { return fonts_[id]; }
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

// Where a label whose glyphs Qt blends through a gamma table (see ground_text.hpp) puts ink
// when its top-left is at (fx, fy) 64ths within a pixel: the box of the pixels Qt draws into,
// relative to that whole pixel (w == 0: none). Not usable: the label stays with Qt there.
struct GroundBox {
  std::uint8_t fx = 0, fy = 0;
  bool usable = false;
  std::int32_t dx = 0, dy = 0, w = 0, h = 0;
};
// Qt's drawing of such a label in a colour over an opaque ground at (fx, fy): the box's pixels.
struct GroundLabel {
  QRgba64 colour{};
  std::uint32_t ground = 0;
  std::uint8_t fx = 0, fy = 0;
  bool usable = false;
  std::vector<std::uint32_t> pixels;  // row by row, the box's width a row
};
// A label keeps this many of each; one that moves or changes colour more stays with Qt or
// takes its drawing again.
constexpr std::size_t kMaxGroundBoxes = 8, kMaxGrounds = 8;
constexpr double kMaxGroundArea = 32768;  // pixels of the image Qt draws a label into once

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
  // Drawn on no or another layout: where it lands on a plain ground (ground_text.hpp).
  std::vector<GroundBox> ground_boxes;
  std::vector<GroundLabel> grounds;
  std::uint8_t grounds_next = 0;  // the one to give way when full
};
class TextCache {
 public:
  LaidOut& find(float size, std::string_view s) {
    key_.assign(reinterpret_cast<const char*>(&size), sizeof size);
    key_.append(s);
    if (const auto it = map_.find(key_); it != map_.end()) return it->second;
    if (map_.size() >= kMax || glyphs_.full() || ground_bytes > kMaxGroundBytes) {
      map_.clear();
      glyphs_.clear();
      ground_bytes = 0;
    }
    return map_[key_];
  }
  GlyphStore& glyphs() { return glyphs_; }
  const GlyphStore& glyphs() const { return glyphs_; }
  std::size_t size() const { return map_.size(); }
  // What the labels' drawings over a plain ground hold, and how many were copied (for tests).
  std::size_t ground_bytes = 0;
  std::size_t ground_drawn = 0;
  std::size_t direct_count() const {
    return static_cast<std::size_t>(
        std::count_if(map_.begin(), map_.end(), [](const auto& e) { return e.second.direct == LaidOut::Direct::Yes; }));
  }

 private:
  static constexpr std::size_t kMax = 2048, kMaxGroundBytes = std::size_t{4} << 20;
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
// the painter's coordinates, as Qt draws them. A top-left left of or above the image's origin
// is taken to 64ths toward zero as Qt takes it (a list's first row cut by the part painted
// starts there). False, having drawn nothing, where that is not shown to hold: a top-left far
// from the origin, or a glyph whose mask could not be taken.
bool draw_text_direct(const DirectImage& img, LaidOut& laid, GlyphStore& store, std::uint32_t pm, double x, double y) {
  const double tx = x + img.dx, ty = y + img.dy;
  constexpr double kFar = 1 << 20;
  if (!(tx > -kFar && ty > -kFar && tx < kFar && ty < kFar)) return false;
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
    const std::uint8_t* cov =
        store.coverage(m) + static_cast<std::size_t>(r0) * static_cast<std::size_t>(m.stride) + c0;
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
// The text's glyphs as Qt lays it out on one line, in Qt's drawing order, into `glyphs`; the
// line's natural width, or none when it does not make one line.
std::optional<double> shape_glyphs(std::vector<PlacedGlyph>& glyphs, GlyphStore& store, const QFont& font,
                                   const QString& s) {
  glyphs.clear();
  QTextLayout layout(s, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid() || layout.lineCount() != 1) return std::nullopt;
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
      glyphs.push_back(g);
    }
  }
  // Runs come by font; Qt draws a line's pieces from left to right.
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const PlacedGlyph& a, const PlacedGlyph& b) { return a.x64 < b.x64; });
  return line.naturalTextWidth();
}

LaidOut::Direct lay_out_direct(LaidOut& laid, GlyphStore& store, const QFont& font, const QString& s) {
  const std::optional<double> natural = shape_glyphs(laid.glyphs, store, font, s);
  if (!natural) return LaidOut::Direct::No;

  const QFontMetricsF fm(font);
  constexpr int kMargin = 8;
  const int w = static_cast<int>(std::ceil(std::max(*natural, fm.horizontalAdvance(s)))) + 2 * kMargin + 8;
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
}  // namespace quillmarch::kline_render
