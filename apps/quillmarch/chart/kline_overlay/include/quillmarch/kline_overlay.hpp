#pragma once
// A tracked wallet over the candlestick chart: the rounds drawn as spans from entry to exit,
// the orders drawn as markers (grouped per bar and direction), and the round or order to frame.
// Plain records; whoever tracks wallets (Smart Money) fills them. The lists are immutable and
// shared: every chart showing a wallet, and whoever made the records, hold each record once, and
// an update that changes one coin's orders makes only that coin's list again.
//
// An order and a round are whole records of the tracked wallet, also what the chart does not
// draw (its result, fees, counts): the tracker keeps its own picture in these same records, so
// the chart shows that picture's lists as they are instead of a converted copy of each record
// (a followed wallet's every order and round held once, not twice). The chart reads only the
// members it draws.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <interned_text/label.hpp>
#include <quillmarch/kline_overlay_order_ids.hpp>

namespace quillmarch::kline_overlay {

// The records' short texts, each distinct one held once for the process.
using interned_text::Label;

// One round trip of the wallet in one coin.
struct Round {
  Label coin;
  std::optional<std::uint64_t> opened_at_ms;
  std::optional<std::uint64_t> closed_at_ms;
  std::optional<double> size;
  double entry_px = 0;
  std::optional<double> exit_px;
  std::optional<double> entry_notional;
  std::optional<double> pnl;
  std::optional<double> fees;
  std::optional<std::uint32_t> fill_count;  // closed rounds only
  // The list (a pointer and its length) comes here, where no padding goes before it, so a round
  // takes no more room than with a bare pointer (160 bytes): a wallet holds tens of thousands.
  OrderIds order_ids;             // TWAP ids for a TWAP summary round
  std::uint32_t order_count = 0;  // entries of order_ids, open or closed
  bool is_open = false;
  bool partial = false;  // only part of the round is known: its span is approximate
  bool twap_summary = false;
  bool is_long = false;
  friend bool operator==(const Round&, const Round&) = default;
};

// One order of the wallet.
struct Order {
  std::uint64_t time = 0;  // earliest fill
  Label coin;
  std::uint64_t oid = 0;
  Label side;       // side text of the earliest fill ("买入", "B", ...)
  Label action;     // merged direction hint of the fills
  Label direction;  // direction label of the hint ("开多", "平空", "加仓(多)", ...)
  double px = 0;    // size-weighted average price
  double sz = 0;
  double start_position = 0;  // the position before the order
  double end_position = 0;
  double pnl = 0;
  double fee = 0;
  std::uint32_t taker = 0;
  std::uint32_t maker = 0;
  friend bool operator==(const Order&, const Order&) = default;
};

// The types, moves and comparisons of a random-access iterator over one of these lists (`It`,
// reading items of type `E`), from its row's place in the list (`place()`), its `*`, `+=` and
// `++`: the lists' iterators differ only in how they reach a row.
template <class It, class E>
class PlacedIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = E;
  using difference_type = std::ptrdiff_t;
  using pointer = const E*;
  using reference = const E&;
  pointer operator->() const { return &*self(); }
  reference operator[](difference_type n) const { return *(self() + n); }
  It& operator-=(difference_type n) { return self() += -n; }
  It& operator--() { return self() -= 1; }
  It operator++(int) {
    It was = self();
    ++self();
    return was;
  }
  It operator--(int) {
    It was = self();
    --self();
    return was;
  }
  friend It operator+(It i, difference_type n) { return i += n; }
  friend It operator+(difference_type n, It i) { return i += n; }
  friend It operator-(It i, difference_type n) { return i -= n; }
  friend difference_type operator-(const It& a, const It& b) {
    return static_cast<difference_type>(a.place()) - static_cast<difference_type>(b.place());
  }
  friend bool operator==(const It& a, const It& b) { return a.place() == b.place(); }
  friend auto operator<=>(const It& a, const It& b) { return a.place() <=> b.place(); }

 private:
  It& self() { return static_cast<It&>(*this); }
  const It& self() const { return static_cast<const It&>(*this); }
};

// A random-access iterator over a list that reads an item by its place (`list[k]`).
template <class List, class E>
class IndexedIterator : public PlacedIterator<IndexedIterator<List, E>, E> {
 public:
  using typename PlacedIterator<IndexedIterator, E>::difference_type;
  using PlacedIterator<IndexedIterator, E>::operator++;
  IndexedIterator() = default;
  IndexedIterator(const List* list, std::size_t k) : list_(list), k_(k) {}
  const E& operator*() const { return (*list_)[k_]; }
  IndexedIterator& operator++() { return ++k_, *this; }
  IndexedIterator& operator+=(difference_type n) {
    k_ = static_cast<std::size_t>(static_cast<difference_type>(k_) + n);
    return *this;
  }
  std::size_t place() const { return k_; }

 private:
  const List* list_ = nullptr;
  std::size_t k_ = 0;
};

// An immutable list of shared items (a chunked list's chunks, or what is kept beside each of
// them) held as its newest few (the front) and, behind them, a run of one shared, immutable
// array (the spine). A copy shares the whole list, and a list made of new items followed by
// another list's items from some place on (`SpinedList(front, behind, from)`) shares that list's
// spine: both cost the front, not the whole list. Each item has a weight (a chunk's rows), summed
// so that the item holding the `i`th unit is found by halving.
//
// Why it exists: a followed wallet's rounds list is a few hundred chunks, and each live update
// made a new list whose front changed, copied it for the snapshot, the chart and the routing and
// freed each copy again, a step per 128 rounds of the whole history for each (with the walks
// that matched the chunks' facts and sums to the list chunk by chunk, at 50,000 fills about a
// sixth of an update's instructions, growing with the history). The front is what an update changes:
// the spine is made again only when the front has grown past a few items, and then once for many
// updates.
template <class E, class Weight>
class SpinedList {
 public:
  using const_iterator = IndexedIterator<SpinedList, E>;

  SpinedList() = default;
  explicit SpinedList(std::vector<E> items) {
    if (items.empty()) return;
    auto t = std::make_shared<Table>();
    if (items.size() > kFrontMost) {
      auto spine = std::make_shared<Spine>();
      spine->items.assign(std::make_move_iterator(items.begin() + kFrontKept), std::make_move_iterator(items.end()));
      spine->sum();
      items.resize(kFrontKept);
      t->spine = std::move(spine);
    }
    t->front = std::move(items);
    t->sum();
    table_ = std::move(t);
  }
  // `front`, then the items of `behind` from its `from`th on: `behind`'s spine shared.
  SpinedList(std::vector<E> front, const SpinedList& behind, std::size_t from) {
    from = std::min(from, behind.size());
    if (from == behind.size()) {
      *this = SpinedList(std::move(front));
      return;
    }
    if (front.empty() && from == 0) {
      table_ = behind.table_;
      return;
    }
    const Table& b = *behind.table_;
    auto t = std::make_shared<Table>();
    t->front = std::move(front);
    t->spine = b.spine;
    t->from = b.from;
    if (from < b.front.size())
      t->front.insert(t->front.end(), b.front.begin() + static_cast<std::ptrdiff_t>(from), b.front.end());
    else
      t->from += from - b.front.size();
    if (t->front.size() > kFrontMost) {
      // The front grown long: all but its newest few go into a new spine before the old one's
      // items, made once for the many updates that only change the newest few.
      auto spine = std::make_shared<Spine>();
      const std::size_t in_spine = t->spine ? t->spine->items.size() - t->from : 0;
      spine->items.reserve(t->front.size() - kFrontKept + in_spine);
      spine->items.assign(std::make_move_iterator(t->front.begin() + kFrontKept),
                          std::make_move_iterator(t->front.end()));
      if (t->spine)
        spine->items.insert(spine->items.end(), t->spine->items.begin() + static_cast<std::ptrdiff_t>(t->from),
                            t->spine->items.end());
      spine->sum();
      t->front.resize(kFrontKept);
      t->spine = std::move(spine);
      t->from = 0;
    }
    t->sum();
    table_ = std::move(t);
  }

  std::size_t size() const { return table_ ? table_->count : 0; }
  bool empty() const { return size() == 0; }
  // The items' weights summed, as they were when the list was made.
  std::size_t weight() const { return table_ ? table_->weight : 0; }
  const E& operator[](std::size_t k) const {
    const Table& t = *table_;
    return k < t.front.size() ? t.front[k] : t.spine->items[t.from + k - t.front.size()];
  }
  const E& front() const { return (*this)[0]; }
  const E& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The item holding unit `i` of the summed weights (below `weight()`), and `i`'s place in it.
  std::pair<std::size_t, std::size_t> locate(std::size_t i) const {
    const Table& t = *table_;
    const std::size_t in_front = t.front_ends.empty() ? 0 : t.front_ends.back();
    if (i < in_front) {
      const auto k = static_cast<std::size_t>(std::upper_bound(t.front_ends.begin(), t.front_ends.end(), i) -
                                              t.front_ends.begin());
      return {k, k == 0 ? i : i - t.front_ends[k - 1]};
    }
    const std::vector<std::size_t>& ends = t.spine->ends;
    const std::size_t j = i - in_front + (t.from == 0 ? 0 : ends[t.from - 1]);
    const auto s = static_cast<std::size_t>(
        std::upper_bound(ends.begin() + static_cast<std::ptrdiff_t>(t.from), ends.end(), j) - ends.begin());
    return {t.front.size() + s - t.from, s == 0 ? j : j - ends[s - 1]};
  }

  // Whether the two are one list: copies of each other, not two lists of equal items.
  bool same_as(const SpinedList& other) const { return table_ == other.table_; }
  // Whether a copy of this list is held elsewhere.
  bool held_elsewhere() const { return table_ && table_.use_count() > 1; }

  friend bool operator==(const SpinedList& a, const SpinedList& b) {
    return a.same_as(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const SpinedList& a, const std::vector<E>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Items a front holds at most before it goes into a spine, and those it keeps then.
  static constexpr std::size_t kFrontMost = 16;
  static constexpr std::size_t kFrontKept = 4;

  struct Spine {
    std::vector<E> items;
    std::vector<std::size_t> ends;  // the weights of items[0, k] summed, for each k
    void sum() {
      ends.resize(items.size());
      std::size_t at = 0;
      for (std::size_t k = 0; k < items.size(); ++k) ends[k] = at += Weight{}(items[k]);
    }
  };
  struct Table {
    std::vector<E> front;
    std::vector<std::size_t> front_ends;  // as a spine's
    std::shared_ptr<const Spine> spine;   // none when the front is all
    std::size_t from = 0;                 // the first of the spine's items in the list
    std::size_t count = 0;
    std::size_t weight = 0;
    void sum() {
      if (spine && from == spine->items.size()) spine.reset(), from = 0;
      front_ends.resize(front.size());
      std::size_t at = 0;
      for (std::size_t k = 0; k < front.size(); ++k) front_ends[k] = at += Weight{}(front[k]);
      count = front.size() + (spine ? spine->items.size() - from : 0);
      weight = at + (spine ? spine->ends.back() - (from == 0 ? 0 : spine->ends[from - 1]) : 0);
    }
  };
  std::shared_ptr<const Table> table_;

 public:
  // A hold on the list that does not keep it: the list again while anyone else holds it.
  class Weak {
   public:
    Weak() = default;
    explicit Weak(const SpinedList& list) : table_(list.table_), empty_(!list.table_) {}
    std::optional<SpinedList> lock() const {
      SpinedList out;
      if (empty_) return out;
      out.table_ = table_.lock();
      if (!out.table_) return std::nullopt;
      return out;
    }

   private:
    std::weak_ptr<const Table> table_;
    bool empty_ = true;
  };
};

// An immutable list held as shared arrays (chunks) one after another, so that a list which
// differs from another in a few places shares the rest of its chunks with it. Reads as a
// constant list (random access). Its chunks are a `SpinedList`: a copy costs a pointer, and a
// list made of new chunks before another list's chunks from some place on costs the new ones.
template <class T>
class ChunkedList {
 public:
  using Chunk = std::shared_ptr<const std::vector<T>>;
  struct RowsOf {
    std::size_t operator()(const Chunk& c) const { return c->size(); }
  };
  using Chunks = SpinedList<Chunk, RowsOf>;

  class const_iterator : public PlacedIterator<const_iterator, T> {
   public:
    using typename PlacedIterator<const_iterator, T>::difference_type;
    using PlacedIterator<const_iterator, T>::operator++;
    const_iterator() = default;
    const T& operator*() const { return (*rows_)[at_]; }
    const_iterator& operator++() {
      ++index_;
      if (++at_ == rows_->size()) {
        at_ = 0;
        rows_ = ++k_ < list_->chunks_.size() ? list_->chunks_[k_].get() : nullptr;
      }
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      *this = list_->at_index(static_cast<std::size_t>(static_cast<difference_type>(index_) + n));
      return *this;
    }
    std::size_t place() const { return index_; }

   private:
    friend class ChunkedList;
    const_iterator(const ChunkedList* list, const std::vector<T>* rows, std::size_t k, std::size_t at,
                   std::size_t index)
        : list_(list), rows_(rows), k_(k), at_(at), index_(index) {}
    const ChunkedList* list_ = nullptr;
    const std::vector<T>* rows_ = nullptr;  // chunk `k_`'s
    std::size_t k_ = 0;
    std::size_t at_ = 0;
    std::size_t index_ = 0;
  };

  ChunkedList() = default;
  ChunkedList(std::vector<T> items) {  // implicit: a list reads as its items
    if (!items.empty()) chunks_ = Chunks(std::vector<Chunk>{std::make_shared<std::vector<T>>(std::move(items))});
  }
  ChunkedList(std::initializer_list<T> items) : ChunkedList(std::vector<T>(items)) {}
  // The chunks in order; empty ones are left out.
  explicit ChunkedList(std::vector<Chunk> chunks) : chunks_(without_empty(std::move(chunks))) {}
  // The one chunk, kept even when empty: its one holder may fill it in place later.
  static ChunkedList of_one(Chunk chunk) {
    ChunkedList out;
    out.chunks_ = Chunks(std::vector<Chunk>{std::move(chunk)});
    return out;
  }
  // The chunks of `front` (empty ones left out), then `behind`'s from its `from`th on, sharing
  // what `behind` shares of them.
  static ChunkedList with_front(std::vector<Chunk> front, const ChunkedList& behind, std::size_t from) {
    ChunkedList out;
    out.chunks_ =
        Chunks(without_empty(std::move(front)), behind.chunks_, behind.empty() ? behind.chunks_.size() : from);
    return out;
  }

  // One chunk's list reads its size from the chunk: its one holder may change it in place.
  std::size_t size() const { return chunks_.size() == 1 ? chunks_[0]->size() : chunks_.weight(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return {this, chunks_.empty() ? nullptr : chunks_[0].get(), 0, 0, 0}; }
  const_iterator end() const { return {this, nullptr, chunks_.size(), 0, size()}; }
  const T& operator[](std::size_t i) const {
    if (chunks_.size() == 1) return (*chunks_[0])[i];
    const auto [k, at] = chunks_.locate(i);
    return (*chunks_[k])[at];
  }
  void clear() { chunks_ = Chunks(); }
  const Chunks& chunks() const { return chunks_; }
  // Whether the two are one list (copies of each other), not two lists of equal rows.
  bool same_as(const ChunkedList& other) const { return chunks_.same_as(other.chunks_); }
  // A hold on the list that does not keep it (nor its chunks): the list again while anyone else
  // holds it.
  class Weak {
   public:
    Weak() = default;
    explicit Weak(const ChunkedList& list) : chunks_(list.chunks_) {}
    std::optional<ChunkedList> lock() const {
      auto chunks = chunks_.lock();
      if (!chunks) return std::nullopt;
      ChunkedList out;
      out.chunks_ = std::move(*chunks);
      return out;
    }

   private:
    typename Chunks::Weak chunks_;
  };
  // Whether a copy of this list is held elsewhere.
  bool held_elsewhere() const { return chunks_.held_elsewhere(); }

  friend bool operator==(const ChunkedList& a, const ChunkedList& b) {
    return a.same_as(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static std::vector<Chunk> without_empty(std::vector<Chunk> chunks) {
    std::erase_if(chunks, [](const Chunk& c) { return !c || c->empty(); });
    return chunks;
  }
  const_iterator at_index(std::size_t i) const {
    if (i >= size()) return end();
    if (chunks_.size() == 1) return {this, chunks_[0].get(), 0, i, i};
    const auto [k, at] = chunks_.locate(i);
    return {this, chunks_[k].get(), k, at, i};
  }
  Chunks chunks_;
};

// An immutable list that changes at its end (a wallet's orders of one coin, oldest first): its
// items in chunks of `kChunkRows` behind one shared array of the chunks (the spine), then the
// newest in a tail of their own. A copy shares it all; a list made again from some place on
// (`change_from`) shares the spine's chunks before that place and copies the rest, which at the
// end of the list is the tail. Reads as a constant list (`size`, `[]`, random-access iterators).
//
// Why it exists: each live fill changes a coin's newest order or two, and the list was one
// array, copied whole on every fill while the chart and the picture before held it (45,000 of an
// update's 583,000 instructions at 50,000 fills, against 3,600 at 2,000: it grew with the
// history). Now a change copies the tail or the chunk it falls in and what follows, and the spine
// is made again once the tail has grown a chunk's rows past what it keeps.
template <class T>
class TailList {
 public:
  static constexpr std::size_t kChunkShift = 6;
  static constexpr std::size_t kChunkRows = std::size_t{1} << kChunkShift;
  // Rows the tail keeps when it is cut into chunks: a change to the newest orders stays in it.
  static constexpr std::size_t kTailKept = 8;

  using const_iterator = IndexedIterator<TailList, T>;
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  TailList() = default;
  TailList(std::vector<T> items) {  // implicit: a list reads as its items
    if (!items.empty()) own(std::move(items)), settle();
  }
  TailList(std::initializer_list<T> items) : TailList(std::vector<T>(items)) {}
  // The items as they are, shared with whoever holds them (the list's tail until it changes).
  explicit TailList(std::shared_ptr<const std::vector<T>> items) {
    if (items && !items->empty()) tail_ = std::move(items);
  }

  std::size_t size() const { return in_spine() + (tail_ ? tail_->size() : 0); }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t k) const {
    const std::size_t split = in_spine();
    return k < split ? (*(*spine_)[k >> kChunkShift])[k & (kChunkRows - 1)] : (*tail_)[k - split];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }
  void clear() { *this = TailList(); }

  // Whether the two are one list (copies of each other), not two lists of equal items.
  bool same_as(const TailList& other) const {
    return spine_ == other.spine_ && full_ == other.full_ && tail_ == other.tail_;
  }
  // Changes the list from `place` on: `change(rest, from)` is handed the items from `from` (the
  // first row of the chunk holding `place`, or of the tail) to the end as an array of this list's
  // own, to change as it likes; the items before `from` stay as they are, shared. The array is
  // the list's tail itself where nobody else holds it, else a copy.
  template <class Change>
  void change_from(std::size_t place, Change&& change) {
    std::vector<T>& rest = rest_from(place);
    change(rest, in_spine());
    settle();
  }
  // The whole list as one array of its own to change as one likes (copied where anyone else holds
  // it). It stays one array until the next `change_from`.
  std::vector<T>& edit() { return rest_from(0); }

  // A hold on the list that does not keep it: the list again while anyone else holds it.
  class Weak {
   public:
    Weak() = default;
    explicit Weak(const TailList& list)
        : spine_(list.spine_),
          tail_(list.tail_),
          full_(list.full_),
          spined_(list.spine_ != nullptr),
          tailed_(list.tail_ != nullptr) {}
    std::optional<TailList> lock() const {
      TailList out;
      out.full_ = full_;
      if (spined_ && !(out.spine_ = spine_.lock())) return std::nullopt;
      if (tailed_ && !(out.tail_ = tail_.lock())) return std::nullopt;
      return out;
    }

   private:
    std::weak_ptr<const std::vector<std::shared_ptr<const std::vector<T>>>> spine_;
    std::weak_ptr<const std::vector<T>> tail_;
    std::size_t full_ = 0;
    bool spined_ = false, tailed_ = false;
  };

  friend bool operator==(const TailList& a, const TailList& b) {
    return a.same_as(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const TailList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  using Chunk = std::shared_ptr<const std::vector<T>>;
  using Spine = std::vector<Chunk>;

  std::size_t in_spine() const { return full_ << kChunkShift; }
  void own(std::vector<T> items) {
    auto t = std::make_shared<std::vector<T>>(std::move(items));
    mine_ = t.get();
    tail_ = std::move(t);
  }
  // The items from the chunk holding `place` on, as the list's own tail (the chunks from there
  // left out of the list).
  std::vector<T>& rest_from(std::size_t place) {
    const std::size_t c = std::min(place >> kChunkShift, full_);
    if (c == full_ && tail_ && tail_.get() == mine_ && tail_.use_count() == 1) {
      // Held here alone: whatever another holder read before letting go comes before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *mine_;
    }
    std::vector<T> rest;
    const std::size_t tail_rows = tail_ ? tail_->size() : 0;
    rest.reserve(((full_ - c) << kChunkShift) + tail_rows + kTailKept);
    for (std::size_t k = c; k < full_; ++k) rest.insert(rest.end(), (*spine_)[k]->begin(), (*spine_)[k]->end());
    if (tail_) rest.insert(rest.end(), tail_->begin(), tail_->end());
    full_ = c;
    if (full_ == 0) spine_.reset();
    own(std::move(rest));
    return *mine_;
  }
  // The tail's older rows cut into chunks once it holds a chunk's rows past what it keeps.
  void settle() {
    if (tail_ && tail_->empty()) tail_.reset(), mine_ = nullptr;
    const std::size_t rows = tail_ ? tail_->size() : 0;
    if (rows < kChunkRows + kTailKept) return;
    const std::size_t cut = (rows - kTailKept) >> kChunkShift;
    auto spine = std::make_shared<Spine>();
    spine->reserve(full_ + cut);
    if (spine_) spine->assign(spine_->begin(), spine_->begin() + static_cast<std::ptrdiff_t>(full_));
    // The tail's rows [from, to) into `into`: moved where this list alone holds the tail.
    const bool movable = tail_.get() == mine_ && tail_.use_count() == 1;
    const auto take = [&](std::size_t from, std::size_t to, std::vector<T>& into) {
      const auto at = [](auto& rows, std::size_t k) { return rows.begin() + static_cast<std::ptrdiff_t>(k); };
      if (movable)
        into.assign(std::make_move_iterator(at(*mine_, from)), std::make_move_iterator(at(*mine_, to)));
      else
        into.assign(at(*tail_, from), at(*tail_, to));
    };
    for (std::size_t k = 0; k < cut; ++k) {
      auto chunk = std::make_shared<std::vector<T>>();
      take(k << kChunkShift, (k + 1) << kChunkShift, *chunk);
      spine->push_back(std::move(chunk));
    }
    std::vector<T> kept;
    kept.reserve(rows - (cut << kChunkShift) + kChunkRows);
    take(cut << kChunkShift, rows, kept);
    spine_ = std::move(spine);
    full_ += cut;
    own(std::move(kept));
  }

  std::shared_ptr<const Spine> spine_;          // none when the tail is all
  std::size_t full_ = 0;                        // the spine's first `full_` chunks are the list's
  std::shared_ptr<const std::vector<T>> tail_;  // none when empty
  std::vector<T>* mine_ = nullptr;              // the tail's rows where this list made the tail, else none
};

// The orders of a wallet by coin, each coin's list shared.
struct OrdersByCoin : std::map<std::string, TailList<Order>> {
  using std::map<std::string, TailList<Order>>::map;
  OrdersByCoin() = default;
  OrdersByCoin(std::map<std::string, std::vector<Order>> lists) {  // implicit, as the map it reads as
    for (auto& [coin, orders] : lists) emplace(coin, TailList<Order>(std::move(orders)));
  }
  friend bool operator==(const OrdersByCoin& a, const OrdersByCoin& b) {
    return static_cast<const std::map<std::string, TailList<Order>>&>(a) ==
           static_cast<const std::map<std::string, TailList<Order>>&>(b);
  }
};

// A round to frame and highlight.
struct RoundFocus {
  std::optional<std::uint64_t> span_start_ms;
  std::optional<std::uint64_t> span_end_ms;
  std::string wallet;
  std::string note;
  std::string coin;
  std::vector<std::uint64_t> order_ids;  // empty for a TWAP summary round
  friend bool operator==(const RoundFocus&, const RoundFocus&) = default;
};

// An order to frame and highlight.
struct OrderFocus {
  std::string wallet;
  std::string note;
  std::string coin;
  std::int64_t time_ms = 0;
  std::uint64_t oid = 0;
  friend bool operator==(const OrderFocus&, const OrderFocus&) = default;
};

// Everything drawn of one wallet, with an optional round to frame.
struct Overlay {
  std::string wallet;
  std::string note;
  ChunkedList<Round> rounds;
  OrdersByCoin orders_by_coin;
  std::optional<RoundFocus> focus;
  friend bool operator==(const Overlay&, const Overlay&) = default;
};

// A chart that takes a tracked wallet's overlay and focus: what whoever tracks wallets reaches.
// Each call replaces what it names and repaints.
class OverlaySink {
 public:
  virtual ~OverlaySink() = default;
  // Highlights one round and frames it once its coin is shown and its time is loaded.
  virtual void set_wallet_round_focus(const RoundFocus& focus) = 0;
  // Highlights one order (and the round holding it) and frames it the same way.
  virtual void set_wallet_order_focus(const OrderFocus& focus) = 0;
  // Replaces the whole overlay (a new wallet replaces the old one's); the chart keeps the
  // overlay's shared lists as they are.
  virtual void set_wallet_overlay(Overlay overlay) = 0;
  virtual void clear_wallet_overlay() = 0;
};

}  // namespace quillmarch::kline_overlay
