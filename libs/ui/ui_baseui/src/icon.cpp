/*
 * Draws a named icon's SVG in a given colour into a square pixmap sized in device pixels, or
 * returns a null pixmap when the icon cannot be loaded.
 */
#include <QByteArray>
#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <ui_baseui/icon.hpp>
#include <ui_svg_lucide/ui_svg_lucide.hpp>

namespace ui_baseui {

QPixmap icon_pixmap(std::string_view name, const QColor& colour, int px, double dpr) {
  auto bytes = ui_svg_lucide::LucideSvgSource::load(ui_svg_lucide::lucide(name));
  if (!bytes) return QPixmap();
  QByteArray svg(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  // Only red, green and blue go into the SVG text; alpha is applied below as painter opacity.
  svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  const int side = std::max(1, static_cast<int>(px * dpr + 0.5));
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(colour.alphaF());
    renderer.render(&p, QRectF(0, 0, side, side));
  }
  pm.setDevicePixelRatio(dpr);
  return pm;
}

}  // namespace ui_baseui
