#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <QImage>

#include <svg_raster/svg_raster.hpp>
#include <ui_fonts/ui_fonts.hpp>
#include <ui_markdown/raster.hpp>

namespace ui_markdown::raster {

namespace {

static_assert(kMaxRasterSide == static_cast<int>(svg_raster::kMaxSide));

// The packaged family compiled in for a family the application names.
std::string packaged(std::string_view family) {
  for (const auto& alias : ui_fonts::family_aliases()) {
    if (alias.family == family) return std::string(alias.packaged_family);
  }
  return std::string(family);
}

// The one font set of every diagram, made once per process: the embedded monospace faces and
// the Chinese face. Whatever family a diagram names, its text is set in "Hack", with the
// Chinese face behind it for characters Hack lacks; no installed font takes part.
const std::expected<svg_raster::Fonts, svg_raster::Error>& svg_fonts() {
  static const auto fonts = [] {
    svg_raster::FontMapping mapping;
    for (const char* file : {"Hack-Regular.ttf", "Hack-Bold.ttf", "Hack-Italic.ttf", "Hack-BoldItalic.ttf",
                             "HarmonyOS_Sans_SC_Regular.ttf"}) {
      const auto bytes = ui_fonts::font_file(file);
      if (!bytes) {
        std::fprintf(stderr, "内嵌字体 %s 必须存在\n", file);
        std::abort();
      }
      mapping.files.push_back({file, *bytes});
    }
    mapping.default_family = "Hack";
    mapping.fallback = {packaged("HarmonyOS Sans SC")};
    return svg_raster::Fonts::make(mapping);
  }();
  return fonts;
}

}  // namespace

std::optional<RasterizedSvg> rasterize_svg(std::string_view svg, float scale) {
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  const auto& fonts = svg_fonts();
  if (!fonts) return std::nullopt;
  auto drawn = svg_raster::rasterize(svg, scale, *fonts);
  if (!drawn) return std::nullopt;
  // The image keeps the pixels it was given; they go with it.
  auto* pixels = new svg_raster::Pixels(std::move(drawn->bgra));
  auto image = std::make_shared<QImage>(
      pixels->data(), static_cast<int>(drawn->width), static_cast<int>(drawn->height),
      static_cast<qsizetype>(drawn->width) * 4, QImage::Format_ARGB32,
      [](void* p) { delete static_cast<svg_raster::Pixels*>(p); }, pixels);
  if (image->isNull()) return std::nullopt;
  image->setDevicePixelRatio(scale);
  return RasterizedSvg{std::move(image), static_cast<float>(drawn->svg_width), static_cast<float>(drawn->svg_height)};
}

}  // namespace ui_markdown::raster
