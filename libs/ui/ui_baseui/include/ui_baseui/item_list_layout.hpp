#pragma once
// The item list the panels' own layouts keep: items in the order added, owned by the layout
// and deleted with it. Each layout adds only how it places them.
#include <vector>
#include <QLayout>
#include <QWidget>

namespace ui_baseui {

class ItemListLayout : public QLayout {
 public:
  explicit ItemListLayout(QWidget* parent = nullptr) : QLayout(parent) {}
  ~ItemListLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) final { items_.push_back(item); }
  int count() const final { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const final {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) final {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
  }

 protected:
  std::vector<QLayoutItem*> items_;
};

}  // namespace ui_baseui
