// C4 diagrams: people, systems, containers and components with their relations, grouped in
// boundaries. The five diagram kinds share one syntax.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::c4_diagram {

struct C4Shape {
  std::string alias;
  std::string kind;  // "person", "external_system_db", ...
  std::string label;
  std::string technology;  // always empty for people and systems
  std::string description;
  std::string parent;  // the boundary open when the element was read ("global" at top level)
  double x = 0, y = 0, width = 0, height = 0;

  bool operator==(const C4Shape&) const = default;
};

struct C4Boundary {
  std::string alias;
  std::string label;
  std::string kind;  // the third argument, not the macro name
  std::string parent;
  double x = 0, y = 0, width = 0, height = 0;

  bool operator==(const C4Boundary&) const = default;
};

struct C4Rel {
  std::string kind;  // "rel" or "birel"
  std::string from;
  std::string to;
  std::string label;
  std::string technology;

  bool operator==(const C4Rel&) const = default;
};

struct C4Diagram {
  std::string diagram_type;  // the keyword
  std::string title;
  std::vector<C4Shape> shapes;
  std::vector<C4Boundary> boundaries;  // the first is always the implicit "global" boundary
  std::vector<C4Rel> rels;
};

// The arguments of one macro line: what stands between the "(" after its name and the
// matching ")", split at top-level commas outside double quotes (the quotes dropped).
std::vector<std::string> split_macro_args(std::string_view args);

// The model, or a ParseError when the header is missing or names no C4 kind. Every other
// line that does not read is skipped.
std::expected<C4Diagram, error::MermaidError> parse_c4_diagram(std::string_view text);

}  // namespace mermaid_to_svg::c4_diagram
