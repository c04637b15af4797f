// Line and word splitting shared by the parsers and the entry.
#pragma once

#include <string_view>
#include <vector>

#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::detail {

// The body's lines: split at line feeds, a carriage return before one dropped; a line feed
// at the very end starts no further line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// Words separated by runs of Unicode white space.
inline std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t n = unicode_text::decode_utf8(text, i, c);
    const bool space = n != 0 && unicode_text::is_white_space(c);
    if (n == 0) n = 1;
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

inline std::string_view first_word(std::string_view text) {
  const auto words = split_words(text);
  return words.empty() ? std::string_view() : words.front();
}

// A line that counts: not empty after trimming and not a "%%" comment.
inline bool is_significant(std::string_view line) {
  const std::string_view t = unicode_text::trim(line);
  return !t.empty() && !t.starts_with("%%");
}

}  // namespace mermaid_to_svg::detail
