/*
 * Builds the style sheet texts for one skin and keeps them until the skin changes. sheets()
 * compares the current skin's index with the one the kept set was built for and calls build() when
 * they differ; build() derives each text from the palette and the skin. Sheets that select a
 * widget by id are stored with a gap, which the Sheets methods fill at each use.
 */
#include "sheets.hpp"

#include <QColor>

#include <quillmarch/palette.hpp>

namespace quillmarch::ai_panel_view::detail {

namespace {

// Qt writes and reads this form with alpha first: opaque red is "#ffff0000".
QString css(const QColor& c) { return c.name(QColor::HexArgb); }
QString css(const skin::Rgba& c) { return css(palette::to_color(c)); }

// A faint white on dark skins and a faint black on light ones: overlay(true, 7) gives
// "rgba(255,255,255,0.07)".
QString overlay(bool dark, int percent) {
  return QString("rgba(%1,%1,%1,%2)").arg(dark ? 255 : 0).arg(percent / 100.0);
}

QColor colour_of(Tone t) {
  switch (t) {
    case Tone::Text: return palette::text();
    case Tone::Muted: return palette::muted();
    case Tone::Down: return palette::down();
    case Tone::Up: return palette::up();
    case Tone::Gold: return palette::gold();
    case Tone::Accent: return palette::to_color(skin::current().accent);
  }
  // Reached only by a value outside the enum.
  return palette::text();
}

std::size_t at(Tone t) { return static_cast<std::size_t>(t); }

int builds = 0;

Sheets build(unsigned index) {
  ++builds;
  const skin::Skin& s = skin::current();
  const QString line = css(palette::line());
  Sheets o;
  o.skin = index;
  // Tone values double as array indexes, so kToneCount must equal the number of tones and the enum
  // must count up from 0.
  for (std::size_t i = 0; i < kToneCount; ++i) {
    const QColor c = colour_of(static_cast<Tone>(i));
    o.small[i] = QString("font-size: 0.875em; color: %1;").arg(css(c));
    o.xsmall[i] = QString("font-size: 0.75em; color: %1;").arg(css(c));
    QColor bg = c;
    // 6% of 255 is about 15, so the background's text starts with "#0f".
    bg.setAlphaF(0.06f);
    // Joined with + because arg() would fill %1, which has to stay open for the widget's id. The
    // id is needed in the selector: QLabel is a QFrame too, so a bare QFrame rule would also draw
    // the border around the labels inside.
    o.section_frame_of[i] =
        QString("QFrame#%1 { border: 1px solid ") + line + "; border-radius: 6px; background: " + css(bg) + "; }";
    o.section_bar[i] = QString("background: %1; border-radius: 1px;").arg(css(c));
  }
  // Refers to the array filled by the loop above; the texts from here on reuse its pieces, so they
  // must come after it.
  const auto& xs = o.xsmall;
  o.body = QString("background: %1;").arg(css(palette::panel_bg()));
  o.tab_strip = QString("#ai-tab-strip { border-bottom: 1px solid %1; }").arg(line);
  o.tab_frame_on = QString("QFrame#ai-tab-%1 { border-radius: 6px; background: ") + css(s.surface) + "; }";
  o.tab_frame_off = QString("QFrame#ai-tab-%1 { border-radius: 6px; background: ") + overlay(s.dark, 3) + "; }";
  o.tab_label_on = xs[at(Tone::Text)] + "border: none; text-align: left;";
  o.tab_label_off = xs[at(Tone::Muted)] + "border: none; text-align: left;";
  o.tab_close = xs[at(Tone::Muted)] + "border: none;";
  o.tab_add = o.small[at(Tone::Muted)] + "border: none;";
  o.flat_muted_left = o.tab_label_off;
  o.thinking_frame_of = QString("QFrame#ai-thinking-%1 { border-left: 2px solid ") + line +
                        "; background: " + overlay(s.dark, 4) + "; border-radius: 6px; }";
  o.user_entry = o.small[at(Tone::Text)] +
                 QString("padding: 8px 12px; border-radius: 8px; background: %1;").arg(overlay(s.dark, 7));
  o.auth_prompt = QString("#ai-auth-prompt { border-top: 1px solid %1; }").arg(line);
  o.composer_box = QString("QFrame#ai-composer-box { border: 1px solid %1; border-radius: 8px; background: %2; }")
                       .arg(line)
                       .arg(css(s.surface));
  o.oauth_box = QString("QFrame#ai-oauth-box { border: 1px solid %1; border-radius: 6px; background: %2; }")
                    .arg(line)
                    .arg(css(s.surface));
  o.oauth_link = xs[at(Tone::Accent)] + "border: none; text-align: left;" +
                 QString("QPushButton:hover { color: %1; }").arg(css(palette::gold()));
  const QString badge = "border-radius: 4px; padding: 2px 8px; font-size: 0.75em; background: %1; color: %2;";
  const QString on_colour = css(palette::panel_bg());
  // In the order of Badge::Colour: muted, gold, up, down. The coloured ones take the panel's
  // background as text colour.
  o.badge = {badge.arg(overlay(s.dark, 10), css(palette::muted())), badge.arg(css(palette::gold()), on_colour),
             badge.arg(css(palette::up()), on_colour), badge.arg(css(palette::down()), on_colour)};
  return o;
}

}  // namespace

// tab_frame(true, 7) starts with "QFrame#ai-tab-7", so the tab's frame must carry that object
// name.
QString Sheets::tab_frame(bool on, std::uint64_t id) const { return (on ? tab_frame_on : tab_frame_off).arg(id); }
QString Sheets::thinking_frame(std::size_t index) const { return thinking_frame_of.arg(index); }
QString Sheets::section_frame(Tone accent, const QString& id) const { return section_frame_of[at(accent)].arg(id); }

// The reference always points to the same object, whose texts are replaced when the skin changes;
// a caller that needs the old text must copy it. The first call builds once, since the index then
// already matches.
const Sheets& sheets() {
  static Sheets cached = build(skin::current_index() % skin::kSkinCount);
  const unsigned index = skin::current_index() % skin::kSkinCount;
  if (cached.skin != index) cached = build(index);
  return cached;
}

int sheet_builds() { return builds; }

}  // namespace quillmarch::ai_panel_view::detail
