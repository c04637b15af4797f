#pragma once
// Coroutine helpers of the market-data feed tasks. Includes Asio: include from .cpp files only.
//
// Every feed runs as one coroutine on the shared runtime (hl_common's "hl-io" context; there
// is no second runtime). Its waits are receiver-aware: a feed whose receiver is gone stops
// within feed_timing().receiver_check instead of at its next send.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <callback_await/callback_await.hpp>
#include <hl_common/info.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/ws_asio.hpp>
#include <quillmarch/feed_runtime.hpp>

namespace quillmarch::feed_runtime {

// Starts `task` detached on the shared runtime. A failure escaping the task is logged.
void spawn(std::function<boost::asio::awaitable<void>()> task);

// Waits `delay` on the current executor.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay);

// Waits `delay` in slices of receiver_check; false as soon as `gone()` is true.
//
// Callers keep `gone` in a local variable: GCC 12 destroys some temporaries of a co_await
// expression twice, so no callable is built inside one.
boost::asio::awaitable<bool> sleep_while(std::chrono::milliseconds delay, const std::function<bool()>& gone);

// Runs one information request and resumes with its outcome.
template <class T>
boost::asio::awaitable<std::expected<T, hl_common::error::Error>> request(hl_common::info::Request<T> req) {
  using R = std::expected<T, hl_common::error::Error>;
  return callback_await::await_callback<R>([req = std::move(req)](auto cb) mutable {
    auto done = std::make_shared<decltype(cb)>(std::move(cb));
    auto handle = std::move(req).start([done](R r) mutable { (*done)(std::move(r)); });
    handle.detach();
  });
}

// The next item of a subscription; waits in slices so it can give up when `gone()` turns
// true: the outer optional is empty then.
boost::asio::awaitable<std::optional<std::optional<hl_common::ws::DataItem>>> next_while(
    hl_common::ws::WsSubscription& sub, const std::function<bool()>& gone);

// Shuts a subscription down without blocking the runtime.
boost::asio::awaitable<void> close(hl_common::ws::WsSubscription sub);

}  // namespace quillmarch::feed_runtime
