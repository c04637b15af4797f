#pragma once
// The live trades of one coin: a "trades" subscription whose data values are read as batches
// of trades. A batch that does not read gives a Json item and the stream goes on.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_trades/trade.hpp>

namespace hl_wss_trades {

using TradeBatch = std::expected<std::vector<Trade>, hl_common::error::Error>;

// One "trades" data value as a batch: an array read element by element in order (an empty
// array gives an empty batch); a non-array or an element that does not read gives Json.
TradeBatch read_trade_batch(const json_io::JsonValue& data);

// {"method":"subscribe","subscription":{"type":"trades","coin":coin}}.
json_io::JsonValue trades_subscription(std::string_view coin);

class TradeStream {
 public:
  explicit TradeStream(hl_common::ws::WsSubscription sub) noexcept : sub_(std::move(sub)) {}

  // None once the subscription has ended; an error item unchanged; otherwise the batch.
  std::optional<TradeBatch> next();
  // As next, giving up after `limit` (outer optional empty); the stream stays usable.
  std::optional<std::optional<TradeBatch>> next_for(std::chrono::milliseconds limit);
  // `done` runs on a runtime thread.
  void async_next(std::move_only_function<void(std::optional<TradeBatch>)> done);
  void async_next_for(std::chrono::milliseconds limit,
                      std::move_only_function<void(std::optional<std::optional<TradeBatch>>)> done);

  void shutdown() && { std::move(sub_).shutdown(); }
  void async_shutdown(std::move_only_function<void()> done) && { std::move(sub_).async_shutdown(std::move(done)); }

 private:
  hl_common::ws::WsSubscription sub_;
};

// Opens the trades subscription of `coin` on the network (errors: those of ws_subscribe).
std::expected<TradeStream, hl_common::error::Error> subscribe_trades(hl_common::Network network, std::string_view coin);

}  // namespace hl_wss_trades
