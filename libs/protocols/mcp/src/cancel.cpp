/*
 * Implements the shared flag behind CancellationToken: a mutex-guarded callback list that is
 * emptied once, when the flag is first set. Registrations and child links hold the state weakly,
 * so neither keeps a token alive.
 */
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <mcp/cancel.hpp>

namespace mcp {

namespace detail {
struct TokenState {
  std::atomic<bool> fired{false};
  std::mutex mutex;
  // Ids start at 1 because 0 marks an empty Registration, which reset() skips.
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  // A child's link to its parent: removed from the parent when the child goes away.
  CancellationToken::Registration parent_link;
};
}  // namespace detail

CancellationToken::Registration::Registration(std::weak_ptr<detail::TokenState> state, std::uint64_t id) noexcept
    : state_(std::move(state)), id_(id) {}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() noexcept {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mutex);
    auto& cbs = s->callbacks;
    for (auto it = cbs.begin(); it != cbs.end(); ++it) {
      if (it->first == id_) {
        cbs.erase(it);
        break;
      }
    }
  }
  state_.reset();
  id_ = 0;
}

CancellationToken::CancellationToken() : s_(std::make_shared<detail::TokenState>()) {}

void CancellationToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->fired.exchange(true, std::memory_order_acq_rel)) return;
    // The list is taken out under the lock and run after it is released, since a callback may
    // register or drop callbacks on this token, and the mutex is not recursive.
    run.swap(s_->callbacks);
  }
  for (auto& [id, fn] : run) fn();
}

bool CancellationToken::is_cancelled() const noexcept { return s_->fired.load(std::memory_order_acquire); }

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mutex);
    // The flag is tested under the mutex that cancel() sets it under, so a callback is either in
    // the list cancel() takes or run right here, never lost between the two.
    if (!s_->fired.load(std::memory_order_relaxed)) {
      const std::uint64_t id = s_->next_id++;
      s_->callbacks.emplace_back(id, std::move(fn));
      return Registration(s_, id);
    }
  }
  fn();
  return {};
}

CancellationToken CancellationToken::child() const {
  CancellationToken c;
  // A strong pointer here would make the parent's callback list keep each child alive until the
  // parent fires.
  std::weak_ptr<detail::TokenState> weak = c.s_;
  c.s_->parent_link = on_cancel([weak] {
    if (auto s = weak.lock()) {
      CancellationToken t;
      t.s_ = std::move(s);
      t.cancel();
    }
  });
  return c;
}

}  // namespace mcp
