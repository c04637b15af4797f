#pragma once
// Cancellation tokens: a shared flag that is set once, with callbacks that run when it is set.
// Copies share the flag. A child token fires when its parent fires (and may fire alone).
#include <cstdint>
#include <functional>
#include <memory>

namespace mcp {

namespace detail {
struct TokenState;
}

class CancellationToken {
 public:
  // Keeps a callback registered; dropping it removes the callback. A callback that already
  // started may still be running on another thread when the destructor returns, so callbacks
  // hold their own references to whatever they touch.
  class Registration {
   public:
    Registration() noexcept = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset() noexcept;

   private:
    friend class CancellationToken;
    Registration(std::weak_ptr<detail::TokenState> state, std::uint64_t id) noexcept;
    std::weak_ptr<detail::TokenState> state_;
    std::uint64_t id_ = 0;
  };

  CancellationToken();

  // Sets the flag and runs the registered callbacks once (on this thread); later calls do
  // nothing.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Runs `fn` when the token fires; at once (on this thread) when it already has.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // A new token that fires when this one fires; firing the child leaves this one alone.
  CancellationToken child() const;

  bool same_as(const CancellationToken& other) const noexcept { return s_ == other.s_; }

 private:
  std::shared_ptr<detail::TokenState> s_;
};

}  // namespace mcp
