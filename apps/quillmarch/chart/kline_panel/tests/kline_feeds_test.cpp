/*
 * Checks how a KlinePanel handles its feeds, timers and per-coin stores over its whole life.
 * Creating the panel loads the stores and then subscribes; a market change saves under the old
 * coin, loads the new one and subscribes again; dropping the panel saves and unsubscribes. Between
 * those points, book, trade and asset messages fill one-minute buckets, which are written back
 * about once a minute. The fakes log every load, save and subscription as text, so the tests can
 * compare exact order, and their clock moves only when a test moves it.
 */
#include <cmath>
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
using Strings = std::vector<std::string>;
constexpr std::int64_t kFeedQ = 900'000;
constexpr std::int64_t kMinuteMs = 60'000;

// Flat bars whose close equals their index, over the half-open range from to to.
std::vector<KlineBar> feed_run(std::int64_t from, std::int64_t to) {
  std::vector<KlineBar> out;
  for (std::int64_t i = from; i < to; ++i) {
    const double c = static_cast<double>(i);
    out.push_back({i * kFeedQ, c, c, c, c, 1});
  }
  return out;
}

// Price and size stay strings, so a test can pass text that does not parse.
hl_wss_trades::Trade trade(std::uint64_t tid, std::int64_t time, std::string px, std::string sz, bool buy) {
  return {"BTC", buy ? "B" : "A", std::move(px), std::move(sz), static_cast<std::uint64_t>(time), tid, "", {}};
}

hl_wss_l2book::WsBook book(std::vector<std::pair<std::string, std::string>> bids,
                           std::vector<std::pair<std::string, std::string>> asks) {
  hl_wss_l2book::WsBook b;
  b.coin = "BTC";
  // Both sides must exist even when one is empty: index 0 holds the bids and index 1 the asks.
  b.levels.resize(2);
  for (auto& [p, s] : bids) b.levels[0].push_back({p, s, 1});
  for (auto& [p, s] : asks) b.levels[1].push_back({p, s, 1});
  return b;
}

// Feeds, stores and host outlive the panel, so the saves of its drop can be looked at.
struct FeedChart {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  std::unique_ptr<KlinePanel> panel;
  explicit FeedChart(std::optional<std::string> address = std::nullopt) {
    // Address and marks are set before the panel is made, because its constructor already reads
    // them: the wallet feeds start only with an address, and mark_price is filled at once.
    feeds.address = std::move(address);
    feeds.marks["BTC"] = 100'000;
    feeds.marks["ETH"] = 3'000;
    panel = std::make_unique<KlinePanel>(host, feeds, stores);
  }
  KlinePanel& p() { return *panel; }
  void candle(CandleMsg msg) {
    // Looked up on each call, as a change of market or interval or a refresh replaces the
    // subscription.
    const auto& sub = FakeFeeds::live(feeds.candle_subs);
    sub.sink(sub.coin, sub.interval, std::move(msg));
  }
};

TEST(KlinePanelCreation, LoadsTheStoresThenStartsEveryFeedInOrder) {
  FeedChart ch;
  // The logs are compared whole, so an extra, missing or reordered call fails the test.
  EXPECT_EQ(ch.stores.log, (Strings{"load cvd BTC", "load tape BTC", "load liq BTC", "load oi BTC"}));
  EXPECT_EQ(ch.feeds.log,
            (Strings{"registry_feed", "candles BTC 15m", "book BTC", "registry_watch", "trades BTC", "ctx BTC"}));
  EXPECT_EQ(ch.host.live_timers(), 2u);
  EXPECT_EQ(ch.p().coin, "BTC");
  EXPECT_EQ(ch.p().interval, "15m");
  EXPECT_EQ(ch.p().interval_ms, kFeedQ);
  EXPECT_EQ(ch.p().market.sz_decimals, 5u);
  EXPECT_EQ(ch.p().mark_price, 100'000);
  EXPECT_EQ(ch.p().status, quillmarch::t("kline_status_loading"));
  // The CVD and tape stores remember the minute they were loaded in as partial.
  EXPECT_EQ(ch.p().cvd.cutoff_minute, ch.host.wall / kMinuteMs * kMinuteMs);

  FeedChart wallet("0xabc");
  EXPECT_EQ(wallet.feeds.log.back(), "orders 0xabc");
  EXPECT_EQ(wallet.feeds.log[wallet.feeds.log.size() - 2], "positions 0xabc");
}

TEST(KlinePanelCreation, DroppingThePanelSavesTheFourStoresOnceAndStopsEveryFeed) {
  FeedChart ch("0xabc");
  // Puts one bucket in the tape, so the save on drop has something to write that can be checked
  // below.
  ch.p().apply_trades("BTC", {trade(1, ch.host.wall + kMinuteMs, "100", "2", true)});
  ch.stores.log.clear();
  ch.panel.reset();
  EXPECT_EQ(ch.stores.log, (Strings{"save cvd BTC", "save tape BTC", "save liq BTC", "save oi BTC"}));
  EXPECT_EQ(ch.stores.tape_files["BTC"].buckets.size(), 1u);
  EXPECT_EQ(ch.host.live_timers(), 0u);
  // Counts cannot be negative, so a sum of 0 means that each kind of feed has stopped.
  EXPECT_EQ(FakeFeeds::live_count(ch.feeds.candle_subs) + FakeFeeds::live_count(ch.feeds.book_subs) +
                FakeFeeds::live_count(ch.feeds.trades_subs) + FakeFeeds::live_count(ch.feeds.ctx_subs) +
                FakeFeeds::live_count(ch.feeds.registry_subs) + FakeFeeds::live_count(ch.feeds.position_subs) +
                FakeFeeds::live_count(ch.feeds.order_subs),
            0u);
}

TEST(KlinePanelMarket, NewCoinSavesUnderTheOldCoinBeforeLoadingAndRestartsTheFeeds) {
  FeedChart ch;
  ch.candle(CandleSnapshot{feed_run(100, 200), 100 * kFeedQ});
  // Two minutes on, clear of the load minute, whose trades CVD does not count.
  const std::int64_t later = ch.host.wall + 2 * kMinuteMs;
  ch.p().apply_trades("BTC", {trade(1, later, "100", "2", true), trade(2, later, "100", "1", false)});
  ch.p().apply_book("BTC", book({{"100", "1"}}, {{"101", "1"}}));
  ch.p().apply_ctx("BTC", quillmarch::kline_oi::OiCtx{5.0, 0.0001});
  ch.p().compare_coin = "ETH";
  // A copy, so the BTC sink can still be called after the switch, as a message already under way
  // would do.
  const auto old_candles = FakeFeeds::live(ch.feeds.candle_subs);
  ch.stores.log.clear();
  ch.feeds.log.clear();

  ch.p().set_market({"ETH", "vorn", 4, false});
  // Each save has to come before the load that replaces the same series; otherwise BTC's data
  // would be lost or written under ETH. The tape and liquidity stores are handled as a pair, both
  // saved before either is loaded.
  EXPECT_EQ(ch.stores.log, (Strings{"save cvd BTC", "load cvd ETH", "save tape BTC", "save liq BTC", "load tape ETH",
                                    "load liq ETH", "save oi BTC", "load oi ETH"}));
  // The registry feed is missing here because it does not depend on the coin and keeps running.
  EXPECT_EQ(ch.feeds.log, (Strings{"candles ETH 15m", "book ETH", "trades ETH", "ctx ETH"}));
  // What was collected for BTC went to BTC's files.
  EXPECT_EQ(ch.stores.tape_files["BTC"].buckets.begin()->second, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(ch.stores.liq_files["BTC"].buckets.size(), 1u);
  EXPECT_EQ(ch.stores.cvd_files["BTC"].buckets.begin()->second, 1.0);
  EXPECT_EQ(ch.stores.oi_files["BTC"].buckets.size(), 1u);

  KlinePanel& p = ch.p();
  EXPECT_EQ(p.coin, "ETH");
  EXPECT_EQ(p.series_coin, "ETH");
  EXPECT_EQ(p.oi_coin, "ETH");
  EXPECT_EQ(p.market.sz_decimals, 4u);
  EXPECT_EQ(p.mark_price, 3'000);
  EXPECT_FALSE(p.funding_rate);
  EXPECT_FALSE(p.oi_live);
  EXPECT_FALSE(p.last_flow_ms);
  EXPECT_FALSE(p.compare_coin);  // the chart's own coin is no reference
  EXPECT_TRUE(p.candles->empty());
  EXPECT_TRUE(p.tape.buckets.empty());
  EXPECT_EQ(p.stream_state, 0);
  EXPECT_FALSE(old_candles.live());

  // A BTC message still in the old channel changes nothing and asks no repaint.
  const int repaints = ch.host.repaints;
  const auto bids = p.book_bids;
  old_candles.sink("BTC", "15m", CandleSnapshot{feed_run(0, 10), 0});
  // These calls go past the subscriptions, so it is the panel's own coin check that must reject
  // them.
  p.apply_book("BTC", book({{"1", "1"}}, {}));
  p.apply_trades("BTC", {trade(9, later, "1", "1", true)});
  p.apply_ctx("BTC", quillmarch::kline_oi::OiConnected{});
  EXPECT_TRUE(p.candles->empty());
  EXPECT_EQ(p.book_bids, bids);
  EXPECT_TRUE(p.tape.buckets.empty());
  EXPECT_FALSE(p.oi_live);
  EXPECT_EQ(ch.host.repaints, repaints);
}

TEST(KlinePanelMarket, SameCoinKeepsTheFeedsAndSeries) {
  FeedChart ch;
  ch.candle(CandleSnapshot{feed_run(100, 200), 100 * kFeedQ});
  ch.feeds.marks["BTC"] = 101'000;
  ch.feeds.log.clear();
  ch.stores.log.clear();
  // Same coin, but with 3 size decimals in place of 5: the market details and the mark are taken
  // over while bars, stores and feeds are left alone.
  ch.p().set_market({"BTC", "vorn", 3, false});
  EXPECT_TRUE(ch.feeds.log.empty());
  EXPECT_TRUE(ch.stores.log.empty());
  EXPECT_EQ(ch.p().candles->size(), 100u);
  EXPECT_EQ(ch.p().market.sz_decimals, 3u);
  EXPECT_EQ(ch.p().mark_price, 101'000);
}

TEST(KlinePanelInterval, ChangeResetsSeriesViewAndPagingAndRestartsTheCandleFeedOnly) {
  FeedChart ch;
  ch.candle(CandleSnapshot{feed_run(100, 2000), 100 * kFeedQ});
  KlinePanel& p = ch.p();
  // Moves view, paging, compare and replay away from their defaults, so the checks after the
  // change show a real reset.
  p.follow_latest = false;
  p.price_zoom = 2;
  p.history_exhausted = true;
  p.compare_coin = "ETH";
  p.enter_replay(500);
  ch.feeds.log.clear();

  // Choosing the current interval does nothing; the 1900 bars 100 to 1999 stay.
  p.set_interval("15m");
  EXPECT_TRUE(ch.feeds.log.empty());
  EXPECT_EQ(p.candles->size(), 1900u);

  p.set_interval("1h");
  // Book, trades and asset context do not depend on the interval, so those subscriptions go on.
  EXPECT_EQ(ch.feeds.log, (Strings{"candles BTC 1h"}));
  EXPECT_EQ(p.interval_ms, 3'600'000);
  EXPECT_TRUE(p.candles->empty());
  EXPECT_FALSE(p.replay);
  EXPECT_FALSE(p.replay_bars);
  EXPECT_TRUE(p.follow_latest);
  EXPECT_EQ(p.price_zoom, 1);
  EXPECT_EQ(p.visible_count, 180u);
  EXPECT_FALSE(p.oldest_history_ms);
  EXPECT_FALSE(p.history_exhausted);
  EXPECT_EQ(p.stream_state, 0);
  EXPECT_EQ(p.status, quillmarch::t("kline_status_loading"));
  // The compare series is fetched again for the new interval.
  ASSERT_FALSE(ch.feeds.requests.empty());
  EXPECT_EQ(ch.feeds.requests.back().coin, "ETH");
  EXPECT_EQ(ch.feeds.requests.back().interval, "1h");
  // A 15m message of the old feed is stale now.
  p.apply("BTC", "15m", CandleSnapshot{feed_run(0, 5), 0});
  EXPECT_TRUE(p.candles->empty());
}

TEST(KlinePanelRefresh, RestartsCandleAndBookFeedsAndMergesTheNextSnapshot) {
  FeedChart ch;
  ch.candle(CandleSnapshot{feed_run(100, 300), 100 * kFeedQ});
  // Set by hand to show that refresh clears it; left on, it would mark a page as still being
  // fetched.
  ch.p().history_loading = true;
  ch.feeds.log.clear();
  ch.p().refresh();
  EXPECT_EQ(ch.feeds.log, (Strings{"candles BTC 15m", "book BTC"}));
  EXPECT_EQ(ch.p().stream_state, 0);
  EXPECT_FALSE(ch.p().history_loading);
  // Unlike a change of interval, a refresh keeps the bars on screen until the new snapshot merges
  // in.
  EXPECT_EQ(ch.p().candles->size(), 200u);
  ch.candle(CandleSnapshot{feed_run(250, 310), 250 * kFeedQ});
  // Bars 100 to 249 make 150 and the snapshot adds 250 to 309, another 60.
  EXPECT_EQ(ch.p().candles->size(), 210u);  // bars before 250 stay
  EXPECT_EQ(ch.p().candles->front().open_time_ms, 100 * kFeedQ);
  // The snapshot's window starts later, at 250, and must not move the known start of history
  // forward.
  EXPECT_EQ(ch.p().oldest_history_ms, 100 * kFeedQ);
}

TEST(KlinePanelRuntimeState, ReportsPhaseStatusMarketAndBarCount) {
  using quillmarch::kline_panel::CandleFailed;
  using Phase = vorn_mcp::ui_control::UiRuntimePhase;
  FeedChart ch;
  auto s = ch.p().mcp_runtime_state();
  // The phase follows the candle stream: loading before the first snapshot, ready after it, error
  // after a failure.
  EXPECT_EQ(s.phase, Phase::Loading);
  EXPECT_EQ(s.coin, "BTC");
  EXPECT_EQ(s.interval, "15m");
  EXPECT_FALSE(s.address);
  EXPECT_EQ(s.item_count, 0u);
  ch.candle(CandleSnapshot{feed_run(0, 7), 0});
  ch.p().smart_money_address = "0xabc";
  s = ch.p().mcp_runtime_state();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.item_count, 7u);
  // The reported address is the panel's smart_money_address, empty until set.
  EXPECT_EQ(s.address, "0xabc");
  ch.candle(CandleFailed{"boom"});
  s = ch.p().mcp_runtime_state();
  EXPECT_EQ(s.phase, Phase::Error);
  EXPECT_EQ(s.status, ch.p().status);
}

TEST(KlinePanelBook, SumsSkipUnusableLevelsThatTheListsKeep) {
  FeedChart ch;
  const int repaints = ch.host.repaints;
  // Of the bids only 100 x 2 counts: the others have a zero price, a size that does not parse and
  // a negative size. The asks give 101 x 1 + 102 x 3 = 407.
  ch.p().apply_book("BTC", book({{"100", "2"}, {"0", "5"}, {"99", "abc"}, {"98", "-1"}}, {{"101", "1"}, {"102", "3"}}));
  KlinePanel& p = ch.p();
  ASSERT_EQ(p.book_bids->size(), 4u);
  // The zero-price level stays in the list, so the list and the sum follow different rules.
  EXPECT_EQ((*p.book_bids)[1], (std::pair<double, double>{0, 5}));
  EXPECT_EQ(p.book_asks->size(), 2u);
  const auto& bucket = p.liquidity.buckets.at(ch.host.wall / kMinuteMs * kMinuteMs);
  EXPECT_DOUBLE_EQ(bucket.bid_notional, 200);
  EXPECT_DOUBLE_EQ(bucket.ask_notional, 101 + 306);
  EXPECT_TRUE(p.liquidity.covered.contains(ch.host.wall / kMinuteMs * kMinuteMs));
  EXPECT_EQ(p.last_flow_ms, ch.host.wall);
  EXPECT_EQ(ch.host.repaints, repaints + 1);

  // Errors and other coins are dropped.
  p.apply_book("BTC", quillmarch::orderbook_data::BookResult{std::string("WebSocket closed")});
  p.apply_book("ETH", book({{"1", "1"}}, {}));
  EXPECT_EQ(p.book_bids->size(), 4u);
  EXPECT_EQ(ch.host.repaints, repaints + 1);

  // At most 200 levels a side are kept, and only those count.
  std::vector<std::pair<std::string, std::string>> deep;
  // Prices fall from 1000 to 751, and the cap of 200 levels leaves 1000 to 801.
  for (int i = 0; i < 250; ++i) deep.push_back({std::to_string(1000 - i), "1"});
  // Moves to a new minute, so this book gets a bucket apart from the first one.
  ch.host.wall += kMinuteMs;
  p.apply_book("BTC", book(deep, {}));
  EXPECT_EQ(p.book_bids->size(), 200u);
  // The sum of 1000 down to 801 is 200 terms averaging 900.5, or 180,100.
  EXPECT_DOUBLE_EQ(p.liquidity.buckets.at(ch.host.wall / kMinuteMs * kMinuteMs).bid_notional, (1000 + 801) * 100.0);
}

TEST(KlinePanelTrades, NormalisedTradesFillCvdAndTapeAndTheLoadMinuteStaysUncovered) {
  FeedChart ch;
  KlinePanel& p = ch.p();
  const std::int64_t load_minute = ch.host.wall / kMinuteMs * kMinuteMs;
  // Trades of the load minute and a bad one: nothing counts in CVD, the load minute is not covered.
  p.apply_trades("BTC", {trade(1, ch.host.wall, "100", "1", true), trade(2, ch.host.wall, "0", "1", true),
                         trade(3, ch.host.wall, "100", "x", false)});
  EXPECT_TRUE(p.cvd.buckets.empty());
  EXPECT_TRUE(p.cvd.covered.empty());
  EXPECT_TRUE(p.tape.covered.empty());
  // The tape does count the valid buy of the load minute, though the minute is not marked as
  // covered; the two bad trades are left out.
  EXPECT_EQ(p.tape.buckets.at(load_minute), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  // The first batch saved CVD (60 s since the never-saved start).
  EXPECT_EQ(ch.stores.count("save cvd BTC"), 1u);

  ch.host.wall += kMinuteMs;
  const std::int64_t next = load_minute + kMinuteMs;
  p.apply_trades("BTC", {trade(4, ch.host.wall, "100", "2", true), trade(5, ch.host.wall, "100", "0.5", false)});
  // Buys add and sells subtract: 2 - 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(p.cvd.buckets.at(next), 1.5);
  EXPECT_TRUE(p.cvd.covered.contains(next));
  EXPECT_TRUE(p.tape.covered.contains(next));
  EXPECT_EQ(p.last_flow_ms, ch.host.wall);
  // Exactly 60 s have passed since the first save, and that is already enough for the next.
  EXPECT_EQ(ch.stores.count("save cvd BTC"), 2u);
  ch.host.wall += 30'000;  // within a minute of the last save: no save
  p.apply_trades("BTC", {trade(6, ch.host.wall, "100", "1", true)});
  EXPECT_EQ(ch.stores.count("save cvd BTC"), 2u);
  p.apply_trades("ETH", {trade(7, ch.host.wall, "100", "1", true)});
  // The clock is now 50 s into the same minute, so BTC's buy of 1 joins the bucket, 1.5 + 1. The
  // ETH trade adds nothing.
  EXPECT_DOUBLE_EQ(p.cvd.buckets.at(next), 2.5);
}

TEST(KlinePanelAssetCtx, LiveFlagFundingAndOpenInterestWithSavesOncePerMinute) {
  FeedChart ch;
  KlinePanel& p = ch.p();
  const int repaints = ch.host.repaints;
  p.apply_ctx("BTC", quillmarch::kline_oi::OiConnected{});
  EXPECT_TRUE(p.oi_live);
  p.apply_ctx("BTC", quillmarch::kline_oi::OiDisconnected{});
  EXPECT_FALSE(p.oi_live);
  // Connecting and disconnecting only flip the flag; they ask for no repaint.
  EXPECT_EQ(ch.host.repaints, repaints);

  p.apply_ctx("BTC", quillmarch::kline_oi::OiCtx{std::nullopt, 0.0002});
  // Data implies a working feed, so a context event sets the flag again without a Connected
  // message.
  EXPECT_TRUE(p.oi_live);
  EXPECT_EQ(p.funding_rate, 0.0002);
  p.apply_ctx("BTC", quillmarch::kline_oi::OiCtx{7.0, std::nullopt});
  EXPECT_EQ(p.funding_rate, 0.0002);  // kept when an event carries none
  EXPECT_EQ(p.oi.buckets.at(ch.host.wall / kMinuteMs * kMinuteMs), 7.0);
  EXPECT_EQ(ch.stores.count("save oi BTC"), 1u);
  p.apply_ctx("BTC", quillmarch::kline_oi::OiCtx{8.0, std::nullopt});
  // The second value falls in the same minute as the first save, so it waits in memory.
  EXPECT_EQ(ch.stores.count("save oi BTC"), 1u);
  // One repaint for each of the three context events, whichever fields they carried.
  EXPECT_EQ(ch.host.repaints, repaints + 3);
}

TEST(KlinePanelTimers, HeartbeatOnlyWhileLiveAndStoreTickRepaintsEverySecond) {
  FeedChart ch;
  KlinePanel& p = ch.p();
  // Leaves a known open interest of 7 and then a dead feed, so a heartbeat that ignored the flag
  // would have a value to copy.
  p.apply_ctx("BTC", quillmarch::kline_oi::OiCtx{7.0, std::nullopt});
  p.apply_ctx("BTC", quillmarch::kline_oi::OiDisconnected{});
  const int repaints = ch.host.repaints;
  ch.host.advance(3 * kMinuteMs);
  EXPECT_EQ(p.oi.buckets.size(), 1u);           // no heartbeat while the feed is down
  EXPECT_EQ(ch.host.repaints, repaints + 180);  // the 1 s tick repaints without data
  // Tape and liquidity saved once a minute: at the first tick, then every 60 s.
  EXPECT_EQ(ch.stores.count("save tape BTC"), 3u);
  EXPECT_EQ(ch.stores.count("save liq BTC"), 3u);

  p.apply_ctx("BTC", quillmarch::kline_oi::OiConnected{});
  // Read after the reconnect, so only saves made while the clock advances are counted.
  const auto saves = ch.stores.count("save oi BTC");
  ch.host.advance(2 * kMinuteMs);
  // Carried into each quiet minute the two minutes touch (the clock starts 20 s into one).
  EXPECT_EQ(p.oi.buckets.size(), 4u);
  EXPECT_EQ(ch.stores.count("save oi BTC"), saves + 2);
}

TEST(KlinePanelRegistry, MarkAndNameChangesRepaintOthersDoNot) {
  FeedChart ch;
  KlinePanel& p = ch.p();
  const auto& watch = FakeFeeds::live(ch.feeds.registry_subs);
  int repaints = ch.host.repaints;
  // The registry's message carries no data; the panel reads name and mark again and compares them
  // with what it holds.
  watch.sink();
  EXPECT_EQ(ch.host.repaints, repaints);  // nothing changed
  ch.feeds.names["BTC"] = "Bitcoin";
  watch.sink();
  EXPECT_EQ(p.display_name, "Bitcoin");
  EXPECT_EQ(ch.host.repaints, ++repaints);
  // A mark that disappears is a change too: mark_price becomes empty instead of keeping the old
  // number.
  ch.feeds.marks.erase("BTC");
  watch.sink();
  EXPECT_FALSE(p.mark_price);
  EXPECT_EQ(ch.host.repaints, ++repaints);
}

TEST(KlinePanelWallet, RaysFromTheFirstMatchingPositionAndTheCoinsOrders) {
  FeedChart none;
  // Without an address the panel does not subscribe to positions at all, and its ray list is empty
  // but not null.
  EXPECT_TRUE(none.feeds.position_subs.empty());
  EXPECT_TRUE(none.p().rays->empty());

  FeedChart ch("0xabc");
  KlinePanel& p = ch.p();
  quillmarch::account_data::PositionRow eth, btc_lower, btc_second;
  eth.coin = "ETH";
  eth.size = "1";
  eth.entry_px = "3000";
  // Lower case on purpose: coins are matched without regard to case, here and for the order "Btc"
  // below.
  btc_lower.coin = "btc";
  btc_lower.size = "0.5";
  btc_lower.is_long = true;
  btc_lower.entry_px = "100000";
  btc_lower.liquidation_px = "80000";
  btc_second.coin = "BTC";
  btc_second.size = "9";
  btc_second.entry_px = "1";
  FakeFeeds::live(ch.feeds.position_subs).sink({eth, btc_lower, btc_second});
  ASSERT_TRUE(p.ray_position);
  // The row of size 9 matches BTC as well, but the first match wins.
  EXPECT_EQ(p.ray_position->size, "0.5");
  FakeFeeds::live(ch.feeds.order_subs).sink({{"Btc", "99000", "0.1", true}, {"ETH", "2000", "1", false}});
  // The ETH order is filtered out, so its price never reaches the BTC chart.
  ASSERT_EQ(p.open_orders.size(), 1u);
  // Orders first, then entry, then liquidation; prices with 6 - 5 decimals.
  ASSERT_EQ(p.rays->size(), 3u);
  EXPECT_EQ((*p.rays)[0].label, "BUY 0.1 @ 99000.0");
  EXPECT_EQ((*p.rays)[1].label, "LONG 0.5 @ 100000.0");
  EXPECT_EQ((*p.rays)[2].kind, quillmarch::kline_rays::RayKind::Liquidation);

  // A market change clears the wallet's rays until the feeds deliver for the new coin.
  p.set_market({"ETH", "vorn", 4, false});
  // BTC's entry and liquidation prices would be meaningless on ETH's price scale.
  EXPECT_FALSE(p.ray_position);
  EXPECT_TRUE(p.rays->empty());
}

}  // namespace
