/*
 * Turns one edge of a laid-out graph into a polyline that starts and ends on the outlines of its
 * two boxes, with an optional label centre. route_edge looks up both endpoints, picks a route (a
 * detour for edges that run against the flow, a precomputed route, or a simple bend around an
 * obstacle), straightens or trims it, then reattaches both ends. The order matters: the
 * reattachment aims each end at its neighbouring point, so it has to follow every change to the
 * points. The label comes last because it is measured on the finished line. Coordinates have y
 * growing downwards, and a node's x and y are its centre.
 */
#include <algorithm>
#include <cmath>

#include <mermaid_to_svg/layout.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::layout {
namespace {

using ast::NodeShape;

bool is_circle(NodeShape s) { return s == NodeShape::Circle || s == NodeShape::StateStart || s == NodeShape::StateEnd; }

double left(const LayoutNode& n) { return n.x - n.width / 2; }
double right(const LayoutNode& n) { return n.x + n.width / 2; }
double top(const LayoutNode& n) { return n.y - n.height / 2; }
double bottom(const LayoutNode& n) { return n.y + n.height / 2; }

// Where the ray from the box centre towards p meets the outline; `degenerate` is the answer
// when p is the centre itself.
Point outline_point(const LayoutNode& box, Point p, bool towards) {
  const double dx = p.x - box.x, dy = p.y - box.y;
  if (is_circle(box.shape)) {
    const double r = std::min(box.width, box.height) / 2;
    const double len = std::hypot(dx, dy);
    // With no direction to follow, `towards` picks the rightmost point and its absence the topmost
    // one.
    if (len == 0) return towards ? Point{box.x + r, box.y} : Point{box.x, box.y - r};
    return {box.x + dx * r / len, box.y + dy * r / len};
  }
  const Point degenerate = towards ? Point{box.x + box.width / 2, box.y} : Point{box.x, box.y - box.height / 2};
  const double hw = box.width / 2, hh = box.height / 2;
  // A side of zero length contributes nothing, so a zero-size box never divides by zero.
  const double tx = hw > 0 ? std::abs(dx) / hw : 0;
  const double ty = hh > 0 ? std::abs(dy) / hh : 0;
  // s says how many times further out p lies than the outline, so dividing by it lands on the
  // border. For a 100 by 40 box at the origin and p = (100, 20), tx = 2 and ty = 1: a rectangle
  // has s = 2 and gives (50, 10), a rhombus has s = 3 and gives about (33.3, 6.7).
  const double s = box.shape == NodeShape::Rhombus ? tx + ty : std::max(tx, ty);
  if (s == 0 || !std::isfinite(s)) return degenerate;
  return {box.x + dx / s, box.y + dy / s};
}

// Points on the border count as outside, which the subgraph trimming in route_edge relies on to
// keep a route that stops at the frame.
bool strictly_inside(Point p, double l, double t, double r, double b) {
  return p.x > l && p.x < r && p.y > t && p.y < b;
}

bool segments_cross(Point a, Point b, Point c, Point d) {
  const double rx = b.x - a.x, ry = b.y - a.y;
  const double sx = d.x - c.x, sy = d.y - c.y;
  const double denom = rx * sy - ry * sx;
  // Parallel segments, overlapping ones included, report no crossing. segment_hits still catches a
  // line that runs along one side of its box and past both corners, because it meets the two
  // adjoining sides at their end points, and t and u accept 0 and 1.
  if (std::abs(denom) < 1e-10) return false;
  const double qx = c.x - a.x, qy = c.y - a.y;
  const double t = (qx * sy - qy * sx) / denom;
  const double u = (qx * ry - qy * rx) / denom;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// Whether the segment a-b comes within 5 units of the node's box.
bool segment_hits(Point a, Point b, const LayoutNode& n) {
  const double l = left(n) - 5, r = right(n) + 5, t = top(n) - 5, btm = bottom(n) + 5;
  // Both ends beyond the same side means no contact, which settles most distant nodes without the
  // crossing tests.
  if ((a.x < l && b.x < l) || (a.x > r && b.x > r) || (a.y < t && b.y < t) || (a.y > btm && b.y > btm)) return false;
  const auto inside = [&](Point p) { return p.x >= l && p.x <= r && p.y >= t && p.y <= btm; };
  // A segment wholly inside the box crosses none of its sides, so the ends are tested first.
  if (inside(a) || inside(b)) return true;
  const Point tl{l, t}, tr{r, t}, bl{l, btm}, br{r, btm};
  return segments_cross(a, b, tl, tr) || segments_cross(a, b, tr, br) || segments_cross(a, b, br, bl) ||
         segments_cross(a, b, bl, tl);
}

}  // namespace

// The two public variants differ just when p is the box centre: this one then answers with the top
// of the outline, the other with its right side.
Point connection_point_on_node(const LayoutNode& box, Point p) { return outline_point(box, p, false); }
Point connection_point_towards(const LayoutNode& box, Point p) { return outline_point(box, p, true); }

// Walks the line to half of its length, not to its middle point. For (0,0), (10,0), (10,30) the
// length is 40; the first segment covers 10 of the wanted 20, so the answer lies a third of the
// way along the second, at (10,10).
Point edge_label_midpoint(const std::vector<Point>& q) {
  if (q.empty()) return {0, 0};
  if (q.size() == 1) return q[0];
  double total = 0;
  for (std::size_t k = 0; k + 1 < q.size(); ++k) total += std::hypot(q[k + 1].x - q[k].x, q[k + 1].y - q[k].y);
  if (total < 0.001) return q[0];
  const double half = total / 2;
  double before = 0;
  for (std::size_t k = 0; k + 1 < q.size(); ++k) {
    const double len = std::hypot(q[k + 1].x - q[k].x, q[k + 1].y - q[k].y);
    if (half <= before + len) {
      // A segment of almost no length would make the division unstable, so its start is used.
      const double t = len > 0.001 ? (half - before) / len : 0;
      return {q[k].x + (q[k + 1].x - q[k].x) * t, q[k].y + (q[k + 1].y - q[k].y) * t};
    }
    before += len;
  }
  // Reached when no comparison in the loop held, as with NaN coordinates.
  return {(q.front().x + q.back().x) / 2, (q.front().y + q.back().y) / 2};
}

// An edge may end at a node or at a subgraph. A node wins if both have the id, and a subgraph is
// presented as a rectangle, with its corner-based x and y moved to the centre that LayoutNode
// uses.
std::optional<LayoutNode> layout_endpoint_node(const std::map<std::string, LayoutNode>& nodes,
                                               const std::vector<LayoutSubgraph>& subgraphs, const std::string& id) {
  if (const auto it = nodes.find(id); it != nodes.end()) return it->second;
  for (const LayoutSubgraph& s : subgraphs) {
    if (s.id != id) continue;
    return LayoutNode{
        s.id,     s.title.value_or(s.id), std::nullopt, std::nullopt, s.x + s.width / 2, s.y + s.height / 2, s.width,
        s.height, NodeShape::Rectangle};
  }
  return std::nullopt;
}

// `index` is the key of this edge in ctx.route_points and ctx.label_positions, so it has to match
// the numbering used there. An edge with an unknown endpoint yields nullopt.
std::optional<LayoutEdge> route_edge(std::size_t index, const EdgeInfo& edge, const RouteContext& ctx) {
  const auto from_box = layout_endpoint_node(ctx.nodes, ctx.subgraphs, edge.from);
  const auto to_box = layout_endpoint_node(ctx.nodes, ctx.subgraphs, edge.to);
  if (!from_box || !to_box) return std::nullopt;
  const LayoutNode& F = *from_box;
  const LayoutNode& T = *to_box;
  const bool vertical = ctx.direction == ast::Direction::TopDown || ctx.direction == ast::Direction::BottomUp;
  const double dx = T.x - F.x, dy = T.y - F.y;
  // Backward means against the diagram direction by more than 10 units. In a TopDown graph dy = -5
  // still counts as forward, dy = -100 does not.
  bool backward = false;
  switch (ctx.direction) {
    case ast::Direction::TopDown: backward = dy < -10; break;
    case ast::Direction::BottomUp: backward = dy > 10; break;
    case ast::Direction::LeftRight: backward = dx < -10; break;
    case ast::Direction::RightLeft: backward = dx > 10; break;
  }
  // Other nodes, in first-mention order.
  const auto for_other_nodes = [&](auto&& visit) {
    // A visitor returns true to stop. The obstacle searches below therefore take the first match
    // in this order, not the nearest one, and changing the order can change routes.
    for (const LayoutNode* n : ctx.node_order) {
      if (n->id == F.id || n->id == T.id) continue;
      if (visit(*n)) return;
    }
  };

  std::vector<Point> pts;
  if (backward && vertical) {
    // The lane runs 30 units outside both boxes: on the left if the source is left of the target,
    // otherwise on the right. Comparing X with mid then makes the line leave and enter on that
    // same side.
    const double X = F.x < T.x ? std::min(left(F), left(T)) - 30 : std::max(right(F), right(T)) + 30;
    const double mid = (F.x + T.x) / 2;
    const double fx = X > mid ? right(F) : left(F);
    const double tx = X > mid ? right(T) : left(T);
    // k is where the lane starts and k2 rounds the corners. In a TopDown graph with F.y = 300 and
    // T.y = 100, k = 60 and k2 = 19.8, so the lane is reached at y = 240 and left at y = 160.
    const double k = 0.3 * std::abs(F.y - T.y), k2 = 0.33 * k;
    pts = {{fx, F.y},    {fx, F.y - k2},    {X, F.y - k + k2}, {X, F.y - k}, {X, (F.y + T.y) / 2},
           {X, T.y + k}, {X, T.y + k - k2}, {tx, T.y + k2},    {tx, T.y}};
  } else if (backward) {
    double t = std::min(top(F), top(T)), b = std::max(bottom(F), bottom(T));
    const double hi = std::max(F.x, T.x) + 30, lo = std::min(F.x, T.x) - 30;
    // Widens the span over all nodes that share the horizontal range, so the lane passes above or
    // below them too.
    for (const auto& [id, n] : ctx.nodes) {
      if (left(n) <= hi && right(n) >= lo) t = std::min(t, top(n)), b = std::max(b, bottom(n));
    }
    const double mid = (F.y + T.y) / 2;
    // The lane nearer to the middle of the two centres wins, and a tie goes below. With t = 80, b
    // = 220 and mid = 100, the candidates are 50 and 250, and 50 is chosen.
    const double Y = std::abs((t - 30) - mid) < std::abs((b + 30) - mid) ? t - 30 : b + 30;
    const double fy = Y > mid ? bottom(F) : top(F);
    const double ty = Y > mid ? bottom(T) : top(T);
    const double k = 0.3 * std::abs(F.x - T.x), k2 = 0.33 * k;
    pts = {{F.x, fy},    {F.x - k2, fy},    {F.x - k + k2, Y}, {F.x - k, Y}, {(F.x + T.x) / 2, Y},
           {T.x + k, Y}, {T.x + k - k2, Y}, {T.x + k2, ty},    {T.x, ty}};
  } else if (const auto r = ctx.route_points.find(index); r != ctx.route_points.end()) {
    // A copy, since the steps below may straighten, trim and reattach it.
    pts = r->second;
  } else if (vertical) {
    const bool down = T.y > F.y;
    const double sy = down ? bottom(F) : top(F);
    const double ey = down ? top(T) : bottom(T);
    const double sl = std::min(F.x, T.x), sr = std::max(F.x, T.x), st = std::min(sy, ey), sb = std::max(sy, ey);
    std::optional<LayoutNode> obstacle;
    for_other_nodes([&](const LayoutNode& n) {
      // The corridor between the facing sides of the two boxes, tested with a margin of 10 around
      // the other node.
      if (left(n) - 10 < sr && right(n) + 10 > sl && top(n) - 10 < sb && bottom(n) + 10 > st) {
        obstacle = n;
        return true;
      }
      return false;
    });
    if (obstacle) {
      // Passes the obstacle on the side nearer to the source. If it spans 80 to 160 and F.x = 100,
      // the distances are 20 and 60, so X = 50.
      const double X = std::abs(F.x - left(*obstacle)) < std::abs(F.x - right(*obstacle)) ? left(*obstacle) - 30
                                                                                          : right(*obstacle) + 30;
      pts = {connection_point_towards(F, {X, sy}), {X, sy}, {X, ey}, connection_point_towards(T, {X, ey})};
    } else {
      // The bend sits in the target's column, halfway across the gap, so the last leg is vertical.
      const Point m{T.x, (sy + ey) / 2};
      for (const Point p : {connection_point_towards(F, m), m, connection_point_towards(T, m)}) {
        // Equal neighbours are dropped because a repeated point would give a segment without
        // direction. If the boxes touch in one column, a single point may remain, and the steps
        // that need two are skipped.
        if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
      }
    }
  } else {
    const bool rightwards = T.x > F.x;
    const double sx = rightwards ? right(F) : left(F);
    const double ex = rightwards ? left(T) : right(T);
    const double sl = std::min(sx, ex), sr = std::max(sx, ex), st = std::min(F.y, T.y), sb = std::max(F.y, T.y);
    std::optional<LayoutNode> obstacle;
    for_other_nodes([&](const LayoutNode& n) {
      if (left(n) - 10 < sr && right(n) + 10 > sl && top(n) - 10 < sb && bottom(n) + 10 > st) {
        obstacle = n;
        return true;
      }
      return false;
    });
    if (obstacle) {
      const double Y = std::abs(F.y - top(*obstacle)) < std::abs(F.y - bottom(*obstacle)) ? top(*obstacle) - 30
                                                                                          : bottom(*obstacle) + 30;
      pts = {connection_point_towards(F, {sx, Y}), {sx, Y}, {ex, Y}, connection_point_towards(T, {ex, Y})};
    } else {
      // The same scheme turned by 90 degrees: the bend sits in the target's row, so the last leg
      // is horizontal.
      const Point m{(sx + ex) / 2, T.y};
      for (const Point p : {connection_point_towards(F, m), m, connection_point_towards(T, m)}) {
        if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
      }
    }
  }

  // Backward routes keep their detour; straightening would pull them back across the boxes they
  // avoid.
  if (!backward) {
    // Straightening of almost aligned routes.
    if (pts.size() >= 2) {
      std::optional<std::pair<Point, Point>> line;
      if (vertical && std::abs(F.x - T.x) < 15) {
        const double mx = (F.x + T.x) / 2;
        line = std::pair{Point{mx, pts.front().y}, Point{mx, pts.back().y}};
      } else if (!vertical && std::abs(F.y - T.y) < 15) {
        const double my = (F.y + T.y) / 2;
        line = std::pair{Point{pts.front().x, my}, Point{pts.back().x, my}};
      }
      if (line) {
        bool hit = false;
        // The assignment is also the visitor's result, so the search stops at the first hit.
        for_other_nodes([&](const LayoutNode& n) { return hit = segment_hits(line->first, line->second, n); });
        if (!hit) pts = {line->first, line->second};
      }
    }
    // Trimming at subgraph ends.
    if (ctx.has_subgraphs) {
      if (ctx.subgraph_index.contains(edge.to) && pts.size() >= 3) {
        const double l = left(T), t = top(T), r = right(T), b = bottom(T);
        std::optional<std::size_t> last_outside;
        for (std::size_t k = pts.size(); k-- > 0;) {
          if (!strictly_inside(pts[k], l, t, r, b)) {
            last_outside = k;
            break;
          }
        }
        // Keeps one point past the last outside one. With five points of which 3 and 4 are inside,
        // last_outside is 2 and the route shrinks to points 0 to 3; point 3 is then moved onto the
        // frame by the reattachment below.
        if (last_outside && *last_outside + 2 < pts.size()) pts.resize(*last_outside + 2);
      }
      if (ctx.subgraph_index.contains(edge.from) && pts.size() >= 3) {
        const double l = left(F), t = top(F), r = right(F), b = bottom(F);
        std::size_t inside = 0;
        while (inside < pts.size() && strictly_inside(pts[inside], l, t, r, b)) ++inside;
        // The mirror case at the source: of the leading inside points the last one stays, to be
        // moved onto the frame. With three inside, the first two go.
        if (inside >= 2 && inside < pts.size()) pts.erase(pts.begin(), pts.begin() + static_cast<long>(inside - 1));
      }
    }
  }
  if (pts.size() >= 2) {
    // The front is set first, so in a two-point line the back is aimed at the front's new
    // position.
    pts.front() = connection_point_on_node(F, pts[1]);
    pts.back() = connection_point_on_node(T, pts[pts.size() - 2]);
  }
  LayoutEdge out;
  out.from = edge.from;
  out.to = edge.to;
  out.label = edge.label;
  out.kind = edge.kind;
  if (edge.label && !unicode_text::trim(*edge.label).empty()) {
    Point c = edge_label_midpoint(pts);
    if (!backward) {
      if (const auto lp = ctx.label_positions.find(index); lp != ctx.label_positions.end() && !pts.empty()) {
        double minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
        for (const Point& p : pts) {
          minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y),
          maxy = std::max(maxy, p.y);
        }
        const Point q = lp->second;
        // The layout's label position is accepted if it lies within 8 units of the route's
        // bounding box. The route may have been changed since that position was computed, and a
        // label far from it would look detached, so the midpoint is used instead.
        if (q.x >= minx - 8 && q.x <= maxx + 8 && q.y >= miny - 8 && q.y <= maxy + 8) c = q;
      }
    }
    out.label_center = c;
  }
  // Moved out last, as the label code above still reads the points.
  out.points = std::move(pts);
  return out;
}

}  // namespace mermaid_to_svg::layout
