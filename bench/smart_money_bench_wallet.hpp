#pragma once
// The busy wallet the Smart Money panel benchmarks load: fills alternating open and close on
// 40 coins, the last four of them spot coins the engine has no orders for.
#include <cstdint>
#include <string>

#include <hl_common/types/fill.hpp>

namespace smart_money_bench {

inline constexpr int kCoins = 40;
inline constexpr int kSpotCoins = 4;

inline std::string coin_name(int i) {
  return i < kCoins - kSpotCoins ? "C" + std::to_string(i) : "@" + std::to_string(i);
}

inline hl_common::types::Fill fill_of(std::uint64_t tid, int coin, bool buy, std::uint64_t time) {
  hl_common::types::Fill f;
  f.coin = coin_name(coin);
  f.px = buy ? "100" : "101";
  f.sz = "1";
  f.side = buy ? "B" : "A";
  f.dir = buy ? "Open Long" : "Close Long";
  f.startPosition = buy ? "0" : "1";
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

}  // namespace smart_money_bench
