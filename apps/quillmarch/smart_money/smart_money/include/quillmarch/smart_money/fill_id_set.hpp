#pragma once
// A snapshot's sets of fill identities (`SmartMoneySnapshot::fill_ids`, `cached_fill_ids`):
// distinct identities in ascending order, kept in one sorted array.
//
// Why it exists: the sets were ordered trees of one node per identity. On a 100,000-fill
// wallet the live-state merge of a fresh picture walked the two sets of both pictures node by
// node to add what the fresh one lacked, about 12 ms of a 40 ms merge, nearly all of it in the
// step from node to node; every copy of a picture allocated 200,000 nodes and every release
// freed them. In one array the walks are a pass over memory and a copy is one allocation.
// The set answers as the tree did (same members in the same order, same answers to insert and
// contains); a test holds it to the tree over a table of insertions.
//
// Inserting into the middle moves the identities after the place: new fills mostly carry the
// highest identities, so they go at the end, and the range insert merges in one pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quillmarch::smart_money::data {

class FillIdSet {
 public:
  using value_type = std::uint64_t;
  using size_type = std::size_t;
  using const_iterator = std::vector<std::uint64_t>::const_iterator;
  using iterator = const_iterator;

  FillIdSet() = default;
  FillIdSet(std::initializer_list<std::uint64_t> ids) { insert(ids.begin(), ids.end()); }
  // A copy has room for a few more identities: a set is copied with its snapshot just before a
  // live fill adds one or two, which would otherwise move the whole copy once more.
  FillIdSet(const FillIdSet& other) {
    ids_.reserve(other.ids_.size() + kCopyRoom);
    ids_.assign(other.ids_.begin(), other.ids_.end());
  }
  FillIdSet& operator=(const FillIdSet& other) {
    if (this != &other) {
      FillIdSet copy(other);
      ids_.swap(copy.ids_);
    }
    return *this;
  }
  FillIdSet(FillIdSet&&) noexcept = default;
  FillIdSet& operator=(FillIdSet&&) noexcept = default;

  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  void clear() { ids_.clear(); }
  void reserve(std::size_t n) { ids_.reserve(n); }

  bool contains(std::uint64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
  const_iterator find(std::uint64_t id) const {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    return at != ids_.end() && *at == id ? at : ids_.end();
  }

  // As a set's insert: the place of `id`, and whether it was added.
  std::pair<const_iterator, bool> insert(std::uint64_t id);
  // As a set's insert with a hint: the hint is taken when `id` belongs right before it.
  const_iterator insert(const_iterator hint, std::uint64_t id);
  // Adds every identity of the range (any order, repeats allowed).
  template <class It>
  void insert(It first, It last) {
    std::vector<std::uint64_t> more(first, last);
    if (!std::is_sorted(more.begin(), more.end())) std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    add_sorted(more);
  }
  // Adds the identities of `other` this set lacks, in one pass over the two.
  void insert_all(const FillIdSet& other) { add_sorted(other.ids_); }

  friend bool operator==(const FillIdSet&, const FillIdSet&) = default;

 private:
  // `more` is ascending and distinct.
  void add_sorted(const std::vector<std::uint64_t>& more);
  // Room for `more` identities, grown by an eighth when there is none.
  void make_room(std::size_t more);

  static constexpr std::size_t kCopyRoom = 16;
  std::vector<std::uint64_t> ids_;
};

}  // namespace quillmarch::smart_money::data
