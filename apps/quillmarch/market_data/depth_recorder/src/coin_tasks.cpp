// The live side of a recorded coin: the book task over the order-book feed and the trade task
// over the public trades feed, each a coroutine on the shared runtime that hands feed items
// and 3-second ticks to BookTask / TradeTask.
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <channel/tick_drain.hpp>
#include <hl_common/runtime.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::depth_recorder {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Hands on the feed's items and the ticks, whichever comes first (channel::drain_or_tick);
// ends when the feed closes or a handler says so. Ticks that fall due while a handler runs
// are skipped, not made up. Runs on a strand, as the drain requires.
template <class T, class OnItem, class OnTick>
asio::awaitable<void> drive(channel::Receiver<T> rx, std::chrono::milliseconds tick, OnItem on_item, OnTick on_tick) {
  channel::Ticking<Clock::duration> ticking{[] { return Clock::now().time_since_epoch(); },
                                            std::max(tick, std::chrono::milliseconds{1})};
  auto drain = channel::drain_or_tick(rx, std::move(ticking), std::move(on_item), std::move(on_tick));
  co_await std::move(drain);
}

void spawn_on_strand(std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(asio::make_strand(hl_common::runtime::io()), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log_sink::error("quillmarch::depth_recorder", std::string("a coin task failed: ") + ex.what());
    } catch (...) {
      log_sink::error("quillmarch::depth_recorder", "a coin task failed");
    }
  });
}

asio::awaitable<void> book_task(hl_common::Network network, std::string coin, RecSender sender,
                                std::chrono::milliseconds tick) {
  auto task = std::make_shared<BookTask>(coin, std::move(sender), &feed_runtime::now_ms);
  auto rx = orderbook_data::stream_l2book_with_options(network, coin, std::nullopt);
  const auto on_item = [task](orderbook_data::BookMsg m) {
    if (const auto* book = std::get_if<hl_wss_l2book::WsBook>(&m.second)) return task->on_book(m.first, *book);
    task->on_error(m.first, std::get<std::string>(m.second));
    return true;
  };
  const auto on_tick = [task] { return task->on_tick(); };
  co_await drive(std::move(rx), tick, on_item, on_tick);
}

asio::awaitable<void> trade_task(hl_common::Network network, std::string coin, RecSender sender,
                                 std::chrono::milliseconds tick) {
  auto task = std::make_shared<TradeTask>(coin, std::move(sender), &feed_runtime::now_ms);
  auto rx = market_trades::stream_trades(network, coin);
  // Failures of the trades feed are dropped: it reconnects by itself.
  const auto on_item = [task](market_trades::TradesMsg m) { return !m.result || task->on_trades(m.coin, *m.result); };
  const auto on_tick = [task] { return task->on_tick(); };
  co_await drive(std::move(rx), tick, on_item, on_tick);
}

}  // namespace

void spawn_coin_every(hl_common::Network network, const std::string& coin, RecSender sender,
                      std::chrono::milliseconds tick) {
  spawn_on_strand([network, coin, sender, tick] { return book_task(network, coin, sender, tick); });
  spawn_on_strand([network, coin, sender, tick] { return trade_task(network, coin, sender, tick); });
}

void spawn_coin(hl_common::Network network, const std::string& coin, RecSender sender) {
  spawn_coin_every(network, coin, std::move(sender), kCoinTick);
}

}  // namespace quillmarch::depth_recorder
