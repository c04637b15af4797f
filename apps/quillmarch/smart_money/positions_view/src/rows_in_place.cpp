#include "rows_in_place.hpp"

#include <algorithm>
#include <cstring>

#include <QColor>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

namespace quillmarch::smart_money::positions {

bool paint_rows_in_place(QPainter& p, const QRegion& dirty, const QColor& background,
                         const std::function<void(QPainter&, const QRegion&)>& paint) {
  QPaintEngine* engine = p.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image || engine->type() != QPaintEngine::Raster) return false;
  auto* image = static_cast<QImage*>(device);
  const QTransform& t = p.deviceTransform();
  // A window's backing image is premultiplied ARGB or opaque RGB32; over an opaque ground
  // premultiplied blending leaves every pixel opaque, which is what RGB32 holds.
  const QImage::Format format = image->format();
  if ((format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) ||
      t.type() > QTransform::TxTranslate || image->devicePixelRatioF() != 1.0 || background.alpha() != 255 ||
      p.opacity() != 1.0)
    return false;
  const QPoint shift(qRound(t.dx()), qRound(t.dy()));
  if (QPointF(shift) != QPointF(t.dx(), t.dy())) return false;
  // Each part must lie in the image and inside what the engine lets this paint touch: its
  // pixels are written with no clip but their own edges.
  const QRect bounds(QPoint(), image->size());
  for (const QRect& r : dirty)
    if (!bounds.contains(r.translated(shift))) return false;
  if (p.hasClipping()) return false;
  if (const QRegion allowed = engine->systemClip();
      !allowed.isEmpty() && !(dirty.translated(shift) - allowed).isEmpty())
    return false;
  // The painter's device stays the engine's; its bits are written here in place, never detached.
  auto* bits = const_cast<uchar*>(image->constBits());
  const qsizetype stride = image->bytesPerLine();
  // An opaque colour is its own premultiplied pixel.
  const QRgb px = background.rgba();
  for (const QRect& r : dirty) {
    const QRect d = r.translated(shift);
    uchar* first = bits + static_cast<qsizetype>(d.top()) * stride + static_cast<qsizetype>(d.left()) * 4;
    // The first line filled, the others copied from it: the library's copy writes wide, where
    // a fill of 32-bit pixels goes one pixel a store (the background of a 1600 x 900 list
    // was 40 % of a page step).
    if (d.height() > 0) std::fill_n(reinterpret_cast<QRgb*>(first), d.width(), px);
    const auto line_bytes = static_cast<std::size_t>(d.width()) * 4;
    for (int y = 1; y < d.height(); ++y) std::memcpy(first + y * stride, first, line_bytes);
    QImage part(first, d.width(), d.height(), stride, QImage::Format_ARGB32_Premultiplied);
    QPainter ip(&part);
    ip.setLayoutDirection(p.layoutDirection());
    ip.setFont(p.font());
    ip.translate(-r.left(), -r.top());
    paint(ip, QRegion(r));
  }
  return true;
}

}  // namespace quillmarch::smart_money::positions
