// The renderer's one error type, with fixed display texts.
#pragma once

#include <cstddef>
#include <string>

namespace mermaid_to_svg::error {

struct MermaidError {
  enum class Kind { ParseError, InvalidDirection, InvalidNodeShape, DotGeneration, SvgRendering, UnsupportedDiagram };
  Kind kind = Kind::ParseError;
  std::string message;
  std::size_t line = 0;  // 1-based line of the diagram body; ParseError only

  [[nodiscard]] static MermaidError parse(std::string message, std::size_t line) {
    return {Kind::ParseError, std::move(message), line};
  }
  [[nodiscard]] static MermaidError unsupported(std::string keyword) {
    return {Kind::UnsupportedDiagram, std::move(keyword), 0};
  }

  // "Parse error at line {}: {}", "Invalid graph direction: {}", "Invalid node shape: {}",
  // "DOT generation error: {}", "SVG rendering error: {}", "Unsupported diagram type: {}".
  std::string to_string() const;

  bool operator==(const MermaidError&) const = default;
};

}  // namespace mermaid_to_svg::error
