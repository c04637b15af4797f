#pragma once
// The panel's frame widgets: the header row (tab strip, account switch, toolbar toggles), the
// account popover with the address input, and the scroll area holding the tab body. Made once;
// `show` restyles them in place from the model's state.
#include <array>
#include <functional>
#include <memory>

#include <QFrame>

#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/positions/body_cache.hpp>
#include <quillmarch/smart_money/positions/frame.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmarch::smart_money::positions {

class BodyView;
class HistoryToolbarView;
class HoverText;
class VirtualList;

class PositionsFrame {
 public:
  PositionsFrame(QWidget* body, PositionsModel& model);
  ~PositionsFrame();
  PositionsFrame(const PositionsFrame&) = delete;
  PositionsFrame& operator=(const PositionsFrame&) = delete;

  void show(const PositionsPanelState& state);
  QLineEdit* input() const { return input_; }
  HistoryToolbarView* history_toolbar() const { return history_; }
  // The tab's list, made on first use in the tab body; it keeps the model's scroll handle and
  // the fills list pages on a press and hold on its track.
  VirtualList* list(SmartMoneyTab tab);
  // The drawn tab body (its widgets and the body record shown).
  BodyView& body_view() { return *view_; }
  const BodyCache& body_cache() const { return cache_; }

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
  selectable_text::Widget* account_ = nullptr;
  QWidget* selector_ = nullptr;  // the inline form, without the switch
  selectable_text::Widget* selector_account_ = nullptr;
  QWidget* selector_input_box_ = nullptr;
  QLabel* selector_error_ = nullptr;
  QVBoxLayout* popover_col_ = nullptr;
  QPushButton* close_ = nullptr;
  QLineEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  HistoryToolbarView* history_ = nullptr;
  QLabel* placeholder_ = nullptr;
  std::array<VirtualList*, kTabCount> lists_{};
  BodyCache cache_;
  std::unique_ptr<BodyView> view_;
};

}  // namespace quillmarch::smart_money::positions
