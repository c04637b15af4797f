#pragma once
// The first-in first-out store of a subscription's queue: one block of slots, used as a ring,
// that doubles when full and is kept while the queue lives.
//
// Why it exists: std::deque keeps its items in blocks of 512 bytes, four queue items a block,
// allocated as the sender pushes and freed as the receiver pops, so a feed cost one allocation
// on the connection's thread and one free on the consumer's every four items (in
// bench/ws_pipeline_bench, wss://, message by message: 1.8 allocations a book on the runtime's
// threads with the deque, 1.5 with the ring). The queue never holds more than its capacity (256
// items), so neither does the block.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace hl_common::ws::detail {

template <class T>
class ItemRing {
 public:
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  T& front() noexcept { return *slots_[head_]; }

  void push_back(T&& value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) & (slots_.size() - 1)].emplace(std::move(value));
    ++size_;
  }

  void pop_front() noexcept {
    slots_[head_].reset();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }

  void swap(ItemRing& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  static constexpr std::size_t kFirstSlots = 16;

  // Twice the slots (always a power of two), the items moved to the front in their order.
  void grow() {
    std::vector<std::optional<T>> larger(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) {
      auto& slot = slots_[(head_ + i) & (slots_.size() - 1)];
      larger[i].emplace(std::move(*slot));
      slot.reset();
    }
    slots_.swap(larger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace hl_common::ws::detail
