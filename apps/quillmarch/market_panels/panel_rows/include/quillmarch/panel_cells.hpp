#pragma once
// Where the cells of a painted table row stand, without Qt: the layout the panels' header and
// rows both draw from, and that tests read.
#include <array>
#include <cstddef>

namespace quillmarch::panel_rows {

// The place of one cell in a row: its left edge and width, in the row's coordinates.
struct CellSpan {
  int x;
  int width;
  bool operator==(const CellSpan&) const = default;
};

// The cells of a table row, left to right, at most `kMaxCells` of them.
inline constexpr std::size_t kMaxCells = 10;
struct CellSpans {
  std::array<CellSpan, kMaxCells> at{};
  std::size_t count = 0;
  const CellSpan& operator[](std::size_t i) const { return at[i]; }
  std::size_t size() const { return count; }
};

// A table row of fixed-width cells. The first `first_right` cells follow each other from the
// left padding, each after its own gap; the rest stand side by side against the right padding,
// but never closer than `min_gap` after the cell before them. A row too narrow for that first
// narrows the cells that allow it (a `min_width` below their width: cells whose text keeps to
// their left and leaves room), the rightmost first. So no two cells overlap at any width; a row
// narrower than `min_width()` is laid out at that width and scrolls sideways (see
// scroll_sideways), the header with it. Header and rows draw from the same spans.
struct Columns {
  struct Cell {
    int width;
    int gap_before = 0;
    int min_width = 0;  // 0: the cell keeps its width
  };
  std::array<Cell, kMaxCells> cells{};
  std::size_t count = 0;
  std::size_t first_right = 0;  // `count` when every cell follows from the left
  int left_pad = 8;
  int right_pad = 8;
  int min_gap = 0;

  CellSpans spans(int width) const;
  int min_width() const;
};

}  // namespace quillmarch::panel_rows
