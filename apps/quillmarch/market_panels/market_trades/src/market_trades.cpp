#include <hl_wss_trades/trade_stream.hpp>
#include <quillmarch/market_trades.hpp>

namespace quillmarch::market_trades {

void run_trades_feed(hl_common::Network network, const std::string& coin, const std::function<bool(TradesMsg)>& send,
                     const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (;;) {
    auto stream = hl_wss_trades::subscribe_trades(network, coin);
    if (!stream) {
      if (!send(TradesMsg{coin, std::unexpected(stream.error().display())})) return;
    } else {
      while (auto item = stream->next()) {
        TradesMsg m{coin, {}};
        if (*item) {
          m.result = std::move(**item);
        } else {
          m.result = std::unexpected(item->error().display());
        }
        if (!send(std::move(m))) return;  // dropping the stream closes the subscription
      }
      if (!send(TradesMsg{coin, std::unexpected(std::string("WebSocket closed"))})) return;
      std::move(*stream).shutdown();
    }
    sleep(std::chrono::seconds(2));
  }
}

}  // namespace quillmarch::market_trades
