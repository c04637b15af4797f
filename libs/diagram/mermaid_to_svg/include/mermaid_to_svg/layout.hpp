// The flowchart layout engine: a parsed flowchart or state diagram in, positioned node
// boxes, routed edge polylines with label centres, subgraph boxes and the drawing's size
// out. It measures labels with text_wrap and places them through the layered layout.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <mermaid_to_svg/ast.hpp>
#include <mermaid_to_svg/config.hpp>

namespace mermaid_to_svg::layout {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct LayoutOptions {
  double node_spacing = 50;
  double rank_spacing = 50;
  double padding = 15;
  double wrap_width = 200;
  double font_size = 16;
};

struct NodeInfo {
  std::string id;
  std::string label;  // the id when the node has none
  double width = 0;
  double height = 0;
  std::size_t order = 0;  // first-mention number
  ast::NodeShape shape = ast::NodeShape::Rectangle;
};

struct EdgeInfo {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  ast::EdgeKind kind = ast::EdgeKind::Arrow;
};

struct SubgraphInfo {
  std::string id;
  std::optional<std::string> title;  // the label, or the id when it has none
  std::optional<std::string> parent;
};

struct LayoutNode {
  std::string id;
  std::string label;
  std::optional<std::string> fill;
  std::optional<std::string> stroke;
  double x = 0;  // centre
  double y = 0;
  double width = 0;
  double height = 0;
  ast::NodeShape shape = ast::NodeShape::Rectangle;
};

struct LayoutEdge {
  std::string from;
  std::string to;
  std::vector<Point> points;
  std::optional<std::string> label;
  std::optional<Point> label_center;
  ast::EdgeKind kind = ast::EdgeKind::Arrow;
};

struct LayoutSubgraph {
  std::string id;
  std::optional<std::string> title;
  double x = 0;  // top-left corner
  double y = 0;
  double width = 0;
  double height = 0;
};

struct LayoutResult {
  std::map<std::string, LayoutNode> nodes;  // by id
  std::vector<LayoutEdge> edges;
  std::vector<LayoutSubgraph> subgraphs;
  double width = 0;
  double height = 0;
};

bool graph_contains_state_shapes(const std::vector<ast::Statement>& statements);

class LayoutEngine {
 public:
  // Builds the engine and collects the flowchart's statements into its tables. The engine
  // keeps a reference to `graph`, which must outlive it.
  static LayoutEngine new_with_options(const ast::FlowchartGraph& graph, LayoutOptions options);

  LayoutResult compute_with_layered() const;
  // The same, but a failure of the layered layout (an input beyond its budget) comes back
  // as a message instead of an empty drawing.
  [[nodiscard]] std::expected<LayoutResult, std::string> try_compute_with_layered() const;

  std::pair<double, double> measure_node(std::string_view label, ast::NodeShape shape) const;
  std::optional<std::pair<double, double>> edge_label_dimensions(std::string_view label) const;
  std::pair<std::optional<std::string>, std::optional<std::string>> get_node_colors(std::string_view id) const;

  // Back edges of the whole flowchart: the two-pass depth-first search.
  std::vector<std::pair<std::string, std::string>> back_edges() const;
  std::unordered_map<std::string, int> longest_path_ranks_without_back_edges(
      const std::vector<std::pair<std::string, std::string>>& back) const;
  // How much the layered layout will have to place, estimated from longest-path ranks:
  // the nodes, one dummy per rank an edge spans beyond the first, and two border nodes per
  // rank a subgraph spans. Its work grows faster than linearly with this figure, so the
  // entry refuses drawings whose estimate exceeds limits::kMaxLayoutCells.
  std::size_t estimated_layout_cells() const;
  std::vector<std::string> subgraph_ids_in_mermaid_order() const;
  std::vector<std::string> subgraph_ids_bottom_up() const;
  std::vector<std::string> nodes_in_subgraph_by_order(std::string_view subgraph) const;

  const ast::FlowchartGraph* graph = nullptr;
  std::vector<EdgeInfo> edges;
  std::vector<SubgraphInfo> subgraphs;
  std::unordered_map<std::string, NodeInfo> nodes;
  std::unordered_map<std::string, std::vector<std::string>> successors;
  std::unordered_map<std::string, std::vector<std::string>> predecessors;
  std::unordered_map<std::string, std::string> node_parent;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> node_styles;
  std::unordered_map<std::string, std::size_t> subgraph_index;  // id -> first SubgraphInfo
  LayoutOptions options;
  std::size_t next_order = 0;
  bool has_state_shapes = false;

 private:
  void collect_nodes_and_edges(const std::vector<ast::Statement>& statements, const std::optional<std::string>& parent);
  void ensure_node_exists(const std::string& id);
  bool is_subgraph(std::string_view id) const;
  // Node ids in first-mention order.
  std::vector<std::string> ids_by_order() const;
  double font() const;
  double unit() const;
  // try_compute_with_layered's stages: the layered layout's graph built, laid out and read
  // back; the corrections to its places; the result.
  struct Placement;
  [[nodiscard]] std::expected<Placement, std::string> place_with_layered() const;
  void correct_placement(Placement& p) const;
  LayoutResult result_of(Placement& p) const;
};

LayoutResult compute_layout(const ast::FlowchartGraph& graph);
// The options a front matter gives: spacings, padding and wrap width when present, the
// font size read as config::font_size_value.
LayoutOptions options_from_config(const config::RenderConfig& config);
LayoutResult compute_layout_with_config(const ast::FlowchartGraph& graph, const config::RenderConfig& config);

// Edge routing: loops for edges against the flow, the layered layout's routes or a
// straight or single-detour route for the rest, straightening, trimming at subgraph boxes
// and ends on the box outlines.
struct RouteContext {
  ast::Direction direction;
  bool has_subgraphs;
  const std::unordered_map<std::string, std::size_t>& subgraph_index;
  const std::map<std::string, LayoutNode>& nodes;
  const std::vector<LayoutSubgraph>& subgraphs;
  const std::unordered_map<std::size_t, std::vector<Point>>& route_points;
  const std::unordered_map<std::size_t, Point>& label_positions;
  const std::vector<const LayoutNode*>& node_order;  // first mention: the order obstacles are tried in
};

std::optional<LayoutNode> layout_endpoint_node(const std::map<std::string, LayoutNode>& nodes,
                                               const std::vector<LayoutSubgraph>& subgraphs, const std::string& id);
// Absent when an end box cannot be found.
std::optional<LayoutEdge> route_edge(std::size_t index, const EdgeInfo& edge, const RouteContext& ctx);

Point connection_point_on_node(const LayoutNode& box, Point p);
Point connection_point_towards(const LayoutNode& box, Point p);
Point edge_label_midpoint(const std::vector<Point>& points);

}  // namespace mermaid_to_svg::layout
