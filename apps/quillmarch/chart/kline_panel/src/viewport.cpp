// The viewport: scrolling and zooming, the pointer, the axes and the price fit.
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/kline_panel.hpp>
#include <self_tick_lot/format.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;

// Brings the fractional view (scroll_x, visible_bars) into range for the current series and
// derives the whole-number one from it. Anything that writes those two fields must call this, or
// first_visible and visible_count go stale.
void KlinePanel::sync_discrete_view() {
  const std::size_t n = shown().size();
  // A NaN would pass straight through clamp, so it is replaced first.
  const float x = std::isnan(scroll_x) ? 0.0f : scroll_x;
  const float last = n > 0 ? static_cast<float>(n - 1) : 0.0f;
  float count = 1;
  first_visible = 0;
  if (n > 0) {
    count = bars_across(visible_bars, n);
    // Rounded down while the count is rounded up: at a scroll of 12.7 the first visible bar is 12,
    // part of it cut off.
    first_visible = sat_size(std::floor(std::clamp(x, 0.0f, last)));
  }
  scroll_x = std::clamp(x, 0.0f, last);
  visible_bars = count;
  visible_count = std::max<std::size_t>(sat_size(std::ceil(count)), 1);
  // The drag start is clamped as well, because the series may have become shorter since it was
  // stored.
  drag_first_visible = std::min(drag_first_visible, n > 0 ? n - 1 : 0);
  drag_scroll_x = clampf(drag_scroll_x, 0, last);
}

// The scroll position that shows the newest bars with some room on their right. For 500 bars and
// 100 visible it is 400 + min(50, 8) = 408, which leaves 8 empty slots; with 6 bars or fewer in
// view there is no gap.
float KlinePanel::latest_position(float count) const {
  const std::size_t n = shown().size();
  if (n == 0) return 0;
  const float c = std::max(std::isnan(count) ? 1.0f : std::min(count, static_cast<float>(n)), 1.0f);
  float start = std::max(static_cast<float>(n) - c, 0.0f);
  if (c > 6) start += std::min(c / 2, 8.0f);
  return start;
}

void KlinePanel::pin_to_latest() {
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
}

// Zooms so that the bar under the pointer stays put; a factor below 1 shows fewer bars. With 100
// bars from 200, the pointer a quarter across and a factor of 0.5, the new start is 200 + 25 -
// 12.5 = 212.5, and bar 225 is under the pointer before and after. Returns false when nothing
// changed.
bool KlinePanel::zoom_x_at(float w, float plot_x, float factor) {
  const std::size_t n = shown().size();
  if (n == 0 || !std::isfinite(factor) || factor <= 0) return false;
  const float fn = static_cast<float>(n);
  const float c = clampf(visible_bars, 1, fn);
  const float c1 = std::max(c, 1.0f);
  const float next = std::clamp(factor * c1, static_cast<float>(std::min<std::size_t>(n, 6)), fn);
  if (std::abs(next - c) < 1e-4f) return false;
  const float start = clampf(scroll_x, 0, fn - 1);
  float new_start = 0;
  // A pointer outside the plot, or NaN, gives no bar to hold on to, so the centre of the view
  // stays fixed.
  if (plot_x > w || w <= 0 || plot_x < 0 || std::isnan(plot_x)) {
    new_start = start + c / 2 - next / 2;
  } else {
    const float f = std::clamp(plot_x / w, 0.0f, 1.0f);
    new_start = start + f * c1 - f * std::max(next, 1.0f);
  }
  const bool was_following = follow_latest;
  visible_bars = next;
  scroll_x = clampf(new_start, 0, fn - 1);
  sync_discrete_view();
  // Following the newest bar survives a zoom only if the view still ends up within one bar of the
  // latest position. A view that was not following never starts to.
  follow_latest = was_following && std::abs(scroll_x - latest_position(visible_bars)) <= 1.0f;
  return true;
}

// The view changes at once, but the hover, the history check and the repaint wait for the next
// frame, so a burst of scroll events costs one repaint.
void KlinePanel::apply_and_queue_scroll_frame(const ScrollInput& in) {
  bool changed = false;
  const std::size_t n = shown().size();
  if (n > 0 && chart_bounds) {
    const Bounds& b = *chart_bounds;
    const float w = plot_width_of(b.width);
    if (in.vertical) {
      // One step per 50 units, at most 4 per event: a dy of 100 gives p = 2, which multiplies the
      // bar count by 0.81, or the price zoom by 1.21 over the axis.
      const float p = clampf(in.dy / 50, -4, 4);
      if (in.over_axis) {
        const float zoom = std::clamp(price_zoom * std::pow(1.1f, p), 0.1f, 10.0f);
        if (std::abs(zoom - price_zoom) > kFloatEps) {
          price_zoom = zoom;
          changed = true;
        }
      } else {
        changed = zoom_x_at(w, in.position.x - b.x - kPlotLeft, std::pow(0.9f, p));
      }
    } else if (!in.over_axis) {
      // Pixels per bar, kept above zero because it divides dx. At 6 pixels a bar, a dx of 30 moves
      // the view 5 bars back.
      const float bar = std::max(w / std::max(visible_bars, 1.0f), 0.01f);
      const float next = clampf(scroll_x - in.dx / bar, 0, static_cast<float>(n - 1));
      if (std::abs(next - scroll_x) > kFloatEps) {
        scroll_x = next;
        follow_latest = false;
        sync_discrete_view();
        changed = true;
      }
    }
  }
  view_dirty = view_dirty || changed;
  pending_pointer = in.position;
  if (!frame_queued) {
    frame_queued = true;
    // The callback may fire after the panel is gone. It holds only a weak reference to alive_ and
    // does nothing once that has expired.
    host_.request_next_frame([weak = std::weak_ptr<KlinePanel*>(alive_)] {
      if (auto self = weak.lock()) (*self)->on_next_frame();
    });
  }
}

void KlinePanel::on_next_frame() {
  // Cleared first, so that a scroll arriving during this frame can queue the next one.
  frame_queued = false;
  const auto pointer = std::exchange(pending_pointer, std::nullopt);
  if (pointer) {
    hover_point = pointer;
    // Worked out after the scroll was applied, since another bar may now lie under a pointer that
    // has not moved.
    hovered_bar = hovered_bar_at(pointer->x);
  }
  const bool dirty = std::exchange(view_dirty, false);
  if (dirty && first_visible <= kHistoryPrefetchIndex) fetch_more_history();
  if (dirty || pointer) host_.repaint();
}

// Centres the range with some margin. A range covering 51 bars gets ceil(51 * 1.44) = 74; if it
// lies at bars 100 to 150, the centre is 125 and the start 125 - 37 = 88. On false nothing has
// been changed.
bool KlinePanel::set_visible_window_around(std::int64_t from, std::int64_t to) {
  const auto& bars = shown();
  const std::size_t n = bars.size();
  if (n == 0 || from > bars.back().open_time_ms) return false;
  const std::int64_t first_t = bars.front().open_time_ms;
  const std::int64_t last_t = bars.back().open_time_ms;
  const std::int64_t lo = std::max(first_t, from);
  // A range that ends before the first bar shrinks to that bar, so the oldest candles are shown.
  const std::int64_t hi = to < first_t ? lo : std::max(lo, std::min(to, last_t));
  const std::int64_t step = std::max<std::int64_t>(interval_ms, 1);
  // hi - lo stays within the series' own span, so it cannot overflow.
  std::size_t span = 0;
  if (hi >= lo) span = sat_size(std::ceil(static_cast<double>(hi - lo) / static_cast<double>(step)));
  if (span < std::numeric_limits<std::size_t>::max()) ++span;
  const std::size_t count =
      std::min(n, std::max<std::size_t>(24, sat_size(std::ceil(static_cast<double>(span) * 1.44))));

  const auto by_time = [](const KlineBar& b, std::int64_t t) { return b.open_time_ms < t; };
  std::size_t i_lo = static_cast<std::size_t>(std::lower_bound(bars.begin(), bars.end(), lo, by_time) - bars.begin());
  const auto after_hi = std::upper_bound(bars.begin(), bars.end(), hi,
                                         [](std::int64_t t, const KlineBar& b) { return t < b.open_time_ms; });
  // upper_bound points one past the last bar that opened at or before hi, so it takes one step
  // back.
  std::size_t i_hi = after_hi == bars.begin() ? 0 : static_cast<std::size_t>(after_hi - bars.begin()) - 1;
  i_lo = std::min(i_lo, n - 1);
  i_hi = std::min(i_hi, n - 1);
  const std::size_t centre = (i_lo + i_hi) / 2;
  std::size_t start = centre > count / 2 ? centre - count / 2 : 0;
  // Allows the same room on the right as latest_position, up to 8 empty slots.
  const std::size_t cap = (n > count ? n - count : 0) + (n < 7 ? 0 : std::min<std::size_t>(count / 2, 8));
  start = std::min(start, cap);

  visible_count = count;
  first_visible = start;
  visible_bars = static_cast<float>(count);
  scroll_x = static_cast<float>(start);
  sync_discrete_view();
  follow_latest = false;
  // The price offset and zoom belonged to the previous window and could push the new bars out of
  // the pane.
  price_offset = 0;
  price_zoom = 1;
  price_range.reset();
  // The waiting target has been reached, or given up for the oldest candles.
  history_target_ms.reset();
  return true;
}

// Empty until a price range has been set. The first bar and its fraction are derived as in
// hovered_bar_at; if the two drift apart, the hover lands on a different bar from the one drawn.
std::optional<ChartAxes> KlinePanel::axes(const Bounds& bounds) const {
  const auto& bars = shown();
  const std::size_t n = bars.size();
  if (!price_range || n == 0) return std::nullopt;
  const float c = bars_across(visible_bars, n);
  const float x = clampf(scroll_x, 0, static_cast<float>(n - 1));
  const std::size_t first = std::min(sat_size(std::floor(x)), n - 1);
  ChartAxes a;
  a.first_bar_time = bars[first].open_time_ms;
  a.interval_ms = interval_ms;
  a.first_bar_frac = std::clamp(static_cast<double>(x) - static_cast<double>(first), 0.0, 0.999999);
  const auto layout = kline_layout::compute(panes, bounds.height);
  a.pane_top = static_cast<float>(layout.price_top);
  a.pane_height = std::max(static_cast<float>(layout.price_height), 1.0f);
  // The floor keeps a flat range from giving a zero span, which other code divides by or scales
  // with. For 90 to 110 at zoom 2 the span is 10 and, without an offset, the top price 105.
  a.price_span = std::max((price_range->high - price_range->low) / price_zoom, 1e-9);
  a.top_price = (price_range->low + price_range->high) / 2 + price_offset + a.price_span / 2;
  a.plot_width = plot_width_of(bounds.width);
  a.bar_width = a.plot_width / c;
  a.bar_origin_x = kPlotLeft;
  a.plot_left = kPlotLeft;
  return a;
}

std::optional<std::pair<std::int64_t, double>> KlinePanel::anchor_at(const Bounds& bounds, float x, float y) const {
  const auto a = axes(bounds);
  if (!a) return std::nullopt;
  // Half a bar is taken off because a bar's time belongs to the middle of its slot: with no
  // fraction, the middle of the first bar gives an offset of 0.
  const double bars_in = a->first_bar_frac + (static_cast<double>(x) - bounds.x - kPlotLeft) / a->bar_width - 0.5;
  // Times are counted in even steps of interval_ms from the first bar, so a point beyond the last
  // bar gets a time too. The saturating steps keep far-off points from overflowing.
  const std::int64_t offset = sat_i64(std::round(bars_in * static_cast<double>(a->interval_ms)));
  const double price =
      a->top_price - a->price_span * ((static_cast<double>(y) - bounds.y - a->pane_top) / a->pane_height);
  return std::pair{sat_add(a->first_bar_time, offset), price};
}

// Here y counts from the top of the chart itself, whereas anchor_at first subtracts the chart's
// own position.
std::optional<double> KlinePanel::price_at_canvas_y(float y) const {
  if (!chart_bounds || !price_range || !std::isfinite(price_range->low) || !std::isfinite(price_range->high))
    return std::nullopt;
  const auto layout = kline_layout::compute(panes, chart_bounds->height);
  const double top = layout.price_top;
  const double height = std::max(layout.price_height, 1.0);
  // Written as a negation so that a NaN is turned away as well.
  if (!(y >= top && y <= top + height)) return std::nullopt;
  const double span = std::max((price_range->high - price_range->low) / price_zoom, 1e-9);
  const double top_price = (price_range->low + price_range->high) / 2 + price_offset + span / 2;
  const double price = top_price - span * ((y - top) / height);
  const auto& bars = shown();
  std::uint32_t d = 0;
  if (!bars.empty()) {
    // The number of decimals follows the hovered bar's close. The hover index may be older than
    // the series, hence the range check before it is used.
    const double close = hovered_bar && *hovered_bar < bars.size() ? bars[*hovered_bar].close : bars.back().close;
    d = self_tick_lot::display_decimals(market.sz_decimals, market.spot, close);
  } else {
    d = price_decimals();
  }
  const double scale = std::pow(10.0, static_cast<double>(d));
  const double rounded = std::round(price * scale) / scale;
  // A small positive price can round to 0, and that is refused too.
  if (!std::isfinite(rounded) || rounded <= 0) return std::nullopt;
  return rounded;
}

std::optional<std::size_t> KlinePanel::hovered_bar_at(float x) const {
  const std::size_t n = shown().size();
  if (!chart_bounds || n == 0) return std::nullopt;
  const float c = bars_across(visible_bars, n);
  const float sx = clampf(scroll_x, 0, static_cast<float>(n - 1));
  const std::size_t first = std::min(sat_size(std::floor(sx)), n - 1);
  const double frac = std::clamp(static_cast<double>(sx) - static_cast<double>(first), 0.0, 0.999999);
  const std::size_t end = std::min(n, first + std::max<std::size_t>(sat_size(std::ceil(frac + c)), 1));
  const double b = plot_width_of(chart_bounds->width) / c;
  // The cut-off part of the first bar counts in: with 0.5 of it hidden and bars 10 pixels wide, 7
  // pixels into the plot gives floor(0.5 + 0.7) = 1, the second visible bar.
  const double k = std::floor(frac + (static_cast<double>(x) - chart_bounds->x - kPlotLeft) / b);
  if (!(k >= 0)) return std::nullopt;
  const std::size_t idx = first + sat_size(k);
  // The first test catches a sum that wrapped round for a huge x; the second, the empty room to
  // the right of the bars.
  if (idx < first || idx >= end) return std::nullopt;
  return idx;
}

void KlinePanel::fit_all_panes() {
  for (auto& p : panes) p.ratio = kline_layout::default_ratio(p.kind);
  host_.repaint();
}

void KlinePanel::reset_view() {
  price_offset = 0;
  price_range.reset();
  visible_count = 180;
  visible_bars = kDefaultVisibleBars;
  price_zoom = 1;
  follow_latest = true;
  // With these two cleared, a frame already queued finds nothing to do. frame_queued stays as it
  // is, because that callback is still to come.
  view_dirty = false;
  pending_pointer.reset();
  scroll_axis_lock.reset();
  scroll_x = latest_position(std::min(static_cast<float>(shown().size()), kDefaultVisibleBars));
  sync_discrete_view();
  host_.repaint();
}

// Resets the price axis only; the scroll position and the bar count stay.
void KlinePanel::auto_fit_price() {
  price_range.reset();
  price_zoom = 1;
  price_offset = 0;
  host_.repaint();
}

}  // namespace quillmarch::kline_panel
