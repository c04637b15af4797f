// The base fetch, report fills, TWAP progress, cache hydration and the shared texts.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "fetch_test_support.hpp"

namespace sm = quillmarch::smart_money;
namespace data = quillmarch::smart_money::data;
namespace cache = quillmarch::smart_money::cache;
using fetch_test::Env;
using fetch_test::kWallet;
using fetch_test::make_fill;
using fetch_test::run;

namespace {

// Unix time in milliseconds. Each Env starts its clock here, so the fill times and request bounds
// below are offsets from one fixed instant and do not depend on when the tests run.
constexpr std::uint64_t kNow = 1'750'000'000'000;

// The fetches take a shared stop token. Left unset it lets them run to the end; `flag(true)` is a
// fetch that was cancelled before it began.
sm::StopFlag flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

// Status and message are set apart, so a test can give a status of 429 with a message that says
// nothing about a rate limit.
sm::Error http_error(std::uint16_t status, std::string message) {
  hl_common::error::HttpError e;
  e.status = status;
  e.message = std::move(message);
  return sm::Error(std::move(e));
}

}  // namespace

// ---- texts and records --------------------------------------------------------------------

TEST(SmartMoneyFetchParts, WarningTexts) {
  struct Case {
    std::string in;
    std::string stored;
  };
  // For a rate limit, the text before the first colon stays and what follows is replaced. With a
  // blank prefix or no colon, the replacement stands alone. Texts that are not rate limits are
  // stored unchanged.
  const std::vector<Case> table = {
      {"historicalOrders failed address=0xab…cd: HTTP 429", "historicalOrders failed address=0xab…cd: API过多限流警告"},
      {"x: Rate-Limited by server", "x: API过多限流警告"},
      {"  : too many requests", "API过多限流警告"},
      {"ratelimit without a colon", "API过多限流警告"},
      {"perpDexs failed: timeout", "perpDexs failed: timeout"},
      // A port or size that merely holds the digits 429 is no rate limit.
      {"perpDexs failed: connection lost (http://127.0.0.1:42987/info)",
       "perpDexs failed: connection lost (http://127.0.0.1:42987/info)"},
  };
  for (const auto& c : table) {
    // The list starts with one entry, so a size of 2 shows that the new warning was appended and
    // the old one was not replaced.
    std::vector<std::string> w{"kept"};
    sm::push_warning(w, c.in);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], c.stored) << c.in;
  }
  // The status alone decides here, since the message is only "x". The WebSocket errors below carry
  // no status and are judged by their text. That match is case-sensitive, unlike the one in
  // `push_warning`: "Too Many Requests" counts and "too many requests" does not. 429 must stand as
  // its own number, so port 14290 does not match.
  EXPECT_TRUE(sm::is_rate_limited_error(http_error(429, "x")));
  EXPECT_TRUE(sm::is_rate_limited_error(sm::Error(hl_common::error::WsError{"Too Many Requests"})));
  EXPECT_FALSE(sm::is_rate_limited_error(sm::Error(hl_common::error::WsError{"too many requests"})));
  EXPECT_TRUE(sm::is_rate_limited_error(sm::Error(hl_common::error::WsError{"closed with 429"})));
  EXPECT_FALSE(sm::is_rate_limited_error(sm::Error(hl_common::error::WsError{"ws://127.0.0.1:14290/ws lost"})));
  EXPECT_EQ(sm::warning_for_error("TWAP进度分段查询失败", sm::Error::closed()), "TWAP进度分段查询失败: 连接已关闭");
}

// No warning is due once `covered_from_ms` has reached `lower_ms`. Short of that, the request
// count picks the text: 139 still says loading, while 140, the limit for one round, says paused.
TEST(SmartMoneyFetchParts, BackfillWarningsAndDays) {
  sm::UserFillsBackfill b;
  b.end_ms = 10 * sm::kDayMs;
  b.lower_ms = 0;
  b.covered_from_ms = 0;
  EXPECT_TRUE(sm::fill_backfill_warnings(b).empty());
  // One millisecond less than a day. The day count is cut off, not rounded, so 86,399,999 ms reads
  // as 0 days.
  b.covered_from_ms = b.end_ms - 86'399'999;
  b.requests = 139;
  auto w = sm::fill_backfill_warnings(b);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "成交历史持续加载中，已加载最近约 0 天，后台继续补全");
  b.requests = 140;
  b.covered_from_ms = b.end_ms - 3 * sm::kDayMs;
  EXPECT_EQ(sm::fill_backfill_warnings(b)[0], "成交历史续载已暂停，已加载最近约 3 天，本轮达到请求上限，刷新后继续");
}

// The result is ordered by time and then by tid: tid 3 at 50, then 4 and 5, both at 100. Price is
// not part of a fill's identity, so the two copies of tid 5 collapse into one although their
// prices differ.
TEST(SmartMoneyFetchParts, MergeOfTheTwoSources) {
  auto user = make_fill(5, 100);
  auto twap = make_fill(5, 100);
  twap.px = "999";  // the same identity from the slice source
  auto batch = sm::merge_user_fill_sources({user, make_fill(3, 50)}, {twap, make_fill(4, 100)});
  ASSERT_EQ(batch.fills.size(), 3u);
  EXPECT_EQ(batch.fills[0].tid, 3u);
  EXPECT_EQ(batch.fills[1].tid, 4u);
  EXPECT_EQ(batch.fills[2].px, "100");  // the ordinary copy is kept
  EXPECT_FALSE(batch.user_fills_full);
  std::vector<hl_common::types::Fill> many;
  // 2,000 ordinary fills make a full reply, which means older ones may have been cut off. Taking
  // one away, for 1,999, must clear the flag.
  for (std::uint64_t i = 1; i <= 2000; ++i) many.push_back(make_fill(i, i));
  EXPECT_TRUE(sm::merge_user_fill_sources(many, {}).user_fills_full);
  many.pop_back();
  EXPECT_FALSE(sm::merge_user_fill_sources(many, {}).user_fills_full);
}

// Here the last copy wins, the reverse of the merge above, which keeps the ordinary copy.
// `raw_fill_count` is taken after duplicates are dropped, so three fills in give 2.
TEST(SmartMoneyFetchParts, SnapshotFromCachedFillsKeepsTheLaterOfEqualIdentities) {
  auto a = make_fill(9, 100);
  auto b = make_fill(9, 100);
  b.px = "101";
  auto s = data::snapshot_from_cached_fills("0xabc", "n", {a, b, make_fill(2, 50)}, true);
  ASSERT_EQ(s.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(s.fills.at(9).px, 101);
  EXPECT_EQ(s.cached_fill_ids, s.fill_ids);
  EXPECT_EQ(s.raw_fill_count, 2u);
  EXPECT_EQ(s.history_state, data::kHistoryLoading);
  EXPECT_TRUE(s.loading_more);
  // The last argument alone chooses between loading and complete; the fills play no part in it.
  EXPECT_EQ(data::snapshot_from_cached_fills("0xabc", "n", {a}, false).history_state, data::kHistoryComplete);
}

// ---- base fetch ----------------------------------------------------------------------------

// Every request fails: every part is empty, "xyz" is still asked, and the warnings come one
// per failed request in step order.
TEST(SmartMoneyFetchParts, BaseWarningsInStepOrder) {
  Env env(kNow);
  env.exchange.server.set_handler([](const testkit::HttpRequest&) { return testkit::HttpReply::json("{}", 404); });
  auto base = run(sm::fetch_snapshot_base(std::string(kWallet), 0, hl_common::Network::Mainnet, flag()));
  EXPECT_EQ(base.perp_dexes, std::vector<std::string>{"xyz"});
  EXPECT_TRUE(base.positions.empty());
  EXPECT_TRUE(base.market_universes.empty());
  std::vector<std::string> labels;
  for (const auto& w : base.extras.warnings) {
    // Cuts each warning before its address or its first colon, whichever comes first, so the
    // comparison does not depend on the wallet or the error text. A missing marker gives `npos`,
    // the largest value, so `min` takes the other one. A "dex=main" before the colon stays in the
    // label.
    const auto cut = std::min(w.find(" address="), w.find(':'));
    labels.push_back(w.substr(0, cut));
  }
  // Market data is asked for the main venue and for "xyz", hence two lines with a dex name. The
  // "dex failed" lines for account state and open orders come from "xyz" alone, as the main venue
  // has its own lines.
  const std::vector<std::string> expected = {"twapHistory failed",
                                             "clearinghouseState failed",
                                             "perpDexs failed",
                                             "clearinghouseState dex failed",
                                             "metaAndAssetCtxs failed dex=main",
                                             "metaAndAssetCtxs failed dex=xyz",
                                             "frontendOpenOrders failed",
                                             "frontendOpenOrders dex failed",
                                             "historicalOrders failed",
                                             "userFunding failed",
                                             "userNonFundingLedgerUpdates failed",
                                             "spotClearinghouseState failed"};
  EXPECT_EQ(labels, expected);
}

// Builder venues come from the answer in its order, "xyz" once in its place, each asked one by
// one after the batch; a spot balance counts when its total or hold exceeds 1e-9.
TEST(SmartMoneyFetchParts, BaseVenuesAndSpotRows) {
  Env env(kNow);
  env.exchange.base_fixtures();
  env.exchange.set_fixed("perpDexs", testkit::HttpReply::json(R"([null,{"name":"abc","fullName":"A","deployer":"0x1"},)"
                                                              R"({"name":"xyz","fullName":"X","deployer":"0x2"},)"
                                                              R"({"name":"abc","fullName":"A","deployer":"0x1"}])"));
  // Around the 1e-9 limit: the USDC hold of 1e-10 is below it and the row is dropped, while the
  // HYPE hold of 2e-9 is above it and the row stays although its total is zero. ABC stays for its
  // total of 3.
  env.exchange.set_fixed(
      "spotClearinghouseState",
      testkit::HttpReply::json(R"({"balances":[)"
                               R"({"coin":"USDC","token":0,"total":"0","hold":"0.0000000001","entryNtl":"0"},)"
                               R"({"coin":"HYPE","token":1,"total":"0","hold":"0.000000002","entryNtl":"5"},)"
                               R"({"coin":"ABC","token":2,"total":"3","hold":"0","entryNtl":"7"}]})"));
  auto base = run(sm::fetch_snapshot_base(std::string(kWallet), 0, hl_common::Network::Mainnet, flag()));
  EXPECT_EQ(base.perp_dexes, (std::vector<std::string>{"abc", "xyz"}));
  ASSERT_EQ(base.extras.spot_assets.size(), 2u);
  // ABC comes first although the reply lists HYPE before it, so the reply's order is not kept.
  EXPECT_EQ(base.extras.spot_assets[0].coin, "ABC");
  EXPECT_EQ(base.extras.spot_assets[1].coin, "HYPE");
  ASSERT_FALSE(base.extras.asset_summaries.empty());
  EXPECT_EQ(base.extras.asset_summaries.back().label, "Spot 资产");
  EXPECT_EQ(base.extras.asset_summaries.back().detail, "2 个现货余额");
  // The sum of `entryNtl` over the rows that were kept: 5 for HYPE plus 7 for ABC.
  EXPECT_DOUBLE_EQ(base.extras.asset_summaries.back().value, 12);
  EXPECT_EQ(base.market_universes.size(), 3u);  // main, abc, xyz
  EXPECT_TRUE(base.extras.warnings.empty());
  // After the batch of eight, the venue requests go one per venue, in venue order.
  std::vector<std::string> later;
  auto seen = env.exchange.requests();
  // Seven is two account states, three market data requests (main, abc, xyz) and two open order
  // lists. The check must come before the loop, because `size() - 7` is unsigned and would wrap on
  // a shorter list.
  ASSERT_GE(seen.size(), 7u);
  for (std::size_t i = seen.size() - 7; i < seen.size(); ++i) later.push_back(seen[i].type);
  EXPECT_EQ(later, (std::vector<std::string>{"clearinghouseState", "clearinghouseState", "metaAndAssetCtxs",
                                             "metaAndAssetCtxs", "metaAndAssetCtxs", "frontendOpenOrders",
                                             "frontendOpenOrders"}));
  // Builder venue positions carry the venue and a "Perp {dex}" summary row.
  EXPECT_TRUE(base.positions.contains("abc:BTC") || base.positions.contains("xyz:BTC"));
  EXPECT_TRUE(std::any_of(base.extras.asset_summaries.begin(), base.extras.asset_summaries.end(),
                          [](const data::AssetSummaryRow& r) { return r.label == "Perp abc"; }));
}

// ---- report fills --------------------------------------------------------------------------

TEST(SmartMoneyFetchParts, ReportDaysAreClamped) {
  struct Case {
    std::uint32_t days;
    std::uint64_t lower;
  };
  // Days are held to 1 through 365: 0 becomes 1, 1000 becomes 365, and 7 passes unchanged.
  for (const auto& c :
       std::vector<Case>{{0, kNow - sm::kDayMs}, {1000, kNow - 365 * sm::kDayMs}, {7, kNow - 7 * sm::kDayMs}}) {
    // A new Env for each case. With a shared one, the days stored by the 365-day case would
    // already cover the 7-day case, which would then ask nothing.
    Env env(kNow);
    auto got = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), c.days, flag()));
    ASSERT_TRUE(got);
    auto seen = env.exchange.requests("userFillsByTime");
    ASSERT_FALSE(seen.empty());
    // A report may take several requests, so only the smallest start among them shows where the
    // range begins.
    std::uint64_t lowest = UINT64_MAX;
    for (const auto& r : seen) lowest = std::min(lowest, r.start);
    EXPECT_EQ(lowest, c.lower) << c.days;
  }
}

// Cached and fetched fills merge into one list; a second report over the same days asks
// nothing; a cancelled token is `Closed` before any request.
TEST(SmartMoneyFetchParts, ReportUsesTheCacheAndStops) {
  Env env(kNow);
  std::atomic<bool> no{false};
  // Tid 42 is both in the cache and on the exchange and must come out once. Tid 41 is only in the
  // cache, and 43 and 44 are only on the exchange, so the result needs both sources.
  const auto dup = make_fill(42, kNow - 5 * sm::kDayMs);
  ASSERT_TRUE(cache::store_fill_window_at_with_coverage(env.db(), kWallet, kNow - 6 * sm::kDayMs, kNow - 4 * sm::kDayMs,
                                                        {dup, make_fill(41, kNow - 6 * sm::kDayMs)}, 1, false, false,
                                                        no));
  env.exchange.fills = {dup, make_fill(43, kNow - 2 * sm::kDayMs), make_fill(44, kNow - 1000)};
  auto got = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), 30, flag()));
  ASSERT_TRUE(got);
  std::vector<std::uint64_t> tids;
  for (const auto& f : *got) tids.push_back(f.tid);
  EXPECT_EQ(tids, (std::vector<std::uint64_t>{41, 42, 43, 44}));

  // Counts requests of every type, so a stray slice request would show up as well. Both later
  // checks compare with this number.
  const auto asked = env.exchange.requests().size();
  auto again = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), 30, flag()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 4u);
  EXPECT_EQ(env.exchange.requests().size(), asked);

  // 60 days reach beyond the 30 already covered, so without the stop flag this call would have to
  // ask the exchange. The unchanged count is therefore due to the flag and not to the cache.
  auto cancelled = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), 60, flag(true)));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), sm::Error::Kind::Closed);
  EXPECT_EQ(env.exchange.requests().size(), asked);
}

TEST(SmartMoneyFetchParts, ReportKeepsTheWindowOfThe140thRequest) {
  Env env(kNow);
  // With every reply full, the year cannot be finished within 140 requests. Running out of
  // requests is not an error: the report returns what it has.
  env.exchange.always_full = true;
  auto got = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), 365, flag()));
  ASSERT_TRUE(got);
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 140u);
  EXPECT_EQ(got->size(), 140u);  // one distinct fill per full reply, the last one included
}

// The ordinary fills are fetched and stored before the slice request fails. The caller gets the
// error and no partial list, yet the stored fill remains for a later load.
TEST(SmartMoneyFetchParts, ReportFailsWithTheSliceError) {
  Env env(kNow);
  env.exchange.fills = {make_fill(1, kNow - 1000)};
  env.exchange.script("userTwapSliceFillsByTime", testkit::HttpReply::json("{}", 404));
  auto got = run(sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(kWallet), 3, flag()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), sm::Error::Kind::Http);
  auto cached = cache::load_fills_at(env.db(), kWallet, 0, kNow);  // the window stayed stored
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 1u);
}

// ---- TWAP progress ---------------------------------------------------------------------------

TEST(SmartMoneyFetchParts, TwapProgressPagesFromTheEarliestStart) {
  Env env(kNow);
  data::ActiveTwap twap;
  twap.twap_id = 77;
  // Paging starts from this time, 10 seconds before the first slice, and not from the slices
  // themselves.
  twap.state.timestamp = kNow - 60'000;
  twap.state.coin = "BTC";
  twap.state.sz = "10";
  twap.state.executedSz = "0";
  twap.state.executedNtl = "0";
  // 2,500 slices of TWAP 77 (the test exchange's twapId is the fill's oid).
  for (std::uint64_t i = 0; i < 2500; ++i)
    env.exchange.slices.push_back(make_fill(i + 1, kNow - 50'000 + i, "BTC", 77));
  // The loader adds slices to this map in place, so the checks below read `twaps` as well as the
  // returned progress.
  std::map<std::uint64_t, data::ActiveTwap> twaps{{77, twap}};
  auto got =
      run(sm::load_active_twap_slice_progress(std::string(kWallet), twaps, kNow, flag(), hl_common::Network::Mainnet));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pages, 2u);
  EXPECT_TRUE(got->complete);
  // Page one brings 2,000 rows. Page two starts again at the last of them and brings 501, and the
  // repeated row is counted once: 2,000 + 501 - 1 = 2,500.
  EXPECT_EQ(twaps.at(77).slice_fills.size(), 2500u);
  auto seen = env.exchange.requests("userTwapSliceFillsByTime");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].start, kNow - 60'000);
  EXPECT_EQ(seen[0].end, kNow + 1);
  // Row 2,000 has i = 1999. Starting one millisecond later could lose slices that share that
  // millisecond but did not fit on the first page.
  EXPECT_EQ(seen[1].start, kNow - 50'000 + 1999);  // the last row's millisecond again
  // One pause of 200 ms between the two pages, and none after the last.
  EXPECT_EQ(env.paused(), std::vector<std::uint64_t>{200});

  // A TWAP that starts after t1 asks nothing and is not complete.
  twaps.at(77).state.timestamp = kNow + 1;
  // The map still holds the 2,500 slices of the first load, so `pages` and `complete` speak for
  // this call alone.
  auto later =
      run(sm::load_active_twap_slice_progress(std::string(kWallet), twaps, kNow, flag(), hl_common::Network::Mainnet));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->pages, 0u);
  EXPECT_FALSE(later->complete);
}

// ---- hydration -------------------------------------------------------------------------------

TEST(SmartMoneyFetchParts, HydrationJoinsCachedFillsAndFollowsTheGap) {
  Env env(kNow);
  std::atomic<bool> no{false};
  // Coverage runs from a year back to one past `kNow`, so hydrating at `kNow` finds no gap and can
  // report the history as complete.
  ASSERT_TRUE(cache::store_fill_window_at_with_coverage(env.db(), kWallet, kNow - 365 * sm::kDayMs, kNow + 1,
                                                        {make_fill(1, kNow - 100), make_fill(2, kNow - 50)}, 1, true,
                                                        true, no));
  data::SmartMoneySnapshot s;
  s.address = std::string(kWallet);
  // The snapshot knows only fill 1, in both `fills` and `fill_ids`; fill 2 can come only from the
  // cache.
  s.fills.emplace(1, data::compact_fill(make_fill(1, kNow - 100)));
  s.fill_ids = {1};
  data::hydrate_history_cache_from_sqlite(s, kNow);
  EXPECT_EQ(s.cached_fill_ids, (data::FillIdSet{1, 2}));
  EXPECT_TRUE(s.fills.contains(2));  // the cached fill the snapshot lacked came in
  EXPECT_EQ(s.history_state, data::kHistoryComplete);
  EXPECT_EQ(s.raw_fill_count, 2u);

  // An hour later the newest hour is uncovered: loading.
  data::hydrate_history_cache_from_sqlite(s, kNow + 3'600'000);
  // Coverage ends at `kNow + 1`, so the state is worked out anew on each call and an earlier
  // complete does not stick.
  EXPECT_EQ(s.history_state, data::kHistoryLoading);
  EXPECT_TRUE(s.loading_more);

  // A cache that cannot be opened is only logged: the snapshot keeps its fills and loads on.
  testkit::write_file(env.dir / "blocked", "not a folder");
  ::setenv("LOCALAPPDATA", (env.dir / "blocked").c_str(), 1);
  // `blocked` is a plain file, so no cache folder can be made below it. The cache path follows the
  // variable at the time of the call, even though the cache was already used above.
  data::SmartMoneySnapshot t;
  t.address = std::string(kWallet);
  t.fill_ids = {5};
  data::hydrate_history_cache_from_sqlite(t, kNow);
  // With no cache to read, the cached ids are taken from the snapshot's own `fill_ids`.
  EXPECT_EQ(t.cached_fill_ids, data::FillIdSet{5});
  EXPECT_EQ(t.history_state, data::kHistoryLoading);
}
