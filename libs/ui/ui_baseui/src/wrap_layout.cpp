/*
 * Lays items out in rows from left to right, starting a new row when the next item does not fit.
 * One routine both measures and places, so the height reported for a width matches the rows that
 * setGeometry() makes at that width.
 */
#include <ui_baseui/wrap_layout.hpp>

#include <algorithm>

namespace ui_baseui {

namespace {

// Whether `item` takes a place, and at what size.
bool measure(const QLayoutItem* item, bool hidden_at_widget_hint, QSize& size) {
  // On false the size is left unwritten, so callers must skip the item before reading it.
  const QWidget* w = item->widget();
  const bool kept = hidden_at_widget_hint && w && w->isHidden() && w->sizePolicy().retainSizeWhenHidden();
  if (item->isEmpty() && !kept) return false;
  size = kept ? w->sizeHint() : item->sizeHint();
  return true;
}

QSize with_margins(QSize size, const QMargins& m) { return size + QSize(m.left() + m.right(), m.top() + m.bottom()); }

}  // namespace

WrapLayout::WrapLayout(Options options, QWidget* parent) : ItemListLayout(parent), options_(options) {
  setContentsMargins(0, 0, 0, 0);
}

int WrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize WrapLayout::sizeHint() const {
  if (!options_.hint_one_line) return minimumSize();
  int w = 0, h = 0;
  QSize s;
  for (const QLayoutItem* item : items_) {
    if (!measure(item, options_.hidden_at_widget_hint, s)) continue;
    w += (w > 0 ? options_.hspacing : 0) + s.width();
    h = std::max(h, s.height());
  }
  return with_margins({w, h}, contentsMargins());
}

// With a one-line hint the minimum is the widest and tallest single item, which lets the layout
// shrink until each row holds one item.
QSize WrapLayout::minimumSize() const {
  QSize size;
  if (options_.hint_one_line) {
    QSize s;
    for (const QLayoutItem* item : items_)
      if (measure(item, options_.hidden_at_widget_hint, s)) size = size.expandedTo(s);
  } else {
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  }
  return with_margins(size, contentsMargins());
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const bool centred = options_.line_alignment.testFlag(Qt::AlignVCenter);
  int y = area.y(), height = 0;
  QSize s;
  std::size_t i = 0;
  while (i < items_.size()) {
    // One line: as many items as fit, at least one.
    int x = area.x(), line = 0;
    std::size_t end = i;
    for (; end < items_.size(); ++end) {
      if (!measure(items_[end], options_.hidden_at_widget_hint, s)) continue;
      // QRect::right() is one less than the true edge, hence the + 1: in an area 100 px wide
      // starting at 0, a 40 px item at x 60 fits and a 41 px one wraps. A row's first item is
      // accepted however wide it is, so the outer loop always advances.
      if (x > area.x() && x + s.width() > area.right() + 1) break;
      x += s.width() + options_.hspacing;
      line = std::max(line, s.height());
    }
    // Placing needs a second pass, because centring depends on the finished row height: a 20 px
    // item in a 30 px row moves down 5 px.
    if (apply) {
      x = area.x();
      for (std::size_t k = i; k < end; ++k) {
        if (!measure(items_[k], options_.hidden_at_widget_hint, s)) continue;
        items_[k]->setGeometry(QRect(QPoint(x, y + (centred ? (line - s.height()) / 2 : 0)), s));
        x += s.width() + options_.hspacing;
      }
    }
    // A line of no height takes no room.
    if (line > 0) {
      // Height ends at the last row's bottom edge, without the spacing that follows it.
      height = y + line - area.y();
      y += line + options_.vspacing;
    }
    i = end;
  }
  return std::max(height + m.top() + m.bottom(), options_.min_height);
}

}  // namespace ui_baseui
