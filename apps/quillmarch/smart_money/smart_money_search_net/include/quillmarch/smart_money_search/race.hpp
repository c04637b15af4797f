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

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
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
  return callback_await::await_callback<T>([start = std::move(start)](auto deliver) mutable {
    auto once = std::make_shared<Once<T>>(std::move(deliver));
    start(std::move(once));
  });
}

}  // namespace quillmarch::smart_money_search::detail
