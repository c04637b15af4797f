#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include <quillmarch/footprint_data.hpp>

namespace {

using quillmarch::footprint_data::FootprintTrade;
using quillmarch::footprint_data::normalize;
using namespace quillmarch::footprint_data;

hl_wss_trades::Trade fp_trade(std::string side, std::string px, std::string sz) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = std::move(side);
  t.px = std::move(px);
  t.sz = std::move(sz);
  t.time = 1'700'000'000'000;
  t.tid = 42;
  return t;
}

TEST(FootprintNormalize, KeepsPositiveFiniteNumbersAndReadsTheTakerSide) {
  EXPECT_EQ(normalize(fp_trade("B", " 100.5 ", "+0.25")), (FootprintTrade{42, 1'700'000'000'000, 100.5, 0.25, true}));
  EXPECT_FALSE(normalize(fp_trade("A", "100", "1"))->is_buy);
  EXPECT_FALSE(normalize(fp_trade("b", "100", "1"))->is_buy);  // only "B" is a buy
  EXPECT_TRUE(normalize(fp_trade("A", "4.9e-324", "1")));      // subnormal but positive
  for (const auto& [px, sz] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {"100", "-1"}, {"inf", "1"}, {"nan", "1"}, {"", "1"}, {"1e400", "1"}, {"100", "1 2"}}) {
    EXPECT_FALSE(normalize(fp_trade("B", px, sz))) << px << " " << sz;
  }
}

FootprintBar bar_with(std::map<std::int64_t, std::array<double, 2>> levels) {
  FootprintBar b = empty_bar(0, 60'000);
  b.levels = std::move(levels);
  for (const auto& [k, v] : b.levels) {
    b.sell_volume += v[0];
    b.buy_volume += v[1];
  }
  return b;
}

FootprintTrade ft(std::uint64_t tid, std::int64_t t, double px, double sz = 1, bool buy = true) {
  return {tid, t, px, sz, buy};
}

TEST(FootprintBarFinalize, PointOfControlAndValueAreaTies) {
  struct Case {
    std::map<std::int64_t, std::array<double, 2>> levels;
    std::int64_t poc;
    std::pair<std::int64_t, std::int64_t> va;
  };
  const std::vector<Case> cases{
      {{{10, {1, 1}}, {11, {0, 2}}}, 10, {10, 11}},               // equal totals: lowest key
      {{{9, {5, 0}}, {10, {4, 6}}, {11, {0, 5}}}, 10, {10, 11}},  // equal neighbours: upward first
      {{{7, {3, 0}}}, 7, {7, 7}},                                 // one level holds everything
      {{{1, {0, 1}}, {2, {0, 1}}, {3, {8, 0}}, {4, {0, 6}}}, 3, {3, 4}},
      {{{1, {0, 3}}, {2, {0, 1}}, {3, {8, 0}}, {4, {0, 1}}}, 3, {2, 4}},
  };
  for (const auto& c : cases) {
    auto b = bar_with(c.levels);
    b.finalize(0.7);
    EXPECT_TRUE(b.finalized);
    EXPECT_EQ(b.poc, c.poc);
    EXPECT_EQ(b.value_area, c.va);
  }
  auto empty = empty_bar(0, 60'000);
  empty.finalize(0.7);
  EXPECT_TRUE(empty.finalized);
  EXPECT_FALSE(empty.poc);
}

TEST(LargeTradeTracker, TwentiethTradeSetsTheThresholdWhichIsCachedForThirtySeconds) {
  LargeTradeTracker tr;
  for (int i = 1; i <= 19; ++i) EXPECT_FALSE(tr.push_and_classify(i, 1000.0 * i).is_large) << i;
  EXPECT_FALSE(tr.has_threshold());
  // 20 notionals 1000..20000: index min(19, 19) -> 20000; the 20th is exactly it, so large.
  const auto v = tr.push_and_classify(20, 20'000);
  EXPECT_TRUE(v.has_threshold);
  EXPECT_DOUBLE_EQ(v.threshold, 20'000);
  EXPECT_TRUE(v.is_large);
  // 29,999 ms later the cached threshold answers even though the window changed.
  EXPECT_DOUBLE_EQ(tr.push_and_classify(20 + 29'999, 1).threshold, 20'000);
  for (int i = 0; i < 30; ++i) tr.push_and_classify(20 + 29'999, 100'000);
  EXPECT_DOUBLE_EQ(tr.push_and_classify(20 + 29'999, 1).threshold, 20'000);
  // At 30,000 it is recomputed.
  EXPECT_DOUBLE_EQ(tr.push_and_classify(20 + 30'000, 1).threshold, 100'000);
  // Everything leaves the five-minute window: the next trade after the cache clears it.
  const auto later = tr.push_and_classify(20 + 30'000 + 300'001 + 30'000, 1e9);
  EXPECT_FALSE(later.has_threshold);
  EXPECT_FALSE(later.is_large);
}

TEST(FootprintLevelKey, RoundsHalfAwayAndRefusesKeysThatDoNotFit) {
  EXPECT_EQ(level_key(2.5, 1), 3);
  EXPECT_EQ(level_key(-2.5, 1), -3);
  EXPECT_EQ(level_key(123.0, 0), 0);
  EXPECT_EQ(level_key(123.0, -1), 0);
  EXPECT_FALSE(level_key(1e300, 1e-9));
  EXPECT_FALSE(level_key(1e308, 1e-300));  // quotient overflows to infinity
  EXPECT_FALSE(level_key(9.3e18, 1));
  FootprintStore s({"BTC", 1e-300, 500, 0.7, Timeframe::M1});
  EXPECT_FALSE(s.apply_live(ft(1, 60'000, 1e10)));
  EXPECT_EQ(s.ingest_history(std::vector{ft(2, 60'000, 1e10)}, 0), 0U);
  EXPECT_TRUE(s.bars.empty());
  EXPECT_EQ(s.seen.size(), 0U);  // a refused trade is not remembered
}

TEST(FootprintStoreHistory, FreshTrackerDedupFinalizeAndFrontDrop) {
  FootprintStore s({"BTC", 1, 500, 0.7, Timeframe::M1});
  // The live tracker has a threshold; history does not use it.
  for (int i = 0; i < 40; ++i) s.tracker.push_and_classify(i, 1);
  std::vector<FootprintTrade> batch;
  for (std::uint64_t i = 0; i < 19; ++i) batch.push_back(ft(i + 1, 1'000 + static_cast<std::int64_t>(i), 100, 50));
  batch.push_back(ft(100, 61'000, 101, 1, false));
  EXPECT_EQ(s.ingest_history(batch, 120'000), 20U);
  ASSERT_EQ(s.bars.size(), 2U);
  EXPECT_TRUE(s.bars[0].large_trades.empty());  // the first 19 of a batch are never large
  EXPECT_TRUE(s.bars[0].finalized);
  EXPECT_TRUE(s.bars[1].finalized);  // close 120,000 <= now
  EXPECT_EQ(s.bars[0].poc, 100);
  EXPECT_DOUBLE_EQ(s.bars[1].sell_volume, 1);
  EXPECT_DOUBLE_EQ(s.bars[1].open, 101);
  EXPECT_EQ(s.revision, 1U);
  // Same batch again: nothing counted, revision unchanged.
  EXPECT_EQ(s.ingest_history(batch, 120'000), 0U);
  EXPECT_EQ(s.revision, 1U);
  // now before the close leaves a bar open; history never moves prices of a priced bar.
  FootprintStore t({"BTC", 1, 500, 0.7, Timeframe::M1});
  t.ingest_history(std::vector{ft(1, 60'000, 100), ft(2, 60'001, 150)}, 119'999);
  EXPECT_FALSE(t.bars[0].finalized);
  EXPECT_DOUBLE_EQ(t.bars[0].high, 100);
  EXPECT_DOUBLE_EQ(t.bars[0].close, 100);
  // 3 bars max: an older bar inserted at the front is dropped at once.
  FootprintStore u({"BTC", 1, 3, 0.7, Timeframe::M1});
  u.ingest_history(std::vector{ft(1, 60'000, 1), ft(2, 120'000, 1), ft(3, 180'000, 1)}, 0);
  EXPECT_EQ(u.ingest_history(std::vector{ft(4, 0, 1)}, 0), 1U);
  ASSERT_EQ(u.bars.size(), 3U);
  EXPECT_EQ(u.bars.front().open_ms, 60'000);
  // Coverage merge bumps the revision even for an empty list.
  const auto rev = u.revision;
  u.merge_recorded_coverage({5, 5, 6});
  u.merge_recorded_coverage({});
  EXPECT_EQ(u.covered_minutes, (std::set<std::int64_t>{5, 6}));
  EXPECT_EQ(u.revision, rev + 2);
}

TEST(FootprintSeenTrades, PruningSurvivesFarFutureStampsAndTheMapIsCapped) {
  SeenTrades seen(1'000);
  EXPECT_TRUE(seen.insert(1, 0));
  EXPECT_FALSE(seen.insert(1, 10));
  // One trade stamped a year ahead, then ordinary trades: old ids still leave after 5 min.
  EXPECT_TRUE(seen.insert(2, 365LL * 86'400'000));
  for (std::uint64_t i = 0; i < 400; ++i) seen.insert(100 + i, static_cast<std::int64_t>(i) * 1'000);
  EXPECT_FALSE(seen.contains(100));  // older than 5 minutes at t = 399 s
  EXPECT_TRUE(seen.contains(399 + 100));
  EXPECT_LT(seen.size(), 400U);
  // The cap drops the oldest first.
  SeenTrades capped(3);
  for (std::uint64_t i = 1; i <= 5; ++i) capped.insert(i, 1);
  EXPECT_EQ(capped.size(), 3U);
  EXPECT_FALSE(capped.contains(2));
  EXPECT_TRUE(capped.contains(3));
  EXPECT_TRUE(capped.insert(1, 2));  // dropped ids count again
}

TEST(FootprintSeenTrades, MatchesThePlainRuleWhateverTheOrderOfTimes) {
  // The rule in its plain form: an id counts once while remembered; when trade time has moved
  // more than 30 s either way since the last pruning, ids older than 5 minutes are forgotten;
  // past the cap the oldest remembered go first.
  struct Plain {
    std::size_t cap;
    std::map<std::uint64_t, std::int64_t> map;
    std::deque<std::pair<std::uint64_t, std::int64_t>> order;
    std::int64_t last = 0;
    bool insert(std::uint64_t tid, std::int64_t t) {
      if (t - last > 30'000 || t - last < -30'000) {
        std::erase_if(map, [&](const auto& e) { return e.second < t - 300'000; });
        std::erase_if(order, [&](const auto& e) { return !map.contains(e.first) || map[e.first] != e.second; });
        last = t;
      }
      if (map.contains(tid)) return false;
      map[tid] = t;
      order.emplace_back(tid, t);
      while (map.size() > cap) {
        const auto [old_tid, old_t] = order.front();
        order.pop_front();
        if (map[old_tid] == old_t) map.erase(old_tid);
      }
      return true;
    }
  };
  for (const std::size_t cap : {std::size_t{40}, std::size_t{1'000'000}}) {
    std::mt19937_64 rng(cap);
    SeenTrades seen(cap);
    Plain plain{cap, {}, {}, 0};
    std::int64_t t = 0;
    for (int i = 0; i < 30'000; ++i) {
      // Mostly forward in small steps; now and then back by up to several minutes, or far ahead.
      const auto r = rng() % 100;
      t += r < 90   ? static_cast<std::int64_t>(rng() % 400)
           : r < 98 ? -static_cast<std::int64_t>(rng() % 500'000)
                    : static_cast<std::int64_t>(rng() % 5'000'000);
      const std::uint64_t tid = rng() % 4'000;  // ids come back, before and after being forgotten
      ASSERT_EQ(seen.insert(tid, t), plain.insert(tid, t)) << "cap " << cap << " step " << i;
      ASSERT_EQ(seen.size(), plain.map.size()) << "cap " << cap << " step " << i;
    }
  }
}

TEST(FootprintStoreLive, CoverageLateTradesAndNewBars) {
  FootprintStore s({"BTC", 1, 2, 0.7, Timeframe::M1});
  const std::int64_t m = 1'000;  // minute number
  EXPECT_TRUE(s.apply_live(ft(1, m * 60'000 + 10, 100)));
  EXPECT_EQ(s.first_live_minute, m);
  EXPECT_TRUE(s.covered_minutes.empty());  // the first live minute is never covered live
  EXPECT_TRUE(s.apply_live(ft(2, (m + 1) * 60'000, 102, 1, false)));
  EXPECT_EQ(s.covered_minutes, (std::set<std::int64_t>{m + 1}));
  ASSERT_EQ(s.bars.size(), 2U);
  EXPECT_TRUE(s.bars[0].finalized);
  // A late trade of the previous bar joins the newest one.
  EXPECT_TRUE(s.apply_live(ft(3, m * 60'000 + 50'000, 99)));
  EXPECT_DOUBLE_EQ(s.bars[1].buy_volume, 1);
  EXPECT_DOUBLE_EQ(s.bars[1].low, 99);
  EXPECT_DOUBLE_EQ(s.bars[1].close, 99);
  EXPECT_DOUBLE_EQ(s.bars[1].high, 102);
  // Older than the oldest bar: skipped, yet remembered.
  const auto rev = s.revision;
  EXPECT_FALSE(s.apply_live(ft(4, (m - 5) * 60'000, 100)));
  EXPECT_TRUE(s.seen.contains(4));
  EXPECT_EQ(s.revision, rev);
  // Max 2 bars: a third drops the oldest.
  EXPECT_TRUE(s.apply_live(ft(5, (m + 2) * 60'000, 100)));
  ASSERT_EQ(s.bars.size(), 2U);
  EXPECT_EQ(s.bars.front().open_ms, (m + 1) * 60'000);
}

}  // namespace
