/*
 * Drives a panel's replay from entry to exit on a fake host whose clock moves only when a test
 * advances it, and reads the result from the panel's public state. Bars are put straight into the
 * panel's candles; while a replay runs, shown() is the part of them that ends at the replay
 * cursor, and leaving the replay brings the full series back. Playback hangs on one extra host
 * timer, so the tests count live timers to see it start and stop, and also check that it does
 * nothing once the panel is gone.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;

// The open-interest and store timers run for the panel's whole life.
constexpr std::size_t kStoreTimers = 2;

// The panel is constructed from the three fakes, so it is declared after them: members are built
// in this order and destroyed in reverse, which ends the panel first.
struct Chart {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  KlinePanel panel{host, history, stores, "BTC", "1m"};

  // Installs n one-minute bars from time 0 without a feed. The candles are assigned directly, so
  // the view has to be synced by hand afterwards.
  explicit Chart(std::size_t n) {
    std::vector<KlineBar> bars;
    for (std::size_t i = 0; i < n; ++i) bars.push_back({static_cast<std::int64_t>(i) * 60'000, 1, 2, 0.5, 1.5, 3});
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
    panel.sync_discrete_view();
  }
};

// The requested index is raised to at least 220 and then capped at the last bar: index 3 of 150
// bars gives 149, and index 5000 of 1000 bars gives 999.
TEST(KlineReplay, EntryCursorKeepsContextBars) {
  const struct {
    std::size_t n, index, cursor;
  } cases[] = {{1000, 10, 220}, {1000, 500, 500}, {150, 3, 149}, {221, 0, 220}, {1000, 5000, 999}};
  for (const auto& c : cases) {
    Chart ch(c.n);
    ch.panel.enter_replay(c.index);
    ASSERT_TRUE(ch.panel.replay);
    EXPECT_EQ(ch.panel.replay->cursor, c.cursor) << c.n << " " << c.index;
    EXPECT_EQ(ch.panel.replay->speed, 1);
    EXPECT_FALSE(ch.panel.replay->playing);
    ASSERT_TRUE(ch.panel.replay_bars);
    EXPECT_EQ(ch.panel.shown().size(), c.cursor + 1);
    EXPECT_EQ(ch.panel.shown().back(), (*ch.panel.candles)[c.cursor]);
    EXPECT_FALSE(ch.panel.price_range);
    EXPECT_FLOAT_EQ(ch.panel.scroll_x, ch.panel.latest_position(ch.panel.visible_bars));
    EXPECT_EQ(ch.host.live_timers(), kStoreTimers + 1);
    EXPECT_EQ(ch.host.repaints, 1);
  }
  Chart empty(0);
  // Without bars there is no place for a cursor, so entering leaves the state, the timers and the
  // repaint count untouched.
  empty.panel.enter_replay(0);
  EXPECT_FALSE(empty.panel.replay);
  EXPECT_EQ(empty.host.live_timers(), kStoreTimers);
  EXPECT_EQ(empty.host.repaints, 0);
}

TEST(KlineReplay, PlaybackStepsOnTheMonotonicClockAndPausesAtTheNewestBar) {
  Chart ch(223);
  ch.panel.enter_replay(0);  // cursor 220
  ch.panel.replay->playing = true;
  // Steps are timed from last_step_ms, so setting it to the present makes the first one due
  // exactly 1000 ms from here.
  ch.panel.replay->last_step_ms = ch.host.mono;
  ch.host.advance(990);  // 1x: nothing before a full second
  EXPECT_EQ(ch.panel.replay->cursor, 220u);
  ch.host.wall -= 3'600'000;  // the wall clock set back an hour changes nothing
  ch.host.advance(10);
  EXPECT_EQ(ch.panel.replay->cursor, 221u);
  EXPECT_EQ(ch.panel.shown().size(), 222u);
  EXPECT_TRUE(ch.panel.replay->playing);
  ch.panel.price_range = PriceRange{1, 2};
  ch.host.advance(1000);  // reveals the newest bar: pauses
  EXPECT_EQ(ch.panel.replay->cursor, 222u);
  EXPECT_FALSE(ch.panel.replay->playing);
  EXPECT_FALSE(ch.panel.price_range);
  ch.panel.replay->playing = true;  // play at the newest bar: cleared on the next tick
  ch.host.advance(50);
  EXPECT_FALSE(ch.panel.replay->playing);
  EXPECT_EQ(ch.panel.replay->cursor, 222u);

  // Live candles keep arriving; playback can go on, at 10x one bar per 100 ms.
  auto more = *ch.panel.candles;
  for (int i = 0; i < 5; ++i) more.push_back({(223 + i) * 60'000, 1, 2, 0.5, 1.5, 3});
  ch.panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(more));
  // The speed is a selector, not a factor: 1 plays at 1x and 4 at 10x. Three steps fit in 300 ms,
  // from 222 to 225, which is short of the newest index 227, so playback does not pause.
  ch.panel.replay->speed = 4;
  ch.panel.replay->playing = true;
  ch.host.advance(300);
  EXPECT_EQ(ch.panel.replay->cursor, 225u);
}

TEST(KlineReplay, ExitRestoresTheLiveChartAndStopsTheTicker) {
  Chart ch(1000);
  ch.panel.follow_latest = false;
  ch.panel.enter_replay(300);
  ch.panel.replay->playing = true;
  ch.panel.exit_replay();
  EXPECT_FALSE(ch.panel.replay);
  EXPECT_FALSE(ch.panel.replay_bars);
  // Leaving turns following on even though it was off before the replay, and the scroll position
  // is again that of the newest bars: 828.
  EXPECT_TRUE(ch.panel.follow_latest);
  EXPECT_EQ(ch.panel.shown().size(), 1000u);
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, 1000 - 180 + 8);
  EXPECT_EQ(ch.host.live_timers(), kStoreTimers);
}

TEST(KlineReplay, TimerOutlivingThePanelDoesNothing) {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  TaskHandle kept;
  {
    KlinePanel panel(host, history, stores, "BTC", "1m");
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::vector<KlineBar>(300));
    panel.enter_replay(0);
    kept = panel.replay_task;  // a host that kept its timer alive
  }
  // Read after the panel's destructor has run, so only a repaint caused by the surviving timer
  // could change the count.
  const int before = host.repaints;
  host.advance(5000);
  EXPECT_EQ(host.repaints, before);
}

}  // namespace
