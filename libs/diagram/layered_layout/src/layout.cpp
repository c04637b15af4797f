#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <layered_layout/acyclic.hpp>
#include <layered_layout/border_segments.hpp>
#include <layered_layout/coordinate_system.hpp>
#include <layered_layout/edge_labels.hpp>
#include <layered_layout/layout.hpp>
#include <layered_layout/nesting_graph.hpp>
#include <layered_layout/normalize.hpp>
#include <layered_layout/order.hpp>
#include <layered_layout/position.hpp>
#include <layered_layout/rank.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout {
namespace {

Point intersect_rect(const GraphNode& n, const Point& p) {
  const float x = n.x;
  const float y = n.y;
  const float dx = p.x - x;
  const float dy = p.y - y;
  const float hw = n.width / 2.0f;
  const float hh = n.height / 2.0f;
  if (dx == 0.0f && dy == 0.0f) return Point{x + hw, y};
  float sx = 0.0f;
  float sy = 0.0f;
  if (std::fabs(dy) * hw > std::fabs(dx) * hh) {
    sy = dy < 0.0f ? -hh : hh;
    sx = sy * dx / dy;
  } else if (dx == 0.0f) {
    // Only a box of width 0 gets here with a vertical line (the side test ties at
    // 0 = 0); dividing by dx would give NaN, the line leaves through the top or bottom.
    sy = dy < 0.0f ? -hh : hh;
  } else {
    sx = dx < 0.0f ? -hw : hw;
    sy = sx * dy / dx;
  }
  return Point{x + sx, y + sy};
}

bool has_label_box(const GraphEdge& e) { return e.width && *e.width > 0.0f && e.height && *e.height > 0.0f; }

}  // namespace

void layout(LayoutGraph& g) {
  LayoutGraph lg = build_layout_graph(g);
  run_layout(lg);
  update_input_graph(g, lg);
}

LayoutGraph build_layout_graph(const LayoutGraph& g) {
  LayoutGraph lg(graph::GraphOption{true, true, true});
  GraphConfig cfg = g.graph_label();
  if (!cfg.node_separation) cfg.node_separation = 50.0f;
  if (!cfg.edge_separation) cfg.edge_separation = 20.0f;
  if (!cfg.rank_separation) cfg.rank_separation = 50.0f;
  if (!cfg.rank_direction) cfg.rank_direction = "tb";
  if (!cfg.margin_x) cfg.margin_x = 0.0f;
  if (!cfg.margin_y) cfg.margin_y = 0.0f;
  lg.set_graph_label(std::move(cfg));

  for (const auto& [id, label] : g.node_labels()) {
    lg.set_node(id, label);
    const std::optional<std::string> parent = g.parent(id);
    (void)lg.set_parent(id, parent ? std::optional<std::string_view>(*parent) : std::nullopt);
  }
  for (const Edge& e : g.edges()) {
    const GraphEdge* source = g.edge_with_obj(e);
    if (!source) continue;
    GraphEdge label = *source;
    if (!label.min_length) label.min_length = 1.0f;
    if (!label.weight) label.weight = 1.0f;
    if (!label.width) label.width = 0.0f;
    if (!label.height) label.height = 0.0f;
    if (!label.label_offset) label.label_offset = 10.0f;
    if (!label.label_position) label.label_position = "r";
    (void)lg.set_edge(e.v, e.w, std::move(label));
  }
  return lg;
}

void run_layout(LayoutGraph& lg) {
  make_space_for_edge_labels(lg);
  remove_self_edges(lg);
  acyclic::run(lg);
  nesting_graph::run(lg);
  {
    LayoutGraph flat = util::as_non_compound_graph(lg);
    rank::rank(flat);
    util::transfer_node_edge_labels(flat, lg);
  }
  inject_edge_label_proxies(lg);
  util::remove_empty_ranks(lg);
  nesting_graph::cleanup(lg);
  util::normalize_ranks(lg);
  assign_rank_min_max(lg);
  remove_edge_label_proxies(lg);
  normalize::run(lg);
  parent_dummy_chains::parent_dummy_chains(lg);
  add_border_segments::add_border_segments(lg);
  order::order(lg);
  insert_self_edges(lg);
  coordinate_system::adjust(lg);
  position::position(lg);
  position_self_edges(lg);
  remove_border_nodes(lg);
  normalize::undo(lg);
  fixup_edge_label_coords(lg);
  coordinate_system::undo(lg);
  translate_graph(lg);
  assign_node_intersects(lg);
  reverse_points_for_reversed_edges(lg);
  acyclic::undo(lg);
}

void fixup_edge_label_coords(LayoutGraph& lg) {
  for (const Edge& e : lg.edges()) {
    GraphEdge* label = lg.edge_mut_with_obj(e);
    if (!label || label->x == 0.0f) continue;
    const float off = label->label_offset.value_or(0.0f);
    if (!label->label_position) continue;
    const std::string& pos = *label->label_position;
    if (pos != "l" && pos != "r") continue;
    const float width = label->width.value_or(0.0f) - off;
    label->width = width;
    if (pos == "l") {
      label->x -= off + width / 2.0f;
    } else {
      label->x += off + width / 2.0f;
    }
  }
}

void translate_graph(LayoutGraph& lg) {
  float min_x = std::numeric_limits<float>::infinity();
  float max_x = 0.0f;
  float min_y = std::numeric_limits<float>::infinity();
  float max_y = 0.0f;
  auto take_box = [&](float x, float y, float w, float h) {
    min_x = std::fmin(min_x, x - w / 2.0f);
    max_x = std::fmax(max_x, x + w / 2.0f);
    min_y = std::fmin(min_y, y - h / 2.0f);
    max_y = std::fmax(max_y, y + h / 2.0f);
  };
  for (const auto& [id, n] : lg.node_labels()) take_box(n.x, n.y, n.width, n.height);
  for (const auto& [id, e] : lg.edge_labels()) {
    if (has_label_box(e)) take_box(e.x, e.y, *e.width, *e.height);
  }
  const float mx = lg.graph_label().margin_x.value_or(0.0f);
  const float my = lg.graph_label().margin_y.value_or(0.0f);
  min_x -= mx;
  min_y -= my;

  for (const auto& id : lg.nodes()) {
    GraphNode* n = lg.node_mut(id);
    n->x -= min_x;
    n->y -= min_y;
  }
  for (const Edge& e : lg.edges()) {
    GraphEdge* label = lg.edge_mut_with_obj(e);
    if (!label) continue;
    if (label->points) {
      for (auto& p : *label->points) {
        p.x -= min_x;
        p.y -= min_y;
      }
    }
    if (has_label_box(*label)) {
      label->x -= min_x;
      label->y -= min_y;
    }
  }
  GraphConfig& cfg = lg.graph_label_mut();
  cfg.width = max_x - min_x + mx;
  cfg.height = max_y - min_y + my;
}

void assign_node_intersects(LayoutGraph& lg) {
  for (const Edge& e : lg.edges()) {
    const GraphEdge* source = lg.edge_with_obj(e);
    const GraphNode* nv_ptr = lg.node(e.v);
    const GraphNode* nw_ptr = lg.node(e.w);
    if (!source || !nv_ptr || !nw_ptr) continue;
    GraphEdge label = *source;
    const GraphNode nv = *nv_ptr;
    const GraphNode nw = *nw_ptr;
    Point p1;
    Point p2;
    if (label.points && !label.points->empty()) {
      p1 = label.points->front();
      p2 = label.points->back();
    } else {
      label.points = std::vector<Point>{};
      p1 = Point{nw.x, nw.y};
      p2 = Point{nv.x, nv.y};
    }
    label.points->insert(label.points->begin(), intersect_rect(nv, p1));
    label.points->push_back(intersect_rect(nw, p2));
    (void)lg.set_edge(e.v, e.w, std::move(label), e.name ? std::optional<std::string_view>(*e.name) : std::nullopt);
  }
}

void reverse_points_for_reversed_edges(LayoutGraph& lg) {
  for (const Edge& e : lg.edges()) {
    GraphEdge* label = lg.edge_mut_with_obj(e);
    if (label && label->reversed && *label->reversed && label->points) {
      std::reverse(label->points->begin(), label->points->end());
    }
  }
}

void update_input_graph(LayoutGraph& g, const LayoutGraph& lg) {
  for (const auto& id : g.nodes()) {
    GraphNode* out = g.node_mut(id);
    const GraphNode* in = lg.node(id);
    if (!out || !in) continue;
    out->x = in->x;
    out->y = in->y;
    if (!lg.children(id).empty()) {
      out->width = in->width;
      out->height = in->height;
    }
  }
  for (const Edge& e : g.edges()) {
    GraphEdge* out = g.edge_mut_with_obj(e);
    const GraphEdge* in = lg.edge_with_obj(e);
    if (!out || !in) continue;
    out->points = in->points;
    out->x = in->x;
    out->y = in->y;
  }
  g.graph_label_mut().width = lg.graph_label().width;
  g.graph_label_mut().height = lg.graph_label().height;
}

}  // namespace layered_layout::layout
