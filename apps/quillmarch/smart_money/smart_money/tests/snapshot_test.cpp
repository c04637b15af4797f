#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../src/round_fold.hpp"

namespace {

using namespace quillmarch::smart_money::data;
using SnapFill = hl_common::types::Fill;

constexpr std::uint64_t kDay = 1'700'006'400'000;  // 2023-11-15 00:00 UTC

SmartOrder snapshot_order(const char* coin, std::uint64_t oid, std::uint64_t t, double s, double e, double px,
                          double pnl = 0, double fee = 0) {
  SmartOrder o;
  o.coin = coin;
  o.oid = oid;
  o.time = t;
  o.start_position = s;
  o.end_position = e;
  o.px = px;
  o.sz = std::fabs(e - s);
  o.pnl = pnl;
  o.fee = fee;
  o.taker = 1;
  return o;
}

SnapFill snapshot_fill(const char* coin, const char* side, const char* sz, const char* start, std::uint64_t t,
                       std::uint64_t tid, const char* pnl = "0") {
  SnapFill f;
  f.coin = coin;
  f.side = side;
  f.sz = sz;
  f.startPosition = start;
  f.px = "10";
  f.time = t;
  f.tid = tid;
  f.oid = tid;
  f.closedPnl = pnl;
  f.fee = "0.1";
  f.dir = side[0] == 'B' ? "Open Long" : "Close Long";
  return f;
}

TEST(SmartMoneyAssembly, AccountFigures) {
  std::map<std::string, std::vector<SmartOrder>> orders;
  // 15:59:59 and 16:00:01 UTC fall on two UTC+8 days.
  orders["BTC"] = {snapshot_order("BTC", 1, kDay + 57'599'000, 0, 1, 10),
                   snapshot_order("BTC", 2, kDay + 57'601'000, 1, 0, 12, 2, 0.5),
                   snapshot_order("BTC", 3, kDay + 57'602'000, 0, 1, 10),
                   snapshot_order("BTC", 4, kDay + 57'603'000, 1, 0, 9, -1)};
  orders["ETH"] = {snapshot_order("ETH", 5, kDay, 0, -1, 100), snapshot_order("ETH", 6, kDay + 1, -1, 0, 90, 10)};
  SmartMoneySnapshot s = build_snapshot_with_extras("0xa", "n", orders, {}, SnapshotExtras{});
  EXPECT_EQ(s.account.active_days, 2u);
  EXPECT_EQ(s.account.order_count, 6u);
  EXPECT_EQ(s.account.realized_pnl, 11.0);
  EXPECT_EQ(s.account.net_pnl, 10.5);
  EXPECT_EQ(s.account.round_count, 3u);
  EXPECT_DOUBLE_EQ(*s.account.win_rate, 2.0 / 3);
  EXPECT_EQ(s.account.profit_factor, 12.0);
  EXPECT_FALSE(s.account.unrealized_pnl);
  EXPECT_EQ(s.account.first_order_ms, kDay);
  EXPECT_EQ(s.coin_summaries[0].coin, "ETH");  // larger realised PnL first
  EXPECT_EQ(s.history_state, kHistoryComplete);

  // A position without orders: a summary without statistics and a partial open round.
  std::map<std::string, PositionSnapshot> pos = {{"SOL", PositionSnapshot{"SOL", 3, 30, 10, 0}}};
  s = build_snapshot_with_extras("0xa", "n", orders, pos, SnapshotExtras{{}, {}, {}, {}, {}, {}, true});
  EXPECT_EQ(s.account.unrealized_pnl, 0.0);
  EXPECT_EQ(s.account.total_pnl, s.account.net_pnl);
  EXPECT_EQ(s.coin_summaries[0].coin, "SOL");
  EXPECT_FALSE(s.coin_summaries[0].stats);
  ASSERT_TRUE(s.rounds[0].is_open);
  EXPECT_TRUE(s.rounds[0].partial);
  EXPECT_TRUE(s.rounds[0].order_ids.empty());
  EXPECT_EQ(s.history_state, kHistoryLoading);
  EXPECT_TRUE(s.loading_more);
}

// Each coin's sums are the plain fold over its orders in turn, to the last bit, and the
// account's are the coins' sums added coin after coin (so that a live update adds coin sums, not
// every order again), to the last bit too, and within rounding of every order added in turn; the
// active days are the distinct UTC+8 days of the orders. Times run forward within a day, across day ends, back again,
// and at the start of the clock; a coin holds a position without orders.
TEST(SmartMoneyAssembly, SumsAreThePlainFoldOverTheOrders) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> value(-3, 3);
  std::map<std::string, std::vector<SmartOrder>> orders;
  std::uint64_t oid = 0;
  for (const char* coin : {"AAA", "BB", "C", "@4"}) {
    std::uint64_t t = coin[0] == 'C' ? 0 : kDay + 57'000'000;
    for (int k = 0; k < 400; ++k) {
      switch (rng() % 8) {
        case 0: t += 86'400'000; break;                        // the next day
        case 1: t = t > 7'200'000 ? t - 7'200'000 : 0; break;  // back two hours
        default: t += rng() % 900'000;
      }
      orders[coin].push_back(snapshot_order(coin, ++oid, t, 0, value(rng), 1 + value(rng), value(rng), value(rng)));
    }
  }
  const std::map<std::string, PositionSnapshot> pos = {{"BB", PositionSnapshot{"BB", 1, 10, 10, 0}},
                                                       {"DD", PositionSnapshot{"DD", 2, 5, 10, 0}}};
  const SmartMoneySnapshot s = build_snapshot_with_extras("0xa", "n", orders, pos, SnapshotExtras{});
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  double pnl = 0, fees = 0, volume = 0;                          // every order in turn
  double by_coin_pnl = 0, by_coin_fees = 0, by_coin_volume = 0;  // coin after coin
  std::set<std::uint64_t> days;
  std::size_t count = 0;
  for (const auto& [coin, list] : orders) {
    double c_pnl = 0, c_fees = 0, c_volume = 0;
    for (const SmartOrder& o : list) {
      pnl += o.pnl, fees += o.fee, volume += o.px * o.sz;
      c_pnl += o.pnl, c_fees += o.fee, c_volume += o.px * o.sz;
      days.insert((o.time + 28'800'000) / 86'400'000);
      ++count;
    }
    const auto c = std::ranges::find(s.coin_summaries, coin, &CoinSummary::coin);
    ASSERT_NE(c, s.coin_summaries.end()) << coin;
    EXPECT_EQ(bits(c->realized_pnl), bits(c_pnl)) << coin;
    EXPECT_EQ(bits(c->fees), bits(c_fees)) << coin;
    EXPECT_EQ(bits(c->volume), bits(c_volume)) << coin;
    EXPECT_EQ(c->order_count, list.size()) << coin;
    by_coin_pnl += c_pnl, by_coin_fees += c_fees, by_coin_volume += c_volume;
    EXPECT_EQ(c->position.has_value(), pos.contains(coin)) << coin;
  }
  EXPECT_EQ(bits(s.account.realized_pnl), bits(by_coin_pnl));
  EXPECT_EQ(bits(s.account.fees), bits(by_coin_fees));
  EXPECT_EQ(bits(s.account.volume), bits(by_coin_volume));
  EXPECT_NEAR(s.account.realized_pnl, pnl, 1e-9 * (1 + std::fabs(pnl)));
  EXPECT_NEAR(s.account.fees, fees, 1e-9 * (1 + std::fabs(fees)));
  EXPECT_NEAR(s.account.volume, volume, 1e-9 * (1 + std::fabs(volume)));
  EXPECT_EQ(s.account.active_days, days.size());
  EXPECT_GT(days.size(), 50u);
  EXPECT_EQ(s.account.order_count, count);
  ASSERT_EQ(s.coin_summaries.size(), 5u);  // the position without orders too
  const auto dd = std::ranges::find(s.coin_summaries, "DD", &CoinSummary::coin);
  ASSERT_NE(dd, s.coin_summaries.end());
  EXPECT_EQ(dd->order_count, 0u);
  EXPECT_TRUE(dd->position);
}

TEST(SmartMoneyAssembly, FromFillsAndRebuild) {
  std::vector<SnapFill> fills = {snapshot_fill("BTC", "B", "1", "0", 1000, 1),
                                 snapshot_fill("BTC", "A", "1", "1", 2000, 2, "3"),
                                 snapshot_fill("BTC", "A", "1", "1", 2000, 2, "3")};
  SnapshotBase base;
  base.extras.warnings = {"base"};
  SmartMoneySnapshot s = snapshot_from_fills(" 0xa", "n", fills, base, {"extra"}, kHistoryPaused);
  EXPECT_EQ(s.fills.size(), 2u);
  EXPECT_EQ(s.fill_ids.size(), 2u);
  EXPECT_EQ(s.raw_fill_count, 2u);
  EXPECT_EQ(s.cached_fill_ids, s.fill_ids);
  EXPECT_EQ(s.warnings, (std::vector<std::string>{"base", "extra"}));
  EXPECT_EQ(s.history_state, kHistoryPaused);
  EXPECT_FALSE(s.loading_more);
  ASSERT_EQ(s.rounds.size(), 1u);
  EXPECT_EQ(s.rounds[0].pnl, 3.0);
  EXPECT_EQ(s.account.round_count, 1u);

  const SmartMoneySnapshot before = s;
  rebuild_snapshot_analytics(s);
  EXPECT_EQ(s.rounds, before.rounds);
  EXPECT_EQ(s.account, before.account);
  EXPECT_EQ(s.fills, before.fills);
  EXPECT_EQ(s.history_state, kHistoryPaused);

  s.analysis = SnapshotAnalysis{};
  s.orders_by_coin.clear();
  rebuild_snapshot_analytics(s);  // refused: an analysis snapshot keeps its figures
  EXPECT_EQ(s.account, before.account);
}

TEST(SmartMoneyAssembly, AnalysisPositionsFlip) {
  SmartMoneySnapshot s;
  s.analysis = SnapshotAnalysis{};
  RoundTrip open;
  open.coin = "BTC";
  open.is_open = true;
  open.is_long = true;
  open.opened_at_ms = 1;
  open.order_ids = {1};
  open.fees = 1;
  s.rounds = {open};
  s.orders_by_coin["BTC"] = {snapshot_order("BTC", 1, 1, 0, 2, 10, 0, 1),
                             snapshot_order("BTC", 7, 50, 2, -3, 11, 0, 5)};
  s.positions["BTC"] = PositionSnapshot{"BTC", -3, 33, 11, -2};
  overlay_analysis_positions(s);
  ASSERT_EQ(s.rounds.size(), 1u);
  EXPECT_FALSE(s.rounds[0].is_long);
  EXPECT_EQ(s.rounds[0].opened_at_ms, 50u);
  EXPECT_EQ(s.rounds[0].order_ids, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(s.rounds[0].fees, 3.0);
  EXPECT_EQ(s.rounds[0].pnl, -2.0);
  EXPECT_EQ(s.account.unrealized_pnl, -2.0);
  ASSERT_EQ(s.coin_summaries.size(), 1u);
  EXPECT_TRUE(s.coin_summaries[0].position);
}

SmartMoneySnapshot live_base() {
  return snapshot_from_fills("0xAbC", "n", {snapshot_fill("BTC", "B", "1", "0", 1000, 1)}, SnapshotBase{}, {},
                             kHistoryComplete);
}

TEST(SmartMoneyLiveMerge, ChangesAreExactAndRepeatable) {
  const SmartMoneySnapshot incoming = [] {
    auto s = snapshot_from_fills(
        "0xabc", "n", {snapshot_fill("BTC", "B", "1", "0", 1000, 1), snapshot_fill("BTC", "A", "1", "1", 2000, 2, "4")},
        SnapshotBase{}, {}, kHistoryComplete);
    s.ledger_rows = {FundingLedgerRow{1.0, "充值", "-", "a", "0x1", 5}};
    s.raw_fill_count = 1;
    return s;
  }();
  SmartMoneySnapshot target = live_base();
  target.raw_fill_count = 7;
  LiveStateChanges all{true, true, true, true, true};
  merge_live_state_changes(incoming, target, all);
  EXPECT_EQ(target.fills.size(), 2u);
  EXPECT_EQ(target.raw_fill_count, 7u);  // never decreases
  ASSERT_EQ(target.rounds.size(), 1u);
  EXPECT_EQ(target.rounds[0].pnl, 4.0);
  EXPECT_EQ(target.ledger_rows.size(), 1u);
  const SmartMoneySnapshot once = target;
  merge_live_state_changes(incoming, target, all);
  EXPECT_EQ(target.fills, once.fills);
  EXPECT_EQ(target.rounds, once.rounds);
  EXPECT_EQ(target.ledger_rows, once.ledger_rows);
  EXPECT_EQ(target.orders_by_coin, once.orders_by_coin);

  // A ledger row that differs only in hash or detail is the same row.
  SmartMoneySnapshot ledger = incoming;
  ledger.ledger_rows[0].hash = "0x2";
  ledger.ledger_rows[0].detail = "b";
  merge_live_state_changes(ledger, target, LiveStateChanges{false, false, false, true, false});
  EXPECT_EQ(target.ledger_rows.size(), 1u);

  // Different wallets, or an analysis on one side only, never merge.
  SmartMoneySnapshot other = incoming;
  other.address = "0xabcd";
  SmartMoneySnapshot untouched = live_base();
  merge_live_state_changes(other, untouched, all);
  EXPECT_EQ(untouched.fills.size(), 1u);
  other = incoming;
  other.analysis = SnapshotAnalysis{};
  merge_live_state_changes(other, untouched, all);
  EXPECT_EQ(untouched.fills.size(), 1u);
}

TEST(SmartMoneyLiveMerge, OrdersAndMarketContexts) {
  SmartMoneySnapshot target = live_base();
  SmartMoneySnapshot incoming = target;
  SmartOrder& o = incoming.orders_by_coin["BTC"].edit()[0];
  o.taker = 3;
  o.maker = 0;
  o.sz = 0.5;
  merge_live_state_changes(incoming, target, LiveStateChanges{true, false, false, false, false});
  EXPECT_EQ(target.orders_by_coin["BTC"][0].taker, 3u);  // more fills win even when smaller

  target.positions["BTC"] = PositionSnapshot{"BTC", 2, 20, 10, 0};
  incoming.positions["BTC"] = PositionSnapshot{"BTC", 2, 20, 10, 0, {}, {}, 0.0, 0.0001};
  merge_live_state_changes(incoming, target, LiveStateChanges{false, false, false, false, true});
  EXPECT_EQ(target.positions["BTC"].unrealized_pnl, 0.0);  // a mark of 0 changes no figure
  EXPECT_EQ(target.positions["BTC"].funding_rate, 0.0001);
  incoming.positions["BTC"].mark_px = 12;
  merge_live_state_changes(incoming, target, LiveStateChanges{false, false, false, false, true});
  EXPECT_EQ(target.positions["BTC"].unrealized_pnl, 4.0);
  EXPECT_EQ(target.positions["BTC"].position_value, 24.0);
}

// Live fills taken over by a fresh picture work out only their coins' analytics again; the
// result is what the full rebuild of the merged picture gives.
TEST(SmartMoneyLiveMerge, TakenOverFillsGiveTheFullRebuildsAnalytics) {
  std::vector<SnapFill> fetched;
  std::uint64_t tid = 1;
  for (const char* coin : {"BTC", "ETH", "SOL"}) {
    for (int round = 0; round < 3; ++round, tid += 2) {
      fetched.push_back(snapshot_fill(coin, "B", "2", "0", kDay + tid * 1000, tid));
      fetched.push_back(snapshot_fill(coin, "A", "2", "2", kDay + (tid + 1) * 1000, tid + 1, round == 1 ? "-3" : "5"));
    }
  }
  const std::vector<SnapFill> open_eth = {snapshot_fill("ETH", "B", "1", "0", kDay + 900'000, 900)};
  SnapshotBase base;
  base.positions = {{"ETH", PositionSnapshot{"ETH", 1, 10, 10, 0.5}}, {"BTC", PositionSnapshot{"BTC", 0.5, 10, 5, 1}}};
  const std::vector<SnapFill> with_btc_open = [&] {
    std::vector<SnapFill> v = fetched;
    v.push_back(snapshot_fill("BTC", "B", "0.5", "0", kDay + 800'000, 800));
    return v;
  }();
  struct Case {
    std::vector<SnapFill> live;  // seen on screen after the fetch started
    LiveCounters now;
  };
  const std::vector<Case> cases = {
      {{snapshot_fill("BTC", "B", "1", "0", kDay + 500'000, 500),
        snapshot_fill("BTC", "A", "1", "1", kDay + 501'000, 501, "7")},
       {1, 0, 1, 0, 0}},
      {open_eth, {1, 0, 1, 0, 0}},
      {{snapshot_fill("SOL", "A", "2", "2", kDay + 6'000, 6, "9")}, {1, 0, 0, 0, 0}},  // a fill the fetch already has
      {{snapshot_fill("@107", "B", "1", "0", kDay + 700'000, 700)}, {1, 0, 1, 0, 0}},  // spot: the full rebuild
  };
  for (const Case& c : cases) {
    std::vector<SnapFill> shown = with_btc_open;
    shown.insert(shown.end(), c.live.begin(), c.live.end());
    const SmartMoneySnapshot screen = snapshot_from_fills("0xabc", "n", shown, base, {}, kHistoryComplete);
    SmartMoneySnapshot fresh = snapshot_from_fills("0xabc", "n", with_btc_open, base, {}, kHistoryComplete);
    ASSERT_TRUE(merge_live_state_if_changed(screen, fresh, LiveCounters{}, c.now));
    SmartMoneySnapshot plain = fresh;
    rebuild_snapshot_analytics(plain);
    reconcile_historical_order_statuses(plain);
    const std::string coin = c.live.front().coin;
    EXPECT_EQ(fresh.fills.size(), screen.fills.size()) << coin;
    EXPECT_EQ(fresh.rounds, plain.rounds) << coin;
    EXPECT_EQ(fresh.coin_summaries, plain.coin_summaries) << coin;
    EXPECT_EQ(fresh.account, plain.account) << coin;
    EXPECT_EQ(fresh.twap_rounds, plain.twap_rounds) << coin;
    EXPECT_EQ(fresh.orders_by_coin, plain.orders_by_coin) << coin;
    EXPECT_EQ(fresh.historical_orders, plain.historical_orders) << coin;
    // The kept round sums are the whole rebuild's, and stand for the kept list: the next update
    // takes them again.
    ASSERT_TRUE(fresh.round_fold && plain.round_fold) << coin;
    EXPECT_EQ(fresh.round_fold->coins, plain.round_fold->coins) << coin;
    EXPECT_TRUE(fresh.round_fold->made_for(fresh.rounds)) << coin;
  }
}

// Fills about to be stored: the first of each identity the cached set lacks is new; the seen
// identities join the cached set first, the new ones after, and the raw count grows by them.
TEST(SmartMoneyLiveCache, NewCachedFillsAreTheFirstOfEachUncachedIdentity) {
  SmartMoneySnapshot s;
  s.fill_ids = {1, 20};
  s.cached_fill_ids = {3, 7};
  s.raw_fill_count = 2;
  const std::vector<SnapFill> batch = {
      snapshot_fill("BTC", "B", "1", "0", kDay, 9),     snapshot_fill("BTC", "B", "1", "0", kDay, 3),
      snapshot_fill("ETH", "B", "2", "0", kDay + 1, 9), snapshot_fill("BTC", "A", "1", "1", kDay, 5),
      snapshot_fill("BTC", "B", "1", "0", kDay, 20),    snapshot_fill("BTC", "B", "1", "0", kDay, 2)};
  const auto fresh = quillmarch::smart_money::live::collect_new_cached_fills(s, batch);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const SnapFill& f : fresh) got.emplace_back(f.tid, f.coin);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{9, "BTC"}, {5, "BTC"}, {2, "BTC"}}));
  EXPECT_EQ(s.cached_fill_ids, (FillIdSet{1, 2, 3, 5, 7, 9, 20}));
  EXPECT_EQ(s.raw_fill_count, 7u);  // four cached once the seen ones joined, three new
  EXPECT_TRUE(quillmarch::smart_money::live::collect_new_cached_fills(s, batch).empty());
  EXPECT_EQ(s.raw_fill_count, 7u);
}

// The merge finds the fills to take over and the changed coins' fills through the per-coin
// index; without an index it walks the fill tables. Both give the same picture.
TEST(SmartMoneyLiveMerge, TheIndexedMergeEqualsTheWalkedOne) {
  std::vector<SnapFill> fetched;
  for (std::uint64_t tid = 1; tid < 40; tid += 2) {
    const char* coin = tid % 3 == 0 ? "BTC" : tid % 3 == 1 ? "ETH" : "@107";
    fetched.push_back(snapshot_fill(coin, "B", "1", "0", kDay + tid * 1000, tid));
    fetched.push_back(snapshot_fill(coin, "A", "1", "1", kDay + (tid + 1) * 1000, tid + 1, "2"));
  }
  SnapFill same_id_other_coin =
      snapshot_fill("SOL", "B", "1", "0", kDay + 3000, 3);  // identity 3 is an ETH fill on screen
  const std::vector<std::vector<SnapFill>> live = {
      {snapshot_fill("BTC", "B", "1", "0", kDay + 500'000, 500),
       snapshot_fill("BTC", "A", "1", "1", kDay + 501'000, 501, "7")},
      {snapshot_fill("ETH", "B", "1", "0", kDay + 15'500, 15'500),
       snapshot_fill("SOL", "B", "2", "0", kDay + 600'000, 600)},
      {snapshot_fill("@107", "B", "1", "0", kDay + 700'000, 700)},
      {},
  };
  for (std::size_t k = 0; k < live.size(); ++k) {
    std::vector<SnapFill> shown = fetched;
    shown.insert(shown.end(), live[k].begin(), live[k].end());
    std::vector<SnapFill> fresh_fills = fetched;
    if (k == 1) fresh_fills[2] = same_id_other_coin;
    const SmartMoneySnapshot screen = snapshot_from_fills("0xabc", "n", shown, SnapshotBase{}, {}, kHistoryComplete);
    SmartMoneySnapshot indexed = snapshot_from_fills("0xabc", "n", fresh_fills, SnapshotBase{}, {}, kHistoryComplete);
    SmartMoneySnapshot walked = indexed;
    SmartMoneySnapshot screen_walked = screen;
    walked.fill_ids_by_coin.clear();
    screen_walked.fill_ids_by_coin.clear();
    EXPECT_EQ(merge_live_state_if_changed(screen, indexed, LiveCounters{}, {1, 0, 1, 0, 0}),
              merge_live_state_if_changed(screen_walked, walked, LiveCounters{}, {1, 0, 1, 0, 0}));
    EXPECT_EQ(indexed.fills, walked.fills) << k;
    EXPECT_EQ(indexed.fill_ids, walked.fill_ids) << k;
    EXPECT_EQ(indexed.rounds, walked.rounds) << k;
    EXPECT_EQ(indexed.coin_summaries, walked.coin_summaries) << k;
    EXPECT_EQ(indexed.account, walked.account) << k;
    EXPECT_EQ(indexed.orders_by_coin, walked.orders_by_coin) << k;
    if (k == 1) {
      EXPECT_EQ(indexed.fills.at(3).coin, "SOL");
    }
    SmartMoneySnapshot reindexed = indexed;
    reindex_fills_by_coin(reindexed);
    EXPECT_EQ(indexed.fill_ids_by_coin, reindexed.fill_ids_by_coin) << k;
  }
}

TEST(SmartMoneyLiveMerge, IfChangedDecidesFromCountersAndContent) {
  const LiveCounters zero{};
  SmartMoneySnapshot screen = live_base();
  SmartMoneySnapshot fresh = screen;
  EXPECT_FALSE(merge_live_state_if_changed(screen, fresh, zero, zero));

  // A fill seen live but missing from the fresh picture merges without a counter change;
  // addresses differing only in case are one wallet.
  screen = snapshot_from_fills(
      "0xABC", "n", {snapshot_fill("BTC", "B", "1", "0", 1000, 1), snapshot_fill("BTC", "A", "1", "1", 2000, 2)},
      SnapshotBase{}, {}, kHistoryComplete);
  fresh = live_base();
  EXPECT_TRUE(merge_live_state_if_changed(screen, fresh, zero, zero));
  EXPECT_EQ(fresh.fills.size(), 2u);
  EXPECT_FALSE(merge_live_state_if_changed(screen, fresh, zero, zero));

  // A failed main-venue account state keeps the on-screen main-venue positions and takes the
  // builder-venue positions from the fresh picture.
  screen.positions = {{"BTC", PositionSnapshot{"BTC", 1, 10, 10, 2}}, {"xyz:GOLD", PositionSnapshot{"xyz:GOLD", 1}}};
  screen.asset_summaries = {{"Perp 主账户", "a", 1}, {"保证金风险率", "r", 0.1}};
  fresh.positions = {{"xyz:OIL", PositionSnapshot{"xyz:OIL", 2, 0, 0, 3}}};
  fresh.asset_summaries = {{"Perp 主账户", "fresh", 0}, {"Spot 资产", "s", 5}, {"other", "o", 9}};
  fresh.warnings = {"clearinghouseState failed address=0xabc: timeout"};
  EXPECT_TRUE(merge_live_state_if_changed(screen, fresh, zero, zero));
  EXPECT_TRUE(fresh.positions.contains("BTC"));
  EXPECT_TRUE(fresh.positions.contains("xyz:OIL"));
  EXPECT_FALSE(fresh.positions.contains("xyz:GOLD"));
  std::vector<std::string> labels;
  for (const auto& r : fresh.asset_summaries) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Spot 资产", "Perp 主账户", "未实现盈亏", "保证金风险率", "other"}));
  EXPECT_EQ(fresh.asset_summaries[2].value, 5.0);
}

}  // namespace
