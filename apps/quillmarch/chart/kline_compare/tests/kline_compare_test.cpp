#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_compare.hpp>

namespace {

using namespace quillmarch::kline_compare;
using Opt = std::optional<double>;

std::vector<std::int64_t> hours(std::size_t n) {
  std::vector<std::int64_t> t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<std::int64_t>(i) * 3'600'000);
  return t;
}

TEST(KlineCompare, AlignsByExactOpenTimeOnly) {
  const auto t = hours(4);
  const std::map<std::int64_t, double> other = {{0, 1}, {3'600'001, 2}, {7'200'000, 3}, {99'000'000, 4}};
  EXPECT_EQ(align(t, 0, 4, other), (std::vector<Opt>{1, std::nullopt, 3, std::nullopt}));
  EXPECT_EQ(align(t, 1, 3, other), (std::vector<Opt>{std::nullopt, 3}));
  // Open times that go backwards are still matched exactly.
  const std::vector<std::int64_t> back = {7'200'000, 0, 99'000'000, 0};
  EXPECT_EQ(align(back, 0, 4, other), (std::vector<Opt>{3, 1, 4, 1}));
  EXPECT_TRUE(align(t, 3, 3, other).empty());
}

TEST(KlineCompare, BaseIsTheFirstBarWithBothClosesFromTheWindowStart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto t = hours(16);
  std::vector<double> closes(16, 10.0);
  closes[14] = 20;  // doubles: +100
  closes[15] = 5;   // halves: -50
  std::map<std::int64_t, double> other;
  for (std::size_t i = 0; i < 16; ++i)
    if (i < 10 || i > 12) other[t[i]] = 4;
  other[t[15]] = 8;

  const auto p = compare(t, closes, other, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->base_index, 13u);
  EXPECT_EQ(p->base_close, 10);
  ASSERT_EQ(p->main.size(), 16u);
  ASSERT_EQ(p->other.size(), 16u);
  for (std::size_t i = 0; i < 13; ++i) {  // bars 0..9 have data, and still none
    EXPECT_FALSE(p->main[i]);
    EXPECT_FALSE(p->other[i]);
  }
  EXPECT_EQ(p->main[13], 0.0);
  EXPECT_EQ(p->main[14], 100.0);
  EXPECT_EQ(p->main[15], -50.0);
  EXPECT_EQ(p->other[14], 0.0);
  EXPECT_EQ(p->other[15], 100.0);

  // A bad chart close later on gives none for that bar only.
  for (double bad : {0.0, nan, -1.0, std::numeric_limits<double>::infinity()}) {
    auto c = closes;
    c[14] = bad;
    const auto q = compare(t, c, other, 10);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->main[14]);
    EXPECT_EQ(q->main[15], -50.0);
  }
  // A subnormal close counts as positive.
  auto tiny = closes;
  tiny[13] = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(compare(t, tiny, other, 13)->base_index, 13u);

  // Nothing from the window on has both values: no pair.
  EXPECT_FALSE(compare(t, closes, std::map<std::int64_t, double>{{t[2], 1}}, 10));
  EXPECT_FALSE(compare(t, closes, other, 16));
  // n is the shorter of the two lists.
  const auto s = compare(t, std::span<const double>(closes).first(14), other, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->main.size(), 14u);
  EXPECT_EQ(s->base_index, 0u);
}

}  // namespace
