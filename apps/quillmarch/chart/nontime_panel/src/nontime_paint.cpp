/*
 * Turns bars into candles, a price grid and gap markers, sent to a sink as rectangles, strokes and
 * labels, so one drawing can go to a widget or be recorded. The newest bars set the price scale
 * first; the grid is then laid down, with candles and markers over it in the same coordinates.
 * Nothing is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/nontime_panel.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::nontime_panel {

namespace kr = kline_render;

void paint_bars(kr::PaintSink& sink, const kr::SkinColours& colours, const Bars& bars, std::uint32_t decimals,
                kr::RectF bounds) {
  const std::size_t total = bars.closed.size() + (bars.forming ? 1 : 0);
  if (total == 0) return;
  const std::size_t start = total > kShownBars ? total - kShownBars : 0;
  const std::size_t n = total - start;
  // Bar i of the shown ones, without copying the whole list.
  const auto bar = [&](std::size_t i) -> const kline_data::KlineBar& {
    const std::size_t k = start + i;
    // An index past the closed list can only mean the forming bar, because total counts it only
    // when it exists.
    return k < bars.closed.size() ? bars.closed[k] : *bars.forming;
  };

  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    hi = std::fmax(hi, bar(i).high);
    lo = std::fmin(lo, bar(i).low);
  }
  // Equal high and low leave no scale to divide by, so flat prices draw nothing, not even the
  // grid. fmax and fmin pass over NaN; if every price is NaN the infinities remain and this
  // returns too.
  if (!std::isfinite(hi) || !std::isfinite(lo) || !(hi > lo)) return;

  const float plot_w = std::max(bounds.w - 64, 1.f);
  const float pitch = plot_w / static_cast<float>(n);
  const float body_w = std::max(pitch * 0.62f, 1.f);
  const float plot_h = std::max(bounds.h - 16, 1.f);
  const double pad = (hi - lo) * 0.06;
  const double top = hi + pad;
  // A low of 98 and a high of 103 give a pad of 0.3, a top of 103.3 and a range of 5.6.
  const double range = std::max(top - (lo - pad), 1e-9);
  const float left = bounds.x + 6;
  const float right = left + plot_w;
  const auto y_of = [&](double p) { return static_cast<float>(bounds.y + 8 + plot_h * (top - p) / range); };

  const std::uint32_t label_decimals = std::min<std::uint32_t>(decimals, 8);
  for (int i = 0; i <= 4; ++i) {
    const double price = top - range * i / 4;
    const float y = y_of(price);
    sink.rect({left, y - 0.5f, plot_w, 1}, kr::at(colours.line, 0.14f));
    kr::paint_label(sink, self_tick_lot::format_dp(label_decimals, price), colours.muted, right + 4, y - 6, 10);
  }

  for (std::size_t i = 0; i < n; ++i) {
    const auto& b = bar(i);
    const kr::Colour c = b.close >= b.open ? colours.up : colours.down;
    const float x = left + pitch * (static_cast<float>(i) + 0.5f);
    // The wick: a 1-pixel rectangle centred on x covers what a 1-pixel stroke does, without a
    // path to build per bar.
    const float wick_top = y_of(b.high);
    sink.rect({x - 0.5f, wick_top, 1, y_of(b.low) - wick_top}, c);
    const float body_top = y_of(std::fmax(b.open, b.close));
    const float body_h = std::max(y_of(std::fmin(b.open, b.close)) - body_top, 1.f);
    sink.rect({x - body_w / 2, body_top, body_w, body_h}, c);
  }

  // Markers of the stretches the recorder missed, each drawn once.
  std::vector<std::size_t> marks;
  for (const std::size_t g : bars.breaks)
    if (g >= start) marks.push_back(g - start);
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  static constexpr float kDash[] = {4, 4};
  for (const std::size_t g : marks) {
    // A mark at 0 has no shown bar on its left, and one at n or beyond has none on its right. With
    // start at 40, break 40 becomes 0 and is dropped, while 41 becomes 1 and stands between the
    // first two bars.
    if (g == 0 || g >= n) continue;
    const float x = left + pitch * static_cast<float>(g);
    const kr::PointF line[] = {{x, bounds.y + 8}, {x, bounds.y + 8 + plot_h}};
    sink.stroke(line, kr::at(colours.gold, 0.75f), 1, kDash);
    kr::paint_label(sink, "未录制", kr::at(colours.gold, 0.9f), x + 3, bounds.y + 10, 9);
  }
}

}  // namespace quillmarch::nontime_panel
