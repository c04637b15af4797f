// Mind maps: an indented outline drawn as a radial tree around its root, in fixed colours.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::mindmap_diagram {

enum class Shape { Default, Square, Rounded, Circle, Bang, Hexagon };

// The parsed tree, kept flat so that no depth of nesting recurses on destruction: node 0 is
// the root, `children` hold indices into `Mindmap::nodes`.
struct MindmapNode {
  std::optional<std::size_t> section;  // absent for the root; the root child's index below it
  std::string text;
  Shape shape = Shape::Default;
  std::vector<std::size_t> children;  // in the order of their lines

  bool operator==(const MindmapNode&) const = default;
};

struct Mindmap {
  std::vector<MindmapNode> nodes;
};

struct PlacedNode {
  std::optional<std::size_t> section;
  std::string text;
  Shape shape = Shape::Default;
  bool is_root = false;
  double x = 0, y = 0, width = 0, height = 0;  // centre and size
};

struct PlacedEdge {
  std::optional<std::size_t> section;  // the child's
  double px = 0, py = 0;               // parent centre
  double x = 0, y = 0;                 // child centre
  std::size_t depth = 0;               // the root's children have depth 1
};

struct MindmapLayout {
  std::vector<PlacedNode> nodes;  // pre-order
  std::vector<PlacedEdge> edges;  // pre-order
  double width = 0, height = 0;
};

// The tree with sections assigned, or a ParseError: no "mindmap" header (at its line), no
// node at all (line 0), more nodes than limits::kMaxNodes (at the line crossing it).
[[nodiscard]] std::expected<Mindmap, error::MermaidError> parse_mindmap(std::string_view text);

// The number of leaves below a node (1 for a leaf).
std::size_t subtree_weight(const Mindmap& map, std::size_t node);

// Radial placement, shifted to a margin of 20 on the left and at the top.
MindmapLayout layout_mindmap(const Mindmap& map);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_mindmap_to_svg(std::string_view text);

}  // namespace mermaid_to_svg::mindmap_diagram
