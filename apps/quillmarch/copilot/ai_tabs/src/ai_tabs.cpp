/*
 * Builds a title in two passes: the first collapses white space while copying words, the second
 * counts code points in the joined text, so a run of blanks costs one of the 16 at most.
 */
#include <quillmarch/ai_tabs.hpp>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_tabs {

std::optional<std::string> derive_title(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t n = unicode_text::decode_utf8(text, i, cp);
    // A length of zero would stall the loop, so one byte is consumed and becomes U+FFFD.
    if (n == 0) n = 1, cp = 0xFFFD;
    if (unicode_text::is_white_space(cp)) {
      // The space is written only when another word follows, so blanks at either end leave nothing
      // behind.
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      // A real U+FFFD in the text is three bytes long, so a length of one marks an undecodable
      // byte.
      if (n == 1 && cp == 0xFFFD)
        joined += "\xEF\xBF\xBD";
      else
        joined.append(text.substr(i, n));
    }
    i += n;
  }
  if (joined.empty()) return std::nullopt;
  // Cut after 16 code points.
  std::size_t pos = 0, count = 0;
  while (pos < joined.size() && count < 16) {
    char32_t cp = 0;
    pos += unicode_text::decode_utf8(joined, pos, cp);
    ++count;
  }
  if (pos >= joined.size()) return joined;
  return joined.substr(0, pos) + "…";
}

}  // namespace quillmarch::ai_tabs
