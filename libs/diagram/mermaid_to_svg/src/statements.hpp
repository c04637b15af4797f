// The statements of a chart body that opens with a keyword line.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::detail {

// A trimmed line of the body and its 1-based number in the text.
struct Statement {
  std::string_view line;
  std::size_t number = 0;
};

// What a text with no line left (every line blank or "%%") gives.
enum class BlankText {
  Refused,       // the missing declaration, at line 1
  NoStatements,  // an empty body: the chart's own rule for an empty chart decides
};

// The statements after the declaration: blank and "%%" lines are skipped, and the first line
// left must begin with the word `keyword`, else "Expected '<keyword>' declaration" at that
// line (for a text with no line left, as `blank` says).
[[nodiscard]] inline std::expected<std::vector<Statement>, error::MermaidError> body_statements(
    std::string_view text, std::string_view keyword, BlankText blank = BlankText::Refused) {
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
  if (!header && blank == BlankText::Refused) return missing(1);
  return out;
}

// Counts one more statement of a chart whose statements are capped; past the cap, "More than
// <cap> <kind> lines" at line `number`. Called as each statement is read, so an error in an
// earlier statement is still the one reported.
inline std::optional<error::MermaidError> count_chart_line(std::size_t& counted, std::string_view kind,
                                                           std::size_t number) {
  if (++counted <= limits::kMaxChartLines) return std::nullopt;
  return error::MermaidError::parse(
      "More than " + std::to_string(limits::kMaxChartLines) + " " + std::string(kind) + " lines", number);
}

}  // namespace mermaid_to_svg::detail
