#include <algorithm>
#include <cmath>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <quillmarch/kline_render_qt.hpp>
#include <ui_baseui/colour.hpp>

namespace quillmarch::kline_render {
namespace {

QFont label_font(float size) {
  QFont f(QStringLiteral("Binance PLEX"));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return f;
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QPainterSink::QPainterSink(QPainter& painter) : painter_(painter) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
}

float QPainterSink::measure(std::string_view s, float size) {
  return static_cast<float>(QFontMetricsF(label_font(size)).horizontalAdvance(qs(s)));
}

void QPainterSink::do_rect(RectF r, Colour c, float radius) {
  const QRectF rect(r.x, r.y, r.w, r.h);
  const QColor col = ui_baseui::to_qcolor(c);
  if (radius > 0) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(col);
    painter_.drawRoundedRect(rect, radius, radius);
  } else {
    painter_.fillRect(rect, col);
  }
}

void QPainterSink::do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  QPainterPath path(QPointF(pts[0].x, pts[0].y));
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i].x, pts[i].y);
  QPen pen(ui_baseui::to_qcolor(c), width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  if (!dash.empty()) {
    const float w = width > 0 ? width : 1;
    QList<qreal> pattern;
    for (const float d : dash) pattern.push_back(std::max(d, 0.01f) / w);
    if (pattern.size() % 2 == 1) pattern.push_back(pattern.back());
    pen.setDashPattern(pattern);
  }
  painter_.strokePath(path, pen);
}

void QPainterSink::do_fill(std::span<const PointF> pts, Colour c) {
  QPainterPath path(QPointF(pts[0].x, pts[0].y));
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i].x, pts[i].y);
  path.closeSubpath();
  painter_.fillPath(path, ui_baseui::to_qcolor(c));
}

void QPainterSink::do_text(std::string_view s, Colour c, float x, float y, float size) {
  const QFont font = label_font(size);
  const QFontMetricsF fm(font);
  // The line box is `size` high; the glyph box is centred in it.
  const double baseline = y + (size - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
  painter_.setFont(font);
  painter_.setPen(ui_baseui::to_qcolor(c));
  painter_.drawText(QPointF(x, baseline), qs(s));
}

void QPainterSink::do_hatch(RectF r, Colour c, float line_width, float period) {
  // One tile of the pattern, a period square crossed by its diagonal (and the corners of the
  // neighbouring diagonals), repeated by a texture brush: far cheaper than clipped lines. The
  // last few tiles are kept, as a frame uses a handful of looks.
  struct Tile {
    QColor colour;
    float width = 0, period = 0;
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
    tiles.push_back({col, line_width, period, QBrush(img)});
    it = tiles.end() - 1;
  }
  // The pattern keeps one phase over the whole device, so neighbouring hatched rectangles join
  // seamlessly.
  painter_.save();
  painter_.setBrushOrigin(QPointF(0, 0));
  painter_.fillRect(QRectF(r.x, r.y, r.w, r.h), it->brush);
  painter_.restore();
}

}  // namespace quillmarch::kline_render
