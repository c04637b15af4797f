/*
 * Checks the Heikin-Ashi transform on two hand-worked candles, on empty input and on a bar with
 * missing extremes.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_style.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
using quillmarch::kline_style::heiken_ashi;

TEST(KlineStyle, HeikinAshiChainsOpensFromThePreviousCandle) {
  const std::vector<KlineBar> bars = {{1000, 10, 12, 9, 11, 5}, {2000, 11, 11.5, 8, 8.5, 7}};
  const auto ha = heiken_ashi(bars);
  ASSERT_EQ(ha.size(), 2u);
  // First: close (10 + 12 + 9 + 11) / 4 = 10.5; open (10 + 11) / 2 = 10.5.
  EXPECT_EQ(ha[0], (KlineBar{1000, 10.5, 12, 9, 10.5, 5}));
  // Second: close (11 + 11.5 + 8 + 8.5) / 4 = 9.75; open (10.5 + 10.5) / 2, not the real 11.
  EXPECT_EQ(ha[1], (KlineBar{2000, 10.5, 11.5, 8, 9.75, 7}));
  EXPECT_TRUE(heiken_ashi({}).empty());
}

TEST(KlineStyle, HeikinAshiExtremesIgnoreNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto ha = heiken_ashi(std::vector<KlineBar>{{0, 10, nan, nan, 12, 1}});
  ASSERT_EQ(ha.size(), 1u);
  // The close sums all four prices, so one NaN is enough to make it NaN.
  EXPECT_TRUE(std::isnan(ha[0].close));
  // The first open uses only the bar's open and close: (10 + 12) / 2.
  EXPECT_EQ(ha[0].open, 11);
  EXPECT_EQ(ha[0].high, 11);  // NaN high and NaN close are passed over
  EXPECT_EQ(ha[0].low, 11);
}

}  // namespace
