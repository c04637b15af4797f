// Class diagrams: classes as boxes (name, optional stereotype, attributes, methods) joined by
// relationship lines, laid out by the layered layout. Parsing, layout and the SVG writer of
// one kind.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::class_diagram {

struct ClassInfo {
  std::string name;
  std::vector<std::string> attributes;
  std::vector<std::string> methods;
  std::optional<std::string> annotation;  // as written, "<<" and ">>" included

  bool operator==(const ClassInfo&) const = default;
};

// The written direction of an arrow is not kept: "<|--" and "--|>" are both an extension.
enum class RelationshipKind : std::uint8_t {
  Extension,
  Composition,
  Aggregation,
  Association,
  Realization,
  Dependency,
  Link,
  DashedLink,
};

struct Relationship {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  RelationshipKind kind = RelationshipKind::Link;

  bool operator==(const Relationship&) const = default;
};

enum class Direction { TopToBottom, BottomToTop, LeftToRight, RightToLeft };

struct ClassDiagram {
  std::map<std::string, ClassInfo> classes;  // by name, byte order: the drawing order
  std::vector<Relationship> relationships;   // in line order
  Direction direction = Direction::TopToBottom;

  bool operator==(const ClassDiagram&) const = default;
};

[[nodiscard]] std::expected<ClassDiagram, error::MermaidError> parse_class_diagram(std::string_view text);

// Appends each member to the methods when it holds "(", else to the attributes.
void classify_members(std::vector<std::string>& attributes, std::vector<std::string>& methods,
                      const std::vector<std::string>& members);

// A class box: its size and the rows' heights relative to its centre.
struct ClassNodeLayout {
  std::string name;
  ClassInfo info;
  double x = 0, y = 0;  // centre
  double width = 0, height = 0;
  bool has_annotation = false;
  double annotation_y = 0, title_y = 0, divider1_y = 0, divider2_y = 0, attributes_y = 0, methods_y = 0;
};

// The box of a class before it is placed (x and y stay 0).
ClassNodeLayout measure_class(const ClassInfo& info);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct EdgeLayout {
  std::vector<Point> points;
  std::optional<std::string> label;
  double label_x = 0, label_y = 0, label_width = 0;
  double source_x = 0, source_y = 0, source_half_width = 0, source_half_height = 0;
  double target_x = 0, target_y = 0, target_half_width = 0, target_half_height = 0;
  RelationshipKind kind = RelationshipKind::Link;
};

struct DiagramLayout {
  std::vector<ClassNodeLayout> nodes;  // by name
  std::vector<EdgeLayout> edges;       // in relationship order
  double width = 100, height = 100;
};

// Places the boxes and routes the relationships; a diagram too large to lay out is a
// ParseError, a layout that refuses the graph an SvgRendering error.
[[nodiscard]] std::expected<DiagramLayout, error::MermaidError> layout_class_diagram(const ClassDiagram& diagram);

// The route with its ends moved onto the two boxes' borders, then pulled back to make room
// for the kind's marker.
std::vector<Point> clip_edge(const EdgeLayout& edge);

std::string write_class_svg(const DiagramLayout& layout, const theme::MermaidTheme& theme);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_class_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&#39;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::class_diagram
