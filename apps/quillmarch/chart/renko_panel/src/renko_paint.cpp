/*
 * Draws a price grid with labels and then the newest bricks over it at a fixed pitch, so a wider
 * canvas shows more bricks, not wider ones. The vertical scale is fitted to the shown bricks
 * alone, with one box of margin above and below. visible_bricks decides how many fit, and
 * paint_bricks takes that many from the end of the list.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/renko_panel.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::renko_panel {

namespace kr = kline_render;

namespace {
constexpr float kPitch = 9;      // pixels per brick
constexpr float kBrickW = 7.5f;  // width of a brick
constexpr float kLeft = 6;       // left margin of the plot
constexpr float kAxisW = 56;     // price labels right of the plot
constexpr int kMaxGridLines = 40;
}  // namespace

// A width of 300 leaves 300 - 62 = 238 for the plot, so 26 bricks; a canvas too narrow for one
// still counts 1.
std::size_t visible_bricks(float width) {
  const float plot_w = std::max(width - kAxisW - kLeft, 1.f);
  return std::max<std::size_t>(static_cast<std::size_t>(std::floor(plot_w / kPitch)), 1);
}

void paint_bricks(kr::PaintSink& sink, const kr::SkinColours& colours, std::span<const RenkoBrick> bricks, bool sized,
                  std::uint32_t decimals, double box, kr::RectF bounds) {
  if (bricks.empty() || !sized || !(box > 0)) return;
  const float plot_w = std::max(bounds.w - kAxisW - kLeft, 1.f);
  const float plot_h = std::max(bounds.h - 8, 1.f);
  const std::size_t count = std::min(visible_bricks(bounds.w), bricks.size());
  const auto shown = bricks.subspan(bricks.size() - count);

  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  for (const RenkoBrick& b : shown) {
    // fmax and fmin pass over a NaN operand, so one such price does not spoil the scale; the check
    // below handles ends that are not finite.
    hi = std::fmax(hi, std::fmax(b.open, b.close));
    lo = std::fmin(lo, std::fmin(b.open, b.close));
  }
  if (!std::isfinite(hi) || !std::isfinite(lo)) return;
  const double top = hi + box;
  const double range = std::max(top - (lo - box), 1e-12);
  const auto y_of = [&](double p) { return static_cast<float>(bounds.y + 4 + plot_h * (top - p) / range); };

  // Grid prices are whole multiples of the box: with lo 1074 and box 1 the first is 1073.
  const double first = box * std::ceil((lo - box) / box);
  for (int i = 0; i < kMaxGridLines; ++i) {
    const double price = first + box * i;
    if (!(price <= top)) break;
    const float y = y_of(price);
    sink.rect({bounds.x + kLeft, y - 0.5f, plot_w, 1}, kr::at(colours.line, 0.12f));
    kr::paint_label(sink, self_tick_lot::format_dp(decimals, price), kr::at(colours.muted, 0.7f),
                    bounds.x + kLeft + plot_w + 4, y - 5, 9);
  }

  for (std::size_t i = 0; i < shown.size(); ++i) {
    const RenkoBrick& b = shown[i];
    const float top_y = y_of(std::fmax(b.open, b.close));
    const float h = std::max(y_of(std::fmin(b.open, b.close)) - top_y, 1.f);
    sink.rect({bounds.x + kLeft + kPitch * static_cast<float>(i), top_y, kBrickW, h},
              kr::at(b.rising() ? colours.up : colours.down, 0.85f));
  }
}

}  // namespace quillmarch::renko_panel
