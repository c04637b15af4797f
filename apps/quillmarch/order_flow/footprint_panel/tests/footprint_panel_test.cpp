/*
 * Drives the footprint panel's model without a network, a clock or a screen. A fake host supplies
 * a settable time and counts repaints, and fake sources record each feed or back-fill request with
 * its sink, so a test plays the part of the network. Messages go in through apply, apply_backfill
 * or a recorded sink; the effect is read from the status, the repaint count and the store inside
 * with_store. The panel answers to a coin, a timeframe and a generation, and many cases change one
 * of these and expect silence.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <quillmarch/footprint_panel.hpp>

namespace {

namespace fp = quillmarch::footprint_panel;
using fp::FeedMsg;
using fp::StatusKind;
using fp::Timeframe;

// The clock stands at 600'000 ms, the start of minute 10, until a test moves it. Tick callbacks
// are kept but not run here: tests call panel->tick() themselves, so no repaint comes from a
// timer.
struct FootprintFakeHost : fp::FootprintHost {
  int repaints = 0;
  std::int64_t now = 10 * 60'000;
  std::vector<std::function<void()>> tickers;
  void repaint() override { ++repaints; }
  std::int64_t now_ms() override { return now; }
  fp::TaskHandle every(std::chrono::milliseconds, std::function<void()> tick) override {
    tickers.push_back(std::move(tick));
    return std::make_shared<int>(0);
  }
};

// Each request is recorded in order, so the index in feeds or backfills tells which one a test is
// looking at. The panel gets a plain handle whose release stands for cancelling the work.
struct FootprintFakeSources : fp::FootprintSources {
  struct Feed {
    std::string coin;
    Timeframe tf;
    FeedSink sink;
    std::weak_ptr<int> alive;
  };
  struct Backfill {
    std::string coin;
    std::int64_t lookback;
    BackfillSink sink;
  };
  std::vector<Feed> feeds;
  std::vector<Backfill> backfills;
  fp::TaskHandle feed(const std::string& coin, Timeframe tf, FeedSink sink) override {
    auto h = std::make_shared<int>(0);
    // The record keeps a weak_ptr, so the returned handle is the only owner. Storing h as a
    // shared_ptr would keep it alive, and the expired() checks could not see that the panel let go
    // of an old feed.
    feeds.push_back({coin, tf, std::move(sink), h});
    return h;
  }
  fp::TaskHandle backfill(const std::string& coin, std::int64_t lookback, BackfillSink sink) override {
    backfills.push_back({coin, lookback, std::move(sink)});
    return std::make_shared<int>(0);
  }
};

// Price and size stay text, as in the trade message, so that a test can pass values such as "nan"
// or "bad" that do not give a usable number.
hl_wss_trades::Trade footprint_trade(std::uint64_t tid, std::int64_t t, std::string px, std::string sz = "1",
                                     std::string side = "B") {
  hl_wss_trades::Trade tr;
  tr.coin = "BTC";
  tr.side = std::move(side);
  tr.px = std::move(px);
  tr.sz = std::move(sz);
  tr.time = static_cast<std::uint64_t>(t);
  tr.tid = tid;
  return tr;
}

FeedMsg trades(std::vector<hl_wss_trades::Trade> list) { return fp::TradesMsg{std::move(list)}; }
FeedMsg candles(std::vector<quillmarch::kline_data::KlineBar> list) { return fp::CandlesMsg{std::move(list)}; }
// High and low lie one above and one below the price, open and close on it. A NaN volume stands
// for a missing one.
quillmarch::kline_data::KlineBar candle(std::int64_t t, double price, double volume = 10) {
  return {t, price, price + 1, price - 1, price, volume};
}

struct FootprintModel : ::testing::Test {
  // Members are initialised in this order, and create needs both fakes, so panel must stay last.
  std::shared_ptr<FootprintFakeHost> host = std::make_shared<FootprintFakeHost>();
  std::shared_ptr<FootprintFakeSources> sources = std::make_shared<FootprintFakeSources>();
  std::shared_ptr<fp::FootprintPanel> panel = fp::FootprintPanel::create(host, sources);
  std::size_t bars() {
    return panel->with_store([](auto& s) { return s.bars.size(); });
  }
  std::uint64_t revision() {
    return panel->with_store([](auto& s) { return s.revision; });
  }
  double tick() {
    return panel->with_store([](auto& s) { return s.tick; });
  }
};

TEST_F(FootprintModel, StartsOnBtcOneMinuteLoadingWithItsFeedAndTicker) {
  EXPECT_EQ(panel->coin(), "BTC");
  EXPECT_EQ(panel->timeframe(), Timeframe::M1);
  EXPECT_EQ(panel->status(), "Loading…");
  EXPECT_EQ(panel->status_kind(), StatusKind::Loading);
  // Creating the panel is enough to open the feed and register the ticker; no refresh or paint is
  // needed first. The tick of 1.0 below is the value before any price has seeded the store.
  ASSERT_EQ(sources->feeds.size(), 1U);
  EXPECT_EQ(sources->feeds[0].coin, "BTC");
  EXPECT_EQ(host->tickers.size(), 1U);
  EXPECT_EQ(tick(), 1.0);
}

TEST_F(FootprintModel, StaleCoinOrTimeframeChangesNothingNotEvenARepaint) {
  // Counted after construction, so the comparison covers just the three calls below.
  const int before = host->repaints;
  panel->apply("ETH", Timeframe::M1, trades({footprint_trade(1, 600'000, "100")}));
  panel->apply("BTC", Timeframe::M5, candles({candle(0, 100)}));
  // An error for another timeframe must not put the current one into the Error status either.
  panel->apply("BTC", Timeframe::M5, fp::TradesMsg{std::unexpected(std::string("boom"))});
  EXPECT_EQ(host->repaints, before);
  EXPECT_EQ(bars(), 0U);
  EXPECT_FALSE(panel->seeded());
  EXPECT_EQ(panel->status_kind(), StatusKind::Loading);
}

TEST_F(FootprintModel, SeedingFromTradesKeepsTheGenerationFromCandlesRaisesIt) {
  // Neither "nan" nor "0" can seed the tick, yet the message proves the feed works: the status
  // turns Live while the store stays unseeded.
  panel->apply("BTC", Timeframe::M1, trades({footprint_trade(1, 600'000, "nan"), footprint_trade(2, 600'000, "0")}));
  EXPECT_FALSE(panel->seeded());
  EXPECT_EQ(tick(), 1.0);
  EXPECT_EQ(panel->status_kind(), StatusKind::Live);
  EXPECT_EQ(panel->status(), "BTC · LIVE · cells accumulate from open");
  // The unusable first price is passed over and 100000 seeds: 100000 × 1.5e-5 = 1.5, raised to the
  // tick 2. One bar results, because the bad trade adds none.
  panel->apply("BTC", Timeframe::M1,
               trades({footprint_trade(3, 600'000, "bad"), footprint_trade(4, 600'000, "100000")}));
  EXPECT_TRUE(panel->seeded());
  EXPECT_EQ(tick(), 2.0);
  EXPECT_EQ(panel->generation(), 0U);
  EXPECT_EQ(bars(), 1U);

  panel->reset();
  EXPECT_EQ(panel->generation(), 1U);
  // The last candle's close is 0: the one before seeds.
  panel->apply("BTC", Timeframe::M1, candles({candle(0, 3), {60'000, 5, 5, 5, 0, 1}}));
  EXPECT_TRUE(panel->seeded());
  EXPECT_NEAR(tick(), 5e-5, 1e-12);
  EXPECT_EQ(panel->generation(), 2U);
}

TEST_F(FootprintModel, CandleMergeAndOneBackfillPerStore) {
  const std::int64_t m = 60'000;
  // The bar at 5 min starts with no volume, which the second snapshot can then supply. Seeding
  // from this list is also what starts the back-fill.
  panel->apply("BTC", Timeframe::M1, candles({candle(2 * m, 100), candle(5 * m, 100, std::nan(""))}));
  ASSERT_EQ(bars(), 2U);
  ASSERT_EQ(sources->backfills.size(), 1U);
  // Six one-minute bars: 6 × 60'000 ms.
  EXPECT_EQ(sources->backfills[0].lookback, 360'000);
  // A live trade adds to the newest bar; a second snapshot fills what is missing only.
  panel->apply("BTC", Timeframe::M1, trades({footprint_trade(1, 5 * m + 10, "100")}));
  const int repaints = host->repaints;
  panel->apply("BTC", Timeframe::M1,
               candles({candle(m, 90), candle(3 * m, 90), {5 * m, 50, 50, 50, 50, 7}, candle(6 * m, 110, 3)}));
  EXPECT_GT(host->repaints, repaints);
  // A failing ASSERT inside this lambda returns from the lambda alone; the test body then goes on
  // with the checks below it.
  panel->with_store([&](auto& s) {
    ASSERT_EQ(s.bars.size(), 4U);  // 1m prepended, 3m (between) dropped, 6m appended
    EXPECT_EQ(s.bars[0].open_ms, m);
    EXPECT_DOUBLE_EQ(s.bars[2].close, 100);  // its own prices kept
    EXPECT_EQ(s.bars[2].candle_volume, 7);   // a missing volume filled
    EXPECT_EQ(s.bars[3].open_ms, 6 * m);
    EXPECT_EQ(s.bars[3].candle_volume, 3);  // closed at 7 min, before now (10 min)
  });
  EXPECT_EQ(sources->backfills.size(), 1U);
  // An empty list: bars and revision unchanged, still Live and repainted.
  const auto rev = revision();
  const int r2 = host->repaints;
  panel->apply("BTC", Timeframe::M1, candles({}));
  EXPECT_EQ(revision(), rev);
  EXPECT_GT(host->repaints, r2);
  EXPECT_EQ(panel->status_kind(), StatusKind::Live);
}

TEST_F(FootprintModel, ErrorsShowTheTextAndKeepTheBarsRefreshReturnsToLoading) {
  panel->apply("BTC", Timeframe::M1, trades({footprint_trade(1, 600'000, "100")}));
  panel->apply("BTC", Timeframe::M1, fp::TradesMsg{std::unexpected(std::string("WebSocket closed"))});
  EXPECT_EQ(panel->status_kind(), StatusKind::Error);
  EXPECT_EQ(panel->status(), "Error: WebSocket closed");
  EXPECT_EQ(bars(), 1U);
  // Unlike reset, refresh keeps the bars and the seed: it replaces the feed and shows Loading
  // until the new one delivers.
  panel->refresh();
  EXPECT_EQ(panel->status_kind(), StatusKind::Loading);
  EXPECT_EQ(sources->feeds.size(), 2U);
  EXPECT_TRUE(sources->feeds[0].alive.expired());  // the old feed was dropped
  EXPECT_EQ(bars(), 1U);
  EXPECT_TRUE(panel->seeded());
}

TEST_F(FootprintModel, TickMultiplierCyclesAndRebuckets) {
  panel->apply("BTC", Timeframe::M1,
               trades({footprint_trade(1, 600'000, "1"), footprint_trade(2, 600'001, "2"),
                       footprint_trade(3, 600'002, "3"), footprint_trade(4, 600'003, "4")}));
  // Seeded from price 1: tick 1.5e-5 → 2e-5; put the bar on keys 1..4 with tick 1 instead.
  panel->with_store([](auto& s) {
    s.tick = 1;
    s.bars[0].levels = {{1, {0, 1}}, {2, {0, 1}}, {3, {0, 1}}, {4, {0, 2}}};
    s.bars[0].poc = 4;
  });
  // The multiplier doubles from 1 up to 8. Each step merges the stored levels in place, without a
  // new feed.
  for (const std::uint32_t want : {2U, 4U, 8U}) {
    panel->cycle_tick_mult();
    EXPECT_EQ(panel->tick_mult(), want);
    if (want == 2) {
      // Checked at the first step alone, since later steps merge these levels further. Key k goes
      // to k / 2 rounded up, and volumes add up: 1 + 1 = 2 and 1 + 2 = 3.
      panel->with_store([](auto& s) {
        EXPECT_EQ(s.tick, 2);
        EXPECT_EQ(s.bars[0].levels.size(), 2U);
        EXPECT_EQ(s.bars[0].levels.at(1)[1], 2);  // keys 1, 2 -> 1
        EXPECT_EQ(s.bars[0].levels.at(2)[1], 3);  // keys 3, 4 -> 2
        EXPECT_FALSE(s.bars[0].poc);              // forming: no point of control until finalized
      });
    }
  }
  const auto feeds = sources->feeds.size();
  // From 8 the cycle wraps to 1. Merged levels cannot be split again, so the bars are emptied and
  // a new feed is opened to collect finer ones.
  panel->cycle_tick_mult();
  EXPECT_EQ(panel->tick_mult(), 1U);
  EXPECT_EQ(bars(), 0U);
  EXPECT_EQ(panel->status_kind(), StatusKind::Loading);
  EXPECT_EQ(sources->feeds.size(), feeds + 1);
}

TEST_F(FootprintModel, WheelZoomWhateverTheDeltaAndOverrideRules) {
  panel->wheel(1, 50);  // before the first paint: nothing
  EXPECT_FALSE(panel->y_override());
  panel->set_bounds({0, 0, 100, 122});  // plot height 100
  panel->wheel(0, 50);
  EXPECT_FALSE(panel->y_override());
  // A positive delta narrows the range to 0.85 of its width around the price under the pointer:
  // 0.5 ± 0.425 gives 0.075 and 0.925. The size of the delta does not matter, only its sign.
  panel->wheel(120, 50);  // empty store: automatic range (0, 1), anchor 0.5
  ASSERT_TRUE(panel->y_override());
  EXPECT_NEAR(panel->y_override()->first, 0.075, 1e-12);
  EXPECT_NEAR(panel->y_override()->second, 0.925, 1e-12);
  panel->wheel(-0.01, 50);
  EXPECT_NEAR(panel->y_override()->second - panel->y_override()->first, 0.85 * 1.18, 1e-12);
  // Zooming in until the range would be too narrow keeps the last range.
  std::pair<double, double> last{};
  // 300 steps would shrink the width by 0.85^300, about 7e-22, so the lower limit is surely
  // reached. From there on each wheel step leaves the range as it was, which makes last equal to
  // the final range.
  for (int i = 0; i < 300; ++i) {
    last = *panel->y_override();
    panel->wheel(1, 50);
  }
  EXPECT_EQ(*panel->y_override(), last);
  EXPECT_GE(last.second - last.first, 1e-9 * 0.85);
  // A drag step that is not finite keeps the range.
  panel->press(-3e38f, false);
  panel->move(10, 3e38f);
  EXPECT_EQ(*panel->y_override(), last);
  EXPECT_TRUE(panel->hover());
  // An ordinary drag shifts both ends; a double click returns to the automatic range.
  panel->press(50, false);
  panel->move(10, 60);
  EXPECT_NEAR(panel->y_override()->first - last.first, 0.1 * (last.second - last.first), 1e-15);
  panel->press(60, true);
  EXPECT_FALSE(panel->y_override());
  EXPECT_FALSE(panel->dragging());
  panel->leave();
  EXPECT_FALSE(panel->hover());
}

TEST_F(FootprintModel, TimeframeAndMarketChangesReset) {
  const int repaints = host->repaints;
  panel->set_timeframe(Timeframe::M1);  // the current one: nothing at all
  panel->set_market({"BTC", "", 0, false});
  EXPECT_EQ(host->repaints, repaints);
  EXPECT_EQ(panel->generation(), 0U);
  EXPECT_EQ(sources->feeds.size(), 1U);
  panel->set_timeframe(Timeframe::H1);
  EXPECT_EQ(panel->generation(), 1U);
  EXPECT_EQ(sources->feeds.back().tf, Timeframe::H1);
  panel->set_market({"ETH", "", 0, false});
  EXPECT_EQ(sources->feeds.back().coin, "ETH");
  EXPECT_EQ(sources->feeds.back().tf, Timeframe::H1);
  EXPECT_TRUE(sources->feeds[0].alive.expired());
  // The old feed's late messages are dropped.
  sources->feeds[0].sink({{"BTC", Timeframe::M1, trades({footprint_trade(1, 600'000, "100")})}});
  EXPECT_EQ(bars(), 0U);
}

TEST_F(FootprintModel, BackfillAppliesOnlyToTheStoreItWasStartedFor) {
  host->now = 10 * 60'000;
  panel->apply("BTC", Timeframe::M1, candles({candle(9 * 60'000, 100)}));
  ASSERT_EQ(sources->backfills.size(), 1U);
  // Read after the candles, because seeding from them raises the generation and the back-fill
  // belongs to the raised one.
  const auto gen = panel->generation();
  using quillmarch::depth_store::TradeRow;
  const fp::BackfillResult result{
      {{1, 9 * 60'000 + 1, 100, 1, true}, {2, 9 * 60'000 + 2, 101, 2, false}}, {540}, 600'000};
  // Empty or absent: nothing.
  const auto rev = revision();
  sources->backfills[0].sink(std::nullopt);
  sources->backfills[0].sink(fp::BackfillResult{{}, {}, 1});
  EXPECT_EQ(revision(), rev);
  // Minutes only: merged, status text unchanged.
  const auto status = panel->status();
  // The status text counts back-filled trades, so a result with minutes alone extends the coverage
  // and leaves the text.
  sources->backfills[0].sink(fp::BackfillResult{{}, {539}, 1});
  EXPECT_EQ(panel->status(), status);
  EXPECT_TRUE(panel->with_store([](auto& s) { return s.covered_minutes.contains(539); }));
  sources->backfills[0].sink(result);
  EXPECT_EQ(panel->status(), "BTC · LIVE · 2 trades backfilled from local recording");
  EXPECT_EQ(panel->status_kind(), StatusKind::Live);
  // The sizes 1 and 2 add up to 3; the candle's own volume of 10 is kept apart from the traded
  // volumes.
  panel->with_store([](auto& s) { EXPECT_DOUBLE_EQ(s.bars.back().sell_volume + s.bars.back().buy_volume, 3); });
  // A stale generation, coin or timeframe is dropped.
  panel->apply_backfill(gen + 1, "BTC", Timeframe::M1, result);
  panel->apply_backfill(gen, "ETH", Timeframe::M1, result);
  panel->apply_backfill(gen, "BTC", Timeframe::M5, result);
  panel->reset();
  const auto rev2 = revision();
  // Coin and timeframe match again here, so the generation raised by reset is all that keeps the
  // old result out of the emptied store.
  panel->apply_backfill(gen, "BTC", Timeframe::M1, result);
  EXPECT_EQ(revision(), rev2);
  EXPECT_EQ(bars(), 0U);
}

TEST_F(FootprintModel, TickerMarksLiveMinutesAndRepaintsOnlyOnChange) {
  host->now = 100 * 60'000 + 5;
  panel->tick();  // loading: no minute
  EXPECT_FALSE(panel->with_store([](auto& s) { return s.first_live_minute.has_value(); }));
  panel->apply("BTC", Timeframe::M1, trades({footprint_trade(1, 100 * 60'000, "100")}));
  // 6'060'000 ms is minute 101 since the epoch, the key expected in covered_minutes.
  host->now = 101 * 60'000;
  int r = host->repaints;
  panel->tick();
  EXPECT_EQ(host->repaints, r + 1);  // revision moved
  panel->with_store([](auto& s) { EXPECT_TRUE(s.covered_minutes.contains(101)); });
  r = host->repaints;
  // Same minute again: it is already in the set, the revision stays, and so no repaint is asked
  // for.
  panel->tick();
  EXPECT_EQ(host->repaints, r);
  EXPECT_EQ(panel->seen_revision(), revision());
}

}  // namespace
