#pragma once
// A list of a snapshot's rows held as shared arrays (chunks) one after another: a copy of the
// list shares every chunk, and a list made again after a small change (`of_chunks`) shares the
// chunks the change left alone with the list before it. It reads as a constant list in one order
// (`size`, `[]`, random-access iterators); a change through a changing member (`push_back`,
// `insert`, `erase`, ... or `edit()`) makes it one array of its own first, held elsewhere or not,
// and changes that one in place while nobody else holds it.
//
// Why it exists: the rounds list of a followed wallet was one flat array, copied whole on every
// live fill while the fills tab or the chart held the picture before it (on a wallet of 10,000
// rounds, 1.6 MB copied and freed again per fill, the largest cost of an update, and it grew with
// the history). A live fill changes only the newest few rounds at the list's front: the new list
// copies the front chunk and shares the rest.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/changed_through_edit.hpp>

namespace quillmarch::smart_money::data {

template <class T>
class ChunkedRows : public ChangedThroughEdit<ChunkedRows<T>, T> {
 public:
  using Chunk = std::shared_ptr<std::vector<T>>;
  using value_type = T;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    reference operator*() const { return (**chunk_)[at_]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() {
      ++index_;
      if (++at_ == (*chunk_)->size()) ++chunk_, at_ = 0;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --*this;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      *this = list_->at_index(static_cast<std::size_t>(static_cast<difference_type>(index_) + n));
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class ChunkedRows;
    const_iterator(const ChunkedRows* list, const Chunk* chunk, std::size_t at, std::size_t index)
        : list_(list), chunk_(chunk), at_(at), index_(index) {}
    const ChunkedRows* list_ = nullptr;
    const Chunk* chunk_ = nullptr;
    std::size_t at_ = 0;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;  // reads only: a change goes through the changing members

  ChunkedRows() = default;
  ChunkedRows(std::vector<T> rows) {  // implicit: a list reads as its rows
    if (!rows.empty()) chunks_.push_back(std::make_shared<std::vector<T>>(std::move(rows)));
  }
  ChunkedRows(std::initializer_list<T> rows) : ChunkedRows(std::vector<T>(rows)) {}
  ChunkedRows& operator=(std::vector<T> rows) { return *this = ChunkedRows(std::move(rows)); }
  ChunkedRows& operator=(std::initializer_list<T> rows) { return *this = std::vector<T>(rows); }
  // The list of these chunks in order (empty ones left out). A chunk must not be changed after:
  // lists share it.
  static ChunkedRows of_chunks(std::vector<Chunk> chunks) {
    ChunkedRows out;
    std::size_t end = 0;
    for (auto& c : chunks) {
      if (!c || c->empty()) continue;
      end += c->size();
      out.chunks_.push_back(std::move(c));
      out.ends_.push_back(end);
    }
    if (out.chunks_.size() < 2) out.ends_.clear();
    return out;
  }

  // The chunks in order, for a reader that keeps them (the chart) or walks them.
  const std::vector<Chunk>& chunks() const { return chunks_; }
  std::vector<std::shared_ptr<const std::vector<T>>> shared_chunks() const { return {chunks_.begin(), chunks_.end()}; }

  std::size_t size() const {
    if (chunks_.empty()) return 0;
    return ends_.empty() ? chunks_.front()->size() : ends_.back();
  }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return {this, chunks_.data(), 0, 0}; }
  const_iterator end() const { return {this, chunks_.data() + chunks_.size(), 0, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T& operator[](std::size_t i) const {
    if (ends_.empty()) return (*chunks_.front())[i];
    const std::size_t c = chunk_of(i);
    return (*chunks_[c])[c == 0 ? i : i - ends_[c - 1]];
  }
  // The first row's place (none when empty): the rows are not one array, so only an address
  // to hold on to, as a flat list's `data()` is to a reader that never indexes it.
  const T* data() const { return chunks_.empty() ? nullptr : chunks_.front()->data(); }
  const T& front() const { return chunks_.front()->front(); }
  const T& back() const { return chunks_.back()->back(); }

  // The rows as one array to change: the chunks copied into one of this list's own, unless the
  // list is one chunk that nobody else holds (with room for a few more rows: a live update adds
  // a row or two).
  std::vector<T>& edit() {
    if (chunks_.size() == 1 && chunks_.front().use_count() == 1) {
      // Held here alone: whatever another holder read before letting go comes before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *chunks_.front();
    }
    const std::size_t n = size();
    auto one = std::make_shared<std::vector<T>>();
    one->reserve(n + n / 64 + 4);
    for (const Chunk& c : chunks_) one->insert(one->end(), c->begin(), c->end());
    chunks_.assign(1, std::move(one));
    ends_.clear();
    return *chunks_.front();
  }
  // The rows moved out (copied where anyone else holds them); the list is left empty.
  std::vector<T> take() {
    std::vector<T> out = std::move(edit());
    clear();
    return out;
  }
  // Whether anyone else holds a chunk: a change would copy it first.
  bool held_elsewhere() const {
    return std::any_of(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.use_count() > 1; });
  }

  void clear() { chunks_.clear(), ends_.clear(); }
  void swap(ChunkedRows& other) noexcept {
    chunks_.swap(other.chunks_);
    ends_.swap(other.ends_);
  }

  friend bool operator==(const ChunkedRows& a, const ChunkedRows& b) {
    return a.chunks_ == b.chunks_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const ChunkedRows& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::size_t chunk_of(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
  }
  const_iterator at_index(std::size_t i) const {
    if (i >= size()) return end();
    if (ends_.empty()) return {this, chunks_.data(), i, i};
    const std::size_t c = chunk_of(i);
    return {this, chunks_.data() + c, c == 0 ? i : i - ends_[c - 1], i};
  }

  std::vector<Chunk> chunks_;      // none empty, except one chunk emptied through edit()
  std::vector<std::size_t> ends_;  // with two chunks or more: where each one ends
};

template <class T, class Pred>
std::size_t erase_if(ChunkedRows<T>& rows, Pred pred) {
  if (std::none_of(rows.begin(), rows.end(), pred)) return 0;
  return std::erase_if(rows.edit(), pred);
}

}  // namespace quillmarch::smart_money::data
