#pragma once
// The compact fill, and the snapshot's fills by identity held as shared immutable fills in
// shared chunks.
//
// Why it exists: every panel showing a wallet keeps its own snapshot and copies it before a
// live update changes it while anyone else (a repaint's body, an event) holds it. With the fills
// in one std::map that copy made a node per fill and held every fill again in every copy: on a
// followed wallet with the positions panel, the overview and the chart open each live fill cost
// 1.6 KB of heap over its holders and each update copied the wallet's whole history. Here a copy
// of the table shares its chunks and each fill is one `shared_ptr<const CompactFill>`: a change
// copies only the chunk it touches (when another table still holds it) and replaces a fill by a
// new one, so a fill is never changed in place while anyone else can read it, and one fill is
// held once by all the tables that hold it. The chunks' pointers are a `ChunkSpine`: a copy
// shares those of all but the last few chunks by one pointer (chunk_spine.hpp says why).
//
// It reads as the std::map it replaces (ascending identities; `[id, fill]` when iterated); the
// iterator hands out an (identity, fill reference) pair by value.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <interned_text/label.hpp>

#include <quillmarch/smart_money/chunk_spine.hpp>

namespace quillmarch::smart_money::data {

// The texts are `Label`s: each distinct one held once (interned_text/label.hpp).
struct CompactFill {
  interned_text::Label coin;
  interned_text::Label side;  // "B" is a buy, every other text a sell
  interned_text::Label dir;
  std::uint64_t time_ms = 0;
  double px = 0;
  double sz = 0;
  double start_position = 0;
  double closed_pnl = 0;
  double fee = 0;
  std::uint64_t oid = 0;
  std::uint64_t tid = 0;
  bool crossed = false;
  friend bool operator==(const CompactFill&, const CompactFill&) = default;
};

using SharedFill = std::shared_ptr<const CompactFill>;

class FillMap {
  struct Entry {
    std::uint64_t id = 0;
    SharedFill fill;
  };
  // Changed only while this table alone holds it (see `writable`).
  using Chunk = std::vector<Entry>;
  using Chunks = ChunkSpine<Chunk, 4>;

 public:
  // Fills appended in identity order fill a chunk up to this many; a chunk grown past twice
  // as many by inserts in its middle is split.
  static constexpr std::size_t kChunk = 128;

  using key_type = std::uint64_t;
  using mapped_type = CompactFill;
  using value_type = std::pair<std::uint64_t, const CompactFill&>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FillMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type v;
      const value_type* operator->() const { return &v; }
    };

    const_iterator() = default;
    value_type operator*() const {
      const Entry& e = entry();
      return {e.id, *e.fill};
    }
    pointer operator->() const { return {**this}; }
    // The fill itself, to be shared by another table.
    const SharedFill& shared() const { return entry().fill; }
    const_iterator& operator++() {
      if (++at_ == rows_->size()) next_chunk();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.at_ == b.at_;
    }

   private:
    friend class FillMap;
    // Out of line, so that `++` within a chunk stays small enough for its callers to inline.
    void next_chunk();
    const_iterator(const Chunks* chunks, std::size_t chunk, std::size_t at)
        : chunks_(chunks), rows_(chunk < chunks->size() ? (*chunks)[chunk].get() : nullptr), chunk_(chunk), at_(at) {}
    const Entry& entry() const { return (*rows_)[at_]; }
    const Chunks* chunks_ = nullptr;
    const Chunk* rows_ = nullptr;  // chunk `chunk_`'s entries (none at the end)
    std::size_t chunk_ = 0, at_ = 0;
  };
  using iterator = const_iterator;

  FillMap() = default;
  FillMap(std::initializer_list<std::pair<std::uint64_t, CompactFill>> fills);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {&chunks_, 0, 0}; }
  const_iterator end() const { return {&chunks_, chunks_.size(), 0}; }
  const_iterator find(std::uint64_t id) const;
  // As `find`, searched from `from` on: every identity held before `from` is below `id`. A
  // walk through ascending identities (a coin's fills) passes each chunk once instead of
  // searching the whole table for every identity.
  const_iterator find_from(const_iterator from, std::uint64_t id) const;
  bool contains(std::uint64_t id) const { return find(id) != end(); }
  // The fill held under the identity; throws std::out_of_range when none is.
  const CompactFill& at(std::uint64_t id) const;
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  // Adds the fill unless the identity is held; the held or added fill, and whether it was added.
  std::pair<const_iterator, bool> try_emplace(std::uint64_t id, CompactFill fill);
  std::pair<const_iterator, bool> emplace(std::uint64_t id, CompactFill fill) {
    return try_emplace(id, std::move(fill));
  }
  // The hint is not needed: an identity above every held one is appended at once.
  const_iterator emplace_hint(const_iterator, std::uint64_t id, CompactFill fill) {
    return try_emplace(id, std::move(fill)).first;
  }
  // Adds the fill, or puts it in the place of the one held under its identity.
  std::pair<const_iterator, bool> insert_or_assign(std::uint64_t id, CompactFill fill);
  // The same with a fill another table holds, shared rather than copied.
  std::pair<const_iterator, bool> insert_shared(std::uint64_t id, SharedFill fill, bool replace);

  // Drops the fill; the number dropped (0 or 1), or the place after the dropped one.
  std::size_t erase(std::uint64_t id);
  const_iterator erase(const_iterator at);
  // The fill under the identity (a default one added when none is) as a fill of this table's
  // own to change: the one held is replaced by a copy first, so that no other holder of it
  // sees the change. The reference lasts until the table next changes.
  CompactFill& operator[](std::uint64_t id);

  friend bool operator==(const FillMap& a, const FillMap& b);

  // Whether this table is `older` with entries appended after all of its own: the same shared
  // fills under the same identities in the same places, then only higher identities. With it,
  // the place of the first appended entry (end() when none). The chunks both tables share are
  // compared by pointer (the older chunks' shared array at once) and only the one chunk an append
  // copied entry by entry, so the answer costs a few comparisons instead of a walk through the
  // table.
  std::pair<bool, const_iterator> appended_to(const FillMap& older) const;

 private:
  // The first chunk from `first` on whose last identity is not below `id` (the number of chunks
  // if none).
  std::size_t chunk_for(std::uint64_t id, std::size_t first = 0) const;
  // The fill under `id` in chunk `c` (none when `c` is past the last), searched for from row `at`.
  const_iterator find_in(std::size_t c, std::size_t at, std::uint64_t id) const;
  bool above_all(std::uint64_t id) const { return !chunks_.empty() && chunks_.back()->back().id < id; }
  Chunk& writable(std::size_t chunk);
  // The place of chunk `c`'s first entry.
  const_iterator chunk_start(std::size_t c) const { return {&chunks_, c, 0}; }
  const_iterator place(std::uint64_t id, SharedFill fill, bool replace, bool& added);

  Chunks chunks_;
  std::size_t size_ = 0;
};

// Drops the fills `pred` takes (it is given each `[id, fill]`); the number dropped.
template <class Pred>
std::size_t erase_if(FillMap& fills, Pred pred) {
  std::size_t n = 0;
  for (auto it = fills.begin(); it != fills.end();) {
    if (pred(*it)) {
      it = fills.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

}  // namespace quillmarch::smart_money::data
