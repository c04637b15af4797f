#pragma once
// A layout that places its widgets left to right and wraps onto further lines when the width
// runs out; its height follows the width it is given.
#include <algorithm>
#include <QWidget>

#include <ui_baseui/item_list_layout.hpp>

namespace quillmarch::kline_widget {

class FlowLayout final : public ui_baseui::ItemListLayout {
 public:
  FlowLayout(QWidget* parent, int margin, int hspacing, int vspacing)
      : ui_baseui::ItemListLayout(parent), hspace_(hspacing), vspace_(vspacing) {
    setContentsMargins(margin, 0, margin, 0);
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }

 private:
  // Lays the items out inside `rect` (when `apply`) and returns the height they take.
  int arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int line = 0;
    for (QLayoutItem* item : items_) {
      // A hidden widget that keeps its size still takes its place in the row.
      const QWidget* w = item->widget();
      const bool keeps = w && w->isHidden() && w->sizePolicy().retainSizeWhenHidden();
      if (item->isEmpty() && !keeps) continue;
      const QSize hint = keeps ? w->sizeHint() : item->sizeHint();
      if (x + hint.width() > area.right() + 1 && line > 0) {
        x = area.x();
        y += line + vspace_;
        line = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + hspace_;
      line = std::max(line, hint.height());
    }
    // At least 30 px, centred lines otherwise.
    return std::max(y + line - rect.y() + m.bottom(), 30);
  }

  int hspace_;
  int vspace_;
};

}  // namespace quillmarch::kline_widget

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
