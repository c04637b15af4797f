/*
 * Lays out, paints and drives the table from cols_, a copy of the delegate's column definitions,
 * and two scroll offsets in pixels. column_span turns a column into screen pixels; column_at,
 * row_at and resize_edge_at go back from a point, so painting and the mouse handlers agree on the
 * layout. A left press stores its state in drag_ or body_press_, later moves act on it, and the
 * release clears it and reports the result. Row counts are asked of the delegate afresh, but the
 * copied columns stay as they are until reload_columns runs.
 */
#include <algorithm>
#include <cmath>
#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>

#include <ui_table/table_view.hpp>

namespace ui_table {

namespace {

constexpr int kEdgeGrab = 4;      // pixels either side of a header edge that start a resize
constexpr int kDragSlop = 4;      // pixels a header press travels before it becomes a move
constexpr int kThumbWidth = 6;    // vertical scroll thumb
constexpr int kPaintMargin = 16;  // around a repainted rectangle, cells that reach into it

}  // namespace

TableView::TableView(TableDelegate* delegate, QWidget* parent) : QWidget(parent), delegate_(delegate) {
  setMouseTracking(true);
  // Qt does not erase the background with this attribute set, so paintEvent has to fill the whole
  // dirty area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  reload_columns();
}

void TableView::set_theme(const TableTheme& theme) {
  theme_ = theme;
  update();
}

void TableView::reload_columns() {
  // The copies are replaced outright, so a width dragged by the user survives only if the delegate
  // returns it. Fewer or narrower columns can leave scroll_x_ past the new limit, hence the clamp.
  cols_.clear();
  const std::size_t n = delegate_->column_count();
  cols_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) cols_.push_back(delegate_->column(i));
  scroll_x_ = std::clamp(scroll_x_, 0, max_scroll_x());
  update();
}

void TableView::rows_changed() {
  const std::size_t n = delegate_->row_count();
  // Selection and hover are row indexes, not identities: after a reorder they stay at the same
  // position, and they are dropped only when that position no longer exists.
  if (selected_ && *selected_ >= n) selected_.reset();
  if (hovered_ && *hovered_ >= n) hovered_.reset();
  scroll_y_ = std::clamp(scroll_y_, 0, max_scroll_y());
  update();
}

void TableView::cells_changed(std::span<const std::pair<std::size_t, std::size_t>> cells) {
  const auto [first, last] = rows_in_view();
  QRegion region;
  for (const auto& [row, column] : cells) {
    if (row < first || row >= last || column >= cols_.size()) continue;
    const int y = header_height_ + static_cast<int>(row) * row_height_ - scroll_y_;
    const auto [left, w] = column_span(column);
    // The margin matches the one in paintEvent, so a glyph overhanging the cell by up to 16 pixels
    // is refreshed on the neighbours too.
    region += QRect(left, y, w, row_height_).adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin);
  }
  if (!region.isEmpty()) update(region);
}

void TableView::set_scroll_y(int y) {
  scroll_y_ = std::clamp(y, 0, max_scroll_y());
  update();
}

int TableView::pinned_width() const {
  double w = 0;
  for (const auto& c : cols_)
    if (c.pinned_left) w += c.width;
  return to_pixels(w);
}

int TableView::content_width() const {
  double w = 0;
  for (const auto& c : cols_) w += c.width;
  return to_pixels(w);
}

int TableView::max_scroll_y() const {
  // Multiplied as double so that a huge row count cannot overflow int before to_pixels limits it.
  // With 1000 rows of 28 and a body 280 high, the limit is 28000 - 280 = 27720.
  const double total = static_cast<double>(delegate_->row_count()) * row_height_;
  return std::max(0, to_pixels(total) - std::max(0, height() - header_height_));
}

int TableView::max_scroll_x() const { return std::max(0, content_width() - width()); }

std::pair<int, int> TableView::column_span(std::size_t index) const {
  double pinned_x = 0;
  // Unpinned columns start after all pinned ones, wherever the pinned ones stand in cols_. Widths
  // are summed unrounded and rounded once per edge, so fractions do not pile up across columns.
  // Only unpinned columns subtract scroll_x_; an unknown index yields {0, 0}.
  double free_x = pinned_width();
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    const auto& c = cols_[i];
    if (c.pinned_left) {
      if (i == index) return {to_pixels(pinned_x), to_pixels(c.width)};
      pinned_x += c.width;
    } else {
      if (i == index) return {to_pixels(free_x) - scroll_x_, to_pixels(c.width)};
      free_x += c.width;
    }
  }
  return {0, 0};
}

std::optional<std::size_t> TableView::column_at(int x) const {
  const int pw = pinned_width();
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    // Left of the pinned edge, a scrolled column may lie underneath a pinned one, so it must not
    // take the hit.
    if (!cols_[i].pinned_left && x < pw) continue;
    const auto [left, w] = column_span(i);
    if (x >= left && x < left + w) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> TableView::row_at(QPoint pos) const {
  if (pos.y() < header_height_) return std::nullopt;
  // The sum is made in 64 bits, as position plus scroll could exceed int. With 28-pixel rows and
  // no scroll, y = 61 gives (61 - 28) / 28 = row 1.
  const long long r = (static_cast<long long>(pos.y()) - header_height_ + scroll_y_) / row_height_;
  if (r < 0 || static_cast<std::size_t>(r) >= delegate_->row_count()) return std::nullopt;
  return static_cast<std::size_t>(r);
}

std::optional<std::size_t> TableView::resize_edge_at(QPoint pos) const {
  if (pos.y() >= header_height_) return std::nullopt;
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    if (!cols_[i].resizable) continue;
    const auto [left, w] = column_span(i);
    // An edge scrolled beneath the pinned columns is not visible and must not be grabbed. Where
    // two edges lie within reach, the earlier column wins.
    if (!cols_[i].pinned_left && left + w < pinned_width()) continue;
    if (std::abs(pos.x() - (left + w)) <= kEdgeGrab) return i;
  }
  return std::nullopt;
}

void TableView::paint_row_cells(QPainter& p, std::size_t row, int y, bool hovered, const QRegion& dirty) {
  // A cell that ends one pixel short of the region still counts: its glyphs may reach in.
  const auto reaches = [&](int left, int w) { return dirty.intersects(QRect(left, y, w + 1, row_height_)); };
  const int pw = pinned_width();
  // Scrolling columns first, clipped right of the pinned ones; then the pinned ones on top.
  p.save();
  p.setClipRect(QRect(pw, y, std::max(0, width() - pw), row_height_));
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    if (cols_[i].pinned_left) continue;
    const auto [left, w] = column_span(i);
    // Skips columns wholly under the pinned area, beyond the right side, or away from the dirty
    // region.
    if (left + w < pw || left > width() || !reaches(left, w)) continue;
    delegate_->paint_cell(p, QRect(left, y, w, row_height_), row, i, hovered);
  }
  p.restore();
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    if (!cols_[i].pinned_left) continue;
    const auto [left, w] = column_span(i);
    if (!reaches(left, w)) continue;
    delegate_->paint_cell(p, QRect(left, y, w, row_height_), row, i, hovered);
  }
}

std::pair<std::size_t, std::size_t> TableView::rows_in_view() const {
  const int body_h = std::max(0, height() - header_height_);
  const std::size_t first = static_cast<std::size_t>(scroll_y_ / row_height_);
  // The extra two rows cover a partial row at the top and one at the bottom. A body 290 high
  // scrolled by 27 shows pixels 27 to 316, which touch rows 0 to 11: 290 / 28 + 2 = 12.
  return {first,
          std::min<std::size_t>(delegate_->row_count(), first + static_cast<std::size_t>(body_h / row_height_) + 2)};
}

void TableView::paintEvent(QPaintEvent* e) {
  // Only what the repainted rectangle touches is drawn (the painter is clipped to it anyway):
  // a translucent neighbour's small updates over the table otherwise drew every visible cell
  // several times a second. Cells and rows next to it are drawn too, for a glyph that overhangs
  // its cell.
  // The same holds for the cells a live update changed (`cells_changed`): the region is theirs.
  QRegion dirty_region;
  for (const QRect& r : e->region())
    dirty_region += r.adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin);
  const QRect dirty = dirty_region.boundingRect();
  QPainter p(this);
  p.fillRect(rect(), theme_.background);
  const std::size_t rows = delegate_->row_count();
  const int body_h = std::max(0, height() - header_height_);
  const auto [first, last] = rows_in_view();
  p.save();
  // Scrolled by 95, row 3 starts at 28 + 84 - 95 = 17, above the body, so the clip keeps it out of
  // the header.
  p.setClipRect(QRect(0, header_height_, width(), body_h));
  for (std::size_t r = first; r < last; ++r) {
    const int y = header_height_ + static_cast<int>(r) * row_height_ - scroll_y_;
    const QRect row_rect(0, y, width(), row_height_);
    if (!dirty_region.intersects(row_rect)) continue;
    const bool hovered = hovered_ == r;
    // Selected wins over hovered, and hovered over the stripe of odd rows. An empty optional
    // equals no row, so neither applies when unset.
    if (selected_ == r)
      p.fillRect(row_rect, theme_.active_row);
    else if (hovered)
      p.fillRect(row_rect, theme_.hover_row);
    else if (r % 2 == 1)
      p.fillRect(row_rect, theme_.even_row);
    p.fillRect(QRect(0, y + row_height_ - 1, width(), 1), theme_.row_border);
    if (selected_ == r) {
      p.setPen(theme_.active_border);
      p.drawRect(row_rect.adjusted(0, 0, -1, -1));
    }
    paint_row_cells(p, r, y, hovered, dirty_region);
  }
  p.restore();

  // Header.
  p.fillRect(QRect(0, 0, width(), header_height_), theme_.header_background);
  const int pw = pinned_width();
  // Pass 0 draws the scrolling headers clipped right of the pinned ones, pass 1 the pinned ones.
  // Both are skipped when the dirty area, margin included, starts below the header.
  for (int pass = 0; pass < 2 && dirty.top() < header_height_; ++pass) {
    p.save();
    if (pass == 0) p.setClipRect(QRect(pw, 0, std::max(0, width() - pw), header_height_));
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      if (cols_[i].pinned_left != (pass == 1)) continue;
      auto [left, w] = column_span(i);
      // A dragged header is only drawn shifted; the column order stays untouched until the
      // release.
      if (drag_ == Drag::Move && i == drag_col_) left += move_x_;
      const QRect cell(left, 0, w, header_height_);
      delegate_->paint_header(p, cell, i);
      // Sort indicator.
      const Sort s = cols_[i].sort;
      if (s == Sort::Ascending || s == Sort::Descending) {
        p.setPen(theme_.header_text);
        const QString mark = s == Sort::Descending ? QStringLiteral("▼") : QStringLiteral("▲");
        QFont f = p.font();
        // pointSizeF is -1 for a font sized in pixels, and the floor of 5 also covers that case.
        f.setPointSizeF(std::max(5.0, f.pointSizeF() * 0.6));
        p.setFont(f);
        const QRect ind = cols_[i].align == Align::Right ? QRect(left, 0, 10, header_height_)
                                                         : QRect(left + w - 12, 0, 10, header_height_);
        p.drawText(ind, Qt::AlignCenter, mark);
      }
    }
    p.restore();
  }
  p.fillRect(QRect(0, header_height_ - 1, width(), 1), theme_.row_border);

  // Vertical scroll thumb.
  const int max_y = max_scroll_y();
  if (max_y > 0 && body_h > 0) {
    const double total = static_cast<double>(rows) * row_height_;
    // A long table would shrink the thumb to nothing: a 280 body over 28000 pixels gives 2.8,
    // raised to 20. The position then spreads over the remaining 260, so scroll 14000 of 27720
    // puts it 131 below the header.
    const int thumb_h = std::max(20, to_pixels(body_h * (body_h / total)));
    const int thumb_y = header_height_ + to_pixels((body_h - thumb_h) * (static_cast<double>(scroll_y_) / max_y));
    p.setPen(Qt::NoPen);
    p.setBrush(theme_.scroll_thumb);
    p.drawRoundedRect(QRect(width() - kThumbWidth - 1, thumb_y, kThumbWidth, thumb_h), 3, 3);
  }
}

void TableView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  if (pos.y() < header_height_) {
    // The edge is tried first because its grab strip overlaps the cells: x = 198 lies in a column
    // spanning 100 to 200, yet starts a resize.
    if (auto edge = resize_edge_at(pos)) {
      drag_ = Drag::Resize;
      drag_col_ = *edge;
      resize_start_width_ = cols_[*edge].width;
    } else if (auto col = column_at(pos.x())) {
      drag_ = Drag::Press;
      drag_col_ = *col;
    }
    press_pos_ = pos;
    move_x_ = 0;
    return;
  }
  const auto row = row_at(pos);
  const auto col = column_at(pos.x());
  if (!row) return;
  press_pos_ = pos;
  // Recorded before the delegate is asked, so a press the cell uses can still become a cell drag
  // or end in press_ended.
  if (col) body_press_ = std::pair{*row, *col};
  if (col) {
    const auto [left, w] = column_span(*col);
    const int top = header_height_ + static_cast<int>(*row) * row_height_ - scroll_y_;
    if (delegate_->cell_pressed(*row, *col, QPoint(pos.x() - left, pos.y() - top), this)) {
      update();
      return;
    }
  }
  selected_ = row;
  update();
  if (on_row_selected) on_row_selected(*row);
}

void TableView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (drag_ == Drag::Resize) {
    auto& c = cols_[drag_col_];
    // Taken from the width at the press plus the whole travel, not step by step, so overshooting a
    // limit leaves no offset. From 100 with a maximum of 160, moving +200 gives 160 and coming
    // back to +30 gives 130.
    c.width = clamp_width(c, resize_start_width_ + static_cast<float>(pos.x() - press_pos_.x()));
    scroll_x_ = std::clamp(scroll_x_, 0, max_scroll_x());
    update();
    return;
  }
  // Up to 4 pixels of travel the press remains a click that may sort. The event that crosses the
  // limit goes on into the Move branch below, so one move is enough.
  if (drag_ == Drag::Press && cols_[drag_col_].movable && !cols_[drag_col_].pinned_left &&
      std::abs(pos.x() - press_pos_.x()) > kDragSlop)
    drag_ = Drag::Move;
  if (drag_ == Drag::Move) {
    move_x_ = pos.x() - press_pos_.x();
    update();
    return;
  }
  if (body_press_ && (e->buttons() & Qt::LeftButton) && (pos - press_pos_).manhattanLength() > kDragSlop) {
    const auto [r, c] = *body_press_;
    // Cleared before the call, so the later release does not report press_ended for a drag, and a
    // delegate that runs its own event loop cannot start it twice.
    body_press_.reset();
    delegate_->cell_dragged(r, c, this);
    return;
  }
  const auto row = row_at(pos);
  if (row != hovered_) {
    hovered_ = row;
    update();
  }
  setCursor(resize_edge_at(pos) ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TableView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (body_press_) {
    body_press_.reset();
    delegate_->press_ended();
  }
  const Drag drag = drag_;
  // Reset before the callbacks below, so the view is already idle if they call back into it.
  drag_ = Drag::None;
  const QPoint pos = e->position().toPoint();
  if (drag == Drag::Resize) {
    std::vector<float> widths;
    for (const auto& c : cols_) widths.push_back(c.width);
    if (on_widths_changed) on_widths_changed(widths);
    update();
    return;
  }
  if (drag == Drag::Press) {
    const Sort s = cols_[drag_col_].sort;
    if (s != Sort::NotSortable) {
      const Sort next = next_sort(s);
      for (auto& c : cols_)
        if (c.sort != Sort::NotSortable) c.sort = Sort::Unsorted;
      cols_[drag_col_].sort = next;
      delegate_->sort_requested(drag_col_, next);
      // A new order may change what each row shows, so the view repaints.
      rows_changed();
    }
    return;
  }
  if (drag == Drag::Move) {
    // The place is the movable, unpinned column under the pointer.
    std::optional<std::size_t> target = column_at(pos.x());
    move_x_ = 0;
    if (target && *target != drag_col_ && cols_[*target].movable && !cols_[*target].pinned_left) {
      delegate_->column_moved(drag_col_, *target);
      // Reads the order back from the delegate, which must have applied the move by the time
      // column_moved returns.
      reload_columns();
    }
    update();
  }
}

void TableView::leaveEvent(QEvent*) {
  if (hovered_) {
    hovered_.reset();
    update();
  }
}

void TableView::wheelEvent(QWheelEvent* e) {
  const QPoint d = e->angleDelta();
  // Multiplied before dividing, so small deltas still count: 30 * 28 / 40 = 21 pixels. A usual
  // notch of 120 scrolls 84 pixels, three rows.
  if (d.y() != 0) set_scroll_y(scroll_y_ - d.y() * row_height_ / 40);
  if (d.x() != 0) {
    scroll_x_ = std::clamp(scroll_x_ - d.x() / 2, 0, max_scroll_x());
    update();
  }
  e->accept();
}

void TableView::resizeEvent(QResizeEvent*) {
  scroll_y_ = std::clamp(scroll_y_, 0, max_scroll_y());
  scroll_x_ = std::clamp(scroll_x_, 0, max_scroll_x());
}

}  // namespace ui_table
