#pragma once
// One completion that several sources race to deliver (a reply, a timer, a cancellation); the
// first one wins and the others are ignored. The coroutine resumes on its own executor.
// What the losers leave armed (a time-out timer, a callback on a long-lived CancelToken) is
// handed to the Once and let go the moment the race is decided, before the coroutine resumes.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <quillmarch/smart_money_search/hyperliquid.hpp>

namespace quillmarch::smart_money_search::detail {

template <class T>
class Once {
 public:
  explicit Once(std::function<void(T)> fn) : fn_(std::move(fn)) {}
  // True when this delivery won. The leftovers run first, on the winner's thread.
  bool fire(T value) {
    std::function<void(T)> fn;
    std::vector<std::function<void()>> leftovers;
    {
      std::lock_guard lock(mu_);
      if (decided_) return false;
      decided_ = true;
      fn = std::move(fn_);
      fn_ = nullptr;
      leftovers.swap(leftovers_);
    }
    for (auto& undo : leftovers) undo();
    fn(std::move(value));
    return true;
  }

  // Runs `undo` once the race is decided; at once when it already is (a source may win while
  // `start` is still arming the others).
  void on_decided(std::function<void()> undo) {
    if (!undo) return;
    {
      std::lock_guard lock(mu_);
      if (!decided_) {
        leftovers_.push_back(std::move(undo));
        return;
      }
    }
    undo();
  }

 private:
  std::mutex mu_;
  bool decided_ = false;
  std::function<void(T)> fn_;
  std::vector<std::function<void()>> leftovers_;
};

// Keeps a cancellation callback registered only until the race is decided.
template <class T>
void release_when_decided(const std::shared_ptr<Once<T>>& once, CancelToken::Registration registration) {
  auto held = std::make_shared<CancelToken::Registration>(std::move(registration));
  once->on_decided([held] { held->release(); });
}

// Resumes with the first value delivered to the Once handed to `start`.
template <class T>
boost::asio::awaitable<T> race(std::function<void(std::shared_ptr<Once<T>>)> start) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto ex = boost::asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto once = std::make_shared<Once<T>>([h, ex](T v) mutable {
          boost::asio::post(ex, [h, v = std::move(v)]() mutable { std::move (*h)(std::move(v)); });
        });
        // Once the Once fires, the awaiting coroutine may resume on another thread and free
        // this initiation, `start`'s captures included, while `start` is still running here:
        // run a copy owned by this call.
        auto run = std::move(start);
        run(std::move(once));
      },
      boost::asio::use_awaitable);
}

}  // namespace quillmarch::smart_money_search::detail
