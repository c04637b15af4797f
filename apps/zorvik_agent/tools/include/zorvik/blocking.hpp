#pragma once
// Blocking work (file reads, directory walks) handed to a thread of its own
// ("zorvik-blocking") and awaited
// without holding a runtime thread. A dropped wait leaves the work to finish; its result is
// then discarded.
#include <exception>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
#include <worker/detached.hpp>
#include <zorvik/error.hpp>

namespace zorvik::detail {

using TextResult = std::expected<std::string, Error>;

// `work` returns a TextResult; an exception it throws becomes "background task failed".
// Cancelling the awaiting coroutine ends the wait with boost::asio::error::operation_aborted
// thrown.
template <class F>
boost::asio::awaitable<TextResult> on_blocking_pool(F work) {
  auto start = [work = std::move(work)](auto deliver) mutable {
    worker::run_detached("zorvik-blocking", [deliver, work = std::move(work)]() mutable {
      TextResult r;
      try {
        r = work();
      } catch (const std::exception& e) {
        r = std::unexpected(Error("background task failed", {e.what()}));
      }
      deliver(std::move(r));
    });
    return std::function<void()>();
  };
  TextResult r =
      co_await callback_await::await_cancellable<TextResult, callback_await::Work::Tracked>(std::move(start));
  co_return r;
}

}  // namespace zorvik::detail
