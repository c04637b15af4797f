/*
 * Drives the ladder with small books and trades whose ticks can be worked out by hand. Each build
 * asks for 31 rows, which puts 15 on either side of the centre. The time is passed in as an
 * argument, so pruning is tested without a clock. Tests seed public fields such as the centre and
 * the retention before a build and read the trades and volume after it. Where one ladder goes
 * through several steps, their order matters, because later checks rest on the state left by
 * earlier ones.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/dom_ladder_data.hpp>

namespace {

namespace dl = quillmarch::dom_ladder_data;
using quillmarch::orderbook_flow::FlowLevel;

// One level per tick at step 1, best first.
std::vector<FlowLevel> at_ticks(std::initializer_list<double> ticks, double size = 1) {
  std::vector<FlowLevel> out;
  for (double t : ticks) out.push_back({.price = t, .size = size});
  return out;
}

TEST(LadderCentre, CentresOnTheMidAndFollowsTheBand) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> centre;
    std::vector<double> bid, ask;
    std::optional<std::int64_t> want;
  };
  // With the default margin of 5, centre 101 holds while the best prices lie within 92 to 110. An
  // ask of 111 breaks that, and the new centre is (108 + 111) / 2 = 109.
  const std::vector<Case> cases{
      {"new ladder: mid truncated", std::nullopt, {100}, {103}, 101},
      {"inside the band", 101, {108}, {110}, 101},
      {"best ask on the band's edge", 101, {108}, {111}, 109},
      {"negative mid truncates toward zero", std::nullopt, {-3}, {0}, -1},
      {"asks only: kept inside", 101, {}, {110}, 101},
      {"asks only: follows once out", 101, {}, {111}, 111},
      {"bids only: follows", std::nullopt, {95}, {}, 95},
      {"no book keeps the centre", 101, {}, {}, 101},
  };
  for (const auto& c : cases) {
    dl::Ladder l;
    l.centre = c.centre;
    std::vector<FlowLevel> bids, asks;
    for (double t : c.bid) bids.push_back({.price = t, .size = 1});
    for (double t : c.ask) asks.push_back({.price = t, .size = 1});
    const auto rows = l.build(bids, asks, 31, 0, 1);
    EXPECT_EQ(l.centre, c.want) << c.what;
    ASSERT_EQ(rows.size(), 31u) << c.what;
    EXPECT_EQ(rows.front().tick, *c.want + 15) << c.what;
    EXPECT_EQ(rows.back().tick, *c.want - 15) << c.what;
  }
  dl::Ladder empty;
  EXPECT_TRUE(empty.build({}, {}, 31, 0, 1).empty());
}

TEST(LadderRows, DepthDeltaPrintsAndVolumeLandOnTheirTicks) {
  dl::Ladder l;
  l.retention_ms = 1'000;
  std::vector<FlowLevel> bids{{.price = 100, .size = 2, .delta = 1}, {.price = 99.5, .size = 1, .delta = -1}};
  std::vector<FlowLevel> asks{{.price = 100.5, .size = 3, .delta = 2}};
  // The three prints share tick 201 and give it a volume of 1 + 2 + 4 = 7. The build at 10,000
  // prunes below 9,000, which leaves 1 bought and 2 sold.
  l.push_trade({100.5, 1, 10'000, true}, 0.5);
  l.push_trade({100.5, 2, 10'000, false}, 0.5);
  l.push_trade({100.5, 4, 8'000, true}, 0.5);  // counted in volume, beyond the retention
  const auto rows = l.build(bids, asks, 31, 10'000, 0.5);
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows.front().tick, 215);  // 100.0 / 0.5 = 200 with 201: centre 200
  // Rows run downwards from tick 215, so tick 201 is at index 215 − 201 = 14 and the best bid's
  // tick 200 at 15.
  const auto& ask_row = rows[14];
  EXPECT_EQ(ask_row.tick, 201);
  EXPECT_DOUBLE_EQ(ask_row.price, 100.5);
  EXPECT_DOUBLE_EQ(ask_row.volume, 7);
  EXPECT_DOUBLE_EQ(ask_row.buy, 1);
  EXPECT_DOUBLE_EQ(ask_row.sell, 2);
  EXPECT_DOUBLE_EQ(ask_row.ask, 3);
  EXPECT_DOUBLE_EQ(ask_row.delta, 2);
  EXPECT_TRUE(ask_row.best_ask);
  EXPECT_TRUE(rows[15].best_bid);
  EXPECT_DOUBLE_EQ(rows[15].delta, 1);
  EXPECT_DOUBLE_EQ(rows[16].delta, -1);
  EXPECT_EQ(l.trades.size(), 2u);

  // With a centre and no book: zero depth, but volume and prints stay.
  const auto bare = l.build({}, {}, 31, 10'000, 0.5);
  ASSERT_EQ(bare.size(), 31u);
  EXPECT_EQ(bare[14].ask, 0);
  EXPECT_DOUBLE_EQ(bare[14].volume, 7);
  EXPECT_DOUBLE_EQ(bare[14].buy, 1);

  // A bad step changes nothing, not even the trades.
  EXPECT_TRUE(l.build(bids, asks, 31, 1'000'000, 0).empty());
  // Had pruning run before the step was checked, the threshold of 999,000 would have removed both
  // prints.
  EXPECT_EQ(l.trades.size(), 2u);
}

TEST(LadderTrades, RetentionEdgesTicksAndBound) {
  dl::Ladder l;
  l.retention_ms = 1'000;
  // The build at 5,000 prunes below 4,000, so this print goes.
  l.push_trade({100, 1, 500, true}, 1);
  l.push_trade({100, 1, 4'000, true}, 1);  // exactly now − retention: kept
  l.build(at_ticks({100}), {}, 31, 5'000, 1);
  ASSERT_EQ(l.trades.size(), 1u);
  dl::Ladder early;
  early.push_trade({100, 1, 1, false}, 1);
  early.build(at_ticks({100}), {}, 31, 10, 1);  // now below the retention keeps everything
  EXPECT_EQ(early.trades.size(), 1u);

  dl::Ladder ticks;
  ticks.push_trade({100.5, 1, 0, true}, 0.5);
  EXPECT_EQ(ticks.volume.count(201), 1u);
  // Without the reset, the next push would itself carry the old volume from 201 at 0.5 to 100 at
  // 1.0, and the check on tick 100 would prove nothing about the new trade.
  ticks.reset();
  ticks.push_trade({100.5, 1, 0, true}, 1.0);
  EXPECT_EQ(ticks.volume.count(100), 1u);
  ticks.push_trade({std::nan(""), 1, 0, true}, 1.0);
  // The quotient is too large for a tick, so the trade is refused before the volume could be moved
  // to the tiny step.
  ticks.push_trade({1e300, 1, 0, true}, 1e-9);
  EXPECT_EQ(ticks.trades.size(), 1u);

  // Trades flowing without books to prune them keep the newest kMaxTrades.
  dl::Ladder flood;
  // Times run from 0 upwards, so the five prints dropped from the front are 0 to 4. The volume
  // still counts every push, as the bound applies to the deque alone.
  for (std::size_t i = 0; i < dl::Ladder::kMaxTrades + 5; ++i) flood.push_trade({100, 1, i, true}, 1);
  EXPECT_EQ(flood.trades.size(), dl::Ladder::kMaxTrades);
  EXPECT_EQ(flood.trades.front().time, 5u);
  EXPECT_DOUBLE_EQ(flood.volume[100], static_cast<double>(dl::Ladder::kMaxTrades + 5));
}

TEST(LadderTrades, AStepChangedOnItsOwnMovesTheVolumesByPrice) {
  dl::Ladder l;
  // Two ticks at the fine step, 99995 and 99997, that fall into a single tick at 0.1, so their
  // sizes must add up to 3.
  l.push_trade({999.95, 2, 0, true}, 0.01);
  l.push_trade({999.97, 1, 0, true}, 0.01);
  // The reference price crossed 1000: the same grouping index now means a step of 0.1.
  const auto rows = l.build(at_ticks({1000.0}), at_ticks({1000.1}), 31, 0, 0.1);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.volume.size(), 1u);
  EXPECT_DOUBLE_EQ(l.volume.at(9999), 3);  // 999.9 at step 0.1
}

TEST(LadderScroll, ScrollIsKeptInsideTheBandAndSnapsBackBeyondIt) {
  dl::Ladder l;
  const auto bids = at_ticks({200});
  const auto asks = at_ticks({201});
  l.build(bids, asks, 31, 0, 1);
  ASSERT_EQ(l.centre, 200);
  // Centre 203 accepts ticks 194 to 212, so 200 and 201 are both inside and the scrolled position
  // survives the build.
  l.scroll(3);
  l.build(bids, asks, 31, 0, 1);
  EXPECT_EQ(l.centre, 203);
  l.scroll(9);  // 212: the best bid is no longer inside 202 … 222
  l.build(bids, asks, 31, 0, 1);
  EXPECT_EQ(l.centre, 200);
  dl::Ladder none;
  none.scroll(5);
  EXPECT_FALSE(none.centre);
  // One below the limit, so a scroll of 1,000 has to stop at the limit and not run past it.
  none.centre = quillmarch::orderbook_flow::kIndexLimit - 1;
  none.scroll(1'000);
  EXPECT_EQ(none.centre, quillmarch::orderbook_flow::kIndexLimit);
}

}  // namespace
