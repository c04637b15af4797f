#pragma once
// The chunk pointers of the snapshot's chunked containers (the fill table, the identity sets,
// each coin's identity list): the last few held beside the container, those before them in one
// array shared by the container's copies.
//
// Why it exists: a live update copies the snapshot while a panel still holds the one before.
// With each container's chunk pointers in a vector of its own, that copy copied every pointer
// (and counted every chunk once more, and again when the copy went): about 390 chunks of the
// fill table on a 50,000-fill wallet, so an update's cost grew with the wallet's history. Here
// a copy shares the array of the older chunks by one pointer and copies only the last few,
// where appends go. When the places beside the container are full, the older half of them
// moves into the array (copied first while anyone else holds it: once every few chunks'
// worth of appends). A change among the older chunks makes the array the container's own first
// (copied when shared), so no other holder sees it.
//
// A chunk is held by one container alone when its pointer's count is 1 once the array holding
// it is that container's own: `slot` makes it so before it hands out a chunk's pointer.
//
// Why this is not a `kline_overlay::SpinedList` (the rounds list's chunks, shared the same way):
// a spined list is immutable, newest item first, copied by one pointer, made anew for every
// change (a new front before another list's items) and keeps its items' weights summed to find a
// row. These containers change in place, at the end or anywhere (`slot`, `insert`, `erase`,
// `truncate`), hand out a chunk's pointer to change when no one else holds the chunk, and keep
// no weights. Measured on 390 chunks (instructions, a copy and a change of the last chunk's
// pointer): about 275 here against about 1,240 as a new spined list (its table and front made
// again each time); a bare copy about 150 here (95 with two chunks beside) against 23. A live
// update makes about five such changes (the fill table's last chunk twice, each identity set's
// and its coin's list's once) and one snapshot copy, which copies 43 of these containers (every
// coin's identity list): as spined lists that is about 2,000 instructions more an update. The
// rounds list is made anew and copied several times an update, which a spined list suits. A
// core under both would hold two sets of operations side by side, with the index turned round
// for one.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace quillmarch::smart_money::data {

template <class Chunk, std::size_t kNear>
class ChunkSpine {
  static_assert(kNear >= 2, "the last chunk and at least one more stay beside the container");

 public:
  using Ptr = std::shared_ptr<Chunk>;

  std::size_t size() const { return older_size() + near_n_; }
  bool empty() const { return size() == 0; }
  const Ptr& operator[](std::size_t c) const {
    const std::size_t f = older_size();
    return c < f ? (*older_)[c] : near_[c - f];
  }
  const Ptr& back() const { return (*this)[size() - 1]; }

  // The pointer of chunk `c`, to be replaced, or its chunk changed in place when the count says
  // no one else holds it.
  Ptr& slot(std::size_t c) {
    const std::size_t f = older_size();
    return c < f ? own_older()[c] : near_[c - f];
  }

  void push_back(Ptr chunk) {
    if (near_n_ == kNear) retire();
    near_[near_n_++] = std::move(chunk);
  }
  // Puts `chunk` before the chunk now at `c`.
  void insert(std::size_t c, Ptr chunk) {
    if (c >= older_size() && near_n_ == kNear) retire();
    const std::size_t f = older_size();
    if (c < f) {
      auto& older = own_older();
      older.insert(older.begin() + static_cast<std::ptrdiff_t>(c), std::move(chunk));
      return;
    }
    std::move_backward(near_.begin() + static_cast<std::ptrdiff_t>(c - f),
                       near_.begin() + static_cast<std::ptrdiff_t>(near_n_),
                       near_.begin() + static_cast<std::ptrdiff_t>(near_n_ + 1));
    near_[c - f] = std::move(chunk);
    ++near_n_;
  }
  void erase(std::size_t c) {
    const std::size_t f = older_size();
    if (c < f) {
      auto& older = own_older();
      older.erase(older.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
      std::move(near_.begin() + static_cast<std::ptrdiff_t>(c - f + 1),
                near_.begin() + static_cast<std::ptrdiff_t>(near_n_),
                near_.begin() + static_cast<std::ptrdiff_t>(c - f));
      near_[--near_n_].reset();
    }
    keep_last_near();
  }
  // Keeps the first `n` chunks.
  void truncate(std::size_t n) {
    const std::size_t f = older_size();
    if (n >= f) {
      while (near_n_ > n - f) near_[--near_n_].reset();
      return;
    }
    while (near_n_ > 0) near_[--near_n_].reset();
    if (older_.use_count() > 1) {
      older_ = std::make_shared<std::vector<Ptr>>(older_->begin(), older_->begin() + static_cast<std::ptrdiff_t>(n));
    } else {
      own_older().resize(n);
    }
    keep_last_near();
  }
  void clear() { *this = ChunkSpine(); }

  // How many chunks from the first on both hold alike (the very same chunk at the same place):
  // the older chunks' array, when both hold the same one, is passed over at once.
  friend std::size_t shared_front(const ChunkSpine& a, const ChunkSpine& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t p = a.older_ == b.older_ ? std::min(a.older_size(), n) : 0;
    while (p < n && a[p] == b[p]) ++p;
    return p;
  }

 private:
  std::size_t older_size() const { return older_ ? older_->size() : 0; }

  // The older chunks' array to change: copied first when another container holds it.
  std::vector<Ptr>& own_older() {
    if (!older_) {
      older_ = std::make_shared<std::vector<Ptr>>();
    } else if (older_.use_count() > 1) {
      auto copy = std::make_shared<std::vector<Ptr>>();
      copy->reserve(older_->size() + kNear);
      copy->assign(older_->begin(), older_->end());
      older_ = std::move(copy);
    } else {
      // Held here alone: whatever another holder read before letting go comes before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *older_;
  }
  // The older half of the chunks beside the container joins the array.
  void retire() {
    constexpr std::size_t kMoved = kNear - kNear / 2;
    auto& older = own_older();
    for (std::size_t i = 0; i < kMoved; ++i) older.push_back(std::move(near_[i]));
    std::move(near_.begin() + kMoved, near_.begin() + static_cast<std::ptrdiff_t>(near_n_), near_.begin());
    for (std::size_t i = near_n_ - kMoved; i < near_n_; ++i) near_[i].reset();
    near_n_ -= kMoved;
  }
  // The last chunk stays beside the container, where appends change it without copying the
  // array; an array left empty goes.
  void keep_last_near() {
    if (near_n_ == 0 && older_size() > 0) {
      auto& older = own_older();
      near_[0] = std::move(older.back());
      older.pop_back();
      near_n_ = 1;
    }
    if (older_ && older_->empty()) older_.reset();
  }

  std::shared_ptr<std::vector<Ptr>> older_;  // none while every chunk is beside the container
  std::array<Ptr, kNear> near_{};
  std::size_t near_n_ = 0;
};

}  // namespace quillmarch::smart_money::data
