#pragma once
// The text view understands "<br>" but not Markdown's hard breaks (two trailing spaces or a
// backslash before a line end), so those are rewritten before the text is shown.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_markdown::compat {

// Byte spans [start, end) of the hard breaks the parser finds in `text`, sorted and unique.
// A span runs from the trailing spaces or backslash to the end of the line ending; breaks in
// code blocks and code spans are not breaks and never appear.
std::vector<std::pair<std::size_t, std::size_t>> collect_break_ranges(std::string_view text);

// `text` with every hard break replaced by "<br>" and its own line ending; text without a
// qualifying line end comes back as it is, without parsing.
std::string normalize_for_text_view(std::string_view text);

// How the text view reads "<br>" tags ("<br/>" and "<br />" too, any letter case) outside
// code: one right before a line ending becomes a backslash hard break, any other the line
// separator U+2028. Qt's Markdown reader would otherwise drop the text after such a tag.
std::string resolve_br_tags(std::string_view text);

}  // namespace ui_markdown::compat
