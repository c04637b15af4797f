#pragma once
// Routing of the curved connector drawn while something is dragged from one place to another:
// two end points and the sides they leave from become a cubic Bezier curve.
#include <cstdint>

#include <ui_geometry/ui_geometry.hpp>

namespace ui_noodle {

using Point = ui_geometry::Point;

struct Curve {
  Point p0, p1, p2, p3;
  friend bool operator==(const Curve&, const Curve&) = default;
};

namespace strategy {

// 0 automatic, 1 right, 2 left, 3 top, 4 bottom; larger values count as bottom.
enum class Side : std::uint8_t { Auto = 0, Right = 1, Left = 2, Top = 3, Bottom = 4 };

Curve route(Side start_side, Side end_side, Point start, Point end, float min_handle, float factor);

}  // namespace strategy
}  // namespace ui_noodle
