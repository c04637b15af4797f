#pragma once
// Awaiting a callback-style operation in a coroutine on an Asio executor:
//
//   auto wait = callback_await::await_callback<R>([&](auto deliver) { op.start(deliver); });
//   R r = co_await std::move(wait);
//
// `start(deliver)` begins the operation. `deliver(R)` may be called from any thread, also
// before `start` returns; the first call resumes the coroutine, posted to its own executor
// (never inside the caller of `deliver`), and returns true; later calls are ignored and
// return false, so several sources may race to deliver one result. `deliver` is copyable.
//
// Once a value is delivered the coroutine may resume on another thread and free the
// awaitable, `start`'s captures with it, while `start` is still running: the adapter runs a
// copy of `start` owned by the initiating call, so a start function may use its captures
// after delivering.
//
// By default the pending operation does not count as work of the coroutine's executor (a
// feed waiting on a channel that never closes does not keep an io_context's run() going);
// with Work::Tracked it does until its value is delivered or the wait is cancelled, for a
// worker thread that owes a value to a loop that runs until it has nothing left to do.
//
// This header includes Asio: include it from .cpp files and Asio-only headers.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace callback_await {

enum class Work { Untracked, Tracked };

namespace detail {

template <class R, class Handler>
class Delivery {
 public:
  Delivery(Handler handler, Work work)
      : ex_(boost::asio::get_associated_executor(handler)), handler_(std::move(handler)) {
    if (work == Work::Tracked) work_.emplace(ex_);
  }

  // True when this call took the handler.
  bool claim() noexcept { return !done_.exchange(true, std::memory_order_acq_rel); }

  // Posts the completion; call once, after a successful claim().
  void complete(R value) {
    boost::asio::post(ex_, [h = std::move(*handler_), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    handler_.reset();
    work_.reset();
  }
  // The cancellable form: the slot handler is let go on the executor before resuming.
  void complete(boost::system::error_code ec, R value) {
    boost::asio::post(ex_, [h = std::move(*handler_), ec, v = std::move(value)]() mutable {
      boost::asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(ec, std::move(v));
    });
    handler_.reset();
    work_.reset();
  }

  // A cancellable wait: what `start` returned, and whether cancellation came before it did.
  std::mutex mu;
  std::function<void()> abandon;
  bool started = false;
  bool cancelled_early = false;

 private:
  std::atomic<bool> done_{false};
  boost::asio::associated_executor_t<Handler> ex_;
  std::optional<Handler> handler_;
  std::optional<boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>> work_;
};

template <class R, class Handler>
class Deliver {
 public:
  explicit Deliver(std::shared_ptr<Delivery<R, Handler>> d) : d_(std::move(d)) {}
  bool operator()(R value) const {
    if (!d_->claim()) return false;
    d_->complete(std::move(value));
    return true;
  }

 private:
  std::shared_ptr<Delivery<R, Handler>> d_;
};

template <class R, class Handler>
class DeliverOk {
 public:
  explicit DeliverOk(std::shared_ptr<Delivery<R, Handler>> d) : d_(std::move(d)) {}
  bool operator()(R value) const {
    if (!d_->claim()) return false;
    d_->complete(boost::system::error_code{}, std::move(value));
    return true;
  }

 private:
  std::shared_ptr<Delivery<R, Handler>> d_;
};

}  // namespace detail

// Resumes with the first value delivered; not cancellable (a cancelled coroutine still waits
// for its value). `Executor` is the awaiting coroutine's executor type.
template <class R, Work W = Work::Untracked, class Executor = boost::asio::any_io_executor, class Start>
boost::asio::awaitable<R, Executor> await_callback(Start start) {
  boost::asio::use_awaitable_t<Executor> token;
  return boost::asio::async_initiate<boost::asio::use_awaitable_t<Executor>, void(R)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto delivery = std::make_shared<detail::Delivery<R, Handler>>(std::move(handler), W);
        Start run = std::move(start);
        run(detail::Deliver<R, Handler>(std::move(delivery)));
      },
      token);
}

// As await_callback, and the awaiting coroutine's cancellation (its cancellation slot, of
// any type) ends the wait first: then the function `start` returned runs (it may be empty;
// it closes or cancels what the operation holds open) and the wait ends with
// boost::asio::error::operation_aborted thrown. A value delivered afterwards is dropped.
// `start(deliver)` returns a std::function<void()>; R must be default-constructible.
template <class R, Work W = Work::Untracked, class Start>
boost::asio::awaitable<R> await_cancellable(Start start) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code, R)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto delivery = std::make_shared<detail::Delivery<R, Handler>>(std::move(handler), W);
        // Armed before the operation starts, so no cancellation is missed; one that comes
        // while `start` runs leaves the abandoning to the end of this call.
        if (slot.is_connected()) {
          slot.assign([delivery](boost::asio::cancellation_type) {
            if (!delivery->claim()) return;
            std::function<void()> undo;
            {
              std::lock_guard lock(delivery->mu);
              if (delivery->started)
                undo = std::move(delivery->abandon);
              else
                delivery->cancelled_early = true;
            }
            if (undo) undo();
            delivery->complete(boost::asio::error::operation_aborted, R{});
          });
        }
        Start run = std::move(start);
        std::function<void()> abandon = run(detail::DeliverOk<R, Handler>(delivery));
        bool abandon_now = false;
        {
          std::lock_guard lock(delivery->mu);
          delivery->started = true;
          abandon_now = delivery->cancelled_early;
          if (!abandon_now) delivery->abandon = std::move(abandon);
        }
        if (abandon_now && abandon) abandon();
      },
      boost::asio::use_awaitable);
}

}  // namespace callback_await
