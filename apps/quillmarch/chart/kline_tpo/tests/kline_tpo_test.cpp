#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_tpo.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
using namespace quillmarch::kline_tpo;

constexpr std::int64_t kPeriod = 1'800'000;

KlineBar bar(std::int64_t t, double low, double high) { return {t, low, high, low, high, 1}; }

TEST(KlineTpo, NothingToDraw) {
  const std::vector<KlineBar> one = {bar(0, 1, 2)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(compute(one, 4, 5, 5));
  EXPECT_FALSE(compute(one, 4, 5, 1));
  EXPECT_FALSE(compute(one, 4, 0, nan));
  EXPECT_FALSE(compute({}, 4, 0, 10));
  EXPECT_FALSE(compute(one, 0, 0, 10));
  EXPECT_FALSE(compute(std::vector<KlineBar>{bar(0, 11, 12), bar(kPeriod, -3, -1)}, 4, 0, 10));
  // A row count beyond the bound gives no profile rather than billions of row lists.
  EXPECT_FALSE(compute(one, 4'000'000'000u, 0, 10));
  EXPECT_FALSE(compute(one, kMaxRows + 1, 0, 10));
  const auto widest = compute(one, kMaxRows, 0, 10);
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->counts.size(), kMaxRows);
}

TEST(KlineTpo, OneBarMarksEveryRowAndTheLowerMiddleRowIsThePoc) {
  const auto p = compute(std::vector<KlineBar>{bar(0, -5, 50)}, 4, 0, 4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->counts, (std::vector<std::uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(p->poc, 1u);  // middle 1.5: rows 1 and 2 are equally close
  // Target ceil(2.8) = 3: the tie below/above goes down, then only up is left.
  EXPECT_EQ(p->value_area_low, 0u);
  EXPECT_EQ(p->value_area_high, 2u);
  EXPECT_EQ(p->period_count, 1u);
  EXPECT_EQ(p->single_prints(), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(KlineTpo, ValueAreaGrowsTowardsTheLargerNeighbour) {
  struct Row {
    const char* what;
    std::vector<KlineBar> bars;
    std::uint32_t rows;
    std::vector<std::uint32_t> counts;
    std::size_t poc, va_low, va_high;
    std::uint32_t periods;
  };
  const std::vector<Row> rows = {
      // Counts 1 2 3 2 2 (total 10, target 7): the tie at the start extends downwards, then
      // the larger row above wins. The second bar of period 2 adds no second mark.
      {"middle",
       {bar(0, 0.5, 4.5), bar(kPeriod, 1.5, 4.5), bar(2 * kPeriod, 2.2, 2.8), bar(2 * kPeriod + 60'000, 2.1, 2.9)},
       5,
       {1, 2, 3, 2, 2},
       2,
       1,
       3,
       3},
      // Counts 3 2 1 0: the area starts at row 0 and can only grow upwards.
      {"bottom", {bar(0, 0.5, 2.5), bar(kPeriod, 0.5, 1.5), bar(2 * kPeriod, 0.2, 0.8)}, 4, {3, 2, 1, 0}, 0, 0, 1, 3},
      // Counts 0 1 2 3: only downwards from the top row.
      {"top", {bar(0, 1.5, 3.5), bar(kPeriod, 2.5, 3.5), bar(2 * kPeriod, 3.2, 3.8)}, 4, {0, 1, 2, 3}, 3, 2, 3, 3},
      // Prices exactly at hi land in the top row, exactly at lo in row 0; a gap of periods.
      {"edges", {bar(0, 4, 4), bar(5 * kPeriod, 0, 0)}, 4, {1, 0, 0, 1}, 0, 0, 3, 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto p = compute(r.bars, r.rows, 0, r.rows);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->counts, r.counts);
    EXPECT_EQ(p->poc, r.poc);
    EXPECT_EQ(p->value_area_low, r.va_low);
    EXPECT_EQ(p->value_area_high, r.va_high);
    EXPECT_EQ(p->period_count, r.periods);
    for (std::size_t i = 0; i < p->letters.size(); ++i) EXPECT_EQ(p->letters[i].size(), p->counts[i]);
  }
  const auto p = compute(rows[0].bars, 5, 0, 5);
  EXPECT_EQ(p->letters[2], (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(p->single_prints(), (std::vector<std::size_t>{0}));
}

TEST(KlineTpo, InitialBalanceIsTheFirstUtcHourOfTheLastBarsDay) {
  const std::int64_t day = 19'000LL * 86'400'000;
  const std::vector<KlineBar> bars = {
      bar(day - 3'600'000, 0.5, 0.5),  // the day before
      bar(day, 1.5, 2.5),              // rows 1..2
      bar(day + kPeriod, 0.5, 1.5),    // rows 0..1
      bar(day + 3'600'000, 3.5, 3.5),  // 01:00 is past the first hour
      bar(day + 7'200'000, 3.5, 3.5),
  };
  const auto p = compute(bars, 4, 0, 4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->initial_balance, (std::pair<std::size_t, std::size_t>{0, 2}));
  const std::vector<KlineBar> late = {bar(day + 3'600'000, 1.5, 2.5), bar(day + 7'200'000, 0.5, 0.5)};
  const auto q = compute(late, 4, 0, 4);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->initial_balance);
  // The earliest 64-bit times: their day starts lie below the range (16:47 into that day).
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const auto e = compute(std::vector<KlineBar>{bar(min, 1, 2), bar(min + 1, 1, 2)}, 4, 0, 4);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->initial_balance);
  EXPECT_EQ(e->counts, (std::vector<std::uint32_t>{0, 1, 1, 0}));
}

}  // namespace
