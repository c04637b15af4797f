/*
 * Builds a cubic whose inner points are handles pushed out from the two ends. Each end
 * independently gets a unit direction and a span; the span times the factor, but at least the
 * minimum, is the handle's length.
 */
#include <algorithm>
#include <cmath>

#include <ui_noodle/strategy.hpp>

namespace ui_noodle::strategy {

namespace {
struct Dir {
  float x, y;
};
// Zero counts as positive, so coincident points still get a direction, +x, instead of a zero
// vector.
float sign(float v) { return v < 0 ? -1.0f : 1.0f; }
Side norm(Side s) { return static_cast<std::uint8_t>(s) > 4 ? Side::Bottom : s; }
Dir side_dir(Side s) {
  switch (s) {
    case Side::Right: return {1, 0};
    case Side::Left: return {-1, 0};
    case Side::Top: return {0, -1};
    default: return {0, 1};
  }
}
}  // namespace

Curve route(Side start_side, Side end_side, Point start, Point end, float min_handle, float factor) {
  const float dx = end.x - start.x, dy = end.y - start.y;
  const float adx = std::fabs(dx), ady = std::fabs(dy);
  start_side = norm(start_side);
  end_side = norm(end_side);
  Dir d1{}, d2{};
  float a1 = 0, a2 = 0;
  if (start_side == Side::Auto) {
    d1 = adx < ady ? Dir{0, sign(dy)} : Dir{sign(dx), 0};
    a1 = std::max(adx, ady);
  } else {
    d1 = side_dir(start_side);
    // A fixed side measures along its own axis only: Right over a (300, 200) drag spans 300, Top
    // spans 200.
    a1 = (start_side == Side::Right || start_side == Side::Left) ? adx : ady;
  }
  if (end_side == Side::Auto) {
    // The differences are reversed so the end handle points back towards the start.
    d2 = adx < ady ? Dir{0, sign(start.y - end.y)} : Dir{sign(start.x - end.x), 0};
    a2 = std::max(adx, ady);
  } else {
    d2 = side_dir(end_side);
    a2 = (end_side == Side::Right || end_side == Side::Left) ? adx : ady;
  }
  // For a 100 wide drag with factor 0.5 and minimum 80, 50 is raised to 80, so the handles pass
  // each other: x = 80 and x = 20.
  const float h1 = std::max(factor * a1, min_handle), h2 = std::max(factor * a2, min_handle);
  return Curve{start, {start.x + d1.x * h1, start.y + d1.y * h1}, {end.x + d2.x * h2, end.y + d2.y * h2}, end};
}

}  // namespace ui_noodle::strategy
