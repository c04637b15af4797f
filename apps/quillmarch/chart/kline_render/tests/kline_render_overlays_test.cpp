#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;

constexpr Colour kUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kOverlayDown{0.0f, 0.7f, 0.5f, 1};
constexpr Colour kAppBg{0.1f, 0.1f, 0.1f, 1};

PaintEnv overlay_env() {
  PaintEnv e;
  e.colours.up = kUp;
  e.colours.down = kOverlayDown;
  e.colours.app_bg = kAppBg;
  e.colours.gold = {0.12f, 0.9f, 0.5f, 1};
  e.colours.accent = {0.9f, 0.9f, 0.5f, 1};
  for (int i = 0; i < 6; ++i) e.colours.series[i] = {0.1f * static_cast<float>(i), 0.5f, 0.5f, 1};
  return e;
}

std::vector<KlineBar> bars_from(std::int64_t t0, std::int64_t step, std::size_t n) {
  std::vector<KlineBar> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({t0 + step * static_cast<std::int64_t>(i), 100, 102, 98, 101, 1});
  return out;
}

ChartPaintInput base(const std::vector<KlineBar>& bars, std::string_view interval = "1m") {
  ChartPaintInput in;
  in.bounds = {0, 0, 926, 400};
  in.bars = in.drawn_bars = bars;
  in.visible_bars = static_cast<float>(bars.size());
  in.price_lo = 90;
  in.price_hi = 110;
  in.interval = interval;
  in.show_grid = false;
  return in;
}

TEST(KlineRenderOverlays, SessionStartsAndEnds) {
  // 1-minute bars 06:59, 07:00 and 09:00 UTC: LDN starts at 07:00, ASIA continues, then ends.
  const std::int64_t day = 20'000LL * 86'400'000;
  std::vector<KlineBar> bars{{day + 419 * 60'000, 100, 101, 99, 100, 1},
                             {day + 420 * 60'000, 100, 101, 99, 100, 1},
                             {day + 540 * 60'000, 100, 101, 99, 100, 1}};
  auto in = base(bars);
  in.show_sessions = true;
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());
  std::vector<std::string> labels;
  for (const auto* t : sink.texts())
    if (t->width == 8) labels.push_back(t->text);
  EXPECT_EQ(labels, (std::vector<std::string>{"ASIA", "LDN"}));  // no new line for ASIA at 09:00

  // Daily bars: only ASIA, one start line on the first bar.
  auto daily = bars_from(day, 86'400'000, 4);
  auto din = base(daily, "1d");
  din.show_sessions = true;
  RecordingSink dsink;
  paint_chart(din, dsink, overlay_env());
  labels.clear();
  for (const auto* t : dsink.texts())
    if (t->width == 8) labels.push_back(t->text);
  EXPECT_EQ(labels, std::vector<std::string>{"ASIA"});
}

TEST(KlineRenderOverlays, VwapBreaksAtUtcMidnightAndScriptColours) {
  const std::int64_t day = 20'000LL * 86'400'000;
  auto bars = bars_from(day - 2 * 3'600'000, 3'600'000, 4);  // 22:00, 23:00, 00:00, 01:00
  kline_vwap::VwapBands vwap;
  vwap.vwap = {100, 101, 102, 103};
  vwap.upper1 = vwap.lower1 = vwap.upper2 = vwap.lower2 = std::vector<double>(4, NAN);
  auto in = base(bars, "1h");
  in.vwap = &vwap;
  std::vector<indicator_script::Plot> plots(5);
  for (auto& p : plots) p.values = {1.0 * 100, 100.5, std::nullopt, 101.0};
  in.script_plots = plots;
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());
  int vwap_lines = 0;
  std::vector<Colour> plot_colours;
  for (const auto& op : sink.ops) {
    if (op.kind != Kind::Stroke) continue;
    if (op.width == 1.6f) {
      ++vwap_lines;
      EXPECT_EQ(op.pts.size(), 2u);
    }
    if (op.width == 1.2f) plot_colours.push_back(op.colour);
  }
  EXPECT_EQ(vwap_lines, 2);
  // Each plot is cut by its missing value: one 2-point run per plot (the lone last point draws
  // nothing); the fifth plot takes the first colour.
  ASSERT_EQ(plot_colours.size(), 5u);
  EXPECT_EQ(plot_colours[4], plot_colours[0]);
  EXPECT_EQ(plot_colours[3], overlay_env().colours.accent);
}

// The price pane's lines keep to the plot: parts beyond the fitted range are cut at its
// border (an average that leaves and comes back draws two runs), a line wholly outside draws
// nothing, and one wholly inside is drawn as it is.
TEST(KlineRenderOverlays, PriceLinesAreCutToThePlot) {
  constexpr std::size_t n = 40;
  auto bars = bars_from(0, 60'000, n);
  auto in = base(bars);  // prices 90 .. 110
  kline_indicators::IndicatorSet set;
  for (std::size_t i = 0; i < n; ++i) {
    set.ma[0].push_back(i >= 10 && i < 20 ? 130 : 100);  // out above and back
    set.ma[1].push_back(50);                             // wholly below
    set.ma[2].push_back(100);                            // wholly inside
  }
  in.indicators = &set;
  in.ma_visible = {true, true, true, false};
  kline_vwap::VwapBands vwap;
  vwap.vwap.assign(n, 100);
  vwap.upper1.assign(n, 108);
  vwap.lower1.assign(n, 92);
  vwap.upper2.assign(n, 125);
  vwap.lower2.assign(n, 75);
  in.vwap = &vwap;
  std::vector<std::optional<double>> compare;
  for (std::size_t i = 0; i < n; ++i) compare.push_back(100 + 2.0 * static_cast<double>(i));  // up to 178
  in.compare_line = compare;
  std::vector<indicator_script::Plot> plots(1);
  for (std::size_t i = 0; i < n; ++i) plots[0].values.push_back(i % 2 ? 60.0 : 100.0);
  in.script_plots = plots;
  RecordingSink sink;
  paint_kept_layers(in, sink, overlay_env());

  const ChartGeometry g = chart_geometry(in);
  const float bottom = g.main_top + g.main_h;
  std::vector<const RecordingSink::Op*> strokes;
  for (const auto& op : sink.ops)
    if (op.kind == Kind::Stroke) strokes.push_back(&op);
  ASSERT_FALSE(strokes.empty());
  for (const auto* op : strokes)
    for (const auto& p : op->pts) {
      EXPECT_GE(p.x, g.plot_left);
      EXPECT_LE(p.x, g.plot_right);
      EXPECT_GE(p.y, g.main_top) << op->width;
      EXPECT_LE(p.y, bottom) << op->width;
    }
  const auto lines_of = [&](Colour c, float width) {
    std::vector<const RecordingSink::Op*> out;
    for (const auto* op : strokes)
      if (op->colour == c && op->width == width) out.push_back(op);
    return out;
  };
  const auto& series = overlay_env().colours.series;
  const auto leaving = lines_of(series[0], 1);
  ASSERT_EQ(leaving.size(), 2u);
  EXPECT_FLOAT_EQ(leaving[0]->pts.front().x, g.bar_centre(0, 0));
  EXPECT_FLOAT_EQ(leaving[0]->pts.back().y, g.main_top);  // cut where it leaves the plot
  EXPECT_FLOAT_EQ(leaving[1]->pts.front().y, g.main_top);
  EXPECT_FLOAT_EQ(leaving[1]->pts.back().x, g.bar_centre(n - 1, 0));
  EXPECT_TRUE(lines_of(series[1], 1).empty());
  const auto inside = lines_of(series[2], 1);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]->pts.size(), n);
  // The compare line climbs out of the top once and stays out; the VWAP line stays whole.
  ASSERT_EQ(lines_of(Colour{0.277778f, 0.75f, 0.62f, 1}, 1.4f).size(), 1u);
  EXPECT_FLOAT_EQ(lines_of(Colour{0.277778f, 0.75f, 0.62f, 1}, 1.4f)[0]->pts.back().y, g.main_top);
  const auto vwap_line = lines_of(Colour{0.513889f, 0.85f, 0.62f, 1}, 1.6f);
  ASSERT_EQ(vwap_line.size(), 1u);
  EXPECT_EQ(vwap_line[0]->pts.size(), n);
}

// Days before 1970, a gap of days and a step back in time: each VWAP run keeps to one UTC day.
TEST(KlineRenderOverlays, VwapRunsFollowTheUtcDayOfEachBar) {
  constexpr std::int64_t d = 86'400'000;
  const std::vector<std::int64_t> times = {-2 * d + 10, -d - 1, -d, -1, 0, d - 1, 5 * d, 5 * d + 1, 1, 2};
  auto bars = bars_from(0, 60'000, times.size());
  for (std::size_t i = 0; i < times.size(); ++i) bars[i].open_time_ms = times[i];
  kline_vwap::VwapBands vwap;
  vwap.vwap.assign(times.size(), 100);
  vwap.upper1 = vwap.lower1 = vwap.upper2 = vwap.lower2 = std::vector<double>(times.size(), NAN);
  auto in = base(bars);
  in.vwap = &vwap;
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());
  std::vector<std::size_t> runs;
  for (const auto& op : sink.ops)
    if (op.kind == Kind::Stroke && op.width == 1.6f) runs.push_back(op.pts.size());
  EXPECT_EQ(runs, (std::vector<std::size_t>{2, 2, 2, 2, 2}));
}

TEST(KlineRenderOverlays, TdMarksRaysAndBubbles) {
  auto bars = bars_from(0, 60'000, 4);
  auto in = base(bars);
  in.first_index = 10;
  std::vector<kline_td_sequential::TdSignal> td{
      {.index = 11, .kind = kline_td_sequential::TdKind::BuyCountdown, .perfected = false, .confirmed = true},
      {.index = 12, .kind = kline_td_sequential::TdKind::SellSetup, .perfected = false, .confirmed = false},
      {.index = 3, .kind = kline_td_sequential::TdKind::SellSetup},  // before the view
  };
  in.td_marks = &td;
  std::vector<kline_rays::Ray> rays{{std::string(30, 'x'), 100, kline_rays::RayKind::BuyOrder},
                                    {"LIQ", 200, kline_rays::RayKind::Liquidation}};
  in.rays = rays;
  std::vector<TradeBubble> bubbles{{60'000, 100, 4, true}, {120'000, 100, 1, false}, {600'000, 100, 9, true}};
  in.bubbles = bubbles;
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());

  const auto* thirteen = sink.find_text("13");
  ASSERT_NE(thirteen, nullptr);
  EXPECT_EQ(thirteen->colour, at(kUp, 0.95f));  // countdowns count as strong
  EXPECT_NE(sink.find_text("▲"), nullptr);
  const auto* nine = sink.find_text("9");
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->colour, at(kOverlayDown, 0.45f));
  EXPECT_EQ(sink.find_text("▼"), nullptr);

  const auto g = chart_geometry(in);
  bool box = false, liq = false;
  std::vector<float> radii;
  for (const auto& op : sink.ops) {
    if (op.kind == Kind::Rect && op.radius == 3 && op.rect.x == g.plot_right + 2 && op.rect.w == 112) box = true;
    if (op.kind == Kind::Rect && op.radius == 3 && op.rect.w == 66) {
      liq = true;
      EXPECT_FLOAT_EQ(op.rect.y, g.main_top + 6 - 7);
    }
    if (op.kind == Kind::Rect && op.radius > 3) radii.push_back(op.radius);
  }
  EXPECT_TRUE(box);
  EXPECT_TRUE(liq);
  EXPECT_NE(sink.find_text("↑ LIQ"), nullptr);
  // Bubble of size 4 (the largest shown... the largest overall is 9, beyond the view).
  ASSERT_EQ(radii.size(), 2u);
  EXPECT_FLOAT_EQ(radii[0], static_cast<float>(std::sqrt(4.0 / 9) * 9 + 3));
  EXPECT_FLOAT_EQ(radii[1], static_cast<float>(std::sqrt(1.0 / 9) * 9 + 3));
}

TEST(KlineRenderOverlays, BubbleRadii) {
  auto bars = bars_from(0, 60'000, 4);
  auto in = base(bars);
  std::vector<TradeBubble> bubbles{{0, 100, 8, true}, {60'000, 100, 2, false}};
  in.bubbles = bubbles;
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());
  std::vector<RectF> circles;
  for (const auto& op : sink.ops)
    if (op.kind == Kind::Rect && op.radius > 3) circles.push_back(op.rect);
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_FLOAT_EQ(circles[0].w, 24);
  EXPECT_FLOAT_EQ(circles[1].w, 15);
  // A trade at the bar's open time sits on the bar's left edge.
  const auto g = chart_geometry(in);
  EXPECT_FLOAT_EQ(circles[1].x + 7.5f, g.bar_left(1, 0));
}

}  // namespace
}  // namespace quillmarch::kline_render

namespace quillmarch::kline_render {
namespace {

struct CrossOut {
  int vlines = 0, hlines = 0;
  bool price_tag = false;
  std::optional<RectF> time_tag;
  std::optional<std::string> time_text, pct_text;
};

CrossOut cross(ChartPaintInput in) {
  RecordingSink sink;
  paint_chart(in, sink, overlay_env());
  const auto g = chart_geometry(in);
  CrossOut out;
  const Colour x{0.583333f, 0.7f, 0.55f, 0.5f};
  for (const auto& op : sink.ops) {
    if (op.kind == Kind::Rect && op.colour == x && op.rect.w == 1) ++out.vlines;
    if (op.kind == Kind::Rect && op.colour == x && op.rect.h == 1) ++out.hlines;
    if (op.kind == Kind::Rect && op.radius == 3 && op.rect.w == 66 && op.rect.h == 18) out.price_tag = true;
    if (op.kind == Kind::Rect && op.radius == 3 && op.rect.y == g.axis_top + 10) out.time_tag = op.rect;
    if (op.kind == Kind::Text && op.rect.y == g.axis_top + 12 && op.text.find('/') != std::string::npos &&
        op.text.size() > 10)
      out.time_text = op.text;
    if (op.kind == Kind::Text && op.rect.x == g.ox + 4 && op.width == 10) out.pct_text = op.text;
  }
  return out;
}

TEST(KlineRenderCrosshair, WhereTheCursorIs) {
  // 2024-03-05 00:00 UTC = 08:00 at UTC+8.
  const std::int64_t t0 = 1'709'596'800'000;
  auto bars = bars_from(t0, 60'000, 4);
  bars.back().open = 100;
  std::vector<kline_layout::PaneCfg> panes{{kline_layout::SubPaneKind::Volume, 0.2, true},
                                           {kline_layout::SubPaneKind::Macd, 0.2, false}};
  auto in = base(bars);
  in.panes = panes;
  in.price_lo = 90;
  in.price_hi = 110;
  const auto g = chart_geometry(in);
  const float x0 = g.bar_centre(0, 0);

  // Main pane at the last open's price: lines, both price tags, "+0.0%", time tag 110 wide.
  in.cursor = PointF{g.plot_left + 1, g.y_of(100)};
  auto o = cross(in);
  EXPECT_EQ(o.vlines, 1);
  EXPECT_EQ(o.hlines, 1);
  EXPECT_TRUE(o.price_tag);
  EXPECT_EQ(o.pct_text, "+0.0%");
  EXPECT_EQ(o.time_text, "2024/03/05 08:00");
  ASSERT_TRUE(o.time_tag);
  EXPECT_FLOAT_EQ(o.time_tag->w, 110);
  EXPECT_FLOAT_EQ(o.time_tag->x, g.plot_left);  // pushed right of the plot's left edge

  // Expanded volume pane: both lines, no price tags.
  const auto& vol = g.layout.panes[0];
  in.cursor = PointF{x0, static_cast<float>(vol.top + vol.height / 2)};
  o = cross(in);
  EXPECT_EQ(o.hlines, 1);
  EXPECT_FALSE(o.price_tag);
  EXPECT_TRUE(o.time_tag);

  // Collapsed header: the vertical line and the time tag only.
  const auto& col = g.layout.panes[1];
  in.cursor = PointF{x0, static_cast<float>(col.top + 3)};
  o = cross(in);
  EXPECT_EQ(o.vlines, 1);
  EXPECT_EQ(o.hlines, 0);
  EXPECT_TRUE(o.time_tag);

  // Right of the newest bar: no time tag. In the price axis: nothing, no hover line either.
  in.visible_bars = 8;
  in.cursor = PointF{g.plot_right - 1, g.y_of(100)};
  o = cross(in);
  EXPECT_TRUE(o.price_tag);
  EXPECT_FALSE(o.time_tag);
  in.visible_bars = 4;
  in.hovered_bar = 1;
  in.cursor = PointF{g.plot_right + 5, g.y_of(100)};
  o = cross(in);
  EXPECT_EQ(o.vlines + o.hlines, 0);

  // No cursor: the hovered bar's line only.
  in.cursor.reset();
  o = cross(in);
  EXPECT_EQ(o.vlines, 1);
  EXPECT_FALSE(o.price_tag);
}

}  // namespace
}  // namespace quillmarch::kline_render
