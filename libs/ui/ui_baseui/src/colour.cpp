/*
 * Converts between float HSLA and QColor, going through Qt's HSL form both ways.
 */
#include <algorithm>
#include <QColor>

#include <ui_baseui/colour.hpp>

namespace ui_baseui {

QColor to_qcolor(const ui_geometry::Hsla& c) {
  // Hue is clamped, not wrapped: 1.2 becomes 1.0, not 0.2.
  return QColor::fromHslF(std::clamp(c.h, 0.0f, 1.0f), std::clamp(c.s, 0.0f, 1.0f), std::clamp(c.l, 0.0f, 1.0f),
                          std::clamp(c.a, 0.0f, 1.0f));
}

ui_geometry::Hsla hsla_of(const QColor& c) {
  const QColor h = c.toHsl();
  // Qt reports an achromatic hue as -1, which the max turns into 0.
  return ui_geometry::Hsla{static_cast<float>(std::max(h.hslHueF(), 0.0f)), static_cast<float>(h.hslSaturationF()),
                           static_cast<float>(h.lightnessF()), static_cast<float>(h.alphaF())};
}

}  // namespace ui_baseui
