// One frame of the chart: the visible window, the price fit and the painter's input with the
// derived series it needs, cached on the panel under keys of the shown series.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <quillmarch/kline_compare.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/kline_style.hpp>
#include <self_tick_lot/format.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;

// Assembles the painter's input for one frame from the panel's state. build_frame picks the replay
// or live series, takes the bars in view from visible_window, fits the price range to them and
// fills the input with views into data the frame holds, so the input must not be used after its
// frame is gone. The flow series, TD marks and VWAP bands are cached on the panel and recomputed
// when their keys change, the last of these through bar_key.
BarKey bar_key(std::span<const KlineBar> bars) {
  if (bars.empty()) return {};
  // The close is compared by its bits, so a forming bar moving from 101.5 to 101.6 gives a new
  // key, while a NaN close still equals itself and does not force a rebuild.
  return {bars.size(), bars.front().open_time_ms, bars.back().open_time_ms,
          std::bit_cast<std::uint64_t>(bars.back().close)};
}

VisibleWindow KlinePanel::visible_window() const {
  VisibleWindow w;
  const std::size_t n = shown().size();
  if (n == 0) return w;
  const float fn = static_cast<float>(n);
  // At least six bars are shown, or all of them when there are fewer. Taking the minimum also
  // keeps the lower bound of the clamp from exceeding the upper one.
  const float lo = static_cast<float>(std::min<std::size_t>(n, 6));
  // std::clamp would pass a NaN through, so it is replaced first.
  w.bars_across = std::isnan(visible_bars) ? lo : std::clamp(visible_bars, lo, fn);
  const float off = clampf(scroll_x, 0, fn - 1);
  w.first_index = std::min(sat_size(std::floor(off)), n - 1);
  // Held below 1, since a full bar of offset belongs to the next index.
  w.bar_frac = std::clamp(off - static_cast<float>(w.first_index), 0.0f, 0.999999f);
  const std::size_t slots = std::max<std::size_t>(sat_size(std::ceil(std::max(w.bars_across, 1.0f) + w.bar_frac)), 1);
  const std::size_t unclamped = w.first_index + std::min(slots, n);
  w.end_index = std::min(unclamped, n);
  w.at_right_edge = unclamped >= n;
  return w;
}

namespace {

// The widened or fresh fit over the visible display bars; stored only when both ends are finite.
PriceRange fit_range(std::optional<PriceRange>& stored, std::span<const KlineBar> bars, std::optional<double> live) {
  // A stored range only widens: with 90 to 110 stored, a high of 112 makes it 90 to 112, and it
  // stays so after that bar leaves the view. It narrows only once price_range has been reset.
  if (stored) {
    PriceRange r = *stored;
    // A non-finite value would lock the stored range at infinity until a reset.
    for (const auto& b : bars) {
      if (std::isfinite(b.high) && b.high > r.high) r.high = b.high;
      if (std::isfinite(b.low) && b.low < r.low) r.low = b.low;
    }
    if (live) {
      r.low = std::min(r.low, *live);
      r.high = std::max(r.high, *live);
    }
    stored = r;
    return r;
  }
  // Starts with the ends reversed at infinity, so the first usable value replaces each. Here only
  // NaN is skipped; an infinite price gets through to the returned range.
  PriceRange r{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const auto& b : bars) {
    if (!std::isnan(b.low)) r.low = std::min(r.low, b.low);
    if (!std::isnan(b.high)) r.high = std::max(r.high, b.high);
  }
  if (live) {
    r.low = std::min(r.low, *live);
    r.high = std::max(r.high, *live);
  }
  // A range with an infinite end serves this frame only, and the next frame fits afresh.
  if (std::isfinite(r.low) && std::isfinite(r.high)) stored = r;
  return r;
}

}  // namespace

std::unique_ptr<ChartFrame> KlinePanel::build_frame(std::shared_ptr<const kline_indicators::IndicatorSet> indicators,
                                                    ScriptPlots plots) {
  // The calls to front() and back() further down rely on this check.
  if (shown().empty()) return nullptr;
  sync_discrete_view();
  auto frame = std::make_unique<ChartFrame>();
  ChartFrame& f = *frame;
  // The frame shares ownership of the series, so the spans taken from it outlive a later swap of
  // candles on the panel.
  f.series = replay_bars ? replay_bars : candles;
  const auto& bars = *f.series;
  const std::size_t n = bars.size();
  f.window = visible_window();
  const VisibleWindow& w = f.window;

  std::optional<double> live;
  // The live price joins the fit only when the newest bar is in view; otherwise scrolling back
  // would stretch the scale to a price far from the bars shown. Replay leaves it out as well.
  if (w.at_right_edge && !replay && mark_price && std::isfinite(*mark_price) && *mark_price > 0) live = mark_price;

  // Computed over the whole series rather than the window, because each Heikin Ashi open builds on
  // the bar before it. The result must have one bar per input bar, as the same indexes cut both.
  f.drawn = style == kStyleHeikinAshi ? std::make_shared<const std::vector<KlineBar>>(kline_style::heiken_ashi(bars))
                                      : f.series;
  const std::span<const KlineBar> drawn(*f.drawn);
  const PriceRange range = fit_range(price_range, drawn.subspan(w.first_index, w.end_index - w.first_index), live);

  kline_render::ChartPaintInput& in = f.input;
  if (chart_bounds) in.bounds = {chart_bounds->x, chart_bounds->y, chart_bounds->width, chart_bounds->height};
  in.bars = std::span<const KlineBar>(bars).subspan(w.first_index, w.end_index - w.first_index);
  in.drawn_bars = drawn.subspan(w.first_index, w.end_index - w.first_index);
  in.first_index = w.first_index;
  in.style = style;
  f.interval = interval;
  in.interval = f.interval;
  in.visible_bars = w.bars_across;
  in.bar_frac = w.bar_frac;
  in.price_lo = range.low;
  in.price_hi = range.high;
  in.price_zoom = price_zoom;
  in.price_offset = price_offset;
  in.ref_price = prev_last_close;
  in.live_price = live;
  // hovered_bar counts from the start of the series and the painter counts from the window: 165
  // with first_index 150 becomes 15. A bar outside the window is left unset.
  if (hovered_bar && *hovered_bar >= w.first_index && *hovered_bar < w.end_index)
    in.hovered_bar = *hovered_bar - w.first_index;
  if (show_crosshair && hover_point) in.cursor = kline_render::PointF{hover_point->x, hover_point->y};
  // The index can be past the end of the shown series, in which case the last close sets the
  // decimals.
  const double ref = hovered_bar && *hovered_bar < n ? bars[*hovered_bar].close : bars.back().close;
  in.price_decimals = self_tick_lot::display_decimals(market.sz_decimals, market.spot, ref);
  in.project_live_volume = w.at_right_edge;
  // The book belongs to the present, so replay leaves both sides empty.
  if (!replay) {
    f.bids = book_bids;
    f.asks = book_asks;
    in.book_bids = *f.bids;
    in.book_asks = *f.asks;
  }
  f.indicators = std::move(indicators);
  in.indicators = f.indicators.get();
  for (std::size_t i = 0; i < in.ma_visible.size() && i < ma_slots.size(); ++i) in.ma_visible[i] = ma_slots[i].visible;
  f.panes = panes;
  in.panes = f.panes;

  // Order-flow sub-panes, rebuilt only when a store or the bars' times changed, and then only
  // the changed stores' series.
  const std::int64_t offset = local_offset_s(host_.wall_ms());
  // Prices are not part of this test, as the flow series depend on bar times and the interval
  // alone; a tick within the forming bar rebuilds nothing.
  const bool same_bars = flow_cache && flow_cache->n == n && flow_cache->first_open == bars.front().open_time_ms &&
                         flow_cache->last_open == bars.back().open_time_ms && flow_cache->interval_ms == interval_ms;
  if (!same_bars || flow_cache->revisions != flow_revisions || flow_cache->local_offset_s != offset ||
      flow_cache->show_bubbles != show_bubbles) {
    std::vector<std::int64_t> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = bars[i].open_time_ms;
    // A new object is filled instead of changing the cached one, which an earlier frame may still
    // hold through f.flow.
    auto next = std::make_shared<FlowSeries>();
    // Null when the bars differ, which makes keep refuse all four series. If only the tape's
    // revision moved, pulse is rebuilt and the other three pointers are shared.
    const FlowSeries* old = same_bars ? flow_cache->series.get() : nullptr;
    const FlowRevisions had = old ? flow_cache->revisions : FlowRevisions{};
    const auto keep = [&](std::uint64_t was, std::uint64_t now) { return old && was == now; };
    next->cvd = keep(had.cvd, flow_revisions.cvd)
                    ? old->cvd
                    : std::make_shared<const std::vector<double>>(cvd_series(times, interval_ms, cvd));
    next->oi = keep(had.oi, flow_revisions.oi)
                   ? old->oi
                   : std::make_shared<const std::vector<double>>(oi_series(times, interval_ms, oi));
    next->pulse =
        keep(had.tape, flow_revisions.tape)
            ? old->pulse
            : std::make_shared<const std::vector<kline_render::PulseBar>>(pulse_series(times, interval_ms, tape));
    next->depth =
        keep(had.liquidity, flow_revisions.liquidity)
            ? old->depth
            : std::make_shared<const std::vector<kline_render::DepthBar>>(depth_series(times, interval_ms, liquidity));
    // Titles and bubbles are remade on each rebuild, so a change of time offset or of show_bubbles
    // costs just this call and the times.
    flow_titles(*next, cvd, oi, tape, liquidity, show_bubbles, offset);
    flow_cache = FlowCache{
        flow_revisions, n, bars.front().open_time_ms, bars.back().open_time_ms, interval_ms, offset, show_bubbles,
        std::move(next)};
  }
  f.flow = flow_cache->series;
  in.cvd_values = *f.flow->cvd;
  in.cvd_title = f.flow->cvd_title;
  in.oi_values = *f.flow->oi;
  in.oi_title = f.flow->oi_title;
  in.pulse = *f.flow->pulse;
  in.pulse_title = f.flow->pulse_title;
  in.bubbles = f.flow->bubbles;
  in.depth = *f.flow->depth;
  in.depth_title = f.flow->depth_title;

  if (compare_coin) {
    std::vector<std::int64_t> times(n);
    std::vector<double> closes(n);
    for (std::size_t i = 0; i < n; ++i) {
      times[i] = bars[i].open_time_ms;
      closes[i] = bars[i].close;
    }
    if (auto pair = kline_compare::compare(times, closes, *compare_series, w.first_index);
        pair && !pair->other.empty()) {
      f.compare_line.reserve(pair->other.size());
      // Turns a percent change into a price on this chart's scale: a base close of 200 and a
      // change of 5 give 210. A missing value stays empty, which keeps the line aligned with its
      // bars.
      for (const auto& p : pair->other)
        f.compare_line.push_back(p ? std::optional<double>(pair->base_close * (1 + *p / 100)) : std::nullopt);
    }
  }
  in.compare_line = f.compare_line;

  // Copied, so later edits on the panel do not reach a frame already built.
  f.drawings.items = drawings;
  f.drawings.selected = selected_drawing;
  f.drawings.draft = draft_shape;
  in.drawings = &f.drawings;

  if (show_td) {
    // The last close is part of the key because the marks must follow the forming bar.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(bars.back().close);
    if (!td_cache || td_cache->n != n || td_cache->last_open != bars.back().open_time_ms ||
        td_cache->last_close_bits != bits)
      td_cache = TdCache{
          n, bars.back().open_time_ms, bits,
          std::make_shared<const std::vector<kline_td_sequential::TdSignal>>(kline_td_sequential::calculate(bars))};
    f.td_marks = td_cache->marks;
    in.td_marks = f.td_marks.get();
  }
  if (show_vwap) {
    const BarKey key = bar_key(bars);
    if (!vwap_cache || vwap_cache->key != key || vwap_cache->interval != interval) {
      auto bands = kline_vwap::session_vwap(bars, static_cast<std::int64_t>(kline_data::interval_ms(interval)));
      // A missing result is cached as null too, so it is not computed again until the key or the
      // interval changes.
      vwap_cache =
          VwapCache{key, interval, bands ? std::make_shared<const kline_vwap::VwapBands>(std::move(*bands)) : nullptr};
    }
    f.vwap = vwap_cache->bands;
    in.vwap = f.vwap.get();
  }
  in.show_vp = show_vp;
  in.show_tpo = show_tpo;
  in.show_sessions = show_sessions;
  in.show_grid = show_grid;
  if (show_rays) {
    f.rays = rays;
    in.rays = *f.rays;
  }
  f.script_plots = std::move(plots);
  if (f.script_plots) in.script_plots = *f.script_plots;

  f.rounds = smart_money_rounds();
  f.markers = smart_money_markers();
  in.rounds = *f.rounds;
  in.markers = *f.markers;
  return frame;
}

}  // namespace quillmarch::kline_panel
