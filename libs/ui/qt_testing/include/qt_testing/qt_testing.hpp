#pragma once
// Include from widget tests only.
#include <QApplication>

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

}  // namespace qt_testing
