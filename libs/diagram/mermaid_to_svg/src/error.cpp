/*
 * Turns an error into one line of display text: a prefix picked by its kind, then its message.
 */
#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::error {

std::string MermaidError::to_string() const {
  switch (kind) {
    case Kind::ParseError: return "Parse error at line " + std::to_string(line) + ": " + message;
    case Kind::InvalidDirection: return "Invalid graph direction: " + message;
    case Kind::InvalidNodeShape: return "Invalid node shape: " + message;
    case Kind::DotGeneration: return "DOT generation error: " + message;
    case Kind::SvgRendering: return "SVG rendering error: " + message;
    // Leaves the switch for the return below, which also catches values outside the enumerators.
    case Kind::UnsupportedDiagram: break;
  }
  return "Unsupported diagram type: " + message;
}

}  // namespace mermaid_to_svg::error
