// The ranking cache: loading and re-checking the rankings file, the candidate order per sort
// key, and holding-duration texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <quillmarch/smart_money/discovery_cache.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace d = quillmarch::smart_money::discovery;
using d::DiscoverySortKey;
using d::RankedAddress;
using d::RankingReport;

namespace {

// Pads the number on the left to 40 digits: addr(1) is "0x", 39 times 'a', then "1". Different
// numbers therefore give different addresses of valid length.
std::string addr(int n, char hex = 'a') {
  std::string tail = std::to_string(n);
  return "0x" + std::string(40 - tail.size(), hex) + tail;
}

// Passes the panel's filters (its win rate is under the engine's default threshold).
RankedAddress good(int n) {
  RankedAddress c;
  c.address = addr(n);
  auto& m = c.metrics;
  m.closed_rounds = 30;
  // Must equal closed_rounds: a row whose holding data covers fewer rounds than were closed makes
  // the whole file stale.
  m.holding_duration_rounds = 30;
  m.active_days = 20;
  // Lies between the panel's minimum of 0.55 and the 58% quoted by the old rejection text in the
  // validation test, so the row tells the two thresholds apart.
  m.win_rate = 0.56;
  m.wilson_lower_bound = 0.45;
  m.profit_factor = 2.0;
  m.gross_profit = 9000;
  m.net_pnl = 5000;
  m.drawdown_to_net_profit = 0.5;
  m.median_holding_duration_ms = 1'200'000;
  m.rounds_le_1m_ratio = 0.1;
  return c;
}

}  // namespace

TEST(DiscoveryCache, FormatsHoldingDurations) {
  // Small units drop out as the value grows. 3'659'000 ms is 60 minutes 59 seconds and shows as
  // one hour, since seconds vanish from an hour up and zero minutes are left out. 88'200'000 ms is
  // 24 hours 30 minutes and shows as one day, since minutes vanish from a day up. Below a minute a
  // fraction is kept, as in 1500 ms. A missing value asks for a new search, unlike a real zero.
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, "待重搜"}, {0, "0秒"},
      {1500, "1.5秒"},          {59000, "59秒"},
      {60000, "1分"},           {61000, "1分1秒"},
      {3'659'000, "1小时"},     {3'720'000, "1小时2分"},
      {172'800'000, "2天"},     {90'000'000, "1天1小时"},
      {88'200'000, "1天"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(d::format_holding_duration(ms), text) << (ms ? *ms : -1);
}

TEST(DiscoveryCache, ValidationReassessesWithThePanelFiltersAndRecounts) {
  RankingReport r;
  // Deliberately wrong: validation ignores the stored count and counts the qualified rows again,
  // which gives 1 here.
  r.qualified_count = 99;
  r.addresses = {good(1), good(2), good(3), good(4)};
  r.addresses[0].qualified = false;  // passes now: its verdict is replaced
  r.addresses[0].rejected_reasons = {"费后胜率不足: 56.00% < 58.00%"};
  r.addresses[1].rejected_reasons = {"成交查询失败: timeout"};  // a failed query keeps its verdict
  // A row with a failed query ends up unqualified even when the file says otherwise, while its
  // reason and its score of 7 survive untouched.
  r.addresses[1].qualified = true;
  r.addresses[1].score = 7;
  // Zero holding rounds match zero closed rounds, so the row is not stale and gets as far as the
  // assessment.
  r.addresses[2].metrics = {};  // no closed rounds: assessed again, and rejected
  r.addresses[2].qualified = true;
  // The metrics of good(4) would pass, so it is the reason text alone that keeps this row from
  // qualifying.
  r.addresses[3].rejected_reasons = {"x 完整网络窗口回退也失败"};
  auto v = d::validate_cached_report(r);
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->addresses[0].qualified);
  EXPECT_TRUE(v->addresses[0].rejected_reasons.empty());
  EXPECT_FALSE(v->addresses[1].qualified);
  EXPECT_EQ(v->addresses[1].rejected_reasons, std::vector<std::string>{"成交查询失败: timeout"});
  EXPECT_EQ(v->addresses[1].score, 7);
  EXPECT_FALSE(v->addresses[2].qualified);
  EXPECT_FALSE(v->addresses[2].rejected_reasons.empty());
  EXPECT_FALSE(v->addresses[3].qualified);
  EXPECT_EQ(v->qualified_count, 1u);
  EXPECT_EQ(v->addresses[0].address, addr(1));  // order unchanged
}

TEST(DiscoveryCache, ValidationRefusals) {
  auto dup = good(2);
  dup.address = addr(1);
  // Starts after "0x", so the copy differs from addr(1) only in letter case. Duplicates are found
  // regardless of case, and the message quotes the address as it was written.
  std::transform(dup.address.begin() + 2, dup.address.end(), dup.address.begin() + 2, ::toupper);
  auto stale = good(3);
  // 29 of 30 closed rounds have a holding time, one short of complete.
  stale.metrics.holding_duration_rounds = 29;
  auto bad = good(4);
  // The length is right, but 'g' is not a hex digit.
  bad.address = "0x" + std::string(39, 'a') + "g";
  const std::pair<std::vector<RankedAddress>, std::string> cases[] = {
      {{good(1), dup}, "缓存包含重复地址: " + dup.address},
      {{good(1), stale, dup}, std::string(d::kStaleRankingMessage)},
      {{bad}, "缓存包含非法地址: " + bad.address},
      {{good(1), good(5)}, ""},
  };
  for (const auto& [rows, error] : cases) {
    RankingReport r;
    r.addresses = rows;
    auto v = d::validate_cached_report(r);
    if (error.empty())
      EXPECT_TRUE(v);
    else
      EXPECT_EQ(v ? std::string("ok") : v.error(), error);
  }
}

TEST(DiscoveryCache, LoadsFromTheConfigurationFolder) {
  testkit::TempDir dir;
  // ranking_cache_path() builds on this variable, so it has to be set before the path is asked
  // for.
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  const auto path = d::ranking_cache_path();
  EXPECT_EQ(path, dir.path() / "quillmarch" / "smart_money" / "smart_money_rankings.json");
  // The loader's result has two layers: an empty optional means there is no file, an inner error
  // means the file is unusable. The migration check has a single layer and reports a missing file
  // as an error too.
  EXPECT_FALSE(d::load_cached_report(path).has_value());
  EXPECT_EQ(d::validate_migration_candidate(path).error(), "迁移排行榜不存在：" + path.string());

  RankingReport r;
  r.leaderboard_candidates = 3;
  r.addresses = {good(1)};
  // The report is written with its qualified_count still unset, so the 1 read back below comes
  // from the recount on loading.
  testkit::write_file(path, quillmarch::smart_money_search::model::to_json(r));
  auto loaded = d::load_cached_report(path);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? loaded->error() : "none");
  EXPECT_EQ((*loaded)->qualified_count, 1u);
  EXPECT_EQ((*loaded)->leaderboard_candidates, 3u);
  EXPECT_TRUE(d::validate_migration_candidate(path));

  testkit::write_file(path, "{\"addresses\": [");
  loaded = d::load_cached_report(path);
  ASSERT_TRUE(loaded && !*loaded);
  EXPECT_FALSE(loaded->error().empty());
  EXPECT_EQ(d::validate_migration_candidate(path).error(), loaded->error());

  // The broken file has to go first, because the directory takes its name.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a directory reads as an error, not as no file
  loaded = d::load_cached_report(path);
  ASSERT_TRUE(loaded && !*loaded);
}

namespace {

// Indices of `rows` after the panel's sort: stable, ties keep the report order.
std::vector<int> cache_order(const std::vector<RankedAddress>& rows, DiscoverySortKey key, bool descending) {
  // Sorting indices keeps the rows identifiable, since the tests fill them with copies of one
  // address.
  std::vector<int> idx(rows.size());
  std::iota(idx.begin(), idx.end(), 0);
  // The direction goes into the comparison instead of reversing the result, because rows without a
  // usable value stay last in both directions.
  std::ranges::stable_sort(idx,
                           [&](int a, int b) { return d::compare_candidate(rows[a], rows[b], descending, key) < 0; });
  return idx;
}

}  // namespace

TEST(DiscoveryCache, ProfitFactorOrderPutsUnorderableLastBothWays) {
  // Usable values are +infinity (1), 3.0 (3), 1.5 (0) and -0.0 (6). Rows 2, 4 and 5 hold a
  // negative factor, NaN and a missing factor without gross profit; they cannot be ordered and
  // follow in report order either way.
  std::vector<RankedAddress> rows(7, good(1));
  rows[0].metrics.profit_factor = 1.5;
  rows[1].metrics.profit_factor = std::nullopt;  // gross profit and rounds: +infinity
  rows[2].metrics.profit_factor = -1.0;
  rows[3].metrics.profit_factor = 3.0;
  rows[4].metrics.profit_factor = std::numeric_limits<double>::quiet_NaN();
  rows[5].metrics.profit_factor = std::nullopt;
  rows[5].metrics.gross_profit = 0;
  rows[6].metrics.profit_factor = -0.0;
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::Pf, true), (std::vector<int>{1, 3, 0, 6, 2, 4, 5}));
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::Pf, false), (std::vector<int>{6, 0, 3, 1, 2, 4, 5}));
}

TEST(DiscoveryCache, OrdersByEachKind) {
  std::vector<RankedAddress> rows(4, good(1));
  rows[0].metrics.median_holding_duration_ms = 5;
  // Zero rounds against 30 closed ones makes the median of 1 unusable, so this row goes last
  // although its number is the smallest.
  rows[1].metrics.holding_duration_rounds = 0;  // incomplete holding data
  rows[1].metrics.median_holding_duration_ms = 1;
  rows[2].metrics.median_holding_duration_ms = 9;
  rows[3].metrics.median_holding_duration_ms = 5;
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::MedianHoldingDuration, false), (std::vector<int>{0, 3, 2, 1}));
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::MedianHoldingDuration, true), (std::vector<int>{2, 0, 3, 1}));

  // The two zeros are not a tie: -0.0 sorts below 0.0. With a tie the descending order would keep
  // row 0 before row 1, but it gives 1 and then 0.
  rows[0].month_pnl = -0.0;
  rows[1].month_pnl = 0.0;
  rows[2].month_pnl = std::numeric_limits<double>::infinity();  // not finite: last
  rows[3].month_pnl = -5;
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::MonthPnl, false), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::MonthPnl, true), (std::vector<int>{1, 0, 3, 2}));

  rows[0].qualified = true;
  rows[1].qualified = false;
  rows[2].qualified = true;
  rows[3].qualified = false;
  // False sorts before true when ascending; within each group the report order stands.
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::Qualified, false), (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(cache_order(rows, DiscoverySortKey::Qualified, true), (std::vector<int>{0, 2, 1, 3}));
}
