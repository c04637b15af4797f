/*
 * Turns trades data values into batches and opens the typed subscription that delivers them.
 */
#include <boost/json/value.hpp>

#include <hl_wss_trades/trade_stream.hpp>

namespace hl_wss_trades {

using hl_common::error::Error;

TradeBatch read_trade_batch(const json_io::JsonValue& data) {
  auto trades = json_io::from_value<std::vector<Trade>>(data.get());
  // One unreadable element fails the whole read, so a partial batch is never returned.
  if (!trades) return std::unexpected(Error(std::move(trades.error())));
  return std::move(*trades);
}

json_io::JsonValue trades_subscription(std::string_view coin) {
  return hl_common::ws::subscription_message("trades", {{"coin", coin}});
}

std::expected<TradeStream, Error> subscribe_trades(hl_common::Network network, std::string_view coin) {
  // The final "trades" selects the channel; messages of others give no item.
  return hl_common::ws::ws_subscribe_typed<std::vector<Trade>>(network, trades_subscription(coin), "trades");
}

}  // namespace hl_wss_trades
