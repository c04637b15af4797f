#pragma once
// The history toolbar above the history tables: the six time-range buttons, on Custom the
// 264 px box with the calendar icon and the date range picker, and the summary line. The
// picker's input opens the two-month calendar in the shared popover, anchored at the control
// and kept 8 px inside the window; its content is built afresh from the model's state on every
// opening and change, and a mouse release outside it closes it.
#include <array>
#include <memory>
#include <optional>

#include <QWidget>

#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

class QScrollArea;
class QLabel;

namespace quillmarch::popover {
class Popover;
}

namespace quillmarch::smart_money::positions {

class CellButton;
class NoteView;

class DateRangePicker final : public QWidget {
 public:
  DateRangePicker(PositionsModel& model, QWidget* parent = nullptr);
  ~DateRangePicker() override;
  void show_control(const DateRangePickerControl& control);
  popover::Popover* popup() const { return popup_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* build_popup();
  PositionsModel& model_;
  CellButton* input_ = nullptr;
  CellButton* clear_ = nullptr;
  QLabel* icon_ = nullptr;
  popover::Popover* popup_ = nullptr;
  std::optional<DateRangePickerControl> control_;
  bool hiding_ = false;
};

class HistoryToolbarView final : public QWidget {
 public:
  HistoryToolbarView(PositionsModel& model, QWidget* parent = nullptr);
  void show_toolbar(const HistoryToolbar& toolbar);
  DateRangePicker* picker() const { return picker_; }

 private:
  PositionsModel& model_;
  QScrollArea* strip_ = nullptr;
  std::array<CellButton*, 6> presets_{};
  QWidget* picker_box_ = nullptr;
  DateRangePicker* picker_ = nullptr;
  NoteView* summary_ = nullptr;
};

}  // namespace quillmarch::smart_money::positions
