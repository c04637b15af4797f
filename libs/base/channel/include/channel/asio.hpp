#pragma once
// Awaitable forms of the channel operations for coroutines on an Asio executor:
//
//   while (auto v = co_await channel::recv(rx)) { ... }
//   if (!co_await channel::send(tx, value)) co_return;  // receiver gone
//
// This header includes Asio: include it from .cpp files only. Each operation resumes the
// coroutine on its own executor, never inside the sender's or receiver's call.
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
#include <channel/channel.hpp>

namespace channel {

// The next value, or none once the channel is closed and drained.
template <class T>
boost::asio::awaitable<std::optional<T>> recv(Receiver<T>& rx) {
  return callback_await::await_callback<std::optional<T>>([&rx](auto cb) { rx.async_recv(std::move(cb)); });
}

// Waits for room (bounded channels); false when the receiver is gone.
template <class T>
boost::asio::awaitable<bool> send(const Sender<T>& tx, T value) {
  return callback_await::await_callback<bool>(
      [&tx, v = std::move(value)](auto cb) mutable { tx.async_send(std::move(v), std::move(cb)); });
}

// Waits until the value is replaced (true) or the sender is gone (false).
template <class T>
boost::asio::awaitable<bool> changed(WatchReceiver<T>& rx) {
  return callback_await::await_callback<bool>([&rx](auto cb) { rx.async_changed(std::move(cb)); });
}

}  // namespace channel
