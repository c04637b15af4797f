/*
 * Runs the REST requests and websocket subscriptions behind the liquidation data and hands their
 * replies to the synchronous code that builds events, episodes and rankings. Callback-style calls
 * are turned into awaitables, either one at a time or through a channel when several subscriptions
 * are read together. Errors travel back as values, except in the maker scout and the vault
 * fallback, which return a plain list instead. Each feed owns its subscription and its trade-id
 * memory, so a new connection starts with no ids remembered.
 */
#include <limits>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include <callback_await/callback_await.hpp>
#include <channel/asio.hpp>
#include <hl_common/info.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_liquidations/asio.hpp>
#include <hl_user_fills/user_fills.hpp>
#include <hl_user_fills_by_time/user_fills_by_time.hpp>
#include <hl_vault_details/vault_details.hpp>
#include <hl_wss_trades/trade_stream.hpp>
#include <hl_wss_user_fills/subscription.hpp>
#include <hl_wss_user_fills/user_fills.hpp>

namespace hl_liquidations {

namespace {

using boost::asio::awaitable;
namespace ws = hl_common::ws;

// Not a coroutine itself: req moves into the closure, so it no longer depends on this call's
// frame. The completion handler sits in a shared_ptr because it may be move-only, while the
// callback that captures the pointer stays copyable.
template <class T>
awaitable<std::expected<T, Error>> request(hl_common::info::Request<T> req) {
  using R = std::expected<T, Error>;
  return callback_await::await_callback<R>([req = std::move(req)](auto cb) mutable {
    auto done = std::make_shared<decltype(cb)>(std::move(cb));
    std::move(req).start([done](R r) mutable { (*done)(std::move(r)); }).detach();
  });
}

const std::string kTradesChannel = "trades";
const std::string kFillsChannel = "userFills";
// Shares the index slot of Item with the coins, so it must be a value no coin index can take.
constexpr std::size_t kDeadline = std::numeric_limits<std::size_t>::max();

// Lets a feed tell an ordinary close from a failure.
bool is_closed(const Error& e) { return e.kind() == Error::Kind::Closed; }

}  // namespace

namespace scout {

awaitable<std::vector<std::string>> bootstrap_makers(hl_common::Network network, std::chrono::milliseconds window,
                                                     std::size_t n) {
  constexpr std::size_t kCoins = std::size(kBootstrapCoins);
  using Opened = std::pair<std::size_t, std::expected<ws::WsSubscription, Error>>;
  // Subscriptions open in parallel, and each result carries its coin index because they can arrive
  // in any order.
  auto [open_tx, open_rx] = channel::unbounded<Opened>();
  for (std::size_t i = 0; i < kCoins; ++i) {
    std::vector<json_io::JsonValue> messages{hl_wss_trades::trades_subscription(kBootstrapCoins[i])};
    ws::async_ws_subscribe_many(network, std::move(messages), kTradesChannel,
                                [tx = open_tx, i](std::expected<ws::WsSubscription, Error> r) mutable {
                                  tx.send(Opened{i, std::move(r)});
                                });
  }
  { auto drop = std::move(open_tx); }
  std::vector<std::optional<ws::WsSubscription>> subs(kCoins);
  std::size_t alive = 0;
  // Ends once no sender is left. That is why open_tx is dropped above: if it stayed alive, this
  // loop would still be waiting after the last callback had reported.
  while (auto opened = co_await channel::recv(open_rx)) {
    if (opened->second) {
      subs[opened->first] = std::move(*opened->second);
      ++alive;
    }
  }
  if (alive == 0) co_return std::vector<std::string>{};

  using Item = std::pair<std::size_t, std::optional<ws::DataItem>>;
  auto [item_tx, item_rx] = channel::unbounded<Item>();
  // One read per subscription is outstanding at a time, and the next is armed only after its batch
  // was counted. The callback holds a sender and an index but no reference to subs, so a late one
  // touches nothing of this frame.
  const auto arm = [&subs, tx = item_tx](std::size_t i) {
    subs[i]->async_next_data([tx, i](std::optional<ws::DataItem> d) { tx.send(Item{i, std::move(d)}); });
  };
  for (std::size_t i = 0; i < kCoins; ++i)
    if (subs[i]) arm(i);
  // The deadline arrives as one more item.
  auto ex = co_await boost::asio::this_coro::executor;
  // The window starts here, after the subscriptions have settled, so slow connects do not shorten
  // it. The lambda is passed uncalled so that co_spawn keeps its captures alive while the timer
  // runs; it may outlast this function when every subscription drops early.
  boost::asio::co_spawn(
      ex,
      [tx = item_tx, window]() -> awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(window);
        co_await timer.async_wait(boost::asio::use_awaitable);
        tx.send(Item{kDeadline, std::nullopt});
      },
      boost::asio::detached);

  MakerRanking ranking;
  while (alive > 0) {
    auto item = co_await channel::recv(item_rx);
    if (!item || item->first == kDeadline) break;
    const std::size_t i = item->first;
    std::optional<hl_wss_trades::TradeBatch> batch;
    // Three layers: no item is the end of the stream, an item without a value is an error, and a
    // value may still fail to parse. In each case batch stays empty or holds no value.
    if (item->second && *item->second) batch = hl_wss_trades::read_trade_batch(**item->second);
    if (!batch || !*batch) {  // an error or the end drops the subscription
      co_await ws::shutdown(std::move(*subs[i]));
      // Clearing the slot keeps the final loop from shutting this subscription down twice.
      subs[i].reset();
      --alive;
      continue;
    }
    ranking.observe(**batch);
    arm(i);
  }
  for (auto& s : subs)
    if (s && *s) co_await ws::shutdown(std::move(*s));
  co_return ranking.top(n);
}

}  // namespace scout

awaitable<std::expected<std::vector<std::string>, Error>> hlp_child_addresses(hl_common::Network network) {
  auto req = hl_vault_details::vault_details(network, kHlpVaultAddress, std::nullopt);
  auto reply = co_await request(std::move(req));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<std::string> out;
  // A relationship of another shape gives an empty list, not an error, and entries that are not
  // strings are skipped.
  if (reply->relationship && reply->relationship->get().is_object()) {
    const auto& rel = reply->relationship->get().get_object();
    if (auto* data = rel.if_contains("data"); data && data->is_object())
      if (auto* kids = data->get_object().if_contains("childAddresses"); kids && kids->is_array())
        for (const auto& k : kids->get_array())
          if (k.is_string()) out.emplace_back(k.get_string());
  }
  co_return out;
}

awaitable<std::vector<std::string>> hlp_child_addresses_or_fallback(hl_common::Network network) {
  auto got = co_await hlp_child_addresses(network);
  // A failed request and an empty list are treated alike, and the error is dropped. The fallback
  // is the same list whatever the network.
  if (got && !got->empty()) co_return std::move(*got);
  co_return std::vector<std::string>(std::begin(kHlpChildFallback), std::end(kHlpChildFallback));
}

awaitable<std::expected<LiquidationFeed, Error>> LiquidationFeed::connect(hl_common::Network network,
                                                                          std::string address) {
  // The address is needed here first; it is moved into the feed only after subscribing succeeded.
  std::vector<json_io::JsonValue> messages{hl_wss_user_fills::user_fills_subscription(address)};
  auto sub = co_await ws::async_subscribe_many(network, std::move(messages), kFillsChannel);
  if (!sub) co_return std::unexpected(std::move(sub.error()));
  co_return LiquidationFeed(std::move(address), std::move(*sub));
}

awaitable<std::optional<LiquidationFeed::Next>> LiquidationFeed::next_for(std::chrono::milliseconds limit) {
  auto r = co_await ws::next_data_for(sub_, limit);
  // The layers unwrap from the outside in: the limit passed, the stream ended, an error came, or
  // there is data.
  if (!r) co_return std::nullopt;
  if (!*r) co_return Next(End{});
  if (!**r) {
    if (is_closed((**r).error())) co_return Next(End{});  // a plain close is the end
    co_return Next((**r).error());
  }
  auto fills = hl_wss_user_fills::read_user_fills_value((**r)->get());
  if (!fills) co_return Next(Error(std::move(fills.error())));
  // The vector may be empty, when a message has no liquidations or only known trades. Callers must
  // not read that as the end.
  co_return Next(events_from_fills(fills->fills, owner_, dedup_));
}

awaitable<void> LiquidationFeed::close() {
  if (sub_) co_await ws::shutdown(std::move(sub_));
}

// The dedup belongs to the caller and must outlive the coroutine. Trades it already knows are left
// out of the result.
awaitable<std::expected<std::vector<LiquidationEvent>, Error>> backfill_from_rest(hl_common::Network network,
                                                                                  std::string address,
                                                                                  TidDedup& dedup) {
  auto req = hl_user_fills::user_fills(network, address, std::nullopt);
  auto reply = co_await request(std::move(req));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return events_from_fills(*reply, address, dedup);
}

namespace enrich {

awaitable<std::expected<VictimEpisode, Error>> enrich_victim(hl_common::Network network, std::string victim,
                                                             std::uint64_t time_ms) {
  constexpr std::uint64_t kWindow = 5000;
  // Both ends saturate instead of wrapping: a time of 3000 asks for 0 to 8000.
  const std::uint64_t start = time_ms > kWindow ? time_ms - kWindow : 0;
  const std::uint64_t end = time_ms > std::numeric_limits<std::uint64_t>::max() - kWindow
                                ? std::numeric_limits<std::uint64_t>::max()
                                : time_ms + kWindow;
  auto req = hl_user_fills_by_time::user_fills_by_time_with_options(network, victim, start, end, std::nullopt);
  auto reply = co_await request(std::move(req));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is filtered again by victim and window, so other fills in it do not count.
  co_return episode_from_fills(victim, *reply, time_ms, kWindow);
}

}  // namespace enrich

}  // namespace hl_liquidations
