/*
 * Covers the arithmetic between bars, time, price and pixels, and the input that moves the view.
 * scroll_x and visible_bars are the fractional view; sync_discrete_view limits them to the series
 * and derives first_visible and visible_count, so it has to follow any direct write to them.
 * axes() joins that view with the price range into one mapping, which the anchor, hover and price
 * lookups are checked against. Wheel steps change the view at once but leave repainting, hover and
 * history paging to one queued frame.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kQuarter = 900'000;

// The fakes come before the panel that is built from them, so they also outlive it when the
// fixture is destroyed.
struct Fixture {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  KlinePanel panel{host, history, stores, "BTC", "15m"};

  // Prices cycle through 100 to 109 and bars are a quarter of an hour apart. The default start is
  // rounded down to a quarter-hour boundary; two tests pass their own start to reach the ends of
  // the time range.
  explicit Fixture(std::size_t n, std::int64_t start = 1'700'000'000'000 / kQuarter * kQuarter) {
    std::vector<KlineBar> bars;
    for (std::size_t i = 0; i < n; ++i) {
      const double p = 100 + static_cast<double>(i % 10);
      bars.push_back({start + static_cast<std::int64_t>(i) * kQuarter, p, p + 1, p - 1, p, 1});
    }
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
    panel.sync_discrete_view();
  }
};

TEST(KlineViewport, SyncKeepsTheViewInsideTheSeries) {
  // At least 6 bars are visible, or the whole series if it is shorter, and at most the whole
  // series. The first bar is scroll_x rounded down and the count is visible_bars rounded up, so
  // 50.5 gives 51. A NaN scroll becomes 0 and a NaN width 1.
  const struct {
    std::size_t n;
    float scroll, visible;
    float want_scroll, want_visible;
    std::size_t want_first, want_count;
  } cases[] = {
      {100, 120, 500, 99, 100, 99, 100},    {100, -5, 2, 0, 6, 0, 6}, {3, 1.5f, 1, 1.5f, 3, 1, 3},
      {100, 10.7f, kNanF, 10.7f, 1, 10, 1}, {0, 40, 180, 0, 1, 0, 1}, {100, kNanF, 50.5f, 0, 50.5f, 0, 51},
  };
  for (const auto& c : cases) {
    Fixture f(c.n);
    f.panel.scroll_x = c.scroll;
    f.panel.visible_bars = c.visible;
    // The values saved for a drag are limited too, since they may refer to a longer series than
    // the present one.
    f.panel.drag_scroll_x = 1e9f;
    f.panel.drag_first_visible = 1'000'000;
    f.panel.sync_discrete_view();
    EXPECT_FLOAT_EQ(f.panel.scroll_x, c.want_scroll) << c.n << " " << c.scroll;
    EXPECT_FLOAT_EQ(f.panel.visible_bars, c.want_visible) << c.n << " " << c.visible;
    EXPECT_EQ(f.panel.first_visible, c.want_first);
    EXPECT_EQ(f.panel.visible_count, c.want_count);
    EXPECT_EQ(f.panel.drag_first_visible, c.n ? c.n - 1 : 0);
    EXPECT_FLOAT_EQ(f.panel.drag_scroll_x, c.n ? static_cast<float>(c.n - 1) : 0);
  }
}

TEST(KlineViewport, LatestPositionLeavesRoomOnTheRight) {
  Fixture f(100);
  // 100 - 50 + 8 = 58. The room to the right shrinks with the view: 8 bars at 50 visible, 5 at 10
  // and none at 6.
  EXPECT_FLOAT_EQ(f.panel.latest_position(50), 58);
  EXPECT_FLOAT_EQ(f.panel.latest_position(10), 95);
  EXPECT_FLOAT_EQ(f.panel.latest_position(6), 94);
  EXPECT_FLOAT_EQ(f.panel.latest_position(500), 8);  // all 100 bars, then room
  f.panel.visible_bars = 50;
  f.panel.pin_to_latest();
  EXPECT_FLOAT_EQ(f.panel.scroll_x, 58);
  EXPECT_EQ(f.panel.first_visible, 58u);
  Fixture empty(0);
  EXPECT_FLOAT_EQ(empty.panel.latest_position(50), 0);
}

TEST(KlineViewport, ZoomRefusesBadFactorsAndKeepsTheBarUnderThePointer) {
  Fixture f(100);
  f.panel.visible_bars = 50;
  f.panel.scroll_x = 20;
  f.panel.sync_discrete_view();
  // A refused factor must leave both values as they were, because a single NaN or infinity would
  // spoil every later position.
  for (float bad : {0.0f, -1.0f, kNanF, std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(f.panel.zoom_x_at(500, 250, bad)) << bad;
    EXPECT_FLOAT_EQ(f.panel.visible_bars, 50);
    EXPECT_FLOAT_EQ(f.panel.scroll_x, 20);
  }
  EXPECT_FALSE(f.panel.zoom_x_at(500, 250, 1.000001f));  // changes the count by < 1e-4
  // Halving at the plot's quarter: the bar at 20 + 0.25 * 50 = 32.5 stays at the quarter.
  EXPECT_TRUE(f.panel.zoom_x_at(500, 125, 0.5f));
  EXPECT_FLOAT_EQ(f.panel.visible_bars, 25);
  // 32.5 - 6.25 = 26.25, the scroll position that the next zoom starts from.
  EXPECT_FLOAT_EQ(f.panel.scroll_x, 32.5f - 0.25f * 25);
  EXPECT_FALSE(f.panel.follow_latest);  // far from the newest bars
  // Outside the plot: about the centre.
  EXPECT_TRUE(f.panel.zoom_x_at(500, 600, 2));
  EXPECT_FLOAT_EQ(f.panel.visible_bars, 50);
  // The centre of the old view, 26.25 + 12.5 = 38.75, stays in the middle of 50 bars, which gives
  // 13.75.
  EXPECT_FLOAT_EQ(f.panel.scroll_x, 26.25f + 12.5f - 25);

  // Three bars: the count stays 3.
  Fixture g(3);
  // The lower limit of 6 bars falls to the length of the series, so both limits are 3 and no
  // factor can change the count.
  EXPECT_FALSE(g.panel.zoom_x_at(500, 0, 0.01f));
  EXPECT_FALSE(g.panel.zoom_x_at(500, 0, 100));
  EXPECT_FLOAT_EQ(g.panel.visible_bars, 3);
  Fixture none(0);
  EXPECT_FALSE(none.panel.zoom_x_at(500, 0, 0.5f));
}

TEST(KlineViewport, ZoomAtTheNewestBarKeepsFollowing) {
  Fixture f(1000);
  f.panel.visible_bars = 180;
  f.panel.pin_to_latest();
  ASSERT_TRUE(f.panel.follow_latest);
  // The right edge lies at 828 + 180 = 1008 and stays there: 1008 - 90 = 918, which is also the
  // latest position for 90 bars, so following goes on.
  EXPECT_TRUE(f.panel.zoom_x_at(1000, 1000, 0.5f));  // about the right edge
  EXPECT_TRUE(f.panel.follow_latest);
}

TEST(KlineViewport, FramesATimeRange) {
  Fixture f(1000);
  const std::int64_t t0 = f.panel.shown().front().open_time_ms;
  // Two hours at bar 500: 9 bars, shown as 24 centred on the range.
  f.panel.price_zoom = 3;
  f.panel.price_offset = 7;
  f.panel.price_range = PriceRange{1, 2};
  f.panel.history_target_ms = 5;
  // The state set above is what a user may have left behind. Framing has to clear it, or an old
  // price zoom or history target would act on the new view.
  ASSERT_TRUE(f.panel.set_visible_window_around(t0 + 500 * kQuarter, t0 + 508 * kQuarter));
  EXPECT_EQ(f.panel.visible_count, 24u);
  EXPECT_FLOAT_EQ(f.panel.visible_bars, 24);
  // The range covers bars 500 to 508 with 504 in the middle, and half of the 24 visible bars lie
  // before it.
  EXPECT_EQ(f.panel.first_visible, 504u - 12);
  EXPECT_FALSE(f.panel.follow_latest);
  EXPECT_FALSE(f.panel.price_range);
  EXPECT_FALSE(f.panel.history_target_ms);
  EXPECT_EQ(f.panel.price_zoom, 1);
  EXPECT_EQ(f.panel.price_offset, 0);

  // Wholly before the oldest bar: still the oldest bars.
  ASSERT_TRUE(f.panel.set_visible_window_around(t0 - 100 * kQuarter, t0 - 50 * kQuarter));
  EXPECT_EQ(f.panel.first_visible, 0u);
  EXPECT_EQ(f.panel.visible_count, 24u);
  // A long range: 1.44 times its bars, the start capped near the newest bar.
  ASSERT_TRUE(f.panel.set_visible_window_around(t0 + 900 * kQuarter, t0 + 999 * kQuarter));
  EXPECT_EQ(f.panel.visible_count, 144u);
  // Centring 144 bars on this range would start near 877; the cap is the latest position, 1000 -
  // 144 + 8 = 864.
  EXPECT_EQ(f.panel.first_visible, 1000u - 144 + 8);  // sync keeps scroll_x within n - 1
  // After the newest bar, or no bars: nothing.
  EXPECT_FALSE(f.panel.set_visible_window_around(t0 + 1000 * kQuarter, t0 + 2000 * kQuarter));
  Fixture none(0);
  EXPECT_FALSE(none.panel.set_visible_window_around(0, 1));
  // Extreme ends saturate instead of overflowing.
  ASSERT_TRUE(f.panel.set_visible_window_around(std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()));
  // The range takes in the whole series, and the widened count is cut back to the 1000 bars that
  // exist.
  EXPECT_EQ(f.panel.visible_count, 1000u);
}

TEST(KlineViewport, AxesAnchorsAndHoveredBars) {
  Fixture f(200);
  const Bounds bounds{100, 50, 1126, 800};  // plot 1000 px wide
  f.panel.chart_bounds = bounds;
  f.panel.visible_bars = 100;  // 10 px per bar
  f.panel.scroll_x = 40.25f;
  f.panel.sync_discrete_view();
  // Without a price range there is no vertical scale, so there are no axes at all.
  EXPECT_FALSE(f.panel.axes(bounds));  // not fitted yet
  f.panel.price_range = PriceRange{100, 200};
  f.panel.price_zoom = 2;
  f.panel.price_offset = 5;
  const auto a = f.panel.axes(bounds);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first_bar_time, f.panel.shown()[40].open_time_ms);
  EXPECT_DOUBLE_EQ(a->first_bar_frac, 0.25);
  EXPECT_FLOAT_EQ(a->plot_width, 1000);
  EXPECT_FLOAT_EQ(a->bar_width, 10);
  EXPECT_DOUBLE_EQ(a->price_span, 50);
  // The middle of the range, 150, moves up by the offset 5, and half the zoomed span, 50 / 2, is
  // added to reach the top.
  EXPECT_DOUBLE_EQ(a->top_price, 150 + 5 + 25);
  EXPECT_EQ(a->bar_origin_x, 53);

  // x 100 + 53 + 20 px: 0.25 + 2 - 0.5 = 1.75 bars after bar 40.
  const auto anchor = f.panel.anchor_at(bounds, 173, 50 + a->pane_top + a->pane_height / 2);
  ASSERT_TRUE(anchor);
  // 1.75 bars of 900000 ms each. The half bar taken off makes the middle of a bar, and not its
  // left edge, stand for its open time.
  EXPECT_EQ(anchor->first, a->first_bar_time + 1575000);
  EXPECT_NEAR(anchor->second, a->top_price - 25, 1e-9);

  // The bar under x: floor(0.25 + 20 / 10) = 2 -> 42; left of the plot and past the end none.
  EXPECT_EQ(f.panel.hovered_bar_at(173), 42u);
  EXPECT_EQ(f.panel.hovered_bar_at(153), 40u);
  EXPECT_FALSE(f.panel.hovered_bar_at(150));
  f.panel.scroll_x = 150;
  f.panel.sync_discrete_view();
  // 495 px are 49.5 bars after bar 150 and hit the last one, 199; 505 px would be bar 200, which
  // does not exist.
  EXPECT_EQ(f.panel.hovered_bar_at(153 + 495), 199u);
  EXPECT_FALSE(f.panel.hovered_bar_at(153 + 505));
  f.panel.chart_bounds.reset();
  EXPECT_FALSE(f.panel.hovered_bar_at(173));
}

TEST(KlineViewport, AnchorTimeSaturates) {
  // The series starts 20 bars before the largest 64-bit time, so a position far to the right has
  // to stop at that limit.
  Fixture f(10, std::numeric_limits<std::int64_t>::max() - 20 * kQuarter);
  f.panel.price_range = PriceRange{1, 2};
  f.panel.visible_bars = 6;
  f.panel.sync_discrete_view();
  // Side margins take up 126 px of the width, so this plot is 1 px wide and x = 1e30 lies a vast
  // number of bars to the right.
  const auto anchor = f.panel.anchor_at({0, 0, 127, 400}, 1e30f, 10);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->first, std::numeric_limits<std::int64_t>::max());
}

// A price exists only for a y inside the price pane, the bottom edge included, and only if it is
// finite and above zero.
TEST(KlineViewport, PriceUnderACanvasY) {
  Fixture f(50);
  f.panel.chart_bounds = Bounds{0, 0, 1126, 800};
  EXPECT_FALSE(f.panel.price_at_canvas_y(300));  // no range yet
  f.panel.price_range = PriceRange{100, 200};
  const auto a = f.panel.axes(*f.panel.chart_bounds);
  ASSERT_TRUE(a);
  const auto mid = f.panel.price_at_canvas_y(a->pane_top + a->pane_height / 2);
  ASSERT_TRUE(mid);
  EXPECT_DOUBLE_EQ(*mid, 150);
  EXPECT_FALSE(f.panel.price_at_canvas_y(a->pane_top - 0.5f));                 // just above
  EXPECT_FALSE(f.panel.price_at_canvas_y(a->pane_top + a->pane_height + 30));  // sub-pane
  // At the bottom edge the price is 100; shifted down by 100 it is 0: none.
  EXPECT_DOUBLE_EQ(*f.panel.price_at_canvas_y(a->pane_top + a->pane_height), 100);
  f.panel.price_offset = -100;
  EXPECT_FALSE(f.panel.price_at_canvas_y(a->pane_top + a->pane_height));
  f.panel.price_offset = 0;
  f.panel.price_range = PriceRange{100, std::numeric_limits<double>::infinity()};
  EXPECT_FALSE(f.panel.price_at_canvas_y(a->pane_top + 1));
}

TEST(KlineViewport, WheelStepsCoalesceIntoOneFrame) {
  Fixture f(1000);
  f.panel.chart_bounds = Bounds{0, 0, 1126, 800};
  f.panel.visible_bars = 100;
  f.panel.pin_to_latest();
  const float start = f.panel.scroll_x;
  // Two vertical steps in one frame: zoom in twice, one next-frame request.
  f.panel.apply_and_queue_scroll_frame({{600, 300}, 0, 50, true, false});
  f.panel.apply_and_queue_scroll_frame({{610, 300}, 0, 50, true, false});
  EXPECT_EQ(f.host.frames.size(), 1u);
  EXPECT_NEAR(f.panel.visible_bars, 81, 1e-3);
  EXPECT_EQ(f.host.repaints, 0);
  f.host.run_frame();
  EXPECT_FALSE(f.panel.frame_queued);
  EXPECT_EQ(f.host.repaints, 1);
  EXPECT_EQ(f.panel.hover_point, (Point{610, 300}));
  EXPECT_EQ(f.panel.hovered_bar, f.panel.hovered_bar_at(610));
  EXPECT_TRUE(f.history.requests.empty());  // far from the oldest bars

  // Over the price axis a horizontal step changes nothing but records the pointer.
  const float before = f.panel.scroll_x;
  f.panel.apply_and_queue_scroll_frame({{1100, 300}, 500, 0, false, true});
  EXPECT_EQ(f.panel.scroll_x, before);
  // The step did not move the view, yet it queues a frame, because the hover point is updated when
  // that frame runs.
  EXPECT_EQ(f.host.frames.size(), 1u);
  f.host.run_frame();
  EXPECT_EQ(f.host.repaints, 2);
  EXPECT_EQ(f.panel.hover_point, (Point{1100, 300}));
  // Over the axis a vertical step zooms the price.
  f.panel.apply_and_queue_scroll_frame({{1100, 300}, 0, 50, true, true});
  EXPECT_FLOAT_EQ(f.panel.price_zoom, 1.1f);

  // A horizontal pan to the oldest bars stops following and asks for older history once.
  f.panel.apply_and_queue_scroll_frame({{600, 300}, 1e6f, 0, false, false});
  EXPECT_EQ(f.panel.scroll_x, 0);
  EXPECT_FALSE(f.panel.follow_latest);
  // Shows that the pan had a distance to cover, so that reaching 0 above means something.
  EXPECT_NE(start, 0);
  f.host.run_frame();
  ASSERT_EQ(f.history.requests.size(), 1u);
  EXPECT_EQ(f.history.requests[0].coin, "BTC");
  EXPECT_EQ(f.history.requests[0].interval, "15m");
  // One millisecond before the oldest bar, so the older page does not contain that bar again.
  EXPECT_EQ(f.history.requests[0].end_ms, f.panel.shown().front().open_time_ms - 1);
  EXPECT_TRUE(f.panel.history_loading);
  // Still close to the oldest bars, so this would ask again if no page were loading.
  f.panel.apply_and_queue_scroll_frame({{600, 300}, -20, 0, false, false});
  f.host.run_frame();
  EXPECT_EQ(f.history.requests.size(), 1u);  // one page in flight at a time
}

TEST(KlineViewport, FrameCallbackOutlivingThePanelDoesNothing) {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  {
    KlinePanel panel(host, history, stores, "ETH", "1m");
    panel.apply_and_queue_scroll_frame({{1, 1}, 0, 10, true, false});
  }
  // The callback is still queued although its panel has been destroyed; running it must neither
  // touch the panel nor repaint.
  ASSERT_EQ(host.frames.size(), 1u);
  host.run_frame();
  EXPECT_EQ(host.repaints, 0);
}

TEST(KlineViewport, ResetAutoFitAndFitPanes) {
  Fixture f(1000);
  f.panel.visible_bars = 30;
  f.panel.scroll_x = 10;
  f.panel.follow_latest = false;
  f.panel.price_zoom = 4;
  f.panel.price_offset = 3;
  f.panel.price_range = PriceRange{1, 2};
  f.panel.scroll_axis_lock = true;
  f.panel.reset_view();
  EXPECT_FLOAT_EQ(f.panel.visible_bars, 180);
  // The latest position for the default 180 bars, 828.
  EXPECT_FLOAT_EQ(f.panel.scroll_x, 1000 - 180 + 8);
  EXPECT_TRUE(f.panel.follow_latest);
  EXPECT_FALSE(f.panel.price_range);
  EXPECT_FALSE(f.panel.scroll_axis_lock);
  EXPECT_EQ(f.panel.price_zoom, 1);
  EXPECT_EQ(f.host.repaints, 1);

  f.panel.price_zoom = 2;
  f.panel.price_range = PriceRange{1, 2};
  f.panel.auto_fit_price();
  EXPECT_FALSE(f.panel.price_range);
  EXPECT_EQ(f.panel.price_zoom, 1);

  ASSERT_EQ(f.panel.panes.size(), 7u);
  // Gives all panes the same wrong ratio, so that each has to get back its own default. Order and
  // the expanded flag are not part of the fit and must survive it.
  for (auto& p : f.panel.panes) p.ratio = 0.4;
  f.panel.panes[1].expanded = true;
  f.panel.fit_all_panes();
  using quillmarch::kline_layout::SubPaneKind;
  for (const auto& p : f.panel.panes)
    EXPECT_DOUBLE_EQ(p.ratio, p.kind == SubPaneKind::Volume ? 0.22 : p.kind == SubPaneKind::Rsi ? 0.12 : 0.15);
  EXPECT_TRUE(f.panel.panes[1].expanded);
  EXPECT_EQ(f.panel.panes[0].kind, SubPaneKind::Volume);

  Fixture none(0);
  // With no bars the default width of 180 does not survive the sync, which leaves the same empty
  // view as in the first test.
  none.panel.reset_view();
  EXPECT_FLOAT_EQ(none.panel.scroll_x, 0);
  EXPECT_FLOAT_EQ(none.panel.visible_bars, 1);
}

TEST(KlineViewport, HistoryPagingEndsAtTimeZero) {
  // The oldest bar opens at 0, so an older page would have to end at -1. The panel marks the
  // history as exhausted and sends no request.
  Fixture f(10, 0);
  f.panel.fetch_more_history();
  EXPECT_TRUE(f.panel.history_exhausted);
  EXPECT_TRUE(f.history.requests.empty());
}

}  // namespace
