#include <boost/json/value.hpp>

#include <hl_wss_trades/trade_stream.hpp>

namespace hl_wss_trades {

using hl_common::error::Error;

namespace {

std::optional<TradeBatch> to_batch(std::optional<hl_common::ws::DataItem> item) {
  if (!item) return std::nullopt;
  if (!*item) return TradeBatch(std::unexpect, std::move(item->error()));
  return read_trade_batch(**item);
}

}  // namespace

TradeBatch read_trade_batch(const json_io::JsonValue& data) {
  auto trades = json_io::from_value<std::vector<Trade>>(data.get());
  if (!trades) return std::unexpected(Error(std::move(trades.error())));
  return std::move(*trades);
}

json_io::JsonValue trades_subscription(std::string_view coin) {
  return hl_common::ws::subscription_message("trades", {{"coin", coin}});
}

std::optional<TradeBatch> TradeStream::next() { return to_batch(sub_.next_data()); }

std::optional<std::optional<TradeBatch>> TradeStream::next_for(std::chrono::milliseconds limit) {
  auto item = sub_.next_data_for(limit);
  if (!item) return std::nullopt;
  return std::optional<std::optional<TradeBatch>>(to_batch(std::move(*item)));
}

void TradeStream::async_next(std::move_only_function<void(std::optional<TradeBatch>)> done) {
  sub_.async_next_data(
      [d = std::move(done)](std::optional<hl_common::ws::DataItem> item) mutable { d(to_batch(std::move(item))); });
}

void TradeStream::async_next_for(std::chrono::milliseconds limit,
                                 std::move_only_function<void(std::optional<std::optional<TradeBatch>>)> done) {
  sub_.async_next_data_for(limit,
                           [d = std::move(done)](std::optional<std::optional<hl_common::ws::DataItem>> r) mutable {
                             if (!r) return d(std::nullopt);
                             d(std::optional<std::optional<TradeBatch>>(to_batch(std::move(*r))));
                           });
}

std::expected<TradeStream, Error> subscribe_trades(hl_common::Network network, std::string_view coin) {
  auto sub = hl_common::ws::ws_subscribe(network, trades_subscription(coin), "trades");
  if (!sub) return std::unexpected(std::move(sub.error()));
  return TradeStream(std::move(*sub));
}

}  // namespace hl_wss_trades
