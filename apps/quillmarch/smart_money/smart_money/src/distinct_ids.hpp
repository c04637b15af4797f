#pragma once
// Identities taken once each, in the order first met: a round's orders as its fills come, a TWAP
// round's executions. Looking each new one up along the list made a round's walk quadratic in
// its length: a position held through thousands of fills took seconds to walk, and a live fill
// walks its coin's open round again. Past a few entries the list is looked up through a hash
// table of its own instead; the list comes out the same.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmarch::smart_money::data {

class DistinctIds {
 public:
  // Appends `id` to `ids` unless `ids` holds it. `ids` is the list this was last `reset` for,
  // changed since only through `add`.
  void add(std::vector<std::uint64_t>& ids, std::uint64_t id) {
    // Fills of one order usually follow each other: the last id first.
    if (!ids.empty() && ids.back() == id) return;
    if (ids.size() < kLinear && slots_.empty()) {
      for (const std::uint64_t held : ids)
        if (held == id) return;
      ids.push_back(id);
      return;
    }
    if (slots_.empty()) index(ids);
    if (!insert(id)) return;
    ids.push_back(id);
    if (ids.size() * 2 > slots_.size()) index(ids);
  }
  // A new list, not yet indexed.
  void reset() {
    slots_.clear();
    has_zero_ = false;
  }

 private:
  // Up to this many, a look along the list costs less than the table.
  static constexpr std::size_t kLinear = 16;

  static std::size_t slot_of(std::uint64_t id, std::size_t mask) {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
  }
  // Whether `id` was new (it is in the table now). 0 marks a free slot, so id 0 is kept apart.
  bool insert(std::uint64_t id) {
    if (id == 0) {
      const bool fresh = !has_zero_;
      has_zero_ = true;
      return fresh;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = slot_of(id, mask);; s = (s + 1) & mask) {
      if (slots_[s] == id) return false;
      if (slots_[s] == 0) {
        slots_[s] = id;
        return true;
      }
    }
  }
  // The table made again from `ids`, with room for as many again.
  void index(const std::vector<std::uint64_t>& ids) {
    std::size_t size = 64;
    while (size < ids.size() * 4) size *= 2;
    slots_.assign(size, 0);
    has_zero_ = false;
    for (const std::uint64_t id : ids) insert(id);
  }

  std::vector<std::uint64_t> slots_;
  bool has_zero_ = false;
};

}  // namespace quillmarch::smart_money::data
