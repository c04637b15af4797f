#pragma once
// A line of chips that continues on further lines when the panel is too narrow for it: every
// item keeps its own size (a chip's label is never cut), and the height follows the width.
#include <algorithm>
#include <vector>

#include <QWidget>

#include <ui_baseui/item_list_layout.hpp>

namespace quillmarch::smart_money::discovery {

class WrapLayout final : public ui_baseui::ItemListLayout {
 public:
  WrapLayout(int hspacing, int vspacing) : hspace_(hspacing), vspace_(vspacing) { setContentsMargins(0, 0, 0, 0); }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // One line wide: the width the items want side by side.
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (const QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint();
      w += (w > 0 ? hspace_ : 0) + s.width();
      h = std::max(h, s.height());
    }
    return {w, h};
  }
  // As narrow as the widest item.
  QSize minimumSize() const override {
    QSize size;
    for (const QLayoutItem* item : items_)
      if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    return size;
  }

 private:
  // Places the items inside `rect` (when `apply`), each line's items centred on its middle;
  // returns the height they take.
  int arrange(const QRect& rect, bool apply) const {
    int y = rect.y(), height = 0;
    std::size_t i = 0;
    while (i < items_.size()) {
      // One line: as many items as fit, at least one.
      int x = rect.x(), line = 0;
      std::size_t end = i;
      for (; end < items_.size(); ++end) {
        if (items_[end]->isEmpty()) continue;
        const QSize hint = items_[end]->sizeHint();
        if (x > rect.x() && x + hint.width() > rect.right() + 1) break;
        x += hint.width() + hspace_;
        line = std::max(line, hint.height());
      }
      if (apply) {
        x = rect.x();
        for (std::size_t k = i; k < end; ++k) {
          if (items_[k]->isEmpty()) continue;
          const QSize hint = items_[k]->sizeHint();
          items_[k]->setGeometry(QRect(QPoint(x, y + (line - hint.height()) / 2), hint));
          x += hint.width() + hspace_;
        }
      }
      if (line > 0) {
        height = y + line - rect.y();
        y += line + vspace_;
      }
      i = end;
    }
    return height;
  }

  int hspace_, vspace_;
};

}  // namespace quillmarch::smart_money::discovery
