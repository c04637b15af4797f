#pragma once
// The public trades of one market: a trades subscription reopened 2 s after every end or
// failure, each batch (or failure, as its display text) handed on with the coin.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_wss_trades/trade.hpp>

namespace quillmarch::market_trades {

struct TradesMsg {
  std::string coin;
  std::expected<std::vector<hl_wss_trades::Trade>, std::string> result;
};

// The loop of the stream's task; ends when `send` reports the receiver gone. It reads the
// subscription blocking, so it runs off the I/O runtime threads.
void run_trades_feed(hl_common::Network network, const std::string& coin, const std::function<bool(TradesMsg)>& send,
                     const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace quillmarch::market_trades
