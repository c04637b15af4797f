/*
 * Checks that the key table, the interval actions, the overlay toggle and the installed key
 * bindings act together as one path from a key press to a chart's interval. The actions take a
 * focus bus and reach a workspace through it, so a test has to call focus_self before it expects a
 * change. Results are read back from the chart panel's settings snapshot and from the event log.
 * The fixture clears process-wide state before each test, because the log and the layout document
 * outlive a single test.
 */
#include <cstdlib>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/keymap.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>

namespace km = quillmarch::keymap;
namespace ws = quillmarch::workspace;
namespace el = quillmarch::event_log;
using quillmarch::panels::PanelKind;

namespace {

using qt_testing::app;

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before any widget is built, so this comes first.
    app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The layout document is loaded once and then kept, so it is forgotten here, after the
    // directory variable has been changed.
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    el::clear();
  }
  testkit::TempDir tmp_{"qm-keys"};
  // Workspaces are locals of the test bodies, so they are destroyed before the bus and hub they
  // were created with.
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
};

TEST_F(Keys, TableNamesKeysAndIntervals) {
  const auto& a = km::actions();
  const char* intervals[] = {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d", "1w"};
  // Index i holds key i + 1: index 6 is alt-7 with "4h".
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(a[i].name, "quillmarch::Tf" + std::to_string(i + 1));
    EXPECT_EQ(a[i].key, "alt-" + std::to_string(i + 1));
    EXPECT_EQ(a[i].interval, intervals[i]);
  }
  EXPECT_EQ(a[9].name, "quillmarch::ToggleFrameHud");
  EXPECT_EQ(a[9].key, "alt-0");
}

TEST_F(Keys, IntervalActionsActOnTheFocusedWorkspaceOnly) {
  // Nothing focused: nothing changes, nothing is logged.
  EXPECT_EQ(km::run_interval_action(5, bus_), 0u);
  EXPECT_EQ(el::len(), 0u);

  auto empty = ws::TradingWorkspace::create(1, "a", true, bus_, hub_);
  empty->focus_self();
  EXPECT_EQ(km::run_interval_action(5, bus_), 0u);
  // A focused workspace without a chart still returns 0, but unlike the unfocused case it leaves
  // one event.
  ASSERT_EQ(el::len(), 1u);
  EXPECT_EQ(el::snapshot()[0].source, "hotkey");
  EXPECT_EQ(el::snapshot()[0].text, "Alt+5 → 1h：当前工作区没有 K 线图");

  auto other = ws::TradingWorkspace::create(2, "b", true, bus_, hub_);
  auto c_other = other->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  auto focused = ws::TradingWorkspace::create(3, "c", true, bus_, hub_);
  auto c_focused = focused->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  focused->focus_self();
  // 15m is also a new chart's default, so the later switch to 1w is what shows a real change.
  EXPECT_EQ(km::run_interval_action(3, bus_), 1u);
  // Still the one event from before: an action that reached a chart logs nothing.
  EXPECT_EQ(el::len(), 1u);
  auto interval = [](ws::TradingWorkspace& w, ui_floating::PanelId id) {
    return static_cast<ws::ChartPanel*>(w.panel(id))->settings_snapshot().interval;
  };
  EXPECT_EQ(interval(*focused, c_focused), "15m");
  EXPECT_EQ(km::run_interval_action(9, bus_), 1u);
  EXPECT_EQ(interval(*focused, c_focused), "1w");
  EXPECT_EQ(interval(*other, c_other), "15m");
}

TEST_F(Keys, AltZeroTogglesTheOverlayTwice) {
  // The overlay flag is process-wide, so it is set to a known state first.
  quillmarch::frame_hud::set_enabled(false);
  int redraws = 0;
  const std::function<void()> redraw = [&] { ++redraws; };
  km::toggle_frame_hud(redraw);
  EXPECT_TRUE(quillmarch::frame_hud::enabled());
  km::toggle_frame_hud(redraw);
  EXPECT_FALSE(quillmarch::frame_hud::enabled());
  EXPECT_EQ(redraws, 2);
  const auto ev = el::snapshot();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].source, "framehud");
  EXPECT_EQ(ev[0].text, "帧时 HUD 开（Alt+0 关；关断自动落盘场景报告）");
  EXPECT_EQ(ev[1].text, "帧时 HUD 关");
}

TEST_F(Keys, BindingsFireFromAnyWindow) {
  km::install(bus_, [] {});
  auto w = ws::TradingWorkspace::create(1, "a", true, bus_, hub_);
  auto chart = w->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  w->focus_self();
  QWidget window;
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  // Qt matches shortcuts against the active window, so the key is sent only after activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_7, Qt::AltModifier);
  EXPECT_EQ(static_cast<ws::ChartPanel*>(w->panel(chart))->settings_snapshot().interval, "4h");
  quillmarch::frame_hud::set_enabled(false);
  QTest::keyClick(&window, Qt::Key_0, Qt::AltModifier);
  EXPECT_TRUE(quillmarch::frame_hud::enabled());
}

// A popup menu shown after the bindings are installed keeps only its own rows.
TEST_F(Keys, BindingsStayOutOfPopupMenus) {
  km::install(bus_, [] {});
  QWidget window;
  window.resize(300, 200);
  window.show();
  QMenu menu;
  menu.addAction("only row");
  menu.popup(QPoint(10, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(menu.actions().size(), 1);
  // Nine interval actions and the overlay toggle make ten.
  EXPECT_EQ(window.actions().size(), 10);
  menu.close();
}

}  // namespace
