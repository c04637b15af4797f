/*
 * Checks how book levels fall into price buckets, which levels and arguments yield none, and how
 * the largest notional is picked from two sides.
 */
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_depth.hpp>

namespace {

using namespace quillmarch::kline_depth;
using Levels = std::vector<std::pair<double, double>>;

TEST(KlineDepth, BucketsByRoundedTicksFlooredToTheBucket) {
  // 100.04 is 1000 ticks and 100.26 is 1003: both bucket 200, middle 0.1 * 200.5 * 5.
  const auto b = bucket_levels(Levels{{100.04, 2}, {100.26, 1}, {99.0, 0}, {101.5, 1}}, 5, 0.1, 99, 101);
  // The level at 99.0 has size 0 and the one at 101.5 lies above `hi`, so only two levels count.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].key, 200);
  EXPECT_DOUBLE_EQ(b[0].price, 100.25);
  EXPECT_DOUBLE_EQ(b[0].notional, 100.04 * 2 + 100.26);
  EXPECT_DOUBLE_EQ(b[0].size, 3);

  // Halves round away from zero, then the quotient is floored: -2.5 ticks is -3, bucket -1;
  // +2.5 ticks is 3, bucket 0.
  const auto n = bucket_levels(Levels{{1.25, 1}, {-1.25, 1}, {-0.2, -1}}, 5, 0.5, -10, 10);
  // The third level has a negative size and is skipped.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].key, -1);
  EXPECT_DOUBLE_EQ(n[0].price, 0.5 * (-0.5 * 5));
  EXPECT_EQ(n[1].key, 0);

  // Keys saturate at the 64-bit limits.
  const double big = 1e300;
  // 1e300 / 1e-300 overflows to infinity, which rounding turns into the largest key; a bucket of
  // one tick leaves it as it is.
  const auto s = bucket_levels(Levels{{big, 1}}, 1, 1e-300, 0, big);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].key, std::numeric_limits<std::int64_t>::max());

  EXPECT_TRUE(bucket_levels(Levels{{100, 1}}, 0, 0.1, 0, 200).empty());
  EXPECT_TRUE(bucket_levels(Levels{{100, 1}}, 5, 0, 0, 200).empty());
  EXPECT_TRUE(bucket_levels(Levels{{100, 1}}, -1, 0.1, 0, 200).empty());
}

TEST(KlineDepth, MaxNotionalOverBothSides) {
  const std::vector<DepthBucket> bids = {{3, 1, 5, 1}};
  const std::vector<DepthBucket> asks = {{3, 1, 7, 1}, {4, 1, std::numeric_limits<double>::quiet_NaN(), 1}};
  EXPECT_EQ(max_notional(bids, asks), 7);
  // Swapping the sides puts the NaN in the first list; it must not win there either.
  EXPECT_EQ(max_notional(asks, bids), 7);
  EXPECT_EQ(max_notional({}, {}), 0.0);
}

}  // namespace
