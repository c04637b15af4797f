#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/popover.hpp>

namespace quillmarch::popover {
namespace {

void send_mouse(QWidget* w, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(SharedPopover, KeptInsideItsWindowAndRebuiltOnOpening) {
  qt_testing::app();
  QWidget window;
  window.setGeometry(100, 100, 400, 300);
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(300, 250, 80, 22);  // near the window's bottom-right corner
  window.show();
  int builds = 0;
  Popover pop(anchor, "test-popover", [&builds](Popover*) {
    ++builds;
    auto* l = new QLabel("content");
    l->setFixedSize(200, 150);
    return l;
  });
  pop.keep_inside_window(8);
  pop.open();
  EXPECT_EQ(builds, 1);
  const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
  EXPECT_EQ(pop.geometry().right(), area.right() - 8);
  EXPECT_EQ(pop.geometry().bottom(), area.bottom() - 8);
  pop.hide();
  pop.open();
  EXPECT_EQ(builds, 2);
}

TEST(SharedPopover, AReleaseOutsideIsTheOwnersCall) {
  qt_testing::app();
  QWidget window;
  window.setGeometry(100, 100, 400, 300);
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(10, 10, 80, 22);
  window.show();
  Popover pop(anchor, "test-popover", [](Popover*) {
    auto* l = new QLabel("content");
    l->setFixedSize(100, 50);
    return l;
  });
  int releases = 0;
  pop.close_on_release_outside([&] {
    ++releases;
    pop.hide();
  });
  pop.open();
  const QPoint outside(pop.width() + 40, pop.height() + 40);
  send_mouse(&pop, QEvent::MouseButtonPress, outside);
  EXPECT_TRUE(pop.isVisible()) << "a press outside keeps it open";
  send_mouse(&pop, QEvent::MouseButtonRelease, QPoint(5, 5));
  EXPECT_EQ(releases, 0) << "a release inside is the content's";
  send_mouse(&pop, QEvent::MouseButtonRelease, outside);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(pop.isVisible());
}

}  // namespace
}  // namespace quillmarch::popover
