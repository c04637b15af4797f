#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_widget.hpp>

#include "fake_host.hpp"

namespace {

using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeStores;
using quillmarch::kline_widget::KlineChartPanel;

// Runs the event loop for `ms`, counting settings events as they come with their time.
struct Watch {
  KlineChartPanel& panel;
  QElapsedTimer clock;
  std::vector<qint64> at;
  quillmarch::workspace::Subscription sub;
  explicit Watch(KlineChartPanel& p) : panel(p) {
    clock.start();
    sub = panel.settings_changed.subscribe([this](bool) { at.push_back(clock.elapsed()); });
  }
  void run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

std::unique_ptr<KlineChartPanel> make_panel() {
  qt_testing::app();
  return std::make_unique<KlineChartPanel>(std::make_unique<FakeFeeds>(), std::make_unique<FakeStores>());
}

TEST(KlineWidget, RestoredSettingsRaiseNoEvent) {
  auto panel = make_panel();
  Watch w(*panel);
  auto s = panel->settings_snapshot();
  s.interval = "1h";
  panel->apply_settings(s);
  w.run(600);
  EXPECT_TRUE(w.at.empty());
  EXPECT_EQ(panel->settings_snapshot().interval, "1h");
}

TEST(KlineWidget, ABurstOfChangesGivesOneEventAfterItsFirst) {
  auto panel = make_panel();
  Watch w(*panel);
  // Changes keep coming every 100 ms for well over the interval: a notification counted from
  // the last change would wait for the burst to end, one counted from the first does not.
  const char* intervals[] = {"1h", "4h", "1d", "15m"};
  qint64 last_change = 0;
  for (int i = 0; i < 16; ++i) {
    panel->set_interval(intervals[i % 4]);
    last_change = w.clock.elapsed();
    w.run(100);
  }
  ASSERT_FALSE(w.at.empty());
  EXPECT_GE(w.at[0], 400);
  EXPECT_LT(w.at[0], last_change);  // counted from the first change, not the last
  // Each event covers the changes before it: never two for one interval's worth of changes.
  for (size_t i = 1; i < w.at.size(); ++i) EXPECT_GE(w.at[i] - w.at[i - 1], 400);
  EXPECT_EQ(panel->coin(), "BTC");
  EXPECT_EQ(panel->settings_snapshot().interval, "15m");
}

TEST(KlineWidget, ClosingWithAPendingNotificationIsQuiet) {
  auto panel = make_panel();
  int events = 0;
  auto sub = panel->settings_changed.subscribe([&](bool) { ++events; });
  panel->set_interval("1h");
  panel.reset();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(events, 0);
}

}  // namespace
