#include "ws_feed.hpp"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>

namespace hl_common::ws::detail {

namespace {

// Runs a one-shot callback on the runtime; std::function needs a copyable target, so the
// move-only callback travels in a shared holder.
template <class F>
void post_once(F fn) {
  auto holder = std::make_shared<F>(std::move(fn));
  runtime::post([holder] { (*holder)(); });
}

// The feed whose receiver callback this thread is running, if any.
thread_local const Feed* t_calling = nullptr;

}  // namespace

template <class F>
void Feed::call_receiver(F& fn) {
  {
    std::lock_guard lock(mu_);
    if (released_) return;
    ++calling_;
  }
  const Feed* outer = t_calling;
  t_calling = this;
  struct Leave {
    Feed* self;
    const Feed* outer;
    ~Leave() {
      t_calling = outer;
      std::lock_guard lock(self->mu_);
      --self->calling_;
      self->callers_cv_.notify_all();
    }
  } leave{this, outer};
  fn();
}

template <class F>
void Feed::post_to_receiver(F fn) {
  post_once([self = shared_from_this(), f = std::move(fn)]() mutable { self->call_receiver(f); });
}

bool Feed::full_locked(std::size_t bytes) const {
  if (q_.size() >= kQueueCapacity) return true;
  return !q_.empty() && bytes_ + bytes > kQueueByteCapacity;
}

bool Feed::wake_receiver_locked(Waiter& waiter, std::optional<EnvelopeItem>& handed) {
  held_ = 0;
  if (item_waiter_ && !q_.empty()) {
    waiter = std::move(item_waiter_);
    item_waiter_ = nullptr;
    handed.emplace(std::move(q_.front().item));
    bytes_ -= q_.front().bytes;
    q_.pop_front();
    return false;
  }
  return true;
}

void Feed::hand_over(Waiter waiter, std::optional<EnvelopeItem> handed) {
  if (!waiter) return;
  post_to_receiver([w = std::move(waiter), it = std::move(*handed)]() mutable {
    w(std::optional<std::optional<EnvelopeItem>>(std::in_place, std::move(it)));
  });
}

// A blocked receiver is woken once the lock is released: woken under it, on the sender's own
// core it ran at once, found the lock held and went back to sleep, two switches more a
// hand-over. Measured on one core (bench/ws_pipeline_bench, message by message, two runs
// each): the consumer's waits for the lock went from 0.015-0.017 a book to none, its futex
// calls from 0.061-0.065 a book to 0.030-0.045, the runtime threads' from 0.078-0.104 to
// 0.046-0.066; paced at 10,000 books a second (a wake-up a book), the client's switches a
// book from 3.5 waits and 1.5 preemptions to 3.0 and 1.0, its processor time a book from
// 42-48 µs to 31-34 over ws:// and from 45-46 to 40-42 over wss:// (two runs each).
Feed::Push Feed::try_push(EnvelopeItem& item, std::size_t bytes, bool hold) {
  Waiter waiter;
  std::optional<EnvelopeItem> handed;
  bool notify = false;
  {
    std::lock_guard lock(mu_);
    if (released_) return Push::Released;
    if (full_locked(bytes)) return Push::Full;
    q_.push_back(Entry{std::move(item), bytes});
    bytes_ += bytes;
    if (hold && ++held_ < kHandOverBatch) return Push::Queued;
    notify = wake_receiver_locked(waiter, handed);
  }
  if (notify) cv_.notify_one();
  hand_over(std::move(waiter), std::move(handed));
  return Push::Queued;
}

void Feed::flush() {
  Waiter waiter;
  std::optional<EnvelopeItem> handed;
  bool notify = false;
  {
    std::lock_guard lock(mu_);
    if (held_ == 0) return;
    notify = wake_receiver_locked(waiter, handed);
  }
  if (notify) cv_.notify_one();
  hand_over(std::move(waiter), std::move(handed));
}

bool Feed::wait_room(std::size_t bytes, std::move_only_function<void(bool)> wake) {
  std::lock_guard lock(mu_);
  if (released_ || !full_locked(bytes)) return false;
  room_waiter_ = std::move(wake);
  room_bytes_ = bytes;
  return true;
}

void Feed::close_sender() {
  Waiter waiter;
  std::optional<EnvelopeItem> handed;
  {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
    cv_.notify_all();
    // Held items go first; a callback waiting on an empty queue hears of the end.
    if (held_ > 0) wake_receiver_locked(waiter, handed);  // a blocked receiver was woken above
    if (!waiter && item_waiter_ && q_.empty()) {
      waiter = std::move(item_waiter_);
      item_waiter_ = nullptr;
    }
  }
  if (handed) return hand_over(std::move(waiter), std::move(handed));
  if (waiter)
    post_to_receiver(
        [w = std::move(waiter)]() mutable { w(std::optional<std::optional<EnvelopeItem>>(std::in_place)); });
}

std::optional<EnvelopeItem> Feed::take_locked(std::move_only_function<void(bool)>& wake) {
  if (q_.empty()) return std::nullopt;
  std::optional<EnvelopeItem> out(std::move(q_.front().item));
  bytes_ -= q_.front().bytes;
  q_.pop_front();
  // A sender waiting for room is woken once the queue has drained to half its items and the
  // waiting item fits, not at the first item taken: woken at once, it would queue one item and
  // wait again, a round of wake-ups for every item while the receiver is the slower side.
  if (room_waiter_ && q_.size() <= kQueueCapacity / 2 && !full_locked(room_bytes_)) {
    wake = std::move(room_waiter_);
    room_waiter_ = nullptr;
  }
  return out;
}

std::optional<EnvelopeItem> Feed::pop() {
  std::move_only_function<void(bool)> wake;
  std::optional<EnvelopeItem> out;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || sender_closed_ || released_; });
    out = take_locked(wake);
  }
  if (wake) wake(true);
  return out;
}

std::optional<std::optional<EnvelopeItem>> Feed::pop_for(std::chrono::milliseconds limit) {
  std::move_only_function<void(bool)> wake;
  std::optional<EnvelopeItem> out;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return !q_.empty() || sender_closed_ || released_; })) return std::nullopt;
    out = take_locked(wake);
  }
  if (wake) wake(true);
  return std::optional<std::optional<EnvelopeItem>>(std::move(out));
}

void Feed::pop_async(std::move_only_function<void(std::optional<EnvelopeItem>)> done) {
  std::move_only_function<void(bool)> wake;
  std::optional<EnvelopeItem> out;
  {
    std::lock_guard lock(mu_);
    if (q_.empty() && !sender_closed_ && !released_) {
      ++waiter_ticket_;
      // Without a limit the outer optional is always engaged.
      item_waiter_ = [d = std::move(done)](std::optional<std::optional<EnvelopeItem>> r) mutable {
        std::optional<EnvelopeItem> item;
        if (r) item.swap(*r);
        d(std::move(item));
      };
      return;
    }
    out = take_locked(wake);
  }
  if (wake) wake(true);
  post_to_receiver([d = std::move(done), o = std::move(out)]() mutable { d(std::move(o)); });
}

void Feed::pop_async_for(std::chrono::milliseconds limit, Waiter done) {
  std::move_only_function<void(bool)> wake;
  std::optional<EnvelopeItem> out;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    if (q_.empty() && !sender_closed_ && !released_) {
      ticket = ++waiter_ticket_;
      item_waiter_ = std::move(done);
    } else {
      out = take_locked(wake);
    }
  }
  if (ticket == 0) {
    if (wake) wake(true);
    post_to_receiver([d = std::move(done), o = std::move(out)]() mutable {
      d(std::optional<std::optional<EnvelopeItem>>(std::in_place, std::move(o)));
    });
    return;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime::io(), limit);
  timer->async_wait([weak = weak_from_this(), ticket, timer](const boost::system::error_code&) {
    auto self = weak.lock();
    if (!self) return;
    Waiter w;
    std::optional<EnvelopeItem> held;
    std::move_only_function<void(bool)> wake;
    {
      std::lock_guard lock(self->mu_);
      if (!self->item_waiter_ || self->waiter_ticket_ != ticket) return;  // the item came first
      w = std::move(self->item_waiter_);
      self->item_waiter_ = nullptr;
      // An item queued but held back for its batch came first as well.
      held = self->take_locked(wake);
    }
    if (wake) wake(true);
    auto call = [&w, &held] {
      if (held)
        w(std::optional<std::optional<EnvelopeItem>>(std::in_place, std::move(held)));
      else
        w(std::nullopt);
    };
    self->call_receiver(call);
  });
}

void Feed::release_receiver() {
  std::move_only_function<void(bool)> wake;
  ItemRing<Entry> dropped;
  std::vector<std::string> spares;
  Waiter waiter;
  {
    std::unique_lock lock(mu_);
    released_ = true;
    dropped.swap(q_);
    spares.swap(spare_texts_);
    spare_bytes_ = 0;
    spare_count_.store(0, std::memory_order_relaxed);
    bytes_ = 0;
    wake = std::move(room_waiter_);
    room_waiter_ = nullptr;
    waiter = std::move(item_waiter_);
    item_waiter_ = nullptr;
    cv_.notify_all();
    const int own = t_calling == this ? 1 : 0;
    callers_cv_.wait(lock, [&] { return calling_ <= own; });
  }
  if (wake) wake(false);
}

namespace {

// As many as the queue holds items, so that a sender running a full queue's length ahead of
// its receiver still fills handed-back texts rather than new ones (a book's text is past the
// allocator's small sizes: a fresh one was a trip into the allocator on both sides each
// frame), but no more than kSpareTextBytes of room in all. Texts outside the kept sizes are
// left to the allocator: small ones cost it little, large ones are not held.
constexpr std::size_t kSpareTexts = kQueueCapacity;
constexpr std::size_t kSpareTextBytes = std::size_t{1} << 20;
constexpr std::size_t kSpareTextMinCapacity = 256;
constexpr std::size_t kSpareTextCapacity = std::size_t{64} << 10;

}  // namespace

std::string Feed::take_text_buffer() {
  std::string out;
  if (spare_count_.load(std::memory_order_relaxed) == 0) return out;
  std::lock_guard lock(mu_);
  if (!spare_texts_.empty()) {
    out = std::move(spare_texts_.back());
    spare_texts_.pop_back();
    spare_bytes_ -= out.capacity();
    spare_count_.store(spare_texts_.size(), std::memory_order_relaxed);
  }
  return out;
}

void Feed::give_back_text(std::string&& text) noexcept {
  if (text.capacity() < kSpareTextMinCapacity || text.capacity() > kSpareTextCapacity) return;
  std::string kept(std::move(text));
  kept.clear();
  std::lock_guard lock(mu_);
  // `kept` is freed after the lock when it is not kept.
  if (released_ || spare_texts_.size() >= kSpareTexts || spare_bytes_ + kept.capacity() > kSpareTextBytes) return;
  spare_bytes_ += kept.capacity();
  spare_texts_.push_back(std::move(kept));
  spare_count_.store(spare_texts_.size(), std::memory_order_relaxed);
}

void Feed::set_cancel(std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  cancel_ = std::move(cancel);
}

void Feed::request_cancel() {
  std::function<void()> c;
  {
    std::lock_guard lock(mu_);
    c = cancel_;
  }
  if (c) c();
}

void Feed::set_done() {
  std::vector<std::move_only_function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    waiters.swap(done_waiters_);
    done_cv_.notify_all();
  }
  for (auto& w : waiters) post_once(std::move(w));
}

void Feed::wait_done() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return done_; });
}

void Feed::on_done(std::move_only_function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      done_waiters_.push_back(std::move(fn));
      return;
    }
  }
  post_once(std::move(fn));
}

}  // namespace hl_common::ws::detail
