/*
 * Lets the layout steps work with ranks along y whatever the requested direction. adjust runs
 * before them and exchanges widths and heights for "lr" and "rl"; undo runs afterwards and turns
 * the coordinates and sizes back. Both read the direction from the graph label, so it must not
 * change in between.
 */
#include <string_view>
#include <utility>

#include <layered_layout/coordinate_system.hpp>

namespace layered_layout::layout::coordinate_system {

namespace {

// The view points into the graph label, so it holds only while that string is left alone.
std::string_view direction(const LayoutGraph& g) {
  const auto& dir = g.graph_label().rank_direction;
  return dir ? std::string_view(*dir) : std::string_view("tb");
}

template <class F>
void for_each_edge_label(LayoutGraph& g, F&& f) {
  for (const auto& e : g.edges()) {
    if (GraphEdge* label = g.edge_mut_with_obj(e)) f(*label);
  }
}

void reverse_y(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    GraphNode* node = g.node_mut(id);
    node->y = -node->y;
  }
  for_each_edge_label(g, [](GraphEdge& label) {
    if (!label.points) label.points.emplace();
    for (auto& p : *label.points) p.y = -p.y;
    label.y = -label.y;
  });
}

void swap_xy(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    GraphNode* node = g.node_mut(id);
    std::swap(node->x, node->y);
  }
  for_each_edge_label(g, [](GraphEdge& label) {
    if (!label.points) label.points.emplace();
    for (auto& p : *label.points) std::swap(p.x, p.y);
    std::swap(label.x, label.y);
  });
}

}  // namespace

void swap_width_height(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    GraphNode* node = g.node_mut(id);
    std::swap(node->width, node->height);
  }
  for_each_edge_label(g, [](GraphEdge& label) { std::swap(label.width, label.height); });
}

void adjust(LayoutGraph& g) {
  const std::string_view dir = direction(g);
  if (dir == "lr" || dir == "rl") swap_width_height(g);
}

void undo(LayoutGraph& g) {
  const std::string_view dir = direction(g);
  // Flipping must precede swapping, while y is still the rank axis: under "rl" a node at (3, 10)
  // becomes (3, -10), then (-10, 3). The other order would give (10, -3).
  if (dir == "bt" || dir == "rl") reverse_y(g);
  if (dir == "lr" || dir == "rl") {
    swap_xy(g);
    swap_width_height(g);
  }
}

}  // namespace layered_layout::layout::coordinate_system
