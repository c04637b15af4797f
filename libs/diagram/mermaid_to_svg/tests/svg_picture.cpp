#include "svg_picture.hpp"

#include <expected>

#include <svg_raster/svg_raster.hpp>
#include <ui_fonts/ui_fonts.hpp>

// The font library behind the rasteriser keeps its caches for the life of the process; under
// the leak checker they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace mermaid_svg_testing {
namespace {

// The Markdown view's font set: every family becomes Hack.
const std::expected<svg_raster::Fonts, svg_raster::Error>& fonts() {
  static const auto made = [] {
    svg_raster::FontMapping mapping;
    for (const char* file : {"Hack-Regular.ttf", "Hack-Bold.ttf", "Hack-Italic.ttf", "Hack-BoldItalic.ttf"}) {
      if (const auto bytes = ui_fonts::font_file(file)) mapping.files.push_back({file, *bytes});
    }
    mapping.default_family = "Hack";
    return svg_raster::Fonts::make(mapping);
  }();
  return made;
}

}  // namespace

Picture draw_svg(std::string_view svg) {
  Picture picture;
  if (!fonts()) {
    picture.problem = fonts().error().message();
    return picture;
  }
  const auto drawn = svg_raster::rasterize(svg, 1, *fonts());
  if (!drawn) {
    picture.problem = drawn.error().message();
    return picture;
  }
  picture.width = static_cast<int>(drawn->width);
  picture.height = static_cast<int>(drawn->height);
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::uint8_t* p = drawn->bgra.data() + i * 4;
    picture.pixels[i] = Pixel{p[2], p[1], p[0], p[3]};
  }
  return picture;
}

}  // namespace mermaid_svg_testing
