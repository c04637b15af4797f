#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/chart_tape.hpp>
#include <quillmarch/coverage.hpp>
#include <quillmarch/recent_notionals.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ct = quillmarch::chart_tape;
using quillmarch::footprint_data::FootprintTrade;
constexpr std::int64_t kMin = 60'000;

TEST(TapeStore, CountsEveryTradeButCoversOnlyWholeMinutes) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  testkit::write_file(ct::tape_path("BTC"), "60000,1,2\n120000,0,0\n180000,x,1\n600000,3,4\n");
  auto s = ct::load("BTC", 10 * kMin + 5 * kMin + 30'000);          // 10:05:30 as minute 15 here
  EXPECT_EQ(s.covered, (std::set<std::int64_t>{60'000, 120'000}));  // the newest line is dropped
  s.ingest({1, 15 * kMin + 40'000, 1, 1, true});
  EXPECT_EQ(s.buckets.at(15 * kMin), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  EXPECT_FALSE(s.covered.contains(15 * kMin));
  s.ingest({2, 16 * kMin + 10'000, 1, 1, false});
  s.ingest({2, 16 * kMin + 10'000, 1, 1, false});  // seen
  EXPECT_TRUE(s.covered.contains(16 * kMin));
  EXPECT_EQ(s.buckets.at(16 * kMin), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  ct::save("BTC", s);
  quillmarch::coverage::wait_for_saves();
  EXPECT_EQ(testkit::read_file(ct::tape_path("BTC")), "60000,1,2\n120000,0,0\n960000,0,1\n");
}

TEST(TapeStore, LargeTradesFollowAnAdaptiveThreshold) {
  ct::TapeStore s;
  std::uint64_t id = 0;
  for (int i = 1; i <= 49; ++i) s.ingest({++id, 0, static_cast<double>(i), 1, true});
  EXPECT_EQ(s.large_threshold(), std::nullopt);
  s.ingest({++id, 0, 50, 1, true});
  EXPECT_EQ(s.large_threshold(), 130.0);  // max(p95 48, 5 x median 26)
  EXPECT_TRUE(s.large_trades.empty());

  ct::TapeStore e;
  for (int i = 0; i < 100; ++i) e.ingest({++id, 0, 10, 1, true});
  EXPECT_EQ(e.large_threshold(), 50.0);
  EXPECT_TRUE(e.large_trades.empty());
  e.ingest({++id, 7, 50, 1, false});
  ASSERT_EQ(e.large_trades.size(), 1u);
  EXPECT_EQ(e.large_trades.back(), (ct::LargeTrade{7, 50, 50, false}));
  for (int i = 0; i < 2100; ++i) e.ingest({++id, 0, 10, 1, true});
  EXPECT_EQ(e.recent_notionals.size(), ct::kMaxRecentNotionals);
  for (int i = 0; i < 450; ++i) e.ingest({++id, i, 1e6, 1, true});
  EXPECT_EQ(e.large_trades.size(), ct::kMaxLargeTrades);
}

// The threshold as first written: copy the usable notionals, sort them, read two ranks.
std::optional<double> sorted_threshold(const std::deque<double>& notionals) {
  std::vector<double> v;
  for (const double n : notionals)
    if (n > 0 && std::isfinite(n)) v.push_back(n);
  if (v.size() < 50) return std::nullopt;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return std::max(v[std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95)))],
                  5 * v[n / 2]);
}

// Random trade streams through the store against a plain model of the window: few distinct
// prices and sizes (ties), unusable notionals, thousands of trades (evictions) and every count
// of notionals around the 50-value edge. The threshold and the large trades kept must match.
TEST(TapeStore, ThresholdMatchesTheSortOverRandomStreams) {
  for (unsigned seed = 1; seed <= 14; ++seed) {
    std::mt19937_64 rng(seed);
    const int distinct = 1 + static_cast<int>(rng() % (seed % 4 == 0 ? 3 : 200));
    // Most seeds stay near the 50-value edge; every third runs past the window's 2,000.
    const int trades = seed % 3 ? 30 + static_cast<int>(rng() % 100) : 2000 + static_cast<int>(rng() % 600);
    ct::TapeStore s;
    std::deque<double> model;
    std::deque<ct::LargeTrade> large;
    for (int i = 0; i < trades; ++i) {
      double price = 1 + static_cast<double>(rng() % static_cast<unsigned>(distinct));
      double size = (rng() % 7 == 0) ? 40.0 : 0.5;
      if (rng() % 50 == 0) size = 0;                                         // notional 0: unusable
      if (rng() % 80 == 0) size = -1;                                        // negative: unusable
      if (rng() % 90 == 0) price = std::numeric_limits<double>::infinity();  // infinite: unusable
      const FootprintTrade t{static_cast<std::uint64_t>(i + 1), i, price, size, i % 2 == 0};
      s.ingest(t);
      const double notional = price * size;
      const bool usable = notional > 0 && std::isfinite(notional);
      if (usable) {
        model.push_back(notional);
        while (model.size() > ct::kMaxRecentNotionals) model.pop_front();
      }
      const auto th = sorted_threshold(model);
      if (usable && th && notional >= *th) {
        large.push_back({t.time_ms, price, notional, t.is_buy});
        while (large.size() > ct::kMaxLargeTrades) large.pop_front();
      }
      ASSERT_EQ(s.large_threshold(), th) << "seed " << seed << " trade " << i;
    }
    EXPECT_EQ(s.recent_notionals.size(), model.size());
    EXPECT_EQ(s.large_trades, large) << "seed " << seed;
  }
}

// The window itself: what it holds in order, its ascending ranks of the usable values, with
// unusable values (zero, negative, NaN, infinite) held but never ranked, at small capacities
// where every push past the first few evicts.
TEST(RecentNotionals, KeepsTheNewestInOrderAndRanksTheUsable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {1, 2, 2, 3, 0, -4, nan, inf, -0.0, 5, 1e300, 2};
  for (const std::size_t capacity : {1u, 2u, 3u, 7u, 64u, 300u}) {
    std::mt19937 rng(static_cast<unsigned>(capacity));
    ct::RecentNotionals w(capacity);
    std::deque<double> model;
    for (int i = 0; i < 1500; ++i) {
      const double v = pool[rng() % std::size(pool)];
      w.push_back(v);
      model.push_back(v);
      while (model.size() > capacity) model.pop_front();
      const auto held = w.in_order();
      ASSERT_EQ(held.size(), model.size());
      for (std::size_t k = 0; k < held.size(); ++k)
        ASSERT_TRUE(held[k] == model[k] || (std::isnan(held[k]) && std::isnan(model[k])));
      std::vector<double> usable;
      for (const double m : model)
        if (m > 0 && std::isfinite(m)) usable.push_back(m);
      std::sort(usable.begin(), usable.end());
      ASSERT_EQ(w.usable(), usable.size()) << "capacity " << capacity << " push " << i;
      for (std::size_t r = 0; r < usable.size(); ++r) ASSERT_EQ(w.usable_at_rank(r), usable[r]);
    }
    w.assign(capacity + 3, 9);
    EXPECT_EQ(w.size(), capacity);
    EXPECT_EQ(w.usable(), capacity);
    w.clear();
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(w.usable(), 0u);
  }
}

}  // namespace
