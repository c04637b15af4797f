#pragma once
// A set of 64-bit ids (trade ids, mostly) that holds at most a bound fixed when it is made.
//
// The trade feeds' duplicate checks remember up to 50,000 ids each and forget them all at once
// past that. As a node-based set each id cost a heap node of 32 bytes and a bucket, some 2 MB
// a set at the bound, taken a node at a time while trades arrived (a window with a few charts
// grew for its first twenty minutes) and handed back in 50,000 pieces at every clearing. Here
// the ids sit in one open-addressed table of 8-byte slots, made whole at the first insert and
// kept through clearing, so a set's memory neither grows nor churns after its first trade.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace id_set {

class IdSet {
 public:
  // Holds up to `bound` ids (at least one), the table at most two thirds full.
  explicit IdSet(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

  // True when the id was not held; it is held from now on. A new id that finds the set full
  // forgets every id first.
  bool insert(std::uint64_t id) {
    if (id == 0) {
      if (has_zero_) return false;
      if (size_ == bound_) clear();
      has_zero_ = true;
      ++size_;
      return true;
    }
    if (slots_.empty()) slots_.assign(table_size(bound_), 0);
    std::size_t i = find(id);
    if (slots_[i] == id) return false;
    if (size_ == bound_) {
      clear();
      i = find(id);
    }
    slots_[i] = id;
    ++size_;
    return true;
  }

  bool contains(std::uint64_t id) const {
    if (id == 0) return has_zero_;
    return !slots_.empty() && slots_[find(id)] == id;
  }

  // Forgets every id; the table stays made.
  void clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), 0);
    size_ = 0;
    has_zero_ = false;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // A power of two at least 1.5 times the bound (0 has no slot of its own, it is a flag).
  static std::size_t table_size(std::size_t bound) { return std::bit_ceil(bound + bound / 2 + 1); }
  // The slot holding a non-zero id, else the free slot where it would go (the table is never
  // full).
  std::size_t find(std::uint64_t id) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(id) & mask;
    while (slots_[i] != id && slots_[i] != 0) i = (i + 1) & mask;
    return i;
  }
  // Ids are often consecutive; the mix spreads them over the table.
  static std::size_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }

  std::size_t bound_;
  std::size_t size_ = 0;
  bool has_zero_ = false;
  std::vector<std::uint64_t> slots_;  // 0: free
};

}  // namespace id_set
