#pragma once
// A channel receiver drained, or a watch receiver's changes carried, where `post` runs its work
// (the UI thread for the panels' live sources). The waker runs on the sending thread and only
// posts; the posted drain holds the state weakly, so dropping the returned handle ends delivery
// at once, even from inside a delivery in the middle of a burst (unless the drain was told to
// keep itself until its end).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <channel/channel.hpp>

namespace quillmarch::posted_drain {

namespace detail {

// What every drain's state shares: whether delivery has ended, and the drain itself while it
// keeps itself until its end.
struct State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  virtual ~State() = default;
  virtual bool channel_ended() const = 0;

  bool ended = false;
  std::shared_ptr<State> keep;

  void end() {
    ended = true;
    keep.reset();  // the posted call running this still holds the state
  }
};

}  // namespace detail

// The drain, held: dropping the last copy (or `reset`) ends delivery.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<detail::State> s) noexcept : state_(std::move(s)) {}

  // True once the channel can bring nothing more: every sender is gone and nothing waits to be
  // taken (for a watch, every sender is gone and every change is seen). The drain's last call
  // may still be queued then.
  bool channel_ended() const { return !state_ || state_->channel_ended(); }

  // From now on the drain holds itself until it has ended (its channel's end was delivered; for
  // `first`, its answer was), so dropping the handle no longer ends delivery: for work that must
  // run to its end after its consumer is gone, whose deliveries look for the consumer themselves.
  void keep_until_end() const {
    if (state_ && !state_->ended) state_->keep = state_;
  }

  void reset() noexcept { state_.reset(); }
  explicit operator bool() const noexcept { return state_ != nullptr; }
  // For owners that hold drains of several kinds alike.
  operator std::shared_ptr<void>() const { return state_; }

 private:
  std::shared_ptr<detail::State> state_;
};

namespace detail {

template <class T>
struct QueueState : State {
  explicit QueueState(channel::Receiver<T> r) : rx(std::move(r)) {}
  bool channel_ended() const override { return rx.is_closed(); }
  channel::Receiver<T> rx;
};

// True when a delivery let go of the drain: its last handle was dropped (a drain that keeps
// itself never counts one), or a drain nested in the delivery ended it already.
inline bool let_go(const State& s, long owners) { return owners == 1 || s.ended; }

// Installs the receiver's waker: each wake-up posts one call of `step`, which holds the state
// only while it runs.
template <class S, class Post>
Handle arm_queue(Post post, std::shared_ptr<S> state) {
  std::weak_ptr<S> weak = state;
  state->rx.set_waker([post = std::move(post), weak] {
    post([weak] {
      auto s = weak.lock();
      if (!s || s->ended) return;
      s->step(s);
    });
  });
  return Handle(std::move(state));
}

template <class T, class Deliver, class Closed>
struct Each final : QueueState<T> {
  Each(channel::Receiver<T> r, Deliver d, Closed c)
      : QueueState<T>(std::move(r)), deliver(std::move(d)), closed(std::move(c)) {}
  void step(const std::shared_ptr<Each>& s) {
    while (auto v = this->rx.try_recv()) {
      deliver(std::move(*v));
      if (let_go(*this, s.use_count())) return;
    }
    if (this->rx.is_closed()) {
      this->end();
      closed();
    }
  }
  Deliver deliver;
  Closed closed;
};

template <class T, class Deliver, class Closed>
struct Batches final : QueueState<T> {
  Batches(channel::Receiver<T> r, Deliver d, Closed c)
      : QueueState<T>(std::move(r)), deliver(std::move(d)), closed(std::move(c)) {}
  void step(const std::shared_ptr<Batches>& s) {
    std::vector<T> batch;
    while (auto v = this->rx.try_recv()) batch.push_back(std::move(*v));
    const bool done = this->rx.is_closed();
    if (!batch.empty()) {
      deliver(std::move(batch));
      if (let_go(*this, s.use_count())) return;
    }
    if (done) {
      this->end();
      closed();
    }
  }
  Deliver deliver;
  Closed closed;
};

template <class T, class Deliver>
struct First final : QueueState<T> {
  First(channel::Receiver<T> r, Deliver d) : QueueState<T>(std::move(r)), deliver(std::move(d)) {}
  void step(const std::shared_ptr<First>&) {
    std::optional<T> got = this->rx.try_recv();
    if (!got && !this->rx.is_closed()) return;
    this->end();
    deliver(std::move(got));
  }
  Deliver deliver;
};

// A watch that never ends: every wake-up is one call of `changed`.
struct NoEnd {};

template <class Changed, class Ended, class... T>
struct Watching final : State {
  Watching(Changed c, Ended e, channel::WatchReceiver<T>... r)
      : rx(std::move(r)...), changed(std::move(c)), on_end(std::move(e)) {}
  bool channel_ended() const override {
    return std::apply([](const auto&... r) { return ((r.sender_gone() && !r.has_changed()) && ...); }, rx);
  }
  void rearm() {
    std::apply([](auto&... r) { (r.rearm(), ...); }, rx);
  }
  void step(const std::shared_ptr<Watching>& s) {
    if constexpr (std::is_same_v<Ended, NoEnd>) {
      std::apply([](auto&... r) { (r.borrow_and_update(), ...); }, rx);  // re-arms the wakers
      changed();
    } else {
      // Re-armed before the look, so a change that lands after it wakes again.
      bool any = false;
      const auto carry = [&any](auto& r) {
        r.rearm();
        if (!r.has_changed()) return;
        r.borrow_and_update();
        any = true;
      };
      std::apply([&carry](auto&... r) { (carry(r), ...); }, rx);
      if (any) {
        changed();
        if (let_go(*this, s.use_count())) return;
      }
      if (channel_ended()) {
        end();
        on_end();
      }
    }
  }
  std::tuple<channel::WatchReceiver<T>...> rx;
  Changed changed;
  Ended on_end;
};

// Posts one step per burst of changes over every receiver: from a wake-up until the posted step
// runs, further wake-ups post nothing. A `post` that returns false refused the call (nowhere to
// run yet): the receivers are re-armed, so the next change tries again.
template <class S, class Post>
Handle arm_watch(Post post, std::shared_ptr<S> state) {
  std::weak_ptr<S> weak = state;
  auto pending = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> wake = [post = std::move(post), weak, pending] {
    if (pending->exchange(true)) return;
    std::function<void()> call = [weak, pending] {
      auto s = weak.lock();
      if (!s || s->ended) return;
      pending->store(false);
      s->step(s);
    };
    if constexpr (std::is_same_v<std::invoke_result_t<const Post&, std::function<void()>>, bool>) {
      if (post(std::move(call))) return;
      if (auto s = weak.lock()) s->rearm();
      pending->store(false);
    } else {
      post(std::move(call));
    }
  };
  std::apply([&wake](auto&... r) { (r.set_waker(wake), ...); }, state->rx);
  // A watch's waker does not fire for a sender that went before it was set.
  if constexpr (!std::is_same_v<decltype(state->on_end), NoEnd>)
    if (state->channel_ended()) wake();
  return Handle(std::move(state));
}

}  // namespace detail

// `post(fn)` runs `fn` later on the draining thread. `deliver(value)` gets each value in
// order; `closed()` runs once when the sender side has closed and every value is delivered.
// A queue drain's `post` never refuses.
template <class Post, class T, class Deliver, class Closed>
Handle drain(Post post, channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  using S = detail::Each<T, Deliver, Closed>;
  return detail::arm_queue(std::move(post), std::make_shared<S>(std::move(rx), std::move(deliver), std::move(closed)));
}

// As drain, but one wake-up hands everything waiting to `deliver` as one batch, so a burst
// costs the panel one apply and one repaint. `closed()` runs once after the last batch when the
// sender side has closed (not when the handle was dropped by a delivery).
template <class Post, class T, class Deliver, class Closed>
Handle drain_batches(Post post, channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  using S = detail::Batches<T, Deliver, Closed>;
  return detail::arm_queue(std::move(post), std::make_shared<S>(std::move(rx), std::move(deliver), std::move(closed)));
}

// The same without an interest in the channel's end.
template <class Post, class T, class Deliver>
Handle drain_batches(Post post, channel::Receiver<T> rx, Deliver deliver) {
  return drain_batches(std::move(post), std::move(rx), std::move(deliver), [] {});
}

// One answer: `deliver(std::optional<T>)` runs once, with the first value, or with none when
// the channel closes without one; delivery ends there.
template <class Post, class T, class Deliver>
Handle first(Post post, channel::Receiver<T> rx, Deliver deliver) {
  using S = detail::First<T, Deliver>;
  return detail::arm_queue(std::move(post), std::make_shared<S>(std::move(rx), std::move(deliver)));
}

// A watch receiver's changes carried to where `post` runs its work: a change posts one call of
// `changed()` there, after the value is marked seen. The waker stays quiet from a change until
// the posted call marks it seen, so a burst before that call runs is one call. The posted call
// holds the state weakly: once the handle is dropped, even a change already posted calls nothing.
// The sender's going wakes it too (one more call).
template <class Post, class T, class Changed>
Handle watch(Post post, channel::WatchReceiver<T> rx, Changed changed) {
  using S = detail::Watching<Changed, detail::NoEnd, T>;
  return detail::arm_watch(std::move(post), std::make_shared<S>(std::move(changed), detail::NoEnd{}, std::move(rx)));
}

// As watch over several receivers: a change of any of them, and every change until the posted
// call runs, is one call of `changed()`.
template <class Post, class Changed, class... T>
Handle watch_any(Post post, Changed changed, channel::WatchReceiver<T>... rx) {
  using S = detail::Watching<Changed, detail::NoEnd, T...>;
  return detail::arm_watch(std::move(post), std::make_shared<S>(std::move(changed), detail::NoEnd{}, std::move(rx)...));
}

// As watch, for a watch that ends: `changed()` runs only for a change not yet seen, and
// `ended()` once when the sender is gone and its last change was carried (also when it was gone
// before the watch began).
template <class Post, class T, class Changed, class Ended>
Handle watch(Post post, channel::WatchReceiver<T> rx, Changed changed, Ended ended) {
  using S = detail::Watching<Changed, Ended, T>;
  return detail::arm_watch(std::move(post), std::make_shared<S>(std::move(changed), std::move(ended), std::move(rx)));
}

}  // namespace quillmarch::posted_drain
