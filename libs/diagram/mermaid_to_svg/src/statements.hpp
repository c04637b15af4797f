// The statements of a chart body that opens with a keyword line.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::detail {

// A trimmed line of the body and its 1-based number in the text.
struct Statement {
  std::string_view line;
  std::size_t number = 0;
};

// The statements after the declaration: blank and "%%" lines are skipped, and the first line
// left must begin with the word `keyword`, else "Expected '<keyword>' declaration" at that
// line (at line 1 when no line is left).
inline std::expected<std::vector<Statement>, error::MermaidError> body_statements(std::string_view text,
                                                                                  std::string_view keyword) {
  const auto missing = [&](std::size_t number) {
    return std::unexpected(error::MermaidError::parse("Expected '" + std::string(keyword) + "' declaration", number));
  };
  std::vector<Statement> out;
  bool header = false;
  std::size_t number = 0;
  for (const std::string_view raw : split_lines(text)) {
    ++number;
    const std::string_view line = unicode_text::trim(raw);
    if (line.empty() || line.starts_with("%%")) continue;
    if (!header) {
      if (first_word(line) != keyword) return missing(number);
      header = true;
      continue;
    }
    out.push_back({line, number});
  }
  if (!header) return missing(1);
  return out;
}

}  // namespace mermaid_to_svg::detail
