#pragma once
// A snapshot's sets of fill identities (`SmartMoneySnapshot::fill_ids`, `cached_fill_ids`):
// distinct identities in ascending order, kept in sorted arrays (chunks) one after another,
// each shared by the set's copies.
//
// Why it exists: the sets were ordered trees of one node per identity. On a 100,000-fill
// wallet the live-state merge of a fresh picture walked the two sets of both pictures node by
// node to add what the fresh one lacked, about 12 ms of a 40 ms merge, nearly all of it in the
// step from node to node; every copy of a picture allocated 200,000 nodes and every release
// freed them. In sorted arrays the walks are a pass over memory. One array was still copied
// whole with every copy of the picture a live update makes (two sets of 8 bytes a fill, 800 KB
// on a 50,000-fill wallet), and the stored set was compared with the seen one whole after every
// update: in chunks a copy shares the chunks, a change copies the one chunk it changes, and two
// sets sharing chunks compare those by pointer. The chunks' pointers are a `ChunkSpine`: a copy
// shares those of all but the last few chunks by one pointer (chunk_spine.hpp says why).
// The set answers as the tree did (same members in the same order, same answers to insert and
// contains); tests hold it to the tree over a table of insertions and over random ones with
// copies and merges between sets.
//
// New fills mostly carry the highest identities, so they go at the end: the last chunk is
// copied (when shared) and takes them until it is full.
//
// Each coin's list of its fill identities (`SmartMoneySnapshot::fill_ids_by_coin`) is such a set
// too, in smaller chunks (`CoinFillIds`): a live fill appended to its coin's list while the
// picture before still holds it copied the coin's whole list (1,250 identities a coin on a
// 50,000-fill wallet); now it copies the list's last chunk. The list reads as the vector it was
// (`rows()`, `[]`, `push_back`).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/chunk_spine.hpp>

namespace quillmarch::smart_money::data {

// `kChunkIds`: the identities a chunk is cut to (a change copies at most twice as many);
// `kNear`: the chunks a copy copies the pointers of (chunk_spine.hpp).
template <std::size_t kChunkIds, std::size_t kNear>
class BasicFillIdSet {
  using Chunk = std::vector<std::uint64_t>;
  using Chunks = ChunkSpine<Chunk, kNear>;

 public:
  using value_type = std::uint64_t;
  using size_type = std::size_t;

  // Reads the identities in order; a change to the set leaves its iterators invalid.
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint64_t*;
    using reference = const std::uint64_t&;
    const_iterator() = default;
    reference operator*() const { return (*rows_)[at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == rows_->size()) next_chunk();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    const_iterator& operator--() {
      if (at_ == 0) {
        *this = const_iterator(chunks_, chunk_ - 1, 0);
        at_ = rows_->size();
      }
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.at_ == b.at_;
    }

   private:
    friend class BasicFillIdSet;
    // Out of line, so that `++` within a chunk stays small enough for its callers to inline.
    void next_chunk();
    const_iterator(const Chunks* chunks, std::size_t chunk, std::size_t at)
        : chunks_(chunks), rows_(chunk < chunks->size() ? (*chunks)[chunk].get() : nullptr), chunk_(chunk), at_(at) {}
    const Chunks* chunks_ = nullptr;
    const Chunk* rows_ = nullptr;  // chunk `chunk_`'s identities (none at the end)
    std::size_t chunk_ = 0;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  BasicFillIdSet() = default;
  BasicFillIdSet(std::initializer_list<std::uint64_t> ids) { insert(ids.begin(), ids.end()); }

  const_iterator begin() const { return {&chunks_, 0, 0}; }
  const_iterator end() const { return {&chunks_, chunks_.size(), 0}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint64_t front() const { return chunks_[0]->front(); }
  std::uint64_t back() const { return chunks_.back()->back(); }
  // The `i`th identity, found by a walk over the chunks (for a reader picking one or two).
  std::uint64_t operator[](std::size_t i) const;
  // The identities, as a list of rows reads them.
  const BasicFillIdSet& rows() const { return *this; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  void reserve(std::size_t) {}

  bool contains(std::uint64_t id) const { return find(id) != end(); }
  const_iterator find(std::uint64_t id) const;

  // As a set's insert: the place of `id`, and whether it was added.
  std::pair<const_iterator, bool> insert(std::uint64_t id);
  // As a set's insert with a hint: `id` goes where it belongs whatever the hint.
  const_iterator insert(const_iterator, std::uint64_t id) { return insert(id).first; }
  // As `insert`: a list built in identity order reads as appended to.
  void push_back(std::uint64_t id) { insert(id); }
  // Adds every identity of the range (any order, repeats allowed).
  template <class It>
  void insert(It first, It last) {
    std::vector<std::uint64_t> more(first, last);
    add_unsorted(std::move(more));
  }
  // Adds the identities of `other` this set lacks; the chunks the two share are passed over.
  void insert_all(const BasicFillIdSet& other);
  // Drops `id`; the number dropped (0 or 1).
  std::size_t erase(std::uint64_t id);

  // Whether this set holds every identity of `was`; the identities it holds that `was` lacks go
  // to `added`, ascending. The chunks both hold alike from the first on are passed over: a list
  // and its copy from before an append compare in their last chunks only.
  bool holds_all_of(const BasicFillIdSet& was, std::vector<std::uint64_t>& added) const;
  // The places in this set and in `other` past the chunks both hold alike from the first on:
  // the identities before them are the same in both, one for one.
  std::pair<const_iterator, const_iterator> past_shared(const BasicFillIdSet& other) const {
    const std::size_t p = shared_front(chunks_, other.chunks_);
    return {chunk_start(p), other.chunk_start(p)};
  }

  friend bool operator==(const BasicFillIdSet& a, const BasicFillIdSet& b) { return a.equals(b); }
  friend bool operator==(const BasicFillIdSet& a, const std::vector<std::uint64_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  bool equals(const BasicFillIdSet& other) const;
  void add_unsorted(std::vector<std::uint64_t> more);
  // `more` is ascending and distinct.
  void add_sorted(const std::vector<std::uint64_t>& more);
  // The chunks from `from` on made again from `ids` (ascending), cut to full chunks.
  void replace_tail(std::size_t from, const std::vector<std::uint64_t>& ids);
  // Chunk `c` to change: copied first when another set holds it.
  Chunk& writable(std::size_t c);
  // The identities of the chunks from `c` on.
  std::vector<std::uint64_t> ids_from(std::size_t c) const;
  // The place of chunk `c`'s first identity.
  const_iterator chunk_start(std::size_t c) const { return {&chunks_, c, 0}; }
  // The first chunk whose last identity is not below `id` (the number of chunks when none).
  std::size_t chunk_for(std::uint64_t id) const;

  Chunks chunks_;  // each non-empty; the identities ascend across them
  std::size_t size_ = 0;
};

// The snapshot's seen and stored identity sets.
using FillIdSet = BasicFillIdSet<512, 4>;
// A coin's fill identities, ascending (`SmartMoneySnapshot::fill_ids_by_coin`): smaller chunks,
// since a live fill copies its coin's last one, and two chunks beside the list, since a copy of
// the snapshot copies those pointers of every coin's list.
using CoinFillIds = BasicFillIdSet<128, 2>;

}  // namespace quillmarch::smart_money::data
