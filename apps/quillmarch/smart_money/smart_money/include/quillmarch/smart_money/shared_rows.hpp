#pragma once
// A list of a snapshot's rows that changes at its end (a coin's orders, oldest first), held as
// the chart's own list (`kline_overlay::TailList`): copying the list (a snapshot copied before a
// change while another panel or the fills tab holds it) copies none of its rows, and the chart
// holds the very list the snapshot reads (`list()`). A change from some place on
// (`change_from`) copies the rows from the chunk holding that place to the end (for a live fill,
// the list's newest few) and shares the rest; a change through a changing member (`push_back`,
// `insert`, `erase`, ...) or `edit()` makes the whole list one array of its own first. A list
// held once is changed in place.
//
// Why it exists: a wallet's orders are among its largest lists. Held as plain vectors, each live
// update copied every coin's orders whenever the fills tab still held the picture before it, and
// the chart held a converted copy of every order (138 of the 738 bytes a followed fill cost,
// with the rounds); held as one shared array, the changed coin's list was still copied whole on
// every fill.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money/changed_through_edit.hpp>

namespace quillmarch::smart_money::data {

template <class T>
class SharedRows : public ChangedThroughEdit<SharedRows<T>, T> {
 public:
  using List = kline_overlay::TailList<T>;
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename List::const_iterator;
  using iterator = const_iterator;  // reads only: a change goes through the changing members

  SharedRows() = default;
  SharedRows(std::vector<T> rows) : list_(std::move(rows)) {}  // implicit: a list reads as its rows
  SharedRows(std::initializer_list<T> rows) : SharedRows(std::vector<T>(rows)) {}
  SharedRows(List list) : list_(std::move(list)) {}  // implicit: the chart's list reads as its rows
  SharedRows& operator=(std::vector<T> rows) {
    list_ = List(std::move(rows));
    return *this;
  }
  SharedRows& operator=(std::initializer_list<T> rows) { return *this = std::vector<T>(rows); }

  // The rows as the chart's list: this very list, copied at the cost of a pointer or two.
  const List& list() const { return list_; }
  std::vector<T> to_vector() const { return list_.to_vector(); }

  // The rows to change, as one array of this list's own (see `TailList::edit`).
  std::vector<T>& edit() { return list_.edit(); }
  // Changes the rows from `place` on (see `TailList::change_from`).
  template <class Change>
  void change_from(std::size_t place, Change&& change) {
    list_.change_from(place, std::forward<Change>(change));
  }
  // The rows moved out (copied when anyone else holds them); the list is left empty.
  std::vector<T> take() {
    std::vector<T> out = std::move(edit());
    list_.clear();
    return out;
  }

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T& operator[](std::size_t i) const { return list_[i]; }
  const T& front() const { return list_.front(); }
  const T& back() const { return list_.back(); }

  void clear() { list_.clear(); }
  void swap(SharedRows& other) noexcept { std::swap(list_, other.list_); }

  friend bool operator==(const SharedRows& a, const SharedRows& b) { return a.list_ == b.list_; }
  friend bool operator==(const SharedRows& a, const std::vector<T>& b) { return a.list_ == b; }

 private:
  List list_;
};

template <class T, class Pred>
std::size_t erase_if(SharedRows<T>& rows, Pred pred) {
  if (std::none_of(rows.begin(), rows.end(), pred)) return 0;
  return std::erase_if(rows.edit(), pred);
}

}  // namespace quillmarch::smart_money::data
