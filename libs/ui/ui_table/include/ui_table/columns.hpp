#pragma once
// The component kit table's column descriptor and the rules its widget applies to them: the
// header sort cycle, width clamping and pixel conversion. No toolkit types here, so models that
// describe their columns stay testable without a widget.
#include <cstdint>
#include <limits>
#include <string>

namespace ui_table {

enum class Align : std::uint8_t { Left, Center, Right };

// NotSortable columns ignore header clicks; the others cycle through the three states.
enum class Sort : std::uint8_t { NotSortable, Unsorted, Descending, Ascending };

struct ColumnDef {
  std::string key;
  std::string title;
  float width = 100;
  float min_width = 20;
  float max_width = std::numeric_limits<float>::max();
  Align align = Align::Left;
  Sort sort = Sort::NotSortable;
  bool pinned_left = false;
  bool resizable = true;
  bool movable = true;
  bool selectable = true;
  friend bool operator==(const ColumnDef&, const ColumnDef&) = default;
};

// Unsorted → Descending → Ascending → Unsorted; NotSortable stays.
Sort next_sort(Sort s);
// The width held in [min_width, max_width]; a width that is not a number counts as min_width.
float clamp_width(const ColumnDef& col, float width);
// Whole pixels for a width or offset: rounds, and saturates instead of overflowing.
int to_pixels(double value);

}  // namespace ui_table
