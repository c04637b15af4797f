/*
 * Checks the steps of the trade analysis one at a time against hand-worked values: the filter
 * assessment and its score, the merging of fills into orders, the action labels, the rebuilding of
 * rounds and the gaps in time coverage. The helpers good, fill and order supply complete inputs,
 * so a case sets just what it is about. Many doubles are compared exactly, so the expected values
 * are spelled out in a fixed order of operations.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/analysis.hpp>

namespace {

using namespace quillmarch::smart_money_search::analysis;
using quillmarch::smart_money_search::config::SearchFilters;
using quillmarch::smart_money_search::model::AnalysisCoverageGap;

// Metrics that pass the default filters.
PerformanceMetrics good() {
  PerformanceMetrics m;
  m.closed_rounds = 30;
  // Kept equal to closed_rounds: a case below with 25 closed rounds and 0 here is reported as
  // missing duration data.
  m.holding_duration_rounds = 30;
  m.active_days = 20;
  m.win_rate = 0.7;
  m.wilson_lower_bound = 0.5;
  m.profit_factor = 2.0;
  m.net_pnl = 5000;
  m.gross_profit = 8000;
  m.drawdown_to_net_profit = 0.2;
  m.median_holding_duration_ms = 3600000;
  m.rounds_le_1m_ratio = 0.05;
  m.copyability_score = 80;
  return m;
}

// The reason lists are compared whole, so an extra reason, a changed text or a different order
// fails the test.
TEST(Assessment, ReasonTextsInCheckOrder) {
  using Edit = void (*)(PerformanceMetrics&);
  // The edits are captureless lambdas, which convert to the plain function pointer Edit. A win
  // rate of 0.5799999995 gives no reason although it lies 5e-10 under the limit of 0.58, so the
  // comparison has a small tolerance. A reset profit factor passes too, because good() has a gross
  // profit and the factor then counts as 5, above 1.25.
  const std::vector<std::pair<Edit, std::vector<std::string>>> cases = {
      {[](PerformanceMetrics&) {}, {}},
      {[](PerformanceMetrics& m) { m.history_truncated = true; }, {"成交历史或分页存在截断，样本不完整"}},
      {[](PerformanceMetrics& m) {
         // Both counts drop together, so the round count is the sole reason and no missing
         // durations are reported.
         m.closed_rounds = 19;
         m.holding_duration_rounds = 19;
       },
       {"闭合回合不足: 19 < 20"}},
      {[](PerformanceMetrics& m) { m.active_days = 13; }, {"活跃天数不足: 13 < 14"}},
      {[](PerformanceMetrics& m) { m.win_rate = 0.575; }, {"费后胜率不足: 57.50% < 58.00%"}},
      {[](PerformanceMetrics& m) { m.win_rate = 0.5799999995; }, {}},
      {[](PerformanceMetrics& m) { m.wilson_lower_bound = 0.3; }, {"Wilson 下界不足: 30.00% < 40.00%"}},
      {[](PerformanceMetrics& m) { m.profit_factor = 1.2; }, {"Profit Factor 不足: 1.20 < 1.25"}},
      {[](PerformanceMetrics& m) { m.profit_factor.reset(); }, {}},
      {[](PerformanceMetrics& m) { m.net_pnl = -12.345; }, {"费后净收益不足: -12.35 < 1000.00"}},
      {[](PerformanceMetrics& m) { m.drawdown_to_net_profit = 1000000000.0; },
       {"回撤/净收益过高: 1000000000.00 > 1.00"}},
      {[](PerformanceMetrics& m) { m.median_holding_duration_ms = 300000; }, {"中位持仓过短: 5.0分钟 < 10.0分钟"}},
      {[](PerformanceMetrics& m) { m.rounds_le_1m_ratio = 0.25; }, {"超短回合过多(≤1分钟): 25.0% > 20.0%"}},
      {[](PerformanceMetrics& m) {
         // Rounds exist but none has a measured duration. The median of 0 and the ratio of 1 would
         // each break a limit, yet just the missing-data text is expected: it takes the place of
         // the two duration reasons.
         m.closed_rounds = 25;
         m.holding_duration_rounds = 0;
         m.median_holding_duration_ms = 0;
         m.rounds_le_1m_ratio = 1;
       },
       {"持仓时长指标缺失，请重新搜索"}},
      {[](PerformanceMetrics& m) {
         // Four failures at once show that checking goes on after the first one and that the texts
         // follow the order of the checks, not the order of these edits.
         m.history_truncated = true;
         m.active_days = 1;
         m.net_pnl = 0;
         m.rounds_le_1m_ratio = 0.5;
       },
       {"成交历史或分页存在截断，样本不完整", "活跃天数不足: 1 < 14", "费后净收益不足: 0.00 < 1000.00",
        "超短回合过多(≤1分钟): 50.0% > 20.0%"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PerformanceMetrics m = good();
    cases[i].first(m);
    const auto r = assess(m, SearchFilters{});
    EXPECT_EQ(r.rejected_reasons, cases[i].second) << i;
    // An address qualifies exactly when its list of reasons is empty.
    EXPECT_EQ(r.qualified, cases[i].second.empty()) << i;
  }
  PerformanceMetrics truncated = good();
  truncated.history_truncated = true;
  SearchFilters lenient;
  // The same truncated history passes once its filter is off, so truncation alone does not
  // disqualify.
  lenient.reject_truncated_history = false;
  EXPECT_TRUE(assess(truncated, lenient).qualified);
  // Without active holding filters the completeness check is not made.
  PerformanceMetrics partial = good();
  partial.holding_duration_rounds = 0;
  partial.median_holding_duration_ms = 0;
  // A minimum of 0 and a maximum ratio of 1.0 exclude nothing, which makes both duration filters
  // inactive. With either one active, the 30 closed rounds without durations would count as
  // incomplete.
  lenient.min_median_holding_duration_ms = 0;
  lenient.max_rounds_le_1m_ratio = 1.0;
  EXPECT_TRUE(assess(partial, lenient).qualified);
}

TEST(Assessment, Score) {
  // With empty metrics just the copyability term remains: 0.75 * (0 - 66.67) = -50. The first
  // check pins the exact double, the second the intended value within rounding.
  EXPECT_EQ(assess(PerformanceMetrics{}, SearchFilters{}).score, 0.75 * (0 - 66.66666666666667));
  EXPECT_DOUBLE_EQ(assess(PerformanceMetrics{}, SearchFilters{}).score, -50.0);
  PerformanceMetrics m = good();
  // Adds one term per statement, because an exact comparison depends on the order of additions.
  // Roughly 50 + 10.99 + 10.30 + 8.52 + 10 - 0.6 = 89.2, for the Wilson bound, profit factor,
  // closed rounds, net profit, copyability and drawdown.
  double expected = 100.0 * 0.5;
  expected = expected + 10.0 * std::log1p(2.0);
  expected = expected + 3.0 * std::log1p(30.0);
  expected = expected + std::log1p(5000.0);
  expected = expected + 0.75 * (80.0 - 66.66666666666667);
  expected = expected - 3.0 * 0.2;
  EXPECT_EQ(assess(m, SearchFilters{}).score, expected);
  // No losing rounds: pf counts 5 with a profit and a closed round; clamps apply.
  PerformanceMetrics no_loss = good();
  no_loss.profit_factor.reset();
  no_loss.copyability_score = 150;
  no_loss.drawdown_to_net_profit = 1000000000.0;
  PerformanceMetrics pf5 = no_loss;
  pf5.profit_factor = 5.0;
  pf5.copyability_score = 100;
  pf5.drawdown_to_net_profit = 10;
  EXPECT_EQ(assess(no_loss, SearchFilters{}).score, assess(pf5, SearchFilters{}).score);
  PerformanceMetrics no_profit = no_loss;
  no_profit.gross_profit = 0;
  PerformanceMetrics pf0 = pf5;
  pf0.gross_profit = 0;
  // log1p(-3) is NaN, which never compares equal, so the check passes only if a negative factor is
  // raised first. A missing factor without gross profit must score the same.
  pf0.profit_factor = -3.0;
  EXPECT_EQ(assess(no_profit, SearchFilters{}).score, assess(pf0, SearchFilters{}).score);
}

// Amounts stay text, as Fill holds them, so the tests can pass "abc", "inf" or an empty fee.
// crossed marks the taker side of a trade.
Fill fill(std::string coin, std::uint64_t oid, std::uint64_t time, std::string side, std::string sz, std::string start,
          std::string dir = "", std::string px = "10", std::string pnl = "0", std::string fee = "0.1",
          bool crossed = true) {
  Fill f;
  f.coin = std::move(coin);
  f.oid = oid;
  f.time = time;
  f.side = std::move(side);
  f.sz = std::move(sz);
  f.startPosition = std::move(start);
  f.dir = std::move(dir);
  f.px = std::move(px);
  f.closedPnl = std::move(pnl);
  f.fee = std::move(fee);
  f.crossed = crossed;
  return f;
}

TEST(OrderAggregation, MergesFillsPerCoinAndOrder) {
  const std::vector<Fill> fills = {
      fill("BTC", 1, 200, "A", "1", "0", "Open Long", "12", "1", "0.5", false),
      fill("BTC", 1, 100, "B", "2", "0", "Close Short", "10", "2", "", true),
      fill("BTC", 2, 50, "b", "1", "0", "", "abc"),  // no price: left out
      fill("BTC", 3, 50, "B", "inf", "0"),           // no size: left out
      fill("ETH", 1, 100, "Bx", "3", "5", "Long > Short"),
      fill("ETH", 1, 120, "", "1", "2", "Open Long"),
      fill("ETH", 1, 130, "", "1", "1", "Liquidated Cross Long"),
      fill("ETH", 1, 140, "", "1", "0", "Short > Long"),
      fill("SOL", 9, 100, "B", "0", "0"),
  };
  const auto orders = aggregate_fill_orders(fills, "0xab", "name");
  // Nine fills give three orders: two BTC fills merge, two are left out, four ETH fills merge, and
  // the SOL fill stands alone. A size of 0 is kept, unlike the non-finite size of BTC 3.
  ASSERT_EQ(orders.size(), 3u);
  // (time, coin, oid): BTC#1 at 100, ETH#1 at 100, SOL#9 at 100.
  const OrderEvent& btc = orders[0];
  EXPECT_EQ(btc.coin, "BTC");
  EXPECT_EQ(btc.time, 100u);
  EXPECT_EQ(btc.side, "B");  // the side of the fill at 100
  EXPECT_EQ(btc.dir, "");    // "Open Long" and "Close Short" merge to nothing
  EXPECT_EQ(btc.address, "0xab");
  EXPECT_EQ(btc.address_name, "name");
  EXPECT_EQ(btc.sz, 3.0);
  EXPECT_EQ(btc.notional, 12.0 + 20.0);
  // The price is weighted by size: 1 at 12 and 2 at 10 make 32 over 3 units, not the plain mean of
  // 11.
  EXPECT_EQ(btc.px, 32.0 / 3.0);
  EXPECT_EQ(btc.pnl, 3.0);
  EXPECT_EQ(btc.fee, 0.5);  // the empty fee counts 0
  EXPECT_EQ(btc.fill_count, 2u);
  EXPECT_EQ(btc.taker, 1u);
  EXPECT_EQ(btc.maker, 1u);
  // First fill a sell (-1 from 0), then a buy (+2 from 0): start max/min per side.
  EXPECT_EQ(btc.start_position, 0.0);
  EXPECT_EQ(btc.end_position, 2.0);
  const OrderEvent& eth = orders[1];
  EXPECT_EQ(eth.coin, "ETH");
  EXPECT_EQ(eth.dir, "Liquidated Cross Long");  // never replaced once set
  EXPECT_EQ(eth.side, "Bx");
  // The four fills walk the position down from 5 to 2, 1, 0 and -1, so the merged order spans 5 to
  // -1.
  EXPECT_EQ(eth.start_position, 5.0);  // every fill a sell: start is the largest start
  EXPECT_EQ(eth.end_position, -1.0);   // end is the smallest end
  const OrderEvent& sol = orders[2];
  EXPECT_EQ(sol.px, 0.0);  // no size: price 0
}

// Merging ranks the direction texts: a liquidation beats a flip such as "Long > Short", and a flip
// beats plain opens and closes. Two different plain texts cancel to an empty one, which a later
// flip or liquidation can still replace.
TEST(OrderAggregation, DirectionMergeRanks) {
  const auto merged = [](std::vector<std::string> dirs) {
    std::vector<Fill> fills;
    std::uint64_t t = 1;
    // The rising time makes the list order the merge order; the shared coin and oid put the fills
    // into one order.
    for (auto& d : dirs) fills.push_back(fill("X", 1, t++, "B", "1", "0", d));
    // at(0) throws if no order came out, so a dropped fill fails the test instead of reading past
    // the end.
    return aggregate_fill_orders(fills, "", "").at(0).dir;
  };
  EXPECT_EQ(merged({"Open Long", "Close Short"}), "");
  EXPECT_EQ(merged({"Open Long", "Close Short", "Long > Short"}), "Long > Short");
  EXPECT_EQ(merged({"Long > Short", "Open Long"}), "Long > Short");
  EXPECT_EQ(merged({"Long > Short", "Liquidate"}), "Long > Short");  // too short to be a liquidation
  EXPECT_EQ(merged({"Long > Short", "Liquidated"}), "Liquidated");
  EXPECT_EQ(merged({"Open Long", "LiquidatedX", "Long > Short"}), "LiquidatedX");
  EXPECT_EQ(merged({"Open Long", "Open Long"}), "Open Long");
}

TEST(OrderAggregation, ActionLabels) {
  struct Case {
    std::string dir;
    double s, e;
    std::string label;
  };
  // The direction text picks the side and the positions pick the step: "Close Short" ending at 0
  // is a full close, ending at -1 a reduction. "Buy" and the empty text leave everything to the
  // positions, and when these do not move the text itself comes back.
  const std::vector<Case> cases = {
      {"Liquidated Isolated Short", 1, 0, "强平"},
      {"Close Short", -2, 0, "平空"},
      {"Close Short", -2, -1, "减仓(空)"},
      {"Long > Short", 1, -1, "多翻空"},
      {"Short > Long", -1, 1, "空翻多"},
      {"Open Long", 0, 1, "开多"},
      {"Open Long", 1, 2, "加仓(多)"},
      {"Close Long", 2, 0, "平多"},
      {"Close Long", 2, 1, "减仓(多)"},
      {"Open Short", 0, -1, "开空"},
      {"Open Short", -1, -2, "加仓(空)"},
      {"Buy", 0, 2, "开多"},
      {"Buy", 2, 3, "加仓(多)"},
      {"Buy", 3, 0, "平多"},
      {"Buy", 0, 0, "Buy"},
      {"", 3, 1, "减仓(多)"},
      {"", 1, -1, "多翻空"},
      {"", -1, 1, "空翻多"},
      {"", 0, -1, "开空"},
      {"", -1, 0, "平空"},
      {"", -1, -3, "加仓(空)"},
      {"", -3, -1, "减仓(空)"},
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    OrderEvent o;
    o.dir = c.dir;
    o.start_position = c.s;
    o.end_position = c.e;
    EXPECT_EQ(action_label(o), c.label) << c.dir << " " << c.s << " " << c.e;
  }
}

// Positions are signed, negative for a short. No size is given, so the round quantities expected
// below follow from the change between start and end.
AnalysisOrder order(std::uint64_t time, std::uint64_t oid, double start, double end, double px, double pnl,
                    double fee) {
  AnalysisOrder o;
  o.time = time;
  o.oid = oid;
  o.start_position = start;
  o.end_position = end;
  o.px = px;
  o.pnl = pnl;
  o.fee = fee;
  return o;
}

TEST(RoundRebuild, FlipSharesItsFee) {
  std::map<std::string, std::vector<AnalysisOrder>> orders;
  // Order 11 goes from 1 to -1, so it closes the long and opens the short at once, and its id
  // appears in both rounds.
  orders["BTC"] = {order(1, 10, 0, 1, 100, 0, 0.3), order(2, 11, 1, -1, 110, 10, 0.4),
                   order(3, 12, -1, 0, 105, 5, 0.2)};
  const auto rounds = rebuild_analysis_rounds(orders);
  ASSERT_EQ(rounds.size(), 2u);
  // Closed rounds, latest close first.
  const AnalysisRound& shorts = rounds[0];
  const AnalysisRound& longs = rounds[1];
  EXPECT_FALSE(longs.open);
  EXPECT_TRUE(longs.long_);
  EXPECT_EQ(longs.open_time, 1u);
  EXPECT_EQ(longs.close_time, 2u);
  EXPECT_EQ(longs.order_ids, (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(longs.order_count, 2u);
  EXPECT_EQ(longs.entry, 100.0);
  EXPECT_EQ(longs.exit, 110.0);
  EXPECT_EQ(longs.qty, 1.0);
  EXPECT_EQ(longs.notional, 100.0);
  EXPECT_EQ(longs.pnl, 10.0);
  // Of the two units traded one closes, so half of the 0.4 fee, 0.2, goes to the long, for 0.5 in
  // all.
  const double closing_share = 0.4 * 1.0 / (1.0 + 1.0);
  EXPECT_EQ(longs.fee, 0.3 + closing_share);
  EXPECT_FALSE(shorts.long_);
  EXPECT_EQ(shorts.open_time, 2u);
  EXPECT_EQ(shorts.close_time, 3u);
  EXPECT_EQ(shorts.order_ids, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(shorts.entry, 110.0);
  EXPECT_EQ(shorts.exit, 105.0);
  EXPECT_EQ(shorts.pnl, 5.0);  // the flip's own PnL went to the round it closed
  // The opening share is the fee less the closing share, so the two parts add up to the whole fee.
  // The short pays 0.2 + 0.2 = 0.4.
  EXPECT_EQ(shorts.fee, (0.4 - closing_share) + 0.2);
}

TEST(RoundRebuild, ContinuationsOpenRoundsAndOrder) {
  std::map<std::string, std::vector<AnalysisOrder>> orders;
  // Starts inside a position: ignored until the position passes through zero.
  orders["AAA"] = {order(1, 1, 2, 3, 10, 0, 0),   order(2, 2, 3, 0, 10, 1, 0),   order(3, 3, 0, 2, 10, 0, 0.1),
                   order(4, 3, 2, 4, 20, 0, 0.1), order(5, 4, 4, 1, 30, 2, 0.1), order(6, 5, 1, 0, 40, 1, 0.1)};
  // Still open at the end.
  orders["BBB"] = {order(2, 7, 0, -1, 50, 0, 0.1)};
  orders["CCC"] = {order(1, 8, 0, 1, 5, 0, 0), order(6, 9, 1, 0, 6, 0, 0)};
  const auto rounds = rebuild_analysis_rounds(orders);
  ASSERT_EQ(rounds.size(), 3u);
  // The round still open comes ahead of the closed ones, with no close time and no exit price.
  EXPECT_TRUE(rounds[0].open);
  EXPECT_EQ(rounds[0].coin, "BBB");
  EXPECT_FALSE(rounds[0].close_time);
  EXPECT_FALSE(rounds[0].exit);
  // Equal close times: coin order.
  EXPECT_EQ(rounds[1].coin, "AAA");
  EXPECT_EQ(rounds[2].coin, "CCC");
  const AnalysisRound& a = rounds[1];
  // Orders 1 and 2 belong to a position opened before the data starts, so the round begins with
  // oid 3 at time 3.
  EXPECT_EQ(a.order_ids, (std::vector<std::uint64_t>{3, 4, 5}));  // the repeated oid 3 once
  EXPECT_EQ(a.order_count, 3u);
  EXPECT_EQ(a.qty, 4.0);
  EXPECT_EQ(a.notional, 2.0 * 10 + 2.0 * 20);
  // Buys 2 at 10 and 2 at 20, so the entry is 60 / 4 = 15. The sales of 3 at 30 and 1 at 40 give
  // an exit of 130 / 4 = 32.5.
  EXPECT_EQ(a.entry, 60.0 / 4.0);
  EXPECT_EQ(a.exit, (3.0 * 30 + 1.0 * 40) / 4.0);
  // 2 + 1 from the two reducing orders; the PnL of 1 on the ignored order 2 is not counted.
  EXPECT_EQ(a.pnl, 3.0);
  EXPECT_EQ(a.open_time, 3u);
  EXPECT_EQ(a.close_time, 6u);
}

TEST(CoverageGaps, WindowAgainstIntervals) {
  using Gaps = std::vector<AnalysisCoverageGap>;
  // Both ends of a window are inclusive. One that ends before it starts comes back whole as a
  // single invalid gap.
  EXPECT_EQ(coverage_gaps(100, 50, {}), (Gaps{{100, 50, "invalid_requested_window"}}));
  EXPECT_EQ(coverage_gaps(0, 99, {}), (Gaps{{0, 99, "not_covered"}}));
  // The third value of an interval marks its left edge as truncated. Fills at that instant may be
  // missing, so 30 alone is a gap while 31 to 39 count as covered.
  EXPECT_EQ(coverage_gaps(0, 99, {{10, 19, false}, {30, 39, true}}), (Gaps{{0, 9, "not_covered"},
                                                                           {20, 29, "not_covered"},
                                                                           {30, 30, "left_boundary_truncated"},
                                                                           {40, 99, "not_covered"}}));
  // An interval that began before the window has no truncated instant inside it.
  EXPECT_EQ(coverage_gaps(10, 99, {{0, 99, true}}), Gaps{});
  // Intervals may reach past the window or lie outside it; the parts beyond 99 change nothing.
  EXPECT_EQ(coverage_gaps(0, 99, {{0, 200, false}, {150, 300, false}}), Gaps{});
  // The overlapping intervals cover 0 to 20, so the gap starts at 21. The truncated edge at 200
  // lies outside the window and adds no gap.
  EXPECT_EQ(coverage_gaps(0, 99, {{0, 9, false}, {5, 20, false}, {200, 300, true}}), (Gaps{{21, 99, "not_covered"}}));
  // Stepping to the instant after the last covered one would wrap to 0 here and make the whole
  // window look uncovered.
  EXPECT_EQ(coverage_gaps(0, UINT64_MAX, {{0, UINT64_MAX, false}}), Gaps{});
}

}  // namespace
