#pragma once
// Diagrams arrive as SVG text and are shown as images drawn at the display's pixel density.
#include <memory>
#include <optional>
#include <string_view>

class QImage;

namespace ui_markdown::raster {

// Side length, in pixels, above which a diagram is not drawn (bounds one image's memory).
inline constexpr int kMaxRasterSide = 8192;

struct RasterizedSvg {
  std::shared_ptr<const QImage> image;  // scale × the logical size, straight (not premultiplied) alpha
  float width = 0;                      // the SVG's own size in logical pixels
  float height = 0;
};

// Draws `svg` at `scale` device pixels per logical pixel with a full SVG renderer. Text is set
// in the embedded "Hack" whatever family the SVG names, with the embedded Chinese face behind
// it; no installed font is used. Nothing comes back for SVG that does not parse, a size that
// is not a positive finite number, more than kMaxRasterSide pixels on a side, or a canvas
// that cannot be allocated.
std::optional<RasterizedSvg> rasterize_svg(std::string_view svg, float scale);

}  // namespace ui_markdown::raster
