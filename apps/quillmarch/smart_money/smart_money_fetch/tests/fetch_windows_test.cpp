// Fill window fetching against the loopback exchange in virtual time.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/weight_budget.hpp>

#include "fetch_test_support.hpp"

namespace sm = quillmarch::smart_money;
namespace cache = quillmarch::smart_money::cache;
using fetch_test::Env;
using fetch_test::kWallet;
using fetch_test::make_fill;
using fetch_test::run;

namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000;

sm::StopFlag windows_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// `n` fills spread evenly over [from, to).
std::vector<hl_common::types::Fill> spread(std::uint64_t n, std::uint64_t from, std::uint64_t to,
                                           std::uint64_t first_tid = 1) {
  std::vector<hl_common::types::Fill> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(make_fill(first_tid + i, from + (to - from) * i / n));
  return out;
}

struct Retry {
  const char* name;
  std::vector<testkit::HttpReply> replies;  // scripted before the normal answer
  std::size_t requests;                     // userFillsByTime requests made
  std::vector<std::uint64_t> pauses;
  bool ok;
};

}  // namespace

TEST(SmartMoneyFetchWindows, RetryRuleByFailure) {
  using R = testkit::HttpReply;
  const std::vector<Retry> table = {
      {"404 is final", {R::json("{}", 404)}, 1, {}, false},
      {"5xx after 3, 8, 15 s",
       {R::json("", 503), R::json("", 500), R::json("", 599), R::json("", 502)},
       4,
       {3000, 8000, 15000},
       false},
      {"429 after 5, 15, 30 s",
       {R::json("", 429), R::json("", 429), R::json("", 429), R::json("", 429)},
       4,
       {5000, 15000, 30000},
       false},
      {"a dropped reply is retried", {R::dropped()}, 2, {3000}, true},
      {"an undecodable reply is final", {R::json("{\"not\":\"a list\"}")}, 1, {}, false},
      {"a reply that is not JSON is final", {R::json("<html>")}, 1, {}, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Env env;
    env.exchange.fills = spread(10, kT0 - 1000, kT0);
    for (const auto& r : c.replies) env.exchange.script("userFillsByTime", r);
    auto got = run(sm::fetch_user_fills_source_with_retry("userFillsByTime", std::string(kWallet), kT0 - 5000, kT0,
                                                          windows_stop_flag(), hl_common::Network::Mainnet));
    EXPECT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->size(), 10u);
    }
    EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), c.requests);
    EXPECT_EQ(env.paused(), c.pauses);
  }
}

TEST(SmartMoneyFetchWindows, StopFlagDuringBackoffEndsClosedWithoutAnotherRequest) {
  Env env;
  auto stop = windows_stop_flag();
  env.exchange.script("userFillsByTime", testkit::HttpReply::json("", 503));
  sm::FetchTiming t = sm::fetch_timing();
  auto inner = t.pause;
  t.pause = [inner, stop](std::chrono::milliseconds d) {
    inner(d);
    stop->store(true);
  };
  sm::set_fetch_timing(t);
  auto got = run(sm::fetch_user_fills_source_with_retry("userFillsByTime", std::string(kWallet), 0, kT0, stop,
                                                        hl_common::Network::Mainnet));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), sm::Error::Kind::Closed);
  EXPECT_EQ(env.exchange.requests().size(), 1u);
}

TEST(SmartMoneyFetchWindows, WindowAsksBothSourcesAndKeepsFillsWhenSlicesFail) {
  Env env;
  env.exchange.fills = spread(5, kT0 - 1000, kT0);
  env.exchange.script("userTwapSliceFillsByTime", testkit::HttpReply::json("{}", 404));
  std::map<std::uint64_t, hl_common::types::Fill> fills;
  std::uint64_t requests = 0;
  auto got = run(sm::fetch_user_fills_interval_adaptive(std::string(kWallet), kT0 - 10'000, kT0, fills, requests,
                                                        windows_stop_flag(), hl_common::Network::Mainnet, {}));
  ASSERT_FALSE(got);  // the slice failure ends the queue after the window was kept and stored
  EXPECT_EQ(fills.size(), 5u);
  auto seen = env.exchange.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, "userFillsByTime");
  EXPECT_EQ(seen[1].type, "userTwapSliceFillsByTime");
  EXPECT_EQ(seen[0].start, kT0 - 10'000);
  EXPECT_EQ(seen[0].end, kT0);
  auto stored = cache::load_fills_at(env.db(), kWallet, 0, kT0);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 5u);
  // Ordinary fill coverage only: the effective coverage stays empty.
  auto cov = cache::coverage_intervals_at(env.db(), kWallet, 0, kT0);
  ASSERT_TRUE(cov);
  EXPECT_TRUE(cov->empty());
}

// 4,500 fills over 40 minutes: full windows halve, the newer half first, 2 s apart, and the
// whole interval ends up covered with every fill once.
TEST(SmartMoneyFetchWindows, FullWindowsHalveNewerHalfFirst) {
  Env env;
  const std::uint64_t s = kT0 - 2'400'000;
  env.exchange.fills = spread(4500, s, kT0);
  std::map<std::uint64_t, hl_common::types::Fill> fills;
  std::uint64_t requests = 0;
  int steps = 0;
  sm::WindowStep step = [&] { ++steps; };
  auto got = run(sm::fetch_user_fills_interval_adaptive(std::string(kWallet), s, kT0, fills, requests,
                                                        windows_stop_flag(), hl_common::Network::Mainnet, step));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, 4500u);
  EXPECT_EQ(fills.size(), 4500u);
  auto seen = env.exchange.requests("userFillsByTime");
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].start, s);
  const std::uint64_t mid = s + (kT0 - s) / 2;
  EXPECT_EQ(seen[1].start, mid);  // newer half first
  EXPECT_EQ(seen[1].end, kT0);
  EXPECT_EQ(requests, seen.size());
  EXPECT_EQ(steps, static_cast<int>(seen.size()));
  for (auto p : env.paused()) EXPECT_EQ(p, 2000u);
  EXPECT_EQ(env.paused().size(), seen.size() - 1);
  auto cov = cache::coverage_intervals_at(env.db(), kWallet, s, kT0);
  ASSERT_TRUE(cov);
  ASSERT_EQ(cov->size(), 1u);
  EXPECT_EQ((*cov)[0], cache::Interval(s, kT0));
}

TEST(SmartMoneyFetchWindows, RequestCapDropsTheRemainingWindows) {
  for (std::uint64_t before : {139u, 140u}) {
    Env env;
    env.exchange.fills = spread(4500, kT0 - 2'400'000, kT0);
    std::map<std::uint64_t, hl_common::types::Fill> fills;
    std::uint64_t requests = before;
    auto got = run(sm::fetch_user_fills_interval_adaptive(std::string(kWallet), kT0 - 2'400'000, kT0, fills, requests,
                                                          windows_stop_flag(), hl_common::Network::Mainnet, {}));
    ASSERT_TRUE(got);
    EXPECT_EQ(requests, 140u);
    EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 140u - before);
  }
}

// A full window of at most five minutes is paged on from its last row's millisecond until a
// page is short, and then claims its coverage; without paging it was asked again every stage.
TEST(SmartMoneyFetchWindows, ShortFullWindowIsPagedThenCovered) {
  Env env;
  const std::uint64_t s = kT0 - 200'000;
  env.exchange.fills = spread(5000, s, kT0);
  std::map<std::uint64_t, hl_common::types::Fill> fills;
  std::uint64_t requests = 0;
  auto got = run(sm::fetch_user_fills_interval_adaptive(std::string(kWallet), s, kT0, fills, requests,
                                                        windows_stop_flag(), hl_common::Network::Mainnet, {}));
  ASSERT_TRUE(got);
  EXPECT_EQ(fills.size(), 5000u);
  auto seen = env.exchange.requests("userFillsByTime");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].start, s);
  EXPECT_GT(seen[1].start, s);
  EXPECT_GT(seen[2].start, seen[1].start);
  for (const auto& r : seen) EXPECT_EQ(r.end, kT0);
  auto cov = cache::coverage_intervals_at(env.db(), kWallet, 0, kT0);
  ASSERT_TRUE(cov);
  ASSERT_EQ(cov->size(), 1u);
  EXPECT_EQ((*cov)[0], cache::Interval(s, kT0));
}

// 2,100 fills on one millisecond: a page cannot advance. The window is settled for the run:
// the next stage finds no gap instead of spending the budget on it.
TEST(SmartMoneyFetchWindows, StuckPageIsSettledForTheRun) {
  Env env;
  for (std::uint64_t i = 0; i < 2100; ++i) env.exchange.fills.push_back(make_fill(i + 1, kT0 - 100));
  sm::UserFillsBackfill b;
  b.end_ms = kT0;
  b.covered_from_ms = kT0;
  b.lower_ms = kT0 - 120'000;
  b.window_ms = 120'000;
  sm::SettledWindows settled;
  for (int stage = 0; stage < 3; ++stage) {
    auto got = run(sm::fetch_user_fills_initial(std::string(kWallet), b, {b.lower_ms, 1, false}, windows_stop_flag(),
                                                hl_common::Network::Mainnet, {}, settled));
    ASSERT_TRUE(got);
  }
  // The window and one page that could not advance; nothing after that.
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 2u);
  EXPECT_EQ(b.covered_from_ms, b.lower_ms);
  EXPECT_EQ(b.fills.size(), 2000u);
}

TEST(SmartMoneyFetchWindows, WindowLengthDoublesWhileStagesFindNothing) {
  Env env;
  const std::uint64_t lower = kT0 - 200 * sm::kDayMs;
  env.exchange.fills = {make_fill(1, kT0 - 75 * sm::kDayMs)};
  sm::UserFillsBackfill b;
  b.end_ms = kT0;
  b.covered_from_ms = kT0;
  b.lower_ms = lower;
  sm::SettledWindows settled;
  std::vector<std::uint64_t> lengths;
  for (int stage = 0; stage < 5; ++stage) {
    auto got = run(sm::fetch_user_fills_initial(std::string(kWallet), b, {lower, 1, false}, windows_stop_flag(),
                                                hl_common::Network::Mainnet, {}, settled));
    ASSERT_TRUE(got);
    lengths.push_back(b.window_ms / sm::kDayMs);
  }
  // [t-10d,t) and [t-30d,t-10d) find nothing, [t-60d,t-30d) nothing, [t-90d,t-60d) the fill.
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{20, 30, 30, 10, 20}));
  EXPECT_EQ(b.covered_from_ms, kT0 - 100 * sm::kDayMs);
  EXPECT_EQ(b.loaded_days(), 100u);
}

TEST(SmartMoneyFetchWindows, NoGapDropsCoveredFromToTheLowerBound) {
  Env env;
  std::atomic<bool> no{false};
  ASSERT_TRUE(
      cache::store_fill_window_at_with_coverage(env.db(), kWallet, kT0 - 50 * sm::kDayMs, kT0, {}, 1, true, true, no));
  sm::UserFillsBackfill b;
  b.end_ms = kT0;
  b.covered_from_ms = kT0;
  b.lower_ms = kT0 - 40 * sm::kDayMs;
  sm::SettledWindows settled;
  auto got = run(sm::fetch_user_fills_initial(std::string(kWallet), b, {b.lower_ms, 1, true}, windows_stop_flag(),
                                              hl_common::Network::Mainnet, {}, settled));
  ASSERT_TRUE(got);
  EXPECT_EQ(b.covered_from_ms, b.lower_ms);
  EXPECT_TRUE(env.exchange.requests().empty());
}

// With the gate on, back-to-back full windows are held so that no 60 virtual seconds carry
// more than 900 metered weight.
TEST(SmartMoneyFetchWindows, WeightGateKeepsEveryMinuteUnderTheLimit) {
  Env env(kT0, /*gate=*/true);
  const std::uint64_t s = kT0 - 3'600'000;
  env.exchange.fills = spread(30'000, s, kT0);
  std::map<std::uint64_t, hl_common::types::Fill> fills;
  std::uint64_t requests = 0;
  auto got = run(sm::fetch_user_fills_interval_adaptive(std::string(kWallet), s, kT0, fills, requests,
                                                        windows_stop_flag(), hl_common::Network::Mainnet, {}));
  ASSERT_TRUE(got);
  EXPECT_EQ(fills.size(), 30'000u);
  auto seen = env.exchange.requests();
  std::uint32_t worst = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::uint32_t sum = 0;
    for (std::size_t j = i; j < seen.size() && seen[j].at_ms / 1000 < seen[i].at_ms / 1000 + 60; ++j)
      sum += seen[j].weight;
    worst = std::max(worst, sum);
  }
  EXPECT_LE(worst, 900u);
  EXPECT_GT(worst, 500u);  // the gate holds requests back; it does not stop them
  EXPECT_EQ(quillmarch::smart_money::fetch::shared_weight_budget().reserved(), 0u);
}

// A request that finds no room for 75 s fails as rate limited and is not retried.
TEST(SmartMoneyFetchWindows, WeightWaitGivesUpAfter75Seconds) {
  Env env(kT0, /*gate=*/true);
  auto& budget = quillmarch::smart_money::fetch::shared_weight_budget();
  ASSERT_TRUE(budget.try_reserve(850));
  auto got = run(sm::fetch_user_fills_source_with_retry("userFillsByTime", std::string(kWallet), 0, kT0,
                                                        windows_stop_flag(), hl_common::Network::Mainnet));
  budget.release(850);
  ASSERT_FALSE(got);
  EXPECT_TRUE(sm::is_rate_limited_error(got.error()));
  EXPECT_EQ(sm::warning_for_error("x", got.error()), "x: API过多限流警告");
  EXPECT_TRUE(env.exchange.requests().empty());
  EXPECT_EQ(env.paused().size(), 75u);
}

// A window the cache cannot store is not asked again in the same run: without that, every
// later stage fell back to the same gap and spent the budget on it.
TEST(SmartMoneyFetchWindows, WindowWhoseStoreFailedIsNotAskedAgain) {
  Env env;
  env.exchange.fills = spread(10, kT0 - 1000, kT0);
  testkit::write_file(env.dir / "quillmarch" / "smart_money", "a file where the cache folder goes");
  sm::UserFillsBackfill b;
  b.end_ms = kT0;
  b.covered_from_ms = kT0;
  b.lower_ms = kT0 - 30 * sm::kDayMs;
  sm::SettledWindows settled;
  for (int stage = 0; stage < 3; ++stage) {
    auto got = run(sm::fetch_user_fills_initial(std::string(kWallet), b, {b.lower_ms, 1, false}, windows_stop_flag(),
                                                hl_common::Network::Mainnet, {}, settled));
    ASSERT_TRUE(got);
  }
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 1u);
  EXPECT_EQ(b.fills.size(), 10u);  // the fetched fills still count in memory
  EXPECT_EQ(b.covered_from_ms, b.lower_ms);
}
