#pragma once
// An embedded Lucide icon drawn at a size in a colour (the icons stroke with currentColor).
#include <string_view>

class QPixmap;
class QColor;

namespace ui_baseui {

// A transparent pixmap of `px` logical pixels (device pixel ratio `dpr`); empty when no icon
// has that name.
QPixmap icon_pixmap(std::string_view name, const QColor& colour, int px, double dpr = 1.0);

}  // namespace ui_baseui
