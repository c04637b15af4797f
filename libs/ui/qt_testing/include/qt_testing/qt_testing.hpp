#pragma once
// Include from widget tests only.
#include <functional>
#include <QApplication>
#include <QElapsedTimer>

namespace qt_testing {

inline QtMessageHandler& next_message_handler() {
  static QtMessageHandler next = nullptr;
  return next;
}

// The offscreen platform warns at every window that asks it for what it lacks (raise, size
// hints). Hundreds of those lines a run would bury a failure's own message in the output.
inline void without_platform_noise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
  if (QtMessageHandler next = next_message_handler()) next(type, context, message);
}

// The test program's application object, made on first use and kept to the end (widgets of
// several tests may outlive any one of them).
inline QApplication& app() {
  static int argc = 1;
  static char name[] = "qm_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    next_message_handler() = qInstallMessageHandler(without_platform_noise);
    return new QApplication(argc, argv);
  }();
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
