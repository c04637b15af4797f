#pragma once
// Painting of the connector as a glow: the curve stroked several times with falling width and
// rising opacity.
#include <cstddef>

#include <ui_noodle/strategy.hpp>

class QPainter;
class QColor;

namespace ui_noodle::paint {

struct GlowLayer {
  float width = 0;
  float opacity = 0;
  friend bool operator==(const GlowLayer&, const GlowLayer&) = default;
};

// Up to three layers, stored inline.
struct GlowStyle {
  GlowLayer layers[3]{};
  std::size_t count = 0;
  static GlowStyle classic() { return GlowStyle{{{6.0f, 0.06f}, {3.0f, 0.2f}, {1.2f, 0.9f}}, 3}; }
};

// Strokes the curve once per layer, in order, in `colour` with its alpha scaled by the
// layer's opacity. Coordinates are those of the painter.
void paint_noodle(QPainter& painter, const Curve& curve, const QColor& colour, const GlowStyle& style);

}  // namespace ui_noodle::paint
