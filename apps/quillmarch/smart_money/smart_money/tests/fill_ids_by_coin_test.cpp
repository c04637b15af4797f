// The per-coin fill index stays what a plain walk over the fill table gives, through loads,
// merges of a fresh picture, spot history and direct puts.
#include <functional>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace {

using namespace quillmarch::smart_money::data;
using hl_common::types::Fill;

using ByCoin = decltype(SmartMoneySnapshot::fill_ids_by_coin);

ByCoin walked(const SmartMoneySnapshot& s) {
  ByCoin out;
  for (const auto& [id, f] : s.fills) out[f.coin].push_back(id);
  return out;
}

Fill coin_fill(const char* coin, std::uint64_t tid, std::uint64_t t) {
  Fill f;
  f.coin = coin;
  f.side = tid % 2 ? "B" : "A";
  f.sz = "1";
  f.startPosition = tid % 2 ? "0" : "1";
  f.px = "10";
  f.time = t;
  f.tid = tid;
  f.oid = tid / 2;
  f.closedPnl = "0";
  f.fee = "0.1";
  f.dir = tid % 2 ? "Open Long" : "Close Long";
  return f;
}

TEST(SmartMoneyFillIndex, EqualsAPlainWalkAfterLoadsAndMerges) {
  // Interleaved coins, identities out of order, one identity twice, a fill without trade id.
  const std::vector<Fill> loaded = [] {
    std::vector<Fill> v{coin_fill("BTC", 9, 9000),      coin_fill("@107", 3, 3000),    coin_fill("ETH", 5, 5000),
                        coin_fill("BTC", 1, 1000),      coin_fill("@107", 12, 12'000), coin_fill("ETH", 5, 5100),
                        coin_fill("PURR/USDC", 7, 7000)};
    v.push_back(coin_fill("ETH", 0, 8000));
    return v;
  }();
  const std::vector<Fill> live = {coin_fill("BTC", 20, 20'000), coin_fill("@107", 4, 4000), coin_fill("SOL", 2, 2000),
                                  coin_fill("@107", 21, 21'000)};
  std::vector<Fill> shown = loaded;
  shown.insert(shown.end(), live.begin(), live.end());

  struct Case {
    const char* what;
    SmartMoneySnapshot snapshot;
  };
  std::vector<Case> cases;
  cases.push_back({"fetched", snapshot_from_fills("0xa", "n", loaded, SnapshotBase{}, {}, kHistoryComplete)});
  cases.push_back({"cached", snapshot_from_cached_fills("0xa", "n", loaded, false)});
  cases.push_back({"none", snapshot_from_cached_fills("0xa", "n", {}, false)});
  {
    // A fresh picture takes over the live fills the one on screen holds, some older than its own.
    const auto screen = snapshot_from_fills("0xa", "n", shown, SnapshotBase{}, {}, kHistoryComplete);
    auto fresh = snapshot_from_fills("0xa", "n", loaded, SnapshotBase{}, {}, kHistoryComplete);
    EXPECT_TRUE(merge_live_state_if_changed(screen, fresh, LiveCounters{}, LiveCounters{1, 0, 1, 0, 0}));
    EXPECT_EQ(fresh.fills.size(), screen.fills.size());
    cases.push_back({"merged", std::move(fresh)});
  }
  {
    auto empty = snapshot_from_cached_fills("0xa", "n", {}, false);
    merge_live_state_changes(cases[0].snapshot, empty, LiveStateChanges{true, true, true, true, true});
    cases.push_back({"merged into none", std::move(empty)});
  }
  {
    auto s = snapshot_from_fills("0xa", "n", loaded, SnapshotBase{}, {}, kHistoryComplete);
    std::map<std::uint64_t, Fill> spot;
    for (const auto& f : live) spot.emplace(fill_identity(f), f);
    spot.emplace(fill_identity(loaded[1]), loaded[1]);  // held already
    install_analysis_spot_fill_history(s, spot);
    cases.push_back({"spot history", std::move(s)});
  }
  {
    auto s = snapshot_from_cached_fills("0xa", "n", loaded, false);
    put_fill(s, 9, compact_fill(coin_fill("@107", 9, 9000)));  // a held fill changing coin
    put_fill(s, 30, compact_fill(coin_fill("BTC", 30, 30'000)));
    EXPECT_FALSE(add_fill(s, 30, compact_fill(coin_fill("ETH", 30, 30'000))));
    EXPECT_TRUE(add_fill(s, 8, compact_fill(coin_fill("ETH", 8, 800))));
    cases.push_back({"put", std::move(s)});
    const SmartMoneySnapshot copy = cases.back().snapshot;
    cases.push_back({"copied", copy});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.snapshot.fill_ids_by_coin, walked(c.snapshot)) << c.what;
  }
}

// Whether the two lists hold all their identities in the same chunks.
bool share_all(const CoinFillIds& a, const CoinFillIds& b) {
  const auto [i, j] = a.past_shared(b);
  return i == a.end() && j == b.end();
}

// A copy shares every coin's list; a fill added to the copy gives its coin a list of its own and
// leaves the other coins' shared and the original's as they were.
TEST(SmartMoneyFillIndex, ACopySharesTheListsAndAnAddedFillCopiesOnlyItsCoins) {
  const auto held = snapshot_from_cached_fills(
      "0xa", "n", {coin_fill("BTC", 1, 1000), coin_fill("ETH", 3, 3000), coin_fill("BTC", 5, 5000)}, false);
  SmartMoneySnapshot copy = held;
  for (const auto& [coin, ids] : held.fill_ids_by_coin)
    EXPECT_TRUE(share_all(copy.fill_ids_by_coin.at(coin), ids)) << coin;
  put_fill(copy, 7, compact_fill(coin_fill("BTC", 7, 7000)));
  EXPECT_FALSE(share_all(copy.fill_ids_by_coin.at("BTC"), held.fill_ids_by_coin.at("BTC")));
  EXPECT_TRUE(share_all(copy.fill_ids_by_coin.at("ETH"), held.fill_ids_by_coin.at("ETH")));
  EXPECT_EQ(held.fill_ids_by_coin.at("BTC"), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(copy.fill_ids_by_coin.at("BTC"), (std::vector<std::uint64_t>{1, 5, 7}));
  EXPECT_EQ(copy.fill_ids_by_coin, walked(copy));
}

// Two snapshots sharing long coin lists (tens of chunks, the older ones in one array both
// hold): fills added to one at the end and in the middle, or moved to another coin, leave the
// other's lists its own table's, and each index stays its table's walk.
TEST(SmartMoneyFillIndex, CopiesOfLongListsNeverSeeEachOthersChanges) {
  std::vector<Fill> fills;
  for (std::uint64_t tid = 2; tid <= 12'000; tid += 2) fills.push_back(coin_fill(tid % 3 ? "BTC" : "ETH", tid, tid));
  const auto held = snapshot_from_cached_fills("0xa", "n", fills, false);
  ASSERT_GT(held.fill_ids_by_coin.at("BTC").size(), 3'000u);
  const ByCoin was = walked(held);
  struct Case {
    const char* what;
    std::function<void(SmartMoneySnapshot&)> change;
  };
  const std::vector<Case> cases = {
      {"a new fill",
       [](SmartMoneySnapshot& s) { put_fill(s, 12'002, compact_fill(coin_fill("BTC", 12'002, 12'002))); }},
      {"an older identity",
       [](SmartMoneySnapshot& s) { add_fill(s, 5'001, compact_fill(coin_fill("BTC", 5'001, 5'001))); }},
      {"a middle fill to another coin",
       [](SmartMoneySnapshot& s) { put_fill(s, 6'000, compact_fill(coin_fill("SOL", 6'000, 6'000))); }},
      {"the oldest fill to another coin",
       [](SmartMoneySnapshot& s) { put_fill(s, 2, compact_fill(coin_fill("ETH", 2, 2))); }},
  };
  for (const auto& c : cases) {
    SmartMoneySnapshot a = held, b = held;
    c.change(a);
    EXPECT_EQ(a.fill_ids_by_coin, walked(a)) << c.what;
    EXPECT_EQ(b.fill_ids_by_coin, was) << c.what;
    EXPECT_NE(a.fill_ids_by_coin, b.fill_ids_by_coin) << c.what;
    put_fill(b, 12'004, compact_fill(coin_fill("ETH", 12'004, 12'004)));
    put_fill(b, 4, compact_fill(coin_fill("SOL", 4, 4)));
    EXPECT_EQ(a.fill_ids_by_coin, walked(a)) << c.what;
    EXPECT_EQ(b.fill_ids_by_coin, walked(b)) << c.what;
    EXPECT_EQ(held.fill_ids_by_coin, was) << c.what;
  }
}

}  // namespace
