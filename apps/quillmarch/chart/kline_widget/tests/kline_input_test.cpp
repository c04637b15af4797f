/*
 * Drives the chart's pointer, wheel, pinch, key and menu functions by plain calls on a panel built
 * over a fake host, fake feeds and fake stores. Input functions read and change two objects: the
 * panel, which holds the view, drawings and hover, and a small input state, which holds the pan,
 * the divider drag and the captured menu price. Coordinates mean nothing until bounds and a price
 * range are set, so tests that aim at a spot call paint() first and derive the spot from the
 * computed layout. Gestures are replayed as press, move and release, and the checks read the
 * resulting panel fields, the fakes' records or the returned repaint flag.
 */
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
// Milliseconds in 15 minutes, the spacing that matches the "15m" interval the fixture's panel is
// opened with.
constexpr std::int64_t kQuarter = 900'000;

// The panel is constructed from the three fakes, and members are initialised in declaration order,
// so host, feeds and stores must stay above it. They are also destroyed after it.
struct Fixture {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  KlinePanel panel{host, feeds, stores, "BTC", "15m"};
  InputState st;

  // Builds n flat bars: open and close are equal, high and low lie 1 either side. With the default
  // close of 100, the 90..110 range set by paint() is centred on them.
  explicit Fixture(std::size_t n, double close = 100) {
    std::vector<KlineBar> bars;
    // The integer division drops the remainder, so the first bar opens on a whole quarter hour:
    // 1'700'000'000'000 becomes 1'699'999'200'000.
    const std::int64_t start = 1'700'000'000'000 / kQuarter * kQuarter;
    for (std::size_t i = 0; i < n; ++i)
      bars.push_back({start + static_cast<std::int64_t>(i) * kQuarter, close, close + 1, close - 1, close, 1});
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
    // Writing candles or scroll_x directly leaves derived values such as first_visible behind.
    // Tests that set the scroll by hand and then depend on those values repeat this call.
    panel.sync_discrete_view();
  }
  // Sets the two fields a real paint would leave behind; nothing is drawn. The bounds are in
  // window coordinates, so window y 120 is canvas y 100, and x runs from 10 to 1010.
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
    // An optional pane index, so this checks that it is empty. A drag of pane 0 would still count
    // as a drag.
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
  // The lock is an optional bool, and false is a held lock on the horizontal axis. Starting from
  // false shows that leaving empties the optional rather than merely writing false.
  f.panel.scroll_axis_lock = false;
  f.st.divider_hover = true;
  EXPECT_TRUE(pointer_left(f.panel, f.st));
  EXPECT_FALSE(f.panel.hover_point);
  EXPECT_FALSE(f.panel.hovered_bar);
  EXPECT_FALSE(f.panel.scroll_axis_lock);
  EXPECT_FALSE(f.st.divider_hover);
}

// With no bounds there is no plot to zoom around, so the pinch returns false and leaves the zoom
// and the history alone. It still stores the pointer position and drops the axis lock.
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
  // A fresh fixture per start keeps the request count at zero before the pinch, so line by line
  // the count can be 0 or 1 and nothing carries over.
  for (float start = 280; start <= 320; start += 1) {
    Fixture f(2000);
    f.paint();
    // While the view follows the latest bar it is not held at a chosen scroll, so following is
    // switched off before scroll_x is set.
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
  // The sweep must really have landed on both sides of the limit. Without these two checks the
  // loop could pass while never meeting bar 299 or bar 300.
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
  // The press returns true even before a paint: the menu can open without a price, and the price
  // entries are then left out.
  EXPECT_TRUE(right_press(f.panel, f.st, {100, 100}));
  EXPECT_FALSE(f.st.menu_price);  // no paint yet
  f.paint();
  const auto layout = quillmarch::kline_layout::compute(f.panel.panes, 600);
  // A quarter of the way down the pane. On a scale running from 110 at the top to 90 at the bottom
  // that is 110 - 20 / 4 = 105.
  right_press(f.panel, f.st, {100, 20 + static_cast<float>(layout.price_top + layout.price_height / 4)});
  ASSERT_TRUE(f.st.menu_price);
  EXPECT_GT(*f.st.menu_price, 100);  // the upper half of 90..110
  // A leftover price is planted so that the next press has to clear it. If it stayed, the menu
  // would offer an alert and a copy for a spot that has no price.
  f.st.menu_price = 1;
  right_press(f.panel, f.st, {100, 20 + 599});  // the time axis below the panes
  EXPECT_FALSE(f.st.menu_price);
}

// Reduces a menu to its actions, so that contents, order and separators are compared in one
// expectation.
std::vector<MenuAction> actions(const std::vector<MenuItem>& items) {
  std::vector<MenuAction> out;
  for (const auto& i : items) out.push_back(i.action);
  return out;
}

TEST(KlineInput, ContextMenuItemsAndOrder) {
  using enum MenuAction;
  // Labels come from the translations, so the language is fixed before they are compared with
  // English text.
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
    // Default drawings are enough here, because the menu uses their number and not their shapes.
    f.panel.drawings.resize(3);
    f.st.menu_price = 2.345;
    const auto items = context_menu(f.panel, f.st, true);
    EXPECT_EQ(actions(items), (std::vector{EnterReplay, Separator, ResetView, AutoFit, FitPanes, Separator, Alert, Copy,
                                           Separator, ClearDrawings, Separator, Settings}));
    EXPECT_EQ(items[0].bar, 12u);
    EXPECT_EQ(items[6].label, "Alert at 2.3450");
    // The item keeps the captured number itself; the rounded text is for the label and the
    // clipboard.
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
    // Index 7 is the copy entry: six fixed entries come first, then the alert at 6. One decimal
    // turns 43210.57 into 43210.6.
    EXPECT_EQ(context_menu(f.panel, f.st, true)[7].price_text, "43210.6");
  }
}

// ---- press, move, wheel, keys -------------------------------------------------------------------

namespace kd = quillmarch::kline_draw;
namespace kl = quillmarch::kline_layout;

// The window y of a canvas y of the fixture's paint (bounds at y 20).
float wy(double canvas_y) { return 20 + static_cast<float>(canvas_y); }

// The rows at -4 and -5 pin the edge of the divider's grab zone: 4 px still grabs, 5 px already
// pans. At +6 the press is past the zone and in the header strip.
TEST(KlineInput, PressRulesBySpot) {
  // Where a left press lands, and what it starts there.
  enum class Want { Pan, Divider, Toggle, Nothing };
  struct Case {
    const char* name;
    int clicks;
    double dy;  // from the volume pane's separator (its header strip lies just below it)
    Want want;
  };
  const Case cases[] = {
      {"on the separator", 1, 0, Want::Divider},    {"4 px above it", 1, -4, Want::Divider},
      {"5 px above it", 1, -5, Want::Pan},          {"header single click", 1, 6, Want::Toggle},
      {"header double click", 2, 6, Want::Nothing}, {"main pane", 1, -100, Want::Pan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(500);
    f.paint();
    const auto layout = kl::compute(f.panel.panes, 600);
    // The toggle is judged below by the pane being collapsed, which proves something only if it
    // starts expanded.
    ASSERT_TRUE(f.panel.panes[0].expanded);
    const float y = wy(layout.separators[0] + c.dy);
    const bool repaint = left_press(f.panel, f.st, PressEvent{{400, y}, c.clicks, {}});
    EXPECT_EQ(f.st.panning, c.want == Want::Pan);
    EXPECT_EQ(f.st.divider_drag.has_value(), c.want == Want::Divider);
    EXPECT_EQ(!f.panel.panes[0].expanded, c.want == Want::Toggle);
    // A double click on the header changes nothing and asks for no repaint. If it toggled as well,
    // it would undo the toggle made by a preceding single-click press.
    EXPECT_EQ(repaint, c.want != Want::Nothing);
  }
}

TEST(KlineInput, DoubleClickResetsTheViewUnlessOnADrawingWithTheCursor) {
  for (const bool on_drawing : {false, true}) {
    SCOPED_TRACE(on_drawing);
    Fixture f(1000);
    f.paint();
    // These values differ from the reset state of 180 bars and following the latest, so a reset
    // and a missed reset can be told apart.
    f.panel.visible_bars = 50;
    f.panel.scroll_x = 100;
    f.panel.follow_latest = false;
    f.panel.sync_discrete_view();
    const auto layout = kl::compute(f.panel.panes, 600);
    const float y = wy(layout.price_top + layout.price_height / 2);
    // anchor_at gives a time and price pair. Taking the line's price from the very pixel that is
    // clicked guarantees a hit without computing the scale here.
    const auto price = f.panel.anchor_at(*f.panel.chart_bounds, 400, y);
    ASSERT_TRUE(price);
    if (on_drawing) f.panel.drawings = {{1, kd::HLine{price->second}, 0}};
    left_press(f.panel, f.st, {{400, y}, 2, {}});
    EXPECT_EQ(f.panel.follow_latest, !on_drawing);
    EXPECT_EQ(f.panel.visible_bars, on_drawing ? 50.0f : 180.0f);
    EXPECT_EQ(f.panel.selected_drawing.has_value(), on_drawing);
  }
}

// A painted 500-bar chart with y at the middle of the main pane, in window coordinates. Drawing
// tests offset from this y to stay inside the pane.
struct Drawn {
  Fixture f{500};
  float y = 0;
  Drawn() {
    f.paint();
    const auto layout = kl::compute(f.panel.panes, 600);
    y = wy(layout.price_top + layout.price_height / 2);
  }
  // Dereferences without a check, so the bounds must be set, which the constructor does, and the
  // point must resolve to an anchor.
  std::pair<std::int64_t, double> at(float x, float yy) { return *f.panel.anchor_at(*f.panel.chart_bounds, x, yy); }
};

TEST(KlineInput, ShapeToolsPlaceAnchorsAndReleaseFinishes) {
  {  // A horizontal line is finished on the press.
    Drawn d;
    d.f.panel.active_tool = kd::Tool::HLine;
    left_press(d.f.panel, d.f.st, {{400, d.y}, 1, {}});
    ASSERT_EQ(d.f.panel.drawings.size(), 1u);
    EXPECT_FALSE(d.f.st.panning);
    EXPECT_EQ(d.f.panel.active_tool, kd::Tool::Cursor);
  }
  {  // A trend: press, drag, release; a release outside the chart finishes it too.
    for (const bool outside : {false, true}) {
      Drawn d;
      d.f.panel.active_tool = kd::Tool::Trend;
      left_press(d.f.panel, d.f.st, {{300, d.y}, 1, {}});
      ASSERT_TRUE(d.f.panel.draft_shape);
      pointer_move(d.f.panel, d.f.st, {500, d.y - 50});
      EXPECT_FALSE(d.f.panel.hovered_bar);  // no hover while drafting
      left_release(d.f.panel, d.f.st, outside);
      ASSERT_EQ(d.f.panel.drawings.size(), 1u) << outside;
      const auto& t = std::get<kd::Trend>(d.f.panel.drawings[0].shape);
      const auto b = d.at(500, d.y - 50);
      // The release carries no position, so the end anchor is the one from the last move.
      EXPECT_EQ(t.b, (kd::Anchor{b.first, b.second}));
      EXPECT_EQ(d.f.panel.selected_drawing, 1u);
    }
  }
  {  // A channel: the release seals it, a move sets the offset, the next click finishes it.
    Drawn d;
    d.f.panel.active_tool = kd::Tool::Channel;
    left_press(d.f.panel, d.f.st, {{300, d.y}, 1, {}});
    pointer_move(d.f.panel, d.f.st, {500, d.y});
    left_release(d.f.panel, d.f.st, false);
    ASSERT_TRUE(d.f.panel.draft_sealed);
    pointer_move(d.f.panel, d.f.st, {400, d.y - 30});
    const double off = std::get<kd::Channel>(*d.f.panel.draft_shape).offset;
    // The base line is flat at d.y, so its price at x 400 equals its price at both ends. The
    // offset is the price difference between the pointer and that base at the same x.
    EXPECT_NEAR(off, d.at(400, d.y - 30).second - d.at(400, d.y).second, 1e-6);
    left_press(d.f.panel, d.f.st, {{400, d.y - 30}, 1, {}});
    ASSERT_EQ(d.f.panel.drawings.size(), 1u);
    EXPECT_FALSE(d.f.panel.draft_shape);
  }
  {  // The brush keeps points at least 3 px apart.
    Drawn d;
    d.f.panel.active_tool = kd::Tool::Brush;
    left_press(d.f.panel, d.f.st, {{300, d.y}, 1, {}});
    pointer_move(d.f.panel, d.f.st, {301, d.y + 1});  // under 3 px
    // 4 px from the press point, so it is kept. The earlier move was about 1.4 px away and is
    // dropped, which leaves the press point and this one.
    pointer_move(d.f.panel, d.f.st, {304, d.y});
    left_release(d.f.panel, d.f.st, false);
    ASSERT_EQ(d.f.panel.drawings.size(), 1u);
    EXPECT_EQ(std::get<kd::Path>(d.f.panel.drawings[0].shape).pts.size(), 2u);
  }
}

TEST(KlineInput, CursorSelectsDragsAndErases) {
  Drawn d;
  auto& p = d.f.panel;
  const auto a = d.at(400, d.y);
  p.drawings = {{1, kd::HLine{a.second}, 0}};
  left_press(p, d.f.st, {{400, d.y}, 1, {}});
  EXPECT_EQ(p.selected_drawing, 1u);
  // The press that selects a drawing also starts dragging it, and this takes the place of a pan.
  ASSERT_TRUE(p.drawing_drag);
  EXPECT_FALSE(d.f.st.panning);
  pointer_move(p, d.f.st, {400, d.y - 40});
  left_release(p, d.f.st, false);
  EXPECT_NEAR(std::get<kd::HLine>(p.drawings[0].shape).price, d.at(400, d.y - 40).second, 1e-9);
  EXPECT_EQ(d.f.stores.count("save drawings BTC"), 1u);
  // A press on empty plot clears the selection and pans.
  left_press(p, d.f.st, {{400, d.y + 100}, 1, {}});
  EXPECT_FALSE(p.selected_drawing);
  EXPECT_TRUE(d.f.st.panning);
  left_release(p, d.f.st, false);
  // The eraser removes what it hits.
  p.active_tool = kd::Tool::Eraser;
  // Aims 40 px above the middle, where the earlier drag left the line.
  left_press(p, d.f.st, {{400, d.y - 40}, 1, {}});
  EXPECT_TRUE(p.drawings.empty());
  EXPECT_FALSE(d.f.st.panning);
}

TEST(KlineInput, TextToolAndDoubleClickOpenTheEditor) {
  Drawn d;
  auto& p = d.f.panel;
  p.active_tool = kd::Tool::Text;
  left_press(p, d.f.st, {{400, d.y}, 1, {}});
  ASSERT_TRUE(p.text_edit);
  // An empty target marks a new note. When an existing one is edited, the target holds its id, as
  // the double click below shows.
  EXPECT_FALSE(p.text_edit->target);
  // A press elsewhere on the plot commits the open editor with the typed value first.
  p.active_tool = kd::Tool::Cursor;
  // The last field of the press carries what is typed in the open editor. The note is placed at
  // the text tool's earlier press, not at this one.
  left_press(p, d.f.st, {{200, d.y + 80}, 1, "note"});
  ASSERT_EQ(p.drawings.size(), 1u);
  EXPECT_EQ(std::get<kd::Text>(p.drawings[0].shape).text, "note");
  left_release(p, d.f.st, false);
  // A double click on the note opens it for editing.
  left_press(p, d.f.st, {{402, d.y}, 2, {}});
  ASSERT_TRUE(p.text_edit);
  EXPECT_EQ(p.text_edit->target, 1u);
  EXPECT_EQ(p.text_edit->initial, "note");
  // Escape closes it unapplied; other keys belong to the editor.
  EXPECT_FALSE(key_press(p, Key::Delete));
  EXPECT_TRUE(key_press(p, Key::Escape));
  EXPECT_FALSE(p.text_edit);
  // The count is unchanged: Escape neither removes the note being edited nor stores a second copy.
  EXPECT_EQ(p.drawings.size(), 1u);
}

TEST(KlineInput, Keys) {
  Drawn d;
  auto& p = d.f.panel;
  p.drawings = {{1, kd::HLine{100}, 0}, {2, kd::HLine{101}, 0}};
  EXPECT_FALSE(key_press(p, Key::Delete));  // nothing selected
  // The selection is a drawing id, not a position in the vector: id 2 sits at index 1.
  p.selected_drawing = 2;
  EXPECT_TRUE(key_press(p, Key::Backspace));
  EXPECT_EQ(p.drawings.size(), 1u);
  EXPECT_FALSE(p.selected_drawing);
  p.active_tool = kd::Tool::Rect;
  p.draft_shape = kd::Rect{};
  p.selected_drawing = 1;
  // One Escape does three things at once: returns to the cursor tool, drops the draft and clears
  // the selection. The finished drawing stays.
  EXPECT_TRUE(key_press(p, Key::Escape));
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
  EXPECT_FALSE(p.draft_shape);
  EXPECT_FALSE(p.selected_drawing);
  EXPECT_EQ(p.drawings.size(), 1u);
}

TEST(KlineInput, PanMovesTimeAndPriceAndReleaseOutsideEndsIt) {
  Fixture f(2000);
  f.paint();
  f.panel.pin_to_latest();
  const float start = f.panel.scroll_x;
  const auto layout = kl::compute(f.panel.panes, 600);
  const float y = wy(layout.price_top + 50);
  left_press(f.panel, f.st, {{600, y}, 1, {}});
  ASSERT_TRUE(f.st.panning);
  pointer_move(f.panel, f.st, {700, y + 10});
  // Pixels per bar: the canvas width less the inset, shared among the visible bars.
  const float bar = (1000 - kPlotInset) / f.panel.visible_bars;
  // Dragging right brings older bars in, so scroll_x falls by the distance in bars. With bars 5 px
  // wide, 100 px would be 20 bars.
  EXPECT_NEAR(f.panel.scroll_x, start - 100 / bar, 1e-3);
  EXPECT_FALSE(f.panel.follow_latest);
  // 10 px down, times the 20 price units of 90..110, over the pane height: a pane 400 px high
  // would give an offset of 0.5.
  EXPECT_NEAR(f.panel.price_offset, 10 * 20 / std::max(layout.price_height, 1.0), 1e-9);
  left_release(f.panel, f.st, true);
  EXPECT_FALSE(f.st.panning);
  const float after = f.panel.scroll_x;
  // The drag ended outside the chart, so a later move without a press must not scroll.
  pointer_move(f.panel, f.st, {100, y});
  EXPECT_EQ(f.panel.scroll_x, after);
}

TEST(KlineInput, WheelAxisAndLock) {
  using enum WheelPhase;
  struct Step {
    float dx, dy;
    bool lines;
    WheelPhase phase;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Empty means no lock, true means vertical and false means horizontal. Steps with phase None
    // belong to no gesture and leave no lock.
    std::optional<bool> lock_after;
    bool zoomed;  // the time scale changed (vertical)
    bool panned;  // the view moved sideways (horizontal)
  };
  const Case cases[] = {
      {"one notch zooms", {{0, 1, true, None}}, std::nullopt, true, false},
      {"sideways notch pans", {{-1, 0.2f, true, None}}, std::nullopt, false, true},
      {"0.04 px is ignored", {{0, 0.04f, false, Begin}}, std::nullopt, false, false},
      {"a gesture keeps its first axis", {{0, 30, false, Begin}, {-60, 1, false, Update}}, true, true, false},
      {"horizontal first stays horizontal", {{-30, 0, false, Begin}, {0, 60, false, Update}}, false, false, true},
      {"the end releases the lock", {{0, 30, false, Begin}, {0, 0, false, End}}, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(2000);
    f.paint();
    f.panel.pin_to_latest();
    const float bars = f.panel.visible_bars, x = f.panel.scroll_x;
    for (const auto& s : c.steps) {
      wheel(f.panel, {{500, 200}, s.dx, s.dy, s.lines, s.phase});
      // Gives the host a frame after each step, so that anything left for a frame is done before
      // the next step and the checks.
      f.host.run_frame();
    }
    EXPECT_EQ(f.panel.scroll_axis_lock, c.lock_after);
    EXPECT_EQ(f.panel.visible_bars != bars, c.zoomed);
    // Zooming may shift scroll_x too, so a changed scroll counts as a pan only when no zoom is
    // expected.
    EXPECT_EQ(!c.zoomed && f.panel.scroll_x != x, c.panned);
  }
  // A line is 48 px: one notch zooms as far as 48 px of a trackpad.
  Fixture a(2000), b(2000);
  a.paint();
  b.paint();
  wheel(a.panel, {{500, 200}, 0, 1, true, None});
  wheel(b.panel, {{500, 200}, 0, 48, false, None});
  EXPECT_EQ(a.panel.visible_bars, b.panel.visible_bars);
  // Over the price axis the vertical wheel zooms the price scale instead.
  Fixture c(2000);
  c.paint();
  // The right edge is at x 1010, so x 980 falls on the price axis strip and not on the plot.
  wheel(c.panel, {{10 + 1000 - 30, 200}, 0, 1, true, None});
  EXPECT_NE(c.panel.price_zoom, 1.0f);
}

// ---- alerts and the view menu -----------------------------------------------------------------

struct FakeAlerts final : ChartAlerts {
  struct Added {
    std::string coin;
    AlertOp op;
    double price;
  };
  std::vector<Added> added;
  bool keep = true;
  // Records the coin, direction and price. An alert made from the chart must leave the four
  // optional arguments empty, and the expectation fails the test if one is set.
  std::expected<void, std::string> add_full(std::string coin, AlertOp op, double price,
                                            std::optional<std::string> metric, std::optional<std::uint64_t> cooldown,
                                            std::optional<std::string> url, std::optional<std::string> body) override {
    EXPECT_FALSE(metric || cooldown || url || body);
    // Refuses before recording, with an empty error text, to play a store that did not keep the
    // alert.
    if (!keep) return std::unexpected(std::string());
    added.push_back({std::move(coin), op, price});
    return {};
  }
};

TEST(KlineInput, AlertFromTheChart) {
  quillmarch::set_locale("en");
  struct Case {
    std::size_t bars;
    double price;
    // Chosen against the last close of 100: 99.94 lies below it, while an equal price counts as
    // Above. With no bars to compare with, Above is used too.
    AlertOp op;
    double stored;
    const char* status;
  };
  // BTC with size decimals 5: 100 shows with 1 decimal (6 - 5); no bars the same limit.
  const Case cases[] = {
      {50, 104.26, AlertOp::Above, 104.3, "Alert set: BTC crossing up through 104.3"},
      {50, 99.94, AlertOp::Below, 99.9, "Alert set: BTC crossing down through 99.9"},
      {50, 100.0, AlertOp::Above, 100.0, "Alert set: BTC crossing up through 100.0"},
      {0, 5.55, AlertOp::Above, 5.6, "Alert set: BTC crossing up through 5.6"},
  };
  for (const auto& c : cases) {
    Fixture f(c.bars);
    FakeAlerts alerts;
    // Starting from a failed stream shows that setting the alert is what moves the state to live.
    f.panel.stream_state = kStreamFailed;
    create_alert_at(f.panel, alerts, c.price);
    ASSERT_EQ(alerts.added.size(), 1u);
    EXPECT_EQ(alerts.added[0].coin, "BTC");
    EXPECT_EQ(alerts.added[0].op, c.op);
    // The alert holds the rounded price shown in the status, not the raw one. The double nearest
    // 5.55 is slightly below it, yet 5.6 is expected, so cutting the binary value to one decimal
    // would not do.
    EXPECT_DOUBLE_EQ(alerts.added[0].price, c.stored);
    EXPECT_EQ(f.panel.status, c.status);
    EXPECT_EQ(f.panel.stream_state, kStreamLive);
  }
  // An alert nobody kept is never reported as set.
  Fixture f(50);
  FakeAlerts alerts;
  alerts.keep = false;
  const std::string before = f.panel.status;
  create_alert_at(f.panel, alerts, 104);
  EXPECT_EQ(f.panel.status, before);
}

TEST(KlineInput, ViewMenuSwitches) {
  quillmarch::set_locale("en");
  Fixture f(10);
  const auto items = view_menu(f.panel);
  std::vector<std::string> labels;
  for (const auto& i : items) labels.push_back(i.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Grid", "Legend", "Drawing toolbar", "Crosshair", "Bar countdown",
                                              "Trading rays", "Hide amounts"}));
  EXPECT_FALSE(items.back().checked);
  // Flips each switch once, which also turns privacy on, as it was unchecked before.
  for (const auto& i : items) toggle_view(f.panel, i.which);
  // Uses the switch's enum value as an index into the earlier list, so the menu order and the enum
  // order must match.
  for (const auto& i : view_menu(f.panel)) EXPECT_NE(i.checked, items[static_cast<std::size_t>(i.which)].checked);
  // Privacy twice leaves the rays as they were.
  f.panel.ray_position = quillmarch::kline_rays::RayPosition{"0.5", "100", std::nullopt, true};
  f.panel.rebuild_rays();
  ASSERT_FALSE(f.panel.rays->empty());
  // Privacy is on after the loop, so this turns it off, and the rays saved next are those with
  // privacy off.
  toggle_view(f.panel, ViewSwitch::Privacy);
  // Copies the list itself, since keeping the pointer would not preserve the state to compare with
  // after the two further toggles.
  const auto rays = *f.panel.rays;
  toggle_view(f.panel, ViewSwitch::Privacy);
  toggle_view(f.panel, ViewSwitch::Privacy);
  EXPECT_EQ(*f.panel.rays, rays);
}

}  // namespace
