/*
 * Exercises the popover on real widgets: placement inside its window, the release handler, kept
 * content and the shadow band. Each test shows a host window with an anchor, opens a popover on it
 * and sends mouse events straight to the popover. Counters in the builder and the handler show how
 * often each ran.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/popover.hpp>

namespace quillmarch::popover {
namespace {

// Takes a position in the widget's own coordinates, which may lie outside it. A release reports no
// buttons held, as Qt does once the button is up.
void send_mouse(QWidget* w, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A shown window at (100, 100) of the given size with an anchor child at `anchor_at`.
struct AnchoredWindow {
  AnchoredWindow(QSize size, QRect anchor_at) : anchor(new QWidget(&window)) {
    window.setGeometry(QRect(QPoint(100, 100), size));
    anchor->setGeometry(anchor_at);
    window.show();
  }
  QApplication& app = qt_testing::app();  // before any widget
  QWidget window;
  // Owned by window, and declared after it because its initialiser needs window built. Tests
  // declare the popover after the host, so it is destroyed before the anchor that is its parent.
  QWidget* anchor;
};

// Returned without a parent; the popover's layout adopts it.
QLabel* content_label(QSize size) {
  auto* l = new QLabel("content");
  l->setFixedSize(size);
  return l;
}

TEST(SharedPopover, KeptInsideItsWindowAndRebuiltOnOpening) {
  // The wanted top-left is (300, 276) in the window: the anchor's left, and its bottom at 272 plus
  // 4. A box of 200 x 150 kept 8 px inside 400 x 300 has to move to (192, 142).
  AnchoredWindow host(QSize(400, 300), QRect(300, 250, 80, 22));  // near the window's bottom-right corner
  int builds = 0;
  Popover pop(host.anchor, "test-popover", [&builds](Popover*) {
    ++builds;
    return content_label(QSize(200, 150));
  });
  pop.keep_inside_window(8);
  pop.open();
  EXPECT_EQ(builds, 1);
  const QRect area(host.window.mapToGlobal(QPoint(0, 0)), host.window.size());
  EXPECT_EQ(pop.geometry().right(), area.right() - 8);
  EXPECT_EQ(pop.geometry().bottom(), area.bottom() - 8);
  pop.hide();
  // Without keep_content, each opening calls the builder again.
  pop.open();
  EXPECT_EQ(builds, 2);
}

TEST(SharedPopover, AReleaseOutsideIsTheOwnersCall) {
  AnchoredWindow host(QSize(400, 300), QRect(10, 10, 80, 22));
  Popover pop(host.anchor, "test-popover", [](Popover*) { return content_label(QSize(100, 50)); });
  int releases = 0;
  pop.close_on_release_outside([&] {
    ++releases;
    pop.hide();
  });
  pop.open();
  // With content of 100 x 50 this is (140, 90), past both edges.
  const QPoint outside(pop.width() + 40, pop.height() + 40);
  send_mouse(&pop, QEvent::MouseButtonPress, outside);
  EXPECT_TRUE(pop.isVisible()) << "a press outside keeps it open";
  send_mouse(&pop, QEvent::MouseButtonRelease, QPoint(5, 5));
  EXPECT_EQ(releases, 0) << "a release inside is the content's";
  // The handler is what hides the popover here; the popover itself just calls it.
  send_mouse(&pop, QEvent::MouseButtonRelease, outside);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(pop.isVisible());
}

TEST(SharedPopover, KeptContentIsMadeOnce) {
  AnchoredWindow host(QSize(400, 300), QRect(10, 10, 80, 22));
  int builds = 0;
  Popover pop(host.anchor, "test-popover", [&builds](Popover*) {
    ++builds;
    return content_label(QSize(100, 50));
  });
  pop.keep_content();
  // Needs keep_content first, as prepare does nothing without it.
  pop.prepare();
  EXPECT_EQ(builds, 1) << "made while hidden";
  EXPECT_FALSE(pop.isVisible());
  pop.open();
  QWidget* first = pop.content();
  // With kept content this lays out the same widget again instead of calling the builder.
  pop.rebuild();
  pop.hide();
  pop.open();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(pop.content(), first);
  EXPECT_TRUE(first->isVisible());
}

// The shadow's band around the box: the box keeps its place 8 px inside the window, the band
// is darkest under the box, faint at its sides and clear above it, and a release on the band is
// a release outside.
TEST(SharedPopover, LargeShadowAroundTheBox) {
  AnchoredWindow host(QSize(600, 400), QRect(500, 350, 80, 22));  // near the window's bottom-right corner
  Popover pop(host.anchor, "test-popover", [](Popover*) {
    auto* l = new QLabel("content");
    l->setFixedSize(200, 150);
    // The popover stops filling its background once it casts a shadow, so the content has to paint
    // its own box.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(10, 200, 30));
    l->setPalette(p);
    return l;
  });
  pop.keep_inside_window(8);
  // Set before opening, so that the layout margins already include the band when the popover is
  // first placed.
  pop.cast_large_shadow(8);
  ASSERT_TRUE(pop.casts_shadow()) << "the offscreen platform shows translucent windows";
  int releases = 0;
  pop.close_on_release_outside([&] { ++releases; });
  pop.open();
  // The band is 12 px at the left and right, 2 above and 22 below, which adds 24 in both
  // directions.
  EXPECT_EQ(pop.size(), QSize(200 + 24, 150 + 24));
  const QRect box = pop.box_rect();
  EXPECT_EQ(box, QRect(12, 2, 200, 150));
  const QRect area(host.window.mapToGlobal(QPoint(0, 0)), host.window.size());
  // It is the box that keeps the 8 px margin; the band runs past the window by 12 - 8 = 4 px at
  // the right and 22 - 8 = 14 px at the bottom.
  EXPECT_EQ(pop.mapToGlobal(box.bottomRight()), area.bottomRight() - QPoint(8, 8));

  const QImage shot = pop.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const auto alpha = [&](int x, int y) { return qAlpha(shot.pixel(x, y)); };
  // qRgb has alpha 255, so this also checks that the content is opaque.
  EXPECT_EQ(shot.pixel(box.center()), qRgb(10, 200, 30));
  const int below = alpha(box.center().x(), box.bottom() + 2);
  const int side = alpha(box.left() - 2, box.center().y());
  const int above = alpha(box.center().x(), 0);
  EXPECT_GT(below, 20);
  EXPECT_LT(below, 40);
  EXPECT_GT(side, 2);
  EXPECT_LT(side, below);
  EXPECT_LE(above, 1);
  EXPECT_EQ(alpha(0, shot.height() - 1), 0) << "the band's corner";
  EXPECT_EQ(qRed(shot.pixel(box.center().x(), box.bottom() + 2)), 0) << "black";

  // 5 px under the box is still within the 22 px band, so the point is inside the popover but
  // outside the box.
  send_mouse(&pop, QEvent::MouseButtonRelease, QPoint(box.center().x(), box.bottom() + 5));
  EXPECT_EQ(releases, 1) << "the band is outside the box";
  send_mouse(&pop, QEvent::MouseButtonRelease, box.center());
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace quillmarch::popover
