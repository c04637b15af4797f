/*
 * Turns a graph with nested clusters into a drawing, writing back node positions, edge points and
 * the overall size. layout_checked refuses input beyond the budget, copies the graph with defaults
 * filled in, runs the phases on that copy and carries the results back by node id and edge key.
 * layout does the same but drops the error, while run_layout runs just the phases on a graph the
 * caller has prepared. The phases hand their results on through the labels of the one working
 * graph, so their order matters.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <limits>
#include <new>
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

// Finds where the line from the centre of n towards p crosses the border of n's box: the side is
// chosen first, then the other offset follows from the slope. For a 40 by 20 box at (0, 0) and p =
// (10, 20), 20 * 20 exceeds 10 * 10, so sy = 10 and sx = 10 * 10 / 20 = 5, giving (5, 10).
Point intersect_rect(const GraphNode& n, const Point& p) {
  const float x = n.x;
  const float y = n.y;
  const float dx = p.x - x;
  const float dy = p.y - y;
  const float hw = n.width / 2.0f;
  const float hh = n.height / 2.0f;
  // With p on the centre there is no direction to follow, so the middle of the right side is used.
  if (dx == 0.0f && dy == 0.0f) return Point{x + hw, y};
  float sx = 0.0f;
  float sy = 0.0f;
  // Comparing slopes by cross-multiplication avoids dividing by dx or by a zero size, and for
  // sizes of 0 or more a true result also means dy is not 0 in the division below.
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

// translate_graph uses this one test both to measure labels and to move them, so the two loops
// there agree on which labels count.
bool has_label_box(const GraphEdge& e) { return e.width && *e.width > 0.0f && e.height && *e.height > 0.0f; }

LayoutError budget_error(LayoutErrorKind kind, std::string what, std::int64_t found, std::int64_t limit) {
  return LayoutError{
      kind, "图布局超出预算：" + std::move(what) + " " + std::to_string(found) + " 超过上限 " + std::to_string(limit)};
}

// Checks on the caller's graph, before anything is built: the nesting depth, and edge lengths
// that are numbers and could fit in the drawing's ranks.
std::expected<void, LayoutError> check_input(const LayoutGraph& g, const Budget& budget) {
  if (g.is_compound()) {
    std::vector<std::pair<std::string, std::size_t>> stack;
    for (auto& top : g.children(graph::ROOT_ID)) stack.emplace_back(std::move(top), 1);
    while (!stack.empty()) {
      auto [id, depth] = std::move(stack.back());
      stack.pop_back();
      std::vector<std::string> children = g.children(id);
      // A node without children is not a nesting level: with cluster a holding cluster b holding
      // node c, a counts as 1, b as 2 and c is skipped.
      if (children.empty()) continue;
      if (depth > budget.max_nesting_depth)
        return std::unexpected(budget_error(LayoutErrorKind::NestingTooDeep, "子图嵌套层级",
                                            static_cast<std::int64_t>(depth),
                                            static_cast<std::int64_t>(budget.max_nesting_depth)));
      for (auto& c : children) stack.emplace_back(std::move(c), depth + 1);
    }
  }
  for (const auto& [edge, label] : g.edge_labels()) {
    (void)edge;
    if (!label.min_length) continue;
    const float len = *label.min_length;
    // NaN has to be caught here, because it would compare false against the limit below and pass.
    if (!std::isfinite(len))
      return std::unexpected(LayoutError{LayoutErrorKind::InvalidEdgeLength, "图布局失败：边的最小长度不是有限数"});
    // The magnitude is tested, so large negative lengths are refused too; a length equal to the
    // limit passes.
    if (std::fabs(len) > static_cast<float>(budget.max_ranks))
      return std::unexpected(budget_error(LayoutErrorKind::TooManyRanks, "边的最小长度",
                                          static_cast<std::int64_t>(std::fabs(len)), budget.max_ranks));
  }
  return {};
}

// Checks once the ranks are known, before the dummy nodes of long edges and the border nodes
// of clusters are made: every rank of every cluster gets two border nodes.
std::expected<void, LayoutError> check_ranks(const LayoutGraph& lg, const Budget& budget) {
  // Held in 64 bits so that the difference of two far-apart ranks cannot overflow.
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool any = false;
  for (const auto& [id, n] : lg.node_labels()) {
    (void)id;
    if (!n.rank) continue;
    lo = any ? std::min<std::int64_t>(lo, *n.rank) : *n.rank;
    hi = any ? std::max<std::int64_t>(hi, *n.rank) : *n.rank;
    any = true;
  }
  // Both end ranks count, so ranks -1 to 3 make 5; a graph without any rank has 0.
  const std::int64_t ranks = any ? hi - lo + 1 : 0;
  if (ranks > budget.max_ranks)
    return std::unexpected(budget_error(LayoutErrorKind::TooManyRanks, "层数", ranks, budget.max_ranks));
  std::int64_t dummies = 0;
  for (const Edge& e : lg.edges()) {
    const GraphNode* v = lg.node(e.v);
    const GraphNode* w = lg.node(e.w);
    if (!v || !w || !v->rank || !w->rank) continue;
    const std::int64_t span = std::abs(std::int64_t{*w->rank} - std::int64_t{*v->rank});
    // An edge from rank 1 to rank 4 spans 3 and needs 2 nodes in between; neighbouring ranks need
    // none.
    if (span > 1) dummies += span - 1;
  }
  for (const auto& [id, n] : lg.node_labels()) {
    (void)id;
    // A cluster covering ranks 2 to 4 adds 2 * 3 = 6, counted against the same limit as the edge
    // dummies.
    if (n.min_rank && n.max_rank && *n.max_rank >= *n.min_rank)
      dummies += 2 * (std::int64_t{*n.max_rank} - std::int64_t{*n.min_rank} + 1);
  }
  if (dummies > budget.max_dummy_nodes)
    return std::unexpected(
        budget_error(LayoutErrorKind::TooManyDummyNodes, "辅助节点数", dummies, budget.max_dummy_nodes));
  return {};
}

// The phases of run_layout; with a budget, the rank check stops the run before the dummy
// nodes are made.
std::expected<void, LayoutError> run_phases(LayoutGraph& lg, const Budget* budget) {
  make_space_for_edge_labels(lg);
  remove_self_edges(lg);
  acyclic::run(lg);
  nesting_graph::run(lg);
  {
    // Ranking works on a flattened copy, so its results reach lg only through the transfer that
    // follows.
    LayoutGraph flat = util::as_non_compound_graph(lg);
    rank::rank(flat);
    util::transfer_node_edge_labels(flat, lg);
  }
  inject_edge_label_proxies(lg);
  util::remove_empty_ranks(lg);
  // The nesting root and edges have to last until ranking is done, since they are what holds
  // clusters together there; they go before the final ranks are counted.
  nesting_graph::cleanup(lg);
  util::normalize_ranks(lg);
  assign_rank_min_max(lg);
  remove_edge_label_proxies(lg);
  // A null budget, as run_layout passes, skips this check and goes straight on.
  if (budget) {
    if (auto ok = check_ranks(lg, *budget); !ok) return ok;
  }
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
  // Must run before the points are reversed: it pairs the first point with e.v and the last with
  // e.w, so on an already reversed list each end would be aimed with the wrong point.
  assign_node_intersects(lg);
  reverse_points_for_reversed_edges(lg);
  acyclic::undo(lg);
  return {};
}

}  // namespace

// Works on a copy and touches g only in update_input_graph, so a graph that a check refuses, or a
// phase that throws, leaves g as it was. Standard exceptions are turned into error values.
std::expected<void, LayoutError> layout_checked(LayoutGraph& g, const Budget& budget) {
  try {
    if (auto ok = check_input(g, budget); !ok) return ok;
    LayoutGraph lg = build_layout_graph(g);
    if (auto ok = run_phases(lg, &budget); !ok) return ok;
    update_input_graph(g, lg);
    return {};
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to be reached.
    return std::unexpected(LayoutError{LayoutErrorKind::OutOfMemory, "图布局失败：内存不足"});
  } catch (const std::exception& e) {
    return std::unexpected(LayoutError{LayoutErrorKind::Failed, std::string("图布局失败：") + e.what()});
  }
}

// A refused or failed layout gives the caller no sign here; use layout_checked where that matters.
void layout(LayoutGraph& g) { (void)layout_checked(g); }

LayoutGraph build_layout_graph(const LayoutGraph& g) {
  LayoutGraph lg(graph::GraphOption{true, true, true});
  GraphConfig cfg = g.graph_label();
  // Only absent settings are filled in, so an explicit 0 from the caller stays 0.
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
    // The defaults go into a copy of the label; the caller's edge is left alone.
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

// Has neither the budget checks nor the exception handling of layout_checked: whatever a phase
// throws reaches the caller.
void run_layout(LayoutGraph& lg) { (void)run_phases(lg, nullptr); }

// Takes the label offset out of the width and moves the label to its side of the edge. With x =
// 100, width 60 and offset 10, the width becomes 50 and x becomes 65 for "l" or 135 for "r".
void fixup_edge_label_coords(LayoutGraph& lg) {
  for (const Edge& e : lg.edges()) {
    GraphEdge* label = lg.edge_mut_with_obj(e);
    if (!label || label->x == 0.0f) continue;
    const float off = label->label_offset.value_or(0.0f);
    if (!label->label_position) continue;
    const std::string& pos = *label->label_position;
    if (pos != "l" && pos != "r") continue;
    // The shift below uses this reduced width, so the subtraction has to come first.
    const float width = label->width.value_or(0.0f) - off;
    label->width = width;
    if (pos == "l") {
      label->x -= off + width / 2.0f;
    } else {
      label->x += off + width / 2.0f;
    }
  }
}

// Shifts the drawing so that its box starts at the margins, and records its size. With a box from
// x = -30 to 70 and a margin of 10, min_x becomes -40, the left border lands on 10 and the width
// is 70 + 40 + 10 = 120. Node and label boxes set the bounds; edge points are only moved.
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
  // Folding the margin into the minimum lets one subtraction place everything; the size below then
  // adds just the far margin.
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

// Adds a border point at each end of every edge whose two nodes are found, aimed at the nearest
// bend.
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
      // Without bends each end aims at the other node's centre: 40 by 20 boxes at (0, 0) and (0,
      // 100) get the points (0, 10) and (0, 90).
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

// Walks the nodes and edges of g, not of lg, so helper nodes that exist only in the working graph
// are not carried over.
void update_input_graph(LayoutGraph& g, const LayoutGraph& lg) {
  for (const auto& id : g.nodes()) {
    GraphNode* out = g.node_mut(id);
    const GraphNode* in = lg.node(id);
    if (!out || !in) continue;
    out->x = in->x;
    out->y = in->y;
    // Only a node with children takes its size from the layout; a leaf keeps the caller's size.
    if (!lg.children(id).empty()) {
      out->width = in->width;
      out->height = in->height;
    }
  }
  for (const Edge& e : g.edges()) {
    GraphEdge* out = g.edge_mut_with_obj(e);
    const GraphEdge* in = lg.edge_with_obj(e);
    if (!out || !in) continue;
    // Label width and height are not copied, so the offset that fixup_edge_label_coords removed
    // does not show up in g.
    out->points = in->points;
    out->x = in->x;
    out->y = in->y;
  }
  g.graph_label_mut().width = lg.graph_label().width;
  g.graph_label_mut().height = lg.graph_label().height;
}

}  // namespace layered_layout::layout
