#pragma once
// Runs a function on a worker and resumes the awaiting coroutine on its own executor with
// the result: "run there, resume here". None when the worker refused the job (its queue is
// full or it has stopped); the caller decides what that means (an order fails closed, a
// cache write is skipped).
//
// This header includes Asio: include it from .cpp files and Asio-only headers.
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
#include <worker/worker.hpp>

namespace worker {

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::optional<R>> run_there(Worker& w, F fn) {
  auto start = [&w, fn = std::move(fn)](auto deliver) mutable {
    const bool queued = w.post([fn = std::move(fn), deliver]() mutable { deliver(std::optional<R>(fn())); });
    if (!queued) deliver(std::optional<R>());
  };
  auto wait = callback_await::await_callback<std::optional<R>>(std::move(start));
  co_return co_await std::move(wait);
}

}  // namespace worker
