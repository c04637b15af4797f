#pragma once
// Channels that carry values from feed tasks to their consumers.
//
//   unbounded<T>()   any number of values queue; sending never waits
//   bounded<T>(n)    at most n values queue; try_send refuses when full, async_send waits
//   bounded_drop_oldest<T>(n)  at most n values queue; a send to a full queue drops the oldest
//   oneshot<T>()     one value, then the channel is done
//   watch<T>(v)      one current value; receivers wait until it is replaced
//
// A queue channel has copyable senders and one move-only receiver. It closes for the receiver
// once every sender is gone and the queue is drained; it closes for the senders as soon as the
// receiver is gone (queued values are dropped then, and a sender can ask `is_closed` or be
// called back, so a feed ends promptly instead of at its next send).
//
// Consumers drain a receiver in one of three ways: a coroutine awaits channel/asio.hpp's
// recv; a worker thread calls the blocking recv; a UI thread installs a waker (which posts a
// queued call to itself) and drains with try_recv. Callbacks run on the thread that completes
// them (a sender's or the receiver's), never under the channel's lock.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace channel {

enum class TrySend : std::uint8_t { Sent, Full, Closed };

namespace detail {

template <class T>
struct Queue {
  using RecvWaiter = std::move_only_function<void(std::optional<T>)>;
  using SendWaiter = std::move_only_function<void(bool)>;

  explicit Queue(std::size_t cap) : capacity(cap) {}

  std::mutex m;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t capacity;      // 0: unbounded
  bool drop_oldest = false;  // a full queue makes room by dropping its oldest value
  std::size_t senders = 1;
  bool receiver_alive = true;
  RecvWaiter recv_waiter;
  std::deque<std::pair<T, SendWaiter>> send_waiters;  // bounded sends waiting for room
  std::function<void()> waker;
  bool waker_armed = false;
  std::vector<std::move_only_function<void()>> close_watchers;  // called when the receiver goes

  bool full() const { return capacity != 0 && items.size() >= capacity; }

  // Under the lock: a sender waiting for room takes the freed place.
  SendWaiter promote_locked() {
    if (send_waiters.empty() || full()) return {};
    auto [value, done] = std::move(send_waiters.front());
    send_waiters.pop_front();
    items.push_back(std::move(value));
    return std::move(done);
  }

  // Hands `value` on; the caller holds `lk` and this releases it.
  void deliver(std::unique_lock<std::mutex>& lk, T value) {
    if (recv_waiter) {
      auto w = std::move(recv_waiter);
      recv_waiter = nullptr;
      lk.unlock();
      w(std::optional<T>(std::move(value)));
      return;
    }
    items.push_back(std::move(value));
    std::function<void()> wake;
    if (waker && waker_armed) {
      waker_armed = false;
      wake = waker;
    }
    lk.unlock();
    cv.notify_all();
    if (wake) wake();
  }

  TrySend try_send(T value) {
    std::optional<T> dropped;  // released after the lock
    std::unique_lock lk(m);
    if (!receiver_alive) return TrySend::Closed;
    if (drop_oldest && full()) {
      dropped.emplace(std::move(items.front()));
      items.pop_front();
    }
    if (full() || !send_waiters.empty()) return TrySend::Full;
    deliver(lk, std::move(value));
    return TrySend::Sent;
  }

  // try_send that takes `value` only when it is queued: a refused value stays with the caller.
  TrySend try_send_keep(T& value) {
    std::optional<T> dropped;  // released after the lock
    std::unique_lock lk(m);
    if (!receiver_alive) return TrySend::Closed;
    if (drop_oldest && full()) {
      dropped.emplace(std::move(items.front()));
      items.pop_front();
    }
    if (full() || !send_waiters.empty()) return TrySend::Full;
    deliver(lk, std::move(value));
    return TrySend::Sent;
  }

  void async_send(T value, SendWaiter done) {
    std::optional<T> dropped;  // released after the lock
    std::unique_lock lk(m);
    if (!receiver_alive) {
      lk.unlock();
      if (done) done(false);
      return;
    }
    if (drop_oldest && full()) {
      dropped.emplace(std::move(items.front()));
      items.pop_front();
    }
    if (full() || !send_waiters.empty()) {
      send_waiters.emplace_back(std::move(value), std::move(done));
      return;
    }
    deliver(lk, std::move(value));
    if (done) done(true);
  }

  void sender_gone() {
    std::unique_lock lk(m);
    if (--senders != 0) return;
    RecvWaiter w;
    if (items.empty()) w = std::move(recv_waiter), recv_waiter = nullptr;
    std::function<void()> wake;
    if (waker && waker_armed) {
      waker_armed = false;
      wake = waker;
    }
    lk.unlock();
    cv.notify_all();
    if (w) w(std::nullopt);
    if (wake) wake();
  }

  void receiver_gone() {
    std::unique_lock lk(m);
    receiver_alive = false;
    std::deque<T> dropped;
    dropped.swap(items);
    auto waiters = std::move(send_waiters);
    send_waiters.clear();
    auto watchers = std::move(close_watchers);
    close_watchers.clear();
    waker = nullptr;
    lk.unlock();
    for (auto& [v, done] : waiters)
      if (done) done(false);
    for (auto& w : watchers) w();
  }

  // Value, or none when empty (`closed` tells whether it will stay so).
  std::optional<T> try_recv(bool* closed) {
    std::unique_lock lk(m);
    if (items.empty()) {
      if (closed) *closed = senders == 0;
      waker_armed = true;
      return std::nullopt;
    }
    T v = std::move(items.front());
    items.pop_front();
    auto promoted = promote_locked();
    lk.unlock();
    if (promoted) promoted(true);
    if (closed) *closed = false;
    return v;
  }
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side of a queue channel; copies send into the same channel.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Queue<T>> q) noexcept : q_(std::move(q)) {}
  Sender(const Sender& o) : q_(o.q_) {
    if (q_) {
      std::lock_guard lk(q_->m);
      ++q_->senders;
    }
  }
  Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~Sender() {
    if (q_) q_->sender_gone();
  }

  // Without waiting: Sent, Full (a bounded channel at capacity; the value is dropped) or
  // Closed (the receiver is gone).
  TrySend try_send(T value) const { return q_ ? q_->try_send(std::move(value)) : TrySend::Closed; }
  // The non-waiting reservation: `value` is moved into the channel only when the result is
  // Sent; on Full or Closed it is left as it was, so a producer can keep it for a later try.
  TrySend try_send_keep(T& value) const { return q_ ? q_->try_send_keep(value) : TrySend::Closed; }
  // Unbounded channels: try_send that tells whether the value went in.
  bool send(T value) const { return try_send(std::move(value)) == TrySend::Sent; }
  // Waits for room (bounded) in order of arrival; `done(true)` once queued, `done(false)` when
  // the receiver is gone. `done` may run before this returns.
  void async_send(T value, std::move_only_function<void(bool)> done) const {
    if (!q_) {
      if (done) done(false);
      return;
    }
    q_->async_send(std::move(value), std::move(done));
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!q_) return true;
    std::lock_guard lk(q_->m);
    return !q_->receiver_alive;
  }
  // Calls `fn` once when the receiver goes (at once when it has gone already).
  void on_closed(std::move_only_function<void()> fn) const {
    if (!q_) return fn();
    std::unique_lock lk(q_->m);
    if (!q_->receiver_alive) {
      lk.unlock();
      fn();
      return;
    }
    q_->close_watchers.push_back(std::move(fn));
  }
  // True when both senders feed the same channel.
  bool same_channel(const Sender& o) const noexcept { return q_ == o.q_; }
  explicit operator bool() const noexcept { return q_ != nullptr; }

 private:
  std::shared_ptr<detail::Queue<T>> q_;
};

// The receiving side of a queue channel; dropping it closes the channel for its senders.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Queue<T>> q) noexcept : q_(std::move(q)) {}
  Receiver(Receiver&& o) noexcept : q_(std::move(o.q_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      q_ = std::move(o.q_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value without waiting; none when the queue is empty (is_closed tells whether
  // more can come). An empty result re-arms the waker.
  std::optional<T> try_recv() { return q_ ? q_->try_recv(nullptr) : std::nullopt; }

  // True when no value is queued and every sender is gone.
  bool is_closed() const {
    if (!q_) return true;
    std::lock_guard lk(q_->m);
    return q_->items.empty() && q_->senders == 0;
  }

  // Waits for the next value; none once the channel is closed and drained. Blocks the thread:
  // not for runtime or UI threads.
  std::optional<T> recv() {
    if (!q_) return std::nullopt;
    std::unique_lock lk(q_->m);
    q_->cv.wait(lk, [&] { return !q_->items.empty() || q_->senders == 0; });
    lk.unlock();
    return try_recv();
  }
  // As recv, giving up after `limit`: the outer optional is empty then.
  std::optional<std::optional<T>> recv_for(std::chrono::milliseconds limit) {
    if (!q_) return std::optional<T>();
    std::unique_lock lk(q_->m);
    if (!q_->cv.wait_for(lk, limit, [&] { return !q_->items.empty() || q_->senders == 0; })) return std::nullopt;
    lk.unlock();
    return try_recv();
  }

  // Calls `done` with the next value, or none once the channel is closed and drained. At most
  // one wait may be outstanding; `done` may run before this returns.
  void async_recv(std::move_only_function<void(std::optional<T>)> done) {
    if (!q_) return done(std::nullopt);
    std::unique_lock lk(q_->m);
    if (!q_->items.empty() || q_->senders == 0) {
      lk.unlock();
      return done(try_recv());
    }
    q_->recv_waiter = std::move(done);
  }

  // Installs a wake-up for a thread that drains with try_recv: `fn` is called (on the
  // sender's thread) when a value arrives or the channel closes after the receiver found it
  // empty; it is called once until the next empty try_recv, so a burst of values costs one
  // wake-up. It is called at once when values are already queued or the channel is closed.
  void set_waker(std::function<void()> fn) {
    if (!q_) return;
    std::unique_lock lk(q_->m);
    q_->waker = std::move(fn);
    q_->waker_armed = true;
    if (q_->items.empty() && q_->senders != 0) return;
    q_->waker_armed = false;
    auto wake = q_->waker;
    lk.unlock();
    if (wake) wake();
  }

  // Drops the receiving end now (as the destructor does).
  void close() {
    if (q_) {
      auto q = std::move(q_);
      q->receiver_gone();
    }
  }
  explicit operator bool() const noexcept { return q_ != nullptr; }

 private:
  std::shared_ptr<detail::Queue<T>> q_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto q = std::make_shared<detail::Queue<T>>(0);
  return {Sender<T>(q), Receiver<T>(q)};
}

// `capacity` is at least 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto q = std::make_shared<detail::Queue<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(q), Receiver<T>(q)};
}

// At most `capacity` values (at least 1) queue; a send to a full channel drops the oldest queued
// value, so sending never waits. For streams whose every value supersedes the ones before it: a
// stalled receiver then holds at most `capacity` values.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_drop_oldest(std::size_t capacity) {
  auto q = std::make_shared<detail::Queue<T>>(capacity == 0 ? 1 : capacity);
  q->drop_oldest = true;
  return {Sender<T>(q), Receiver<T>(q)};
}

// The sending side of a one-shot channel: one value, then it is spent. Dropping it unsent
// closes the channel (the receiver gets none).
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> s) noexcept : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // False when the receiver is gone (the value is dropped).
  bool send(T value) && {
    Sender<T> s = std::move(s_);
    return s.try_send(std::move(value)) == TrySend::Sent;
  }
  bool is_closed() const { return s_.is_closed(); }
  void on_closed(std::move_only_function<void()> fn) const { s_.on_closed(std::move(fn)); }

 private:
  Sender<T> s_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
  auto [tx, rx] = bounded<T>(1);
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

// ---- watch ------------------------------------------------------------------------------

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  struct Slot {
    std::move_only_function<void(bool)> waiter;
    std::function<void()> waker;
    bool armed = false;
    std::uint64_t seen = 0;
  };
  std::mutex m;
  std::condition_variable cv;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::vector<std::shared_ptr<Slot>> readers;

  // Wakes every receiver; the caller holds `lk` and this releases it.
  void wake_all(std::unique_lock<std::mutex>& lk) {
    std::vector<std::move_only_function<void(bool)>> waiters;
    std::vector<std::function<void()>> wakers;
    const bool alive = sender_alive;
    for (auto& s : readers) {
      if (s->waiter) waiters.push_back(std::move(s->waiter)), s->waiter = nullptr;
      if (s->waker && s->armed) s->armed = false, wakers.push_back(s->waker);
    }
    lk.unlock();
    cv.notify_all();
    for (auto& w : waiters) w(alive);
    for (auto& w : wakers) w();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver;

// The one writer of a watch channel. Dropping it tells the receivers no change will come.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) noexcept : s_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() {
    if (!s_) return;
    std::unique_lock lk(s_->m);
    s_->sender_alive = false;
    s_->wake_all(lk);
  }

  // Replaces the value and wakes every receiver.
  void send(T value) const {
    std::unique_lock lk(s_->m);
    s_->value = std::move(value);
    ++s_->version;
    s_->wake_all(lk);
  }
  T borrow() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }
  // A receiver that sees only changes made after this call.
  WatchReceiver<T> subscribe() const;

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

// One reader of a watch channel; copies start with the same seen version. Its waits hold the
// channel's state, not the receiver, so a receiver may be dropped while a wait is outstanding
// (the wait is then never completed).
template <class T>
class WatchReceiver {
  using Slot = typename detail::WatchState<T>::Slot;

 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen) : s_(std::move(s)) {
    slot_ = std::make_shared<Slot>();
    slot_->seen = seen;
    std::lock_guard lk(s_->m);
    s_->readers.push_back(slot_);
  }
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.s_, o.seen()) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver(WatchReceiver&& o) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~WatchReceiver() { drop(); }

  // The current value (does not mark it seen).
  T borrow() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }
  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lk(s_->m);
    slot_->seen = s_->version;
    slot_->armed = true;
    return s_->value;
  }
  // True once the sender is gone (no further change can come).
  bool sender_gone() const {
    std::lock_guard lk(s_->m);
    return !s_->sender_alive;
  }
  // True when the value was replaced since it was last marked seen.
  bool has_changed() const {
    std::lock_guard lk(s_->m);
    return s_->version != slot_->seen;
  }
  // Waits until the value is replaced and marks it seen; false when the sender is gone
  // without a further change. Blocks the thread.
  bool changed() {
    std::unique_lock lk(s_->m);
    s_->cv.wait(lk, [&] { return s_->version != slot_->seen || !s_->sender_alive; });
    if (s_->version == slot_->seen) return false;
    slot_->seen = s_->version;
    return true;
  }
  // As changed, calling `done` (perhaps before this returns). One wait at a time.
  void async_changed(std::move_only_function<void(bool)> done) {
    std::unique_lock lk(s_->m);
    if (s_->version != slot_->seen || !s_->sender_alive) {
      const bool ok = s_->version != slot_->seen;
      slot_->seen = s_->version;
      lk.unlock();
      return done(ok);
    }
    // Runs outside the lock (wake_all); it marks the new version seen.
    slot_->waiter = [state = s_, slot = slot_, d = std::move(done)](bool) mutable {
      bool ok;
      {
        std::lock_guard lk2(state->m);
        ok = state->version != slot->seen;
        slot->seen = state->version;
      }
      d(ok);
    };
  }
  // A wake-up for a thread that polls: `fn` is called once per change after the last
  // borrow_and_update (or rearm); at once when a change is already unseen.
  void set_waker(std::function<void()> fn) {
    std::unique_lock lk(s_->m);
    slot_->waker = std::move(fn);
    slot_->armed = s_->version == slot_->seen;
    if (slot_->armed) return;
    auto w = slot_->waker;
    lk.unlock();
    if (w) w();
  }
  void rearm() {
    std::lock_guard lk(s_->m);
    slot_->armed = true;
  }

 private:
  std::uint64_t seen() const {
    std::lock_guard lk(s_->m);
    return slot_->seen;
  }
  void drop() {
    if (!s_) return;
    std::lock_guard lk(s_->m);
    std::erase(s_->readers, slot_);
  }
  std::shared_ptr<detail::WatchState<T>> s_;
  std::shared_ptr<Slot> slot_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t v;
  {
    std::lock_guard lk(s_->m);
    v = s_->version;
  }
  return WatchReceiver<T>(s_, v);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(s, 0);
  return {WatchSender<T>(s), std::move(rx)};
}

}  // namespace channel
