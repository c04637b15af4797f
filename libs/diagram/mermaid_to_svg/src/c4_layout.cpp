/*
 * Places the elements of a C4 diagram in rows and fits rectangles around the boundaries, writing
 * the results back into the diagram. An area starts as a single point and grows with each shape,
 * its current row tracked apart from its whole extent. Elements under "global" come first; then
 * each other boundary with elements of its own gets an area below all that came before.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <mermaid_to_svg/c4_diagram.hpp>

namespace mermaid_to_svg::c4_diagram {
namespace {

constexpr unsigned kRowCapacity = 4;
constexpr double kMinWidth = 216, kMinHeight = 60;
constexpr double kGapFirst = 50, kGapNext = 100;

double bytes(const std::string& s) { return static_cast<double>(s.size()); }

// Text width is estimated from bytes, so text outside ASCII counts as wider. A "system" with a
// 10-byte label and a 40-byte description gets max(96, 336) + 20 = 356 by 56 + 36 = 92. A size
// already set can only grow.
void size_shape(C4Shape& s) {
  double height = (s.kind == "person" || s.kind == "external_person") ? 104 : 56;
  double width = bytes(s.label) * 16 * 0.6;
  if (!s.technology.empty()) {
    height += 5 + 16;
    width = std::max(width, (bytes(s.technology) + 2) * 14 * 0.6);  // "[" technology "]"
  }
  if (!s.description.empty()) {
    width = std::max(width, bytes(s.description) * 14 * 0.6);
    height += 20 + 16;
  }
  width += 20;
  s.width = std::max({s.width, width, kMinWidth});
  s.height = std::max({s.height, height, kMinHeight});
}

C4Bounds area_at(double x, double y, double width_limit) {
  C4Bounds b;
  b.start_x = b.stop_x = b.next_start_x = b.next_stop_x = x;
  b.start_y = b.stop_y = b.next_start_y = b.next_stop_y = y;
  b.width_limit = width_limit;
  return b;
}

}  // namespace

double layout_shapes_in_bounds(C4Bounds& b, const std::vector<C4Shape*>& shapes) {
  for (C4Shape* s : shapes) {
    size_shape(*s);
    b.count += 1;
    // Equal row ends mean that no shape has been placed since area_at, so the smaller gap applies.
    double x = std::abs(b.next_start_x - b.next_stop_x) < 0.001 ? b.next_stop_x + kGapFirst : b.next_stop_x + kGapNext;
    double y = 0;
    // The limit is an x coordinate, not a width. From 50, 10 with limit 800, boxes of 216 by 60
    // land at 100, 110 and 416, 110; the third would end at 948 and wraps to 100, 270. A shape too
    // wide for any row is placed all the same.
    if (x >= b.width_limit || x + s->width >= b.width_limit || b.count > kRowCapacity) {
      x = b.next_start_x + kGapFirst;
      y = b.next_stop_y + kGapNext;
      b.count = 1;
      b.next_stop_x = x + s->width;
      // Must take the old bottom before it is overwritten: later shapes of this row compute their
      // y from it.
      b.next_start_y = b.next_stop_y;
      b.next_stop_y = y + s->height;
    } else {
      y = b.next_start_y + kGapNext;
      b.next_stop_x = std::max(b.next_stop_x, x + s->width);
      b.next_stop_y = std::max(b.next_stop_y, y + s->height);
    }
    s->x = x;
    s->y = y;
    b.start_x = std::min(b.start_x, x);
    b.start_y = std::min(b.start_y, y);
    b.stop_x = std::max(b.stop_x, x + s->width);
    b.stop_y = std::max(b.stop_y, y + s->height);
    b.next_start_x = std::min(b.next_start_x, x);
  }
  b.stop_x += 50;
  b.stop_y += 50;
  return b.stop_y;
}

// The direction is taken from the corner (x1, y1) to (x2, y2) but drawn from the centre. A slope
// above h / w leaves through the top or bottom. A 200 by 100 box at 0, 0 with target 400, 100 has
// slope 0.25 and gives 200, 75.
std::pair<double, double> get_intersect_point(double x1, double y1, double w, double h, double x2, double y2) {
  const double cx = x1 + w / 2, cy = y1 + h / 2;
  const double dx = std::abs(x1 - x2), dy = std::abs(y1 - y2);
  if (dx < 0.001 && dy < 0.001) return {cx, cy};
  if (dy < 0.001) return x1 < x2 ? std::pair{x1 + w, cy} : std::pair{x1, cy};
  if (dx < 0.001) return y1 < y2 ? std::pair{cx, y1 + h} : std::pair{cx, y1};
  const double t = dy / dx;
  const bool steep = t > h / w;
  if (x2 < x1 && y2 > y1) return steep ? std::pair{cx - (dx / dy) * h / 2, y1 + h} : std::pair{x1, cy + w * t / 2};
  if (x2 > x1 && y2 > y1) return steep ? std::pair{cx + (dx / dy) * h / 2, y1 + h} : std::pair{x1 + w, cy + w * t / 2};
  if (x2 > x1 && y2 < y1) return steep ? std::pair{cx + (dx / dy) * h / 2, y1} : std::pair{x1 + w, cy - w * t / 2};
  return steep ? std::pair{cx - (dx / dy) * h / 2, y1} : std::pair{x1, cy - w * t / 2};
}

std::pair<double, double> layout_c4_diagram(C4Diagram& d) {
  C4Bounds global = area_at(50, 10, 800);
  // Elements grouped by parent once, so that many boundaries do not rescan every element.
  std::unordered_map<std::string, std::vector<C4Shape*>> by_parent;
  // These pointers hold only while `d.shapes` neither grows nor is reordered.
  for (C4Shape& s : d.shapes) by_parent[s.parent].push_back(&s);
  const auto children_of = [&](const std::string& parent) {
    const auto it = by_parent.find(parent);
    return it == by_parent.end() ? std::vector<C4Shape*>{} : it->second;
  };
  layout_shapes_in_bounds(global, children_of("global"));
  double ex = global.stop_x, ey = global.stop_y;
  for (C4Boundary& boundary : d.boundaries) {
    if (boundary.alias == "global") continue;
    const std::vector<C4Shape*> inside = children_of(boundary.alias);
    if (inside.empty()) continue;
    // The rectangle begins 30 above its area: with `ey` at 220 the area starts at 260 and the
    // rectangle at 230.
    C4Bounds area = area_at(global.start_x + 50, ey + 10 + 30, global.width_limit);
    layout_shapes_in_bounds(area, inside);
    boundary.x = area.start_x;
    boundary.y = area.start_y - 30;
    boundary.width = area.stop_x - area.start_x;
    boundary.height = area.stop_y - area.start_y + 30;
    ex = std::max(ex, area.stop_x + 50);
    ey = std::max(ey, area.stop_y + 50);
  }
  for (const C4Shape& s : d.shapes) {
    ex = std::max(ex, s.x + s.width + 50);
    ey = std::max(ey, s.y + s.height + 50);
  }
  return {ex, ey};
}

}  // namespace mermaid_to_svg::c4_diagram
