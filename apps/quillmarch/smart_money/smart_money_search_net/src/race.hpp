#pragma once
// One completion that several sources race to deliver (a reply, a timer, a cancellation); the
// first one wins and the others are ignored. The coroutine resumes on its own executor.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillmarch::smart_money_search::detail {

template <class T>
class Once {
 public:
  explicit Once(std::function<void(T)> fn) : fn_(std::move(fn)) {}
  // True when this delivery won.
  bool fire(T value) {
    std::function<void(T)> fn;
    {
      std::lock_guard lock(mu_);
      if (!fn_) return false;
      fn = std::move(fn_);
      fn_ = nullptr;
    }
    fn(std::move(value));
    return true;
  }

 private:
  std::mutex mu_;
  std::function<void(T)> fn_;
};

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
