/*
 * Checks the row size and the view snapshot against hand-computed values. The helpers build a
 * store and bars from plain level maps, and each snapshot test pushes such bars into the store and
 * inspects what build_view_snapshot returns. No lock is taken, as each store is local to its test.
 */
#include <gtest/gtest.h>

#include <quillmarch/footprint_layout.hpp>

namespace {

using namespace quillmarch::footprint_layout;
using quillmarch::footprint_data::empty_bar;
using quillmarch::footprint_data::FootprintBar;
using quillmarch::footprint_data::FootprintConfig;

FootprintStore store(double tick = 1, Timeframe tf = Timeframe::M1) {
  return FootprintStore(FootprintConfig{"BTC", tick, 500, 0.7, tf});
}

// Levels map a key to {sell, buy}. The bar's side volumes are summed from them, so they always
// agree with the rows; no open, high, low or close is set here.
FootprintBar bar(std::int64_t open, std::map<std::int64_t, std::array<double, 2>> levels, std::int64_t dur = 60'000) {
  FootprintBar b = empty_bar(open, dur);
  b.levels = std::move(levels);
  for (const auto& [k, v] : b.levels) {
    b.sell_volume += v[0];
    b.buy_volume += v[1];
  }
  return b;
}

TEST(FootprintTickSize, OneTwoFiveSteps) {
  struct Case {
    Timeframe tf;
    double price, tick;
  };
  // The prices 0, -5 and NaN all reach the 1e-6 floor. The others land on different steps of the
  // 1-2-5 ladder and show the timeframe's factor at work: 100'000 gives 2 on M1 and 20 on H1.
  for (const auto& c : std::vector<Case>{{Timeframe::M1, 100'000, 2},
                                         {Timeframe::H1, 100'000, 20},
                                         {Timeframe::M1, 3, 5e-5},
                                         {Timeframe::M1, 0, 1e-6},
                                         {Timeframe::M1, -5, 1e-6},
                                         {Timeframe::M1, std::nan(""), 1e-6},
                                         {Timeframe::D1, 50'000, 50},
                                         {Timeframe::M5, 2'000, 0.1}}) {
    // The tolerance scales with the expected tick, since a fixed one would be meaningless across
    // 1e-6 to 50.
    EXPECT_NEAR(default_tick_size(c.tf, c.price), c.tick, c.tick * 1e-9) << c.price;
  }
}

TEST(FootprintViewSnapshot, VisibleBarsRangeAndRowCount) {
  auto s = store();
  EXPECT_EQ(build_view_snapshot(s, 0).bars.size(), 0U);
  const auto empty = build_view_snapshot(s, 0);
  EXPECT_EQ(empty.total_rows, 0U);
  EXPECT_EQ(empty.max_level_total, 0);
  EXPECT_EQ(std::pair(empty.y_min, empty.y_max), std::pair(0.0, 1.0));
  // Bar i holds the keys i and i + 1. The last five of seven are i = 2 to 6, so they open at
  // minute 2, have 5 × 2 = 10 rows and span the prices 2 to 7.
  for (int i = 0; i < 7; ++i) s.bars.push_back(bar(i * 60'000, {{i, {1, 1}}, {i + 1, {0, 1}}}));
  const auto snap = build_view_snapshot(s, 0);
  ASSERT_EQ(snap.bars.size(), 5U);
  EXPECT_EQ(snap.bars.front().open_ms, 2 * 60'000);
  EXPECT_EQ(snap.total_rows, 10U);
  // Asking for more bars than the store holds returns all of them.
  EXPECT_EQ(build_view_snapshot(s, 0, 200).bars.size(), 7U);
  // Without prices the range comes from the row prices: 2..7 padded by 4 %.
  EXPECT_DOUBLE_EQ(snap.y_min, 2 - 0.2);
  EXPECT_DOUBLE_EQ(snap.y_max, 7 + 0.2);
  // One priced bar at 100: span 0, pad max(4 × tick, …).
  auto one = store();
  // With tick 1 the candidates for the pad are 4, 100 × 1e-6 and 1e-9, so 4 wins and the range is
  // 96 to 104.
  auto b = bar(0, {{100, {1, 0}}});
  b.open = b.high = b.low = b.close = 100;
  one.bars.push_back(b);
  const auto r = build_view_snapshot(one, 0);
  EXPECT_DOUBLE_EQ(r.y_min, 96);
  EXPECT_DOUBLE_EQ(r.y_max, 104);
}

TEST(FootprintViewSnapshot, ImbalancesAndPointOfControl) {
  auto s = store();
  // Largest total 100: threshold 5.
  s.bars.push_back(bar(0, {{1, {0, 6}}, {2, {4, 1}}, {3, {3, 1}}, {4, {0, 4}}, {5, {50, 50}}, {6, {50, 50}}}));
  const auto rows = build_view_snapshot(s, 0).bars[0].rows;
  ASSERT_EQ(rows.size(), 6U);
  // 6 against 0 passes both tests: the total 6 reaches the threshold 5, and the ratio is far above
  // 3.
  EXPECT_EQ(rows[0].imbalance, Imbalance::Buy);
  // The total is exactly 5, which still counts, and 4 / (1 + 1e-9) is above 3.
  EXPECT_EQ(rows[1].imbalance, Imbalance::Sell);
  EXPECT_EQ(rows[2].imbalance, Imbalance::None);  // 3 / (1 + 1e-9) is just below 3
  EXPECT_EQ(rows[3].imbalance, Imbalance::None);  // below the 5 % threshold
  // Forming: the higher of equal totals; finalized: the lower.
  EXPECT_FALSE(rows[4].is_poc);
  EXPECT_TRUE(rows[5].is_poc);
  // Finalizing stores a point of control on the bar, and the snapshot prefers that to its own
  // running search.
  s.bars[0].finalize(0.7);
  const auto fin = build_view_snapshot(s, 0).bars[0];
  EXPECT_TRUE(fin.rows[4].is_poc);
  EXPECT_FALSE(fin.rows[5].is_poc);
  ASSERT_TRUE(fin.value_area);
}

// Each case holds one bar opening at 0, so its minutes are numbered from 0.
TEST(FootprintViewSnapshot, Coverage) {
  const std::int64_t minute = 60'000;
  struct Case {
    const char* name;
    std::int64_t dur, now;
    std::set<std::int64_t> covered;
    bool levels, finalized;
    std::optional<double> candle_volume;
    double volume;
    Coverage want;
  };
  // The volume cases sit on both sides of the 0.97 limit: 96 / 100 is partial, 97 / 100 complete.
  // By minutes, one of five gives 0.2, partial. At 2 minutes and 5 ms the last full minute is 1,
  // so the forming bar needs only minutes 0 and 1, and 2 / 2 is complete.
  const std::vector<Case> cases{
      {"in its first minute", minute, 30'000, {}, false, false, {}, 0, Coverage::Complete},
      {"candle 100, footprint 96", minute, 10 * minute, {}, true, true, 100, 96, Coverage::Partial},
      {"candle 100, footprint 97", minute, 10 * minute, {}, true, true, 100, 97, Coverage::Complete},
      {"candle volume 0", minute, 10 * minute, {}, true, true, 0, 5, Coverage::Complete},
      {"5m, nothing", 5 * minute, 10 * minute, {}, false, false, {}, 0, Coverage::Unobserved},
      {"5m, one minute", 5 * minute, 10 * minute, {2}, false, false, {}, 0, Coverage::Partial},
      {"5m, all minutes", 5 * minute, 10 * minute, {0, 1, 2, 3, 4}, true, false, {}, 1, Coverage::Complete},
      {"5m forming, two done", 5 * minute, 2 * minute + 5, {0, 1}, true, false, {}, 1, Coverage::Complete},
  };
  for (const auto& c : cases) {
    auto s = store();
    // The volume goes in as one sell level. Cases without levels need a truly empty map, because a
    // bar with any level is never Unobserved.
    auto b = c.levels ? bar(0, {{1, {c.volume, 0}}}, c.dur) : bar(0, {}, c.dur);
    // The flag is set directly rather than through finalize, so each case controls it and the
    // candle volume independently.
    b.finalized = c.finalized;
    b.candle_volume = c.candle_volume;
    s.bars.push_back(b);
    s.covered_minutes = c.covered;
    EXPECT_EQ(build_view_snapshot(s, c.now).bars[0].coverage, c.want) << c.name;
  }
}

}  // namespace
