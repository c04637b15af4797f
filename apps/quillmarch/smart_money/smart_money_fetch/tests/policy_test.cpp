// Wallets pinned to a discovery analysis run: loading by policy, pinning, history reuse and
// the analysis variant of the backfill stream, against a temporary configuration folder, a
// candidate archive there and the loopback exchange.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/policy.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>

#include "fetch_test_support.hpp"

namespace sm = quillmarch::smart_money;
namespace data = quillmarch::smart_money::data;
namespace cache = quillmarch::smart_money::cache;
namespace analysis = quillmarch::smart_money_search::analysis;
using fetch_test::Env;
using fetch_test::make_fill;
using quillmarch::smart_money_search::history_archive::FillArchive;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kPolicyNow = 1'750'000'000'000;
constexpr std::uint64_t kGen = kPolicyNow - 10 * sm::kDayMs;

std::string pinned_wallet(int n) {
  std::string hex = std::to_string(n);
  std::string addr = "0xbeef" + std::string(36 - hex.size(), '0') + hex;
  sm::invalidate_snapshot_state(addr);
  return addr;
}

// A run of three fills (orders 1 and 2 close a round, order 3 stays open) generated at kGen.
std::vector<hl_common::types::Fill> run_fills() {
  auto a = make_fill(1, kGen - 3 * sm::kDayMs, "BTC", 1);  // odd tid: an opening buy
  auto b = make_fill(2, kGen - 2 * sm::kDayMs, "BTC", 2);  // even tid: a closing sell
  auto c = make_fill(3, kGen - 1 * sm::kDayMs, "BTC", 3);
  return {a, b, c};
}

quillmarch::smart_money_search::model::AnalysisRun stored_run(const std::string& address) {
  const auto fills = run_fills();
  auto run = analysis::build_analysis_run(fills, address, "n", kGen, 0, kGen, false, {{0, kGen, false}});
  auto path = sm::discovery::discovery_history_archive_path();
  EXPECT_TRUE(path) << path.error();
  auto stored = FillArchive(*path).store_analysis_run(run);
  EXPECT_TRUE(stored) << stored.error().display();
  return run;
}

sm::SnapshotPolicy pinned(const std::string& run_id) { return {sm::SnapshotPolicy::PinnedAnalysis{run_id, kGen}}; }

std::vector<sm::SnapshotMessage> policy_drain(channel::Receiver<sm::SnapshotMessage>& rx) {
  std::vector<sm::SnapshotMessage> out;
  for (;;) {
    auto got = rx.recv_for(20s);
    if (!got) {
      ADD_FAILURE() << "no end of stream within 20 s";
      return out;
    }
    if (!*got) return out;
    out.push_back(std::move(**got));
  }
}

}  // namespace

TEST(SmartMoneyPinnedRoute, AMissingRunIsReportedAndNothingIsFetched) {
  Env env(kPolicyNow);
  const auto addr = pinned_wallet(1);
  auto archive = sm::discovery::discovery_history_archive_path();
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(*archive, env.dir / "quillmarch" / "smart_money" / "data" / "candidate_fill_history.sqlite3");

  const auto started = sm::fetches_started();
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", pinned("run-x"), false);
  auto got = policy_drain(rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<std::string>(got[0].result), "发现地址固定的 analysis_run 已丢失，请重新搜索后再导入");
  EXPECT_EQ(sm::fetches_started(), started);
  EXPECT_TRUE(env.exchange.requests().empty());
}

TEST(SmartMoneyPinnedRoute, ThePinnedRunLoadsAndSeedsTheFillCacheOncePerProcess) {
  Env env(kPolicyNow);
  const auto addr = pinned_wallet(2);
  const auto run = stored_run(addr);
  const FillArchive archive(*sm::discovery::discovery_history_archive_path());
  const auto fills = run_fills();
  ASSERT_TRUE(archive.merge_incremental(addr, fills, 0, kGen, false, kGen));

  auto first = sm::load_snapshot_for_policy(addr, "note", pinned(run.run_id));
  ASSERT_TRUE(first);
  const auto* s = std::get_if<data::SmartMoneySnapshot>(&*first);
  ASSERT_TRUE(s) << std::get<std::string>(*first);
  ASSERT_TRUE(s->analysis);
  EXPECT_EQ(s->analysis->reuse_proof.scope, "pinned_discovery_route");
  EXPECT_EQ(s->analysis->reuse_proof.pinned_discovery_route_entered, 1u);
  EXPECT_EQ(s->analysis->reuse_proof.analysis_run_hit, 1u);
  auto cached = cache::load_fills(addr, 0, kPolicyNow);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->size(), 3u);

  // A fill the archive gains later is not copied again: the run was seeded in this process.
  const std::vector<hl_common::types::Fill> later = {make_fill(9, kGen - 500, "BTC", 9)};
  ASSERT_TRUE(archive.merge_incremental(addr, later, kGen - 1000, kGen, false, kGen + 1));
  auto second = sm::load_snapshot_for_policy(addr, "note", pinned(run.run_id));
  ASSERT_TRUE(second && std::holds_alternative<data::SmartMoneySnapshot>(*second));
  cached = cache::load_fills(addr, 0, kPolicyNow);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->size(), 3u);
}

TEST(SmartMoneyPinnedRoute, PinningAndReusingACandidate) {
  Env env(kPolicyNow);
  const auto addr = pinned_wallet(3);
  auto missing = sm::pin_candidate_analysis_for_overview(addr, "", "run-x", kGen);
  EXPECT_EQ(missing, (sm::CandidateHistoryReuse{
                         sm::CandidateHistoryReuse::Failed{"排行榜引用的 analysis_run 不存在，请重新搜索后再导入"}}));
  const auto run = stored_run(addr);
  // The archive holds the run but none of the wallet's fills yet.
  EXPECT_EQ(sm::reuse_candidate_history_for_overview(addr),
            (sm::CandidateHistoryReuse{sm::CandidateHistoryReuse::SourceEmpty{}}));
  EXPECT_EQ(sm::pin_candidate_analysis_for_overview(addr, "", run.run_id, kGen),
            (sm::CandidateHistoryReuse{sm::CandidateHistoryReuse::AnalysisRun{run.run_id, 3, 1}}));
  const FillArchive archive(*sm::discovery::discovery_history_archive_path());
  const auto fills = run_fills();
  ASSERT_TRUE(archive.merge_incremental(addr, fills, 0, kGen, false, kGen));
  auto reused = sm::reuse_candidate_history_for_overview(addr);
  const auto* seeded = std::get_if<sm::CandidateHistoryReuse::Seeded>(&reused.value);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->fills, 3u);
}

// The seed goes out first; the stream lays the base over it, adds the fill made after the
// run's cut-off through the live tail and completes the fill cache, keeping the run's rounds.
TEST(SmartMoneyPinnedRoute, TheAnalysisVariantAddsPostRunFillsAndKeepsTheRun) {
  Env env(kPolicyNow);
  env.exchange.base_fixtures();
  const auto addr = pinned_wallet(4);
  const auto run = stored_run(addr);
  auto after = make_fill(21, kGen + sm::kDayMs, "BTC", 21);  // opens again after the cut-off
  {
    std::lock_guard lock(env.exchange.mu);
    env.exchange.fills = run_fills();
    env.exchange.fills.push_back(after);
  }
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", pinned(run.run_id), false);
  auto got = policy_drain(rx);
  ASSERT_GE(got.size(), 2u);
  const auto* seed = std::get_if<data::SmartMoneySnapshot>(&got.front().result);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->orders_by_coin.at("BTC").size(), 3u);
  const auto* last = std::get_if<data::SmartMoneySnapshot>(&got.back().result);
  ASSERT_TRUE(last) << std::get<std::string>(got.back().result);
  ASSERT_TRUE(last->analysis);
  EXPECT_EQ(last->analysis->run_id, run.run_id);
  const auto& btc = last->orders_by_coin.at("BTC");
  ASSERT_EQ(btc.size(), 4u);
  EXPECT_EQ(btc.back().oid, 21u);
  EXPECT_EQ(last->account.order_count, 4u);
  EXPECT_EQ(std::ranges::count_if(last->rounds, [](const data::RoundTrip& r) { return !r.is_open; }), 1);
  EXPECT_TRUE(last->cached_fill_ids.contains(21));
  EXPECT_EQ(last->history_state, data::kHistoryComplete);
  // The post-run window began right after the cut-off.
  bool post_run_window = false;
  for (const auto& seen : env.exchange.requests("userFillsByTime")) post_run_window |= seen.start == kGen + 1;
  EXPECT_TRUE(post_run_window);
}

// The run has no orders for the wallet's spot coin; the stream installs its fills from the
// fill cache, and every picture it sends carries their chart orders, worked out off the UI
// thread as the plain way gives them.
TEST(SmartMoneyPinnedRoute, SentPicturesCarryTheSpotCoinsChartOrders) {
  Env env(kPolicyNow);
  env.exchange.base_fixtures();
  const auto addr = pinned_wallet(5);
  const auto run = stored_run(addr);
  {
    std::lock_guard lock(env.exchange.mu);
    env.exchange.fills = run_fills();
    env.exchange.fills.push_back(make_fill(31, kGen - 5 * sm::kDayMs, "@107", 31));
    env.exchange.fills.push_back(make_fill(32, kGen - 4 * sm::kDayMs, "@107", 31));
  }
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", pinned(run.run_id), false);
  auto got = policy_drain(rx);
  std::size_t carrying = 0;
  for (const auto& m : got) {
    const auto* s = std::get_if<data::SmartMoneySnapshot>(&m.result);
    ASSERT_TRUE(s) << std::get<std::string>(m.result);
    EXPECT_FALSE(s->orders_by_coin.contains("@107"));
    std::vector<data::CompactFill> fills;
    for (const auto* f : data::fills_of_coins_without_orders(*s)) fills.push_back(*f);
    std::map<std::string, std::vector<data::SmartOrder>> carried;
    for (const auto& [coin, orders] : s->fill_chart_orders) carried[coin] = *orders;
    EXPECT_EQ(carried, data::chart_orders_of_fills(fills));
    carrying += s->fill_chart_orders.contains("@107");
  }
  EXPECT_GE(carrying, 1u);
  const auto* last = std::get_if<data::SmartMoneySnapshot>(&got.back().result);
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->fill_chart_orders.contains("@107"));
  EXPECT_EQ(last->fill_chart_orders.at("@107")->size(), 1u);  // one order of two fills
}
