#pragma once
// The window of the most recent trade notionals behind the large-trade threshold, with its
// order kept as trades arrive. The threshold is asked after every trade; copying and sorting
// the up to 2000 notionals each time was a tenth of the busy window's trades path. Here a
// trade costs a binary search and a move of at most 2000 doubles in a sorted copy, and the
// threshold's two order statistics are read in place. The tests hold it to the sort.
#include <cstddef>
#include <vector>

namespace quillmarch::chart_tape {

class RecentNotionals {
 public:
  explicit RecentNotionals(std::size_t capacity) : capacity_(capacity) {}

  // Appends `notional`, dropping the oldest while more than the capacity remain.
  void push_back(double notional);
  // Replaces the contents with `count` copies of `notional` (the newest `capacity` of them).
  void assign(std::size_t count, double notional);
  void clear();
  // The notionals held, usable or not.
  std::size_t size() const { return size_; }
  // The notionals held, oldest first.
  std::vector<double> in_order() const;

  // The held notionals that are positive and finite, and the one at `rank` (0-based) in
  // ascending order of them (rank < usable()).
  std::size_t usable() const { return sorted_.size(); }
  double usable_at_rank(std::size_t rank) const { return sorted_[rank]; }

 private:
  std::size_t capacity_;
  std::vector<double> ring_;  // capacity_ slots once the first notional arrives
  std::size_t head_ = 0;      // the oldest
  std::size_t size_ = 0;
  std::vector<double> sorted_;  // the usable ones, ascending
};

}  // namespace quillmarch::chart_tape
