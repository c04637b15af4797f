#pragma once
// The public trades of one market: a trades subscription reopened 2 s after every end or
// failure, each batch (or failure, as its display text) handed on with the coin.
#include <expected>
#include <string>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_wss_trades/trade.hpp>

namespace quillmarch::market_trades {

struct TradesMsg {
  std::string coin;
  std::expected<std::vector<hl_wss_trades::Trade>, std::string> result;
};

// Text sent when a subscription ends; a new one opens after the reconnect delay.
inline constexpr const char* kWebSocketClosed = "WebSocket closed";

// Starts the trades feed of `coin` on the shared runtime and returns its receiver at once. The
// feed never gives up while the receiver exists, and ends shortly after it is dropped.
channel::Receiver<TradesMsg> stream_trades(hl_common::Network network, std::string coin);

}  // namespace quillmarch::market_trades
