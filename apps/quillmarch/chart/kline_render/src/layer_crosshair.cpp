// The crosshair with its price, percent and time tags, or the hovered bar's line.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

#include "layers.hpp"

namespace quillmarch::kline_render {
namespace {

// Hue is a fraction of a full turn, so 0.583333 is 210 degrees. The percent tag reuses the first
// three values with the fourth raised to 1.
constexpr Colour kCross{0.583333f, 0.7f, 0.55f, 0.5f};

}  // namespace

std::string utc8_stamp(std::int64_t ms) {
  using namespace std::chrono;
  // Shifting the instant by eight hours lets the UTC calendar below read as UTC+8 wall time: 0 ms
  // gives "1970/01/01 08:00".
  const sys_time<milliseconds> t{milliseconds{ms} + hours{8}};
  // floor, unlike truncation, keeps the time of day non-negative before 1970: nine hours before
  // the epoch gives 1969/12/31 23:00.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto mins = duration_cast<minutes>(t - day).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%02u/%02u %02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long long>(mins / 60),
                static_cast<long long>(mins % 60));
  return buf;
}

void paint_crosshair(const Frame& f) {
  const auto& g = f.g;
  const auto& in = f.in;
  const auto& c = f.env.colours;
  // Reaches 10 below the axis top, exactly where the time tag starts.
  const float vline_h = g.axis_top + 10 - g.main_top;
  if (!in.cursor) {
    if (in.hovered_bar && *in.hovered_bar < in.bars.size())
      f.sink.rect({g.bar_centre(*in.hovered_bar, in.bar_frac) - 0.5f, g.main_top, 1, vline_h}, kCross);
    return;
  }
  const float cx = in.cursor->x, cy = in.cursor->y;
  if (!(cx >= g.plot_left && cx <= g.plot_right && cy >= g.main_top && cy <= g.axis_top)) return;
  f.sink.rect({cx - 0.5f, g.main_top, 1, vline_h}, kCross);

  const float main_bottom = g.oy + static_cast<float>(g.layout.main_height);
  const bool in_main = cy <= main_bottom;
  bool over_pane = false;
  for (const auto& p : g.layout.panes) {
    const float top = g.oy + static_cast<float>(p.top);
    if (cy >= top && cy <= top + static_cast<float>(p.height)) {
      // A collapsed pane still ends the search but leaves over_pane false, so no horizontal line
      // crosses it.
      over_pane = p.expanded;
      break;
    }
  }
  if (in_main || over_pane) f.sink.rect({g.plot_left, cy - 0.5f, g.plot_w, 1}, kCross);

  if (in_main) {
    // Inverts the price scale, whose top lies 6 below oy. With a top price of 200, a span of 100
    // and main_h 400, a cursor 106 below oy reads 200 - 100 / 400 * 100 = 175.
    const double p = g.top_price - ((cy - g.oy) - 6.0) / g.main_h * g.span;
    f.sink.rect({g.plot_right + 2, cy - 9, 66, 18}, at(c.up, 0.9f), 3);
    paint_label(f.sink, self_tick_lot::format_dp(in.price_decimals, p), c.text, g.plot_right + 6, cy - 6, 11);
    // The percentage is against the last bar's open, whichever bar the cursor is over.
    const double r = in.bars.back().open;
    const double pct = pct_from(p, r);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f%%", pct);
    f.sink.rect({g.ox, cy - 8, 53, 16}, {kCross.h, kCross.s, kCross.l, 1}, 3);
    paint_label(f.sink, buf, kWhite, g.ox + 4, cy - 5, 10);
  }

  // With spacing 8 and bar_frac 0.25, a cursor 20 right of the plot edge gives 2.75, so bar 2.
  // Left of the first bar or past the last one there is no time tag.
  const double u = std::floor((cx - g.plot_left) / g.spacing + in.bar_frac);
  if (u >= 0 && u < static_cast<double>(in.bars.size())) {
    const auto idx = saturating::cast<std::size_t>(u);
    const std::string text = utc8_stamp(in.bars[idx].open_time_ms);
    const float w = std::max(static_cast<float>(text.size()) * 6.5f + 6, 60.f);
    // The right limit is applied last, so it wins if the tag is wider than the plot.
    const float x = std::min(std::max(cx - w / 2, g.plot_left), g.plot_right - w);
    f.sink.rect({x, g.axis_top + 10, w, 14}, at(c.up, 0.9f), 3);
    paint_label_centered(f.sink, text, c.text, x, g.axis_top + 12, w, 10);
  }
}

}  // namespace quillmarch::kline_render
