/*
 * Implements cancellation tokens and cancellable sleeping. Copies of a token share one
 * mutex-guarded state, and a Registration refers to it weakly by id to withdraw its callback.
 * sleep_for races a timer from Timing against such a callback, and whichever loses is released
 * once the race is decided.
 */
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>
#include <quillmarch/smart_money_search/race.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>

namespace quillmarch::smart_money_search {

namespace asio = boost::asio;

struct CancelToken::State {
  std::mutex mu;
  bool cancelled = false;
  // Ids start at 1 because 0 marks a Registration that holds nothing.
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Callbacks are taken out under the lock but run after it is freed: one that decides a race
    // releases its own Registration, which locks this same mutex and would deadlock.
    callbacks.swap(state_->callbacks);
  }
  for (auto& entry : callbacks) entry.second();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

// The caller must keep the returned Registration, as destroying it withdraws the callback. On a
// token already cancelled, `fn` runs at once on the calling thread and the result is empty.
CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return Registration();
}

std::size_t CancelToken::pending_callbacks() const {
  std::lock_guard lock(state_->mu);
  return state_->callbacks.size();
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() { release(); }

// Repeated calls do nothing. It does not wait for a callback that cancel() has already taken out,
// so that one may still run afterwards.
void CancelToken::Registration::release() noexcept {
  const std::uint64_t id = std::exchange(id_, 0);
  auto state = state_.lock();
  state_.reset();
  if (!state || id == 0) return;
  std::function<void()> dropped;  // destroyed outside the lock: it may own what locks again
  // Declared after `dropped` so that it is destroyed first, unlocking before the callback goes.
  std::lock_guard lock(state->mu);
  auto& cbs = state->callbacks;
  const auto it = std::find_if(cbs.begin(), cbs.end(), [id](const auto& entry) { return entry.first == id; });
  if (it == cbs.end()) return;
  dropped = std::move(it->second);
  cbs.erase(it);
}

Timing timing_on(asio::any_io_executor executor) {
  Timing t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.sleep = [executor](std::chrono::milliseconds wait, std::function<void()> done) -> StopSleep {
    auto timer = std::make_shared<asio::steady_timer>(executor, wait);
    // The handler owns the timer and keeps it alive until the wait completes. After that the weak
    // pointer below has expired and stopping does nothing.
    timer->async_wait([timer, done = std::move(done)](const boost::system::error_code& ec) {
      if (ec != asio::error::operation_aborted) done();
    });
    // Cancelling completes the wait at once, which frees the timer; nothing is left armed.
    return [weak = std::weak_ptr<asio::steady_timer>(timer)] {
      if (auto t = weak.lock()) t->cancel();
    };
  };
  return t;
}

Timing system_timing() { return timing_on(hl_common::runtime::io().get_executor()); }

// Returns true only when the full wait passed without cancellation. `timing` is held by reference,
// so it must outlive the coroutine.
asio::awaitable<bool> sleep_for(const Timing& timing, std::chrono::milliseconds wait, const CancelToken& cancel) {
  if (cancel.cancelled()) co_return false;
  std::function<void(std::shared_ptr<detail::Once<bool>>)> start = [&timing, wait,
                                                                    cancel](std::shared_ptr<detail::Once<bool>> once) {
    // If sleep() calls back before returning, the race is already decided and on_decided runs the
    // stop function immediately.
    once->on_decided(timing.sleep(wait, [once] { once->fire(true); }));
    detail::release_when_decided(once, cancel.on_cancel([once] { once->fire(false); }));
  };
  auto waiting = detail::race<bool>(std::move(start));
  const bool slept = co_await std::move(waiting);
  // A cancellation may arrive between the timer firing and the coroutine resuming, hence the
  // second test.
  co_return slept && !cancel.cancelled();
}

}  // namespace quillmarch::smart_money_search
