/*
 * Runs the trades feed of one coin as two nested loops: the outer one opens a subscription and
 * waits before the next, the inner one reads it until it ends. trades_loop knows only the two
 * callbacks, send and gone, and stops through either. stream_trades connects them to a channel by
 * way of trades_feed, so dropping the receiver ends the feed.
 */
#include <functional>
#include <utility>
#include <vector>

#include <hl_common/ws_asio.hpp>
#include <hl_wss_trades/trade_stream.hpp>
#include <json_io/value.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/market_trades_asio.hpp>

namespace quillmarch::market_trades {

namespace {

namespace fr = feed_runtime;

}  // namespace

boost::asio::awaitable<void> trades_loop(hl_common::Network network, std::string coin,
                                         std::function<bool(TradesResult)> send, std::function<bool()> gone,
                                         std::chrono::milliseconds fr::FeedTiming::*reconnect) {
  const json_io::JsonValue message = hl_wss_trades::trades_subscription(coin);
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles temporaries inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "trades";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      // A failed opening is reported and then waits the same delay as an ended subscription.
      if (!send(std::unexpected(sub.error().display()))) co_return;
    } else {
      for (;;) {
        auto item = co_await fr::next_while(*sub, gone);
        if (!item) co_return;  // the receiver is gone; dropping the subscription closes it
        if (!*item) {          // the subscription ended
          if (!send(std::unexpected(std::string(kWebSocketClosed)))) co_return;
          break;
        }
        auto& data = **item;
        // A failure (a transport error or a message that is not a list of trades) is reported
        // and the same subscription is read on.
        TradesResult r = std::unexpected(std::string());
        if (!data) {
          r = std::unexpected(data.error().display());
        } else if (auto batch = hl_wss_trades::read_trade_batch(*data)) {
          r = std::move(*batch);
        } else {
          r = std::unexpected(batch.error().display());
        }
        if (!send(std::move(r))) co_return;
      }
      // Reached only through the break above, once the subscription has ended.
      co_await fr::close(std::move(*sub));
    }
    // Read anew each round, so changed timing applies from the next wait on.
    const auto delay = fr::feed_timing().*reconnect;
    if (!co_await fr::sleep_while(delay, gone)) co_return;
  }
}

namespace {

boost::asio::awaitable<void> trades_feed(hl_common::Network network, std::string coin, channel::Sender<TradesMsg> tx) {
  // Both callbacks refer to tx in this coroutine's frame, which outlives them because the loop is
  // awaited below.
  std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  std::function<bool(TradesResult)> send = [&tx, coin](TradesResult r) {
    return tx.send(TradesMsg{coin, std::move(r)});
  };
  auto loop = trades_loop(network, coin, std::move(send), std::move(gone), &fr::FeedTiming::reconnect);
  co_await std::move(loop);
}

}  // namespace

channel::Receiver<TradesMsg> stream_trades(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::unbounded<TradesMsg>();
  // The lambda is not mutable, so the call copies coin and tx into the coroutine, which then owns
  // them.
  fr::spawn([network, coin = std::move(coin), tx = std::move(tx)]() { return trades_feed(network, coin, tx); });
  return std::move(rx);
}

}  // namespace quillmarch::market_trades
