#pragma once
// The market table's cell texts, laid out once and drawn from their glyph runs.
//
// A busy window repaints the whole table several times a second, and shaping each cell's text
// twice a paint (its width, then its glyphs) was the largest single cost of the window's main
// thread (the table's paint about a fifth of it under the soak's feed, most of it shaping). The
// runs of a text are held by font and text (and by the width it was elided to) in the tables'
// two generations (`panel_rows::TextGenerations`), so a paint of unchanged texts shapes
// nothing. Drawn from the same baseline as `QPainter::drawText(QPoint, text)` they give the same
// pixels; `draw_plain` is that plain way, and the tests hold the held path to it. The letter
// badge of a coin without an icon took about two fifths of the table's paint in drawText's
// centred layout, and the quote card's lines most of its paint; they are drawn from the same
// held runs at the place that layout gives (`draw_line`).
#include <cstddef>
#include <string>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace quillmarch::market_table::cell_text {

enum class Place { Left, Right, Center };

// One line of `text` in `r` less 8 pixels each side, placed by `place`, vertically centred on
// the font's ascent and descent, elided on the right when it does not fit; in the painter's
// pen, `font` (with `fm` its metrics) set on the painter.
void draw(QPainter& p, const QRect& r, const std::string& text, Place place, const QFont& font, const QFontMetrics& fm);
// The same with the text shaped afresh and drawn with drawText.
void draw_plain(QPainter& p, const QRect& r, const std::string& text, Place place, const QFont& font,
                const QFontMetrics& fm);

// One short line of text in `r` where `QPainter::drawText(r, flags, text)` places it, for the
// flags Qt::AlignCenter (the coin's letter badge) and Qt::AlignLeft | Qt::AlignVCenter (the quote
// card's lines), from its held glyph runs, in the painter's pen and `font` (set on the painter).
// Other flags, a right-to-left painter, a text with a line break or tab, and a line that would
// pass the edges of `r` (which drawText clips) are drawn the plain way.
void draw_line(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font);
// The same drawn with drawText(r, flags, text).
void draw_line_plain(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font);

namespace detail {
std::size_t held();
void next_generation();
}  // namespace detail

}  // namespace quillmarch::market_table::cell_text
