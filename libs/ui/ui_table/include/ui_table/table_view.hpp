#pragma once
// The component kit's painted table widget. It asks a delegate for its columns, its row count
// and the drawing of each header and body cell, and paints only the rows in view. Columns
// pinned to the left stay put while the rest scroll sideways. A click on a sortable header
// cycles it unsorted → descending → ascending and marks every other sortable column unsorted;
// a movable header can be dragged to another place among the movable columns; a resizable
// column's right header edge drags its width within its minimum and maximum. Clicking a row
// selects it; the row under the pointer is hovered.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <QColor>
#include <QWidget>

#include <ui_table/columns.hpp>

class QPainter;

namespace ui_table {

struct TableTheme {
  QColor background, header_background, header_text, row_border, even_row, hover_row, active_row, active_border,
      scroll_thumb_hover;
  QColor scroll_thumb{128, 128, 128, 70};
};

class TableDelegate {
 public:
  virtual ~TableDelegate() = default;
  virtual std::size_t column_count() const = 0;
  virtual std::size_t row_count() const = 0;
  virtual ColumnDef column(std::size_t index) const = 0;
  virtual void column_moved(std::size_t from, std::size_t to) = 0;
  virtual void sort_requested(std::size_t column, Sort state) = 0;
  virtual void paint_header(QPainter& p, const QRect& rect, std::size_t column) = 0;
  virtual void paint_cell(QPainter& p, const QRect& rect, std::size_t row, std::size_t column, bool hovered) = 0;
  // A left press in a body cell, `pos` relative to the cell; true when the cell used it (a
  // star toggled, a drag started), which keeps the row from being selected.
  virtual bool cell_pressed(std::size_t /*row*/, std::size_t /*column*/, QPoint /*pos*/, QWidget* /*view*/) {
    return false;
  }
  // A left press in a body cell moved past the drag distance: the cell may start a drag.
  virtual void cell_dragged(std::size_t /*row*/, std::size_t /*column*/, QWidget* /*view*/) {}
  // The left button went up after a body press that did not become a drag.
  virtual void press_ended() {}
};

class TableView : public QWidget {
 public:
  explicit TableView(TableDelegate* delegate, QWidget* parent = nullptr);

  void set_theme(const TableTheme& theme);
  const TableTheme& theme() const { return theme_; }
  // Re-reads the column definitions (after a change of the delegate's columns).
  void reload_columns();
  // The rows changed: clamps the scroll position and repaints.
  void rows_changed();
  // Only these cells (row, column) show something new, the rows and columns being the same:
  // repaints them and what reaches into or out of them, not the whole table.
  void cells_changed(std::span<const std::pair<std::size_t, std::size_t>> cells);

  int row_height() const { return row_height_; }
  int header_height() const { return header_height_; }
  int scroll_y() const { return scroll_y_; }
  // The rows a paint draws at the present scroll and size: [first, last).
  std::pair<std::size_t, std::size_t> rows_in_view() const;
  void set_scroll_y(int y);
  std::optional<std::size_t> selected_row() const { return selected_; }
  std::optional<std::size_t> hovered_row() const { return hovered_; }

  // The row at a body position, none outside the rows.
  std::optional<std::size_t> row_at(QPoint pos) const;
  // The column whose cell covers x (pinned columns first), none outside.
  std::optional<std::size_t> column_at(int x) const;
  // The left edge and width of a column on screen.
  std::pair<int, int> column_span(std::size_t index) const;

  // A row was clicked (its index among the delegate's rows).
  std::function<void(std::size_t)> on_row_selected;
  // A resize ended: the width of every column, in column order.
  std::function<void(const std::vector<float>&)> on_widths_changed;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int pinned_width() const;
  int content_width() const;
  int max_scroll_y() const;
  int max_scroll_x() const;
  std::optional<std::size_t> resize_edge_at(QPoint pos) const;
  // The row's cells that reach into `dirty`.
  void paint_row_cells(QPainter& p, std::size_t row, int y, bool hovered, const QRegion& dirty);

  TableDelegate* delegate_;
  std::vector<ColumnDef> cols_;
  TableTheme theme_;
  int row_height_ = 28;
  int header_height_ = 28;
  int scroll_y_ = 0;
  int scroll_x_ = 0;
  std::optional<std::size_t> selected_;
  std::optional<std::size_t> hovered_;
  // Header interaction in progress.
  enum class Drag { None, Press, Move, Resize };
  Drag drag_ = Drag::None;
  std::size_t drag_col_ = 0;
  QPoint press_pos_;
  float resize_start_width_ = 0;
  int move_x_ = 0;
  // Body press that may become a cell drag.
  std::optional<std::pair<std::size_t, std::size_t>> body_press_;
};

}  // namespace ui_table
