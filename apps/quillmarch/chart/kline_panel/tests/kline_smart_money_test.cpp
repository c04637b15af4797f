/*
 * Feeds a wallet's rounds and orders into a chart and checks what reaches the drawn frame. The
 * overlay goes in through set_smart_money_overlay; each frame then holds round spans and order
 * markers, which the panel keeps in two caches with different reasons to rebuild. A focus on a
 * round or an order highlights its match, dims the other markers and moves the view. If the
 * candles for a focus are not there yet it stays pending, and once framed it is remembered, so
 * that a resend does not move the view again.
 */
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"
#include "frame_fixture.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FedChart;
using kline_panel_testing::flat_bars;
using quillmarch::kline_overlay::Order;
using quillmarch::kline_overlay::Round;
using quillmarch::kline_overlay::RoundFocus;
using quillmarch::kline_render::OrderMarker;
constexpr std::int64_t kQ = 900'000;
// The integer division puts the start on a 15-minute boundary, as bar open times must be. It is
// quarter number 1888889, which leaves 1 when divided by 4, so bar 0 opens a quarter past an hour;
// the interval test depends on that.
constexpr std::int64_t kT0 = 1'700'000'100LL / 900 * kQ;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a BTC order; sz may be negative, zero or not finite, since several tests need fills with
// such sizes.
Order order(std::int64_t time, std::uint64_t oid, std::string dir, double px, double sz, double start = 0,
            std::string side = "") {
  Order o;
  o.time = static_cast<std::uint64_t>(time);
  o.coin = "BTC";
  o.oid = oid;
  o.side = std::move(side);
  o.direction = std::move(dir);
  o.px = px;
  o.sz = sz;
  o.start_position = start;
  return o;
}

// Builds a round whose missing start or end stays unset. An unset end does not imply an open
// round: open is a flag of its own, and one test uses a closed round without an end time.
Round round_trip(std::string coin, std::optional<std::int64_t> start, std::optional<std::int64_t> end, double entry,
                 std::optional<double> exit, std::vector<std::uint64_t> ids, bool open = false, bool is_long = true) {
  Round r;
  r.coin = std::move(coin);
  if (start) r.opened_at_ms = static_cast<std::uint64_t>(*start);
  if (end) r.closed_at_ms = static_cast<std::uint64_t>(*end);
  r.entry_px = entry;
  r.exit_px = exit;
  r.order_ids = std::move(ids);
  r.is_open = open;
  r.is_long = is_long;
  return r;
}

// Makes the focus that belongs to a round: its time span, coin and order ids, plus the wallet.
// Tests compare the panel's focus with this value, so both sides must be built from the same
// round.
RoundFocus focus_of(const Round& r, std::string wallet = "0xabc") {
  return {r.opened_at_ms, r.closed_at_ms, std::move(wallet), "note", r.coin, r.order_ids};
}

// A 15-minute chart that has already received n candles from kT0 on, so tests can place rounds and
// orders by bar index.
struct SmChart : FedChart {
  explicit SmChart(std::string coin = "BTC", std::size_t n = 400) : FedChart(std::move(coin), "15m") {
    snapshot(kT0, n, kT0);
  }
  // Sends a complete overlay, with the orders grouped by coin as the panel expects them. A second
  // call replaces the first, which is how the tests imitate a resend.
  void overlay(std::vector<Round> rounds, std::vector<Order> orders, std::optional<RoundFocus> focus = std::nullopt,
               std::string wallet = "0xabc") {
    std::map<std::string, std::vector<Order>> by_coin;
    for (auto& o : orders) by_coin[o.coin].push_back(std::move(o));
    panel.set_smart_money_overlay({std::move(wallet), "note", std::move(rounds), std::move(by_coin), std::move(focus)});
  }
  std::vector<OrderMarker> markers() {
    return std::vector<OrderMarker>(frame()->input.markers.begin(), frame()->input.markers.end());
  }
  // Indexes the live candles, not the shortened series of a replay, so an index names the same bar
  // before and after a replay is entered.
  std::int64_t bar(std::size_t i) const { return (*panel.candles)[i].open_time_ms; }
};

TEST(KlineSmartMoney, OrderMarkerAttrs) {
  const struct {
    const char* label;
    double value;
    bool buy, below;
  } cases[] = {
      {"空翻多", 2.0, true, false}, {"空翻多", -1.0, false, false}, {"平空", 5, false, false},
      {"平空", -5, false, false},   {"买入", -1, true, false},      {"买入现货", 0, true, false},
      {"卖出", 1, false, true},     {"卖出现货", 1, false, true},   {"加仓(多)", -1, true, false},
      {"加仓(空)", 1, true, true},  {"减仓(多)", 1, false, true},   {"减仓(空)", 1, false, false},
      {"开多", -1, true, false},    {"开空", 1, false, true},       {"平多", 1, true, true},
      {"多翻空", 1, true, true},    {"???", 0, true, false},        {"???", -0.5, false, false},
  };
  for (const auto& c : cases) {
    const auto [buy, below] = KlinePanel::order_marker_attrs(c.label, c.value);
    EXPECT_EQ(buy, c.buy) << c.label << " " << c.value;
    EXPECT_EQ(below, c.below) << c.label << " " << c.value;
  }
}

// Prices are weighted by absolute size. The "开多" fills give (100 * 1 + 110 * 3) / 4 = 107.5, the
// zero-size fill adding nothing; the "加仓(多)" fills give (100 * 1 + 200 * 3) / 4 = 175 although one
// size is negative. A group is one label within one candle.
TEST(KlineSmartMoney, FillsOfABucketBecomeOneWeightedMarker) {
  SmChart ch;
  const std::int64_t b = ch.bar(100);
  ch.overlay({}, {order(b + 60'000, 1, "开多", 100, 1), order(b + 120'000, 2, "开多", 110, 3),
                  order(b + 600'000, 3, "开多", 120, 0), order(b + 10, 4, "加仓(多)", 100, 1),
                  order(b + 20, 5, "加仓(多)", 200, -3, 1)});
  const auto m = ch.markers();
  ASSERT_EQ(m.size(), 2u);
  // Same bucket: groups in label byte order ("加" before "开").
  EXPECT_EQ(m[0].label, "加 ×2");
  EXPECT_DOUBLE_EQ(m[0].price, 175);
  EXPECT_EQ(m[1].label, "开多 107.50");
  EXPECT_DOUBLE_EQ(m[1].price, 107.5);
  // A group is stamped with the open time of its candle, not with the time of any of its fills.
  EXPECT_EQ(m[1].time, static_cast<std::uint64_t>(b));
  EXPECT_TRUE(m[1].buy);
  EXPECT_FALSE(m[1].below);
  EXPECT_FALSE(m[1].dimmed);
}

TEST(KlineSmartMoney, MarkerPriceTextAndGroupsWithoutUsableSize) {
  // From 1000 up a price has one decimal, at 10 two and at 0.1 four; below 0.1 it turns to an
  // exponent without zero padding, as in 5.0000e-2. The rows 1000 and 0.1 sit on the edges and
  // belong to the plain side.
  const struct {
    double px;
    std::vector<double> sizes;
    const char* label;  // none: no marker
  } cases[] = {
      {1234.56, {1}, "开空 1234.6"},
      {2000, {1}, "开空 2000.0"},
      {1000, {1}, "开空 1000.0"},
      {10, {1}, "开空 10.00"},
      {0.5, {1}, "开空 0.5000"},
      {0.1, {1}, "开空 0.1000"},
      {0.012345, {1}, "开空 1.2345e-2"},
      {0.05, {1}, "开空 5.0000e-2"},
      {0.00001, {2}, "开空 1.0000e-5"},
      {100, {0, 0}, nullptr},
      {100, {1, kNan}, nullptr},
      {100, {kInf, 1}, nullptr},
      {100, {1, -kInf}, nullptr},
      {kNan, {1}, nullptr},
      {-3, {1}, nullptr},
  };
  for (const auto& c : cases) {
    SmChart ch("BTC", 50);
    std::vector<Order> orders;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      orders.push_back(order(ch.bar(10), i + 1, "开空", c.px, c.sizes[i]));
    ch.overlay({}, orders);
    const auto m = ch.markers();
    // One NaN or infinite size drops the whole group and not just that fill, because the total
    // weight is no longer usable. Sizes that sum to zero and a NaN or negative price have the same
    // result.
    if (!c.label) {
      EXPECT_TRUE(m.empty()) << c.px;
      continue;
    }
    ASSERT_EQ(m.size(), 1u) << c.px;
    EXPECT_EQ(m[0].label, c.label);
    EXPECT_FALSE(m[0].buy);
    EXPECT_TRUE(m[0].below);
  }
}

TEST(KlineSmartMoney, MarkerCaptionsByLabelAndASpanFocusEndingOnAnOrder) {
  SmChart ch;
  const std::int64_t b = ch.bar(100), c = ch.bar(200);
  ch.overlay(
      {}, {order(b, 1, "平多", 100, 1), order(b + 5, 2, "平多", 200, 3), order(c, 3, "加仓(空)", 50, 1),
           order(c + 1, 4, "加仓(空)", 60, 1), order(c + 2, 5, "加仓(空)", 70, 1), order(c + 3, 6, "加仓(空)", 80, 1)});
  auto m = ch.markers();
  ASSERT_EQ(m.size(), 2u);
  // The caption depends on the label and not on the number of fills: two "平多" fills show their
  // mean, (100 + 200 * 3) / 4 = 175, while "加仓" groups show a count.
  EXPECT_EQ(m[0].label, "平多 175.00");
  EXPECT_DOUBLE_EQ(m[0].price, 175);
  EXPECT_EQ(m[1].label, "加 ×4");
  // A span focus without order ids: an order exactly at its end focuses its group, the rest dim.
  Round span = round_trip("BTC", b - 10, b + 5, 100, 200, {});
  // The overlay was sent without rounds, so the focus itself carries all that is needed to pick
  // the orders.
  ch.panel.set_smart_money_focus(focus_of(span));
  m = ch.markers();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].focused && !m[0].dimmed);
  EXPECT_TRUE(m[1].dimmed && !m[1].focused);
}

// Fills of the focused order leave their candle's group and become one marker of their own, so the
// focus cannot highlight other orders that share the candle.
TEST(KlineSmartMoney, OrderFocusPullsItsFillsOutAndDimsTheRest) {
  SmChart ch;
  const std::int64_t b = ch.bar(200);
  auto twap = round_trip("BTC", ch.bar(150), ch.bar(160), 100, 105, {77});
  twap.twap_summary = true;
  ch.overlay({twap}, {order(b, 1, "开多", 100, 1), order(b + 5, 9, "平空", 101, 1, 0, "B"),
                      order(b + 7, 9, "平空", 102, 1, 0, "B"), order(ch.bar(300), 2, "平多", 99, 1)});
  // Wallet case differs from the overlay's on purpose. Time and order id together name the fill:
  // two fills carry id 9, and b + 5 picks the first.
  ch.panel.set_smart_money_order_focus({"0xABC", "n", "BTC", b + 5, 9});
  const auto m = ch.markers();
  // No round holds the order (the TWAP round ended before it): the view frames its time.
  ASSERT_EQ(m.size(), 5u);
  // A TWAP round contributes a marker for each of its two ends, beside those of the orders.
  EXPECT_EQ(m[0].label, "TWAP≈买入");
  EXPECT_EQ(m[1].label, "TWAP≈卖出");
  EXPECT_EQ(m[2].label, "开多 100.00");
  EXPECT_EQ(m[3].label, "买入");  // the focused order at its exact time
  EXPECT_EQ(m[3].time, static_cast<std::uint64_t>(b + 5));
  // The price of the fill at the focused time, not the mean of both fills, which would be 101.5.
  // Its side "B" makes it a buy, though the "平空" label alone would not.
  EXPECT_EQ(m[3].price, 101);
  EXPECT_TRUE(m[3].selected && m[3].focused && !m[3].dimmed && m[3].buy && !m[3].below);
  EXPECT_EQ(m[4].label, "平多 99.00");
  for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_TRUE(m[i].dimmed && !m[i].focused) << i;
  // The view moved to the order.
  EXPECT_FALSE(ch.panel.follow_latest);
  EXPECT_FALSE(ch.panel.pending_order_focus);
}

// An order that lies in a TWAP round moves the focus to that round as a whole. The ids are left
// empty so that the time span does the matching, although the round does list 78.
TEST(KlineSmartMoney, OrderFocusInsideATwapRoundFocusesItWithoutIds) {
  SmChart ch;
  auto twap = round_trip("BTC", ch.bar(150), ch.bar(160), 100, 105, {77, 78});
  twap.twap_summary = true;
  ch.overlay({round_trip("BTC", ch.bar(10), ch.bar(20), 90, 95, {1}), twap}, {order(ch.bar(155), 78, "开多", 100, 1)});
  ch.panel.set_smart_money_order_focus({"0xabc", "n", "BTC", ch.bar(155), 78});
  ASSERT_TRUE(ch.panel.round_focus);
  EXPECT_TRUE(ch.panel.round_focus->order_ids.empty());
  EXPECT_EQ(ch.panel.round_focus->span_start_ms, twap.opened_at_ms);
  EXPECT_EQ(ch.panel.framed_round_focus, ch.panel.round_focus);
  EXPECT_FALSE(ch.panel.pending_order_focus);
  const auto f = ch.frame();
  ASSERT_EQ(f->input.rounds.size(), 2u);
  EXPECT_FALSE(f->input.rounds[0].focused);
  EXPECT_TRUE(f->input.rounds[1].focused);
  EXPECT_TRUE(f->input.rounds[1].approximate);
  EXPECT_LE(f->window.first_index, 150u);
  // end_index is exclusive, so 161 is the least value that still shows bar 160, where the round
  // ends.
  EXPECT_GE(f->window.end_index, 161u);
}

// Seven rounds go in and five come out: the one opened after the newest bar and the one on ETH are
// not drawn, so the spans below have shifted indices, with partial_open at 3 and lost at 4.
TEST(KlineSmartMoney, RoundSpansEndLiveClosedOrAtTheNewestBar) {
  SmChart ch("BTC", 300);
  ch.panel.mark_price = 120;
  const std::int64_t last = ch.bar(299);
  auto partial_open = round_trip("BTC", ch.bar(50), std::nullopt, 100, std::nullopt, {5}, true);
  partial_open.partial = true;
  auto lost = round_trip("BTC", ch.bar(200), ch.bar(270), 100, 90, {6});
  lost.pnl = -10;
  ch.overlay({round_trip("BTC", ch.bar(10), std::nullopt, 120, std::nullopt, {1}, true),         // live long, even
              round_trip("BTC", ch.bar(10), std::nullopt, 120, std::nullopt, {2}, true, false),  // live short, even
              round_trip("BTC", ch.bar(20), std::nullopt, 100, std::nullopt, {3}, false),        // closed at T
              round_trip("BTC", last + kQ, std::nullopt, 100, std::nullopt, {4}, true),          // after the newest bar
              partial_open, lost, round_trip("ETH", ch.bar(5), std::nullopt, 1, std::nullopt, {8}, true)},
             {});
  auto f = ch.frame();
  ASSERT_EQ(f->input.rounds.size(), 5u);
  const auto& r = f->input.rounds;
  // An open round is valued at the mark price. Entry and mark are both 120 here, and breaking even
  // counts as a win for a long as well as for a short.
  EXPECT_TRUE(r[0].open && r[0].win);
  EXPECT_EQ(r[0].exit_price, 120);
  EXPECT_EQ(r[0].exit_time, static_cast<std::uint64_t>(last));
  EXPECT_TRUE(r[1].open && r[1].win);
  EXPECT_FALSE(r[2].open);
  EXPECT_EQ(r[2].exit_time, static_cast<std::uint64_t>(last));
  EXPECT_EQ(r[2].exit_price, 100);  // no exit price: the entry
  EXPECT_TRUE(r[3].open && r[3].approximate);
  EXPECT_FALSE(r[4].win);
  EXPECT_EQ(r[4].exit_price, 90);

  // The round cache follows the price; a mark change invalidates it.
  const auto spans = ch.panel.round_cache->spans;
  // Nothing has changed between the two frames, so the second must reuse the cached spans.
  f = ch.frame();
  EXPECT_EQ(ch.panel.round_cache->spans, spans);
  ch.panel.mark_price = 121;
  f = ch.frame();
  EXPECT_NE(ch.panel.round_cache->spans, spans);
  EXPECT_EQ(f->input.rounds[0].exit_price, 121);

  // In a replay: the open unreconciled round is left out, an open round ends at the replay's
  // newest bar with its close, and a round that ended later is drawn live up to that bar.
  ch.panel.enter_replay(220);
  f = ch.frame();
  const auto& bars = *ch.panel.replay_bars;
  ASSERT_EQ(f->input.rounds.size(), 4u);
  EXPECT_TRUE(f->input.rounds[0].open);
  // During a replay the close of its newest bar takes the place of the mark price, which is still
  // 121; otherwise the chart would show a price from after the replayed moment.
  EXPECT_EQ(f->input.rounds[0].exit_price, bars.back().close);
  EXPECT_EQ(f->input.rounds[0].exit_time, static_cast<std::uint64_t>(bars.back().open_time_ms));
  EXPECT_TRUE(f->input.rounds[3].open);  // the lost round ends at bar 270, after the replay's newest
  EXPECT_EQ(f->input.rounds[3].exit_time, static_cast<std::uint64_t>(bars.back().open_time_ms));
}

// The two caches depend on different things. Markers are grouped by candle and must be rebuilt for
// a new interval, whereas spans hold plain times and prices and stay valid while the newest bar
// and price are the same.
TEST(KlineSmartMoney, IntervalChangeRebuildsMarkersNotSpans) {
  SmChart ch("BTC", 400);
  ch.overlay({round_trip("BTC", ch.bar(10), ch.bar(20), 100, 110, {1})},
             {order(ch.bar(100) + 3 * kQ / 15, 1, "开多", 100, 1)});
  ch.frame();
  const auto spans = ch.panel.round_cache->spans;
  const auto markers = ch.panel.marker_cache->markers;
  ASSERT_EQ(markers->size(), 1u);
  // An hour chart whose newest bar opens when the 15-minute one's did.
  const std::int64_t newest = ch.bar(399);
  // Carried over to the hour chart, so that neither the newest bar's time nor its price gives the
  // round cache a reason to rebuild. Bar 399 is quarter number 1889288, a multiple of 4, and so
  // opens on a full hour.
  const double close = (*ch.panel.candles)[399].close;
  ch.panel.set_interval("1h");
  std::vector<KlineBar> hours = flat_bars(newest - 99 * 3'600'000, 3'600'000, 100);
  hours.back().close = close;
  const auto& sub = kline_panel_testing::FakeFeeds::live(ch.feeds.candle_subs);
  sub.sink("BTC", "1h", CandleSnapshot{hours, hours.front().open_time_ms});
  const auto f = ch.frame();
  EXPECT_EQ(ch.panel.round_cache->spans, spans);
  EXPECT_NE(ch.panel.marker_cache->markers, markers);
  ASSERT_EQ(f->input.markers.size(), 1u);
  // Bar 100 opens a quarter past an hour, so the marker's time must have moved back by 15 minutes.
  EXPECT_EQ(f->input.markers[0].time % 3'600'000, 0u);
}

TEST(KlineSmartMoney, FocusOnAnotherCoinWaitsForThatChart) {
  SmChart ch("BTC", 400);
  // Times are written from kT0 because the chart still holds BTC candles; the ETH candles sent
  // later start at the same time, which puts this round on bars 100 to 110.
  const auto eth = round_trip("ETH", kT0 + 100 * kQ, kT0 + 110 * kQ, 2000, 2100, {1, 2});
  ch.overlay({eth}, {});
  ch.panel.set_smart_money_focus(focus_of(eth));
  EXPECT_EQ(ch.panel.round_focus, focus_of(eth));
  EXPECT_TRUE(ch.panel.pending_round_focus);
  EXPECT_TRUE(ch.panel.follow_latest);  // the view did not move
  auto f = ch.frame();
  EXPECT_TRUE(f->input.markers.empty());
  for (const auto& m : f->input.markers) EXPECT_FALSE(m.dimmed);

  ch.panel.set_market({"ETH", "", 4, false});
  // Changing the market is not enough to frame the round: the focus waits until the ETH candles
  // have arrived.
  EXPECT_TRUE(ch.panel.pending_round_focus);
  ch.snapshot(kT0, 400, kT0);
  EXPECT_FALSE(ch.panel.pending_round_focus);
  EXPECT_EQ(ch.panel.framed_round_focus, focus_of(eth));
  EXPECT_FALSE(ch.panel.follow_latest);
  f = ch.frame();
  EXPECT_LE(f->window.first_index, 100u);
  EXPECT_GE(f->window.end_index, 111u);
  ASSERT_EQ(f->input.rounds.size(), 1u);
  EXPECT_TRUE(f->input.rounds[0].focused);
  // A candle reset forgets what was framed.
  ch.panel.set_interval("1h");
  // The focus was framed on candles that are gone, so the record of it goes with them.
  EXPECT_FALSE(ch.panel.framed_round_focus);
}

TEST(KlineSmartMoney, ResentOverlayKeepsTheUsersView) {
  SmChart ch;
  const auto a = round_trip("BTC", ch.bar(100), ch.bar(110), 100, 110, {1});
  const auto b = round_trip("BTC", ch.bar(300), ch.bar(305), 100, 90, {2});
  ch.overlay({a, b}, {}, focus_of(a));
  EXPECT_EQ(ch.panel.framed_round_focus, focus_of(a));
  ch.panel.scroll_x = 250;  // the user scrolls away
  // The focus equals the one already framed, so the view stays where the user left it, even though
  // the address is written in another case.
  ch.overlay({a, b}, {}, focus_of(a), "0xABC");
  EXPECT_FLOAT_EQ(ch.panel.scroll_x, 250);
  EXPECT_FALSE(ch.panel.pending_round_focus);
  ch.overlay({a, b}, {}, focus_of(b));  // another focus moves it
  EXPECT_NE(ch.panel.scroll_x, 250);
  EXPECT_EQ(ch.panel.framed_round_focus, focus_of(b));
}

// The same wallet in another spelling keeps the focus, and a different one ends it. The first
// spelling and note stay in place when an order focus names the wallet differently.
TEST(KlineSmartMoney, WalletsCompareIgnoringAsciiCase) {
  SmChart ch;
  const auto a = round_trip("BTC", ch.bar(100), ch.bar(110), 100, 110, {1});
  ch.overlay({a}, {order(ch.bar(100), 1, "开多", 100, 1)}, std::nullopt, "0xAbCdEf");
  ch.panel.set_smart_money_order_focus({"0xABCDEF", "other note", "BTC", ch.bar(100), 1});
  EXPECT_EQ(ch.panel.smart_money_address, "0xAbCdEf");
  EXPECT_EQ(ch.panel.smart_money_note, "note");
  // A resend for the same wallet keeps the order focus; another wallet drops it.
  ch.overlay({a}, {}, std::nullopt, "0xabcdef");
  EXPECT_TRUE(ch.panel.order_focus);
  ch.overlay({a}, {}, std::nullopt, "0x999");
  EXPECT_FALSE(ch.panel.order_focus);
  EXPECT_FALSE(ch.panel.framed_round_focus);
  // Clearing ends everything and invalidates the caches.
  ch.frame();
  // The frame just built filled both caches, so the clear below has something to drop. The
  // revision must grow and not restart, or an old value could be taken for a current one.
  const auto rev = ch.panel.overlay_revision;
  ch.panel.clear_smart_money_overlay();
  EXPECT_FALSE(ch.panel.smart_money_address);
  EXPECT_TRUE(ch.panel.overlay_rounds.empty());
  EXPECT_GT(ch.panel.overlay_revision, rev);
  EXPECT_FALSE(ch.panel.round_cache);
  EXPECT_FALSE(ch.panel.marker_cache);
}

// The round opens at time 0, long before any candle, so framing it first asks for older history.
// Three empty pages in a row end the search, and the view settles for the oldest candles held.
TEST(KlineSmartMoney, FocusBeforeTheMarketsHistoryStopsAfterThreeEmptyPages) {
  SmChart ch("BTC", 400);
  const auto early = round_trip("BTC", 0, kT0 + 5 * kQ, 100, 110, {1});
  ch.overlay({early}, {});
  ch.panel.set_smart_money_focus(focus_of(early));
  std::size_t asked = 0;
  // Each delivery may append the next request, so the size is read again on every pass. The limit
  // of 10 ends the loop if the panel never stops asking.
  while (asked < ch.feeds.requests.size() && asked < 10) {
    const auto end = ch.feeds.requests[asked].end_ms;
    // The page is empty but claims to reach back 1500 bars from the requested end, held at 1 or
    // more, so each request starts further back. The end was copied first, as delivering may grow
    // the request list.
    ch.feeds.deliver(asked++, HistoryPage{{}, std::max<std::int64_t>(end + 1 - 1500 * kQ, 1)});
  }
  EXPECT_EQ(ch.feeds.requests.size(), 3u);
  EXPECT_TRUE(ch.panel.history_exhausted);
  // The oldest candles are framed.
  EXPECT_FALSE(ch.panel.pending_round_focus);
  EXPECT_EQ(ch.panel.framed_round_focus, focus_of(early));
  EXPECT_EQ(ch.panel.first_visible, 0u);
  EXPECT_FALSE(ch.panel.history_target_ms);
}

}  // namespace
