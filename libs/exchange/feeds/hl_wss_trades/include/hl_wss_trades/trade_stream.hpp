#pragma once
// The live trades of one coin: a "trades" subscription whose data values are read as batches
// of trades. A batch that does not read gives a Json item and the stream goes on.
#include <expected>
#include <string_view>
#include <vector>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_trades/trade.hpp>

namespace hl_wss_trades {

using TradeBatch = std::expected<std::vector<Trade>, hl_common::error::Error>;

// One "trades" data value as a batch: an array read element by element in order (an empty
// array gives an empty batch); a non-array or an element that does not read gives Json.
[[nodiscard]] TradeBatch read_trade_batch(const json_io::JsonValue& data);

// {"method":"subscribe","subscription":{"type":"trades","coin":coin}}.
json_io::JsonValue trades_subscription(std::string_view coin);

// The trades subscription: each item a batch read as by read_trade_batch.
using TradeStream = hl_common::ws::WsTypedSubscription<std::vector<Trade>>;

// Opens the trades subscription of `coin` on the network (errors: those of ws_subscribe).
[[nodiscard]] std::expected<TradeStream, hl_common::error::Error> subscribe_trades(hl_common::Network network,
                                                                                   std::string_view coin);

}  // namespace hl_wss_trades
