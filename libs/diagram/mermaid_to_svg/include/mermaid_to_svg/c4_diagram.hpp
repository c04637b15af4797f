// C4 diagrams: people, systems, containers and components with their relations, grouped in
// boundaries. The five diagram kinds share one syntax.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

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
[[nodiscard]] std::expected<C4Diagram, error::MermaidError> parse_c4_diagram(std::string_view text);

// The running state of one layout area: its extent, the x at which a row wraps, the cursor
// of the current row and how many elements that row holds.
struct C4Bounds {
  double start_x = 0, stop_x = 0, start_y = 0, stop_y = 0;
  double width_limit = 800;
  double next_start_x = 0, next_stop_x = 0, next_start_y = 0, next_stop_y = 0;
  unsigned count = 0;
};

// Sizes the elements from their texts and places them in rows of at most four, updating
// `bounds`; returns the final stop_y.
double layout_shapes_in_bounds(C4Bounds& bounds, const std::vector<C4Shape*>& shapes);

// Where the line from the box (x, y, width, height) toward (tx, ty) leaves the box; the
// target is compared with the box's corner.
std::pair<double, double> get_intersect_point(double x, double y, double width, double height, double tx, double ty);

// Lays out the whole diagram: top-level elements first, then each boundary's elements in
// a block of its own below them. Returns the diagram's extent (max x, max y).
std::pair<double, double> layout_c4_diagram(C4Diagram& diagram);

// Parses, lays out and writes the diagram; element colours are fixed by kind, the theme
// gives the background, the style sheet's text colour and the marker colour.
[[nodiscard]] std::expected<std::string, error::MermaidError> render_c4_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper: the apostrophe is left as it is.
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::c4_diagram
