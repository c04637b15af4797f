/*
 * Checks saturating::cast against literal results, for floating and for integer inputs. Most cases
 * sit at or next to a limit of the target type, because that is where the cast changes from
 * converting to clamping. The tests share only the constants for infinity and NaN, so they can run
 * in any order. The static_assert checks fail the build instead of the test run.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <saturating/saturating.hpp>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, FloatToSigned64) {
  using L = std::numeric_limits<std::int64_t>;
  // The streamed input tells which row failed. The edge lies between two neighbouring doubles:
  // 2^63 clamps to the maximum, while 2^63 - 1024 is still in range and converts exactly.
  const struct {
    double in;
    std::int64_t out;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {kNan, 0},
      {-kNan, 0},
      {kInf, L::max()},
      {-kInf, L::min()},
      {9223372036854775808.0, L::max()},   // 2^63, one past the maximum
      {-9223372036854775808.0, L::min()},  // exactly the minimum
      {-1e300, L::min()},
      {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
      {1e300, L::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating::cast<std::int64_t>(c.in), c.out) << c.in;
}

TEST(SaturatingCast, NarrowAndUnsignedTargets) {
  EXPECT_EQ(saturating::cast<std::int32_t>(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating::cast<std::int32_t>(-3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating::cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturating::cast<std::uint64_t>(-kInf), 0u);
  EXPECT_EQ(saturating::cast<std::uint64_t>(kInf), std::numeric_limits<std::uint64_t>::max());
  // As a double this literal is 2^64, the first value past the range, so it clamps before the
  // static_cast.
  EXPECT_EQ(saturating::cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating::cast<std::size_t>(std::nanf("")), 0u);
  EXPECT_EQ(saturating::cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating::cast<std::int16_t>(-32768.7), -32768);
}

// Values at and around each end of the range, from each floating type: the ends are compared in
// the source's own type.
TEST(SaturatingCast, EndsFromEachFloatingType) {
  using I32 = std::numeric_limits<std::int32_t>;
  EXPECT_EQ(saturating::cast<std::int32_t>(2147483647.0), I32::max());
  // Still below 2^31, so this is truncated, not clamped; both ways end at 2147483647.
  EXPECT_EQ(saturating::cast<std::int32_t>(2147483647.9), I32::max());
  EXPECT_EQ(saturating::cast<std::int32_t>(2147483648.0), I32::max());
  EXPECT_EQ(saturating::cast<std::int32_t>(-2147483648.9), I32::min());
  EXPECT_EQ(saturating::cast<std::int32_t>(-2147483647.9), -2147483647);
  EXPECT_EQ(saturating::cast<std::int32_t>(2147483520.0f), 2147483520);  // the largest float below 2^31
  EXPECT_EQ(saturating::cast<std::int32_t>(2147483648.0f), I32::max());
  EXPECT_EQ(saturating::cast<std::uint64_t>(18446744073709551616.0f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating::cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);  // below 2^64
  EXPECT_EQ(saturating::cast<std::int64_t>(9223372036854775807.5L), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating::cast<std::int64_t>(-9223372036854775808.5L), std::numeric_limits<std::int64_t>::min());
  // The half survives only where long double holds 64 significant bits. The value is then above
  // the minimum and truncates toward zero.
  EXPECT_EQ(saturating::cast<std::int64_t>(-9223372036854775807.5L), -9223372036854775807LL);
  EXPECT_EQ(saturating::cast<std::uint16_t>(-0.0f), 0u);
  EXPECT_EQ(saturating::cast<std::uint16_t>(65535.99f), 65535u);
  static_assert(saturating::cast<std::uint8_t>(256.0) == 255 && saturating::cast<std::int8_t>(-128.5f) == -128);
}

TEST(SaturatingCast, IntegersAreClamped) {
  EXPECT_EQ(saturating::cast<std::uint8_t>(300), 255);
  EXPECT_EQ(saturating::cast<std::uint8_t>(-1), 0);
  EXPECT_EQ(saturating::cast<std::int32_t>(std::int64_t{1} << 40), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating::cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
  // An ordinary < would convert the negative value to 2^63 and find nothing below 0; std::cmp_less
  // compares the true values, so the result is 0.
  EXPECT_EQ(saturating::cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min()), 0u);
  EXPECT_EQ(saturating::cast<std::int32_t>(-7), -7);
  static_assert(saturating::cast<std::int8_t>(1000) == 127);
}

}  // namespace
