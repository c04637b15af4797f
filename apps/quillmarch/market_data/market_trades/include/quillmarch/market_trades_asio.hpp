#pragma once
// The trades subscription loop as a coroutine, for feeds that send its batches in their own
// messages. Includes Asio: include from .cpp files only.
#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <hl_common/network.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_trades.hpp>

namespace quillmarch::market_trades {

using TradesResult = std::expected<std::vector<hl_wss_trades::Trade>, std::string>;

// Subscribes to the trades of `coin` and hands every batch (or failure, as its display text;
// "WebSocket closed" when the subscription ends) to `send`; the subscription is reopened after
// the delay `reconnect` names in feed_timing(). Returns once `send` returns false or `gone()`
// turns true, which is looked at while waiting too.
boost::asio::awaitable<void> trades_loop(hl_common::Network network, std::string coin,
                                         std::function<bool(TradesResult)> send, std::function<bool()> gone,
                                         std::chrono::milliseconds feed_runtime::FeedTiming::*reconnect);

}  // namespace quillmarch::market_trades
