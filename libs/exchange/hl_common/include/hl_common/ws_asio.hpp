#pragma once
// Awaitable forms of the WebSocket client for coroutines that run on the runtime (feed tasks):
//
//   auto sub = co_await hl_common::ws::async_subscribe_many(net, msgs, "l2Book");
//   while (auto item = co_await hl_common::ws::next_data(*sub)) { ... }
//   co_await hl_common::ws::shutdown(std::move(*sub));
//
// This header includes Asio: include it from .cpp files only (and link asio_beast). Each
// operation resumes the coroutine on its own executor. The waits do not take part in Asio's
// per-operation cancellation; bound them with the `_for` forms instead.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
#include <hl_common/ws_subscription.hpp>

namespace hl_common::ws {

inline boost::asio::awaitable<std::optional<DataItem>> next_data(WsSubscription& sub) {
  return callback_await::await_callback<std::optional<DataItem>>(
      [&sub](auto cb) { sub.async_next_data(std::move(cb)); });
}
// Outer optional empty: the limit passed first.
inline boost::asio::awaitable<std::optional<std::optional<DataItem>>> next_data_for(WsSubscription& sub,
                                                                                    std::chrono::milliseconds limit) {
  return callback_await::await_callback<std::optional<std::optional<DataItem>>>(
      [&sub, limit](auto cb) { sub.async_next_data_for(limit, std::move(cb)); });
}

inline boost::asio::awaitable<std::optional<EnvelopeItem>> next(WsEnvelopeSubscription& sub) {
  return callback_await::await_callback<std::optional<EnvelopeItem>>(
      [&sub](auto cb) { sub.async_next(std::move(cb)); });
}
inline boost::asio::awaitable<std::optional<std::optional<EnvelopeItem>>> next_for(WsEnvelopeSubscription& sub,
                                                                                   std::chrono::milliseconds limit) {
  return callback_await::await_callback<std::optional<std::optional<EnvelopeItem>>>(
      [&sub, limit](auto cb) { sub.async_next_for(limit, std::move(cb)); });
}

template <class T>
boost::asio::awaitable<std::optional<typename WsTypedSubscription<T>::Item>> next(WsTypedSubscription<T>& sub) {
  using R = std::optional<typename WsTypedSubscription<T>::Item>;
  return callback_await::await_callback<R>([&sub](auto cb) { sub.async_next(std::move(cb)); });
}
template <class T>
boost::asio::awaitable<std::optional<std::optional<typename WsTypedSubscription<T>::Item>>> next_for(
    WsTypedSubscription<T>& sub, std::chrono::milliseconds limit) {
  using R = std::optional<std::optional<typename WsTypedSubscription<T>::Item>>;
  return callback_await::await_callback<R>([&sub, limit](auto cb) { sub.async_next_for(limit, std::move(cb)); });
}

// Resumes once the connection task and its socket are gone.
template <class Handle>
boost::asio::awaitable<void> shutdown(Handle handle) {
  auto h = std::make_shared<Handle>(std::move(handle));
  // The awaitable is made in a statement of its own: GCC 12 destroys temporaries of a
  // co_await expression twice (here the lambda holding `h`).
  auto wait = callback_await::await_callback<bool>(
      [h](auto cb) { std::move(*h).async_shutdown([cb = std::move(cb)]() mutable { cb(true); }); });
  co_await std::move(wait);
}

inline boost::asio::awaitable<std::expected<WsSubscription, Error>> async_subscribe_many(
    Network network, std::vector<json_io::JsonValue> messages, std::string channel) {
  return callback_await::await_callback<std::expected<WsSubscription, Error>>(
      [network, m = std::move(messages), c = std::move(channel)](auto cb) mutable {
        async_ws_subscribe_many(network, std::move(m), std::move(c), std::move(cb));
      });
}

inline boost::asio::awaitable<std::expected<WsEnvelopeSubscription, Error>> async_subscribe_envelopes(
    Network network, std::vector<json_io::JsonValue> messages) {
  return callback_await::await_callback<std::expected<WsEnvelopeSubscription, Error>>(
      [network, m = std::move(messages)](auto cb) mutable {
        async_ws_subscribe_envelopes(network, std::move(m), std::move(cb));
      });
}

}  // namespace hl_common::ws
