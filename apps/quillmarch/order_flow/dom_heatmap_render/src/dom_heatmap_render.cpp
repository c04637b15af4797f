/*
 * Paints the heat-map canvas and the replay scrubber through a sink. The heat-map paint first
 * derives one view, a time window and a price window over the plot, and hands it to the layers, so
 * picture, gaps, lines, bubbles, book column and axes share the same mapping. It holds the store's
 * lock while it renders or reuses the picture and paints the layers that read frames; the book is
 * copied under its own lock afterwards. The picture survives between paints in a cache owned by
 * the caller. Small helpers map time to x and price to y, and the formatters supply the axis and
 * crosshair texts.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include <quillmarch/dom_heatmap_render.hpp>
#include <quillmarch/frame_hud.hpp>
#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::dom_heatmap_render {

namespace {

using kline_render::at;

// The gap between 1.0 and the next double. It is the floor of the price range, so a view whose two
// prices are equal still gives a divisor above zero.
constexpr double kEpsilon = 2.220446049250313e-16;

// a − b, held at the limits of the type instead of wrapping (long double holds both exactly).
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  return saturating::cast<std::int64_t>(static_cast<long double>(a) - static_cast<long double>(b));
}

// At least 1 ms, because the time mappings divide by it; an empty or reversed window counts as 1.
std::int64_t view_span(const HeatmapView& v) { return std::max<std::int64_t>(1, sub_sat(v.t1_ms, v.t0_ms)); }
double view_range(const HeatmapView& v) { return std::max(v.price_high - v.price_low, kEpsilon); }

// Not clamped, so callers clamp or reject what falls outside the plot. The subtraction is done in
// double: near 1.7e12 ms a float steps by 131,072 ms, which would lump minutes of frames onto one
// x.
float time_x(const HeatmapView& v, float left, std::int64_t t) {
  return left + static_cast<float>(static_cast<double>(v.plot_width) *
                                   (static_cast<double>(t) - static_cast<double>(v.t0_ms)) /
                                   static_cast<double>(view_span(v)));
}

// Prices grow upwards and y grows downwards, and the offset is floored so marks sit on whole pixel
// rows. With a view of 90 to 110 over 200 px, price 99 lies at 200 × 11 / 20 = 110 px below the
// top.
float row_top(const HeatmapView& v, float top, double p) {
  return top + std::floor(v.plot_height * static_cast<float>((v.price_high - p) / view_range(v)));
}

// The lowest byte of the packed value is passed first, as red; colour_ramp reads the same layout
// when it writes its entries in B, G, R order.
Colour colour_of(std::uint32_t packed, float alpha) {
  const Colour c = kline_render::hsla_of_rgba(static_cast<std::uint8_t>(packed & 0xff),
                                              static_cast<std::uint8_t>((packed >> 8) & 0xff),
                                              static_cast<std::uint8_t>((packed >> 16) & 0xff), 255);
  return at(c, alpha);
}

// Band, 45° hatching and (past 60 px) the label of one mapped gap.
void paint_gap(PaintSink& sink, const Env& env, float xs, float xe, float top, float height) {
  const float w = xe - xs;
  // The callers clamp both ends to the plot, so a gap wholly outside the view arrives with zero
  // width and is dropped here.
  if (w < 0.5f) return;
  const auto& c = env.colours;
  sink.rect({xs, top, w, height}, at(c.panel_bg, 0.88f));
  const float bottom = top + height;
  // Each hatch line keeps x − y = cc. The range runs from the line through the band's bottom-left
  // corner to the one through its top-right, so the whole band is covered. For a band with x 10 to
  // 60 and y 5 to 205, cc starts at −195, which only touches the corner and is skipped; the next,
  // −186, runs from (10, 196) to (19, 205).
  for (float cc = xs - bottom; cc <= xe - top; cc += 9) {
    // ya is where the line enters, through the left edge or the top, and yb where it leaves,
    // through the right edge or the bottom. This cuts the line to the band without a clip region.
    const float ya = std::max(top, xs - cc);
    const float yb = std::min(bottom, xe - cc);
    if (yb > ya + 0.5f) {
      const PointF pts[] = {{cc + ya, ya}, {cc + yb, yb}};
      sink.stroke(pts, at(c.muted, 0.2f), 1);
    }
  }
  if (w > 60) kline_render::paint_label(sink, env.text("dh_no_record"), c.muted, xs + 6, top + height / 2 - 7, 10);
}

}  // namespace

// ---- formatters ---------------------------------------------------------------------------

std::uint32_t price_decimals(double tick) {
  // Written as a negated test so that NaN takes this path too.
  if (!(tick > 0) || !std::isfinite(tick)) return 2;
  // The clamp comes before the cast, so a negative count never reaches the unsigned type. Tick 0.5
  // gives ceil(0.30) = 1, tick 5 gives 0 and 1e-12 is held at 8.
  return static_cast<std::uint32_t>(std::clamp(std::ceil(-std::log10(tick)), 0.0, 8.0));
}

std::string format_price(double price, double tick) { return self_tick_lot::format_dp(price_decimals(tick), price); }

std::string format_time_label(std::int64_t t_ms, std::int64_t now_ms) {
  // The difference saturates, and the clamped copy supplies the digits. Seconds are cut, not
  // rounded: 59,999 ms is "-59s", and 187,000 ms splits into 3 minutes and 7 seconds.
  const std::int64_t diff = sub_sat(now_ms, t_ms);
  const std::int64_t d = std::max<std::int64_t>(0, diff);
  char buf[48];
  if (diff >= 60'000)
    std::snprintf(buf, sizeof buf, "-%lldm%02llds", static_cast<long long>(d / 60'000),
                  static_cast<long long>((d % 60'000) / 1000));
  else
    std::snprintf(buf, sizeof buf, "-%llds", static_cast<long long>(d / 1000));
  return buf;
}

std::string fmt_span(std::int64_t ms) {
  // Whole seconds, with the remainder dropped. From one hour up the seconds are left out of the
  // text, so 7,500,000 ms reads "2h 5m".
  const long long secs = std::max<long long>(0, ms / 1000);
  char buf[48];
  if (ms >= 3'600'000)
    std::snprintf(buf, sizeof buf, "%lldh %lldm", secs / 3600, (secs % 3600) / 60);
  else if (ms < 60'000)
    std::snprintf(buf, sizeof buf, "%llds", secs);
  else
    std::snprintf(buf, sizeof buf, "%lldm %llds", secs / 60, secs % 60);
  return buf;
}

std::string fmt_clock(std::int64_t ms) {
  // Floor division, so an instant before the epoch still names its own second.
  std::int64_t secs = ms / 1000;
  // Integer division cuts toward zero: −500 ms gives second 0 with remainder −500 and is moved to
  // −1, while −1000 has no remainder and stays at −1.
  if (ms % 1000 < 0) --secs;
  // Checked before the cast, since time_t may be narrower than 64 bits and the cast would then
  // change the instant.
  if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max()) return "--";
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The conversion of this very instant: its own UTC offset, daylight saving included.
  if (::localtime_r(&t, &tm) == nullptr) return "--";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &tm) == 0) return "--";
  return buf;
}

ColourTable colour_ramp(Colormap map, float gamma) {
  ColourTable out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A gamma below 1 lifts the faint entries. With 0.25, entry 1 already has t ≈ 0.25 and only
    // entry 0 stays transparent; with gamma 1, entries 0 to 25 fall under the 0.1 cut.
    const float t = std::pow(static_cast<float>(i) / 255.0f, gamma);
    if (t < 0.1f) continue;
    const std::uint32_t c = hl_depth_heatmap::sample(map, t);
    const float a = 255.0f * std::clamp(std::pow(t, 0.7f), 0.05f, 0.92f);
    out[i] = {static_cast<std::uint8_t>((c >> 16) & 0xff), static_cast<std::uint8_t>((c >> 8) & 0xff),
              static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(a)};
  }
  return out;
}

// ---- layers -------------------------------------------------------------------------------

void paint_gaps_view(PaintSink& sink, const Env& env, std::span<const Gap> gaps, const HeatmapView& view, float left,
                     float top, float width, float height) {
  const auto map = [&](std::int64_t t) {
    // Positions are scaled by the view's plot width and then cut to the drawn width, so a gap
    // reaching past either edge shows only its visible part. On a 0 to 1000 ms view 100 px wide
    // with left at 10, the gap −1000 to 700 becomes x 10 to 80.
    const float rel = static_cast<float>((static_cast<double>(t) - static_cast<double>(view.t0_ms)) /
                                         static_cast<double>(view_span(view))) *
                      view.plot_width;
    return left + std::clamp(rel, 0.0f, width);
  };
  for (const auto& [s, e] : gaps) paint_gap(sink, env, map(s), map(e), top, height);
}

void paint_gaps_window(PaintSink& sink, const Env& env, std::span<const Gap> gaps, std::int64_t now_ms,
                       std::int64_t offset_ms, std::int64_t window_ms, float left, float top, float width,
                       float height) {
  const std::int64_t w = std::max<std::int64_t>(1, window_ms);
  // The window starts at now − offset − length. With now 20,000, offset 10,000 and length 10,000
  // it starts at 0, so a gap from 5,000 to 10,000 fills the right half.
  const std::int64_t t0 = sub_sat(sub_sat(now_ms, offset_ms), w);
  const auto map = [&](std::int64_t t) {
    const float rel = static_cast<float>(sub_sat(t, t0)) / static_cast<float>(w) * width;
    return left + std::clamp(rel, 0.0f, width);
  };
  for (const auto& [s, e] : gaps) paint_gap(sink, env, map(s), map(e), top, height);
}

void paint_bbo_lines(PaintSink& sink, const SkinColours& colours, const HeatmapStore& store, std::size_t first,
                     const HeatmapView& view, double tick, float left, float top, float width, float height) {
  std::vector<PointF> bid, ask;
  const auto& frames = store.frames();
  if (first < frames.size()) {
    // A frame adds at most two points to a path, the corner and the new level, so these
    // reservations are enough.
    bid.reserve(2 * (frames.size() - first));
    ask.reserve(2 * (frames.size() - first));
  }
  const auto add = [&](std::vector<PointF>& path, float x, double p) {
    // A price outside the window is skipped without ending the path; the next visible price is
    // joined to the last one by a step.
    if (p < view.price_low || p > view.price_high) return;
    // The extra 2 px centre the line in a 4 px row.
    const float y = std::clamp(row_top(view, top, p) + 2, top, top + height);
    const std::size_t n = path.size();
    // Two points at the same height are required, so the point that opens a level stays put and
    // only its far end moves.
    if (n >= 2 && y == path[n - 1].y && path[n - 2].y == y) {
      // An unchanged price only lengthens the level: the same pixels with far fewer points.
      path[n - 1].x = x;
      return;
    }
    if (n > 0) {
      if (y == path.back().y) {
        path.push_back({x, y});
        return;
      }
      // The corner: the old level is carried to the new x before the vertical step.
      path.push_back({x, path.back().y});
    }
    path.push_back({x, y});
  };
  for (std::size_t i = first; i < frames.size(); ++i) {
    const auto& f = frames[i];
    // Stopping here relies on the frames being in time order.
    if (f.ts_ms > view.t1_ms) break;
    // A frame dated before the window is pinned to the left edge, so the level in force at the
    // start is drawn from there.
    const float x = std::clamp(time_x(view, left, f.ts_ms), left, left + width);
    if (f.best_bid) add(bid, x, static_cast<double>(*f.best_bid) * tick);
    if (f.best_ask) add(ask, x, static_cast<double>(*f.best_ask) * tick);
  }
  if (ask.size() >= 2) sink.stroke(ask, colours.down, 1);
  if (bid.size() >= 2) sink.stroke(bid, colours.up, 1);
}

void paint_big_trade_bubbles(PaintSink& sink, const SkinColours& colours, std::span<const TapeTrade> trades,
                             const HeatmapStore& store, const HeatmapView& view, double threshold, double tick,
                             float left, float top, float width, float height) {
  // Keeps the divisor in the radius formula at 1 or more.
  const double thr = std::max(threshold, 1.0);
  const auto& frames = store.frames();
  for (const auto& tr : trades) {
    if (tr.ts_ms < view.t0_ms || tr.ts_ms > view.t1_ms) continue;
    const auto idx = store.frame_index_at(tr.ts_ms);
    if (!idx || *idx >= frames.size()) continue;
    const auto& f = frames[*idx];
    // The trade's own price stands when its side of the frame has no best price. The window test
    // below uses the price chosen here, not the traded one.
    double price = tr.price;
    if (tr.buy && f.best_ask) price = static_cast<double>(*f.best_ask) * tick;
    if (!tr.buy && f.best_bid) price = static_cast<double>(*f.best_bid) * tick;
    if (price < view.price_low || price > view.price_high) continue;
    const float x = time_x(view, left, tr.ts_ms);
    const float y = row_top(view, top, price) + 2;
    // The 2 px shift can push a price at the window's bottom out of the plot, so the final
    // position is tested again. The negated form also drops NaN coordinates.
    if (!(x >= left && x <= left + width && y >= top && y <= top + height)) continue;
    // The radius grows with the logarithm of price × size over the threshold. A trade at the
    // threshold gives 4 and is raised to 6, one e² times as large gives 10, and from e⁸ times on
    // it stays at 28.
    const double grow = std::max(std::log(tr.price * tr.size / thr), 0.0);
    const auto r = static_cast<float>(std::clamp(4 + 3 * grow, 6.0, 28.0));
    const Colour c = tr.buy ? colours.up : colours.down;
    sink.rect({x - r, y - r, 2 * r, 2 * r}, at(c, 0.5f), r);
    // The 1 px border: the circle's outline as a closed polyline.
    constexpr int kSegments = 32;
    std::vector<PointF> ring;
    ring.reserve(kSegments + 1);
    // The last step is included so that the ring ends where it began and the outline closes.
    for (int k = 0; k <= kSegments; ++k) {
      const double a = 2 * M_PI * k / kSegments;
      ring.push_back({x + r * static_cast<float>(std::cos(a)), y + r * static_cast<float>(std::sin(a))});
    }
    sink.stroke(ring, c, 1);
  }
}

void paint_dom_column(PaintSink& sink, const SkinColours& colours, std::span<const PriceLevel> bids,
                      std::span<const PriceLevel> asks, const HeatmapView& view, Colormap map, double tick, double peak,
                      float gamma, float column_left, float column_top, float column_width) {
  const auto rows = hl_depth_heatmap::aggregate_orderbook_bins(bids, asks, view.price_low, view.price_high, tick,
                                                               view.plot_height, kMinRowPx);
  double max_total = 0;
  for (const auto& r : rows.bins) max_total = std::max(max_total, r.bid_size + r.ask_size);
  // An empty or zero-sized book paints nothing, and the division by max_total below is safe from
  // zero.
  if (!(max_total > 0)) return;
  // Bar length is relative to the largest row of this book, but colour is relative to the given
  // peak. paint_heatmap passes the store's peak; without one the largest row serves for both.
  const double ref = peak > 0 ? peak : max_total;
  const hl_depth_heatmap::DepthBin* best_bid = nullptr;
  const hl_depth_heatmap::DepthBin* best_ask = nullptr;
  float bid_y = 0, ask_y = 0;
  double bid_best = 0, ask_best = 0;
  for (const auto& r : rows.bins) {
    const double total = r.bid_size + r.ask_size;
    if (!(total > 0)) continue;
    // At least 2 px, so a tiny row still shows: 1 out of 1,000 in a 152 px column would be 0.15
    // px. The upper limit is also kept at 2 or more because clamp needs its bounds in order.
    const float bar = std::clamp(column_width * static_cast<float>(std::min(1.0, total / max_total)), 2.0f,
                                 std::max(column_width, 2.0f));
    const auto v = static_cast<float>(std::pow(std::clamp(total / ref, 0.0, 1.0), static_cast<double>(gamma)));
    const float alpha = std::clamp(std::pow(v, 0.7f), 0.05f, 0.92f);
    const float y = row_top(view, column_top, static_cast<double>(r.last_tick) * tick);
    sink.rect({column_left, y, bar, kMinRowPx}, colour_of(hl_depth_heatmap::sample(map, v), alpha));
    // The labelled row is the one with the largest notional, not the largest size. The strict
    // comparison keeps the first of equal rows and leaves the pointer null, hence no label, for a
    // side without notional. The pointers refer into rows.bins, which must not change before the
    // labels are painted.
    if (r.bid_notional > bid_best) {
      bid_best = r.bid_notional;
      best_bid = &r;
      bid_y = y;
    }
    if (r.ask_notional > ask_best) {
      ask_best = r.ask_notional;
      best_ask = &r;
      ask_y = y;
    }
  }
  if (best_bid)
    kline_render::paint_label(sink,
                              self_tick_lot::format_compact(best_bid->bid_size) + " · $" +
                                  self_tick_lot::format_compact(best_bid->bid_notional),
                              colours.up, column_left + 2, bid_y - 11, 9);
  if (best_ask)
    kline_render::paint_label(sink,
                              self_tick_lot::format_compact(best_ask->ask_size) + " · $" +
                                  self_tick_lot::format_compact(best_ask->ask_notional),
                              colours.down, column_left + 2, ask_y - 11, 9);
}

// ---- canvases -----------------------------------------------------------------------------

namespace {

// The smallest of 1, 2, 5, 10, 20, 50 and so on that is not below raw: 4 gives 5 and 11 gives 20.
std::int64_t label_stride(std::int64_t raw) {
  if (raw < 2) return 1;
  for (std::int64_t p = 1;; p *= 10) {
    for (const std::int64_t m : {2, 5, 10}) {
      if (m * p >= raw) return m * p;
    }
    // The next round would compute up to p × 100, so the search ends before that overflows.
    if (p > std::numeric_limits<std::int64_t>::max() / 100) return raw;
  }
}

void paint_price_labels(PaintSink& sink, const SkinColours& c, double tick, std::int64_t group, double half,
                        const HeatmapView& view, float x, float y, float pw, float ph, float column_width) {
  const double r = tick * static_cast<double>(group);
  if (!(r > 0) || !(half > 0)) return;
  // Height of one row group in pixels. At tick 0.5, group 1, 600 px and half 37.5 this is 4 px, so
  // n is 150 rows; about 33 labels fit, and (150 + 32) / 33 = 5 makes every fifth row, 20 px
  // apart, carry a label.
  const auto q = static_cast<float>(std::max(r * ph / (2 * half), 1.0));
  const std::int64_t n = std::max<std::int64_t>(1, saturating::cast<std::int64_t>(std::floor(ph / q)));
  const std::int64_t m =
      q >= 11.999999523162842f ? n : std::max<std::int64_t>(3, saturating::cast<std::int64_t>(ph / 18));
  const std::int64_t stride = label_stride(std::max<std::int64_t>((n + m - 1) / m, 1));
  const std::uint32_t dp = price_decimals(tick);
  const double range = view_range(view);
  const float bottom = y + ph;
  std::int64_t k = saturating::cast<std::int64_t>(std::floor(view.price_high / r));
  // The bound ends the walk even if k is so large that subtracting the stride no longer moves the
  // price.
  for (int guard = 0; guard < 100'000; ++guard) {
    // The highest tick of group k. With tick 0.5, group 10 and k 19 the group holds ticks 190 to
    // 199, and the label reads 99.5.
    const double p = tick * (static_cast<double>(group) * (static_cast<double>(k) + 1) - 1);
    const auto yp = static_cast<float>(y + ph * (view.price_high - p) / range);
    if (!(yp <= bottom)) break;
    if (yp >= y - q) {
      // Labels at the edges are nudged, 1 px down at the top and 2 px up at the bottom.
      const float a = yp < y + 1 ? 1.0f : (yp + q > bottom ? -2.0f : 0.0f);
      kline_render::paint_label(sink, self_tick_lot::format_dp(dp, p), c.muted, x + pw + column_width + 4, yp - 5 + a,
                                10);
    }
    k = sub_sat(k, stride);
  }
}

}  // namespace

void paint_heatmap(PaintSink& sink, const Env& env, const HeatmapPaintInput& in, RectF bounds,
                   const DrawPicture& draw_picture) {
  frame_hud::PaintTimer timer("dom_heatmap");
  const auto& c = env.colours;
  const float x = bounds.x, y = bounds.y;
  const float pw = std::max(bounds.w - kAxisWidth - in.dom_width, 1.0f);
  const float ph = std::max(bounds.h - kTimeAxis, 1.0f);
  const float bottom = y + ph;
  // Written before the early returns, so pointer handling has the current plot even when no frame
  // can be painted.
  if (in.chart_bounds) *in.chart_bounds = {x, y, pw, ph};
  sink.rect({x, y, pw, ph}, c.panel_bg);

  if (!in.data_present) {
    if (in.gaps)
      paint_gaps_window(sink, env, *in.gaps, in.end_ms, in.offset_ms, in.span_ms, x, y, pw, ph);
    else
      kline_render::paint_label(sink, env.text("dh_waiting"), c.muted, x + 12, y + 12, 12);
    return;
  }
  if (!in.store) return;

  HeatmapView view;
  double tick = 0, half = 0, peak = 0;
  {
    // Held until the frame-reading layers are painted. The draw callback runs under this lock, so
    // it must not lock the store itself: the mutex is not recursive.
    std::lock_guard store_lock(in.store->mutex);
    HeatmapStore& store = in.store->value;
    const auto mid = store.latest_mid();
    if (!mid || !(*mid > 0)) return;
    tick = store.tick_size();
    // At zoom 1 each tick gets 4 px: 600 px at tick 0.5 gives a half range of 37.5, or 150 ticks
    // in all. A larger price_zoom widens the range, and at least two ticks remain on either side
    // of the centre.
    half = tick > 0 ? std::max(tick * ph * 0.125 * std::max(in.price_zoom, 0.05f), 2 * tick) : 0;
    const std::int64_t interval = std::max<std::int64_t>(1, store.interval_ms());
    const std::int64_t end = sub_sat(in.end_ms, in.offset_ms);
    // The window ends on a multiple of the frame interval, so the key stays equal between
    // boundaries while the clock runs on. With a 5,000 ms interval, 1,000,001,000 becomes
    // 1,000,000,000. The next line makes this a floor for negative times: −1 at 250 ms goes to
    // −250, not 0.
    std::int64_t t_end = end / interval * interval;
    if (end % interval < 0) t_end = sub_sat(t_end, interval);
    const std::int64_t t_start = sub_sat(t_end, in.span_ms);
    const double centre = in.centre_price + *mid * in.vshift;
    view = HeatmapView{t_start, t_end, centre - half, centre + half, pw, ph};
    if (!(store.peak() > 0)) return;

    // The picture, re-rendered only when its key changes.
    const auto cols = std::max<std::uint32_t>(1, saturating::cast<std::uint32_t>(pw));
    const auto rows = std::max<std::uint32_t>(1, saturating::cast<std::uint32_t>(ph));
    // The push count makes each new frame a new key. The ramp is not part of it, so whoever
    // changes the ramp must change the colour map or gamma with it. Hover is left out on purpose
    // of reuse: moving the pointer does not alter the picture.
    const SpriteKey key{store.pushes(),    t_start,         t_end,      view.price_low,
                        view.price_high,   in.rows_per_bin, cols,       rows,
                        in.floor_quantile, in.gamma,        in.colormap};
    std::shared_ptr<SpritePicture> picture;
    if (in.sprite_cache) {
      auto& cache = *in.sprite_cache;
      if (cache && cache->key == key) {
        picture = cache->picture;
      } else {
        // The old picture's bytes are written over when nothing else holds them: a live book
        // re-renders the picture every push, and a fresh block of its size was mapped and
        // faulted in each time. Only what its render coloured is cleared, and the frames' row
        // sums are the store's kept ones (hl_depth_heatmap's sprite_reuse). Its image wrapper
        // goes at once.
        std::vector<std::uint8_t> bytes;
        // The marks describe what is coloured in those bytes, so both are taken together or both
        // start empty. They must be moved out before the cache is reset.
        hl_depth_heatmap::SpriteMarks marks;
        if (cache && cache->picture.use_count() == 1) {
          bytes = std::move(cache->picture->bgra);
          marks = std::move(cache->picture->marks);
        }
        cache.reset();
        store.render_sprite_reusing(bytes, marks, view, cols, rows, in.ramp, in.rows_per_bin,
                                    static_cast<std::uint32_t>(kMinRowPx), in.floor_quantile);
        // A result too short for the requested size is neither drawn nor cached, so the next paint
        // renders again.
        if (bytes.size() >= static_cast<std::size_t>(cols) * rows * 4) {
          picture =
              std::make_shared<SpritePicture>(SpritePicture{std::move(bytes), cols, rows, nullptr, std::move(marks)});
          cache = SpriteCache{key, picture};
        }
      }
    }
    if (picture && draw_picture) draw_picture(*picture, {x, y, pw, ph});
    if (in.gaps) paint_gaps_view(sink, env, *in.gaps, view, x, y, pw, ph);
    paint_bbo_lines(sink, c, store, store.frame_index_at(t_start).value_or(0), view, tick, x, y, pw, ph);
    if (in.trades) {
      // Taken while the store's lock is held. Code that needs both must lock in the same order,
      // store first, or the two can deadlock.
      std::lock_guard trades_lock(in.trades->mutex);
      if (auto big = in.trades->value.big_trades_p95())
        paint_big_trade_bubbles(sink, c, big->second, store, view, big->first, tick, x, y, pw, ph);
    }
    peak = store.peak();
  }

  // Copied so that the book's lock is released before the column is painted.
  std::optional<Book> book;
  if (in.book) {
    std::lock_guard book_lock(in.book->mutex);
    book = in.book->value;
  }
  if (book)
    paint_dom_column(sink, c, book->first, book->second, view, static_cast<Colormap>(in.colormap % 5), tick, peak,
                     in.gamma, x + pw, y, in.dom_width);

  paint_price_labels(sink, c, tick, in.rows_per_bin, half, view, x, y, pw, ph, in.dom_width);

  const std::int64_t window = in.span_ms;
  for (int i = 0; i <= 6; ++i) {
    // Seven labels at sixths of the span. Their texts count back from end_ms rather than from the
    // window's end, so a window ending one second earlier reads "-1s" at the right and, for a 60 s
    // span, "-1m01s" at the left.
    const auto o = static_cast<std::int64_t>(static_cast<double>(i) / 6.0 * static_cast<double>(window));
    const float lx = x + pw * static_cast<float>(o) / static_cast<float>(std::max<std::int64_t>(1, window)) + 2;
    kline_render::paint_label(sink, format_time_label(view.t0_ms + o, in.end_ms), at(c.muted, 0.8f), lx, bottom + 2,
                              10);
  }

  if (in.hover) {
    const float hx = in.hover->x, hy = in.hover->y;
    if (hx >= x && hx <= x + pw && hy >= y && hy <= bottom) {
      const double range = view_range(view);
      const double p = std::clamp(view.price_high - (hy - y) / std::max(ph, 1.0f) * (view.price_high - view.price_low),
                                  view.price_low, view.price_high);
      const Colour line = at(c.text, 0.32f);
      sink.rect({hx, y, 1, ph}, line);
      // The crosshair snaps to the nearest tick, halves away from zero: at tick 0.5, 99.75 becomes
      // 100.
      const double ps = tick > 0 ? tick * std::round(p / tick) : p;
      const double rows_per_tick = std::max(ph * tick / range, 1.0);
      // Places the line in the middle of the snapped tick's row. A 4 px row adds (4 − 1) × 0.5 =
      // 1.5, so a row starting at 300 puts it at 301.5.
      const float yl = y + std::floor(static_cast<float>(ph * (view.price_high - ps) / range)) +
                       static_cast<float>(std::max(std::ceil(rows_per_tick) - 1, 0.0) * 0.5);
      sink.rect({x, yl, pw + in.dom_width, 1}, line);
      const float ty = std::max(y, std::min(yl - 7, bottom - 14));
      const float box_x = x + pw + in.dom_width;
      sink.rect({box_x, ty, 70, 14}, at(c.panel_bg, 0.95f));
      kline_render::paint_label(sink, format_price(ps, tick), c.text, box_x + 3, ty + 2, 10);
      // The 52 px time tag is centred on the pointer and pushed inward at the plot's edges.
      const float tx = std::max(x, std::min(hx - 26, x + pw - 52));
      sink.rect({tx, bottom + 1, 52, 14}, at(c.panel_bg, 0.95f));
      const auto t = view.t0_ms + static_cast<std::int64_t>((hx - x) / std::max(pw, 1.0f) * static_cast<float>(window));
      kline_render::paint_label(sink, format_time_label(t, in.end_ms), c.text, tx + 4, bottom + 3, 10);
    }
  }
}

void paint_scrubber(PaintSink& sink, const SkinColours& colours, const ScrubPaintInput& in, RectF bounds) {
  const float x = bounds.x, y = bounds.y;
  const float w = std::max(bounds.w, 1.0f), h = std::max(bounds.h, 1.0f);
  const double span = static_cast<double>(std::max<std::int64_t>(1, sub_sat(in.last_ms, in.first_ms)));
  if (in.scrub_bounds) *in.scrub_bounds = {x, w};
  sink.rect({x, y, w, h}, colours.panel_bg);

  // One flag per pixel column. Minutes are collected here first, so those sharing a column are not
  // painted twice with a translucent colour and neighbours merge into one bar.
  const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(w));
  std::vector<bool> mask(n, false);
  if (in.covered_minutes) {
    for (const std::int64_t minute : *in.covered_minutes) {
      const double a = static_cast<double>(minute) * 60'000.0 - static_cast<double>(in.first_ms);
      const double b = a + 60'000.0;
      // The start is rounded down and the end up, so a partly covered column counts. With 100
      // minutes over 50 px, minute 10 spans 5 to 5.5 and minute 11 spans 5.5 to 6; both mark
      // column 5.
      const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(w * std::clamp(a / span, 0.0, 1.0))));
      auto end = std::min(static_cast<std::size_t>(std::max(std::ceil(w * std::clamp(b / span, 0.0, 1.0)), 0.0)), n);
      if (end < first + 1) end = first + 1;
      // The second bound matters for a minute at or past the end, whose first column can equal n.
      for (std::size_t i = first; i < end && i < n; ++i) mask[i] = true;
    }
  }
  for (std::size_t s = 0; s < n;) {
    if (!mask[s]) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < n && mask[e]) ++e;
    sink.rect({x + static_cast<float>(s), y + 0.25f * h, static_cast<float>(e - s), 0.5f * h},
              kline_render::at(colours.up, 0.45f));
    s = e;
  }
  const auto frac = [&](std::int64_t t) {
    return static_cast<float>(w * std::clamp(static_cast<double>(sub_sat(t, in.first_ms)) / span, 0.0, 1.0));
  };
  // The highlighted window ends at the cursor and reaches span_ms back, cut to the scrubber. With
  // no width left it is omitted, while the 2 px cursor line is still painted, last and on top.
  const float xa = frac(sub_sat(in.cursor_ms, in.span_ms));
  const float xb = frac(in.cursor_ms);
  if (xb > xa) sink.rect({x + xa, y, std::max(xb - xa, 1.0f), h}, kline_render::at(colours.gold, 0.14f));
  sink.rect({x + xb - 1, y, 2, h}, colours.gold);
}

}  // namespace quillmarch::dom_heatmap_render
