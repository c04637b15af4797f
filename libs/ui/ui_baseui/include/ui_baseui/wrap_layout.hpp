#pragma once
// A line of items that continues on further lines when the width runs out: every item keeps
// its own size, at least one item stands on each line, and the height follows the width.
#include <QLayout>
#include <QWidget>

#include <ui_baseui/item_list_layout.hpp>

namespace ui_baseui {

class WrapLayout final : public ItemListLayout {
 public:
  struct Options {
    int hspacing = 0;
    int vspacing = 0;
    // Where an item lower than its line stands in it: Qt::AlignTop or Qt::AlignVCenter.
    Qt::Alignment line_alignment = Qt::AlignTop;
    // The least height for any width, the margins included.
    int min_height = 0;
    // A hidden widget that keeps its size when hidden takes its widget's own size hint, not
    // the size its item would have shown.
    bool hidden_at_widget_hint = false;
    // The size hint: true, the shown items side by side on one line, and the minimum size the
    // largest item's size hint; false, both the largest item's minimum size.
    bool hint_one_line = true;
  };

  explicit WrapLayout(Options options, QWidget* parent = nullptr);

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  // Places the items inside `rect` (when `apply`); returns the height they take.
  int arrange(const QRect& rect, bool apply) const;

  Options options_;
};

}  // namespace ui_baseui
