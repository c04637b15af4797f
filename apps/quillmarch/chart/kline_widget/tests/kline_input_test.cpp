#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_input.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using namespace quillmarch::kline_widget;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr std::int64_t kQuarter = 900'000;

struct Fixture {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  KlinePanel panel{host, feeds, stores, "BTC", "15m"};
  InputState st;

  explicit Fixture(std::size_t n, double close = 100) {
    std::vector<KlineBar> bars;
    const std::int64_t start = 1'700'000'000'000 / kQuarter * kQuarter;
    for (std::size_t i = 0; i < n; ++i)
      bars.push_back({start + static_cast<std::int64_t>(i) * kQuarter, close, close + 1, close - 1, close, 1});
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
    panel.sync_discrete_view();
  }
  void paint(Bounds b = {10, 20, 1000, 600}) {
    panel.chart_bounds = b;
    panel.price_range = PriceRange{90, 110};
  }
};

TEST(KlineInput, LeavingAndReleasingClearTheHover) {
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside);
    Fixture f(50);
    f.panel.hover_point = Point{5, 5};
    f.panel.hovered_bar = 3;
    f.panel.scroll_axis_lock = true;
    f.st.panning = true;
    f.st.divider_drag = 1;
    f.st.divider_hover = true;
    EXPECT_TRUE(left_release(f.panel, f.st, outside));
    EXPECT_FALSE(f.st.panning);
    EXPECT_FALSE(f.st.divider_drag);
    // Inside, the pointer is still over the chart: its hover stays.
    EXPECT_EQ(f.panel.hover_point.has_value(), !outside);
    EXPECT_EQ(f.panel.hovered_bar.has_value(), !outside);
    EXPECT_EQ(f.panel.scroll_axis_lock.has_value(), !outside);
    EXPECT_EQ(f.st.divider_hover, !outside);
  }
  Fixture f(50);
  f.panel.hover_point = Point{5, 5};
  f.panel.hovered_bar = 3;
  f.panel.scroll_axis_lock = false;
  f.st.divider_hover = true;
  EXPECT_TRUE(pointer_left(f.panel, f.st));
  EXPECT_FALSE(f.panel.hover_point);
  EXPECT_FALSE(f.panel.hovered_bar);
  EXPECT_FALSE(f.panel.scroll_axis_lock);
  EXPECT_FALSE(f.st.divider_hover);
}

TEST(KlineInput, PinchBeforeThePaintOnlyRecordsThePointer) {
  Fixture f(1000);
  f.panel.scroll_axis_lock = true;
  const float before = f.panel.visible_bars;
  EXPECT_FALSE(pinch(f.panel, {300, 200}, 0.5f));
  EXPECT_EQ(f.panel.hover_point, (Point{300, 200}));
  EXPECT_FALSE(f.panel.scroll_axis_lock);
  EXPECT_EQ(f.panel.visible_bars, before);
  EXPECT_TRUE(f.feeds.requests.empty());
}

TEST(KlineInput, PinchAsksForHistoryUpToBar299) {
  // Spreading the fingers shows fewer bars; the first visible bar lands near the start of the
  // scroll, and older history is asked for exactly when it is at bar 299 or below.
  bool saw_299 = false, saw_300 = false;
  for (float start = 280; start <= 320; start += 1) {
    Fixture f(2000);
    f.paint();
    f.panel.follow_latest = false;
    f.panel.scroll_x = start;
    f.panel.sync_discrete_view();
    ASSERT_TRUE(pinch(f.panel, {10 + kPlotLeft, 200}, 0.25f));  // at the plot's left edge
    EXPECT_LT(f.panel.visible_bars, 180);
    const std::size_t first = f.panel.first_visible;
    saw_299 |= first == 299;
    saw_300 |= first == 300;
    EXPECT_EQ(f.feeds.requests.size(), first <= 299 ? 1u : 0u) << first;
    EXPECT_TRUE(f.panel.hovered_bar);
  }
  EXPECT_TRUE(saw_299);
  EXPECT_TRUE(saw_300);
}

TEST(KlineInput, PinchFactorIsClamped) {
  // A huge spread zooms in by at most 5x, a huge squeeze out by at most 5x (both from 180).
  const struct {
    float delta;
    float bars;
  } cases[] = {{100.f, 36.f}, {-100.f, 900.f}};
  for (const auto& c : cases) {
    Fixture f(2000);
    f.paint();
    pinch(f.panel, {10 + kPlotLeft + 400, 200}, c.delta);
    EXPECT_NEAR(f.panel.visible_bars, c.bars, 0.01f) << c.delta;
  }
}

TEST(KlineInput, RightPressCapturesThePriceOfTheMainPaneOnly) {
  Fixture f(50);
  EXPECT_TRUE(right_press(f.panel, f.st, {100, 100}));
  EXPECT_FALSE(f.st.menu_price);  // no paint yet
  f.paint();
  const auto layout = quillmarch::kline_layout::compute(f.panel.panes, 600);
  right_press(f.panel, f.st, {100, 20 + static_cast<float>(layout.price_top + layout.price_height / 4)});
  ASSERT_TRUE(f.st.menu_price);
  EXPECT_GT(*f.st.menu_price, 100);  // the upper half of 90..110
  f.st.menu_price = 1;
  right_press(f.panel, f.st, {100, 20 + 599});  // the time axis below the panes
  EXPECT_FALSE(f.st.menu_price);
}

std::vector<MenuAction> actions(const std::vector<MenuItem>& items) {
  std::vector<MenuAction> out;
  for (const auto& i : items) out.push_back(i.action);
  return out;
}

TEST(KlineInput, ContextMenuItemsAndOrder) {
  using enum MenuAction;
  quillmarch::set_locale("en");
  {  // Plain chart, right click off the main pane.
    Fixture f(50);
    f.panel.first_visible = 7;
    const auto items = context_menu(f.panel, f.st, true);
    EXPECT_EQ(actions(items), (std::vector{EnterReplay, Separator, ResetView, AutoFit, FitPanes, Separator, Settings}));
    EXPECT_EQ(items[0].label, "Bar Replay from here");
    EXPECT_EQ(items[0].bar, 7u);  // nothing hovered: the first visible bar
    EXPECT_EQ(items[2].label, "Reset view");
    EXPECT_EQ(items[3].label, "Auto fit price");
    EXPECT_EQ(items[4].label, "Fit all panes");
    EXPECT_EQ(items[6].label, "Settings");
    EXPECT_TRUE(items[1].label.empty());
  }
  {  // Price captured, three drawings, a hovered bar.
    Fixture f(50, 2.3);
    f.panel.market.sz_decimals = 2;  // 2.3 shows with 4 decimals (6 - 2)
    f.panel.hovered_bar = 12;
    f.panel.drawings.resize(3);
    f.st.menu_price = 2.345;
    const auto items = context_menu(f.panel, f.st, true);
    EXPECT_EQ(actions(items), (std::vector{EnterReplay, Separator, ResetView, AutoFit, FitPanes, Separator, Alert, Copy,
                                           Separator, ClearDrawings, Separator, Settings}));
    EXPECT_EQ(items[0].bar, 12u);
    EXPECT_EQ(items[6].label, "Alert at 2.3450");
    EXPECT_EQ(items[6].price, 2.345);
    EXPECT_EQ(items[7].label, "Copy price 2.3450");
    EXPECT_EQ(items[7].price_text, "2.3450");  // the clipboard gets only this
    EXPECT_EQ(items[9].label, "Clear all drawings (3)");
    // Nothing keeps alerts: no alert item, the copy stays.
    EXPECT_EQ(actions(context_menu(f.panel, f.st, false)),
              (std::vector{EnterReplay, Separator, ResetView, AutoFit, FitPanes, Separator, Copy, Separator,
                           ClearDrawings, Separator, Settings}));
  }
  {  // During a replay the first item leaves it.
    Fixture f(400);
    f.panel.enter_replay(300);
    const auto items = context_menu(f.panel, f.st, true);
    EXPECT_EQ(items[0].action, ExitReplay);
    EXPECT_EQ(items[0].label, "Exit Bar Replay");
  }
  {  // No bars: the price text takes the market's limit, 6 - 5 decimals for BTC.
    Fixture f(0);
    f.st.menu_price = 43210.57;
    EXPECT_EQ(menu_price_decimals(f.panel), 1u);
    EXPECT_EQ(context_menu(f.panel, f.st, true)[7].price_text, "43210.6");
  }
}

}  // namespace
