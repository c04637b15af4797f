/*
 * Gives a running call an owner: destroying or overwriting the handle cancels the call, while
 * detach lets it run on unowned.
 */
#include <hl_common/call.hpp>

#include "call_state.hpp"

namespace hl_common {

CallHandle::CallHandle(std::shared_ptr<detail::CallState> state) noexcept : state_(std::move(state)) {}

CallHandle& CallHandle::operator=(CallHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

CallHandle::~CallHandle() { cancel(); }

void CallHandle::cancel() noexcept {
  // Moving state_ out first leaves the handle empty, so a repeated cancel does nothing.
  if (auto s = std::move(state_)) s->cancel();
}

void CallHandle::detach() noexcept { state_.reset(); }

bool CallHandle::finished() const noexcept {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->finished;
}

}  // namespace hl_common
