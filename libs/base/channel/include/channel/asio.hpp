#pragma once
// Awaitable forms of the channel operations for coroutines on an Asio executor:
//
//   while (auto v = co_await channel::recv(rx)) { ... }
//   if (!co_await channel::send(tx, value)) co_return;  // receiver gone
//
// This header includes Asio: include it from .cpp files only. Each operation resumes the
// coroutine on its own executor, never inside the sender's or receiver's call.
#include <memory>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <channel/channel.hpp>

namespace channel {

namespace detail {

template <class Result, class Start>
boost::asio::awaitable<Result> await_completion(Start start) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result)>(
      [start = std::move(start)](auto handler) mutable {
        auto ex = boost::asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start([h, ex](Result r) mutable {
          boost::asio::post(ex, [h, r = std::move(r)]() mutable { std::move (*h)(std::move(r)); });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace detail

// The next value, or none once the channel is closed and drained.
template <class T>
boost::asio::awaitable<std::optional<T>> recv(Receiver<T>& rx) {
  return detail::await_completion<std::optional<T>>([&rx](auto cb) { rx.async_recv(std::move(cb)); });
}

// Waits for room (bounded channels); false when the receiver is gone.
template <class T>
boost::asio::awaitable<bool> send(const Sender<T>& tx, T value) {
  return detail::await_completion<bool>(
      [&tx, v = std::move(value)](auto cb) mutable { tx.async_send(std::move(v), std::move(cb)); });
}

// Waits until the value is replaced (true) or the sender is gone (false).
template <class T>
boost::asio::awaitable<bool> changed(WatchReceiver<T>& rx) {
  return detail::await_completion<bool>([&rx](auto cb) { rx.async_changed(std::move(cb)); });
}

}  // namespace channel
