// Requirement diagrams: requirements and elements as boxes listing their properties, and the
// typed relationships between them as labelled lines, laid out by the layered layout.
// Parsing, layout and the SVG writer of one kind.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::requirement_diagram {

struct Requirement {
  std::string kind;  // "Requirement", "Functional Requirement", ... "Design Constraint"
  std::string id, text, risk, verification;

  bool operator==(const Requirement&) const = default;
};

struct Element {
  std::string type, doc_ref;

  bool operator==(const Element&) const = default;
};

struct ReqNode {
  std::string name;
  std::variant<Requirement, Element> body;

  bool operator==(const ReqNode&) const = default;
};

struct Relation {
  std::string source, target, type;

  bool operator==(const Relation&) const = default;
};

enum class Direction { TB, BT, LR, RL };

struct RequirementDiagram {
  std::map<std::string, ReqNode> nodes;  // a later definition replaces an earlier one
  std::vector<Relation> relations;       // in input order, duplicates kept
  Direction direction = Direction::TB;

  bool operator==(const RequirementDiagram&) const = default;
};

[[nodiscard]] std::expected<RequirementDiagram, error::MermaidError> parse_requirement_diagram(std::string_view text);

struct LabelLine {
  std::string text;
  std::string_view anchor;  // "middle" or "start"
  double x = 0, y = 0;      // relative to the box centre
  bool bold = false;
};

struct NodeLayout {
  std::vector<LabelLine> lines;
  double width = 0, height = 0;
  bool has_divider = false;
  double divider_y = 0;
};

// The box of a node before it is placed.
NodeLayout measure_node(const ReqNode& node);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct EdgeLayout {
  std::optional<Point> label_position;
  std::string id, type, label;
  std::vector<Point> points;
  double label_width = 0, label_height = 0;
};

struct PlacedNode {
  std::string name;
  double x = 0, y = 0;  // centre
  NodeLayout box;
};

struct DiagramLayout {
  double width = 16, height = 16;
  std::vector<PlacedNode> nodes;  // by name
  std::vector<EdgeLayout> edges;  // in relationship order
};

// Boxes enter the layout graph in name order, so the same text always gives the same picture.
[[nodiscard]] std::expected<DiagramLayout, error::MermaidError> layout_requirement_diagram(
    const RequirementDiagram& diagram);

std::string write_requirement_svg(const DiagramLayout& layout, const theme::MermaidTheme& theme);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_requirement_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::requirement_diagram
