#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <self_tick_lot/format.hpp>

namespace {

using namespace self_tick_lot;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string dash = "\u2014";

TEST(DisplayDecimals, FiveSignificantFiguresCappedByTheMarketLimit) {
  struct {
    std::uint32_t sz;
    bool spot;
    double px;
    std::uint32_t want;
  } cases[] = {
      {5, false, 0.5, 1},                                // limit 1 beats five significant figures (5)
      {7, false, 0.5, 0},                                // size decimals above the maximum: limit 0
      {2, true, 0.00012345, 6},                          // spot limit 6, significant-figure count 8
      {0, false, 0.0, 6},                                // zero price: the limit
      {3, true, inf, 5},                                 // not finite: the limit
      {0, false, 1000.0, 1},                             // min(1, limit)
      {6, false, 1000.0, 0},                             // min(1, 0)
      {0, false, 1.0, 4},                                // 1 to below 10: 4
      {0, false, 9.9999, 4},    {0, false, 10000.0, 0},  // 10000 and up: 0
      {0, false, 123456.0, 0},                           // not below 0
      {0, false, 0.01, 6},                               // 0.01 to below 0.1: 6
      {0, true, 0.01, 6},       {0, false, -2.5, 4},     // the magnitude counts
      {0, false, 100.0, 2},                              // exact powers of ten are not pushed down by log10 error
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_decimals(c.sz, c.spot, c.px), c.want) << c.sz << " " << c.spot << " " << c.px;
}

TEST(FormatDp, FixedDecimalsTiesToEvenAndSigns) {
  struct {
    std::uint32_t dp;
    double v;
    const char* want;
  } cases[] = {
      {3, 2.0, "2.000"},
      {3, 0.0005, "0.001"},  // slightly above the tie as a double
      {3, -0.0, "-0.000"},
      {2, -0.001, "-0.00"},  // keeps its sign when it rounds to zero
      {2, 0.125, "0.12"},    // exact tie: even digit
      {2, 0.375, "0.38"},
      {0, 2.5, "2"},
      {0, 3.5, "4"},
      {0, -2.5, "-2"},
      {2, 1.005, "1.00"},                   // 1.005 is below the tie as a double
      {0, 1e21, "1000000000000000000000"},  // never exponent notation
      {8, 1e-9, "0.00000000"},
      {8, 123.456789012, "123.45678901"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_dp(c.dp, c.v), c.want) << c.dp << " " << c.v;
    EXPECT_EQ(format_size(c.dp, c.v), c.want);
  }
  for (double v : {inf, -inf, nan}) EXPECT_EQ(format_dp(3, v), dash);
  EXPECT_EQ(format_dp(100, 1.0).size(), 102u);
  const auto tiny = format_dp(1200, 5e-324);  // the smallest double, to more places than it has
  EXPECT_EQ(tiny.size(), 1202u);
  EXPECT_EQ(tiny.substr(0, 6), "0.0000");
  EXPECT_NE(tiny.find("494065645841246544"), std::string::npos);
  EXPECT_EQ(tiny.substr(1102), std::string(100, '0'));
}

TEST(FormatDpSigned, PlusOnlyForPositiveValues) {
  EXPECT_EQ(format_dp_signed(2, 1.234), "+1.23");
  EXPECT_EQ(format_dp_signed(2, 0.0), "0.00");
  EXPECT_EQ(format_dp_signed(2, -1.234), "-1.23");
  EXPECT_EQ(format_dp_signed(2, 0.001), "+0.00");  // positive rounding to zero keeps its plus
  for (double v : {inf, -inf, nan}) EXPECT_EQ(format_dp_signed(2, v), dash);
}

TEST(FormatSizeRounded, BoundWhenANonZeroValueWouldShowAsZero) {
  struct {
    std::uint32_t dp;
    double v;
    const char* want;
  } cases[] = {
      {4, 0.00001, "<0.0001"}, {4, -0.00001, ">-0.0001"}, {4, 0.00016, "0.0002"}, {2, 0.0, "0.00"},
      {2, -0.0, "-0.00"},      {2, 0.004, "<0.01"},       {0, 0.3, "<1"},         {0, -0.3, ">-1"},
      {0, 0.5, "<1"},          {2, 0.005, "0.01"},        {2, 1.5, "1.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size_rounded(c.dp, c.v), c.want) << c.dp << " " << c.v;
  EXPECT_EQ(format_size_rounded(2, nan), dash);
}

TEST(FormatGrouped, CommasBetweenGroupsOfThree) {
  struct {
    std::uint32_t dp;
    double v;
    const char* want;
  } cases[] = {
      {2, 1234567.891, "1,234,567.89"},
      {0, -1234.5, "-1,234"},  // ties to even
      {0, 999.0, "999"},
      {2, 0.5, "0.50"},
      {2, 100.0, "100.00"},
      {2, 1000.0, "1,000.00"},
      {0, 100000.0, "100,000"},
      {0, 999999.5, "1,000,000"},
      {2, -0.001, "-0.00"},  // a negative value rounding to zero keeps its sign
      {2, -0.0, "0.00"},     // minus zero does not
  };
  for (const auto& c : cases) EXPECT_EQ(format_grouped(c.dp, c.v), c.want) << c.dp << " " << c.v;
  EXPECT_EQ(format_grouped(2, -inf), dash);
}

TEST(FormatCompact, StepChosenBeforeRounding) {
  struct {
    double v;
    const char* want;
  } cases[] = {
      {999.5, "1,000"},       {1000.0, "1.00K"},  {1e12, "1.00T"},        {1500.0, "1.50K"},
      {-2500000.0, "-2.50M"}, {3e15, "3000.00T"}, {999999.0, "1000.00K"}, {999.0, "999"},
      {-12.0, "-12"},         {0.0, "0"},         {2.5e9, "2.50B"},       {-999.4, "-999"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_compact(c.v), c.want) << c.v;
  EXPECT_EQ(format_compact(nan), dash);
}

}  // namespace
