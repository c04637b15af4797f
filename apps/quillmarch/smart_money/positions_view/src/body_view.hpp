#pragma once
// The selected tab's body inside the frame's scroll area: the text above the tables (summary
// note or summary toolbar; the history toolbar is the frame's), then per table its title, its
// header row and its rows, a virtual list, a table drawn in full, or the empty note. The
// widgets are made once and kept: a body whose shape did not change only gives the lists
// their new rows, and the body shown already (the cache's) changes nothing at all.
#include <memory>
#include <vector>

#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

class QVBoxLayout;
class QWidget;

namespace quillmarch::smart_money::positions {

class NoteView;
class PositionsFrame;
class SummaryToolbarView;
class TitleRowView;
class VirtualList;

class BodyView {
 public:
  // Draws into `col`, the frame's body column, before `before` (its placeholder).
  BodyView(QWidget* body, QVBoxLayout* col, QWidget* before, PositionsFrame& frame, PositionsModel& model);
  ~BodyView();
  BodyView(const BodyView&) = delete;
  BodyView& operator=(const BodyView&) = delete;

  // Shows `body`; none hides the body's widgets.
  void show(std::shared_ptr<const TabBody> body);
  const std::shared_ptr<const TabBody>& shown() const { return shown_; }

  // The widgets of one drawn table; absent parts are null.
  struct Table {
    TitleRowView* title = nullptr;
    VirtualList* header = nullptr;
    VirtualList* rows = nullptr;  // the list, or the table drawn in full
    NoteView* empty = nullptr;
  };
  std::vector<Table> tables() const;
  NoteView* summary_note() const { return note_; }
  SummaryToolbarView* summary_toolbar() const { return toolbar_; }

 private:
  struct Slot {
    TitleRowView* title = nullptr;
    VirtualList* header = nullptr;
    VirtualList* full = nullptr;  // made when a table of this place is drawn in full
    NoteView* empty = nullptr;
    VirtualList* rows = nullptr;  // what the shown body draws here
    bool uses_empty = false;
  };
  Slot& slot(std::size_t i);
  VirtualList* list_for(const BodyTable& table, Slot& slot);
  void wire(VirtualList* list);
  void click(VirtualList* list, std::size_t row);
  void arrange(std::vector<QWidget*> order);

  QWidget* body_;
  QVBoxLayout* col_;
  QWidget* before_;
  PositionsFrame& frame_;
  PositionsModel& model_;
  NoteView* note_ = nullptr;
  SummaryToolbarView* toolbar_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<VirtualList*> wired_;
  std::vector<QWidget*> arranged_;
  std::shared_ptr<const TabBody> shown_;
};

}  // namespace quillmarch::smart_money::positions
