/*
 * Builds frames from a panel fed by fakes and checks the input a painter would receive. Tests set
 * panel fields such as zoom, scroll and hover directly, or push candles and books through the fake
 * feeds, then call frame() and read the window and the input from the result. The later tests look
 * at what is kept between frames: the stored price range and the caches for TD marks, VWAP and
 * indicators. They compare pointers, since an equal pointer shows reuse and a different one shows
 * a new computation.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>
#include <quillmarch/kline_vwap.hpp>

#include "fake_host.hpp"
#include "frame_fixture.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FedChart;
using kline_panel_testing::flat_bars;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFrameNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kFrameT0 = 1'700'000'100LL / 900 * 900'000;

// List 0 holds the bids and list 1 the asks, so both must exist before either is filled. Prices
// travel as text and are read as numbers further on.
hl_wss_l2book::WsBook frame_book(const char* bid, const char* ask) {
  hl_wss_l2book::WsBook b;
  b.coin = "BTC";
  b.levels.resize(2);
  b.levels[0].push_back({bid, "1", 1});
  b.levels[1].push_back({ask, "2", 1});
  return b;
}

// The bars across are the zoom raised to at least 6, then cut to the series length, so a series of
// 3 gives 3. The window runs from the floor of the scroll to the ceiling of scroll plus across,
// end excluded and capped at n: 79.5 + 20 = 99.5 gives end 100, the right edge, while 78.5 gives
// 99, one bar short.
TEST(KlineFrame, VisibleWindowKeepsAtLeastSixBarsAndAFractionBelowOne) {
  const struct {
    std::size_t n;
    float visible, scroll;
    float across;
    std::size_t first, end;
    float frac;
    bool right_edge;
  } cases[] = {
      {3, 180, 0, 3, 0, 3, 0, true},
      {100, 2, 0, 6, 0, 6, 0, false},
      {100, 20, 10.999999f, 20, 10, 31, 0.999999f, false},
      {100, 20, 500, 20, 99, 100, 0, true},  // beyond the newest bar: that bar stays visible
      {100, 20, 80.5f, 20, 80, 100, 0.5f, true},
      {100, 20, 79.5f, 20, 79, 100, 0.5f, true},
      {100, 20, 78.5f, 20, 78, 99, 0.5f, false},
  };
  for (const auto& c : cases) {
    FedChart ch;
    ch.snapshot(kFrameT0, c.n);
    ch.panel.visible_bars = c.visible;
    ch.panel.scroll_x = c.scroll;
    const auto f = ch.frame();
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->window.bars_across, c.across) << c.n << " " << c.scroll;
    EXPECT_EQ(f->window.first_index, c.first) << c.scroll;
    EXPECT_EQ(f->window.end_index, c.end) << c.scroll;
    EXPECT_EQ(f->window.bar_frac, c.frac) << c.scroll;
    EXPECT_EQ(f->window.at_right_edge, c.right_edge) << c.scroll;
    EXPECT_EQ(f->input.bars.size(), c.end - c.first);
    EXPECT_EQ(f->input.first_index, c.first);
    EXPECT_EQ(f->input.project_live_volume, c.right_edge);
  }
  // Without candles there is no frame at all, so a caller has to test the result before reading
  // it.
  FedChart empty;
  EXPECT_FALSE(empty.frame());
}

TEST(KlineFrame, LivePriceOnlyAtTheRightEdgeOutsideReplayAndPositiveFinite) {
  const struct {
    double mark;
    bool scrolled_back, replay;
    bool live;
  } cases[] = {
      {150, false, false, true},   {150, true, false, false}, {150, false, true, false},
      {0, false, false, false},    {-3, false, false, false}, {kFrameNan, false, false, false},
      {kInf, false, false, false},
  };
  for (const auto& c : cases) {
    FedChart ch;
    ch.snapshot(kFrameT0, 300);
    ch.panel.mark_price = c.mark;
    if (c.replay) ch.panel.enter_replay(260);
    if (c.scrolled_back) {
      ch.panel.follow_latest = false;
      ch.panel.scroll_x = 10;
    }
    const auto f = ch.frame();
    EXPECT_EQ(f->input.live_price.has_value(), c.live) << c.mark;
    if (c.live) {
      EXPECT_EQ(f->input.live_price, 150);
      EXPECT_EQ(f->input.price_hi, 150);  // the live price widens the fit
    } else {
      // The bars' own highs stay under 120, so a price that is not live must leave no trace in the
      // fit either.
      EXPECT_LT(f->input.price_hi, 120);
    }
  }
}

TEST(KlineFrame, StoredRangeOnlyGrowsUntilCleared) {
  FedChart ch;
  auto bars = flat_bars(kFrameT0, 900'000, 100);
  bars[10].high = 500;
  bars[90].low = kFrameNan;  // skipped
  bars[91].low = 50;
  ch.panel.candles = std::make_shared<const std::vector<KlineBar>>(bars);
  ch.panel.visible_bars = 20;
  ch.panel.follow_latest = false;
  // Twenty bars from 80 cover 80 to 99. That takes in the NaN low of bar 90 and the low of 50 in
  // bar 91, but not the high of 500 in bar 10.
  ch.panel.scroll_x = 80;
  auto f = ch.frame();
  EXPECT_EQ(f->input.price_lo, 50);
  EXPECT_EQ(f->input.price_hi, 110);
  ASSERT_TRUE(ch.panel.price_range);

  ch.panel.scroll_x = 5;  // a higher high widens the stored range
  f = ch.frame();
  EXPECT_EQ(f->input.price_lo, 50);
  EXPECT_EQ(f->input.price_hi, 500);
  ch.panel.scroll_x = 60;  // panning back does not narrow it
  f = ch.frame();
  EXPECT_EQ(f->input.price_hi, 500);
  ch.panel.mark_price = 900;  // nor does the live price, which only widens it at the right edge
  ch.panel.scroll_x = 99;
  f = ch.frame();
  EXPECT_EQ(f->input.price_hi, 900);
  ch.panel.scroll_x = 60;
  f = ch.frame();
  // Bars 60 to 79 do not reach the right edge, so the live price no longer counts here; the 900
  // remains because the widened range was stored.
  EXPECT_EQ(f->input.price_hi, 900);

  ch.panel.auto_fit_price();  // cleared: fitted afresh
  f = ch.frame();
  // The mark is still 900, but this window is off the right edge, so the new fit sees only the
  // bars' own 99 to 110.
  EXPECT_EQ(f->input.price_hi, 110);
  EXPECT_EQ(f->input.price_lo, 99);

  // A window without a finite value stores nothing and hands the open ends over as they are.
  FedChart nan;
  std::vector<KlineBar> holes(10, KlineBar{kFrameT0, kFrameNan, kFrameNan, kFrameNan, kFrameNan, 0});
  for (std::size_t i = 0; i < holes.size(); ++i)
    holes[i].open_time_ms = kFrameT0 + static_cast<std::int64_t>(i) * 900'000;
  nan.panel.candles = std::make_shared<const std::vector<KlineBar>>(holes);
  f = nan.frame();
  EXPECT_FALSE(nan.panel.price_range);
  // A minimum search starts at +infinity and a maximum search at -infinity, and with no finite
  // value neither moves. Code that reads this input must expect a low above the high.
  EXPECT_EQ(f->input.price_lo, kInf);
  EXPECT_EQ(f->input.price_hi, -kInf);
}

TEST(KlineFrame, InputTakesHoverCursorBookAndCompareFromThePanel) {
  FedChart ch;
  ch.snapshot(kFrameT0, 100);
  ch.panel.visible_bars = 6;
  ch.panel.follow_latest = false;
  ch.panel.scroll_x = 3.5f;
  ch.panel.hover_point = Point{200, 120};
  // Scroll 3.5 with 6 bars across gives the window 3 to 10, end excluded. The painter gets the
  // hover relative to its start: bar 5 becomes 2, bar 9 becomes 6, and bar 10 falls outside.
  const struct {
    std::optional<std::size_t> hovered;
    std::optional<std::size_t> want;
  } hover[] = {{5, 2}, {12, std::nullopt}, {3, 0}, {9, 6}, {10, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& h : hover) {
    ch.panel.hovered_bar = h.hovered;
    const auto f = ch.frame();
    EXPECT_EQ(f->window.end_index, 10u);
    EXPECT_EQ(f->input.hovered_bar, h.want);
  }
  // The last hover case left no bar hovered, so the cursor depends on the pointer position and the
  // crosshair switch, not on the hovered bar.
  auto f = ch.frame();
  ASSERT_TRUE(f->input.cursor);
  EXPECT_EQ(f->input.cursor->x, 200);
  ch.panel.show_crosshair = false;
  f = ch.frame();
  EXPECT_FALSE(f->input.cursor);

  // The book reaches the painter, except during a replay.
  const auto& sub = FakeFeeds::live(ch.feeds.book_subs);
  sub.sink("BTC", quillmarch::orderbook_data::BookResult(frame_book("99", "101")));
  f = ch.frame();
  ASSERT_EQ(f->input.book_bids.size(), 1u);
  EXPECT_EQ(f->input.book_asks[0].first, 101);
  ch.panel.enter_replay(50);
  f = ch.frame();
  EXPECT_TRUE(f->input.book_bids.empty());
  EXPECT_TRUE(f->input.book_asks.empty());
  // The comparison below expects an entry for each of the 100 bars, so the replay has to end
  // first.
  ch.panel.exit_replay();

  // Compare: base close x (1 + p / 100) from the first visible bar both series price.
  ch.panel.compare_coin = "ETH";
  auto other = std::make_shared<std::map<std::int64_t, double>>();
  // Refers into the series the panel holds, and stays valid because nothing below replaces the
  // candles.
  const auto& bars = *ch.panel.candles;
  (*other)[bars[4].open_time_ms] = 2000;
  (*other)[bars[5].open_time_ms] = 2100;
  (*other)[bars[7].open_time_ms] = 1900;
  ch.panel.compare_series = other;
  ch.panel.follow_latest = false;
  ch.panel.scroll_x = 3;
  f = ch.frame();
  ASSERT_EQ(f->input.compare_line.size(), 100u);
  // Bar 3 opens the window but has no ETH price, so bar 4 is the base: 2100 / 2000 is +5 % and
  // 1900 / 2000 is -5 %, applied to bar 4's own close. The line is indexed from the start of the
  // series, unlike the hovered bar.
  const double base = bars[4].close;
  EXPECT_FALSE(f->input.compare_line[3]);
  EXPECT_DOUBLE_EQ(*f->input.compare_line[4], base);
  EXPECT_DOUBLE_EQ(*f->input.compare_line[5], base * 1.05);
  EXPECT_FALSE(f->input.compare_line[6]);
  EXPECT_DOUBLE_EQ(*f->input.compare_line[7], base * 0.95);
  // No bar at any of the chart's open times: no line.
  ch.panel.compare_series = std::make_shared<const std::map<std::int64_t, double>>(
      std::map<std::int64_t, double>{{bars[4].open_time_ms + 1, 5.0}});
  f = ch.frame();
  EXPECT_TRUE(f->input.compare_line.empty());
}

TEST(KlineFrame, TdAndVwapFollowTheSeriesNotTheView) {
  FedChart ch("BTC", "1m");
  ch.snapshot(kFrameT0, 400, kFrameT0);
  auto f = ch.frame();
  // Holding these pointers keeps the old results alive, so a new result cannot reuse their address
  // and the inequality checks below prove a recompute.
  const auto td = ch.panel.td_cache->marks;
  const auto vwap = ch.panel.vwap_cache->bands;
  ASSERT_TRUE(td && vwap);
  EXPECT_EQ(f->input.td_marks, td.get());
  EXPECT_EQ(f->input.vwap, vwap.get());

  // Pan, zoom and hover reuse both.
  ch.panel.follow_latest = false;
  ch.panel.scroll_x = 40;
  ch.panel.hovered_bar = 45;
  ch.panel.visible_bars = 33;
  f = ch.frame();
  EXPECT_EQ(ch.panel.td_cache->marks, td);
  EXPECT_EQ(ch.panel.vwap_cache->bands, vwap);
  // Switching TD off and on with the same bars reuses the marks.
  ch.panel.show_td = false;
  f = ch.frame();
  EXPECT_EQ(f->input.td_marks, nullptr);
  ch.panel.show_td = true;
  f = ch.frame();
  EXPECT_EQ(ch.panel.td_cache->marks, td);

  // A live close recomputes both.
  auto last = ch.panel.candles->back();
  last.close += 0.25;
  ch.update(last);
  f = ch.frame();
  EXPECT_NE(ch.panel.td_cache->marks, td);
  EXPECT_NE(ch.panel.vwap_cache->bands, vwap);

  // So does a prepended history page.
  const auto td2 = ch.panel.td_cache->marks;
  const auto vwap2 = ch.panel.vwap_cache->bands;
  ch.panel.fetch_more_history();
  ASSERT_EQ(ch.feeds.requests.size(), 1u);
  // Sixty one-minute bars end right before the oldest one, without overlap, so 400 + 60 = 460.
  ch.feeds.deliver(0, HistoryPage{flat_bars(kFrameT0 - 60 * 60'000, 60'000, 60), kFrameT0 - 60 * 60'000});
  f = ch.frame();
  EXPECT_EQ(ch.panel.candles->size(), 460u);
  EXPECT_NE(ch.panel.td_cache->marks, td2);
  EXPECT_NE(ch.panel.vwap_cache->bands, vwap2);
}

TEST(KlineFrame, AnAbsentVwapIsCachedUntilTheKeyChanges) {
  FedChart ch("BTC", "1d");
  // Rounded down to a whole UTC day, so the daily bars open at midnight.
  ch.snapshot(kFrameT0 / 86'400'000 * 86'400'000, 30);
  auto f = ch.frame();
  // A cache entry with null bands means computed and found absent, which is different from having
  // no entry yet.
  ASSERT_TRUE(ch.panel.vwap_cache);
  EXPECT_FALSE(ch.panel.vwap_cache->bands);  // no session VWAP on daily bars
  EXPECT_EQ(f->input.vwap, nullptr);
  // Stands in for a computation: an unchanged key must hand back what the cache holds.
  auto marker = std::make_shared<const quillmarch::kline_vwap::VwapBands>();
  ch.panel.vwap_cache->bands = marker;
  f = ch.frame();
  EXPECT_EQ(f->input.vwap, marker.get());
  auto last = ch.panel.candles->back();
  last.close += 1;
  ch.update(last);
  f = ch.frame();
  EXPECT_EQ(f->input.vwap, nullptr);
}

TEST(KlineFrame, IndicatorSetOnePerSeriesKeyAllFourSlotsAlways) {
  FedChart ch;
  ch.snapshot(kFrameT0, 200);
  const auto set = ch.panel.indicator_set();
  // Index 3 is the last of the four slots. Slots are filled whether shown or not, which is why
  // toggling visibility can reuse the set.
  ASSERT_EQ(set->ma[3].size(), 200u);
  ch.panel.ma_slots[1].visible = !ch.panel.ma_slots[1].visible;
  ch.panel.hovered_bar = 3;
  ch.panel.scroll_x = 20;
  ch.frame();
  EXPECT_EQ(ch.panel.indicator_set(), set);
  auto last = ch.panel.candles->back();
  last.close += 1;
  ch.update(last);
  const auto next = ch.panel.indicator_set();
  EXPECT_NE(next, set);
  EXPECT_EQ(ch.panel.indicator_set(), next);
  const auto f = ch.frame();
  // The input carries a plain pointer that owns nothing; it must name the very set the cache
  // holds.
  EXPECT_EQ(f->input.indicators, ch.panel.indicator_cache->set.get());
  // A candle reset drops the indicator and TD caches.
  ch.panel.set_interval("1h");
  EXPECT_FALSE(ch.panel.indicator_cache);
  EXPECT_FALSE(ch.panel.td_cache);
}

TEST(KlineFrame, HeikinAshiBarsAreDrawnAndFitted) {
  FedChart ch;
  ch.snapshot(kFrameT0, 50);
  ch.panel.style = kStyleHeikinAshi;
  const auto f = ch.frame();
  ASSERT_NE(f->drawn, f->series);
  // The drawn and the real bars are cut to the same window, so one index addresses both.
  EXPECT_EQ(f->input.drawn_bars.size(), f->input.bars.size());
  EXPECT_NE(f->input.drawn_bars.front().open, f->input.bars.front().open);
  // The frame keeps its series alive whatever the panel does next.
  const auto* first = f->input.bars.data();
  // The panel lets go of its candles here. Reading the bars afterwards works because the frame
  // owns a share of the series.
  ch.panel.set_interval("1h");
  EXPECT_EQ(f->input.bars.data(), first);
  EXPECT_EQ(f->series->size(), 50u);
}

TEST(KlineFrame, NewMarketDropsTheOldBook) {
  FedChart ch;
  ch.snapshot(kFrameT0, 50);
  FakeFeeds::live(ch.feeds.book_subs).sink("BTC", quillmarch::orderbook_data::BookResult(frame_book("99", "101")));
  ASSERT_EQ(ch.panel.book_bids->size(), 1u);
  ch.panel.set_market({"ETH", "", 4, false});
  EXPECT_TRUE(ch.panel.book_bids->empty());
  EXPECT_TRUE(ch.panel.book_asks->empty());
  // The market change leaves no candles, and without them there would be no frame to check.
  ch.snapshot(kFrameT0, 50);
  const auto f = ch.frame();
  EXPECT_TRUE(f->input.book_bids.empty());
}

}  // namespace
