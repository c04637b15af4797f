#pragma once
// Waiting in a coroutine for a callback of the HTTP client, raced against a cancellation
// token: whichever comes first ends the wait. The caller tests its token first after every
// wake-up, so a token that has fired wins even over a value that is ready.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <callback_await/callback_await.hpp>
#include <mcp/cancel.hpp>

namespace quillmarch_mcp_stdio::detail {

namespace asio = boost::asio;

// What a started callback operation leaves behind: called with true to abandon it (the token
// fired), with false to let go of it once its value has come.
using Stop = std::function<void(bool abandon)>;

// `start(deliver)` starts the operation, which calls `deliver(T)` once from any thread, and
// returns its Stop. The wait ends with the value, or with none when `ct` fired first.
// Not a coroutine itself (GCC 12 and lambda temporaries in co_await).
template <class T, class Start>
asio::awaitable<std::optional<T>> race(mcp::CancellationToken ct, Start start) {
  return callback_await::await_callback<std::optional<T>>(
      [ct = std::move(ct), start = std::move(start)](auto deliver) mutable {
        struct Shared {
          std::mutex mu;
          bool finished = false;
          Stop stop;
          bool stop_pending = false;  // finished before start() returned its Stop
          mcp::CancellationToken::Registration registration;
        };
        auto shared = std::make_shared<Shared>();
        auto finish = [shared, deliver](std::optional<T> value, bool abandon) {
          Stop stop;
          mcp::CancellationToken::Registration registration;
          {
            std::lock_guard lock(shared->mu);
            if (shared->finished) return;
            shared->finished = true;
            stop = std::move(shared->stop);
            shared->stop = nullptr;
            if (!stop) shared->stop_pending = true;
            registration = std::move(shared->registration);
          }
          if (stop) stop(abandon);
          deliver(std::move(value));
        };
        Stop stop = start([finish](T value) mutable { finish(std::move(value), false); });
        bool pending = false;
        {
          std::lock_guard lock(shared->mu);
          pending = shared->stop_pending;
          if (!pending) shared->stop = stop;
        }
        if (pending) {
          stop(false);
          return;
        }
        auto registration = ct.on_cancel([finish]() mutable { finish(std::nullopt, true); });
        std::lock_guard lock(shared->mu);
        if (!shared->finished) shared->registration = std::move(registration);
      });
}

// A token that fires when `parent` fires or when `limit` has passed (then `expired()`).
class Deadline {
 public:
  Deadline(asio::io_context& io, const mcp::CancellationToken& parent, std::chrono::milliseconds limit)
      : token_(parent.child()),
        expired_(std::make_shared<std::atomic<bool>>(false)),
        timer_(std::make_shared<asio::steady_timer>(io, limit)) {
    timer_->async_wait([token = token_, expired = expired_](const boost::system::error_code& ec) {
      if (ec) return;
      expired->store(true);
      token.cancel();
    });
  }
  ~Deadline() { timer_->cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  const mcp::CancellationToken& token() const noexcept { return token_; }
  bool expired() const noexcept { return expired_->load(); }

 private:
  mcp::CancellationToken token_;
  std::shared_ptr<std::atomic<bool>> expired_;
  std::shared_ptr<asio::steady_timer> timer_;
};

}  // namespace quillmarch_mcp_stdio::detail
