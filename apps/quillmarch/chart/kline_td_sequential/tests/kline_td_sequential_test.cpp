#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_td_sequential.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
using namespace quillmarch::kline_td_sequential;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bars with high = close + 1 and low = close - 1, one hour apart.
std::vector<KlineBar> from_closes(const std::vector<double>& closes) {
  std::vector<KlineBar> bars;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    bars.push_back({static_cast<std::int64_t>(i) * 3'600'000, c, c + 1, c - 1, c, 1});
  }
  return bars;
}

// Four bars at 100, then closes falling by 1 from 99 (bar 4) through bar `last`.
std::vector<double> falling(std::size_t last) {
  std::vector<double> c(4, 100.0);
  for (std::size_t j = 4; j <= last; ++j) c.push_back(103.0 - static_cast<double>(j));
  return c;
}

// The same candles upside down: buy rules become sell rules.
std::vector<KlineBar> mirrored(std::vector<KlineBar> bars) {
  for (auto& b : bars) {
    const double h = b.high;
    b.open = 200 - b.open;
    b.close = 200 - b.close;
    b.high = 200 - b.low;
    b.low = 200 - h;
  }
  return bars;
}

TEST(KlineTdSequential, NeedsFiveBars) {
  EXPECT_TRUE(calculate(from_closes({5, 4, 3, 2})).empty());
  EXPECT_TRUE(calculate(from_closes({5, 4, 3, 2, 1})).empty());
  EXPECT_TRUE(calculate({}).empty());
}

TEST(KlineTdSequential, SetupCountdownAndTheirMirrorImages) {
  // Bars 4..12 close below the close four bars earlier: one setup at 12, and the 10th and
  // 11th such bars add nothing. Countdown bar 1 is bar 12 itself; bar 24 is the 13th.
  const auto bars = from_closes(falling(26));
  const std::vector<TdSignal> buy = {{12, TdKind::BuySetup, true, false}, {24, TdKind::BuyCountdown, false, false}};
  EXPECT_EQ(calculate(bars), buy);
  const std::vector<TdSignal> sell = {{12, TdKind::SellSetup, true, false}, {24, TdKind::SellCountdown, false, false}};
  EXPECT_EQ(calculate(mirrored(bars)), sell);
  // Only 12 bars: the setup alone.
  EXPECT_EQ(calculate(from_closes(falling(12))), (std::vector<TdSignal>{{12, TdKind::BuySetup, true, false}}));
}

TEST(KlineTdSequential, PerfectionComparesTheLastTwoLowsWithBarsSixAndSeven) {
  struct Row {
    double low11, low12;
    bool perfected;
  };
  // Bars 9 and 10 have lows 93 and 92.
  const Row rows[] = {{500, 500, false}, {92, 500, true}, {500, 92, true}, {92.5, 92.5, false}, {kNaN, 92, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.low11);
    auto bars = from_closes(falling(12));
    bars[11].low = r.low11;
    bars[12].low = r.low12;
    const auto s = calculate(bars);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].perfected, r.perfected);
  }
}

TEST(KlineTdSequential, CountdownEndsAndCancels) {
  struct Row {
    const char* what;
    std::vector<KlineBar> bars;
    std::vector<TdSignal> want;
  };
  std::vector<Row> rows;
  {
    // One close above the close four bars earlier ends the countdown at any count; a new
    // setup (bars 15..23) is needed to start another.
    auto b = from_closes(falling(30));
    b[14].close = 200;
    rows.push_back({"sell-setup bar", b, {{12, TdKind::BuySetup, true, false}, {23, TdKind::BuySetup, true, false}}});
  }
  {
    // An equal close resets the setup counts but not the countdown: bar 22 does not count,
    // so the 13th countdown bar is 25.
    auto b = from_closes(falling(26));
    b[22].close = b[18].close;
    rows.push_back({"equal close", b, {{12, TdKind::BuySetup, true, false}, {25, TdKind::BuyCountdown, false, false}}});
  }
  {
    // The reference level (high of bar 4) below every later close: cancelled on bar 12.
    auto b = from_closes(falling(30));
    b[4].high = 50;
    rows.push_back({"cancelled", b, {{12, TdKind::BuySetup, true, false}}});
  }
  {
    // The 13th qualifying bar closes above the reference level and still signals. NaN
    // closes (bars 21) neither count nor cancel, and reset the setups.
    auto b = from_closes(falling(24));
    b[21].close = kNaN;
    b[21].high = 100;
    b[21].low = 90;
    b[23].low = 300;
    b.push_back({25 * 3'600'000, 200, 201, 199, 200, 1});
    b[24].close = 80;
    rows.push_back(
        {"13th above level", b, {{12, TdKind::BuySetup, true, false}, {25, TdKind::BuyCountdown, false, false}}});
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(calculate(r.bars), r.want);
  }
}

TEST(KlineTdSequential, ConfirmationAgainstTheOppositeLevel) {
  // A sell setup on rising bars 4..12 (sell level = low of bar 4 = 100), then a buy setup on
  // bars 13..21 whose close stays above that level.
  std::vector<double> c(4, 100.0);
  for (int j = 4; j <= 12; ++j) c.push_back(97.0 + j);
  for (int j = 13; j <= 21; ++j) c.push_back(105.75 - 0.25 * (j - 13));
  const std::vector<TdSignal> want = {{12, TdKind::SellSetup, true, false}, {21, TdKind::BuySetup, true, true}};
  EXPECT_EQ(calculate(from_closes(c)), want);
  // The buy setup's close below the sell level: not confirmed.
  auto bars = from_closes(c);
  bars[4].low = 200;
  EXPECT_FALSE(calculate(bars)[1].confirmed);
}

}  // namespace
