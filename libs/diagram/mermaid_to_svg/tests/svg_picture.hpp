// Draws an SVG the way the Markdown view shows a diagram (the shared SVG rasteriser, text set
// in the embedded Hack faces), so tests can look at the picture rather than only at the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mermaid_svg_testing {

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // rows top to bottom, colours not premultiplied
  std::string problem;        // non-empty when the SVG could not be drawn

  const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The SVG drawn at one device pixel per SVG unit.
Picture draw_svg(std::string_view svg);

// Pixels of the rectangle [x0, x1) × [y0, y1) (clipped to the picture) that `keep` accepts.
template <class Pred>
int count_pixels(const Picture& p, int x0, int y0, int x1, int y1, Pred keep) {
  int n = 0;
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < p.height; ++y) {
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < p.width; ++x) n += keep(p.at(x, y)) ? 1 : 0;
  }
  return n;
}

}  // namespace mermaid_svg_testing
