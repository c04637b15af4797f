#pragma once
// A one-line layout that never squeezes its widgets: each keeps the width it asks for, centred
// in the line's height, and once the width runs out the rest are moved out of sight whole.
// A narrow panel thus shows fewer values instead of cut ones ("3013" left of a price "30135"
// reads as another price). The line asks for no width of its own, so it never widens the panel.
#include <algorithm>

#include <QWidget>

#include <ui_baseui/item_list_layout.hpp>

namespace quillmarch::kline_widget {

class LineLayout final : public ui_baseui::ItemListLayout {
 public:
  LineLayout(QWidget* parent, int margin, int spacing) : ui_baseui::ItemListLayout(parent) {
    setContentsMargins(margin, 0, margin, 0);
    setSpacing(spacing);
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  QSize minimumSize() const override {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    int w = 0, h = 0;
    bool first = true;
    for (const QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint();
      w += s.width() + (first ? 0 : spacing());
      h = std::max(h, s.height());
      first = false;
    }
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    bool room = true;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint();
      const int y = area.y() + (area.height() - s.height()) / 2;
      room = room && x + s.width() <= area.right() + 1;
      // Past the line's end: out of sight, at its own size.
      item->setGeometry(room ? QRect(x, y, s.width(), s.height()) : QRect(rect.right() + 1, y, s.width(), s.height()));
      x += s.width() + spacing();
    }
  }
};

}  // namespace quillmarch::kline_widget
