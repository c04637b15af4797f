/*
 * Plain helpers behind the table's columns: the sort cycle, width limits and rounding to pixels.
 */
#include <algorithm>
#include <cmath>

#include <ui_table/columns.hpp>

namespace ui_table {

Sort next_sort(Sort s) {
  switch (s) {
    case Sort::NotSortable: return Sort::NotSortable;
    case Sort::Unsorted: return Sort::Descending;
    case Sort::Descending: return Sort::Ascending;
    case Sort::Ascending: return Sort::Unsorted;
  }
  return Sort::Unsorted;
}

float clamp_width(const ColumnDef& col, float width) {
  // NaN fails both comparisons in std::clamp and would come back unchanged.
  if (std::isnan(width)) return col.min_width;
  const float lo = col.min_width;
  // std::clamp needs lo <= hi, so a maximum below the minimum gives way to it.
  const float hi = std::max(col.min_width, col.max_width);
  return std::clamp(width, lo, hi);
}

int to_pixels(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = std::numeric_limits<int>::max() / 4;  // room for sums of a few
  constexpr double kMin = -kMax;
  return static_cast<int>(std::lround(std::clamp(value, kMin, kMax)));
}

}  // namespace ui_table
