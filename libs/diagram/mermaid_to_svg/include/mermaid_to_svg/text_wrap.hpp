// Text width without fonts: display-width units (wide characters count 2) times a factor
// the caller chooses, and the word wrapping of labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mermaid_to_svg::text_wrap {

using Line = std::vector<std::string>;

double display_width_units(std::string_view text);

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
