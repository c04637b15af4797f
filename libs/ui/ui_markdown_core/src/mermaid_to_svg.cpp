/*
 * Supplies the light colours, the error texts, the fence-language test and a render entry point
 * that draws nothing: it fails with the source's first word as the error's detail.
 */
#include <ui_markdown_core/mermaid_to_svg.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg {

theme::MermaidTheme theme::MermaidTheme::light() {
  return {"#ffffff", "#ECECFF", "#9370DB", "#333333", "#333333", "#ffffde", "#aaaa33"};
}

std::string error::MermaidError::to_string() const {
  switch (kind) {
    case Kind::Parse: return "Parse error at line " + std::to_string(line) + ": " + detail;
    case Kind::InvalidDirection: return "Invalid graph direction: " + detail;
    case Kind::InvalidShape: return "Invalid node shape: " + detail;
    case Kind::DotGeneration: return "DOT generation error: " + detail;
    case Kind::SvgRendering: return "SVG rendering error: " + detail;
    // Leaves the switch for the return below, so a value outside the enumerators also gets a text.
    case Kind::UnsupportedDiagram: break;
  }
  return "Unsupported diagram type: " + detail;
}

bool is_mermaid_diagram(std::string_view language) {
  const std::string lower = unicode_text::ascii_lower(language);
  // The space in the prefix keeps "mermaidjs" from matching.
  return lower == "mermaid" || lower.starts_with("mermaid ");
}

std::expected<std::string, error::MermaidError> render_mermaid_to_svg(
    std::string_view source, const std::optional<theme::MermaidTheme>& /*theme*/) {
  // No diagram kind is drawn yet: name the diagram's first word (its type) in the error.
  std::size_t start = 0;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (start < source.size() && is_space(source[start])) ++start;
  // For "\n graph TD" `start` is 2 and `end` 7, giving "graph"; a blank source gives an empty
  // detail.
  std::size_t end = start;
  while (end < source.size() && !is_space(source[end])) ++end;
  return std::unexpected(error::MermaidError{error::MermaidError::Kind::UnsupportedDiagram, 0,
                                             std::string(source.substr(start, end - start))});
}

}  // namespace mermaid_to_svg
