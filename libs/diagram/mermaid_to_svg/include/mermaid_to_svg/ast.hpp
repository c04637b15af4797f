// The statement model that flowcharts and state diagrams share and the layout consumes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mermaid_to_svg::ast {

enum class Direction : std::uint8_t { TopDown, BottomUp, LeftRight, RightLeft };

// 9 to 11 come only from state diagrams; any shape above 8 marks a graph as holding
// state shapes.
enum class NodeShape : std::uint8_t {
  Rectangle,
  RoundedRect,
  Stadium,
  Rhombus,
  Hexagon,
  Asymmetric,
  Subroutine,
  Cylinder,
  Circle,
  StateStart,
  StateEnd,
  ForkJoin,
};

inline bool is_state_shape(NodeShape s) { return static_cast<std::uint8_t>(s) > 8; }

enum class EdgeKind : std::uint8_t { Arrow, Open, DottedArrow, DottedOpen, ThickArrow, ThickOpen };

struct Node {
  std::string id;
  std::optional<std::string> label;  // absent for a bare id
  NodeShape shape = NodeShape::Rectangle;
  bool operator==(const Node&) const = default;
};

struct Edge {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  EdgeKind kind = EdgeKind::Arrow;
  bool operator==(const Edge&) const = default;
};

struct Style {
  std::string node_id;
  std::vector<std::pair<std::string, std::string>> styles;  // property, value
  bool operator==(const Style&) const = default;
};

struct Subgraph;
using Statement = std::variant<Node, Edge, Subgraph, Style>;

struct Subgraph {
  std::string id;
  std::optional<std::string> label;
  std::vector<Statement> statements;
  bool operator==(const Subgraph&) const;
};

inline bool Subgraph::operator==(const Subgraph& o) const {
  return id == o.id && label == o.label && statements == o.statements;
}

struct FlowchartGraph {
  std::vector<Statement> statements;
  Direction direction = Direction::TopDown;
  bool operator==(const FlowchartGraph&) const = default;
};

}  // namespace mermaid_to_svg::ast
