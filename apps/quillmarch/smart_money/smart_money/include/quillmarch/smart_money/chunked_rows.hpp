#pragma once
// A list of a snapshot's rows held as shared arrays (chunks) one after another: a copy of the
// list shares every chunk, and a list made again after a small change (`with_front`) shares the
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
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money/changed_through_edit.hpp>

namespace quillmarch::smart_money::data {

// The chunks are the chart's own list of them (`list()`): handing the rows to the chart, copying
// the list and making a new one whose front changed cost the front, not a step per chunk of the
// whole history (kline_overlay.hpp's `SpinedList` says why).
template <class T>
class ChunkedRows : public ChangedThroughEdit<ChunkedRows<T>, T> {
 public:
  using List = kline_overlay::ChunkedList<T>;
  using Chunk = typename List::Chunk;
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename List::const_iterator;
  using iterator = const_iterator;  // reads only: a change goes through the changing members

  ChunkedRows() = default;
  ChunkedRows(std::vector<T> rows) {  // implicit: a list reads as its rows
    if (!rows.empty()) own(std::make_shared<std::vector<T>>(std::move(rows)));
  }
  ChunkedRows(std::initializer_list<T> rows) : ChunkedRows(std::vector<T>(rows)) {}
  ChunkedRows& operator=(std::vector<T> rows) { return *this = ChunkedRows(std::move(rows)); }
  ChunkedRows& operator=(std::initializer_list<T> rows) { return *this = std::vector<T>(rows); }
  // The list of these chunks in order (empty ones left out). A chunk must not be changed after:
  // lists share it.
  static ChunkedRows of_chunks(std::vector<Chunk> chunks) {
    ChunkedRows out;
    out.list_ = List(std::move(chunks));
    return out;
  }
  // The chunks of `front`, then those of `behind` from its `from`th on, shared as `behind`
  // shares them: what it costs is `front`.
  static ChunkedRows with_front(std::vector<Chunk> front, const ChunkedRows& behind, std::size_t from) {
    ChunkedRows out;
    out.list_ = List::with_front(std::move(front), behind.list_, from);
    return out;
  }

  // The chunks in order, for a reader that keeps them or walks them.
  const typename List::Chunks& chunks() const { return list_.chunks(); }
  // The rows as the chart's list: this very list, copied at the cost of a pointer.
  const List& list() const { return list_; }

  std::size_t size() const { return list_.size(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T& operator[](std::size_t i) const { return list_[i]; }
  // The first row's place (none when empty): the rows are not one array, so only an address
  // to hold on to, as a flat list's `data()` is to a reader that never indexes it.
  const T* data() const { return chunks().empty() ? nullptr : chunks().front()->data(); }
  const T& front() const { return chunks().front()->front(); }
  const T& back() const { return chunks().back()->back(); }

  // The rows as one array to change: the chunks copied into one of this list's own, unless the
  // list is one chunk it made itself that nobody else holds (with room for a few more rows: a
  // live update adds a row or two).
  std::vector<T>& edit() {
    const auto& chunks = list_.chunks();
    if (mine_ && chunks.size() == 1 && chunks[0].get() == mine_ && chunks[0].use_count() == 1 &&
        !list_.held_elsewhere()) {
      // Held here alone: whatever another holder read before letting go comes before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *mine_;
    }
    const std::size_t n = size();
    auto one = std::make_shared<std::vector<T>>();
    one->reserve(n + n / 64 + 4);
    for (const Chunk& c : chunks) one->insert(one->end(), c->begin(), c->end());
    own(std::move(one));
    return *mine_;
  }
  // The rows moved out (copied where anyone else holds them); the list is left empty.
  std::vector<T> take() {
    std::vector<T> out = std::move(edit());
    clear();
    return out;
  }

  void clear() {
    list_.clear();
    mine_ = nullptr;
  }
  void swap(ChunkedRows& other) noexcept {
    std::swap(list_, other.list_);
    std::swap(mine_, other.mine_);
  }

  friend bool operator==(const ChunkedRows& a, const ChunkedRows& b) { return a.list_ == b.list_; }
  friend bool operator==(const ChunkedRows& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void own(std::shared_ptr<std::vector<T>> rows) {
    mine_ = rows.get();
    list_ = List::of_one(std::move(rows));
  }

  List list_;  // no chunk empty, except one chunk emptied through edit()
  // The one chunk's rows where this list made that chunk (so may change it while nobody else
  // holds it or the list), else none.
  std::vector<T>* mine_ = nullptr;
};

template <class T, class Pred>
std::size_t erase_if(ChunkedRows<T>& rows, Pred pred) {
  if (std::none_of(rows.begin(), rows.end(), pred)) return 0;
  return std::erase_if(rows.edit(), pred);
}

}  // namespace quillmarch::smart_money::data
