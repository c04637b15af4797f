/*
 * Exercises a trading workspace from outside: panels are opened, regrouped, dropped or closed, and
 * the outcome is read back from the canvas, the stored layout, the link hub, the focus bus and the
 * workspace's own bus. Group changes, removals and button presses made on the canvas are followed
 * by process_canvas_events() before their effect is checked. Panel pointers are cast to the
 * placeholder or chart type to see what reached the panel itself. The last two tests go through
 * real widgets, one with drag events and one by comparing grabbed pixels.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>

namespace ws = quillmarch::workspace;
namespace lay = quillmarch::layout;
using quillmarch::panels::PanelKind;

namespace {

using qt_testing::app;

// Workspaces are locals of the test bodies, so they are destroyed before TearDown() resets the
// layout store and before bus_ and hub_ go away with the fixture. A test that stored a workspace
// in the fixture would have to keep that order itself.
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt requires a QApplication before the first QWidget is constructed, so this comes before
    // anything that can make a panel.
    app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The layout and configuration stores outlive a single test, and titles such as
    // "tab_market_watch" are used by more than one. Without the resets a list saved by an earlier
    // test could take the place of the seed expected here.
    lay::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
  }
  void TearDown() override { lay::detail::reset_for_tests(); }

  // With `empty` set the workspace gets no seeded panels, whatever its title. The canvas events
  // are run once here so that a test does not start with events left over from creation.
  std::shared_ptr<ws::TradingWorkspace> make(std::uint64_t id, std::string title, bool empty = false) {
    auto w = ws::TradingWorkspace::create(id, std::move(title), empty, bus_, hub_);
    w->process_canvas_events();
    return w;
  }
  std::string layout_text() const {
    std::ifstream f(tmp_.path() / "quillmarch" / "layout.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Keeps the order of the canvas snapshot, which matters because callers compare the result with
  // an ordered list.
  static std::vector<std::string> titles(const ws::TradingWorkspace& w) {
    std::vector<std::string> out;
    for (const auto& s : w.canvas().snapshot()) out.push_back(s.title);
    return out;
  }

  testkit::TempDir tmp_{"qm-ws"};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_;
};

// Each case pairs a title with the panels it must be seeded with, their link group and the stored
// canvas width. "my tab" stands for a title with no seed of its own and shows the general one:
// three panels in group 1.
TEST_F(Workspace, SeedsByTitleAndSavesThem) {
  struct Case {
    const char* title;
    std::vector<std::string> kinds;
    std::uint8_t group;
    // Compared exactly below; the widths are whole numbers that a float holds without rounding.
    float canvas_w;
  };
  const std::vector<Case> cases = {
      {"tab_market_watch", {"panel_market_table", "panel_orderbook_live", "panel_kline", "panel_trades"}, 2, 1243},
      {"tab_smart_money",
       {"panel_smart_money", "panel_smart_kline", "panel_smart_hyperdash", "panel_smart_positions"},
       99,
       2385},
      {"tab_ai_research", {"panel_ai", "panel_market_table", "panel_kline"}, 99, 2385},
      {"my tab", {"panel_market_table", "panel_kline", "panel_orderbook_live"}, 1, 1196},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    auto w = make(id++, c.title);
    EXPECT_EQ(titles(*w), c.kinds) << c.title;
    for (const auto& s : w->canvas().snapshot()) EXPECT_EQ(s.group, c.group) << c.title;
    auto stored = lay::panels_for(c.title);
    // ASSERT rather than EXPECT, because the next check dereferences the optional.
    ASSERT_TRUE(stored) << c.title;
    ASSERT_EQ(stored->size(), c.kinds.size());
    auto size = lay::canvas_size_for(c.title);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, c.canvas_w);
  }
  // The "panel_smart_kline" seed: interval 1h, only the volume pane expanded.
  auto stored = lay::panels_for("tab_smart_money");
  // Stored panels are in seed order, so index 1 is the second kind of the "tab_smart_money" case.
  // In the same way index 2 of "tab_market_watch" below is its "panel_kline".
  ASSERT_TRUE((*stored)[1].kline);
  EXPECT_EQ((*stored)[1].kline->interval, "1h");
  // One comparison covers both directions: a volume pane must be expanded and a pane of another
  // kind must not be.
  for (const auto& p : (*stored)[1].kline->panes) EXPECT_EQ(p.expanded, p.kind == "volume");
  auto mw = lay::panels_for("tab_market_watch");
  EXPECT_EQ((*mw)[2].kline->interval, "15m");
  for (const auto& p : (*mw)[2].kline->panes) EXPECT_FALSE(p.expanded);
}

TEST_F(Workspace, EmptyStoredListAndNewTabStayEmpty) {
  // A stored empty list is different from no stored list: an unknown title with nothing stored
  // would get the three-panel general seed, while this one must stay empty.
  lay::set_panels("empty", {});
  auto a = make(1, "empty");
  EXPECT_TRUE(titles(*a).empty());
  // The title has a four-panel seed, so only the flag can keep this workspace empty. The last
  // check shows that creating it stored nothing under the title either.
  auto b = make(2, "tab_market_watch", /*empty=*/true);
  EXPECT_TRUE(titles(*b).empty());
  EXPECT_FALSE(lay::panels_for("tab_market_watch"));
}

TEST_F(Workspace, McpPrivateWorkspaceStartsEmptyKeepsLocalGroupsAndIsNeverSaved) {
  // The claim on id 5 has to come before the workspace with that id is created. The title has no
  // seed of its own and `empty` is not passed, so an unclaimed workspace would open with the
  // general panels.
  ASSERT_TRUE(bus_.claim_mcp_workspace(5, "agent-1"));
  auto w = make(5, "MCP · Workspace");
  EXPECT_TRUE(titles(*w).empty());
  const auto id = w->add_panel(PanelKind::Kline, 99, std::nullopt, 0, 0, 400, 300);
  // Setting group 2 does not last: handling the events puts the panel back to 99. Group 0, set
  // next, is kept.
  w->canvas().set_group(id, 2);
  w->process_canvas_events();
  EXPECT_EQ(w->canvas().group_of(id), 99);
  w->canvas().set_group(id, 0);
  w->process_canvas_events();
  EXPECT_EQ(w->canvas().group_of(id), 0);
  EXPECT_FALSE(lay::panels_for("MCP · Workspace"));
}

// The five kinds differ in what gets registered: a chart has a refresh sink, an entity and a
// selection subscription, Audit a refresh sink without an entity, Trades a settings sink, NonTime
// an entity without a refresh sink, and Alerts neither of those two.
TEST_F(Workspace, RegistrationFollowsTheFactoryTable) {
  auto w = make(1, "x", true);
  const auto chart = w->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  const auto audit = w->add_panel(PanelKind::Audit, 1, std::nullopt, 0, 0, 400, 300);
  const auto trades = w->add_panel(PanelKind::Trades, 1, std::nullopt, 0, 0, 400, 300);
  const auto nontime = w->add_panel(PanelKind::NonTime, 1, std::nullopt, 0, 0, 400, 300);
  const auto alerts = w->add_panel(PanelKind::Alerts, 1, std::nullopt, 0, 0, 400, 300);
  EXPECT_TRUE(w->has_kline(chart) && w->has_refresh_sink(chart) && w->entity_of(chart) && w->has_selection_sub(chart));
  EXPECT_TRUE(w->has_refresh_sink(audit) && !w->entity_of(audit));
  EXPECT_TRUE(w->has_settings_sink(trades) && !w->has_settings_sink(chart));
  EXPECT_TRUE(!w->has_refresh_sink(nontime) && w->entity_of(nontime));
  EXPECT_TRUE(!w->has_refresh_sink(alerts) && !w->entity_of(alerts));
  // The slot's flag must agree with the settings sink checked above, for a kind that has one and a
  // kind that has not.
  EXPECT_TRUE(w->canvas().slot(trades)->has_settings);
  EXPECT_FALSE(w->canvas().slot(chart)->has_settings);
  EXPECT_EQ(w->canvas().slot(chart)->min_size, (ui_floating::Size{200, 120}));

  // Closing a chart forgets every entry of it and unregisters it from the link hub.
  const auto entity = *w->entity_of(chart);
  w->canvas().remove(chart);
  w->process_canvas_events();
  EXPECT_FALSE(w->has_kline(chart) || w->has_refresh_sink(chart) || w->entity_of(chart) || w->has_selection_sub(chart));
  EXPECT_FALSE(hub_->group_of(entity));
  w->canvas().remove(audit);
  w->process_canvas_events();
  EXPECT_FALSE(w->has_refresh_sink(audit));
}

TEST_F(Workspace, RefreshAndSettingsButtonsReachThePanelThroughItsSink) {
  auto w = make(1, "x", true);
  const auto chart = w->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  const auto trades = w->add_panel(PanelKind::Trades, 1, std::nullopt, 0, 0, 400, 300);
  const auto nontime = w->add_panel(PanelKind::NonTime, 1, std::nullopt, 0, 0, 400, 300);
  // The static_cast relies on Kline panels being built as PlaceholderChart here; the cast itself
  // checks nothing at run time.
  auto* c = static_cast<ws::PlaceholderChart*>(w->panel(chart));
  w->canvas().press_refresh(chart);
  w->process_canvas_events();
  EXPECT_EQ(c->refreshes, 1);
  EXPECT_FALSE(w->canvas().is_refreshing(chart));
  // No sink: the refreshing state is cleared all the same.
  w->canvas().press_refresh(nontime);
  w->process_canvas_events();
  EXPECT_FALSE(w->canvas().is_refreshing(nontime));
  auto* t = static_cast<ws::PlaceholderPanel*>(w->panel(trades));
  w->canvas().press_settings(trades);
  w->process_canvas_events();
  EXPECT_TRUE(t->settings_open);
  // The settings button toggles: the first press opened the settings and this second one closes
  // them.
  w->canvas().press_settings(trades);
  w->process_canvas_events();
  EXPECT_FALSE(t->settings_open);
  // A sink whose panel is gone does nothing.
  delete w->panel(chart);
  // The widget was deleted directly instead of being removed through the canvas, so the canvas is
  // still asked to refresh that id. `c` dangles from here on and must not be used.
  w->canvas().press_refresh(chart);
  w->process_canvas_events();
  EXPECT_FALSE(w->canvas().is_refreshing(chart));
}

TEST_F(Workspace, CascadeAndDropPlaces) {
  auto w = make(1, "x", true);
  std::vector<ui_floating::PanelId> ids;
  // Nine panels, because the cascade has eight places and the ninth shows the wrap.
  for (int i = 0; i < 9; ++i) ids.push_back(w->open_at_cascade(PanelKind::Quote));
  const auto snap = w->canvas().snapshot();
  EXPECT_EQ(snap[0].bounds, (ui_floating::Bounds{70, 56, 340, 360}));
  // Each place is 26 further right and down: 70 + 26 = 96 for the second panel, 56 + 26 * 7 = 238
  // for the eighth. The ninth is back at x = 70, though cascade_count() goes on to 9.
  EXPECT_EQ(snap[1].bounds.x, 96);
  EXPECT_EQ(snap[7].bounds.y, 56 + 26 * 7);
  EXPECT_EQ(snap[8].bounds.x, 70);
  EXPECT_EQ(snap[8].group, 99);
  EXPECT_EQ(w->cascade_count(), 9u);

  // A dropped panel is centred on the pointer horizontally and sits 17 above it, with neither
  // coordinate below 0. A Quote panel is 340 wide, so x = 500 gives 500 - 170 = 330 and y = 117
  // gives 100, while (5, 10) would be negative both ways and becomes (0, 0).
  EXPECT_EQ(ws::drop_place(PanelKind::Quote, 5, 10), (std::pair<float, float>{0, 0}));
  EXPECT_EQ(ws::drop_place(PanelKind::Quote, 500, 117), (std::pair<float, float>{330, 100}));
  const auto d = w->drop_sidebar_panel(PanelKind::Kline, 1000, 300);
  // The same rule for a chart 860 wide: 1000 - 430 = 570 and 300 - 17 = 283.
  EXPECT_EQ(w->canvas().slot(d)->bounds, (ui_floating::Bounds{570, 283, 860, 420}));
  EXPECT_EQ(w->canvas().slot(d)->group, 99);
}

TEST_F(Workspace, TimeFrameKeysReachOnlyThisWorkspacesCharts) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  EXPECT_EQ(a->set_kline_interval("1h"), 0u);
  const auto ca = a->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  a->add_panel(PanelKind::SmartKline, 99, std::nullopt, 0, 0, 400, 300);
  const auto cb = b->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  a->process_canvas_events();
  // The return value is the number of charts reached: the Kline and the SmartKline panel of `a`,
  // although they are in different link groups.
  EXPECT_EQ(a->set_kline_interval("15m"), 2u);
  a->process_canvas_events();
  EXPECT_EQ(static_cast<ws::ChartPanel*>(a->panel(ca))->settings_snapshot().interval, "15m");
  EXPECT_EQ(static_cast<ws::ChartPanel*>(b->panel(cb))->settings_snapshot().interval, "15m");  // the default
  // Uses an interval that is not the default, so the next check can tell that the chart of `a` was
  // left alone.
  EXPECT_EQ(b->set_kline_interval("1w"), 1u);
  EXPECT_EQ(static_cast<ws::ChartPanel*>(a->panel(ca))->settings_snapshot().interval, "15m");
  // A chart's settings change saves the layout.
  b->process_canvas_events();
  EXPECT_EQ((*lay::panels_for("b"))[0].kline->interval, "1w");
  // A chart that went away is dropped from the count.
  delete a->panel(ca);
  // Two charts were reached before; with one widget deleted, only the SmartKline panel remains.
  EXPECT_EQ(a->set_kline_interval("1d"), 1u);
}

TEST_F(Workspace, MarketSelectionsTravelWithinTheLinkGroup) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  const auto table = a->add_panel(PanelKind::MarketTable, 2, std::nullopt, 0, 0, 400, 300);
  const auto quote_a = a->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  const auto quote_b = b->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  const auto local_b = b->add_panel(PanelKind::Quote, 99, std::nullopt, 0, 0, 400, 300);
  // Fired on the table directly, as if a row had been picked. The receivers are checked with no
  // event processing in between, so delivery has to be complete when fire() returns.
  a->panel(table)->market_selected.fire(ws::MarketSel{"ETH", "vorn", 1, false});
  auto coin = [](ws::Panel* p) {
    auto* q = static_cast<ws::PlaceholderPanel*>(p);
    // A panel that received nothing reads as an empty string, which is what the panel in group 99
    // is expected to give.
    return q->market ? q->market->coin : std::string();
  };
  EXPECT_EQ(coin(a->panel(quote_a)), "ETH");
  // `b` is a separate workspace, but both were made with the same hub_, and a group number links
  // panels across it.
  EXPECT_EQ(coin(b->panel(quote_b)), "ETH");
  EXPECT_EQ(coin(b->panel(local_b)), "");
  EXPECT_EQ(a->panel(quote_a)->status_text(), "ETH");
}

// A value a test panel publishes; the workspace knows nothing of it.
struct BusTestValue {
  int n = 0;
};

TEST_F(Workspace, PanelsPublishOnTheirWorkspacesBusWithTheirCurrentGroup) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  struct Got {
    std::uint64_t from;
    std::uint8_t group;
    int n;
  };
  // Declared before the subscriptions whose handlers capture them by reference, so the
  // subscriptions are destroyed first. The workspaces are declared earlier still and outlive both.
  std::vector<Got> got_a, got_b;
  std::vector<std::string> life;  // the workspace's own values, in order
  auto sub_a = a->bus().subscribe<BusTestValue>([&](const ws::Sender& s, const BusTestValue& v) {
    got_a.push_back({s.entity, s.group, v.n});
  });
  auto sub_b = b->bus().subscribe<BusTestValue>([&](const ws::Sender& s, const BusTestValue& v) {
    got_b.push_back({s.entity, s.group, v.n});
  });
  auto joined = a->bus().subscribe<ws::PanelJoined>([&](const ws::Sender& s, const ws::PanelJoined& j) {
    // Writes the group twice, once from the value and once from the sender, so a mismatch between
    // them would show. " self" is added when the panel in the value is the one whose entity sent
    // it.
    life.push_back("joined " + std::string(j.kind.title_key()) + " " + std::to_string(j.group) + " " +
                   std::to_string(s.group) + (j.panel && j.panel->entity_id() == s.entity ? " self" : ""));
  });
  auto moved = a->bus().subscribe<ws::PanelGroupChanged>([&](const ws::Sender& s, const ws::PanelGroupChanged& g) {
    life.push_back("moved " + std::to_string(g.group) + " " + std::to_string(s.group));
  });
  auto left =
      a->bus().subscribe<ws::PanelLeft>([&](const ws::Sender&, const ws::PanelLeft&) { life.push_back("left"); });

  const auto pos = a->add_panel(PanelKind::SmartPositions, 2, std::nullopt, 0, 0, 400, 300);
  // Without an entity this panel appears in no joined or left entry; the list compared at the end
  // has one of each, both from `pos`.
  const auto audit = a->add_panel(PanelKind::Audit, 2, std::nullopt, 0, 0, 400, 300);  // no entity
  const auto entity = *a->entity_of(pos);
  a->panel(pos)->publish(BusTestValue{1});
  a->canvas().set_group(pos, 0);
  a->process_canvas_events();
  // Published after the group change, so the sender must carry group 0 where the first value
  // carried 2. The group belongs to the moment of publishing, not to that of subscribing.
  a->panel(pos)->publish(BusTestValue{2});
  EXPECT_EQ(a->bus().group_of(entity), 0);
  a->canvas().set_group(pos, 3);
  a->process_canvas_events();
  EXPECT_TRUE(a->bus().in_group(entity, 3));
  EXPECT_FALSE(a->bus().in_group(entity, 0));
  ASSERT_EQ(got_a.size(), 2u);
  EXPECT_EQ((std::tuple{got_a[0].from, got_a[0].group, got_a[0].n}), (std::tuple{entity, std::uint8_t{2}, 1}));
  EXPECT_EQ((std::tuple{got_a[1].group, got_a[1].n}), (std::tuple{std::uint8_t{0}, 2}));
  EXPECT_TRUE(got_b.empty());  // only this workspace's bus

  // A handler that ends another's subscription while a value goes round: that one gets nothing.
  ws::Subscription second;
  int second_got = 0;
  // Subscribed before `second` and therefore expected to run first, ending it while value 3 is
  // still being delivered. `second` is declared ahead of it because the handler captures it by
  // reference.
  auto first = a->bus().subscribe<BusTestValue>([&](const ws::Sender&, const BusTestValue&) { second.reset(); });
  second = a->bus().subscribe<BusTestValue>([&](const ws::Sender&, const BusTestValue&) { ++second_got; });
  a->panel(pos)->publish(BusTestValue{3});
  EXPECT_EQ(second_got, 0);
  // The earlier subscription of `got_a` is not affected and counts the third value.
  EXPECT_EQ(got_a.size(), 3u);

  a->canvas().remove(pos);
  a->canvas().remove(audit);
  a->process_canvas_events();
  EXPECT_EQ(life,
            (std::vector<std::string>{"joined panel_smart_positions 2 2 self", "moved 0 0", "moved 3 3", "left"}));
  // A panel taken off its workspace publishes nowhere.
  ws::PlaceholderPanel loose(PanelKind::Quote);
  loose.publish(BusTestValue{4});
  EXPECT_EQ(got_a.size(), 3u);
}

TEST_F(Workspace, DroppedWorkspaceLeavesTheFocusBusAndTheHub) {
  auto w = make(4, "a", true);
  const auto id = w->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  // Taken while the workspace exists; after the reset there is no workspace left to ask.
  const auto entity = *w->entity_of(id);
  w->focus_self();
  ASSERT_TRUE(bus_.get());
  // This drops the test's only reference. The checks that follow hold only if neither the bus nor
  // the hub keeps the workspace alive.
  w.reset();
  EXPECT_FALSE(bus_.get());
  EXPECT_FALSE(bus_.workspace(4));
  EXPECT_FALSE(hub_->group_of(entity));
}

}  // namespace

namespace {

TEST_F(Workspace, SidebarPanelDroppedOnTheCanvasOpensWhereItLands) {
  auto w = make(1, "x", true);
  // Declared after `w`, so the window and the view inside it are destroyed while the workspace
  // still exists.
  QWidget window;
  auto* view = ws::TradingWorkspace::make_view(w, &window);
  // Placed at the window's origin, so positions in the view and in the window are the same
  // numbers.
  view->setGeometry(0, 0, 1200, 800);
  window.resize(1200, 800);
  window.show();
  QMimeData mime;
  mime.setData(ws::kSidebarPanelMime, "depth");
  // The canvas takes only its own drags; the workspace underneath takes the sidebar's.
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(w->canvas_widget(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(view, &drop);
  ASSERT_EQ(w->canvas().snapshot().size(), 1u);
  EXPECT_EQ(w->canvas().snapshot()[0].title, "panel_orderbook_live");
  // The drop rule with a panel 300 wide: 400 - 150 = 250 and 300 - 17 = 283.
  EXPECT_EQ(w->canvas().snapshot()[0].bounds, (ui_floating::Bounds{250, 283, 300, 480}));
  EXPECT_EQ(w->canvas().snapshot()[0].group, 99);
  // An id that names no panel kind opens nothing.
  mime.setData(ws::kSidebarPanelMime, "settings");
  QDropEvent bad(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(view, &bad);
  EXPECT_EQ(w->canvas().snapshot().size(), 1u);
}

// The workspace's window after its cascaded panels change what they show has the pixels of the
// window painted whole with no plates under the frames (each frame painting its background over
// what lies below): the lower panels' parts left in view, their corners and shadows included.
TEST_F(Workspace, UpdatedCascadeShowsTheWholeRepaintsPixels) {
  auto w = make(1, "x", true);
  w->canvas_widget()->canvas().cache_views = true;  // no fade-in
  QWidget window;
  auto* view = ws::TradingWorkspace::make_view(w, &window);
  view->setGeometry(0, 0, 900, 700);
  window.resize(900, 700);
  std::vector<ui_floating::PanelId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(w->open_at_cascade(PanelKind::Quote));
  w->process_canvas_events();
  window.show();
  // Pixels are grabbed from the screen, so the window has to be exposed first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Grabs what the window shows at present instead of rendering the widgets afresh, which would
  // hide a stale region. The fixed format gives the images compared the same pixel layout.
  const auto buffer = [&] {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  // Pixels of `a` and `b` in `part` more than `levels` apart in a channel.
  const auto apart = [](const QImage& a, const QImage& b, const QRect& part, int levels) {
    // A count can't be negative, so -1 for images of different size fails both the "equals 0" and
    // the "greater than 0" checks below.
    if (a.size() != b.size()) return -1;
    int n = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence `<=`:
    // for 900 by 700 at the origin they are 699 and 899.
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        // The largest of the three channel differences decides, so a pixel counts once however
        // many channels differ.
        n += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) >
             levels;
      }
    return n;
  };
  const QRect all(0, 0, 900, 700);
  QApplication::processEvents();
  const QImage first = buffer();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto* panel = dynamic_cast<ws::Panel*>(w->canvas_widget()->panel_view(ids[i]));
    ASSERT_NE(panel, nullptr);
    panel->set_status(ui_floating::status::PanelStatus{
        "ETH · " + std::to_string(i * 7), i % 2 ? ui_floating::status::Tone::Live : ui_floating::status::Tone::Failed});
  }
  w->canvas().bring_to_front(ids[1]);
  // Handling one round of events can schedule further updates, so several rounds run before the
  // grab.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QImage updated = buffer();
  // Guards the comparison: had the status changes and the raise altered no pixel, matching the
  // whole repaint would prove nothing.
  EXPECT_GT(apart(first, updated, all, 0), 0);
  std::vector<QWidget*> plates;
  for (QWidget* kid : w->canvas_widget()->findChildren<QWidget*>())
    if (kid->objectName().startsWith("plate-") && kid->isVisible()) plates.push_back(kid);
  // One visible plate per panel is required, so hiding them really changes how each frame has to
  // be painted.
  ASSERT_EQ(plates.size(), ids.size());
  for (QWidget* p : plates) p->hide();
  // repaint() paints at once, whereas update() would only schedule it.
  window.repaint();
  QApplication::processEvents();
  const QImage whole = buffer();
  // The frames and what they show, exactly; the backdrop's gradient under the see-through canvas
  // rounds a level differently where a repainted rectangle's row starts, as it does for any part
  // repainted alone.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const QWidget* frame = w->canvas_widget()->findChild<QWidget*>(QString("panel-%1").arg(ids[i]));
    ASSERT_NE(frame, nullptr);
    // Mapped to window coordinates because the grabbed images are of the window. The two arms
    // below, one trimmed by 10 at top and bottom and one at the sides, cover the frame except for
    // its four 10 by 10 corners.
    const QRect at(frame->mapTo(&window, QPoint(0, 0)), frame->size());
    // Clear of the rounded corners, where the backdrop shows through.
    for (const QRect& arm : {at.adjusted(0, 10, 0, -10), at.adjusted(10, 0, -10, 0)})
      EXPECT_EQ(apart(updated, whole, arm, 0), 0) << "panel " << i;
  }
  // The corners, the shadows and the backdrop are covered only here, with a tolerance of one level
  // per channel.
  EXPECT_EQ(apart(updated, whole, all, 1), 0);
}

}  // namespace
