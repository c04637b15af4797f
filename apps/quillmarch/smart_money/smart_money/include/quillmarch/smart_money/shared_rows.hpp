#pragma once
// A list of a snapshot's rows held in one shared array: copying the list (a snapshot copied
// before a change while another panel or the fills tab holds it) copies none of its rows, and
// the chart holds the very array the snapshot reads (`shared()`). Changing a list that anyone
// else holds copies that list first; a list held once is changed in place. It reads as a
// constant vector; a change goes through a changing member (`push_back`, `insert`, `erase`, ...)
// or through `edit()`, never through a read.
//
// Why it exists: a wallet's orders and rounds are its largest lists. Held as plain vectors, each
// live update copied every coin's orders and all the rounds whenever the fills tab still held
// the picture before it, and the chart held a converted copy of every order and round (138 of
// the 738 bytes a followed fill cost). Now the copy shares the lists an update leaves alone and
// the chart draws the snapshot's own.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/changed_through_edit.hpp>

namespace quillmarch::smart_money::data {

template <class T>
class SharedRows : public ChangedThroughEdit<SharedRows<T>, T> {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;  // reads only: a change goes through the changing members

  SharedRows() = default;
  SharedRows(std::vector<T> rows)  // implicit: a list reads as its rows
      : rows_(rows.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(rows))) {}
  SharedRows(std::initializer_list<T> rows) : SharedRows(std::vector<T>(rows)) {}
  SharedRows& operator=(std::vector<T> rows) {
    *this = SharedRows(std::move(rows));
    return *this;
  }
  SharedRows& operator=(std::initializer_list<T> rows) { return *this = std::vector<T>(rows); }

  const std::vector<T>& rows() const { return rows_ ? *rows_ : none(); }
  operator const std::vector<T>&() const { return rows(); }  // NOLINT: reads as its vector

  // The rows to change: copied first when anyone else holds them, with room for a few more (a
  // live update adds a row or two to a list the chart holds: the copy takes them without
  // growing to twice its size, which the list would keep while later updates leave it alone).
  std::vector<T>& edit() {
    if (!rows_) {
      rows_ = std::make_shared<std::vector<T>>();
    } else if (rows_.use_count() > 1) {
      auto copy = std::make_shared<std::vector<T>>();
      copy->reserve(rows_->size() + rows_->size() / 64 + 4);
      copy->assign(rows_->begin(), rows_->end());
      rows_ = std::move(copy);
    } else {
      // Held here alone: whatever another holder read before letting go comes before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *rows_;
  }
  // The rows moved out (copied when anyone else holds them); the list is left empty.
  std::vector<T> take() {
    if (!rows_) return {};
    std::vector<T> out = rows_.use_count() > 1 ? *rows_ : std::move(edit());
    rows_.reset();
    return out;
  }

  // The array itself, for a reader that keeps it (none for an empty list made empty).
  std::shared_ptr<const std::vector<T>> shared() const { return rows_; }
  // Whether anyone else holds the array: a change would copy it first.
  bool held_elsewhere() const { return rows_ && rows_.use_count() > 1; }

  std::size_t size() const { return rows_ ? rows_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return rows().begin(); }
  const_iterator end() const { return rows().end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T& operator[](std::size_t i) const { return rows()[i]; }
  const T& front() const { return rows().front(); }
  const T& back() const { return rows().back(); }
  const T* data() const { return rows().data(); }

  void clear() { rows_.reset(); }
  void swap(SharedRows& other) noexcept { rows_.swap(other.rows_); }

  friend bool operator==(const SharedRows& a, const SharedRows& b) {
    return a.rows_ == b.rows_ || a.rows() == b.rows();
  }
  friend bool operator==(const SharedRows& a, const std::vector<T>& b) { return a.rows() == b; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<std::vector<T>> rows_;
};

template <class T, class Pred>
std::size_t erase_if(SharedRows<T>& rows, Pred pred) {
  if (std::none_of(rows.begin(), rows.end(), pred)) return 0;
  return std::erase_if(rows.edit(), pred);
}

}  // namespace quillmarch::smart_money::data
