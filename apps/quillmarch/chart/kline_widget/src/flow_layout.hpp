#pragma once
// The draw rail's column flow: equal cells in columns, as many columns as the height needs.
#include <QWidget>

#include <ui_baseui/item_list_layout.hpp>

namespace quillmarch::kline_widget {

// A column of equal cells that continues in a further column when the height runs out; the
// widget it lays out is made as wide as the columns it needs.
class ColumnFlow final : public ui_baseui::ItemListLayout {
 public:
  ColumnFlow(QWidget* parent, QSize cell, int spacing, QMargins margins)
      : ui_baseui::ItemListLayout(parent), cell_(cell), space_(spacing) {
    setContentsMargins(margins);
  }
  Qt::Orientations expandingDirections() const override { return Qt::Vertical; }
  QSize sizeHint() const override { return {width_for(1), height_for_all()}; }
  QSize minimumSize() const override {
    const QMargins m = contentsMargins();
    return {width_for(columns_), m.top() + m.bottom() + cell_.height()};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QMargins m = contentsMargins();
    const int top = rect.y() + m.top();
    const int bottom = rect.bottom() - m.bottom();
    int x = rect.x() + m.left();
    int y = top;
    int cols = 1;
    for (QLayoutItem* item : items_) {
      const int h = height_of(item);
      if (y + h - 1 > bottom && y > top) {
        x += cell_.width() + space_;
        y = top;
        ++cols;
      }
      item->setGeometry(QRect(x, y, cell_.width(), h));
      y += h + space_;
    }
    if (cols != columns_) {
      columns_ = cols;
      // The owner grows or shrinks to the columns after this pass, not inside it.
      if (QWidget* w = parentWidget())
        QMetaObject::invokeMethod(
            w, [w, width = width_for(cols)] { w->setFixedWidth(width); }, Qt::QueuedConnection);
    }
  }
  int columns() const { return columns_; }

 private:
  int width_for(int cols) const {
    const QMargins m = contentsMargins();
    return m.left() + m.right() + cols * cell_.width() + (cols - 1) * space_;
  }
  // A widget of fixed height keeps it; every other item is one cell high.
  int height_of(const QLayoutItem* item) const {
    const QWidget* w = item->widget();
    return w && w->minimumHeight() == w->maximumHeight() ? w->minimumHeight() : cell_.height();
  }
  int height_for_all() const {
    const QMargins m = contentsMargins();
    int h = m.top() + m.bottom();
    for (const QLayoutItem* item : items_) h += height_of(item) + space_;
    return items_.empty() ? h : h - space_;
  }

  QSize cell_;
  int space_;
  int columns_ = 1;
};

}  // namespace quillmarch::kline_widget
