/*
 * Hands out a fixed number of permits and runs each admitted exchange request as one Call. A Call
 * arms its timer, obtains a permit at once or through a queued waiter, charges the weight gate if
 * there is one, starts the upstream request and turns its reply into a tool result. The timer, the
 * token, the waiter and the reply compete to end the call, so its flags and handles are shared
 * under one mutex. Whichever reaches finish first decides the answer, and later arrivals find the
 * call finished and change nothing.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>
#include <vorn_mcp/admission.hpp>

namespace vorn_mcp::modules::common {

UpstreamHandle::UpstreamHandle(hl_common::CallHandle call)
    : abandon_([c = std::make_shared<hl_common::CallHandle>(std::move(call))] { c->cancel(); }) {}

// The limiter must be owned by a shared_ptr, because each permit it grants calls shared_from_this.
std::shared_ptr<ConcurrencyLimiter> ConcurrencyLimiter::create(std::size_t permits) {
  return std::make_shared<ConcurrencyLimiter>(permits);
}

// The owner is moved out before the call, so a second release, or the destructor after one,
// returns nothing twice.
void ConcurrencyLimiter::Permit::release() noexcept {
  if (auto o = std::move(owner_)) o->release_one();
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::try_acquire_or_wait(Waiter waiter) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      if (available_ > 0) {
        --available_;
        return Permit(shared_from_this());
      }
      waiters_.push_back(std::move(waiter));
      return {};
    }
  }
  // Runs outside the lock and before this method returns, so an empty permit means either queued
  // or already refused.
  waiter(false);
  return {};
}

// A handed-over permit never passes through available_. With one permit held and waiters B (given
// up) and C, the release calls B, B declines, C takes it, and available_ stays 0 throughout.
void ConcurrencyLimiter::release_one() {
  for (;;) {
    Waiter w;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty() || closed_) {
        ++available_;
        return;
      }
      w = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // The permit passes straight to the waiter; one that gave up declines it.
    if (w(true)) return;
  }
}

void ConcurrencyLimiter::close() {
  std::deque<Waiter> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting.swap(waiters_);
  }
  // Permits already handed out stay valid; their later release only raises the count.
  for (auto& w : waiting) w(false);
}

std::size_t ConcurrencyLimiter::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

namespace {

namespace asio = boost::asio;

class Call : public std::enable_shared_from_this<Call> {
 public:
  explicit Call(Admission a) : a_(std::move(a)), timer_(hl_common::runtime::io()) {}

  void start() {
    if (a_.token.is_cancelled()) return finish(fail(ToolFailure::cancelled()));
    timer_.expires_after(a_.timeout);
    // The pending wait keeps the call alive until it ends (finishing cancels the wait).
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->on_deadline();
    });
    auto self = shared_from_this();
    {
      std::lock_guard lock(mutex_);
      on_token_ = a_.token.on_cancel([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->finish(s->fail(ToolFailure::cancelled()));
      });
    }
    // Returning true tells the limiter that the permit was consumed, false that it must offer it
    // to the next waiter.
    auto permit = a_.limiter->try_acquire_or_wait([self](bool granted) {
      if (!granted) {
        self->finish(self->fail(ToolFailure::internal()));
        return true;
      }
      {
        std::lock_guard lock(self->mutex_);
        if (self->finished_) return false;  // gave up: the permit goes to the next waiter
      }
      // Adopts the permit without taking another from the count, since release_one passes it on
      // uncounted.
      return self->on_permit(ConcurrencyLimiter::Permit(self->a_.limiter));
    });
    if (permit) on_permit(std::move(permit));
  }

 private:
  mcp::CallToolResult fail(ToolFailure f) {
    return a_.on_failure ? a_.on_failure(std::move(f)) : failure_result(std::move(f));
  }

  bool on_permit(ConcurrencyLimiter::Permit permit) {
    std::unique_lock lock(mutex_);
    // The call can end between the waiter's check and this lock, so the flag is read again before
    // any weight is charged.
    if (finished_) {
      lock.unlock();
      permit.release();
      return true;
    }
    if (a_.token.is_cancelled()) {
      lock.unlock();
      permit.release();
      finish(fail(ToolFailure::cancelled()));
      return true;
    }
    if (a_.gate) {
      if (auto refused = a_.gate->try_acquire(a_.weight); !refused) {
        lock.unlock();
        permit.release();
        finish(fail(ToolFailure::rate_limited(refused.error())));
        return true;
      }
    }
    permit_ = std::move(permit);
    // Set before the request starts, so that a deadline from here on is reported as an upstream
    // time-out.
    upstream_started_ = true;
    // The request may answer before upstream returns, and on_upstream takes this same mutex.
    lock.unlock();
    auto handle = a_.upstream([weak = weak_from_this()](UpstreamResult r) {
      if (auto s = weak.lock()) s->on_upstream(std::move(r));
    });
    lock.lock();
    if (upstream_done_) {
      handle.detach();  // it answered already: nothing to abandon
    } else if (finished_) {
      lock.unlock();
      handle.cancel();
    } else {
      upstream_ = std::move(handle);
    }
    return true;
  }

  void on_upstream(UpstreamResult r) {
    if (a_.token.is_cancelled()) return finish(fail(ToolFailure::cancelled()));
    {
      std::lock_guard lock(mutex_);
      upstream_done_ = true;
      upstream_.detach();
      if (finished_) return;
      // Frees the permit before the answer is built, so a queued call need not wait for that work.
      permit_.release();
    }
    if (r)
      finish(a_.on_response(std::move(*r)));
    else
      finish(fail(a_.map_error ? a_.map_error(r.error()) : map_upstream_error(r.error(), a_.operation)));
  }

  void on_deadline() {
    if (a_.token.is_cancelled()) return finish(fail(ToolFailure::cancelled()));
    bool upstream_started = false;
    {
      std::lock_guard lock(mutex_);
      upstream_started = upstream_started_;
    }
    finish(fail(upstream_started ? ToolFailure::upstream_timeout(a_.operation) : ToolFailure::deadline_exceeded()));
  }

  // Everything owned is moved out under the lock and released outside it; done comes last, when
  // permit, timer and registration are already given up.
  void finish(mcp::CallToolResult result) {
    provider::ToolDone done;
    UpstreamHandle upstream;
    ConcurrencyLimiter::Permit permit;
    mcp::CancellationToken::Registration reg;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      done = std::move(a_.done);
      upstream = std::move(upstream_);
      permit = std::move(permit_);
      reg = std::move(on_token_);
    }
    // An abandoned request is dropped at once, not awaited.
    upstream.cancel();
    permit.release();
    timer_.cancel();
    reg.reset();
    done(std::move(result));
  }

  Admission a_;
  asio::steady_timer timer_;
  std::mutex mutex_;
  bool finished_ = false;
  bool upstream_started_ = false;
  bool upstream_done_ = false;
  ConcurrencyLimiter::Permit permit_;
  UpstreamHandle upstream_;
  mcp::CancellationToken::Registration on_token_;
};

}  // namespace

void admit_and_run(Admission admission) { std::make_shared<Call>(std::move(admission))->start(); }

}  // namespace vorn_mcp::modules::common
