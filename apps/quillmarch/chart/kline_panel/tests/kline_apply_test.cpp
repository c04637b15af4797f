/*
 * Feeds candle messages straight into KlinePanel::apply and checks how the bar list, stream state,
 * status text, scroll position and repaint count respond. Bars come from bar and bar_run, where a
 * bar's close equals its index unless a test picks another value, so a close shows which message a
 * bar came from. The tests cover stale messages, merging, sharing of the list with a painter, and
 * replay.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr std::int64_t kQ = 900'000;

// A flat bar: i counts 15-minute steps from time zero, so bar 100 opens at 90,000,000 ms.
KlineBar bar(std::int64_t i, double close) { return {i * kQ, close, close, close, close, 1}; }

// The range is half open: bar_run(100, 400) gives the 300 bars 100 to 399.
std::vector<KlineBar> bar_run(std::int64_t from, std::int64_t to) {
  std::vector<KlineBar> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(bar(i, static_cast<double>(i)));
  return out;
}

struct Chart {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  // Last member, since it is built from the three fakes above and has to go before them.
  KlinePanel panel{host, history, stores, "BTC", "15m"};
};

TEST(KlinePanelApply, StartsConnectingAndDropsStaleMessages) {
  Chart ch;
  EXPECT_EQ(ch.panel.status, quillmarch::t("kline_status_loading"));
  EXPECT_EQ(ch.panel.stream_state, 0);
  // One message has the wrong coin and two the wrong interval; either mismatch alone is enough for
  // a drop.
  ch.panel.apply("ETH", "15m", CandleSnapshot{bar_run(0, 5), 0});
  ch.panel.apply("BTC", "1h", CandleUpdate{bar_run(0, 5)});
  ch.panel.apply("BTC", "1h", CandleFailed{"x"});
  EXPECT_TRUE(ch.panel.candles->empty());
  EXPECT_EQ(ch.panel.stream_state, 0);
  EXPECT_EQ(ch.host.repaints, 0);
}

TEST(KlinePanelApply, SnapshotUpdateConnectedAndFailed) {
  Chart ch;
  ch.panel.apply("BTC", "15m", CandleSnapshot{bar_run(100, 400), 100 * kQ});
  EXPECT_EQ(ch.panel.candles->size(), 300u);
  EXPECT_EQ(ch.panel.oldest_history_ms, 100 * kQ);
  EXPECT_FALSE(ch.panel.history_exhausted);
  EXPECT_EQ(ch.panel.stream_state, 1);
  EXPECT_EQ(ch.panel.status, quillmarch::t("kline_status_ok"));
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, ch.panel.latest_position(180));
  EXPECT_EQ(ch.host.repaints, 1);

  // A second Connected while live changes nothing and asks for no repaint.
  ch.panel.apply("BTC", "15m", CandleConnected{});
  EXPECT_EQ(ch.host.repaints, 1);

  // Updates merge against the newest bar only.
  ch.panel.apply("BTC", "15m", CandleUpdate{{bar(399, 7), bar(398, 1), bar(400, 8)}});
  // Bar 399 is overwritten, 398 is skipped and 400 is appended, so 300 bars become 301.
  EXPECT_EQ(ch.panel.candles->size(), 301u);
  EXPECT_EQ((*ch.panel.candles)[299].close, 7);
  EXPECT_EQ((*ch.panel.candles)[298].close, 398);  // older: ignored
  // This is the last close from before the message, not the 7 that bar 399 holds now.
  EXPECT_EQ(ch.panel.prev_last_close, 399);
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, ch.panel.latest_position(180));

  // A reconnect's snapshot replaces the bars from its first open time on.
  ch.panel.apply("BTC", "15m", CandleSnapshot{{bar(398, 50), bar(399, 51)}, 50 * kQ});
  // Bars 100 to 397 stay (298) and the two new ones follow, so bar 400 is gone even though the
  // snapshot does not mention it.
  EXPECT_EQ(ch.panel.candles->size(), 300u);
  EXPECT_EQ(ch.panel.candles->back().close, 51);
  EXPECT_EQ(ch.panel.oldest_history_ms, 50 * kQ);

  ch.panel.apply("BTC", "15m", CandleFailed{"socket closed"});
  EXPECT_EQ(ch.panel.stream_state, 2);
  EXPECT_EQ(ch.panel.status, quillmarch::t("kline_status_err", {{"e", "socket closed"}}));
  // A failure changes state and status but keeps the bars on screen.
  EXPECT_EQ(ch.panel.candles->size(), 300u);
  const int before = ch.host.repaints;
  ch.panel.apply("BTC", "15m", CandleConnected{});  // back to live: a change
  EXPECT_EQ(ch.panel.stream_state, 1);
  EXPECT_EQ(ch.host.repaints, before + 1);
}

TEST(KlinePanelApply, LiveUpdateChangesTheListInPlaceUnlessAPainterHoldsIt) {
  Chart ch;
  ch.panel.apply("BTC", "15m", CandleSnapshot{bar_run(0, 1000), 0});
  EXPECT_TRUE(ch.panel.history_exhausted);
  // A raw pointer, so that the test itself does not become a second owner and force the copy it
  // wants to rule out.
  const auto* list = ch.panel.candles.get();
  ch.panel.apply("BTC", "15m", CandleUpdate{{bar(999, 1)}});
  EXPECT_EQ(ch.panel.candles.get(), list);  // no copy
  const Bars painter = ch.panel.candles;    // a painter holds the list
  ch.panel.apply("BTC", "15m", CandleUpdate{{bar(1000, 2)}});
  EXPECT_NE(ch.panel.candles.get(), list);
  EXPECT_EQ(painter->size(), 1000u);  // what the painter holds is unchanged
  EXPECT_EQ(painter->back().close, 1);
  EXPECT_EQ(ch.panel.candles->size(), 1001u);
}

TEST(KlinePanelApply, ReplayKeepsItsViewWhileLiveBarsArrive) {
  Chart ch;
  ch.panel.apply("BTC", "15m", CandleSnapshot{bar_run(0, 600), 0});
  ch.panel.enter_replay(300);
  const float scroll = ch.panel.scroll_x;
  ch.panel.apply("BTC", "15m", CandleUpdate{{bar(600, 1)}});
  // The cursor is an index and is itself shown: cursor 300 means bars 0 to 300, and live bar 600
  // stays hidden.
  EXPECT_EQ(ch.panel.shown().size(), 301u);
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, scroll);
  // A snapshot shorter than the cursor limits it to the newest bar.
  ch.panel.follow_latest = false;
  ch.panel.candles = std::make_shared<const std::vector<KlineBar>>(bar_run(0, 50));
  ch.panel.apply("BTC", "15m", CandleSnapshot{bar_run(40, 100), 0});
  // Bars 0 to 39 are kept and 40 to 99 come from the snapshot, 100 in all, so cursor 300 drops to
  // index 99.
  EXPECT_EQ(ch.panel.replay->cursor, 99u);
  EXPECT_EQ(ch.panel.shown().size(), 100u);
}

}  // namespace
