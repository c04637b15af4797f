#pragma once
// The busy wallet the Smart Money panel benchmarks load: fills alternating open and close on
// 40 coins, the last four of them spot coins the engine has no orders for (or, held, every coin
// opened once and never flat again).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace smart_money_bench {

inline constexpr int kCoins = 40;
inline constexpr int kSpotCoins = 4;

inline std::string coin_name(int i) {
  return i < kCoins - kSpotCoins ? "C" + std::to_string(i) : "@" + std::to_string(i);
}

// `start` is the long position the fill starts from (0 or 1 when bought, 1 or 2 when sold).
inline hl_common::types::Fill fill_of(std::uint64_t tid, int coin, bool buy, std::uint64_t time, int start = -1) {
  hl_common::types::Fill f;
  f.coin = coin_name(coin);
  f.px = buy ? "100" : "101";
  f.sz = "1";
  f.side = buy ? "B" : "A";
  f.dir = buy ? "Open Long" : "Close Long";
  f.startPosition = start >= 0 ? std::to_string(start) : buy ? "0" : "1";
  f.closedPnl = buy ? "0" : "1";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = tid;
  f.tid = tid;
  f.time = time;
  f.crossed = true;
  return f;
}

// The wallet's `i`th fill: pairs of an opening and a closing fill, the pairs going round the
// first `coins` coins, one a second from `start`.
inline hl_common::types::Fill nth_fill(std::uint64_t i, std::uint64_t start, int coins = kCoins) {
  return fill_of(i + 1, static_cast<int>((i / 2) % static_cast<std::uint64_t>(coins)), i % 2 == 0, start + i * 1000);
}

// The `i`th fill of a wallet that holds every coin from its first fill on: each coin opened long
// once, then bought and sold in turn between a position of 1 and 2, never flat again, so that
// every coin's round stays open, with its opening known, through the whole history.
inline hl_common::types::Fill nth_held_fill(std::uint64_t i, std::uint64_t start) {
  const std::uint64_t k = i / kCoins;  // the coin's own fill count before this one
  const bool buy = k == 0 || k % 2 == 1;
  return fill_of(i + 1, static_cast<int>(i % kCoins), buy, start + i * 1000, k == 0 ? 0 : buy ? 1 : 2);
}

// The snapshot of the wallet's first `count` fills (see nth_fill, over `coins` coins), more to come when
// `loading_more`, holding a long of 1 on every coin, entered at 100 and marked at 101.
// (or of nth_held_fill, when `held`).
inline quillmarch::smart_money::data::SmartMoneySnapshot snapshot_of_fills(const std::string& wallet, std::size_t count,
                                                                           std::uint64_t start, bool loading_more,
                                                                           bool held = false, int coins = kCoins) {
  namespace data = quillmarch::smart_money::data;
  std::vector<hl_common::types::Fill> fills;
  fills.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) fills.push_back(held ? nth_held_fill(i, start) : nth_fill(i, start, coins));
  auto snap = data::snapshot_from_cached_fills(wallet, "", fills, loading_more);
  for (int i = 0; i < kCoins; ++i) {
    data::PositionSnapshot p;
    p.coin = coin_name(i);
    p.size = 1;
    p.entry_px = 100;
    p.mark_px = 101;
    snap.positions[p.coin] = p;
  }
  return snap;
}

// The exchange's side of the wallet: no orders on the spot coins (the engine has none for
// them), and a perp universe of 300 coins at 3 size decimals.
inline void with_spot_coins_and_universe(quillmarch::smart_money::data::SmartMoneySnapshot& snap) {
  for (int i = kCoins - kSpotCoins; i < kCoins; ++i) snap.orders_by_coin.erase(coin_name(i));
  snap.market_universes.push_back({"", {}, {}});
  for (int i = 0; i < 300; ++i) {
    snap.market_universes[0].names.push_back(coin_name(i));
    snap.market_universes[0].size_decimals.push_back(3);
  }
}

}  // namespace smart_money_bench
