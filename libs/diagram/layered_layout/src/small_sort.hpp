// Stable sorting of the short lists placing and ordering sort by the thousand.
#pragma once

#include <algorithm>
#include <iterator>
#include <utility>

namespace layered_layout::layout::util {

// Same result as std::stable_sort (for a strict weak order). Short ranges, the usual
// case for neighbour lists, are sorted by insertion, which spares std::stable_sort's
// buffer allocation.
template <class It, class Less>
void stable_sort_small(It first, It last, Less less) {
  if (last - first > 16) {
    std::stable_sort(first, last, less);
    return;
  }
  if (first == last) return;
  for (It i = std::next(first); i != last; ++i) {
    auto value = std::move(*i);
    It j = i;
    for (; j != first && less(value, *std::prev(j)); --j) *j = std::move(*std::prev(j));
    *j = std::move(value);
  }
}

}  // namespace layered_layout::layout::util
