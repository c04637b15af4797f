/*
 * Checks the order-book calculations on small hand-made books whose results can be worked out by
 * hand. Most cases build rows with the grouping function and feed them to the delta tracker or the
 * heat, so a change in bucketing can fail those tests as well. The tracker and heat cases are
 * sequences: each call depends on the state left by the ones before, and reordering them changes
 * the expected numbers.
 */
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/orderbook_flow.hpp>

namespace {

namespace of = quillmarch::orderbook_flow;
using quillmarch::orderbook_flow::FlowLevel;
using FlowSide = of::Side;
using RawLevels = std::vector<std::pair<double, double>>;

// Prices just count up from 100 to keep the rows distinct; the threshold reads sizes only.
std::vector<FlowLevel> sized(std::initializer_list<double> sizes) {
  std::vector<FlowLevel> out;
  double p = 100;
  for (double s : sizes) out.push_back({.price = p++, .size = s});
  return out;
}

TEST(OrderbookFlowGroup, BucketsSidesOutwardSumsAndCumulates) {
  // At step 0.5 the quotients 200.74 and 200.24 both floor to bucket 200, giving 100.0 with size
  // 3, while 199.8 floors to 199, giving 99.5.
  const RawLevels bids{{100.37, 1}, {100.12, 2}, {99.9, 4}};
  const auto b = of::group_side(bids, FlowSide::Bid, 12, 0.5);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_DOUBLE_EQ(b[0].price, 100.0);
  EXPECT_DOUBLE_EQ(b[0].size, 3);
  EXPECT_DOUBLE_EQ(b[1].price, 99.5);
  EXPECT_DOUBLE_EQ(b[1].cum_size, 7);
  // 698 in all, from the bucket prices 100.0 and 99.5 rather than the raw ones.
  EXPECT_DOUBLE_EQ(b[1].cum_notional, 100.0 * 3 + 99.5 * 4);

  const RawLevels asks{{100.5, 1}, {100.37, 2}, {101.2, 1}};
  const auto a = of::group_side(asks, FlowSide::Ask, 12, 0.5);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_DOUBLE_EQ(a[0].price, 100.5);  // 100.37 rounds up, the exact 100.5 stays
  EXPECT_DOUBLE_EQ(a[0].size, 3);
  // 101.2 / 0.5 = 202.4 rounds up to bucket 203, which is 101.5.
  EXPECT_DOUBLE_EQ(a[1].price, 101.5);

  // The maximum keeps only the best buckets; the cumulative size starts at the best one.
  const auto one = of::group_side(bids, FlowSide::Bid, 1, 0.5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].cum_size, one[0].size);

  for (double bad : {0.0, -0.5, std::nan("")}) EXPECT_TRUE(of::group_side(bids, FlowSide::Bid, 12, bad).empty());
}

TEST(OrderbookFlowGroup, LevelsWithoutAFiniteIndexAreSkippedOneByOne) {
  const double inf = std::numeric_limits<double>::infinity();
  // Only 100 and 98 survive: NaN and infinite prices have no finite quotient, 1e300 lies beyond
  // the index limit, and 99 has no usable size.
  const RawLevels bids{{100, 1}, {std::nan(""), 5}, {inf, 5}, {1e300, 5}, {99, std::nan("")}, {98, 2}};
  const auto b = of::group_side(bids, FlowSide::Bid, 12, 1.0);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_DOUBLE_EQ(b[0].price, 100);
  EXPECT_DOUBLE_EQ(b[1].price, 98);
  // 1 + 2: the sizes of skipped levels must not leak into the running sum.
  EXPECT_DOUBLE_EQ(b[1].cum_size, 3);
  // The quotient, about 1e306, is still finite, so it is the index limit that rejects it.
  EXPECT_FALSE(of::bucket_of(1e300, 1e-6, FlowSide::Ask));
  EXPECT_EQ(of::shift_index(of::kIndexLimit, 5), of::kIndexLimit);
  EXPECT_EQ(of::shift_index(-of::kIndexLimit, -5), -of::kIndexLimit);
}

TEST(OrderbookFlowStep, PriceDecimalsAndStepFromTheBookOrTheMarket) {
  struct Case {
    std::uint32_t sz;
    bool spot;
    std::uint32_t want;
  };
  // Without a book: 6 − 5 = 1 for the perpetual, 8 − 2 = 6 for the spot market, and 0 where 9
  // exceeds 6.
  for (const auto& c : {Case{5, false, 1}, Case{2, true, 6}, Case{9, false, 0}})
    EXPECT_EQ(of::price_decimals(nullptr, c.sz, c.spot), c.want) << c.sz;
  quillmarch::orderbook_data::BookView bids_only;
  bids_only.bids = {{2.111, 1}};
  EXPECT_EQ(of::reference_price(bids_only), 2.111);
  // The market formula alone would give 6 − 1 = 5, so 4 shows that the best bid was used as the
  // reference.
  EXPECT_EQ(of::price_decimals(&bids_only, 1, false), 4u);
  // A book without any price must behave like no book at all.
  quillmarch::orderbook_data::BookView empty;
  EXPECT_EQ(of::price_decimals(&empty, 5, false), 1u);
  EXPECT_DOUBLE_EQ(of::grouping_step(2, 1), 0.5);
  EXPECT_DOUBLE_EQ(of::grouping_step(3, 1), 1.0);
  // Index 9 reads as 6, the last multiplier, 100.
  EXPECT_DOUBLE_EQ(of::grouping_step(9, 0), 100);
}

TEST(OrderbookFlowDelta, FirstBookZeroThenChangesNewLevelsAndAFreshSide) {
  of::DeltaTracker tr;
  auto bids = of::group_side(RawLevels{{100, 2}, {99, 1}}, FlowSide::Bid, 12, 1);
  auto asks = of::group_side(RawLevels{{101, 1}}, FlowSide::Ask, 12, 1);
  tr.apply(bids, asks, 1);
  EXPECT_EQ(bids[0].delta, 0);
  EXPECT_EQ(asks[0].delta, 0);
  EXPECT_TRUE(tr.primed());

  bids = of::group_side(RawLevels{{100, 5}, {98, 3}}, FlowSide::Bid, 12, 1);  // 99 vanished
  asks = of::group_side(RawLevels{{101, 1}}, FlowSide::Ask, 12, 1);
  tr.apply(bids, asks, 1);
  EXPECT_DOUBLE_EQ(bids[0].delta, 3);  // grown from 2 to 5
  EXPECT_DOUBLE_EQ(bids[1].delta, 3);  // new at its price
  EXPECT_DOUBLE_EQ(asks[0].delta, 0);

  // Against an empty previous side every delta is the whole size.
  std::vector<FlowLevel> none;
  // Stores an empty ask side while the tracker stays primed; the next asks are then measured
  // against nothing, giving 4 rather than 4 − 1 = 3.
  tr.apply(bids, none, 1);
  auto asks2 = of::group_side(RawLevels{{101, 4}}, FlowSide::Ask, 12, 1);
  tr.apply(bids, asks2, 1);
  EXPECT_DOUBLE_EQ(asks2[0].delta, 4);

  tr.clear();
  EXPECT_FALSE(tr.primed());
  // The ask row still carries delta 4 from the call before, so the 0 below proves that it was
  // overwritten.
  tr.apply(bids, asks2, 1);
  EXPECT_EQ(asks2[0].delta, 0);
}

TEST(OrderbookFlowDelta, AStepChangedOnItsOwnStartsOverInsteadOfComparingBuckets) {
  // ETH crossing 1000: the price decimals drop by one and the step grows tenfold while the
  // grouping index stays. Buckets of the two steps are different prices.
  of::DeltaTracker tr;
  // Bucket 99995 at step 0.01; the next book falls in bucket 10001 at step 0.1. Matching across
  // the two would find nothing and report the whole size, 2, as a change.
  auto bids = of::group_side(RawLevels{{999.95, 2}}, FlowSide::Bid, 12, 0.01);
  std::vector<FlowLevel> asks;
  tr.apply(bids, asks, 0.01);
  bids = of::group_side(RawLevels{{1000.1, 2}}, FlowSide::Bid, 12, 0.1);
  tr.apply(bids, asks, 0.1);
  EXPECT_EQ(bids[0].delta, 0) << "compared against the old step's buckets";
  // The step change kept its own book as the new base, so the following one compares normally: 3 −
  // 2 = 1.
  bids = of::group_side(RawLevels{{1000.1, 3}}, FlowSide::Bid, 12, 0.1);
  tr.apply(bids, asks, 0.1);
  EXPECT_DOUBLE_EQ(bids[0].delta, 1);
}

TEST(OrderbookFlowText, DeltaTextsAndBigThreshold) {
  struct Case {
    std::uint32_t dp;
    bool notional;
    double delta, price;
    const char* want;
  };
  // Five size decimals are capped at 3, which hides 0.0004 and pads 2 to 2.000. With 0 decimals
  // the bound is 0.5, so 0.4 is hidden and 1 is shown. The notional case is 2 × 50,000 with the
  // sign of the change.
  for (const auto& c : {Case{5, false, 0.0004, 1, ""}, Case{5, false, -1.25, 1, "-1.250"},
                        Case{5, false, 2, 1, "+2.000"}, Case{0, false, 0.4, 1, ""}, Case{0, false, 1, 1, "+1"},
                        Case{5, true, -2, 50'000, "-100.00K"}, Case{3, false, std::nan(""), 1, ""}})
    EXPECT_EQ(of::fmt_delta_at(c.dp, c.notional, c.delta, c.price), c.want) << c.delta;

  const double inf = std::numeric_limits<double>::infinity();
  // Four levels across both sides are still too few for any to count as big.
  EXPECT_EQ(of::big_threshold(sized({1, 2}), sized({3, 4})), inf);
  // Unsorted on purpose; index min(9, 9) of the ascending sizes is the largest.
  std::vector<FlowLevel> ten = sized({5, 1, 9, 3, 7, 2, 8, 4, 6, 10});
  EXPECT_EQ(of::big_threshold(ten, {}), 10);
  std::vector<FlowLevel> twenty = sized({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Together 20 sizes, so index 18. The swapped last two make the answer 19 only if the sizes are
  // really ordered; by position it would be 20.
  std::vector<FlowLevel> more = sized({11, 12, 13, 14, 15, 16, 17, 18, 20, 19});
  EXPECT_EQ(of::big_threshold(twenty, more), 19);
  std::vector<FlowLevel> a = sized({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::vector<FlowLevel> b = sized({13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  EXPECT_EQ(of::big_threshold(a, b), 22);  // index 21 of the ascending sizes
}

TEST(OrderbookFlowHeat, DecayPeakAndFloorCeilingLookup) {
  of::TradeHeat heat;
  heat.window_ms = 60'000;
  auto bids = of::group_side(RawLevels{{100, 1}, {99, 1}}, FlowSide::Bid, 12, 1);
  auto asks = of::group_side(RawLevels{{101, 1}}, FlowSide::Ask, 12, 1);
  // With no trades the pass still has to leave every heat at 0.
  heat.apply(bids, asks, 1'000'000, 1);
  EXPECT_EQ(bids[0].heat, 0);

  // One trade aged exactly one window is the peak on its own.
  heat.push({100, 2, 1'000'000 - 60'000});
  heat.apply(bids, asks, 1'000'000, 1);
  EXPECT_EQ(bids[0].heat, 1.0f);
  EXPECT_EQ(bids[1].heat, 0.0f);
  EXPECT_EQ(asks[0].heat, 0.0f);

  // A second, fresh trade of the same size outweighs it by e.
  heat.push({101, 2, 1'000'000});
  heat.apply(bids, asks, 1'000'000, 1);
  EXPECT_EQ(asks[0].heat, 1.0f);
  // The weights are 2e^-1 and 2, a ratio of about 0.368; the tolerance allows for heat being
  // stored as a float.
  EXPECT_NEAR(bids[0].heat, std::exp(-1.0), 1e-6);

  // Trades away from every level leave all heat at 0.
  of::TradeHeat away;
  away.push({500, 1, 1'000'000});
  away.apply(bids, asks, 1'000'000, 1);
  EXPECT_EQ(bids[0].heat, 0);
  EXPECT_EQ(asks[0].heat, 0);
}

TEST(OrderbookFlowHeat, PruneKeepsThreeWindowsAndTheListIsBounded) {
  of::TradeHeat heat;
  heat.window_ms = 60'000;
  const std::uint64_t now = 10 * 60'000;
  heat.push({100, 1, 0});              // ten minutes old: beyond three windows
  // The cutoff is 600,000 − 180,000 = 420,000, and only strictly older trades are dropped.
  heat.push({100, 1, now - 180'000});  // exactly three windows: kept
  heat.push({100, 1, now});
  heat.prune(now);
  ASSERT_EQ(heat.trades.size(), 2u);
  EXPECT_EQ(heat.trades.front().time, now - 180'000);
  heat.prune(0);  // a clock before three windows keeps everything
  EXPECT_EQ(heat.trades.size(), 2u);

  // Without books nothing prunes: the list keeps its newest kMaxTrades.
  of::TradeHeat flood;
  // Each trade's time is its index, so after ten drops the front must be the one stamped 10.
  for (std::size_t i = 0; i < of::TradeHeat::kMaxTrades + 10; ++i) flood.push({100, 1, i});
  EXPECT_EQ(flood.trades.size(), of::TradeHeat::kMaxTrades);
  EXPECT_EQ(flood.trades.front().time, 10u);
}

}  // namespace
