/*
 * Turns a parsed flowchart into a placed drawing: measured nodes, subgraph boxes, routed edges and
 * a total size. new_with_options first walks the statements into the engine's tables, and the
 * const layout methods then only read those tables. place_with_layered builds a graph without the
 * edges that close cycles, has it laid out and reads centres, routes and label places into a
 * Placement. correct_placement then shifts centres and drags routes after them, and result_of
 * builds the boxes, routes the edges and moves the whole into the margin. These steps must run in
 * that order, because each works on what the one before left in the same Placement.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <queue>
#include <unordered_set>

#include <layered_layout/layout.hpp>
#include <layered_layout/records.hpp>
#include <mermaid_to_svg/layout.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::layout {
namespace {

using ast::NodeShape;

// Start value for running minima, and negated for maxima, so that the first real coordinate
// replaces it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values handed to the layered layout are 32-bit floats; a value beyond their range is
// clamped instead of converted (which would be undefined), and NaN becomes 0.
float narrow(double v) {
  // NaN has to be caught before the clamp: its comparisons are false for NaN, which would pass
  // through unchanged.
  if (std::isnan(v)) return 0;
  return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The one place that runs the layered layout. It may refuse an input beyond its budget;
// whatever it throws becomes a message here.
std::optional<std::string> run_layered_layout(layered_layout::LayoutGraph& g) {
  // A returned error and a thrown exception come out in the same form, so the caller has one thing
  // to test: nullopt means the graph now holds its layout, a string says why it does not.
  try {
    // Diagram text is untrusted: the budgeted entry refuses graphs whose layout would take
    // unbounded time or memory instead of running them.
    if (auto done = layered_layout::layout::layout_checked(g); !done) return done.error().message;
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    // Reached by a thrown value that is not a std::exception and so carries no text to pass on.
    return std::string("layout failed");
  }
}

// Drags a polyline along when its end nodes moved after the layered layout placed it: the
// first point moves with the source, the last with the target, and the points between by
// the two moves mixed in proportion to how far along the line they lie. A route that ran
// from its source to its target keeps doing so, and a line whose ends did not move stays
// exactly as it was.
struct Drag {
  // Has one entry per point of the route the Drag was built from, so it can be indexed alongside
  // that route.
  std::vector<double> along;  // arc-length share of each point, 0 at the start, 1 at the end
  Point from_move, to_move;

  // Sums segment lengths first, then divides by the total. The route (0,0), (30,0), (30,10) has
  // running lengths 0, 30, 40 and so the shares 0, 0.75, 1. It must be built from the route as it
  // was before the drag.
  Drag(const std::vector<Point>& pts, Point from_move, Point to_move) : from_move(from_move), to_move(to_move) {
    along.assign(pts.size(), 0);
    double total = 0;
    for (std::size_t k = 1; k < pts.size(); ++k) {
      total += std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
      along[k] = total;
    }
    for (std::size_t k = 0; k < pts.size(); ++k) {
      // When all points coincide there is no length to divide by, so the shares are spread evenly
      // by index: three such points get 0, 0.5, 1. A single point gets 0 and moves with the
      // source.
      along[k] = total > 0 ? along[k] / total : (pts.size() > 1 ? static_cast<double>(k) / (pts.size() - 1) : 0);
    }
  }
  // At t = 0 the point takes the whole source move, at t = 1 the whole target move. With a source
  // move of (10,0), a still target and t = 0.75, the point goes 2.5 to the right.
  Point moved(Point p, double t) const {
    return {p.x + (1 - t) * from_move.x + t * to_move.x, p.y + (1 - t) * from_move.y + t * to_move.y};
  }
  // The share along the line of the point on it nearest to p.
  double share_of(const std::vector<Point>& pts, Point p) const {
    // Without a segment there is nothing to project on; 0.5 makes the label follow both ends
    // equally.
    if (pts.size() < 2) return 0.5;
    double best = std::numeric_limits<double>::infinity(), share = 0.5;
    for (std::size_t k = 1; k < pts.size(); ++k) {
      const Point a = pts[k - 1], b = pts[k];
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      // Projects p on the segment's line and clamps to the segment, so u is 0 at a and 1 at b. A
      // segment of zero length counts as its start point, which avoids a division by zero.
      const double u = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
      const double d = std::hypot(a.x + u * dx - p.x, a.y + u * dy - p.y);
      // The strict comparison keeps the earlier segment on a tie. The share is interpolated
      // between the segment's ends: halfway along one that runs from 0 to 0.75 gives 0.375.
      if (d < best) best = d, share = along[k - 1] + u * (along[k] - along[k - 1]);
    }
    return share;
  }
};

// Whether a label box of size (w, h) centred at c overlaps a node's box.
bool label_on_node(Point c, double w, double h, const LayoutNode& n) {
  // Node x and y are centres, hence the half sizes on both sides. The comparisons are strict, so
  // boxes that merely touch do not overlap: a label 40 wide centred at x = 100 begins at 80 and is
  // clear of a node that ends at 80.
  return c.x - w / 2 < n.x + n.width / 2 && c.x + w / 2 > n.x - n.width / 2 && c.y - h / 2 < n.y + n.height / 2 &&
         c.y + h / 2 > n.y - n.height / 2;
}

// The point at arc length `at` along a polyline.
Point point_along(const std::vector<Point>& pts, double at) {
  // Uses up `at` segment by segment. On (0,0), (30,0), (30,10) with at = 35, the first segment
  // takes 30, and the remaining 5 of 10 gives (30,5).
  for (std::size_t k = 1; k < pts.size(); ++k) {
    const double len = std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
    // The last segment accepts whatever is left, so a length past the end, even by a rounding
    // error, yields the end point.
    if (at <= len || k + 1 == pts.size()) {
      const double t = len > 0 ? std::clamp(at / len, 0.0, 1.0) : 0;
      return {pts[k - 1].x + (pts[k].x - pts[k - 1].x) * t, pts[k - 1].y + (pts[k].y - pts[k - 1].y) * t};
    }
    at -= len;
  }
  // Only a line with fewer than two points gets here.
  return pts.empty() ? Point{} : pts.front();
}

// A label box that covers a node slides along its edge to the nearest place, either way,
// where it covers none; without such a place it stays.
void keep_label_off_nodes(LayoutEdge& e, std::pair<double, double> size,
                          const std::map<std::string, LayoutNode>& nodes) {
  // Without a label centre there is nothing to move, and without a segment there is nowhere to
  // slide to.
  if (!e.label_center || e.points.size() < 2) return;
  // Tests against every node, the edge's own two ends included, so a label does not slide onto the
  // node its edge leaves or enters.
  const auto clear = [&](Point c) {
    for (const auto& [id, n] : nodes) {
      if (label_on_node(c, size.first, size.second, n)) return false;
    }
    return true;
  };
  if (clear(*e.label_center)) return;
  // Finds `start`, the arc length of the point on the route nearest to the label. The search below
  // walks away from there in both directions.
  double total = 0, start = 0, best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < e.points.size(); ++k) {
    const Point a = e.points[k - 1], b = e.points[k];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double u =
        len2 > 0 ? std::clamp(((e.label_center->x - a.x) * dx + (e.label_center->y - a.y) * dy) / len2, 0.0, 1.0) : 0;
    const double d = std::hypot(a.x + u * dx - e.label_center->x, a.y + u * dy - e.label_center->y);
    // total still excludes this segment here, so the part covered within it is added; total itself
    // grows only afterwards.
    if (d < best) best = d, start = total + u * std::sqrt(len2);
    total += std::sqrt(len2);
  }
  // Steps of 2 units, or fewer and longer ones on a long edge, so a label costs at most
  // 2 × 64 trials.
  const double step = std::max(2.0, total / 64);
  // An edge 100 long is tried every 2 units, one 640 long every 10. The loop runs up to the full
  // length because the label may sit at one end and the only free place at the other.
  for (double off = step; off <= total; off += step) {
    // The place nearer the source is tried first, so it wins when both are equally far away. A
    // place beyond either end of the route is skipped, not clamped, which would try the end point
    // again and again.
    for (const double at : {start - off, start + off}) {
      if (at < 0 || at > total) continue;
      const Point c = point_along(e.points, at);
      if (clear(c)) {
        e.label_center = c;
        return;
      }
    }
  }
}

// The standard library has no hash for pairs. The factor makes the order of the two ids count, so
// an edge and its reverse do not collide as a matter of course.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
  }
};
using PairSet = std::unordered_set<std::pair<std::string, std::string>, PairHash>;

}  // namespace

// One state shape at any nesting depth is enough to switch the whole diagram to the state sizes
// and rank method.
bool graph_contains_state_shapes(const std::vector<ast::Statement>& statements) {
  for (const auto& s : statements) {
    if (const auto* n = std::get_if<ast::Node>(&s)) {
      if (ast::is_state_shape(n->shape)) return true;
    } else if (const auto* sub = std::get_if<ast::Subgraph>(&s)) {
      if (graph_contains_state_shapes(sub->statements)) return true;
    }
  }
  return false;
}

// NaN, infinity, zero and negative sizes fall back to 16, so the measurements that multiply by the
// font size start from a finite, positive number.
double LayoutEngine::font() const {
  return std::isfinite(options.font_size) && options.font_size > 0 ? options.font_size : 16;
}

// Labels are drawn at the font size in the views' face; a unit is that face's cell, for state
// diagrams too.
double LayoutEngine::unit() const { return text_wrap::cell_width(font()); }

// Wraps the label, takes the widest line as w and the stacked lines as t, then adds what the shape
// needs around that text. The sizes returned are the ones the layered layout reserves and
// result_of draws, so a change here moves the whole diagram.
std::pair<double, double> LayoutEngine::measure_node(std::string_view label, NodeShape shape) const {
  const double f = font();
  const double u = unit();
  const auto lines = text_wrap::wrap_text_lines(label, options.wrap_width, u);
  double w = 0, t = 0;
  for (const auto& line : lines) w = std::max(w, text_wrap::line_width_words(line, u));
  if (!lines.empty()) t = f * 24 * 0.0625 + f * 1.1 * static_cast<double>(lines.size() - 1);
  const double p = options.padding;
  // State diagrams have their own sizes for a few shapes, with lower bounds so that short labels
  // still give a usable box. Shapes not named here leave this switch and get the general sizes
  // below.
  if (has_state_shapes) {
    switch (shape) {
      case NodeShape::RoundedRect: return {std::max(w + 6, 32.0), std::max(t + 16, 40.0)};
      case NodeShape::Rhombus: {
        const double d = std::max({w + 18, t + 18, 40.0});
        return {d, d};
      }
      case NodeShape::StateStart:
      case NodeShape::StateEnd: return {14, 14};
      case NodeShape::ForkJoin: return {70, 7};
      default: break;
    }
  }
  switch (shape) {
    case NodeShape::Rectangle: return {w + 4 * p, t + 2 * p};
    case NodeShape::RoundedRect: return {w + 2 * p, t + 2 * p};
    case NodeShape::Stadium:
    case NodeShape::Asymmetric: {
      // The width depends on the height, so h comes first: text of 100 by 24 with padding 15 gives
      // h = 39 and a width of 100 + 15 + 9.75 = 124.75.
      const double h = t + p;
      return {w + p + h / 4, h};
    }
    case NodeShape::Rhombus: {
      // A box of a by b just fits into a diamond whose diagonals are a + b, since its corner then
      // lies on the diamond's side. Hence the padded width and height are added rather than
      // compared.
      const double d = (w + p) + (t + p);
      return {d, d};
    }
    case NodeShape::Hexagon: return {(w + 2.5 * p) * 7 / 6, t + p};
    case NodeShape::Subroutine: return {w + p + 16, t + p};
    case NodeShape::Cylinder: {
      const double cw = w + p;
      // r grows with the width but stays below 25: a width of 100 gives 50 / 4.5, about 11.1, and
      // so adds about 33.3 to the height.
      const double r = (cw / 2) / (cw / 50 + 2.5);
      return {cw, t + p + 3 * r};
    }
    case NodeShape::Circle: return {w + p, w + p};
    // State shapes without state mode cannot occur (their presence sets the mode).
    case NodeShape::StateStart:
    case NodeShape::StateEnd: return {14, 14};
    case NodeShape::ForkJoin: return {70, 7};
  }
  // Guards against a shape value that no case names; it gets the size of a rectangle.
  return {w + 4 * p, t + 2 * p};
}

// nullopt means the label takes up no space. The layered layout, the step that moves labels off
// nodes and the final extent all ask this one function, so they agree on how large a label is. One
// line at font size 16 is 24 + 4 = 28 high.
std::optional<std::pair<double, double>> LayoutEngine::edge_label_dimensions(std::string_view label) const {
  if (unicode_text::trim(label).empty()) return std::nullopt;
  const double f = font();
  const double u = unit();
  const auto lines = text_wrap::wrap_text_lines(label, options.wrap_width, u);
  if (lines.empty()) return std::nullopt;
  double w = 0;
  for (const auto& line : lines) w = std::max(w, text_wrap::line_width_words(line, u));
  return std::pair{w + 4, f * 24 * 0.0625 + f * 1.1 * static_cast<double>(lines.size() - 1) + 4};
}

// The first fill and the first stroke in the id's style list win; a colour the list lacks stays
// unset, as do both for an id without styles.
std::pair<std::optional<std::string>, std::optional<std::string>> LayoutEngine::get_node_colors(
    std::string_view id) const {
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  const auto it = node_styles.find(std::string(id));
  if (it == node_styles.end()) return out;
  for (const auto& [prop, value] : it->second) {
    if (prop == "fill" && !out.first) out.first = value;
    if (prop == "stroke" && !out.second) out.second = value;
  }
  return out;
}

bool LayoutEngine::is_subgraph(std::string_view id) const { return subgraph_index.contains(std::string(id)); }

// Gives an id known only from an edge a rectangle with the id as its text. If a labelled
// declaration follows, collect_nodes_and_edges replaces text, size and shape but keeps the order
// number taken here.
void LayoutEngine::ensure_node_exists(const std::string& id) {
  if (is_subgraph(id) || nodes.contains(id)) return;
  const auto [w, h] = measure_node(id, NodeShape::Rectangle);
  nodes[id] = NodeInfo{id, id, w, h, next_order++, NodeShape::Rectangle};
}

// Fills the tables in statement order, depth first. That order matters: it hands out the order
// numbers that later fix how nodes are visited, and the first subgraph to mention a node becomes
// its parent.
void LayoutEngine::collect_nodes_and_edges(const std::vector<ast::Statement>& statements,
                                           const std::optional<std::string>& parent) {
  for (const auto& s : statements) {
    if (const auto* n = std::get_if<ast::Node>(&s)) {
      if (is_subgraph(n->id)) continue;
      const auto existing = nodes.find(n->id);
      // A repeated mention without a label changes nothing, so a bare id further down does not
      // wipe out the text and shape given earlier.
      if (existing == nodes.end() || n->label) {
        const std::string text = n->label ? *n->label : n->id;
        const auto [w, h] = measure_node(text, n->shape);
        // A node that is described again keeps its place in the order: one first seen as number 0
        // in an edge is still number 0 after its label arrives.
        const std::size_t order = existing != nodes.end() ? existing->second.order : next_order++;
        nodes[n->id] = NodeInfo{n->id, text, w, h, order, n->shape};
      }
      // The first subgraph to claim a node keeps it. A mention at the top level claims nothing, so
      // a subgraph further down can still take the node in.
      if (parent && !node_parent.contains(n->id)) node_parent[n->id] = *parent;
    } else if (const auto* e = std::get_if<ast::Edge>(&s)) {
      ensure_node_exists(e->from);
      ensure_node_exists(e->to);
      if (parent) {
        // Being named by an edge inside a subgraph is enough to become its member, even without a
        // declaration there.
        for (const std::string* id : {&e->from, &e->to}) {
          if (!is_subgraph(*id) && !node_parent.contains(*id)) node_parent[*id] = *parent;
        }
      }
      // Both tables keep parallel edges as repeated entries and use the ids as written, so an edge
      // to a subgraph is listed under the subgraph's id.
      successors[e->from].push_back(e->to);
      predecessors[e->to].push_back(e->from);
      edges.push_back(EdgeInfo{e->from, e->to, e->label, e->kind});
    } else if (const auto* sub = std::get_if<ast::Subgraph>(&s)) {
      // Must run before the push_back, while size() is still the index the new entry will get. For
      // a repeated id the index of the first entry stays.
      subgraph_index.try_emplace(sub->id, subgraphs.size());
      subgraphs.push_back(SubgraphInfo{sub->id, sub->label ? sub->label : std::optional<std::string>(sub->id), parent});
      // The subgraph is registered before its body is walked, so statements inside already
      // recognise its id.
      collect_nodes_and_edges(sub->statements, sub->id);
    } else if (const auto* st = std::get_if<ast::Style>(&s)) {
      // A later style statement for the same id replaces the earlier list as a whole instead of
      // adding to it.
      node_styles[st->node_id] = st->styles;
    }
  }
}

// Options and the state flag are set before the walk because measure_node reads both while nodes
// are collected. The engine keeps only a pointer to the graph and reads its direction during the
// layout, so the graph must outlive the engine's use.
LayoutEngine LayoutEngine::new_with_options(const ast::FlowchartGraph& graph, LayoutOptions options) {
  LayoutEngine e;
  e.graph = &graph;
  e.options = options;
  e.has_state_shapes = graph_contains_state_shapes(graph.statements);
  e.collect_nodes_and_edges(graph.statements, std::nullopt);
  return e;
}

// Order numbers are unique, since a new node takes the next one, so the sort has no ties and gives
// the same result on each run.
std::vector<std::string> LayoutEngine::ids_by_order() const {
  std::vector<const NodeInfo*> sorted;
  sorted.reserve(nodes.size());
  for (const auto& [id, info] : nodes) sorted.push_back(&info);
  std::sort(sorted.begin(), sorted.end(), [](const NodeInfo* a, const NodeInfo* b) { return a->order < b->order; });
  std::vector<std::string> out;
  out.reserve(sorted.size());
  for (const NodeInfo* n : sorted) out.push_back(n->id);
  return out;
}

// Finds the edges that lead back to a node on the current depth-first path. With A to B, B to C
// and C to A, the walk from A reports only C to A, and dropping it leaves no cycle. An edge from a
// node to itself is reported too. Which edge of a cycle is picked depends on where the walk
// starts, so the order of the passes below affects the drawing.
std::vector<std::pair<std::string, std::string>> LayoutEngine::back_edges() const {
  std::unordered_set<std::string> visited;
  std::unordered_set<std::string> on_path;
  std::vector<std::pair<std::string, std::string>> back;
  PairSet seen;
  // Depth-first walk with an explicit stack, so deep chains cannot exhaust the call stack.
  const auto walk = [&](const std::string& start) {
    if (visited.contains(start)) return;
    // The frames point at strings held by the successor table and by the caller's lists; none of
    // these change during the walk.
    struct Frame {
      const std::string* id;
      const std::vector<std::string>* succ;
      std::size_t next;
    };
    static const std::vector<std::string> kNone;
    const auto succ_of = [&](const std::string& id) {
      const auto it = successors.find(id);
      return it == successors.end() ? &kNone : &it->second;
    };
    std::vector<Frame> stack;
    visited.insert(start);
    on_path.insert(start);
    stack.push_back({&start, succ_of(start), 0});
    while (!stack.empty()) {
      // This reference dies when the stack grows, so f must not be used after the push_back at the
      // end of the loop body.
      Frame& f = stack.back();
      if (f.next == f.succ->size()) {
        // A finished node leaves the path but stays visited: a later edge to it joins two branches
        // and closes no cycle.
        on_path.erase(*f.id);
        stack.pop_back();
        continue;
      }
      const std::string& s = (*f.succ)[f.next++];
      const std::string& from = *f.id;
      if (on_path.contains(s)) {
        // Parallel edges would report the same pair again; the set lets it through once.
        if (seen.insert({from, s}).second) back.emplace_back(from, s);
      } else if (!visited.contains(s)) {
        visited.insert(s);
        on_path.insert(s);
        stack.push_back({&s, succ_of(s), 0});
      }
    }
  };
  // Pass 1 starts at the nodes nothing points to, in first-mention order.
  const std::vector<std::string> ordered = ids_by_order();
  bool started = false;
  for (const std::string& id : ordered) {
    if (!predecessors.contains(id)) {
      walk(id);
      started = true;
    }
  }
  // When each node has something pointing at it, the walk needs some entry point and takes the
  // source of the first edge.
  if (!started && !edges.empty()) walk(edges.front().from);
  std::vector<std::string> rest;
  for (const std::string& id : ordered) {
    if (!visited.contains(id)) rest.push_back(id);
  }
  // What is left is reachable from none of the starts so far. It is visited in id order, and walk
  // skips ids that an earlier one has reached in the meantime.
  std::sort(rest.begin(), rest.end());
  for (const std::string& id : rest) walk(id);
  return back;
}

// Takes nodes whose incoming edges are all dealt with and pushes their successors at least one
// rank further. With A to B, B to C and A to C, the ranks are 0, 1 and 2: C follows the longer
// way. The back edges must be passed in, because a node on a cycle would never become ready.
std::unordered_map<std::string, int> LayoutEngine::longest_path_ranks_without_back_edges(
    const std::vector<std::pair<std::string, std::string>>& back) const {
  const PairSet back_set(back.begin(), back.end());
  std::unordered_map<std::string, std::vector<std::size_t>> kept_out;  // from -> edge indexes
  std::unordered_map<std::string, int> indegree;
  for (const auto& [id, info] : nodes) indegree[id] = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const EdgeInfo& e = edges[i];
    if (back_set.contains({e.from, e.to})) continue;
    kept_out[e.from].push_back(i);
    // Counts parallel edges one by one; the loop below also takes them off one by one, so the
    // count still reaches zero.
    if (nodes.contains(e.to)) ++indegree[e.to];
  }
  using Entry = std::pair<std::size_t, const std::string*>;  // order, id
  // std::greater turns the queue round, so the node mentioned first comes out first.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
  for (const auto& [id, info] : nodes) {
    if (indegree[id] == 0) ready.push({info.order, &info.id});
  }
  std::unordered_map<std::string, int> rank;
  for (const auto& [id, info] : nodes) rank[id] = 0;
  while (!ready.empty()) {
    const std::string& u = *ready.top().second;
    ready.pop();
    const int r = rank[u] + 1;
    const auto out = kept_out.find(u);
    if (out == kept_out.end()) continue;
    for (const std::size_t i : out->second) {
      const auto v = nodes.find(edges[i].to);
      if (v == nodes.end()) continue;
      rank[v->first] = std::max(rank[v->first], r);
      // The node is queued only after its last incoming edge, when its rank can no longer rise.
      if (--indegree[v->first] == 0) ready.push({v->second.order, &v->second.id});
    }
  }
  return rank;
}

// Estimates the layout's size from the ranks alone, without running it: one cell per node and
// subgraph, one for each rank an edge passes over, and two for each rank a subgraph spans.
std::size_t LayoutEngine::estimated_layout_cells() const {
  const auto ranks = longest_path_ranks_without_back_edges(back_edges());
  std::size_t cells = nodes.size() + subgraphs.size();
  for (const EdgeInfo& e : edges) {
    const auto a = ranks.find(e.from);
    const auto b = ranks.find(e.to);
    if (a != ranks.end() && b != ranks.end()) {
      const int span = a->second > b->second ? a->second - b->second : b->second - a->second;
      // An edge from rank 0 to rank 4 passes three ranks and adds 3; one between neighbouring
      // ranks or within a rank adds nothing. The span is taken without sign, so back edges count
      // as well.
      cells += static_cast<std::size_t>(span > 1 ? span - 1 : 0);
    }
  }
  // A subgraph spans at least the ranks of its own members; nesting adds to its parents.
  std::unordered_map<std::string, std::pair<int, int>> span_of;
  for (const auto& [id, parent] : node_parent) {
    const auto r = ranks.find(id);
    if (r == ranks.end()) continue;
    auto [it, fresh] = span_of.try_emplace(parent, r->second, r->second);
    if (!fresh) it->second = {std::min(it->second.first, r->second), std::max(it->second.second, r->second)};
  }
  // Bottom up, so that a child has widened its parent's span before the parent is counted. Members
  // on ranks 1 to 3 add 2 × 3 = 6.
  for (const std::string& id : subgraph_ids_bottom_up()) {
    const auto own = span_of.find(id);
    // A subgraph with no ranked node in it or below it has no span and adds nothing here.
    if (own == span_of.end()) continue;
    cells += 2 * static_cast<std::size_t>(own->second.second - own->second.first + 1);
    const auto& parent = subgraphs[subgraph_index.at(id)].parent;
    if (!parent) continue;
    auto [it, fresh] = span_of.try_emplace(*parent, own->second);
    if (!fresh) {
      it->second = {std::min(it->second.first, own->second.first), std::max(it->second.second, own->second.second)};
    }
  }
  return cells;
}

namespace {

// Child lists of the subgraph tree; "" holds the roots.
std::unordered_map<std::string, std::vector<std::string>> child_table(const std::vector<SubgraphInfo>& subgraphs) {
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& s : subgraphs) children[s.parent.value_or("")].push_back(s.id);
  return children;
}

// Children before parents; each id once, so repeated or self-nested ids cannot make the walk
// loop or grow exponentially. An explicit stack keeps deep nesting off the call stack.
std::vector<std::string> children_first(const std::vector<SubgraphInfo>& subgraphs) {
  const auto children = child_table(subgraphs);
  std::unordered_set<std::string> visited;
  std::vector<std::string> out;
  static const std::vector<std::string> kNone;
  const auto kids = [&](const std::string& id) -> const std::vector<std::string>& {
    const auto it = children.find(id);
    return it == children.end() ? kNone : it->second;
  };
  for (const std::string& root : kids("")) {
    if (visited.contains(root)) continue;
    std::vector<std::pair<const std::string*, std::size_t>> stack{{&root, 0}};
    visited.insert(root);
    while (!stack.empty()) {
      // Both names refer into the stack, so they are invalid after the push_back below; the
      // continue makes sure neither is used again in that round.
      auto& [id, next] = stack.back();
      const auto& list = kids(*id);
      if (next < list.size()) {
        const std::string& child = list[next++];
        if (!visited.contains(child)) {
          visited.insert(child);
          stack.push_back({&child, 0});
        }
        continue;
      }
      out.push_back(*id);
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace

// The reverse of children_first puts parents first and also turns siblings round: a, b, outer
// becomes outer, b, a.
std::vector<std::string> LayoutEngine::subgraph_ids_in_mermaid_order() const {
  auto out = children_first(subgraphs);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> LayoutEngine::subgraph_ids_bottom_up() const { return children_first(subgraphs); }

// Lists direct members only; a node in a nested subgraph belongs to the inner one.
std::vector<std::string> LayoutEngine::nodes_in_subgraph_by_order(std::string_view subgraph) const {
  std::vector<std::string> out;
  for (const std::string& id : ids_by_order()) {
    const auto it = node_parent.find(id);
    if (it != node_parent.end() && it->second == subgraph) out.push_back(id);
  }
  return out;
}

// What the layered layout placed, as the corrections leave it: handed from the graph build
// to the corrections and on to the result.
struct LayoutEngine::Placement {
  ast::Direction direction = ast::Direction::TopDown;
  std::vector<std::pair<std::string, std::string>> back;
  PairSet back_set;
  // Node ids in first-mention order, and the members of every subgraph in that order.
  std::vector<std::string> ordered;
  // Holds direct members only. A subgraph without any has no entry, so lookups must allow for a
  // miss.
  std::unordered_map<std::string, std::vector<std::string>> members;
  // Each edge's ends as given to the layered layout (none for a back edge or a loop).
  std::vector<std::optional<std::pair<std::string, std::string>>> layered_ends;
  // Also holds the places of the subgraph ids that went into the graph, so readers look an id up
  // in nodes before treating it as a node.
  std::unordered_map<std::string, Point> centres;
  std::vector<std::string> centre_order;  // the graph's node order
  // Like label_positions, keyed by the edge's index in edges; an edge the layered layout did not
  // place has no entry.
  std::unordered_map<std::size_t, std::vector<Point>> route_points;
  std::unordered_map<std::size_t, Point> label_positions;

  bool is_back(const EdgeInfo& e) const { return back_set.contains({e.from, e.to}); }
};

// Drops the failure message and returns an empty result; a caller that needs the reason uses
// try_compute_with_layered.
LayoutResult LayoutEngine::compute_with_layered() const {
  auto r = try_compute_with_layered();
  return r ? std::move(*r) : LayoutResult{};
}

std::expected<LayoutResult, std::string> LayoutEngine::try_compute_with_layered() const {
  auto placement = place_with_layered();
  if (!placement) return std::unexpected(std::move(placement.error()));
  correct_placement(*placement);
  return result_of(*placement);
}

// The layered layout's graph built from the flowchart (subgraph ends of an edge moved to a
// member, back edges left out), laid out and read back.
std::expected<LayoutEngine::Placement, std::string> LayoutEngine::place_with_layered() const {
  Placement p;
  p.direction = graph ? graph->direction : ast::Direction::TopDown;
  const ast::Direction direction = p.direction;
  // 1. Back edges.
  p.back = back_edges();
  // The list keeps the order of discovery for the ranking, the set answers is_back quickly for
  // each edge.
  p.back_set = PairSet(p.back.begin(), p.back.end());

  // Members of every subgraph in first-mention order, computed once.
  p.ordered = ids_by_order();
  const std::vector<std::string>& ordered = p.ordered;
  auto& members = p.members;
  for (const std::string& id : ordered) {
    const auto it = node_parent.find(id);
    if (it != node_parent.end()) members[it->second].push_back(id);
  }
  // Which members point to, or are pointed at by, a member of the same subgraph.
  std::unordered_set<std::string> inner_from, inner_to;
  // Only edges between two members of the same subgraph count. A member absent from inner_from is
  // an exit of its subgraph, one absent from inner_to an entry.
  for (const EdgeInfo& e : edges) {
    const auto pf = node_parent.find(e.from);
    const auto pt = node_parent.find(e.to);
    if (pf != node_parent.end() && pt != node_parent.end() && pf->second == pt->second) {
      inner_from.insert(e.from);
      inner_to.insert(e.to);
    }
  }
  // Picks the node that stands in for a subgraph at one end of an edge: as source the last member
  // that points to no other member, as target the first that none points at. With A to B to C
  // inside, an edge out of the subgraph starts at C and an edge into it ends at A.
  const auto layered_edge_endpoint = [&](const std::string& id, bool at_source) -> std::optional<std::string> {
    if (!is_subgraph(id)) return id;
    const auto m = members.find(id);
    if (m == members.end() || m->second.empty()) return std::nullopt;
    const auto& list = m->second;
    if (at_source) {
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!inner_from.contains(*it)) return *it;
      }
      // When each member points to another, as in a ring, the last one is taken; for a target it
      // is likewise the first.
      return list.back();
    }
    for (const auto& member : list) {
      if (!inner_to.contains(member)) return member;
    }
    return list.front();
  };

  // 2. Graph and graph label.
  layered_layout::LayoutGraph g(graph::GraphOption{true, true, true});
  layered_layout::GraphConfig cfg;
  switch (direction) {
    case ast::Direction::TopDown: cfg.rank_direction = "tb"; break;
    case ast::Direction::BottomUp: cfg.rank_direction = "bt"; break;
    case ast::Direction::LeftRight: cfg.rank_direction = "lr"; break;
    case ast::Direction::RightLeft: cfg.rank_direction = "rl"; break;
  }
  if (has_state_shapes) cfg.rank_method = "longest-path";
  cfg.node_separation = narrow(options.node_spacing);
  cfg.edge_separation = 20.0f;
  cfg.rank_separation = narrow(options.rank_spacing);
  cfg.margin_x = 8.0f;
  cfg.margin_y = 8.0f;
  g.set_graph_label(cfg);
  // 3. Cluster nodes; 4. real nodes.
  for (const std::string& id : subgraph_ids_in_mermaid_order()) g.set_node(id, layered_layout::GraphNode{});
  for (const std::string& id : ordered) {
    const NodeInfo& info = nodes.at(id);
    layered_layout::GraphNode n;
    n.width = narrow(info.width);
    n.height = narrow(info.height);
    g.set_node(id, n);
  }
  // 5. Nesting.
  for (const std::string& id : ordered) {
    // Nesting waits until the nodes and subgraphs are all in the graph, so both ids exist when
    // they are linked.
    const auto it = node_parent.find(id);
    if (it != node_parent.end()) (void)g.set_parent(id, std::string_view(it->second));
  }
  for (const SubgraphInfo& s : subgraphs) {
    if (s.parent) (void)g.set_parent(s.id, std::string_view(*s.parent));
  }
  // 6. Edges.
  auto& layered_ends = p.layered_ends;
  // Sized to match edges, so index i means the same edge in both. An entry left empty marks an
  // edge the layered layout is not given.
  layered_ends.resize(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const EdgeInfo& e = edges[i];
    if (p.is_back(e)) continue;
    const std::string v = layered_edge_endpoint(e.from, true).value_or(e.from);
    const std::string w = layered_edge_endpoint(e.to, false).value_or(e.to);
    if (v == w) continue;
    layered_layout::GraphEdge label;
    label.label_position = "c";
    if (e.label) {
      // A blank label gets no size, so the layout keeps no room for it and no label place is read
      // back.
      if (const auto size = edge_label_dimensions(*e.label)) {
        label.width = narrow(size->first);
        label.height = narrow(size->second);
      }
    }
    (void)g.set_edge(v, w, label);
    layered_ends[i] = std::pair{v, w};
  }
  // 7. Layout.
  if (auto failure = run_layered_layout(g)) return std::unexpected(std::move(*failure));

  // 8. Reading back.
  auto& centres = p.centres;
  auto& centre_order = p.centre_order;
  // The clusters come back along with the real nodes, and the order is kept for steps that must
  // not depend on a hash map's order.
  for (const std::string& id : g.nodes()) {
    const auto* n = g.node(id);
    if (!n) continue;
    centres[id] = Point{static_cast<double>(n->x), static_cast<double>(n->y)};
    centre_order.push_back(id);
  }
  auto& route_points = p.route_points;
  auto& label_positions = p.label_positions;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!layered_ends[i]) continue;
    const auto* label = g.edge(layered_ends[i]->first, layered_ends[i]->second);
    if (!label) continue;
    if (label->points) {
      auto& pts = route_points[i];
      // The p of this loop is a route point and hides the Placement of the same name.
      for (const auto& p : *label->points) pts.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    // The label's place is taken only if room was reserved for it; other edges leave the choice to
    // later steps.
    if ((label->width && *label->width > 0) || (label->height && *label->height > 0)) {
      label_positions[i] = Point{static_cast<double>(label->x), static_cast<double>(label->y)};
    }
  }

  return p;
}

// The corrections to the layered layout's places: state diagrams' rows and lone nodes,
// subgraphs linked by edges centred on one another, and the routes dragged along.
void LayoutEngine::correct_placement(Placement& p) const {
  const ast::Direction direction = p.direction;
  const std::vector<std::string>& ordered = p.ordered;
  const auto& members = p.members;
  const auto& layered_ends = p.layered_ends;
  auto& centres = p.centres;
  const auto& centre_order = p.centre_order;
  auto& route_points = p.route_points;
  auto& label_positions = p.label_positions;
  // A copy from before any correction. The drag at the end needs it to tell how far each node has
  // moved.
  const std::unordered_map<std::string, Point> placed = centres;

  // 9. State diagrams: row snapping and lone nodes.
  if (has_state_shapes) {
    const auto ranks = longest_path_ranks_without_back_edges(p.back);
    if (!ranks.empty()) {
      // Collects the distinct heights at which centres lie. Sorted values closer than 0.5 to the
      // last kept one count as the same row: 20, 20.3 and 80 give the rows 20 and 80.
      std::vector<double> ys;
      for (const auto& id : centre_order) ys.push_back(centres[id].y);
      std::sort(ys.begin(), ys.end());
      std::vector<double> rows;
      for (const double y : ys) {
        if (rows.empty() || !(std::abs(y - rows.back()) < 0.5)) rows.push_back(y);
      }
      int max_rank = 0;
      for (const auto& [id, r] : ranks) max_rank = std::max(max_rank, r);
      // With fewer rows than ranks the rank could index past the end, so the snapping is left out
      // altogether.
      if (static_cast<std::size_t>(max_rank) < rows.size()) {
        for (const auto& [id, r] : ranks) {
          const auto c = centres.find(id);
          if (c != centres.end()) c->second.y = rows[static_cast<std::size_t>(r)];
        }
      }
      std::unordered_map<int, std::size_t> group_size;
      for (const auto& [id, r] : ranks) ++group_size[r];
      std::unordered_set<std::string> kept_from;
      std::unordered_map<std::string, std::vector<std::string>> kept_preds;
      for (const EdgeInfo& e : edges) {
        if (p.is_back(e)) continue;
        kept_from.insert(e.from);
        kept_preds[e.to].push_back(e.from);
      }
      // Ranked nodes are visited in first-mention order.
      for (const std::string& id : ordered) {
        const auto rit = ranks.find(id);
        if (rit == ranks.end()) continue;
        const int r = rit->second;
        // Moves only a node that is alone on its rank, is not on the first rank and has no
        // outgoing edge other than back edges. Such a node has nothing beside or after it that
        // depends on its x.
        if (r < 1 || group_size[r] != 1 || kept_from.contains(id)) continue;
        std::optional<double> best;
        const auto preds = kept_preds.find(id);
        if (preds == kept_preds.end()) continue;
        for (const std::string& p : preds->second) {
          const auto pr = ranks.find(p);
          const auto pc = centres.find(p);
          if (pr == ranks.end() || pr->second >= r || pc == centres.end()) continue;
          // Takes the rightmost predecessor of a lower rank: with predecessors at x = 50 and 120
          // the node goes to 120. Predecessors have an outgoing edge and so are not moved by this
          // loop themselves.
          best = best ? std::max(*best, pc->second.x) : pc->second.x;
        }
        const auto c = centres.find(id);
        if (best && c != centres.end()) c->second.x = *best;
      }
    }
  }

  // 10. Centring of subgraphs linked by edges, along the cross axis.
  {
    const bool vertical = direction == ast::Direction::TopDown || direction == ast::Direction::BottomUp;
    // Returns a reference, so the same code reads and shifts x in vertical layouts and y in
    // horizontal ones.
    const auto cross = [&](Point& p) -> double& { return vertical ? p.x : p.y; };
    // Links run both ways because grouping ignores an edge's direction. They join the direct
    // parents of the two ends; an end outside any subgraph links nothing.
    std::unordered_map<std::string, std::vector<std::string>> links;
    for (const EdgeInfo& e : edges) {
      const auto p1 = node_parent.find(e.from);
      const auto p2 = node_parent.find(e.to);
      if (p1 == node_parent.end() || p2 == node_parent.end() || p1->second == p2->second) continue;
      links[p1->second].push_back(p2->second);
      links[p2->second].push_back(p1->second);
    }
    std::unordered_set<std::string> reached;
    // Gathers all subgraphs that can be reached from one another over links, then gives them one
    // common centre.
    for (const SubgraphInfo& s : subgraphs) {
      if (reached.contains(s.id)) continue;
      std::vector<std::string> group;
      std::vector<std::string> stack{s.id};
      reached.insert(s.id);
      while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        const auto l = links.find(id);
        if (l != links.end()) {
          for (const auto& other : l->second) {
            // insert tests and marks in one go, so an id enters the stack once even when many
            // edges lead to it.
            if (reached.insert(other).second) stack.push_back(other);
          }
        }
        group.push_back(std::move(id));
      }
      // A subgraph linked to no other has nothing to be centred on and stays put.
      if (group.size() < 2) continue;
      double sum = 0;
      std::size_t count = 0;
      for (const auto& sub : group) {
        const auto m = members.find(sub);
        if (m == members.end()) continue;
        for (const auto& id : m->second) {
          const auto c = centres.find(id);
          if (c != centres.end()) sum += cross(c->second), ++count;
        }
      }
      if (count == 0) continue;
      // The mean runs over nodes, not subgraphs, so a subgraph with more members pulls harder.
      const double mean = sum / static_cast<double>(count);
      for (const auto& sub : group) {
        const auto m = members.find(sub);
        if (m == members.end()) continue;
        double own = 0;
        std::size_t n = 0;
        for (const auto& id : m->second) {
          const auto c = centres.find(id);
          if (c != centres.end()) own += cross(c->second), ++n;
        }
        if (n == 0) continue;
        // The members of one subgraph move by the same amount, which keeps their spacing. Centres
        // 100 and 140 in one and 60 in another have the mean 100, so the first moves by -20 and
        // the second by +40.
        const double shift = mean - own / static_cast<double>(n);
        for (const auto& id : m->second) {
          const auto c = centres.find(id);
          if (c != centres.end()) cross(c->second) += shift;
        }
      }
    }
  }

  // The layered layout's routes and label centres of edges whose end nodes moved go with them.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!layered_ends[i]) continue;
    const auto move_of = [&](const std::string& id) {
      const auto before = placed.find(id);
      const auto after = centres.find(id);
      // An id without a place before or after counts as not moved.
      if (before == placed.end() || after == centres.end()) return Point{};
      return Point{after->second.x - before->second.x, after->second.y - before->second.y};
    };
    const Point from_move = move_of(layered_ends[i]->first);
    const Point to_move = move_of(layered_ends[i]->second);
    if (from_move == Point{} && to_move == Point{}) continue;
    const auto r = route_points.find(i);
    if (r == route_points.end()) continue;
    const Drag drag(r->second, from_move, to_move);
    if (const auto l = label_positions.find(i); l != label_positions.end()) {
      // The label goes first: its share is measured against the old route, which the next
      // statement overwrites.
      l->second = drag.moved(l->second, drag.share_of(r->second, l->second));
    }
    for (std::size_t k = 0; k < r->second.size(); ++k) r->second[k] = drag.moved(r->second[k], drag.along[k]);
  }
}

// The drawing's nodes, subgraph boxes and routed edges, shifted into the margin and sized.
LayoutResult LayoutEngine::result_of(Placement& p) const {
  const ast::Direction direction = p.direction;
  const std::vector<std::string>& ordered = p.ordered;
  const auto& members = p.members;
  auto& centres = p.centres;
  const auto& centre_order = p.centre_order;
  auto& route_points = p.route_points;
  auto& label_positions = p.label_positions;
  // 11. Base extent.
  double base_w = 200, base_h = 200;
  if (!centres.empty()) {
    // Covers only the right and bottom sides of nodes; subgraph boxes, routes and labels widen it
    // at the end, after the shift.
    base_w = 0, base_h = 0;
    for (const auto& [id, c] : centres) {
      const auto n = nodes.find(id);
      if (n == nodes.end()) continue;
      base_w = std::max(base_w, c.x + n->second.width / 2);
      base_h = std::max(base_h, c.y + n->second.height / 2);
    }
    base_w += 8, base_h += 8;
  }

  // 12. Nodes of the result.
  LayoutResult result;
  for (const auto& id : centre_order) {
    const auto n = nodes.find(id);
    // Skips the subgraphs' own entries, whose boxes are computed from their members below.
    if (n == nodes.end()) continue;
    const Point c = centres[id];
    auto [fill, stroke] = get_node_colors(id);
    result.nodes[id] = LayoutNode{id,  n->second.label, std::move(fill),  std::move(stroke), c.x,
                                  c.y, n->second.width, n->second.height, n->second.shape};
  }

  // 13. Subgraph boxes, children before parents.
  struct Box {
    double left, top, right, bottom;
  };
  std::unordered_map<std::string, Box> boxes;
  {
    const double f = font();
    const double char_width = text_wrap::cell_width(f);
    std::unordered_map<std::string, std::vector<std::string>> child_subgraphs;
    for (const SubgraphInfo& s : subgraphs) {
      if (s.parent) child_subgraphs[*s.parent].push_back(s.id);
    }
    for (const std::string& sid : subgraph_ids_bottom_up()) {
      // An inside-out box that any member or child replaces; `any` records whether one did.
      double minx = kInf, miny = kInf, maxx = -kInf, maxy = -kInf;
      bool any = false;
      if (const auto m = members.find(sid); m != members.end()) {
        for (const auto& id : m->second) {
          const auto n = result.nodes.find(id);
          if (n == result.nodes.end()) continue;
          const LayoutNode& ln = n->second;
          minx = std::min(minx, ln.x - ln.width / 2), maxx = std::max(maxx, ln.x + ln.width / 2);
          miny = std::min(miny, ln.y - ln.height / 2), maxy = std::max(maxy, ln.y + ln.height / 2);
          any = true;
        }
      }
      if (const auto kids = child_subgraphs.find(sid); kids != child_subgraphs.end()) {
        for (const auto& kid : kids->second) {
          // The bottom-up order has already built the children's boxes, so one missing here
          // belongs to an empty child.
          const auto b = boxes.find(kid);
          if (b == boxes.end()) continue;
          minx = std::min(minx, b->second.left), maxx = std::max(maxx, b->second.right);
          miny = std::min(miny, b->second.top), maxy = std::max(maxy, b->second.bottom);
          any = true;
        }
      }
      // A subgraph with nothing placed inside gets no box and so does not appear in the result.
      if (!any) continue;
      const SubgraphInfo& info = subgraphs[subgraph_index.at(sid)];
      double title_h = 0;
      if (info.title) {
        const auto lines = text_wrap::wrap_text_lines(*info.title, options.wrap_width, char_width);
        // The title takes 1.5 font sizes plus 1.1 per further line, and at least 24: at size 16
        // one line gives 24 and two give 41.6.
        title_h = lines.empty() ? 24 : std::max(f * 1.5 + static_cast<double>(lines.size() - 1) * f * 1.1, 24.0);
      }
      // 8 units of room on each side, with the title's height added on top of the contents.
      boxes[sid] = Box{minx - 8, miny - 8 - title_h, maxx + 8, maxy + 8};
    }
  }
  // 14. Subgraphs of the result.
  for (const SubgraphInfo& s : subgraphs) {
    const auto b = boxes.find(s.id);
    if (b == boxes.end()) continue;
    const Box& box = b->second;
    // x and y are the box's top left corner here, whereas a node's x and y are its centre.
    result.subgraphs.push_back(
        LayoutSubgraph{s.id, s.title, box.left, box.top, box.right - box.left, box.bottom - box.top});
  }
  // 15. Edges.
  {
    // Other nodes are tried as obstacles in first-mention order.
    std::vector<const LayoutNode*> node_order;
    for (const std::string& id : ordered) {
      // The pointers stay valid because no node is added to the result from here on.
      if (const auto it = result.nodes.find(id); it != result.nodes.end()) node_order.push_back(&it->second);
    }
    RouteContext ctx{direction,        !subgraphs.empty(), subgraph_index,  result.nodes,
                     result.subgraphs, route_points,       label_positions, node_order};
    for (std::size_t i = 0; i < edges.size(); ++i) {
      // An edge without a route is left out, so positions in result.edges need not match those in
      // edges.
      auto routed = route_edge(i, edges[i], ctx);
      if (!routed) continue;
      if (routed->label) {
        // Runs before the extent is measured, so that the size covers the label where it finally
        // lies.
        if (const auto size = edge_label_dimensions(*routed->label)) keep_label_off_nodes(*routed, *size, result.nodes);
      }
      result.edges.push_back(std::move(*routed));
    }
  }
  // 16. Shift and size.
  double minx = kInf, miny = kInf;
  for (const auto& s : result.subgraphs) minx = std::min(minx, s.x), miny = std::min(miny, s.y);
  for (const auto& [id, n] : result.nodes) {
    minx = std::min(minx, n.x - n.width / 2), miny = std::min(miny, n.y - n.height / 2);
  }
  // Matches result.edges by index. The sizes are measured once and used again for the width and
  // height below; blank labels stay empty.
  std::vector<std::optional<std::pair<double, double>>> label_sizes(result.edges.size());
  for (std::size_t k = 0; k < result.edges.size(); ++k) {
    const LayoutEdge& e = result.edges[k];
    if (!e.label) continue;
    label_sizes[k] = edge_label_dimensions(*e.label);
    if (!label_sizes[k]) continue;
    // Without a centre of its own the label counts as lying at the route's midpoint; the size
    // calculation below must make the same choice.
    const Point c = e.label_center ? *e.label_center : edge_label_midpoint(e.points);
    minx = std::min(minx, c.x - label_sizes[k]->first / 2), miny = std::min(miny, c.y - label_sizes[k]->second / 2);
  }
  // Shifts only what lies closer than 8 to the left or top border: a minimum of -12 gives a shift
  // of 20, a minimum of 30 none.
  const double dx = minx < 8 ? 8 - minx : 0;
  const double dy = miny < 8 ? 8 - miny : 0;
  for (auto& [id, n] : result.nodes) n.x += dx, n.y += dy;
  for (auto& e : result.edges) {
    for (auto& p : e.points) p.x += dx, p.y += dy;
    if (e.label_center) e.label_center->x += dx, e.label_center->y += dy;
  }
  for (auto& s : result.subgraphs) s.x += dx, s.y += dy;
  // The base extent was measured before the shift, so the shift is added here; the loops below
  // read coordinates that have already moved.
  double width = base_w + dx, height = base_h + dy;
  for (const auto& s : result.subgraphs) {
    width = std::max(width, s.x + s.width + 8), height = std::max(height, s.y + s.height + 8);
  }
  for (std::size_t k = 0; k < result.edges.size(); ++k) {
    const LayoutEdge& e = result.edges[k];
    for (const auto& p : e.points) width = std::max(width, p.x + 8), height = std::max(height, p.y + 8);
    if (!label_sizes[k]) continue;
    const Point c = e.label_center ? *e.label_center : edge_label_midpoint(e.points);
    width = std::max(width, c.x + label_sizes[k]->first / 2 + 8);
    height = std::max(height, c.y + label_sizes[k]->second / 2 + 8);
  }
  result.width = width;
  result.height = height;
  return result;
}

LayoutResult compute_layout(const ast::FlowchartGraph& graph) {
  return LayoutEngine::new_with_options(graph, LayoutOptions{}).compute_with_layered();
}

// Only values present in the config replace the defaults; the rest keep those of LayoutOptions.
// The font size is taken over in any case, and LayoutEngine::font replaces one that cannot be
// used.
LayoutOptions options_from_config(const config::RenderConfig& config) {
  LayoutOptions o;
  if (config.node_spacing) o.node_spacing = *config.node_spacing;
  if (config.rank_spacing) o.rank_spacing = *config.rank_spacing;
  if (config.padding) o.padding = *config.padding;
  if (config.wrapping_width) o.wrap_width = *config.wrapping_width;
  o.font_size = config::font_size_value(config.font_size);
  return o;
}

LayoutResult compute_layout_with_config(const ast::FlowchartGraph& graph, const config::RenderConfig& config) {
  return LayoutEngine::new_with_options(graph, options_from_config(config)).compute_with_layered();
}

}  // namespace mermaid_to_svg::layout
