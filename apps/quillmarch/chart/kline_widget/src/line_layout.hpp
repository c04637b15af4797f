#pragma once
// A one-line layout that never squeezes its widgets: each keeps the width it asks for, centred
// in the line's height, and once the width runs out the rest are moved out of sight whole.
// A narrow panel thus shows fewer values instead of cut ones ("3013" left of a price "30135"
// reads as another price). The line asks for no width of its own, so it never widens the panel.
#include <algorithm>

#include <QLayout>
#include <QWidget>
#include <vector>

namespace quillmarch::kline_widget {

class LineLayout final : public QLayout {
 public:
  LineLayout(QWidget* parent, int margin, int spacing) : QLayout(parent) {
    setContentsMargins(margin, 0, margin, 0);
    setSpacing(spacing);
  }
  ~LineLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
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

 private:
  std::vector<QLayoutItem*> items_;
};

}  // namespace quillmarch::kline_widget
