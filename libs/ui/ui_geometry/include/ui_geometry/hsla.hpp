#pragma once
// A colour as hue, saturation, lightness and alpha, each in 0..1: the one colour record the
// window shell, the canvas and their themes share. Plain data; ui_baseui converts it to and
// from Qt's colour type.

namespace ui_geometry {

struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

}  // namespace ui_geometry
