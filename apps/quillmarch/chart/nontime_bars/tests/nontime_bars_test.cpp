/*
 * Checks the cutting rules, gap detection, labels and trade packing on small cases, then that a
 * held list fed in batches has the same bars as a cut from scratch. The fixed cases use evenly
 * spaced trades with cycling prices, so expected bars can be worked out by hand. The random ones
 * use fixed seeds and compare after each batch, which places a mismatch at the batch that caused
 * it.
 */
#include <algorithm>
#include <bit>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/nontime_bars.hpp>

namespace {

namespace nb = quillmarch::nontime_bars;
using nb::BarKind;
using nb::Gap;
using nb::Ticks;
using nb::Trade;
using nb::Volume;

// Ids start at 1, times step by 10 ms, prices cycle from 100 to 106 and sides alternate, starting
// with a buy.
std::vector<Trade> trades(std::size_t n, std::int64_t t0 = 1'000, double size = 1) {
  std::vector<Trade> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        {i + 1, t0 + static_cast<std::int64_t>(i) * 10, 100.0 + static_cast<double>(i % 7), size, i % 2 == 0});
  return out;
}

TEST(NonTimeBars, TradesAreCutByCountOrSize) {
  const auto ticks = nb::build(trades(1250), Ticks{500}, {});
  ASSERT_EQ(ticks.closed.size(), 2u);
  ASSERT_TRUE(ticks.forming);
  EXPECT_EQ(ticks.forming->volume, 250);
  EXPECT_EQ(ticks.forming->open_time_ms, 1'000 + 1000 * 10);
  // The last trade of the first bar has index 499, and 499 % 7 is 2, so the bar closes at 102
  // after going through the whole 100 to 106 cycle.
  EXPECT_EQ(ticks.closed[0], (nb::KlineBar{1'000, 100, 106, 100, 100 + 499 % 7, 500}));
  EXPECT_EQ(nb::all_bars(ticks).size(), 3u);

  // Each trade of 12 passes the size of 10 alone and fills its own bar; the extra 2 is not carried
  // into the next.
  const auto volume = nb::build(trades(4, 0, 12), Volume{10}, {});
  EXPECT_EQ(volume.closed.size(), 4u);
  EXPECT_FALSE(volume.forming);

  for (const BarKind& bad : {BarKind{Ticks{0}}, BarKind{Volume{0}}, BarKind{Volume{-1}},
                             BarKind{Volume{std::numeric_limits<double>::quiet_NaN()}},
                             BarKind{Volume{std::numeric_limits<double>::infinity()}}})
    EXPECT_EQ(nb::build(trades(10), bad, {}), nb::Bars{});
  EXPECT_EQ(nb::build({}, Ticks{5}, {}), nb::Bars{});
  EXPECT_TRUE(nb::all_bars({}).empty());
}

TEST(NonTimeBars, AnUnrecordedStretchSplitsTheBars) {
  // Trades every 10 ms from 1000; a stretch 1021..1029 lies between the third and fourth.
  const std::vector<Gap> gaps = {{1'021, 1'029}, {5'000, 6'000}};
  // The cut is 1000 to 1020, then 1030 to 1060, then 1070 to 1090 still forming: three, four and
  // three trades. The second stretch starts after the last trade, so it adds no break.
  const auto bars = nb::build(trades(10), Ticks{4}, gaps);
  ASSERT_EQ(bars.closed.size(), 2u);
  EXPECT_EQ(bars.closed[0].volume, 3);  // cut short at the stretch
  EXPECT_EQ(bars.closed[1].volume, 4);
  EXPECT_EQ(bars.breaks, (std::vector<std::size_t>{1}));
  EXPECT_EQ(bars.forming->volume, 3);
  // A stretch touching a trade's own time splits nothing; one between two trades does even when
  // the first of them closed its bar.
  EXPECT_TRUE(nb::build(trades(10), Ticks{4}, std::vector<Gap>{{990, 1'000}}).breaks.empty());
  // The first trade fills its one-trade bar, so nothing is forming when the stretch is crossed,
  // yet the break still has to be noted.
  const auto closed_first = nb::build(trades(2), Ticks{1}, std::vector<Gap>{{1'001, 1'002}});
  EXPECT_EQ(closed_first.breaks, (std::vector<std::size_t>{1}));
  EXPECT_EQ(closed_first.closed.size(), 2u);
}

// Both ends of the range widen to whole minutes: 30000 to 120005 touches minutes 0 to 2, so with
// nothing covered the stretch is 0 to 180000.
TEST(NonTimeBars, StretchesComeFromTheUncoveredMinutes) {
  constexpr std::int64_t m = 60'000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> covered;
    std::int64_t from, to;
    std::vector<Gap> want;
  } cases[] = {
      {"holes at both ends and inside", {1, 2, 5}, 0, 6 * m, {{0, m}, {3 * m, 5 * m}, {6 * m, 7 * m}}},
      {"nothing covered", {}, 30'000, 2 * m + 5, {{0, 3 * m}}},
      {"everything covered", {0, 1, 2}, 0, 2 * m, {}},
      {"out of order, repeated and outside", {2, 9, 0, 0, -4}, 0, 2 * m, {{m, 2 * m}}},
      {"minutes before the epoch round down", {-1}, -1, 0, {{0, m}}},
      {"to before from", {}, 5 * m, 4 * m, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nb::gaps_from_covered(c.covered, c.from, c.to), c.want) << c.name;
  // A range of any length costs only its covered minutes.
  const auto wide = nb::gaps_from_covered(std::vector<std::int64_t>{0}, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[1].start_ms, m);
  // The minute after the last one starts beyond the 64-bit range, so the end is held at the
  // maximum instead of wrapping to a negative time.
  EXPECT_EQ(wide[1].end_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(NonTimeBars, KindLabels) {
  struct Case {
    BarKind kind;
    const char* want;
  } cases[] = {{Ticks{500}, "500 tick"}, {Ticks{100}, "100 tick"}, {Volume{25}, "25 量"},
               {Volume{5}, "5 量"},      {Volume{0.5}, "0.5 量"},  {Volume{0.0000001}, "0.0000001 量"}};
  for (const auto& c : cases) EXPECT_EQ(nb::label(c.kind), c.want);
}

// Trades with a few equal times, in ascending time.
std::vector<Trade> random_trades(std::mt19937& rng, std::size_t n) {
  std::vector<Trade> out;
  std::int64_t t = 1'000'000;
  // A step of 0 puts several trades in one millisecond, where a trade can only be told from its
  // neighbours by id.
  std::uniform_int_distribution<int> dt(0, 40);
  std::uniform_real_distribution<double> px(99, 101), sz(0.01, 3);
  for (std::size_t i = 0; i < n; ++i) {
    t += dt(rng);
    out.push_back({1'000 + i, t, px(rng), sz(rng), i % 3 == 0});
  }
  return out;
}

std::vector<Trade> held_list(const nb::HeldTrades& h) { return h.trades(); }

TEST(NonTimeBars, BatchesExtendTheFormingBarAsAFullCutWould) {
  std::mt19937 rng(11);
  const auto all = random_trades(rng, 3'000);
  // Steps of at most 40 ms cannot jump over stretches this long, so trades also fall inside them.
  // Two neighbours inside a stretch count as crossing it, which gives runs of one-trade bars and
  // many breaks.
  const std::vector<Gap> gaps = {{1'010'000, 1'012'000}, {1'030'000, 1'030'500}, {1'050'000, 1'060'000}};
  for (const BarKind& kind : {BarKind{Ticks{7}}, BarKind{Volume{5}}}) {
    nb::HeldTrades held(kind);
    held.reset({all.begin(), all.begin() + 500}, gaps);
    std::size_t at = 500;
    // An empty draw leaves a batch of repeats alone, which has to report 0 added.
    std::uniform_int_distribution<std::size_t> batch(0, 90);
    while (at < all.size()) {
      const std::size_t n = std::min(batch(rng), all.size() - at);
      std::vector<Trade> b(all.begin() + static_cast<std::ptrdiff_t>(at),
                           all.begin() + static_cast<std::ptrdiff_t>(at + n));
      // Every batch also repeats two trades already held.
      b.push_back(all[at / 2]);
      // The repeats come last, after newer trades. If they were not recognised they would be
      // inserted as late trades and raise the returned count above n.
      b.push_back(all[at - 1]);
      EXPECT_EQ(held.add(b), n);
      at += n;
      ASSERT_EQ(held.bars(), nb::build(held_list(held), kind, gaps)) << at;
    }
    // 3,000 trades are far below the default bound, so nothing was dropped and the whole history
    // can be compared.
    EXPECT_EQ(held.size(), all.size());
    EXPECT_EQ(held.bars(), nb::build(all, kind, gaps));
    EXPECT_EQ(held_list(held), all);  // every field, the side included, as it came
  }
}

TEST(NonTimeBars, AHeldTradeKeepsItsSideAndSizeBitForBit) {
  const double sizes[] = {
      1.5, 0.0, 5e-324, 1e308, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (const double size : sizes)
    for (const bool buy : {true, false}) {
      const Trade t{7, 1'000, 99.5, size, buy};
      const Trade back = nb::HeldTrade::of(t).trade();
      EXPECT_EQ(back.is_buy, buy) << size;
      // Compared as bits because a NaN is unequal even to itself, and 0.0 equals -0.0, which would
      // hide a sign bit left over from the side.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back.size), std::bit_cast<std::uint64_t>(size)) << size << buy;
      EXPECT_EQ(back.tid, t.tid);
      EXPECT_EQ(back.time_ms, t.time_ms);
      EXPECT_EQ(back.price, t.price);
    }
}

TEST(NonTimeBars, ALateTradeTakesItsPlaceInTime) {
  nb::HeldTrades held(Ticks{2});
  held.reset(trades(5), {});
  const Trade late{99, 1'015, 50, 1, true};  // between the second and third trades
  // The second copy finds the first one already held, so one trade is added.
  EXPECT_EQ(held.add(std::vector<Trade>{late, late}), 1u);
  const auto list = held_list(held);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.time_ms < b.time_ms; }));
  EXPECT_EQ(list[2].tid, 99u);
  EXPECT_EQ(held.bars(), nb::build(list, Ticks{2}, {}));
  // Bars of two now pair 1000 with 1010, 1015 with 1020, and 1030 with 1040. The late trade's
  // price of 50 is below all others, so it marks the second bar.
  EXPECT_EQ(held.bars().closed[1].low, 50);
}

TEST(NonTimeBars, HoldingIsBoundedByDroppingWholeBarsFromTheFront) {
  std::mt19937 rng(5);
  const auto all = random_trades(rng, 5'000);
  const std::vector<Gap> gaps = {{1'020'000, 1'021'000}, {1'080'000, 1'090'000}};
  const BarKind kind = Ticks{9};
  nb::HeldTrades held(kind, 1'000);
  held.reset({all.begin(), all.begin() + 1'500}, gaps);  // a reload larger than the bound
  EXPECT_LE(held.size(), 1'000u);
  for (std::size_t at = 1'500; at < all.size(); at += 37) {
    held.add(std::span(all).subspan(at, std::min<std::size_t>(37, all.size() - at)));
    ASSERT_LE(held.size(), 1'000u);
    // This holds because drops end on bar boundaries: a cut starting at the oldest held trade
    // finds the same bars.
    ASSERT_EQ(held.bars(), nb::build(held_list(held), kind, gaps)) << at;
  }
  // The bars kept are the newest bars of the whole history, boundaries unchanged.
  const auto full = nb::build(all, kind, gaps);
  const auto& kept = held.bars();
  ASSERT_LT(kept.closed.size(), full.closed.size());
  const std::size_t dropped = full.closed.size() - kept.closed.size();
  EXPECT_TRUE(
      std::equal(kept.closed.begin(), kept.closed.end(), full.closed.begin() + static_cast<std::ptrdiff_t>(dropped)));
  EXPECT_EQ(kept.forming, full.forming);
  // Break numbers count closed bars, so they move with the drop: after 100 dropped bars, break 130
  // becomes 30 and break 100 is gone with the trades before it.
  std::vector<std::size_t> shifted;
  for (auto b : full.breaks)
    if (b > dropped) shifted.push_back(b - dropped);
  EXPECT_EQ(kept.breaks, shifted);
  // Dropped ids are forgotten, and trades older than the kept ones are not taken back.
  EXPECT_FALSE(held.holds(all.front()));
  EXPECT_TRUE(held.holds(all.back()));
  // Refused for its time, as the check above shows its id is no longer known.
  EXPECT_EQ(held.add(std::vector<Trade>{all.front()}), 0u);
  // A kind change cuts what is held.
  held.set_kind(Volume{4});
  EXPECT_EQ(held.bars(), nb::build(held_list(held), Volume{4}, gaps));
}

TEST(NonTimeBars, AFormingBarLargerThanTheBoundKeepsItsValues) {
  nb::HeldTrades held(Volume{1e9}, 100);
  // The size of 1e9 is never reached, so all 150 trades sit in one forming bar. With no closed bar
  // to drop, the 50 oldest trades go by themselves.
  held.reset(trades(150), {});
  EXPECT_EQ(held.size(), 100u);
  const auto later = trades(300, 10'000);
  held.add(std::span(later).subspan(200));  // ids 201..300, later times
  EXPECT_EQ(held.size(), 100u);
  ASSERT_TRUE(held.bars().forming);
  // 150 trades from the reload plus 100 added, each of size 1, though only 100 are still held. The
  // open time likewise belongs to a trade already dropped.
  EXPECT_EQ(held.bars().forming->volume, 250);
  EXPECT_EQ(held.bars().forming->open_time_ms, 1'000);
}

}  // namespace
