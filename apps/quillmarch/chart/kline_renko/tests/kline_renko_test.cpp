/*
 * Checks the brick builder on hand-worked cases, on random prices against a second, slower
 * implementation, and on a jump too large to walk. The box sizing is checked on candles whose true
 * range is chosen directly. Small helpers make the candles, so each test states only the closes or
 * the range it depends on.
 */
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_renko.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
using quillmarch::kline_renko::box_size;
using quillmarch::kline_renko::build;
using quillmarch::kline_renko::kMaxBricks;
using quillmarch::kline_renko::RenkoBrick;

// Flat candles at 1000, 2000 and so on. The time is advanced before use, so the second close has
// time 2000, the first that can complete a brick.
std::vector<KlineBar> closes(std::initializer_list<double> cs, double volume = 0) {
  std::vector<KlineBar> out;
  std::int64_t t = 0;
  for (const double c : cs) out.push_back({t += 1000, c, c, c, c, volume});
  return out;
}

// With a box of 1 the edges are whole numbers, so bricks can be compared exactly. In the reversal
// case the anchor is 105 after the rise: 104.5 is too near, 103 is two boxes away, and the brick
// runs from 104 to 103 because the first box back is not drawn.
TEST(KlineRenko, BricksFollowTheClosesAndNeedTwoBoxesToTurn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<KlineBar> bars;
    std::vector<RenkoBrick> want;
  } cases[] = {
      {"one box per step", closes({100, 101.2, 102.5}), {{100, 101, 2000, 0}, {101, 102, 3000, 0}}},
      {"a reversal waits for two boxes",
       closes({100, 105, 104.5, 103}),
       {{100, 101, 2000, 0},
        {101, 102, 2000, 0},
        {102, 103, 2000, 0},
        {103, 104, 2000, 0},
        {104, 105, 2000, 0},
        {104, 103, 4000, 0}}},
      {"a falling brick reverses from its open",
       closes({100, 98, 100}),
       {{100, 99, 2000, 0}, {99, 98, 2000, 0}, {99, 100, 3000, 0}}},
      {"a non-finite close is passed over",
       closes({100, nan, 101, std::numeric_limits<double>::infinity(), 102}),
       {{100, 101, 3000, 0}, {101, 102, 5000, 0}}},
      {"no number to anchor on", closes({nan, nan}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.bars, 1), c.want) << c.name;

  // These closes are ten boxes apart at a box of 1, so an empty result comes from the rejected
  // box.
  EXPECT_TRUE(build(closes({100, 110}), 0).empty());
  EXPECT_TRUE(build(closes({100, 110}), -1).empty());
  EXPECT_TRUE(build(closes({100, 110}), std::numeric_limits<double>::infinity()).empty());
  EXPECT_TRUE(build({}, 1).empty());
}

TEST(KlineRenko, ABarOfThreeBoxesSharesItsVolume) {
  auto bars = closes({100, 103.4});
  // Only the second bar makes bricks: 103.4 is three whole boxes above the anchor 100, and 9 / 3
  // leaves 3 for each.
  bars[1].volume = 9;
  const auto bricks = build(bars, 1);
  ASSERT_EQ(bricks.size(), 3u);
  for (const auto& b : bricks) EXPECT_DOUBLE_EQ(b.volume, 3);
  EXPECT_TRUE(bricks[0].rising());
  EXPECT_FALSE((RenkoBrick{2, 1, 0, 0}).rising());
}

// The walk the brick rule describes, one brick at a time.
std::vector<RenkoBrick> walked(const std::vector<KlineBar>& bars, double box) {
  // Needs at least one bar and finite closes, as it filters nothing. It keeps every brick, without
  // the cap of kMaxBricks.
  std::vector<RenkoBrick> out;
  double anchor = box * std::floor(bars[0].close / box);
  int dir = 0;
  for (const auto& bar : bars) {
    // Marks this bar's first brick; the share of volume is known only after the inner loop has
    // counted them.
    const std::size_t from = out.size();
    for (;;) {
      // Read anew for each brick: once a turn has set dir, the next brick the same way needs one
      // box only.
      const double up = dir < 0 ? 2 : 1, down = dir > 0 ? 2 : 1;
      if (bar.close >= anchor + box * up) {
        const double open = anchor + box * (up - 1);
        out.push_back({open, open + box, bar.open_time_ms, 0});
        dir = 1;
      } else if (bar.close <= anchor - box * down) {
        const double open = anchor - box * (down - 1);
        out.push_back({open, open - box, bar.open_time_ms, 0});
        dir = -1;
      } else {
        break;
      }
      // Moving the anchor to the new close brings it nearer to the bar's close, which is what ends
      // the loop.
      anchor = out.back().close;
    }
    for (std::size_t i = from; i < out.size(); ++i) out[i].volume = bar.volume / static_cast<double>(out.size() - from);
  }
  return out;
}

TEST(KlineRenko, CountedJumpsGiveTheBricksOfTheWalk) {
  std::mt19937 rng(7);
  std::normal_distribution<double> step(0, 3);
  for (int round = 0; round < 20; ++round) {
    std::vector<KlineBar> bars;
    double px = 1000;
    for (int i = 0; i < 300; ++i) {
      px += step(rng);
      // The volume differs from bar to bar, so a brick credited to the wrong bar shows up in the
      // comparison.
      bars.push_back({i * 60'000LL, px, px, px, px, 1.5 + i});
    }
    // Both boxes are powers of two, so the edges carry no rounding and both methods agree on the
    // number of bricks. The small box makes many bars jump several bricks at once.
    const double box = round % 2 ? 0.5 : 2;
    const auto want = walked(bars, box);
    const auto got = build(bars, box);
    ASSERT_EQ(got.size(), want.size()) << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].open, want[i].open, 1e-9) << round << " " << i;
      EXPECT_NEAR(got[i].close, want[i].close, 1e-9) << round << " " << i;
      EXPECT_EQ(got[i].open_time, want[i].open_time);
      EXPECT_DOUBLE_EQ(got[i].volume, want[i].volume);
    }
  }
}

TEST(KlineRenko, AListingSpikeKeepsOnlyTheNewestBricks) {
  // A jump of a hundred billion boxes: counted, not walked, and only the newest bricks kept.
  auto bars = closes({1, 1e9, 1e9 - 0.05});
  bars[1].volume = 1e11;
  const auto bricks = build(bars, 0.01);
  ASSERT_EQ(bricks.size(), kMaxBricks);
  // The last close is five boxes down. The turn skips one and draws four falling bricks, so the
  // fifth from the end is the last rising one.
  const RenkoBrick& last_up = bricks[bricks.size() - 5];
  EXPECT_NEAR(last_up.close, 1e9, 1e-3);
  EXPECT_NEAR(last_up.volume, 1.0, 1e-3);  // the volume over every brick of the jump
  // Stops before the falling bricks, the first of which starts at its neighbour's open, not its
  // close. Equality is exact because both edges come from the same product.
  for (std::size_t i = 1; i + 4 < bricks.size(); ++i) ASSERT_EQ(bricks[i].open, bricks[i - 1].close) << i;
  // The reversal after it still needs two boxes and opens at the last brick's open.
  EXPECT_FALSE(bricks.back().rising());
  EXPECT_NEAR(bricks[bricks.size() - 4].open, last_up.open, 1e-3);
  EXPECT_NEAR(bricks.back().close, 1e9 - 0.05, 1e-3);
}

// Each candle closes at its low of 100, so with the previous close also 100 its true range is
// exactly the given range.
std::vector<KlineBar> ranged(std::size_t n, double range) {
  std::vector<KlineBar> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<std::int64_t>(i), 100, 100 + range, 100, 100, 1});
  return out;
}

TEST(KlineRenko, TheBoxIsHalfTheAverageRangeRoundedToOneTwoOrFive) {
  // One candle short: 14 ranges need 15 candles, since each looks at the close before it.
  EXPECT_FALSE(box_size(ranged(14, 0.8)));
  EXPECT_DOUBLE_EQ(*box_size(ranged(15, 0.8)), 0.5);  // half 0.4: magnitude 0.1, r 4, step 5
  // Halves and their steps: 0.14 has r 1.4 and goes to 1, 0.3 has r 3 and goes to 2, 0.7 has r 7
  // and goes to 5, 0.8 has r 8 and goes to 10. 15 sits on the limit of 1.5 and goes up to 20.
  struct Case {
    double range, box;
  } cases[] = {{0.28, 0.1}, {0.6, 0.2}, {1.4, 0.5}, {1.6, 1}, {30, 20}, {2000, 1000}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(*box_size(ranged(40, c.range)), c.box) << c.range;
  EXPECT_FALSE(box_size(ranged(20, 0)));
  // Only the last 14 ranges count, the gap from the previous close among them.
  auto bars = ranged(15, 0);
  bars[0].close = 90;                    // the first candle's own range is not counted, its close is
  // Dividing by all 14 would give a half of about 0.36 and a box of 0.5 instead.
  EXPECT_DOUBLE_EQ(*box_size(bars), 5);  // one valid range of 10 (the zero ones are skipped)
}

}  // namespace
