#pragma once
// The queue between one connection task (the only sender) and one subscription handle (the
// only receiver), plus the task's join state. Shared by both sides; the mutex here is the
// only synchronisation between them.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hl_common/ws_subscription.hpp>

#include "item_ring.hpp"

namespace hl_common::ws::detail {

class Feed : public std::enable_shared_from_this<Feed> {
 public:
  enum class Push { Queued, Full, Released };
  // Items held for one hand-over at most. Batches of 64 took a little off the packed cases of
  // bench/ws_pipeline_bench, but in interleaved rounds the message-by-message runs where the
  // client waits every few records came more often and ran slower.
  static constexpr std::size_t kHandOverBatch = 16;

  // ---- sender (the connection task) ----
  // Queues the item, which came from `bytes` frame bytes, unless the queue is full (the item
  // is left untouched) or the receiver has been released. The queue is full at
  // kQueueCapacity items, or when the item would take it past kQueueByteCapacity bytes; an
  // item is always taken into an empty queue, however large.
  //
  // With `hold`, a waiting receiver is not woken for the item yet: the sender reads every
  // frame a wake-up found and hands them over together (flush), so that a receiver that keeps
  // up wakes once a batch instead of once an item. At most kHandOverBatch items are held; the
  // next one wakes the receiver with the rest. A held item can still be taken by a receiver
  // that comes by without waiting.
  Push try_push(EnvelopeItem& item, std::size_t bytes, bool hold = false);
  // Wakes the receiver for every held item. The sender calls it before it waits for anything
  // (the peer, or room in a full queue).
  void flush();
  // Registers `wake` to be called once there is room for an item of `bytes` and the queue has
  // drained to half its items, or the receiver is released (argument: false when released).
  // Returns false, without registering, when there is room already or it is released.
  bool wait_room(std::size_t bytes, std::move_only_function<void(bool)> wake);
  // The task has ended: the receiver gets what is queued, then none.
  void close_sender();

  // ---- receiver (the handle) ----
  std::optional<EnvelopeItem> pop();
  std::optional<std::optional<EnvelopeItem>> pop_for(std::chrono::milliseconds limit);
  void pop_async(std::move_only_function<void(std::optional<EnvelopeItem>)> done);
  // As pop_async; the outer optional is empty when `limit` passed first. Whichever of the
  // item and the limit comes first is decided under the lock, so nothing is lost.
  void pop_async_for(std::chrono::milliseconds limit,
                     std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done);
  // Drops what is queued and refuses anything further; wakes a waiting sender. Once it
  // returns, no callback of the receiver's waits runs any more: one that is running on
  // another thread is waited for (one that releases from inside itself is not).
  void release_receiver();

  // ---- text buffers ----
  // A buffer for the text of the next item: one the receiver handed back, or an empty one.
  std::string take_text_buffer();
  // Keeps a read item's text for a later item, unless enough are kept already, it is large,
  // or the receiver has been released.
  void give_back_text(std::string&& text) noexcept;

  // Whether frames in the usual form may be queued whole and unchecked: set by a reader of
  // records, which checks them itself (WsSubscription::queue_frames_whole).
  void set_whole_frames() noexcept { whole_frames_.store(true, std::memory_order_relaxed); }
  bool whole_frames() const noexcept { return whole_frames_.load(std::memory_order_relaxed); }

  // ---- task lifetime ----
  // Set by the task before the handle is handed out; asks the task to stop (any thread).
  void set_cancel(std::function<void()> cancel);
  void request_cancel();
  // Called once the task and its socket are gone.
  void set_done();
  void wait_done();
  // Runs `fn` (on a runtime thread) once the task is gone.
  void on_done(std::move_only_function<void()> fn);

 private:
  struct Entry {
    EnvelopeItem item;
    std::size_t bytes = 0;
  };

  // Takes the next item under the lock; wakes a sender waiting for room into `wake`.
  std::optional<EnvelopeItem> take_locked(std::move_only_function<void(bool)>& wake);
  bool full_locked(std::size_t bytes) const;
  // Hands the first queued item to a waiting callback (into `waiter` and `handed`, to be
  // called once the lock is released); otherwise true: a blocked receiver is to be woken
  // (cv_), which the caller does once it has released the lock.
  bool wake_receiver_locked(std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)>& waiter,
                            std::optional<EnvelopeItem>& handed);
  void hand_over(std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> waiter,
                 std::optional<EnvelopeItem> handed);
  // Runs a receiver's callback on the runtime unless the receiver has been released by then.
  template <class F>
  void post_to_receiver(F fn);
  template <class F>
  void call_receiver(F& fn);

  std::mutex mu_;
  std::condition_variable cv_;
  ItemRing<Entry> q_;
  std::size_t bytes_ = 0;
  std::size_t held_ = 0;  // items queued since the receiver was last woken
  // Receiver callbacks running now; release_receiver waits for them on callers_cv_.
  int calling_ = 0;
  std::condition_variable callers_cv_;
  bool sender_closed_ = false;
  bool released_ = false;
  std::move_only_function<void(bool)> room_waiter_;
  std::size_t room_bytes_ = 0;  // the waiting sender's item
  using Waiter = std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)>;
  Waiter item_waiter_;
  std::uint64_t waiter_ticket_ = 0;

  // Texts handed back, for the sender to fill again; spare_count_ lets it skip the lock when
  // there are none.
  std::vector<std::string> spare_texts_;
  std::size_t spare_bytes_ = 0;  // the kept texts' room
  std::atomic<std::size_t> spare_count_{0};
  std::atomic<bool> whole_frames_{false};

  std::function<void()> cancel_;
  bool done_ = false;
  std::condition_variable done_cv_;
  std::vector<std::move_only_function<void()>> done_waiters_;
};

}  // namespace hl_common::ws::detail
