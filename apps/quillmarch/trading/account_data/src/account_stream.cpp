/*
 * Runs account feeds as coroutines: a feed subscribes over a WebSocket, turns messages into typed
 * updates and pushes them into a drop-oldest channel whose receiving end the caller holds. The two
 * stream functions differ only in subscription message, reader function and channel capacity, and
 * share the loop in `feed`. Failures travel through the same channel as error values, so a
 * consumer sees bad messages, failed subscriptions and closes in sequence with the data. Closing
 * the receiver is what stops a feed. The watched address is a separate lookup that the feeds do
 * not use.
 */
#include <functional>
#include <mutex>
#include <vector>

#include <boost/json.hpp>

#include <hl_wss_all_dexs_clearinghouse_state/all_dexs_clearinghouse_state.hpp>
#include <hl_wss_all_dexs_clearinghouse_state/subscription.hpp>
#include <hl_wss_openorders/open_orders.hpp>
#include <hl_wss_openorders/subscription.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/feed_runtime_asio.hpp>

namespace quillmarch::account_data {

namespace fr = quillmarch::feed_runtime;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "quillmarch::account_data";
constexpr std::string_view kWebSocketClosed = "WebSocket closed";

using States = std::expected<std::vector<DexState>, std::string>;

// All or nothing: the first state that cannot be read turns the whole update into an error and
// discards the states already parsed. A bad third entry is reported as "dex 2", since the index
// counts from 0.
States read_update(const json_io::JsonValue& data) {
  auto msg = hl_wss_all_dexs_clearinghouse_state::read_all_dexs_clearinghouse_state_value(data.get());
  if (!msg) return std::unexpected(hl_common::error::Error(std::move(msg.error())).display());
  std::vector<DexState> states;
  states.reserve(msg->clearinghouseStates.size());
  for (std::size_t i = 0; i < msg->clearinghouseStates.size(); ++i) {
    auto s = parse_one_state(i, msg->clearinghouseStates[i].get());
    if (!s) return std::unexpected(std::move(s.error()));
    states.push_back(std::move(*s));
  }
  return states;
}

using Orders = std::expected<std::vector<hl_common::types::OpenOrder>, std::string>;

Orders read_orders(const json_io::JsonValue& data) {
  auto msg = hl_wss_openorders::read_open_orders_value(data.get());
  if (!msg) return std::unexpected(hl_common::error::Error(std::move(msg.error())).display());
  return std::move(msg->orders);
}

// One account feed: subscribes, passes each item on read by `read`, resubscribes after a
// failure or a close, and ends when the receiver is gone.
template <class Update, class Read>
awaitable<void> feed(hl_common::Network network, std::string address, channel::Sender<Update> tx,
                     json_io::JsonValue message, std::string channel, Read read) {
  using Value = decltype(read(std::declval<const json_io::JsonValue&>()));
  // Refers to `tx` in the coroutine's own frame, so it stays valid across suspensions.
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  const auto send = [&](Value v) { return tx.send(Update{address, std::move(v)}); };
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles temporaries inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    // Copies for this attempt: the call below consumes both, and the next attempt needs the
    // originals.
    std::string channel_name = channel;
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      const std::string error = sub.error().display();
      log_sink::warn(kTarget, "account WS 订阅失败，稍后重连", {{"user", short_address(address)}, {"error", error}});
      // Sent before the delay, so the consumer learns of the failure at once and not after the
      // reconnect wait.
      if (!send(std::unexpected(error))) co_return;
      if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
      continue;
    }
    for (;;) {
      // The result has three layers: an empty outer one means the receiver is gone, an empty
      // middle one means the stream ended, and the innermost holds data or an error. They must be
      // tested in that order.
      auto item = co_await fr::next_while(*sub, gone);
      if (!item) {  // the receiver is gone
        co_await fr::close(std::move(*sub));
        co_return;
      }
      // The stream ended; a plain close arrives as Closed and means the same.
      if (!*item || (!**item && (**item).error().kind() == hl_common::error::Error::Kind::Closed)) {
        co_await fr::close(std::move(*sub));
        if (!send(std::unexpected(std::string(kWebSocketClosed)))) co_return;
        break;
      }
      auto& data = **item;
      // An unreadable message or a stream error other than Closed costs one error update; the
      // subscription stays open and the loop goes on.
      const bool sent = data ? send(read(*data)) : send(std::unexpected(data.error().display()));
      if (!sent) {
        co_await fr::close(std::move(*sub));
        co_return;
      }
    }
    if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
  }
}

}  // namespace

std::expected<DexState, std::string> parse_one_state(std::size_t index, const boost::json::value& value) {
  const boost::json::value* state = &value;
  // Only a two-element array that starts with a string counts as a name and state pair, and the
  // name is ignored. Any other shape goes to the reader whole.
  if (const auto* pair = value.if_array(); pair != nullptr && pair->size() == 2 && (*pair)[0].is_string())
    state = &(*pair)[1];
  auto s = hl_common::types::read_clearinghouse_state_value(*state);
  if (!s) return std::unexpected("dex " + std::to_string(index) + " state parse failed: " + s.error().message);
  return std::move(*s);
}

channel::Receiver<AccountUpdate> stream_account(hl_common::Network network, std::string address) {
  auto [tx, rx] = channel::bounded_drop_oldest<AccountUpdate>(kPendingAccountUpdates);
  // `feed` takes its arguments by value, so the coroutine owns copies and does not depend on this
  // closure when it resumes.
  fr::spawn([network, address = std::move(address), tx = std::move(tx)]() {
    auto message = hl_wss_all_dexs_clearinghouse_state::all_dexs_clearinghouse_state_subscription(address);
    return feed<AccountUpdate>(network, address, tx, std::move(message), "allDexsClearinghouseState", read_update);
  });
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

channel::Receiver<OpenOrdersUpdate> stream_open_orders(hl_common::Network network, std::string address) {
  // With room for one item, a slow consumer finds just the latest one; an error can displace an
  // unread order list.
  auto [tx, rx] = channel::bounded_drop_oldest<OpenOrdersUpdate>(1);
  fr::spawn([network, address = std::move(address), tx = std::move(tx)]() {
    auto message = hl_wss_openorders::open_orders_subscription(address);
    return feed<OpenOrdersUpdate>(network, address, tx, std::move(message), "openOrders", read_orders);
  });
  return std::move(rx);
}

namespace account_address {
const std::optional<std::string>& address() {
  // Read once, on the first call: a later change of the setting has no effect until restart. An
  // invalid address counts as none.
  static const std::optional<std::string> watched = [] {
    auto a = quillmarch::config::watch_address();
    return a && valid_address(*a) ? a : std::nullopt;
  }();
  return watched;
}
}  // namespace account_address

}  // namespace quillmarch::account_data
