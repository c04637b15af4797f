#pragma once
// Qt helpers of the Smart Money panel widgets: UTF-8 text, style-sheet colours and the guard
// that keeps a button from being restyled while its look stays the same.
#include <string_view>
#include <QColor>
#include <QString>
#include <QWidget>

#include <quillmarch/palette.hpp>
#include <ui_baseui/qstring.hpp>

namespace quillmarch::smart_money::view_parts {

inline QString q(std::string_view s) { return ui_baseui::to_qstring(s); }

inline QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// A white (dark skins) or black (light skins) tint of opacity `a`, as a style-sheet colour.
inline QString overlay(double a) {
  const int v = skin::current().dark ? 255 : 0;
  return QStringLiteral("rgba(%1,%1,%1,%2)").arg(v).arg(a);
}

// Whether `w` must be restyled for the look `key` stands for; records `key` when it must.
// Restyling re-polishes the widget, so it is done only when its look changes (state or skin).
inline bool restyle(QWidget* w, int key) {
  if (w->property("qm_style").toInt() == key + 1) return false;
  w->setProperty("qm_style", key + 1);
  return true;
}

}  // namespace quillmarch::smart_money::view_parts
