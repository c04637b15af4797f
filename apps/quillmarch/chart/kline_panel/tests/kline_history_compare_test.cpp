/*
 * Tests how the panel pages back through older candles and how it overlays a second market for
 * comparison. Both go through the same fake history feed: a panel call records a request, and the
 * test then delivers a page or an error to it by index. The paging tests follow the indexes, the
 * loading flag and the end of history across deliveries. The compare tests follow the choice of
 * reference coin and which delivered pages may still fill its series.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr std::int64_t kCompareMin = 60'000;

// Here from counts minutes, not milliseconds. The price restarts at 10 on each call and rises by
// 1, so minutes(10'000, 3) closes at 11 in minute 10'001.
std::vector<KlineBar> minutes(std::int64_t from, std::size_t n) {
  std::vector<KlineBar> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 10 + static_cast<double>(i);
    bars.push_back({(from + static_cast<std::int64_t>(i)) * kCompareMin, c, c, c, c, 1});
  }
  return bars;
}

struct CompareChart {
  FakeHost host;
  FakeFeeds history;
  FakeStores stores;
  // Declared last because it is built from the three fakes above; it is also destroyed before
  // them.
  KlinePanel panel;
  CompareChart(std::string coin, std::size_t n, std::int64_t from = 10'000)
      : panel(host, history, stores, std::move(coin), "1m") {
    // The candles are put in directly, past the feed, so the derived view indexes have to be
    // synced by hand.
    panel.candles = std::make_shared<const std::vector<KlineBar>>(minutes(from, n));
    panel.sync_discrete_view();
  }
};

TEST(KlinePanelHistory, PrependedPageShiftsEveryIndexTheReplayCursorIncluded) {
  CompareChart ch("BTC", 400);
  ch.panel.visible_bars = 50;
  ch.panel.scroll_x = 100.5f;
  ch.panel.drag_scroll_x = 3;
  ch.panel.drag_first_visible = 3;
  ch.panel.hovered_bar = 120;
  ch.panel.sync_discrete_view();
  ch.panel.enter_replay(250);
  // Set again after entering the replay, so the view starts from a known place whatever that call
  // did to it.
  ch.panel.scroll_x = 100.5f;
  ch.panel.sync_discrete_view();
  const auto shown_before = ch.panel.shown();
  ch.panel.fetch_more_history();
  ASSERT_EQ(ch.history.requests.size(), 1u);
  EXPECT_EQ(ch.history.requests[0].end_ms, 10'000 * kCompareMin - 1);
  // The page overlaps the series by two bars: only the 8 older ones are put in front.
  ASSERT_TRUE(ch.history.deliver(0, HistoryPage{minutes(9'992, 10), 5'000 * kCompareMin}));
  EXPECT_FALSE(ch.panel.history_loading);
  EXPECT_EQ(ch.panel.candles->size(), 408u);
  EXPECT_EQ(ch.panel.candles->front().open_time_ms, 9'992 * kCompareMin);
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, 108.5f);
  EXPECT_EQ(ch.panel.first_visible, 108u);
  EXPECT_EQ(ch.panel.drag_first_visible, 11u);
  EXPECT_FLOAT_EQ(ch.panel.drag_scroll_x, 11);
  EXPECT_EQ(ch.panel.hovered_bar, 128u);
  EXPECT_EQ(ch.panel.replay->cursor, 258u);
  EXPECT_EQ(ch.panel.shown().back(), shown_before.back());  // the same bars stay shown
  // Paging remembers where the page's window began, minute 5'000, not its first bar at 9'992. A
  // stretch without bars is then not asked for again.
  EXPECT_EQ(ch.panel.oldest_history_ms, 5'000 * kCompareMin);
  // The next page ends before the last page's window.
  ch.panel.fetch_more_history();
  EXPECT_EQ(ch.history.requests.at(1).end_ms, 5'000 * kCompareMin - 1);
}

TEST(KlinePanelHistory, PagingStopsAtTimeZeroOrAfterThreeEmptyPages) {
  // A page that starts at 0 ends paging by itself, as nothing earlier can exist. Otherwise it
  // takes three empty pages in a row, and two leave paging open with or without a target.
  const struct {
    std::optional<std::int64_t> target;
    std::vector<std::int64_t> page_starts;  // empty pages, one after another
    bool exhausted;
  } cases[] = {
      {std::nullopt, {900, 800}, false},
      {std::nullopt, {900, 800, 700}, true},
      {std::nullopt, {0}, true},
      {100, {900, 800}, false},
      // three empty pages end paging even before a target is reached
      {100, {900, 800, 700}, true},
      {750, {900, 800, 700}, true},
  };
  for (const auto& c : cases) {
    CompareChart ch("BTC", 10);
    ch.panel.history_target_ms = c.target;
    for (std::size_t i = 0; i < c.page_starts.size(); ++i) {
      ch.panel.fetch_more_history();
      ASSERT_EQ(ch.history.requests.size(), i + 1);
      ch.history.deliver(i, HistoryPage{{}, c.page_starts[i]});
    }
    EXPECT_EQ(ch.panel.history_exhausted, c.exhausted) << c.page_starts.size();
    const auto asked = ch.history.requests.size();
    ch.panel.fetch_more_history();
    EXPECT_EQ(ch.history.requests.size(), asked + (c.exhausted ? 0 : 1));
  }
}

TEST(KlinePanelHistory, StaleOrFailedPagesChangeNoBars) {
  CompareChart ch("BTC", 10);
  ch.panel.fetch_more_history();
  // Assigning the field, rather than calling set_interval, leaves the request in flight, so the
  // page arrives and has to be refused on arrival.
  ch.panel.interval = "5m";  // the chart moved on
  ch.history.deliver(0, HistoryPage{minutes(9'000, 5), 8'000 * kCompareMin});
  // The flag must be cleared for a refused page too, or the next fetch would not start.
  EXPECT_FALSE(ch.panel.history_loading);
  EXPECT_EQ(ch.panel.candles->size(), 10u);
  EXPECT_FALSE(ch.panel.oldest_history_ms);

  ch.panel.interval = "1m";
  ch.panel.fetch_more_history();
  ch.history.deliver(1, std::unexpected(std::string("timeout")));
  EXPECT_FALSE(ch.panel.history_loading);
  // A failure says nothing about whether older bars exist, so it must not end paging.
  EXPECT_FALSE(ch.panel.history_exhausted);
  ch.panel.fetch_more_history();
  EXPECT_EQ(ch.history.requests.size(), 3u);  // tries again
}

TEST(KlinePanelCompare, CyclesTheReferenceMarkets) {
  // The order is BTC, ETH, SOL, HYPE without the chart's own coin, then off, then from the start
  // again.
  const struct {
    const char* coin;
    std::vector<std::optional<std::string>> presses;
  } cases[] = {
      {"BTC", {"ETH", "SOL", "HYPE", std::nullopt, "ETH"}},
      {"PURR", {"BTC", "ETH", "SOL", "HYPE", std::nullopt}},
      {"HYPE", {"BTC", "ETH", "SOL", std::nullopt}},
  };
  for (const auto& c : cases) {
    CompareChart ch(c.coin, 5);
    for (const auto& want : c.presses) {
      ch.panel.cycle_compare();
      EXPECT_EQ(ch.panel.compare_coin, want) << c.coin;
    }
  }
  // The chart switched to its reference: the next press turns it off, then starts over.
  CompareChart ch("BTC", 5);
  ch.panel.cycle_compare();
  // As the chart's own coin, ETH is no longer among the choices, so there is no next entry to move
  // to.
  ch.panel.coin = "ETH";
  ch.panel.cycle_compare();
  EXPECT_FALSE(ch.panel.compare_coin);
  ch.panel.cycle_compare();
  EXPECT_EQ(ch.panel.compare_coin, "BTC");
}

TEST(KlinePanelCompare, FetchedClosesLandOnlyForTheShownReference) {
  CompareChart ch("BTC", 5);
  ch.host.wall = 123'456;
  ch.panel.cycle_compare();  // ETH
  ASSERT_EQ(ch.history.requests.size(), 1u);
  EXPECT_EQ(ch.history.requests[0].coin, "ETH");
  EXPECT_EQ(ch.history.requests[0].interval, "1m");
  EXPECT_EQ(ch.history.requests[0].end_ms, 123'456);
  ch.history.deliver(0, HistoryPage{minutes(10'000, 3), 0});
  ASSERT_EQ(ch.panel.compare_series->size(), 3u);
  EXPECT_EQ(ch.panel.compare_series->at(10'001 * kCompareMin), 11);

  ch.panel.cycle_compare();  // SOL: the series is cleared and the ETH fetch stopped
  EXPECT_TRUE(ch.panel.compare_series->empty());
  ASSERT_EQ(ch.history.requests.size(), 2u);
  ch.panel.interval = "5m";  // a SOL page for 1m arriving after an interval change is dropped
  // The handle is still held at this point, so the page is delivered and it is the changed
  // interval that gets it refused.
  ch.history.deliver(1, HistoryPage{minutes(10'000, 3), 0});
  EXPECT_TRUE(ch.panel.compare_series->empty());
  ch.panel.cycle_compare();                                                 // HYPE
  EXPECT_FALSE(ch.history.deliver(1, HistoryPage{minutes(10'000, 3), 0}));  // its handle was dropped
}

}  // namespace
