// The snapshot entry and the history backfill stream against the loopback exchange.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>

#include "fetch_test_support.hpp"

namespace sm = quillmarch::smart_money;
namespace data = quillmarch::smart_money::data;
namespace cache = quillmarch::smart_money::cache;
using fetch_test::Env;
using fetch_test::make_fill;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kStreamNow = 1'750'000'000'000;

sm::SnapshotPolicy personal() { return {sm::SnapshotPolicy::Personal{}}; }

// A wallet address of its own for each test, with nothing of it in the process-wide snapshot
// tables (they outlive a test, also when the tests are repeated).
std::string wallet(int n) {
  std::string hex = std::to_string(n);
  std::string addr = "0xfeed" + std::string(36 - hex.size(), '0') + hex;
  sm::invalidate_snapshot_state(addr);
  return addr;
}

// Every message until the channel closes (each waited for at most 20 s).
std::vector<sm::SnapshotMessage> drain(channel::Receiver<sm::SnapshotMessage>& rx) {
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

const data::SmartMoneySnapshot& snap(const sm::SnapshotMessage& m) {
  return std::get<data::SmartMoneySnapshot>(m.result);
}

// `n` fills spread over the year before kStreamNow.
std::vector<hl_common::types::Fill> year_of_fills(std::uint64_t n) {
  std::vector<hl_common::types::Fill> out;
  for (std::uint64_t i = 0; i < n; ++i)
    out.push_back(
        make_fill(i + 1, kStreamNow - sm::kYearMs + 1000 + (sm::kYearMs - 2000) * i / n, i % 3 ? "BTC" : "ETH"));
  return out;
}

}  // namespace

// A wallet with no cached fills: the first snapshot (base only) goes out before any history
// request, then snapshots follow window by window until the year is cached. The cache then
// serves the next request without asking the exchange for history.
TEST(SmartMoneyFetchStream, FreshWalletBackfillsTheYearThenNeedsNoRequest) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.fills = year_of_fills(3000);
  env.exchange.hold_fills = true;
  const auto addr = wallet(1);
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "note", personal(), false);
  auto first = rx.recv_for(20s);
  ASSERT_TRUE(first && *first) << "the first snapshot must not wait for history";
  EXPECT_TRUE(env.exchange.requests("userFillsByTime").empty());
  const auto& s0 = snap(**first);
  EXPECT_EQ(s0.history_state, data::kHistoryLoading);
  EXPECT_TRUE(s0.fills.empty());
  ASSERT_FALSE(s0.warnings.empty());
  EXPECT_EQ(s0.warnings.back(), "成交历史持续加载中，先显示持仓/委托/资产快照");
  EXPECT_FALSE(s0.positions.empty());  // from the recorded account state
  env.exchange.hold_fills = false;

  auto rest = drain(rx);
  ASSERT_GE(rest.size(), 2u);
  for (const auto& m : rest) EXPECT_EQ(m.address, addr);
  const auto& last = snap(rest.back());
  EXPECT_EQ(last.history_state, data::kHistoryComplete);
  EXPECT_EQ(last.fills.size(), 3000u);
  EXPECT_LE(env.exchange.requests("userFillsByTime").size(), 140u);
  // Stages are 2 s apart; windows inside a stage too.
  for (auto p : env.paused()) EXPECT_EQ(p, 2000u);

  // The same instant again, as after a restart: the memory cache does not answer, the preview
  // comes from the fill cache and the new fetch finds the year covered.
  const auto before = env.exchange.requests("userFillsByTime").size();
  fetch_test::g_virtual_ms = kStreamNow;
  auto rx2 = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "note", personal(), false);
  auto again = drain(rx2);
  ASSERT_GE(again.size(), 3u);  // preview, first snapshot, final
  EXPECT_EQ(snap(again.front()).raw_fill_count, 3000u);
  EXPECT_FALSE(snap(again.front()).loading_more);
  EXPECT_EQ(snap(again[1]).history_state, data::kHistoryComplete);
  EXPECT_EQ(snap(again.back()).history_state, data::kHistoryComplete);
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), before);
}

// Two requests in a row share one fetch; a forced refresh replaces it and takes its waiters
// over; invalidation ends it.
TEST(SmartMoneyFetchStream, JoinForcedRestartAndInvalidation) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.fills = year_of_fills(50);
  env.exchange.hold_fills = true;
  const auto addr = wallet(2);
  const auto started = sm::fetches_started();
  auto a = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), false);
  ASSERT_TRUE(a.recv_for(20s));  // the first snapshot of the shared fetch
  auto b = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr.substr(0, 2) + "FEED" + addr.substr(6), "",
                                         personal(), false);
  auto c = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), true);
  // One fetch for a and b (the key ignores letter case), a second one for the forced refresh.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sm::fetches_started(), started + 2);
  env.exchange.hold_fills = false;
  auto got_a = drain(a);
  auto got_b = drain(b);
  auto got_c = drain(c);
  ASSERT_FALSE(got_a.empty());
  ASSERT_FALSE(got_b.empty());
  ASSERT_FALSE(got_c.empty());
  // Everyone ends with the new fetch's final snapshot.
  EXPECT_EQ(snap(got_a.back()).history_state, data::kHistoryComplete);
  EXPECT_EQ(snap(got_b.back()).history_state, data::kHistoryComplete);
  EXPECT_EQ(snap(got_c.back()).history_state, data::kHistoryComplete);
  EXPECT_EQ(snap(got_c.back()).fills.size(), 50u);

  // Invalidation cancels a running fetch: its callers' channels close.
  const auto addr2 = wallet(3);
  env.exchange.hold_fills = true;
  auto d = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr2, "", personal(), false);
  ASSERT_TRUE(d.recv_for(20s));
  sm::invalidate_snapshot_state("  " + addr2 + " ");
  env.exchange.hold_fills = false;
  auto rest = drain(d);
  for (const auto& m : rest) EXPECT_NE(snap(m).history_state, data::kHistoryComplete);
}

// The memory cache answers for 10,000 ms after a complete snapshot was stored, alone.
TEST(SmartMoneyFetchStream, MemoryCacheEdgeAtTenSeconds) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.fills = year_of_fills(20);
  const auto addr = wallet(4);
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), false);
  ASSERT_EQ(snap(drain(rx).back()).history_state, data::kHistoryComplete);
  const auto started = sm::fetches_started();

  fetch_test::g_virtual_ms += 9'999;
  // The key ignores letter case (not blanks); the copy takes the caller's address and note.
  const std::string upper = "0xFEED" + addr.substr(6);
  auto hit = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, upper, "renamed", personal(), false);
  auto got = drain(hit);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, upper);
  EXPECT_EQ(snap(got[0]).address, upper);
  EXPECT_EQ(snap(got[0]).note, "renamed");
  EXPECT_EQ(sm::fetches_started(), started);

  fetch_test::g_virtual_ms += 2;  // 10,001 ms: preview, then a fetch
  auto miss = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), false);
  auto got2 = drain(miss);
  EXPECT_GE(got2.size(), 3u);
  EXPECT_EQ(sm::fetches_started(), started + 1);
}

// Every window is full: the first stage spends the 140 requests and the history pauses with
// the budget text in a final publication.
TEST(SmartMoneyFetchStream, RequestBudgetPausesTheHistory) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.always_full = true;
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, wallet(5), "", personal(), false);
  auto got = drain(rx);
  ASSERT_FALSE(got.empty());
  const auto& last = snap(got.back());
  EXPECT_EQ(last.history_state, data::kHistoryPaused);
  EXPECT_FALSE(last.loading_more);
  ASSERT_FALSE(last.warnings.empty());
  EXPECT_TRUE(last.warnings.back().starts_with("成交历史续载已暂停，已加载最近约 0 天")) << last.warnings.back();
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 140u);
}

// A TWAP slice failure keeps the window's fills and pauses the history with the step's text.
TEST(SmartMoneyFetchStream, SliceFailurePausesAndKeepsTheWindow) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.fills = {make_fill(7, kStreamNow - 1000), make_fill(8, kStreamNow - 2000)};
  env.exchange.script("userTwapSliceFillsByTime", testkit::HttpReply::json("{}", 404));
  const auto addr = wallet(6);
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), false);
  auto got = drain(rx);
  ASSERT_FALSE(got.empty());
  const auto& last = snap(got.back());
  EXPECT_EQ(last.history_state, data::kHistoryPaused);
  EXPECT_EQ(last.fills.size(), 2u);
  ASSERT_FALSE(last.warnings.empty());
  EXPECT_TRUE(
      last.warnings.back().starts_with("成交历史续查暂停，已保留本地成交与基础快照，稍后刷新继续: HTTP 请求失败"))
      << last.warnings.back();
  auto cached = cache::load_fills(addr, 0, kStreamNow);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u);
}

// With a broken search configuration a pinned wallet gets the configuration's error text and no
// fetch; a personal wallet never reads the search configuration, so it is not stopped.
TEST(SmartMoneyFetchStream, PolicyStep) {
  Env env(kStreamNow);
  testkit::write_file(env.dir / "quillmarch" / "smart_money" / "config.json", "{ broken");
  EXPECT_FALSE(sm::load_snapshot_for_policy(wallet(7), "", personal()));
  const auto started = sm::fetches_started();
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, wallet(7), "",
                                          {sm::SnapshotPolicy::PinnedAnalysis{"run-1", 5}}, false);
  auto got = drain(rx);
  ASSERT_EQ(got.size(), 1u);
  const auto& text = std::get<std::string>(got[0].result);
  EXPECT_TRUE(text.starts_with("读取聪明钱搜索配置 ") && text.find(" 失败：") != std::string::npos) << text;
  EXPECT_EQ(sm::fetches_started(), started);
  EXPECT_TRUE(env.exchange.requests().empty());
}

TEST(SmartMoneyFetchStream, CacheKeys) {
  EXPECT_EQ(sm::snapshot_cache_key(" 0xAB", personal()), " 0xab|personal");
  EXPECT_EQ(sm::snapshot_cache_key("0xAB", {sm::SnapshotPolicy::PinnedAnalysis{"Run", 1}}), "0xab|analysis:Run");
}

// An undecodable fill reply is not retried: the history pauses at once with the first stage's
// text and the reader's error.
TEST(SmartMoneyFetchStream, UndecodableReplyPausesWithoutRetry) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  env.exchange.script("userFillsByTime", testkit::HttpReply::json(R"([{"coin":"BTC"}])"));
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, wallet(8), "", personal(), false);
  auto got = drain(rx);
  ASSERT_FALSE(got.empty());
  const auto& last = snap(got.back());
  EXPECT_EQ(last.history_state, data::kHistoryPaused);
  ASSERT_FALSE(last.warnings.empty());
  EXPECT_TRUE(
      last.warnings.back().starts_with("成交历史续查暂停，已保留本地成交与基础快照，稍后刷新继续: JSON 解析失败"))
      << last.warnings.back();
  EXPECT_EQ(env.exchange.requests("userFillsByTime").size(), 1u);
  EXPECT_TRUE(env.paused().empty());
}

// The entry returns at once and does its cache work (the preview reads a year of fills) on
// the cache worker thread, never on the caller's: with that thread busy nothing arrives yet.
TEST(SmartMoneyFetchStream, EntryWorksOffTheCallersThread) {
  Env env(kStreamNow);
  env.exchange.base_fixtures();
  const auto addr = wallet(9);
  std::atomic<bool> release{false};
  sm::run_on_cache_thread([&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  auto rx = sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", personal(), false);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.is_closed());
  release = true;
  auto got = drain(rx);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(snap(got.back()).history_state, data::kHistoryComplete);
}
