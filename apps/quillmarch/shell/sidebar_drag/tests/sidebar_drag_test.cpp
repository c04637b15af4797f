/*
 * Checks the drag state on its own, then the opening of panels in a real workspace, then the event
 * filter through synthetic mouse events, and last which window shows the connector. The fixture
 * gives each test a fresh focus bus, link hub and DragStates, and the tests share that one
 * DragStates object with the code under test. Several tests write a phase into it directly, which
 * stands in for a real drag and avoids its blocking loop.
 */
#include <cstdlib>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/canvas.hpp>

namespace sd = quillmarch::sidebar_drag;
namespace ws = quillmarch::workspace;
using quillmarch::panels::PanelKind;

namespace {

using qt_testing::app;

class SidebarDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The resets come after the environment change, so that nothing kept from an earlier test
    // outlives the switch to the temporary directory.
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
  }
  testkit::TempDir tmp_{"qm-sd"};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<sd::DragStates> drags_ = std::make_shared<sd::DragStates>();
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
};

TEST_F(SidebarDrag, PhasesFollowThePointer) {
  sd::DragState s;
  sd::press(s, 1, 10, 10, /*left=*/false);
  EXPECT_EQ(s.phase, sd::Phase::Idle);
  // A move of far more than 8 points is still ignored, because the right-hand press never left
  // Idle.
  sd::move(s, 50, 50);
  EXPECT_EQ(s.phase, sd::Phase::Idle);
  sd::press(s, 1, 10, 10, true);
  EXPECT_EQ(s.phase, sd::Phase::Pressed);
  sd::move(s, 15, 10);
  EXPECT_EQ(s.phase, sd::Phase::Pressed);
  EXPECT_EQ(s.x, 15);
  // Exactly 8 points from the press at x = 10, which pins the threshold as inclusive.
  sd::move(s, 18, 10);
  EXPECT_EQ(s.phase, sd::Phase::Dragging);
  { sd::SidebarDragGuard g(s); }
  EXPECT_EQ(s.phase, sd::Phase::Idle);
}

TEST_F(SidebarDrag, ReleaseOverTheItemOpensAtTheCascadeUnlessItWasARealDrag) {
  // The bus has no focused workspace yet, so there is nowhere to open the panel.
  EXPECT_FALSE(sd::release_over_item(drags_->sidebar, bus_, PanelKind::Quote));  // no workspace
  auto w = ws::TradingWorkspace::create(1, "a", true, bus_, hub_);
  w->focus_self();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(sd::release_over_item(drags_->sidebar, bus_, PanelKind::Quote));
  // The ninth panel lands at (70, 56), where the first panel of an empty canvas goes in the next
  // test: the cascade starts over after eight.
  ASSERT_TRUE(sd::release_over_item(drags_->sidebar, bus_, PanelKind::Quote));
  EXPECT_EQ(w->canvas().snapshot().back().bounds.x, 70);
  EXPECT_EQ(w->canvas().snapshot().back().bounds.y, 56);
  drags_->sidebar.phase = sd::Phase::Dragging;
  EXPECT_FALSE(sd::release_over_item(drags_->sidebar, bus_, PanelKind::Quote));
  // Still nine panels, so the refused release added nothing.
  EXPECT_EQ(w->canvas().snapshot().size(), 9u);
}

TEST_F(SidebarDrag, DecoratedItemOpensOnSmallMoveAndLeavesPlainClicksAlone) {
  auto w = ws::TradingWorkspace::create(1, "a", true, bus_, hub_);
  w->focus_self();
  auto deco = sd::sidebar_decorator(bus_, drags_);
  QWidget window;
  window.resize(300, 300);
  auto* row = new QPushButton("chart", &window);
  row->setGeometry(0, 0, 200, 36);
  auto* other = new QPushButton("settings", &window);
  other->setGeometry(0, 40, 200, 36);
  // The decorator hands back the same widget whether or not it attached a filter.
  EXPECT_EQ(deco(row, "chart"), row);
  EXPECT_EQ(deco(other, "settings"), other);
  window.show();
  int clicks = 0;
  QObject::connect(row, &QPushButton::clicked, [&] { ++clicks; });

  // Pressed, moved 5 points, released over the item: opens at the cascade place, no click.
  QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 10));
  // Built by hand so that the left button is in the event's buttons, which the filter requires
  // before it follows a move.
  QMouseEvent mv(QEvent::MouseMove, QPointF(25, 10), row->mapToGlobal(QPointF(25, 10)), Qt::NoButton, Qt::LeftButton,
                 {});
  QApplication::sendEvent(row, &mv);
  QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(25, 10));
  ASSERT_EQ(w->canvas().snapshot().size(), 1u);
  EXPECT_EQ(w->canvas().snapshot()[0].title, "panel_kline");
  // The first cascade place of an empty canvas, with the size given to this kind.
  EXPECT_EQ(w->canvas().snapshot()[0].bounds, (ui_floating::Bounds{70, 56, 860, 420}));
  // The filter consumed the release, so the button emitted no click.
  EXPECT_EQ(clicks, 0);
  // A click without movement is the sidebar's own click.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
  // Press and release share one point, so the filter lets both through and the button clicks as
  // usual.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(w->canvas().snapshot().size(), 1u);
  // The right button starts no drag state.
  drags_->sidebar = {};
  // The state is cleared first because the click above left the phase at Pressed, which a right
  // press would not change.
  QTest::mousePress(row, Qt::RightButton, {}, QPoint(20, 10));
  EXPECT_EQ(drags_->sidebar.phase, sd::Phase::Idle);
}

TEST_F(SidebarDrag, ConnectorOnlyInTheWindowOfTheDrag) {
  QWidget a, b;
  // Each overlay is a child of its window, which deletes it.
  auto* ca = static_cast<sd::SidebarDragCurve*>(sd::curve_overlay(&a, drags_));
  auto* cb = static_cast<sd::SidebarDragCurve*>(sd::curve_overlay(&b, drags_));
  EXPECT_FALSE(ca->current_curve());
  // Fields in order: window, press point, pointer, phase. The key is the widget's address, since a
  // parentless widget is its own window.
  drags_->sidebar = {reinterpret_cast<std::uintptr_t>(&a), 10, 10, 100, 200, sd::Phase::Dragging};
  auto curve = ca->current_curve();
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->p0, (ui_noodle::Point{10, 10}));
  EXPECT_EQ(curve->p3, (ui_noodle::Point{100, 200}));
  EXPECT_FALSE(cb->current_curve());
  // A press alone draws nothing; the connector waits for Dragging.
  drags_->sidebar.phase = sd::Phase::Pressed;
  EXPECT_FALSE(ca->current_curve());
  // A market drag in the other window shows there, though the sidebar state still names the first
  // window.
  drags_->market = {reinterpret_cast<std::uintptr_t>(&b), 0, 0, 50, 5, sd::Phase::Dragging};
  EXPECT_TRUE(cb->current_curve());
}

}  // namespace
