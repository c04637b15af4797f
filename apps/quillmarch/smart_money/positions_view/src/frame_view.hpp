#pragma once
// The panel's frame widgets: the header row (tab strip, account switch, toolbar toggles), the
// account popover with the address input, and the scroll area holding the tab body. Made once;
// `show` restyles them in place from the model's state.
#include <array>
#include <functional>

#include <QFrame>

#include <quillmarch/smart_money/positions/frame.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmarch::smart_money::positions {

class HoverText;

class PositionsFrame {
 public:
  PositionsFrame(QWidget* body, PositionsModel& model);

  void show(const PositionsPanelState& state);
  QLineEdit* input() const { return input_; }

 private:
  PositionsModel& model_;
  QWidget* header_ = nullptr;
  std::array<QPushButton*, kTabCount> tabs_{};
  QPushButton* switch_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* switch_text_ = nullptr;
  bool shown_open_ = false;
  std::array<QPushButton*, 3> toggles_{};  // grouping, round filter, hide other contracts
  std::array<QLabel*, 3> boxes_{};
  std::array<QLabel*, 3> labels_{};
  std::array<HoverText*, 3> hovers_{};
  HoverText* switch_hover_ = nullptr;
  QFrame* popover_ = nullptr;
  QLabel* account_ = nullptr;
  QPushButton* close_ = nullptr;
  QLineEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* placeholder_ = nullptr;
};

}  // namespace quillmarch::smart_money::positions
