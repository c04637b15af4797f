#pragma once
// A round's order identities: one immutable array, counted, shared by every copy of the round.
// Reads as a constant vector and converts to one; a change assigns a whole new list.
//
// Why it exists: a wallet's rounds are one list, copied whole whenever a live fill changes it while
// the chart or the fills tab holds the picture before. With the identities in a vector each copied
// round cost an allocation and each dropped one a free: a quarter of the time a live update took
// on a 20,000-fill wallet, growing with its history. A copy now costs a count; the array is one
// allocation with its count in front, so the round is 16 bytes smaller and the ids take no more.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace quillmarch::kline_overlay {
class OrderIds {
 public:
  using value_type = std::uint64_t;
  using const_iterator = const std::uint64_t*;
  using iterator = const_iterator;

  OrderIds() = default;
  explicit OrderIds(const std::vector<std::uint64_t>& ids) : block_(make(ids.data(), ids.size())) {}
  OrderIds(std::initializer_list<std::uint64_t> ids) : block_(make(ids.begin(), ids.size())) {}
  // `head` then `tail`, copied once: a list kept elsewhere and a few ids after it make one
  // round's ids without a vector of them all first.
  OrderIds(std::span<const std::uint64_t> head, std::span<const std::uint64_t> tail)
      : block_(make(head.data(), head.size(), tail.data(), tail.size())) {}
  OrderIds(const OrderIds& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  OrderIds(OrderIds&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  OrderIds& operator=(const OrderIds& other) noexcept {
    OrderIds(other).swap(*this);
    return *this;
  }
  OrderIds& operator=(OrderIds&& other) noexcept {
    OrderIds(std::move(other)).swap(*this);
    return *this;
  }
  OrderIds& operator=(const std::vector<std::uint64_t>& ids) { return *this = OrderIds(ids); }
  OrderIds& operator=(std::initializer_list<std::uint64_t> ids) { return *this = OrderIds(ids); }
  ~OrderIds() { release(); }

  operator std::vector<std::uint64_t>() const { return {begin(), end()}; }  // NOLINT: reads as its vector

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return block_ == nullptr; }
  const std::uint64_t* data() const { return block_ ? ids(block_) : nullptr; }
  const std::uint64_t* begin() const { return data(); }
  const std::uint64_t* end() const { return data() + size(); }
  const std::uint64_t& operator[](std::size_t i) const { return data()[i]; }
  const std::uint64_t& front() const { return data()[0]; }
  const std::uint64_t& back() const { return data()[size() - 1]; }
  void clear() { OrderIds().swap(*this); }
  void swap(OrderIds& other) noexcept { std::swap(block_, other.block_); }

  friend bool operator==(const OrderIds& a, const OrderIds& b) {
    return a.block_ == b.block_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const OrderIds& a, const std::vector<std::uint64_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
  };
  static_assert(sizeof(Block) == sizeof(std::uint64_t));
  static std::uint64_t* ids(Block* b) { return reinterpret_cast<std::uint64_t*>(b + 1); }
  static Block* make(const std::uint64_t* ids_in, std::size_t n, const std::uint64_t* more = nullptr,
                     std::size_t more_n = 0) {
    if (n + more_n == 0) return nullptr;
    void* raw = ::operator new(sizeof(Block) + (n + more_n) * sizeof(std::uint64_t));
    Block* b = ::new (raw) Block{{1}, static_cast<std::uint32_t>(n + more_n)};
    std::copy(more, more + more_n, std::copy(ids_in, ids_in + n, ids(b)));
    return b;
  }
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }
  Block* block_ = nullptr;
};

}  // namespace quillmarch::kline_overlay
