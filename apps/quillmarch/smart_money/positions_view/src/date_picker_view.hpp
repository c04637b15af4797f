#pragma once
// The history toolbar above the history tables: the six time-range buttons, on Custom the
// 264 px box with the calendar icon and the date range picker, and the summary line. The
// picker's input opens the two-month calendar in the shared popover, anchored at the control
// and kept 8 px inside the window; its content is made on the first opening and restyled in
// place from the model's state on every later opening and change (an opening costs a paint,
// not a hundred new widgets), and a mouse release outside it closes it.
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
class MonthGridView;
class NoteView;

class DateRangePicker final : public QWidget {
 public:
  DateRangePicker(PositionsModel& model, QWidget* parent = nullptr);
  ~DateRangePicker() override;
  void show_control(const DateRangePickerControl& control);
  popover::Popover* popup() const { return popup_; }
  // Makes the popup's content and shadow when the loop is next idle (once), so that the first
  // opening costs no more than later ones.
  void prepare_popup();
  // The calendar's two month grids (none before the first opening).
  std::array<MonthGridView*, 2> grids() const { return grids_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* build_popup();
  // Shows the control's presets, titles and months in the popup's widgets.
  void restyle_popup();
  PositionsModel& model_;
  CellButton* input_ = nullptr;
  CellButton* clear_ = nullptr;
  QLabel* icon_ = nullptr;
  popover::Popover* popup_ = nullptr;
  std::array<CellButton*, 3> presets_{};
  std::array<QLabel*, 2> titles_{};
  std::array<MonthGridView*, 2> grids_{};
  std::optional<DateRangePickerControl> control_;
  bool hiding_ = false;
  bool prepare_queued_ = false;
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
