/*
 * Checks the terminal panel at two levels: the line format and the model's counts directly, then
 * the real widget through clicks and its repaint timer. The tests share the process-wide log, so
 * the fixture empties it around each one and the expected numbers count from zero. Widget tests
 * use a 20 ms repaint and a fixed UTC offset, and wait for the timer or the queued scroll before
 * they look at the scroll bar.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/terminal_panel.hpp>
#include <quillmarch/terminal_panel_view.hpp>

namespace {

namespace el = quillmarch::event_log;
namespace tp = quillmarch::terminal_panel;
using quillmarch::event_log::EventLevel;

TEST(TerminalLine, TimeOfDayAndLayout) {
  struct Row {
    std::int64_t ms, offset;
    const char* text;
  };
  // -86,400,500 ms must round down to -86401 s, one second before midnight; truncation would give
  // 00:00:00. The smallest value reduces to -25976 s in the day, and adding 50400 gives 24424,
  // which is 06:47:04. Reducing both parts before adding is what keeps such extremes from
  // overflowing.
  for (const Row& r : {Row{0, 0, "00:00:00"}, Row{3'723'900, 0, "01:02:03"},    // the fraction is dropped
                       Row{86'399'999, 0, "23:59:59"}, Row{-1, 0, "23:59:59"},  // before 1970: within the day
                       Row{-86'400'500, 0, "23:59:59"}, Row{1'700'000'000'000, 8 * 3600, "06:13:20"},
                       Row{1'700'000'000'000, -5 * 3600, "17:13:20"},
                       Row{std::numeric_limits<std::int64_t>::min(), 50'400, "06:47:04"},
                       Row{std::numeric_limits<std::int64_t>::max(), 0, "07:12:55"}})
    EXPECT_EQ(tp::time_of_day(r.ms, r.offset), r.text) << r.ms << " " << r.offset;
  const el::Event e{"alerts", "BTC ≥ 65000 → 触发（当前 65012.5）", 3'723'900, EventLevel::Alert};
  EXPECT_EQ(tp::fmt_line_with(e, 0), "01:02:03 [ALERT] alerts BTC ≥ 65000 → 触发（当前 65012.5）");
  EXPECT_EQ(tp::fmt_line_with({"script", "x", 0, EventLevel::Error}, 60), "00:01:00 [ERROR] script x");
  // An empty text still leaves the space after the source.
  EXPECT_EQ(tp::fmt_line_with({"s", "", 0, EventLevel::Warn}, 0), "00:00:00 [WARN] s ");
  EXPECT_EQ(tp::fmt_line(e), tp::fmt_line_with(e, tp::local_offset_now()));
}

class Terminal : public ::testing::Test {
 protected:
  // Cleared before as well as after, since any test in the process may have left entries behind.
  void SetUp() override { el::clear(); }
  void TearDown() override { el::clear(); }
  static void push(int n, EventLevel level = EventLevel::Info) {
    for (int i = 0; i < n; ++i) el::push(level, "t", "line " + std::to_string(i));
  }
};

TEST_F(Terminal, FollowBadgeAndTheLogsCapacity) {
  push(3);
  tp::TerminalModel m;  // seen: the log's length at creation
  auto f = m.render();
  EXPECT_EQ(f.entries.size(), 3u);
  // The first render has no earlier counts to match, so a log that already holds entries asks for
  // a scroll.
  EXPECT_TRUE(f.scroll_to_end);
  EXPECT_TRUE(f.badge.empty());
  EXPECT_EQ(f.status, "3 条 · 本次运行以来（重启即清）");
  EXPECT_FALSE(m.render().scroll_to_end);  // nothing new

  EXPECT_FALSE(m.toggle_follow());
  push(5);
  f = m.render();
  // The log holds 8 and the model saw 3 before following went off.
  EXPECT_EQ(f.badge, "5 条新的");
  EXPECT_FALSE(f.scroll_to_end);
  // Following again marks all 8 as seen, which is the base for the badge below.
  EXPECT_TRUE(m.toggle_follow());
  f = m.render();
  EXPECT_TRUE(f.badge.empty());

  // Full at 2000, the length stops growing and so does the badge.
  m.toggle_follow();
  // The log stops at 2000, and 2000 - 8 seen entries leaves 1992. Ten more push out ten old ones,
  // so neither number moves.
  push(2100);
  EXPECT_EQ(m.render().badge, "1992 条新的");
  push(10);
  EXPECT_EQ(m.render().badge, "1992 条新的");
  EXPECT_EQ(m.render().status, "2000 条 · 本次运行以来（重启即清）");
}

// Once the log is full its length stays while entries keep coming: following goes on.
TEST_F(Terminal, FollowKeepsToTheNewestEntryOnceTheLogIsFull) {
  tp::TerminalModel m;
  // Overfilling by five makes sure the log is at capacity before the single push below.
  push(static_cast<int>(el::kCapacity) + 5);
  EXPECT_TRUE(m.render().scroll_to_end);
  EXPECT_FALSE(m.render().scroll_to_end);
  // The length before and after is the same, so only the log's push count can reveal this entry.
  el::push(EventLevel::Info, "script", "rerun");
  auto f = m.render();
  EXPECT_TRUE(f.scroll_to_end);
  EXPECT_EQ(f.entries.back().text, "rerun");
  EXPECT_FALSE(m.render().scroll_to_end);
  m.toggle_follow();
  el::push(EventLevel::Info, "script", "rerun");
  EXPECT_FALSE(m.render().scroll_to_end);  // not following: the view stays where it is
}

TEST_F(Terminal, AlertsOnlyKeepsAlertsAndTheStatusCountsEverything) {
  tp::TerminalModel m;
  push(2, EventLevel::Warn);
  push(1, EventLevel::Error);
  m.toggle_alerts_only();
  auto f = m.render();
  // The filter hides all three entries, yet the status still counts them.
  EXPECT_TRUE(f.entries.empty());
  EXPECT_EQ(f.empty, "本次运行还没有告警触发");
  EXPECT_EQ(f.status, "3 条 · 本次运行以来（重启即清）");
  el::push(EventLevel::Alert, "alerts", "BTC ≥ 1 → 触发（当前 2）");
  f = m.render();
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(f.entries[0].source, "alerts");
  m.toggle_alerts_only();
  f = m.render();
  // Two warnings, one error and one alert: the filter only hides entries and removes none.
  EXPECT_EQ(f.entries.size(), 4u);
  el::clear();
  // The filter is off by now, so the general text appears and not the one about alerts.
  EXPECT_EQ(m.render().empty, "还没有事件");
}

TEST_F(Terminal, ClearIsSharedAndEachPanelKeepsItsOwnSeenCount) {
  push(4);
  // Both models are created after the push and start with 4 seen.
  tp::TerminalModel a, b;
  // With following off, a render leaves the seen count alone; otherwise the renders below would
  // bring it up to date and no badge could appear.
  a.toggle_follow();
  b.toggle_follow();
  a.clear();
  EXPECT_EQ(a.seen(), 0u);
  EXPECT_EQ(a.render().status, "0 条 · 本次运行以来（重启即清）");
  // The entries are gone for b too, but its seen count stays at 4.
  EXPECT_TRUE(b.render().entries.empty());
  push(2);
  EXPECT_EQ(a.render().badge, "2 条新的");
  EXPECT_TRUE(b.render().badge.empty());  // b saw 4: no badge until the log holds more
  push(3);
  // The log now holds 2 + 3 = 5 entries, one more than the 4 that b saw.
  EXPECT_EQ(b.render().badge, "1 条新的");
}

TEST_F(Terminal, CopyJoinsTheShownLines) {
  tp::TerminalModel m;
  EXPECT_EQ(m.copy_text(), "");
  push(2);
  el::push(EventLevel::Alert, "alerts", "fired");
  const auto lines = el::snapshot();
  const auto off = tp::local_offset_now();
  // The separator stands between lines only, with none after the last.
  EXPECT_EQ(m.copy_text(), tp::fmt_line_with(lines[0], off) + "\n" + tp::fmt_line_with(lines[1], off) + "\n" +
                               tp::fmt_line_with(lines[2], off));
  // The copy follows the filter at once, without a render in between.
  m.toggle_alerts_only();
  EXPECT_EQ(m.copy_text(), tp::fmt_line_with(lines[2], off));
}

// The real panel: its toolbar by element id, the badge, the status strip, the clipboard and
// following to the end.
TEST_F(Terminal, WidgetToolbarBadgeAndFollow) {
  qt_testing::app();
  push(3);
  // The panel has no parent, so the test owns it. The zero offset makes its times independent of
  // the machine's zone.
  std::unique_ptr<quillmarch::workspace::Panel> panel(
      tp::make_panel({std::chrono::milliseconds(20), [] { return std::int64_t{0}; }}));
  panel->resize(500, 200);
  panel->show();
  auto* follow = panel->findChild<QPushButton*>("follow");
  auto* copy = panel->findChild<QPushButton*>("copy");
  auto* clear = panel->findChild<QPushButton*>("clear");
  auto* only = panel->findChild<QPushButton*>("only-alerts");
  auto* badge = panel->findChild<QLabel*>("badge");
  auto* empty = panel->findChild<QLabel*>("empty");
  auto* area = panel->findChild<QScrollArea*>("scroll-area");
  // Also guards the object names, which the lookups above depend on.
  ASSERT_TRUE(follow && copy && clear && only && badge && empty && area);
  EXPECT_EQ(follow->text(), "跟随");
  EXPECT_EQ(only->text(), "只看告警");
  // Already set although no event loop has run yet, because the constructor refreshes once.
  EXPECT_EQ(panel->status_text(), "3 条 · 本次运行以来（重启即清）");
  EXPECT_TRUE(badge->isHidden());

  QTest::mouseClick(follow, Qt::LeftButton);
  push(5);
  // Three repaint intervals, enough for the timer to pick up the five entries.
  QTest::qWait(60);
  EXPECT_FALSE(badge->isHidden());
  EXPECT_EQ(badge->text(), "5 条新的");
  push(40);
  QTest::mouseClick(follow, Qt::LeftButton);
  // The click handler refreshes directly, so the badge is gone without waiting; the scroll is only
  // queued, hence the wait that follows.
  EXPECT_TRUE(badge->isHidden());
  QTest::qWait(60);
  // 48 rows need 48 * 16 + 16 = 784 pixels, far more than the 200 pixel panel, so there is
  // something to scroll.
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());

  QTest::mouseClick(copy, Qt::LeftButton);
  const auto text = QApplication::clipboard()->text().toStdString();
  EXPECT_NE(text.find(" [INFO] t line 0\n"), std::string::npos) << text;
  // 3 + 5 + 40 = 48 lines have 47 separators between them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 47);

  QTest::mouseClick(only, Qt::LeftButton);
  EXPECT_FALSE(empty->isHidden());
  EXPECT_EQ(empty->text(), "本次运行还没有告警触发");
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(el::len(), 0u);
  // The clear button refreshes in its handler too, so no wait is needed.
  EXPECT_EQ(panel->status_text(), "0 条 · 本次运行以来（重启即清）");
}

// The real panel, following a full log: every new entry brings the view to the end, even after
// the view was moved off it.
TEST_F(Terminal, WidgetFollowsTheNewestEntryPastTheLogsCapacity) {
  qt_testing::app();
  std::unique_ptr<quillmarch::workspace::Panel> panel(
      tp::make_panel({std::chrono::milliseconds(20), [] { return std::int64_t{0}; }}));
  panel->resize(500, 300);
  panel->show();
  auto* area = panel->findChild<QScrollArea*>("scroll-area");
  ASSERT_TRUE(area);
  QScrollBar* bar = area->verticalScrollBar();
  push(static_cast<int>(el::kCapacity) + 10);
  // The maximum must be above zero as well, since an unfilled view has value and maximum both at 0
  // and would pass at once.
  ASSERT_TRUE(qt_testing::wait_until([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  // The log is full in each round, so the console's height stays the same and only the new push
  // can bring the view back.
  for (int round = 0; round < 3; ++round) {
    bar->setValue(bar->maximum() - 200);  // short of the end, as a resize or a drag leaves it
    el::push(EventLevel::Info, "script", "rerun " + std::to_string(round));
    EXPECT_TRUE(qt_testing::wait_until([&] { return bar->value() == bar->maximum(); })) << round;
  }
  // The length never moved past capacity, and the newest entry is the one kept.
  EXPECT_EQ(el::len(), el::kCapacity);
  EXPECT_EQ(el::snapshot().back().text, "rerun 2");
}

}  // namespace
