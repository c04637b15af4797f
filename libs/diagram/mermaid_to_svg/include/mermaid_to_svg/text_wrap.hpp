// Text width without font files: display-width units (wide characters count 2) times a
// factor the caller chooses, the drawing face's cell width, and the word wrapping of labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mermaid_to_svg::text_wrap {

using Line = std::vector<std::string>;

double display_width_units(std::string_view text);

// The views draw every diagram text in one monospace face (Hack, with a Chinese face behind
// it): each narrow character advances 1233/2048 of the font size, and a wide character, two
// units, is drawn no wider than one em. So `cell_width(size)` per unit is the width a text
// takes when drawn, never less; boxes sized with it hold their text.
inline constexpr double kCellAdvance = 1233.0 / 2048.0;
constexpr double cell_width(double font_size) { return kCellAdvance * font_size; }
// The drawn width of `text` at `font_size` (0 for the empty text).
inline double drawn_width(std::string_view text, double font_size) {
  return display_width_units(text) * cell_width(font_size);
}

// For a text in a box of fixed width: `font_size` when the text fits `room` pixels, else the
// size, rounded down to a tenth, at which it does; never below kSmallestFittedSize (a text
// that needs less runs past its room).
inline constexpr double kSmallestFittedSize = 8;
double fitted_font_size(std::string_view text, double font_size, double room);

// `unit` times the display width of the words joined by single spaces.
double line_width_words(const Line& words, double unit);

// The wrapped lines of `text`: split at line feeds, each piece trimmed, a blank piece one
// line holding one empty word, words packed greedily up to `max_width` (no limit when it is
// not finite); a word wider than five times the limit is cut after its last "-", ".", "/"
// or "_" that fits, else at the last grapheme cluster that fits.
std::vector<Line> wrap_text_lines(std::string_view text, double max_width, double unit);

// The words of a line joined by single spaces.
std::string join_line(const Line& words);

}  // namespace mermaid_to_svg::text_wrap
