/*
 * Maps the panel's tones to colours of the current skin, for painting and for style sheets.
 * Nothing is cached, so a colour or css string kept by a caller does not follow a later change of
 * skin.
 */
#pragma once
// The panel's palette roles as Qt colours and style-sheet colours.
#include <string_view>

#include <QColor>
#include <QString>

#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/positions/calendar.hpp>
#include <ui_baseui/qstring.hpp>

namespace quillmarch::smart_money::positions {

inline QColor colour_of(Tone tone) {
  switch (tone) {
    case Tone::Text: return palette::text();
    case Tone::Muted: return palette::muted();
    case Tone::Up: return palette::up();
    case Tone::Gold: return palette::gold();
    case Tone::Line: return palette::line();
    case Tone::PanelBg: return palette::panel_bg();
    case Tone::Down: return palette::down();
    case Tone::Overlay: return skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    case Tone::None: break;
  }
  return QColor(0, 0, 0, 0);
}

inline QColor colour_of(const Ink& ink) {
  QColor c = colour_of(ink.tone);
  // The ink's alpha scales the tone's own: a tone at 0.5 with an ink of 0.5 gives 0.25. None stays
  // fully transparent whatever the ink says.
  if (ink.tone != Tone::None) c.setAlphaF(c.alphaF() * ink.alpha);
  return c;
}

inline QString css(const Ink& ink) {
  const QColor c = colour_of(ink);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
inline QString css(Tone tone) { return css(Ink{tone}); }

inline QString q(std::string_view s) { return ui_baseui::to_qstring(s); }

}  // namespace quillmarch::smart_money::positions
