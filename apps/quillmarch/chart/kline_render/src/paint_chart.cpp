// One frame of the candlestick chart: the geometry every layer shares and the layers in
// paint order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_time.hpp>
#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

#include "layers.hpp"
#include "simd.hpp"

namespace quillmarch::kline_render {

// Turns a chart input into pixel geometry and paints one frame from it, layer over layer.
// paint_frame cuts both bar series to the visible window and hands them to paint_chart, which runs
// the kept, pane and pointer groups in that order. A group can also be painted by itself, since
// each entry point returns on empty bars and otherwise derives its own geometry from the input. A
// Frame only refers to that geometry, the input, the sink and the environment, so it must not
// outlive the call that built it. Helpers that take the last bar rely on the entry points' empty
// check.
ChartGeometry chart_geometry(const ChartPaintInput& in) {
  ChartGeometry g;
  g.ox = in.bounds.x;
  g.oy = in.bounds.y;
  g.w = in.bounds.w;
  g.h = in.bounds.h;
  g.plot_left = g.ox + 53;
  // The left gutter is 52 px plus a 1 px line, the right one 72 px plus a 1 px line. A width of
  // 800 leaves a plot of 674, running from ox + 53 to ox + 727.
  g.plot_w = std::max(g.w - 72 - 52 - 1 - 1, 1.f);
  g.plot_right = g.plot_left + g.plot_w;
  g.layout = kline_layout::compute(in.panes, g.h);
  g.main_top = g.oy + 6;
  g.main_h = static_cast<float>(g.layout.price_height);
  g.axis_top = g.oy + std::max(g.h - 24, 1.f);
  // Zoom divides the fitted range, and the floor keeps the span a usable divisor when high and low
  // coincide.
  g.span = std::max((in.price_hi - in.price_lo) / static_cast<double>(in.price_zoom), 1e-9);
  // std::max hands back its first argument when that is NaN, and lets infinity through (a zoom of
  // zero, say), so both are caught here.
  if (!std::isfinite(g.span)) g.span = 1e-9;
  // The window is centred on the middle of the fitted range, then shifted. For 100 to 110 at zoom
  // 2 with no offset, the span is 5, the top 107.5 and the bottom 102.5.
  g.top_price = (in.price_lo + in.price_hi) / 2 + in.price_offset + g.span / 2;
  g.bottom_price = g.top_price - g.span;
  // Slots come from the number of bars the view holds, not from the bars present, so a short
  // series leaves slots empty instead of stretching.
  g.spacing = g.plot_w / std::max(in.visible_bars, 1.f);
  g.body_w = std::max(g.spacing * 0.6f, 1.f);
  g.interval_ms = saturating::cast<std::int64_t>(kline_data::interval_ms(in.interval));
  // One row per 18 px, rounded down and at least three: a height of 300 gives 16.
  g.rows = std::max(saturating::cast<std::uint32_t>(std::floor(g.main_h / 18)), 3u);
  return g;
}

namespace {

using kline_data::KlineBar;

// A rectangle between two coordinates: the smaller one as origin, at least 1 px of extent.
RectF span_rect(float x, float w, float ya, float yb) {
  // The 1 px minimum keeps a bar visible when its open equals its close or its high equals its
  // low.
  return {x, std::min(ya, yb), w, std::max(std::fabs(yb - ya), 1.f)};
}

std::string pct_text(double pct) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.1f%%", pct);
  return buf;
}

// The base of every percentage here is the open of the last visible bar. bars must not be empty.
double last_open(const ChartPaintInput& in) { return in.bars.back().open; }

void paint_grid(const Frame& f) {
  const auto& g = f.g;
  const Colour c = at(f.env.colours.line, 0.15f);
  // Inner lines only, none on the top or bottom edge: 16 rows give 15 lines.
  for (std::uint32_t i = 1; i < g.rows; ++i) {
    const float y = g.main_top + static_cast<float>(i) * g.main_h / static_cast<float>(g.rows) - 0.5f;
    f.sink.rect({g.plot_left, y, g.plot_w, 1}, c);
  }
}

void paint_frame_lines(const Frame& f) {
  const auto& g = f.g;
  const Colour line = f.env.colours.line;
  const float extent = g.plot_w + 72;
  f.sink.rect({g.plot_left, g.oy - 0.5f, extent, 1}, at(line, 0.4f));
  // Separators are offsets from the chart's top, so oy is added to them but main_top is not.
  for (const double s : g.layout.separators)
    f.sink.rect({g.plot_left, g.oy + static_cast<float>(s) - 0.5f, extent, 1}, line);
  f.sink.rect({g.plot_left, g.axis_top - 0.5f, extent, 1}, at(line, 0.4f));
  f.sink.rect(span_rect(g.plot_left - 0.5f, 1, g.oy, g.axis_top), at(line, 0.4f));
  f.sink.rect(span_rect(g.plot_right - 0.5f, 1, g.oy, g.axis_top), at(line, 0.4f));
}

#if defined(QM_KLINE_X86)
__attribute__((target("avx"))) void bar_ys_avx(const ChartGeometry& g, std::span<const KlineBar> bars, float* out) {
  // The four-wide load below starts at open and reads straight through to close, so the fields
  // must stay adjacent and in this order.
  static_assert(offsetof(KlineBar, high) == offsetof(KlineBar, open) + sizeof(double) &&
                offsetof(KlineBar, low) == offsetof(KlineBar, open) + 2 * sizeof(double) &&
                offsetof(KlineBar, close) == offsetof(KlineBar, open) + 3 * sizeof(double));
  const PriceYs ys(g);
  // Each bar fills one whole vector, so there is no remainder to handle; out must hold four floats
  // a bar.
  for (std::size_t i = 0; i < bars.size(); ++i) _mm_storeu_ps(out + 4 * i, ys(&bars[i].open));
}
#endif

// g.y_of() of each bar's open, high, low and close, four floats a bar: the same operations in
// the same order, each correctly rounded, so the same floats.
void bar_ys(const ChartGeometry& g, std::span<const KlineBar> bars, float* out) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) {
    bar_ys_avx(g, bars, out);
    return;
  }
#endif
  for (std::size_t i = 0; i < bars.size(); ++i) {
    out[4 * i] = g.y_of(bars[i].open);
    out[4 * i + 1] = g.y_of(bars[i].high);
    out[4 * i + 2] = g.y_of(bars[i].low);
    out[4 * i + 3] = g.y_of(bars[i].close);
  }
}

void paint_main_series(const Frame& f) {
  const auto& g = f.g;
  const auto& in = f.in;
  const auto& c = f.env.colours;
  // The series is drawn from drawn_bars, while the axes and the last price read bars. paint_frame
  // cuts both to the same window, so index i is the same slot in each.
  const auto bars = in.drawn_bars;
  // Styles 0 and 1 paint candles. The others draw a line through the closes, and style 3 also
  // fills the area under it.
  if (in.style == 0 || in.style == 1) {
    const Colour palette[] = {c.up, c.down};
    // The bars' open, high, low and close y first, a bar's four divisions at once.
    std::vector<float> ys(4 * bars.size());
    bar_ys(g, bars, ys.data());
    RectRun run(f.sink, palette);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const KlineBar& b = bars[i];
      const float* const y = &ys[4 * i];
      const std::uint32_t col = b.close >= b.open ? 0 : 1;
      const float cx = g.bar_centre(i, in.bar_frac);
      // y holds open, high, low, close, so the wick spans 1 to 2 and the body 0 to 3. The wick
      // goes first and the body lies over it.
      run.add(span_rect(cx - 0.5f, 1, y[1], y[2]), col);
      run.add(span_rect(cx - g.body_w / 2, g.body_w, y[0], y[3]), col);
    }
    return;
  }
  if (bars.size() < 2) return;
  // One colour for the whole line, chosen by comparing the window's first and last close; equal
  // counts as up.
  const Colour col = bars.front().close <= bars.back().close ? c.up : c.down;
  std::vector<PointF> pts;
  pts.reserve(bars.size() + 2);
  for (std::size_t i = 0; i < bars.size(); ++i) pts.push_back({g.bar_centre(i, in.bar_frac), g.y_of(bars[i].close)});
  if (in.style == 3) {
    const float bottom = g.main_top + g.main_h;
    // The outline is dropped to the plot's bottom at both ends to enclose an area. It copies pts
    // before they are moved into the line, and is filled first so that the line lies on top.
    std::vector<PointF> area;
    area.reserve(pts.size() + 2);
    area.push_back({pts.front().x, bottom});
    area.insert(area.end(), pts.begin(), pts.end());
    area.push_back({pts.back().x, bottom});
    f.sink.fill(area, at(col, 0.16f));
  }
  paint_line_strip(f.sink, std::move(pts), col, 1.5f);
}

void paint_price_axis(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const double r = last_open(f.in);
  // Both ends are included, so there is one label more than rows: a top of 110, a span of 20 and 4
  // rows give 110, 105, 100, 95 and 90.
  for (std::uint32_t d = 0; d <= g.rows; ++d) {
    const double p = g.top_price - static_cast<double>(d) / g.rows * g.span;
    float y = g.y_of(p) - 5;
    // The end labels are nudged inwards, the first down and the last up.
    if (d == 0) y += 1;
    if (d == g.rows) y -= 2;
    paint_label(f.sink, self_tick_lot::format_dp(f.in.price_decimals, p), c.muted, g.plot_right + 4, y, 10);
    const double pct = pct_from(p, r);
    const Colour pc = pct > 0 ? c.up : pct < 0 ? c.down : c.muted;
    paint_label_right(f.sink, pct_text(pct), at(pc, 0.7f), g.plot_left - 4, y, 10);
  }
}

void paint_last_price(const Frame& f) {
  const auto& g = f.g;
  const auto& in = f.in;
  const auto& c = f.env.colours;
  const double last_close = in.bars.back().close;
  const double shown = in.live_price.value_or(last_close);
  // The tag compares the shown price with the last close, the line with the reference price when
  // there is one, so they can differ: a close of 100, a live price of 101 and a reference of 102
  // give an up tag and a down line. Without a live price the tag is up, as the close equals
  // itself.
  const Colour tag = last_close <= shown ? c.up : c.down;
  const Colour line = in.ref_price ? (shown >= *in.ref_price ? c.up : c.down) : tag;
  const float y = g.y_of(shown);
  f.sink.rect({g.plot_left, y - 0.5f, g.plot_w, 1}, at(line, 0.6f));
  f.sink.rect({g.plot_right, y - 11, 72, 22}, tag, 3);
  paint_label(f.sink, self_tick_lot::format_dp(in.price_decimals, shown), kWhite, g.plot_right + 4, y - 6.5f, 13);
  f.sink.rect({g.ox, y - 10, 53, 20}, tag, 3);
  const double r = last_open(in);
  const double pct = pct_from(shown, r);
  paint_label(f.sink, pct_text(pct), kWhite, g.ox + 4, y - 6, 12);
}

// A label every step-th visible bar, the step chosen from the number of bars so that labels come
// about 43 px apart. That holds only when the bars fill the plot and the step divides evenly: a
// followed chart leaves empty slots at the right, a short series fills fewer slots than the view
// has, and the integer step rounds down to as little as half of what it stands for. Labels then
// print over one another, so when the widest of them and a space (which keeps them apart as
// words) do not fit between two labels, the step grows to the smallest one that spaces them 43 px
// and that width apart; labels that fit keep the step. The boundary labels, five labels apart and
// no wider than a label, are spaced with them.
std::size_t time_label_step(const Frame& f, float size) {
  const auto& g = f.g;
  const auto& in = f.in;
  const std::size_t count = in.bars.size();
  if (count <= 1) return 1;
  // At least two, so that m - 1 below is never zero. A plot of 860 px has room for 20 labels; with
  // 200 bars the step is 199 / 19, rounded down to 10.
  const std::size_t n = std::max(saturating::cast<std::size_t>(std::floor(g.plot_w / 43)), std::size_t{2});
  const std::size_t m = std::min(count, n);
  const std::size_t s = (count - 1) / (m - 1);
  const std::size_t step = s > 1 ? s : 1;
  // Also true for a NaN spacing; the division further down needs a positive one.
  if (!(g.spacing > 0)) return step;
  float widest = 0;
  for (std::size_t i = 0; i < count; i += step) {
    // Times before 1970 are clamped to zero, as a negative value would turn into a huge unsigned
    // one.
    const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(in.bars[i].open_time_ms, 0));
    widest = std::max(widest, f.sink.measure(kline_time::format_time_label(t, in.interval), size));
  }
  const float apart = widest + f.sink.measure(" ", size);
  if (g.spacing * static_cast<float>(step) >= apart) return step;
  // With a spacing of 2 px, a step of 10 and 33 px needed, labels would be 20 px apart; 43 / 2
  // rounded up makes the step 22.
  const std::size_t spaced = saturating::cast<std::size_t>(std::ceil(std::max(apart, 43.f) / g.spacing));
  return std::max(step, spaced);
}

void paint_time_axis(const Frame& f) {
  const auto& g = f.g;
  const auto& in = f.in;
  const auto& c = f.env.colours;
  const std::size_t count = in.bars.size();
  const std::size_t step = time_label_step(f, 10);
  for (std::size_t k = 0, i = 0; i < count; ++k, i = k * step) {
    const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(in.bars[i].open_time_ms, 0));
    const float x = g.bar_centre(i, in.bar_frac) - 15.5f;
    paint_label(f.sink, kline_time::format_time_label(t, in.interval), at(c.muted, 0.8f), x, g.axis_top + 12, 10);
    // Every fifth label, from the first on, gets a boundary label above it.
    if (k % 5 == 0)
      paint_label(f.sink, kline_time::format_boundary_label(t, in.interval), at(c.muted, 0.55f), x, g.axis_top + 1, 9);
  }
}

}  // namespace

namespace {

// Later calls paint over earlier ones: candles cover the averages, and the last-price tags cover
// the axis labels. Pass sessions as false when the bands are already in the sink, or they would be
// blended twice.
void paint_kept_layers_with(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env, bool sessions) {
  if (input.bars.empty()) return;
  const ChartGeometry g = chart_geometry(input);
  const Frame f{input, g, sink, env};
  if (sessions && input.show_sessions) paint_sessions(f);
  if (input.show_grid) paint_grid(f);
  paint_frame_lines(f);
  paint_price_overlays(f);
  paint_main_series(f);
  paint_td_marks(f);
  paint_profiles(f);
  paint_rays(f);
  paint_smart_money(f);
  paint_price_axis(f);
  paint_last_price(f);
}

}  // namespace

void paint_kept_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  paint_kept_layers_with(input, sink, env, true);
}

void paint_kept_layers_after_sessions(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  paint_kept_layers_with(input, sink, env, false);
}

void paint_pane_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env,
                       std::optional<double> volume_median) {
  if (input.bars.empty()) return;
  const ChartGeometry g = chart_geometry(input);
  paint_sub_panes(Frame{input, g, sink, env, volume_median}, PanePart::Body);
}

void paint_pane_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  paint_pane_layers(input, sink, env, std::nullopt);
}

void paint_clock_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env,
                                std::optional<double> volume_median) {
  if (input.bars.empty()) return;
  const ChartGeometry g = chart_geometry(input);
  paint_sub_panes(Frame{input, g, sink, env, volume_median}, PanePart::Clock);
}

void paint_clock_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  paint_clock_reading_shapes(input, sink, env, std::nullopt);
}

// Uses the same interval as the painted geometry. None when there are no bars or nothing is
// projected.
std::optional<double> pane_clock_key(const ChartPaintInput& input, const PaintEnv& env) {
  if (input.bars.empty()) return std::nullopt;
  return live_volume_projection(input, env, chart_geometry(input).interval_ms);
}

// The time axis precedes the crosshair, so that the crosshair's time tag lands over the labels.
void paint_pointer_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  if (input.bars.empty()) return;
  const ChartGeometry g = chart_geometry(input);
  const Frame f{input, g, sink, env};
  paint_sub_panes(f, PanePart::Readout);
  paint_time_axis(f);
  paint_drawings(f);
  paint_crosshair(f);
  paint_bubbles(f);
  paint_depth_overlay(f);
}

// Repeats just the readouts and the crosshair from paint_pointer_layers, in the same order.
void paint_pointer_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  if (input.bars.empty()) return;
  const ChartGeometry g = chart_geometry(input);
  const Frame f{input, g, sink, env};
  paint_sub_panes(f, PanePart::Readout);
  paint_crosshair(f);
}

void paint_chart(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env) {
  paint_kept_layers(input, sink, env);
  paint_pane_layers(input, sink, env);
  paint_pointer_layers(input, sink, env);
}

void paint_frame(ChartPaintInput input, std::span<const kline_data::KlineBar> series,
                 std::span<const kline_data::KlineBar> drawn_series, std::size_t end_index, PaintSink& sink,
                 const PaintEnv& env) {
  const frame_hud::PaintTimer timer("kline");
  // The smallest of the three bounds keeps both windows equally long. With end_index 500, 480 bars
  // and 470 drawn bars, a first_index of 400 yields 70 bars; one beyond 470 yields none, and
  // nothing is painted.
  const std::size_t end = std::min({end_index, series.size(), drawn_series.size()});
  const std::size_t first = std::min(input.first_index, end);
  input.bars = series.subspan(first, end - first);
  input.drawn_bars = drawn_series.subspan(first, end - first);
  paint_chart(input, sink, env);
}

double pct_from(double p, double r) {
  // The negated compare rejects bases within 1e-12 of zero, whatever their sign.
  if (!std::isfinite(r) || !(std::fabs(r) > 1e-12)) return 0.0;
  const double pct = (p - r) / r * 100;
  // Catches a price that is not finite and a quotient that overflows.
  return std::isfinite(pct) ? pct : 0.0;
}

}  // namespace quillmarch::kline_render
