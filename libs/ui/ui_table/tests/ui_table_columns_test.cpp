/*
 * Checks the column helpers at their limits and on values that are not finite.
 */
#include <limits>

#include <gtest/gtest.h>

#include <ui_table/columns.hpp>

namespace {

using namespace ui_table;

TEST(UiTableColumns, SortCycleAndWidths) {
  EXPECT_EQ(next_sort(Sort::Unsorted), Sort::Descending);
  EXPECT_EQ(next_sort(Sort::Descending), Sort::Ascending);
  EXPECT_EQ(next_sort(Sort::Ascending), Sort::Unsorted);
  EXPECT_EQ(next_sort(Sort::NotSortable), Sort::NotSortable);

  // The maximum keeps its default, so 500 passes unchanged and infinity ends at the largest float.
  ColumnDef c;
  c.min_width = 56;
  EXPECT_EQ(clamp_width(c, 5), 56);
  EXPECT_EQ(clamp_width(c, 500), 500);
  EXPECT_EQ(clamp_width(c, std::numeric_limits<float>::infinity()), std::numeric_limits<float>::max());
  EXPECT_EQ(clamp_width(c, std::numeric_limits<float>::quiet_NaN()), 56);

  EXPECT_EQ(to_pixels(12.4), 12);
  // Limited to 536870911, a quarter of the int range, in both directions; NaN becomes 0 rather
  // than reaching the integer conversion.
  EXPECT_EQ(to_pixels(std::numeric_limits<float>::max()), std::numeric_limits<int>::max() / 4);
  EXPECT_EQ(to_pixels(-1e300), -(std::numeric_limits<int>::max() / 4));
  EXPECT_EQ(to_pixels(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
