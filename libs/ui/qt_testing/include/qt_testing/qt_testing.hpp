#pragma once
// Include from widget tests only.
#include <functional>
#include <QApplication>
#include <QElapsedTimer>

namespace qt_testing {

// The test program's application object, made on first use and kept to the end (widgets of
// several tests may outlive any one of them).
inline QApplication& app() {
  static int argc = 1;
  static char name[] = "qm_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed; false on time-out.
inline bool wait_until(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace qt_testing
