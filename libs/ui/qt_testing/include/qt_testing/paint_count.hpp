#pragma once
// Include from widget tests only: counts the paint events a widget receives, for tests that a
// render or a setter with nothing new to show paints nothing.
#include <QEvent>
#include <QObject>

namespace qt_testing {

struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace qt_testing
