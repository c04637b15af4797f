#pragma once
// A round's order identities: one immutable run of an array, counted, shared by every copy of
// the round. Reads as a constant vector and converts to one; a change assigns a whole new list.
//
// Why it exists: a wallet's rounds are one list, copied whole whenever a live fill changes it while
// the chart or the fills tab holds the picture before. With the identities in a vector each copied
// round cost an allocation and each dropped one a free: a quarter of the time a live update took
// on a 20,000-fill wallet, growing with its history. A copy now costs a count.
//
// A list also grows without copying what it holds (`extended`): a coin that never goes flat keeps
// one open round whose identities are the side's orders up to the last mark plus the few after
// it, made again on every live fill. Copying the kept ones each time was the one part of a live
// update that still grew with the wallet's history (about 5,000 instructions an update at 50,000
// fills, by callgrind over bench/smart_money_live_fills_bench). Now the array keeps room behind
// its ids; a list is a count of the array's first ids, so lists of different lengths share one
// array, and a longer list is written into the room, behind every list already made of it, when
// the ids already there (if any) are its own next ones. Nothing a list reads is ever written
// again, so copies held by other threads read what they read before.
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
  explicit OrderIds(const std::vector<std::uint64_t>& ids) : OrderIds(ids.data(), ids.size()) {}
  OrderIds(std::initializer_list<std::uint64_t> ids) : OrderIds(ids.begin(), ids.size()) {}
  OrderIds(const OrderIds& other) noexcept : block_(other.block_), size_(other.size_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  OrderIds(OrderIds&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}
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

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint64_t* data() const { return block_ ? ids(block_) : nullptr; }
  const std::uint64_t* begin() const { return data(); }
  const std::uint64_t* end() const { return data() + size(); }
  const std::uint64_t& operator[](std::size_t i) const { return data()[i]; }
  const std::uint64_t& front() const { return data()[0]; }
  const std::uint64_t& back() const { return data()[size() - 1]; }
  void clear() { OrderIds().swap(*this); }
  void swap(OrderIds& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
  }

  // The first `n` ids (all of them when there are fewer), sharing this list's array.
  OrderIds prefix(std::size_t n) const {
    if (n >= size_) return *this;
    OrderIds out;
    if (n == 0) return out;
    out = *this;
    out.size_ = static_cast<std::uint32_t>(n);
    return out;
  }

  // These ids then `more`. When what the array holds after this list (written there by a longer
  // list made of this one before) begins as `more` does, and its room takes the rest, the result
  // shares the array and only the ids not yet there are written; otherwise the ids are copied
  // into a new array with room for more behind them.
  OrderIds extended(std::span<const std::uint64_t> more) const {
    if (more.empty()) return *this;
    if (block_) {
      Counts* counts = counts_of(block_);
      const std::uint32_t capacity = capacity_of(block_);
      // An array made whole has every id written, and no room.
      const std::uint32_t claimed = counts ? counts->claimed.load(std::memory_order_acquire) : capacity;
      const std::size_t there = claimed - size_;  // ids already behind this list
      const std::size_t same = std::min(there, more.size());
      // Ids being written by another extension are not read: the list is copied instead.
      const bool settled = !counts || counts->written.load(std::memory_order_acquire) == claimed;
      if (settled && size_ + more.size() <= capacity &&
          std::equal(more.begin(), more.begin() + static_cast<std::ptrdiff_t>(same), ids(block_) + size_)) {
        const auto want = static_cast<std::uint32_t>(size_ + more.size());
        std::uint32_t expected = claimed;
        if (want <= claimed ||
            (counts && counts->claimed.compare_exchange_strong(expected, want, std::memory_order_acq_rel))) {
          if (want > claimed) {
            std::copy(more.begin() + static_cast<std::ptrdiff_t>(there), more.end(), ids(block_) + claimed);
            counts->written.store(want, std::memory_order_release);
          }
          OrderIds out(*this);
          out.size_ = want;
          return out;
        }
      }
    }
    const std::size_t n = size_ + more.size();
    OrderIds out;
    out.block_ = make(n, n + n / 4 + kRoomAtLeast);
    out.size_ = static_cast<std::uint32_t>(n);
    std::copy(more.begin(), more.end(), std::copy(begin(), end(), ids(out.block_)));
    return out;
  }

  friend bool operator==(const OrderIds& a, const OrderIds& b) {
    return (a.block_ == b.block_ && a.size_ == b.size_) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const OrderIds& a, const std::vector<std::uint64_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Room made behind the ids of a list that is extended, at the least: a few live fills' worth.
  static constexpr std::size_t kRoomAtLeast = 16;

  // An array's head. Most arrays are a closed round's ids, made whole and never extended: they
  // keep only this. One made by `extended` keeps room behind its ids and, behind the room, its
  // `Counts` (`kRoom` set in `capacity`).
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t capacity;
  };
  static_assert(sizeof(Block) == sizeof(std::uint64_t));
  // The array's first `claimed` ids belong to a list or are being written for one; the first
  // `written` are written and never change again.
  struct Counts {
    std::atomic<std::uint32_t> claimed;
    std::atomic<std::uint32_t> written;
  };
  static constexpr std::uint32_t kRoom = std::uint32_t{1} << 31;
  static std::uint64_t* ids(Block* b) { return reinterpret_cast<std::uint64_t*>(b + 1); }
  static std::uint32_t capacity_of(const Block* b) { return b->capacity & ~kRoom; }
  static Counts* counts_of(Block* b) {
    return (b->capacity & kRoom) ? reinterpret_cast<Counts*>(ids(b) + capacity_of(b)) : nullptr;
  }

  OrderIds(const std::uint64_t* ids_in, std::size_t n) : block_(make(n, n)), size_(static_cast<std::uint32_t>(n)) {
    if (block_) std::copy(ids_in, ids_in + n, ids(block_));
  }
  // An array of `capacity` ids whose first `n` the caller writes (with room and its counts when
  // `capacity` is larger); none for no ids.
  static Block* make(std::size_t n, std::size_t capacity) {
    if (n == 0) return nullptr;
    const bool room = capacity > n;
    void* raw = ::operator new(sizeof(Block) + capacity * sizeof(std::uint64_t) + (room ? sizeof(Counts) : 0));
    auto* b = ::new (raw) Block{{1}, static_cast<std::uint32_t>(capacity) | (room ? kRoom : 0)};
    const auto used = static_cast<std::uint32_t>(n);
    if (room) ::new (ids(b) + capacity) Counts{{used}, {used}};
    return b;
  }
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
    size_ = 0;
  }
  Block* block_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace quillmarch::kline_overlay
