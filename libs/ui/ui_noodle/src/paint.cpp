/*
 * Turns the curve into one path and strokes it once per layer, later layers covering earlier ones.
 * Pen, brush and render hint changes stay between save and restore, so the caller's painter state
 * comes back.
 */
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <ui_noodle/paint.hpp>

namespace ui_noodle::paint {

void paint_noodle(QPainter& painter, const Curve& c, const QColor& colour, const GlowStyle& style) {
  QPainterPath path(QPointF(c.p0.x, c.p0.y));
  path.cubicTo(QPointF(c.p1.x, c.p1.y), QPointF(c.p2.x, c.p2.y), QPointF(c.p3.x, c.p3.y));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  // The second bound keeps a count above 3 inside the inline array.
  for (std::size_t i = 0; i < style.count && i < 3; ++i) {
    QColor col = colour;
    // With classic() and a colour of alpha 0.5, the layers get 0.03, 0.1 and 0.45.
    col.setAlphaF(colour.alphaF() * style.layers[i].opacity);
    QPen pen(col, style.layers[i].width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPath(path);
  }
  painter.restore();
}

}  // namespace ui_noodle::paint
