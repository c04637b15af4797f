// The three label records of every layout graph: the graph label `GraphConfig`, the
// node label `GraphNode` and the edge label `GraphEdge`. Each carries the caller's
// settings, the working attributes of the layout phases and the results, mostly as
// optional fields (absent and present-with-zero are different states). Default
// construction gives each record's default value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <graph/graph.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout {

using graph::Edge;

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// Side of a border dummy in the left or right border chain of a cluster.
enum class BorderSide : std::uint8_t { Left, Right };

// Rank (whole number) to node id, in insertion order.
using RankIdMap = ordered_hashmap::OrderedHashMap<std::int32_t, std::string>;

struct GraphConfig {
  std::optional<std::string> rank_direction = std::string("tb");
  std::optional<std::string> acyclic_method;
  std::optional<std::string> rank_method;
  std::optional<std::string> alignment;
  std::optional<std::string> nesting_root;
  std::optional<std::string> layer_graph_root;
  std::optional<std::vector<std::string>> dummy_chains;
  std::optional<float> node_separation = 50.0f;
  std::optional<float> edge_separation = 20.0f;
  std::optional<float> rank_separation = 50.0f;
  std::optional<float> margin_x;
  std::optional<float> margin_y;
  std::optional<float> nesting_rank_factor;
  float width = 0;
  float height = 0;

  bool operator==(const GraphConfig&) const = default;
};

struct GraphEdge {
  std::optional<float> min_length = 1.0f;
  std::optional<float> weight = 1.0f;
  std::optional<float> width = 0.0f;
  std::optional<float> height = 0.0f;
  std::optional<std::string> label_position = std::string("r");
  std::optional<float> label_offset = 0.0f;
  std::optional<std::int32_t> label_rank;
  std::optional<std::vector<Point>> points;
  float x = 0;
  float y = 0;
  std::optional<bool> reversed;
  std::optional<std::string> forward_name;
  std::optional<float> cut_value;
  std::optional<bool> nesting_edge;

  bool operator==(const GraphEdge&) const = default;
};

// Default construction: every optional field absent, numbers 0, lists empty.
struct GraphNode {
  float width = 0;
  float height = 0;
  float x = 0;
  float y = 0;
  std::optional<std::int32_t> rank;
  std::optional<std::size_t> order;
  std::optional<std::string> dummy;
  std::optional<std::string> label_position;
  std::vector<std::pair<Edge, GraphEdge>> self_edges;
  std::optional<Edge> proxy_edge;
  std::optional<GraphEdge> proxy_label;
  std::optional<Edge> chain_edge;
  std::optional<GraphEdge> chain_label;
  std::optional<std::string> border_top;
  std::optional<std::string> border_bottom;
  std::optional<RankIdMap> border_left;
  std::optional<RankIdMap> border_right;
  std::optional<BorderSide> border_side;
  std::optional<std::int32_t> min_rank;
  std::optional<std::int32_t> max_rank;
  std::optional<std::string> layer_border_left;
  std::optional<std::string> layer_border_right;
  std::optional<std::size_t> low;
  std::optional<std::size_t> lim;
  std::optional<std::string> tree_parent;

  bool operator==(const GraphNode&) const = default;
};

// The graph type of the layered layout (and of its auxiliary graphs).
using LayoutGraph = graph::graph::Graph<GraphConfig, GraphNode, GraphEdge>;

}  // namespace layered_layout

// Compiled once, in records.cpp.
extern template class graph::graph::Graph<layered_layout::GraphConfig, layered_layout::GraphNode,
                                          layered_layout::GraphEdge>;
