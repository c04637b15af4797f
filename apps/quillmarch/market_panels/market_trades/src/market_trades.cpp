#include <functional>
#include <utility>
#include <vector>

#include <hl_common/ws_asio.hpp>
#include <hl_wss_trades/trade_stream.hpp>
#include <json_io/value.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_trades.hpp>

namespace quillmarch::market_trades {

namespace {

namespace fr = feed_runtime;

boost::asio::awaitable<void> trades_feed(hl_common::Network network, std::string coin, channel::Sender<TradesMsg> tx) {
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  const json_io::JsonValue message = hl_wss_trades::trades_subscription(coin);
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles temporaries inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "trades";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      if (!tx.send(TradesMsg{coin, std::unexpected(sub.error().display())})) co_return;
    } else {
      for (;;) {
        auto item = co_await fr::next_while(*sub, gone);
        if (!item) co_return;  // the receiver is gone; dropping the subscription closes it
        if (!*item) {          // the subscription ended
          if (!tx.send(TradesMsg{coin, std::unexpected(std::string(kWebSocketClosed))})) co_return;
          break;
        }
        auto& data = **item;
        // A failure (a transport error or a message that is not a list of trades) is reported
        // and the same subscription is read on.
        TradesMsg m{coin, std::unexpected(std::string())};
        if (!data) {
          m.result = std::unexpected(data.error().display());
        } else if (auto batch = hl_wss_trades::read_trade_batch(*data)) {
          m.result = std::move(*batch);
        } else {
          m.result = std::unexpected(batch.error().display());
        }
        if (!tx.send(std::move(m))) co_return;
      }
      co_await fr::close(std::move(*sub));
    }
    if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
  }
}

}  // namespace

channel::Receiver<TradesMsg> stream_trades(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::unbounded<TradesMsg>();
  fr::spawn([network, coin = std::move(coin), tx = std::move(tx)]() { return trades_feed(network, coin, tx); });
  return std::move(rx);
}

}  // namespace quillmarch::market_trades
