// A tracked wallet's round trips as boxes and its orders as triangle markers.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <saturating/saturating.hpp>

#include "layers.hpp"

namespace quillmarch::kline_render {
namespace {

// Paints a wallet's trading history over the price pane: first the rounds, each a filled box with
// an outline and an entry-to-exit line, then the order markers on top. Both kinds share one
// time-to-x mapping built from the frame's first bar and interval, so a trade falls between bars
// according to its own time. Markers must arrive sorted by time, because a binary search picks the
// ones near the visible bars. Their triangles go through a shared batch, which is flushed before a
// highlight box or label is drawn so that the painting order holds.
constexpr Colour kOrange{0.119444f, 0.92f, 0.58f, 1};
constexpr Colour kHighlight{0.138889f, 1.0f, 0.52f, 1};
constexpr float kDash43[] = {4, 3};
constexpr float kDash33[] = {3, 3};

// Maps a time to an x position by counting intervals from t0, with the half added to reach a bar's
// centre. With frac 0, a time one interval after t0 lands at plot_left + 1.5 * spacing.
struct TimeX {
  float plot_left, spacing, frac;
  std::int64_t t0, iv;
  float operator()(std::uint64_t t) const {
    // Both sides become doubles before the subtraction, so a time before t0 gives a negative
    // distance instead of wrapping as an unsigned difference would.
    const double d = static_cast<double>(t) - static_cast<double>(t0);
    return plot_left + spacing * static_cast<float>(d / static_cast<double>(iv) - frac + 0.5);
  }
};

// Needs at least one bar, since it reads the front one. The interval is raised to 1 or more
// because the mapping divides by it.
TimeX time_x(const Frame& f) {
  return {f.g.plot_left, f.g.spacing, std::clamp(f.in.bar_frac, 0.f, 0.999999f), f.in.bars.front().open_time_ms,
          std::max<std::int64_t>(f.g.interval_ms, 1)};
}

std::uint64_t as_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

void paint_round(const Frame& f, const RoundSpan& r, const TimeX& x_of) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::uint64_t t0 = as_u64(f.in.bars.front().open_time_ms);
  const std::uint64_t t_last = as_u64(f.in.bars.back().open_time_ms);
  if (r.exit_time < r.entry_time || r.entry_time > t_last || r.exit_time < t0) return;
  // Times are clipped to the opening times of the first and last bars, so an exit even 1 ms after
  // the last bar opens counts as beyond the range and leaves the box without a right edge.
  const float xa = x_of(std::max(r.entry_time, t0));
  const float xb = x_of(std::min(r.exit_time, t_last));
  const float lo = g.main_top, hi = g.main_top + g.main_h;
  const float ya = std::clamp(g.y_of(r.entry_price), lo, hi);
  const float yb = std::clamp(g.y_of(r.exit_price), lo, hi);
  if (std::max(xa, xb) < g.plot_left - g.spacing || std::min(xa, xb) > g.plot_right + g.spacing) return;
  const Colour side = r.long_side ? c.up : c.down;
  const float L = std::min(xa, xb), R = std::max(xa, xb), T = std::min(ya, yb), B = std::max(ya, yb);
  const float fill_k = r.focused ? 0.18f : r.approximate ? 0.045f : 0.09f;
  f.sink.rect({L, T, std::max(R - L, 1.f), std::max(B - T, 2.f)}, at(side, fill_k));

  const float width = r.focused ? 1.8f : 1.1f;
  const Colour edge = at(r.approximate ? c.gold : r.win ? side : kOrange, r.focused ? 1.0f : 0.72f);
  const std::span<const float> dash = r.approximate ? std::span<const float>(kDash43) : std::span<const float>{};
  const bool right_edge = r.exit_time <= t_last;
  const bool left_edge = r.entry_time >= t0;
  // The outline clockwise from the top left, held in place (a vector here made three
  // allocations a round, every frame): without a right edge the top and the rest are two
  // pieces, without a left edge the outline stays open.
  std::array<PointF, 5> path{PointF{L, T}, {R, T}};
  std::size_t n = 2;
  if (right_edge) {
    path[n++] = {R, B};
  } else {
    f.sink.stroke(std::span<const PointF>(path.data(), n), edge, width, dash);
    path[0] = {R, B};
    n = 1;
  }
  // With both edges the path holds all five points, back to the top left. Without a right edge it
  // restarts at the bottom right, and without a left edge it stops here at the bottom left.
  path[n++] = {L, B};
  if (left_edge) path[n++] = {L, T};
  f.sink.stroke(std::span<const PointF>(path.data(), n), edge, width, dash);

  if (r.entry_time < t0) {
    const std::array<PointF, 2> side_line{PointF{L, T}, PointF{L, B}};
    f.sink.stroke(side_line, at(c.gold, 0.9f), 1.2f, kDash33);
    const std::string text =
        f.env.text ? f.env.text("kline_round_before_range_short") : std::string("kline_round_before_range_short");
    const float w = text_width_estimate(text, WidthScale::Medium) + 10;
    const float top = std::max(T + 4, 2.f);
    f.sink.rect({L + 4, top, w, 16}, at(c.app_bg, 0.9f), 3);
    paint_label(f.sink, text, c.gold, L + 9, top + 2.5f, 10);
  }
  // The endpoints combine clipped times with the trade's own prices, held inside the pane, so an
  // entry before the range starts the line at the first bar at the entry price.
  const std::array<PointF, 2> trade{PointF{xa, ya}, PointF{xb, yb}};
  f.sink.stroke(trade, at(side, r.focused ? 1.0f : 0.86f), r.focused ? 2.0f : 1.2f,
                r.open ? std::span<const float>(kDash43) : std::span<const float>{});
}

// A marker's triangle colours: up, then down, each dimmed, focused and plain.
std::array<Colour, 6> marker_palette(const SkinColours& c) {
  return {at(c.up, 0.42f), at(c.up, 1.0f), at(c.up, 0.92f), at(c.down, 0.42f), at(c.down, 1.0f), at(c.down, 0.92f)};
}

// Draws the marker's triangle through `run`, which it flushes before drawing anything else.
void paint_marker(const Frame& f, const OrderMarker& m, const TimeX& x_of, TriangleRun& run) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const float cull_lo = g.plot_left - g.spacing, cull_hi = g.plot_right + g.spacing;
  if (m.selected) {
    const auto iv = static_cast<std::uint64_t>(x_of.iv);
    // Rounds the time down to a whole interval and counts bars from t0: with iv 60000, t0 120000
    // and time 190000 this gives 180000 and k = 1. The range test comes before the cast to an
    // index.
    const double k = (static_cast<double>(m.time / iv * iv) - static_cast<double>(x_of.t0)) / static_cast<double>(iv);
    if (k >= 0 && k < static_cast<double>(f.in.bars.size())) {
      const auto idx = saturating::cast<std::size_t>(k);
      const float cx = g.bar_centre(idx, f.in.bar_frac);
      if (cx >= cull_lo && cx <= cull_hi) {
        const float yh = g.y_of(f.in.bars[idx].high), yl = g.y_of(f.in.bars[idx].low);
        const float hh = std::max(std::fabs(yl - yh), 12.f);
        const float pad = std::max(g.spacing * 0.4f, 7.f);
        const RectF box{cx - g.spacing / 2 - pad, (yh + yl) / 2 - hh / 2 - pad, g.spacing + 2 * pad, hh + 2 * pad};
        run.flush();
        f.sink.rect(box, at(kHighlight, 0.10f), 5);
        const float x = box.x, y = box.y, w = box.w, h = box.h;
        const std::array<PointF, 9> oct{PointF{x + 5, y},   {x + w - 5, y},     {x + w, y + 5},
                                        {x + w, y + h - 5}, {x + w - 5, y + h}, {x + 5, y + h},
                                        {x, y + h - 5},     {x, y + 5},         {x + 5, y}};
        f.sink.stroke(oct, at(kHighlight, 0.96f), 1.5f);
      }
    }
  }
  const float x = x_of(m.time);
  // Written as a negated range so that a NaN position is rejected too.
  if (!(x >= cull_lo && x <= cull_hi)) return;
  // Follows the order of marker_palette: a focused sell is 3 + 1 = 4, the down colour at full
  // strength.
  const std::uint32_t shade = (m.buy ? 0 : 3) + (m.dimmed ? 0 : m.focused ? 1 : 2);
  const float hw = m.focused ? 4.4f : 3.6f, h = m.focused ? 8.f : 6.f;
  const float d = m.below ? -1.f : 1.f;
  // d turns the whole marker over: for a plain one whose price lies at y 100, the apex and base
  // are at 103 and 109, or at 97 and 91 when m.below is set.
  const float apex_y = g.y_of(m.price) + 3 * d;
  const float base_y = apex_y + h * d;
  const std::array<PointF, 3> tri{PointF{x, apex_y}, PointF{x - hw, base_y}, PointF{x + hw, base_y}};
  run.add(tri, shade);
  if (m.label.empty()) return;
  run.flush();
  const Colour mc = at(m.buy ? c.up : c.down, m.dimmed ? 0.42f : m.focused ? 1.0f : 0.92f);
  const float w = std::max(text_width_estimate(m.label, WidthScale::Large), 14.f) + 10;
  const float top = m.below ? base_y - 15 - 4 : base_y + 4;
  const RectF pill{x - w / 2, top, w, 15};
  f.sink.rect(pill, at(mc, m.focused ? 0.95f : 0.78f), 3);
  if (m.focused) {
    const std::array<PointF, 5> outline{PointF{pill.x, pill.y},
                                        {pill.x + pill.w, pill.y},
                                        {pill.x + pill.w, pill.y + pill.h},
                                        {pill.x, pill.y + pill.h},
                                        {pill.x, pill.y}};
    f.sink.stroke(outline, at(c.text, 0.86f), 1.1f);
  }
  paint_label(f.sink, m.label, m.focused ? c.app_bg : c.text, pill.x + 5, top + 2, 10);
}

}  // namespace

void paint_smart_money(const Frame& f) {
  if (f.in.rounds.empty() && f.in.markers.empty()) return;
  const TimeX x_of = time_x(f);
  for (const auto& r : f.in.rounds) paint_round(f, r, x_of);
  const auto iv = static_cast<std::uint64_t>(x_of.iv);
  const std::uint64_t t0 = as_u64(f.in.bars.front().open_time_ms);
  const std::uint64_t t_last = as_u64(f.in.bars.back().open_time_ms);
  // The window reaches one interval past both ends, stopping at 0 and at the largest value instead
  // of wrapping.
  const std::uint64_t lo = t0 > iv ? t0 - iv : 0;
  const std::uint64_t hi =
      t_last > std::numeric_limits<std::uint64_t>::max() - iv ? std::numeric_limits<std::uint64_t>::max() : t_last + iv;
  const auto by_time = [](const OrderMarker& m, std::uint64_t t) { return m.time < t; };
  const auto first = std::lower_bound(f.in.markers.begin(), f.in.markers.end(), lo, by_time);
  const auto last =
      std::upper_bound(first, f.in.markers.end(), hi, [](std::uint64_t t, const OrderMarker& m) { return t < m.time; });
  const std::array<Colour, 6> palette = marker_palette(f.env.colours);
  TriangleRun run(f.sink, palette);
  for (auto it = first; it != last; ++it) paint_marker(f, *it, x_of, run);
}

}  // namespace quillmarch::kline_render
