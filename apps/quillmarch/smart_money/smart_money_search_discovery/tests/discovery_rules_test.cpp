/*
 * Exercises the pure rules behind a discovery run on hand-built values, with no server or archive.
 * Small builders make pool candidates, stored analyses and fills, and the tests go from choosing
 * the batch, through windowing and merging fills and joining rows with stored analyses, to
 * ordering the report and seeding the cursor. Many inputs sit exactly on a limit or one step past
 * it, so changing a builder's default can move a case across its limit.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/discovery.hpp>

namespace {

using namespace quillmarch::smart_money_search;
using namespace quillmarch::smart_money_search::discovery;

Candidate cand(std::string address) {
  Candidate c;
  c.address = std::move(address);
  c.display_name = "n-" + c.address;
  c.account_value = 1;
  return c;
}

// Engine 3 is the version the merge test accepts and 2 stands for an outdated one. The five closed
// rounds equal that test's minimum, so a reused analysis passes exactly at the threshold.
LatestAnalysisSnapshot stored(const std::string& address, std::uint64_t at, std::uint32_t engine = 3) {
  LatestAnalysisSnapshot s;
  s.address = address;
  s.run_id = "run-" + address;
  s.generated_at_ms = at;
  s.schema_version = 1;
  s.engine_version = engine;
  s.metrics.closed_rounds = 5;
  s.metrics.holding_duration_rounds = 5;
  return s;
}

Fill timed_fill(std::uint64_t time, std::uint64_t tid, std::string coin = "BTC") {
  Fill f;
  f.time = time;
  f.tid = tid;
  f.coin = std::move(coin);
  return f;
}

std::vector<std::string> addresses(const std::vector<Candidate>& v) {
  std::vector<std::string> out;
  for (const auto& c : v) out.push_back(c.address);
  return out;
}

TEST(DiscoveryRules, TheBatchTakesNeverAnalysedThenOldestInPoolOrder) {
  const std::vector<Candidate> pool = {cand("a"), cand("b"), cand("c"), cand("d"), cand("e")};
  EXPECT_EQ(addresses(select_analysis_batch(pool, {}, 3)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(addresses(select_analysis_batch(pool, {}, 9)).size(), 5u);
  // "d" has no entry and goes first. "b" and "c" tie at 20 and keep pool order, then comes "a" at
  // 50; "e" at 99 falls outside the batch of four. The older engine of "c" gives it no priority
  // here.
  AnalysisIndex index = {
      {"a", stored("a", 50)}, {"b", stored("b", 20)}, {"c", stored("c", 20, 2)}, {"e", stored("e", 99)}};
  EXPECT_EQ(addresses(select_analysis_batch(pool, index, 4)), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_TRUE(select_analysis_batch(pool, index, 0).empty());
}

TEST(DiscoveryRules, WindowsKeepBothEndsAndSamplesMergeOnce) {
  // Times 9 and 21 lie one step outside the window 10 to 20, while 10 and 20 are on its ends. The
  // fill at 15 is listed last but comes out second, so the result is ordered by time.
  std::vector<Fill> fills = {timed_fill(9, 1), timed_fill(10, 2), timed_fill(20, 3), timed_fill(21, 4),
                             timed_fill(15, 5)};
  std::vector<std::uint64_t> tids;
  for (const auto& f : fills_in_window(fills, 10, 20)) tids.push_back(f.tid);
  EXPECT_EQ(tids, (std::vector<std::uint64_t>{2, 5, 3}));

  Fill first = timed_fill(12, 7, "FIRST");
  Fill second = timed_fill(12, 7, "SECOND");
  // Both fills at 30 are outside the window, which leaves times 10, 11 and 12. A tid of 0 does not
  // get a fill dropped.
  auto merged = merge_network_samples({first, timed_fill(30, 8)},
                                      {second, timed_fill(30, 8), timed_fill(10, 9), timed_fill(11, 0)}, 10, 20);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].tid, 9u);
  EXPECT_EQ(merged[1].tid, 0u);
  EXPECT_EQ(merged[2].coin, "FIRST");  // the first list's copy wins
}

TEST(DiscoveryRules, WhatANetworkSampleCovers) {
  using Iv = AnalysisCoverageInterval;
  // The window is 100 to 200. A complete sample covers all of it even with no fills, while a
  // truncated one covers from its earliest fill inside the window: 150 and 120 give 120 to 200,
  // whatever their order. Truncated with no fill inside proves nothing, so no interval results.
  const struct {
    std::vector<Fill> fills;
    bool truncated;
    std::vector<Iv> expected;
  } cases[] = {
      {{}, false, {{100, 200, false}}},
      {{timed_fill(5, 1), timed_fill(300, 2)}, true, {}},
      {{timed_fill(5, 1), timed_fill(150, 2), timed_fill(120, 3)}, true, {{120, 200, true}}},
      {{timed_fill(100, 1)}, true, {{100, 200, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(network_coverage_intervals(c.fills, 100, 200, c.truncated), c.expected);
}

TEST(DiscoveryRules, MergePrefersThisRunsStoredRunThenAFreshStoredAnalysisThenTheBareRow) {
  config::SearchFilters filters;
  filters.min_closed_rounds = 5;
  filters.min_active_days = 0;
  filters.min_win_rate = 0;
  filters.min_wilson_lower_bound = 0;
  filters.min_net_pnl = -1;
  filters.min_median_holding_duration_ms = 0;
  filters.reject_truncated_history = false;
  const std::uint64_t now = 1'000'000;
  const std::uint64_t max_age = 100;  // seconds
  const std::vector<Candidate> pool = {cand("run"),    cand("bare-with-stored"), cand("exact-age"), cand("too-old"),
                                       cand("future"), cand("old-engine"),       cand("bare"),      cand("absent")};
  // The limit is in seconds and the stamps in milliseconds, so 100 allows 100'000: "exact-age" is
  // just accepted and "too-old" misses by 1 ms. A stamp later than now counts as fresh, but an
  // older engine is refused at any age.
  AnalysisIndex index = {
      {"run", stored("run", now)},
      {"bare-with-stored", stored("bare-with-stored", now - 10)},
      {"exact-age", stored("exact-age", now - 100'000)},
      {"too-old", stored("too-old", now - 100'001)},
      {"future", stored("future", now + 5)},
      {"old-engine", stored("old-engine", now, 2)},
  };
  // Each row carries the reason "this run", which tells a row of this run from one rebuilt out of
  // a stored analysis.
  auto row = [&](const std::string& a, bool with_run) {
    return ranked_address(cand(a), {}, false, {"this run"}, now,
                          with_run ? std::optional(AnalysisIdentity{"fresh-" + a, 1, 3}) : std::nullopt, 1.5);
  };
  std::vector<RankedAddress> rows = {row("run", true), row("bare-with-stored", false), row("bare", false),
                                     row("not-in-pool", true)};
  auto [merged, covered] = merge_pool_results(pool, index, rows, filters, now, max_age);
  std::vector<std::string> got;
  for (const auto& r : merged) got.push_back(r.address + "=" + r.analysis_run_id.value_or("-"));
  // The result follows pool order. "too-old", "old-engine" and "absent" have neither a row nor a
  // usable analysis and vanish, and "not-in-pool" is ignored despite its run. Coverage is 4, not
  // 5, because "bare" has no analysis behind it.
  EXPECT_EQ(got, (std::vector<std::string>{"run=fresh-run", "bare-with-stored=run-bare-with-stored",
                                           "exact-age=run-exact-age", "future=run-future", "bare=-"}));
  EXPECT_EQ(covered, 4u);
  // A reused analysis is assessed under today's filters and dated by its own run.
  EXPECT_TRUE(merged[1].qualified);
  EXPECT_EQ(merged[1].evaluated_at_ms, now - 10);
  EXPECT_EQ(merged[1].display_name, "n-bare-with-stored");
  EXPECT_EQ(merged[4].rejected_reasons, std::vector<std::string>{"this run"});
  // An age limit beyond the 64-bit range lets every stored analysis through.
  auto [all, all_covered] =
      merge_pool_results(pool, index, {}, filters, now, std::numeric_limits<std::uint64_t>::max());
  // "too-old" now joins the four usable entries, while "old-engine" stays out. Turning this limit
  // into milliseconds would overflow, and a wrapped value could refuse old entries.
  EXPECT_EQ(all_covered, 5u);
}

TEST(DiscoveryRules, TheReportPutsQualifiedFirstThenScoreInTotalOrderThenAddress) {
  auto row = [](std::string a, bool q, double score) {
    RankedAddress r;
    r.address = std::move(a);
    r.qualified = q;
    r.score = score;
    return r;
  };
  // NaN compares false with everything, so sorting with a plain < would break the strict weak
  // ordering std::sort requires. The rule needs a total order that also places NaN and signed
  // zeros.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<RankedAddress> rows = {row("z", false, 100), row("b", true, 1),       row("a", true, 1),
                                     row("c", true, nan),  row("d", true, -nan),    row("e", true, -0.0),
                                     row("f", true, 0.0),  row("g", true, INFINITY)};
  const RankingReport r = build_report(7, 900, 800, 500, 40, 100, rows);
  std::string order;
  for (const auto& a : r.addresses) order += a.address;
  // Descending: NaN, infinity, the tie at 1 settled by address, 0.0, -0.0, then negative NaN. "z"
  // is last despite its score of 100, because it is not qualified.
  EXPECT_EQ(order, "cgabfedz");
  EXPECT_EQ(r.leaderboard_candidates, 8u);
  EXPECT_EQ(r.qualified_count, 7u);
  EXPECT_EQ(r.generated_at_ms, 7u);
  EXPECT_EQ(r.leaderboard_total, 900u);
  EXPECT_EQ(r.pool_coverage_count, 40u);
  EXPECT_EQ(r.analysis_batch_size, 100u);
}

TEST(DiscoveryRules, ACursorSeedKeepsTheNewestIdentitiesOldestFirst) {
  std::vector<Fill> fills;
  for (std::uint64_t i = 1; i <= 4100; ++i) fills.push_back(timed_fill(i, i));
  // A fill with tid 0 cannot be told apart by tid, so it is remembered by its fill identity
  // instead. It still sets the latest time, and it takes no place among the 4000 tids, which
  // therefore run from 101 to 4100.
  Fill zero = timed_fill(5000, 0);
  zero.px = "1";
  fills.push_back(zero);
  const CursorSeed seed = cursor_seed(fills);
  EXPECT_EQ(seed.latest_time_ms, 5000u);
  ASSERT_EQ(seed.recent_tids.size(), 4000u);
  EXPECT_EQ(seed.recent_tids.front(), 101u);
  EXPECT_EQ(seed.recent_tids.back(), 4100u);
  EXPECT_EQ(seed.recent_fill_ids, std::vector<std::string>{model::fill_identity(zero)});
  EXPECT_FALSE(cursor_seed({}).latest_time_ms);
}

}  // namespace
