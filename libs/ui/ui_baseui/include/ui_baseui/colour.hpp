#pragma once
// The one conversion between the plain HSLA colour and Qt's colour type.
#include <ui_geometry/hsla.hpp>

class QColor;

namespace ui_baseui {

// Each component is clamped to 0..1 first.
QColor to_qcolor(const ui_geometry::Hsla& c);
// An achromatic colour (no hue) gets hue 0.
ui_geometry::Hsla hsla_of(const QColor& c);

}  // namespace ui_baseui
