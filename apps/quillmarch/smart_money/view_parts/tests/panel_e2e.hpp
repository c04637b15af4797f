#pragma once
// Shared by the Smart Money panels' end-to-end tests, which wait on loopback servers and the
// panels' own timers.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace smart_money_e2e {

// Runs the event loop until `pred` holds or `ms` milliseconds have passed; false on time-out.
template <class Pred>
bool wait_until(Pred pred, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

}  // namespace smart_money_e2e
