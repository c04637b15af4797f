#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStaticText>
#include <QString>

#include <quillmarch/kline_render_qt.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_baseui/qstring.hpp>

#include "simd.hpp"
// The direct paths, in the order they build on one another (see raster/README.md).
#include "raster/area_fill.hpp"
#include "raster/ascii_text.hpp"
#include "raster/blend.hpp"
#include "raster/dashes.hpp"
#include "raster/direct_image.hpp"
#include "raster/glyph_text.hpp"
#include "raster/ground_text.hpp"
#include "raster/hatch.hpp"
#include "raster/huge_pages.hpp"
#include "raster/rect_batch.hpp"
#include "raster/rounded.hpp"
#include "raster/stream_fill.hpp"
#include "raster/stroke.hpp"
#include "raster/triangles.hpp"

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

}  // namespace

// What this thread's label cache holds, for tests that check it stays bounded and is used
// (`direct` counts the ASCII labels drawn from the faces' table too; `ground` the labels copied
// from Qt's drawing of them over a plain ground).
struct TextCacheStats {
  std::size_t texts = 0, direct = 0, glyph_bytes = 0, ground = 0, ground_bytes = 0;
};
TextCacheStats text_cache_stats() {
  const TextCache& t = text_cache();
  return {t.size(), t.direct_count() + ascii_faces().drawn, t.glyphs().footprint(), t.ground_drawn, t.ground_bytes};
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
    QRgb argb = 0;         // rgb.rgba(), asked once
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
  LaidOut ascii;  // a label laid out from the ASCII table, its storage reused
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
    text = ui_baseui::to_qstring(s);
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

QImage chart_image(QSize size) {
  constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
  constexpr std::size_t kLine = 64;  // bytes a cache line
  if (size.isEmpty()) return QImage(size, kFormat);
  std::size_t row = static_cast<std::size_t>(size.width()) * 4;
  if (row % (8 * kLine) == 0) row += kLine;
  const std::size_t rows = static_cast<std::size_t>(size.height());
  if (row > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      rows > std::numeric_limits<std::size_t>::max() / row)
    return QImage(size, kFormat);  // as large as Qt refuses: its own answer
  // A large image starts on a huge page, so that all of it can be moved onto them.
  const std::size_t align = row * rows >= kHugeFrom ? kHugePage : kLine;
  const std::size_t bytes = (row * rows + align - 1) / align * align;
  void* const bits = std::aligned_alloc(align, bytes);
  if (!bits) return QImage(size, kFormat);
  QImage img(
      static_cast<uchar*>(bits), size.width(), size.height(), static_cast<qsizetype>(row), kFormat,
      [](void* p) { std::free(p); }, bits);
  if (img.isNull()) std::free(bits);
  return img;
}

void fill_background(QImage& img, const QColor& colour) {
  if (!stream_fill(img, colour)) img.fill(colour);
}

QPainterSink::QPainterSink(QPainter& painter) : painter_(painter), cache_(std::make_unique<Cache>()) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  cache_->direct = direct_state(painter_, direct_device(painter_));
  // direct_device() found the device an image.
  if (cache_->direct) keep_on_huge_pages(*static_cast<const QImage*>(painter_.device()));
  cache_->pen.setCapStyle(Qt::FlatCap);
  cache_->pen.setJoinStyle(Qt::RoundJoin);
}

QPainterSink::~QPainterSink() { flush(); }

void QPainterSink::flush() { cache_->rects.flush(); }

float QPainterSink::measure(std::string_view s, float size) {
  const Cache::Font& f = cache_->font(size);
  if (const auto w64 = lay_out_ascii(nullptr, f.font, f.metrics, size, s)) return static_cast<float>(*w64) / 64;
  LaidOut& laid = text_cache().find(size, s);
  if (!laid.width) laid.width = f.metrics.horizontalAdvance(cache_->utf16(s));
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
    for (std::size_t i = 1; i < pts.size(); ++i)
      lines.push_back(QLineF(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y));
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
  if (cache_->text_direct < 0)
    cache_->text_direct = painter_.testRenderHint(QPainter::TextAntialiasing) &&
                          !painter_.testRenderHint(QPainter::VerticalSubpixelPositioning);
  // Plain ASCII is laid out from the face's table each time, at once; other labels are drawn
  // by Qt on first sight, and laid out, checked and kept on the second.
  if (cache_->direct && cache_->text_direct) {
    LaidOut& ascii = cache_->ascii;
    if (lay_out_ascii(&ascii.glyphs, f.font, f.metrics, size, s)) {
      AsciiFaces& faces = ascii_faces();
      if (qAlpha(cv.argb) == 0 ||
          draw_text_direct(*cache_->direct, ascii, faces.store(), text_colour(cv.rgb), x, baseline - ascent)) {
        ++faces.drawn;
        return;
      }
    }
  }
  TextCache& texts = text_cache();
  LaidOut& laid = texts.find(size, s);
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
  if (!laid.text) {
    QStaticText& st = laid.text.emplace(cache_->utf16(s));
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), f.font);
  }
  // Not drawn from its glyphs' masks (Qt blends it through a gamma table, or lays it out
  // otherwise): over a plain ground Qt's own drawing of it is copied.
  if (cache_->direct && cache_->text_direct && laid.direct == LaidOut::Direct::No && qAlpha(cv.argb) != 0 &&
      draw_on_ground(*cache_->direct, laid, texts, f.font, painter_.renderHints(), cv.rgb, x, baseline - ascent))
    return;
  if (cache_->current_font != &f) {
    painter_.setFont(f.font);
    cache_->current_font = &f;
  }
  painter_.setPen(cv.rgb);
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
  auto it = std::find_if(tiles.begin(), tiles.end(),
                         [&](const Tile& t) { return t.colour == col && t.width == line_width && t.period == period; });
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
