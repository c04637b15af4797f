#include "body_view.hpp"

#include <algorithm>
#include <cmath>

#include <QVBoxLayout>

#include "cells_view.hpp"
#include "frame_view.hpp"
#include "virtual_list.hpp"

#include <quillmarch/smart_money/positions/scroll_track.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// The body's padding and the gap between its items (the frame's body column has them).
constexpr int kBodyPaddingPx = 12;
constexpr float kBodyGapPx = 8.0F;

}  // namespace

BodyView::BodyView(QWidget* body, QVBoxLayout* col, QWidget* before, PositionsFrame& frame, PositionsModel& model)
    : body_(body), col_(col), before_(before), frame_(frame), model_(model) {
  note_ = new NoteView(body_);
  note_->setObjectName("sm-positions-summary");
  note_->hide();
  toolbar_ = new SummaryToolbarView(body_);
  toolbar_->hide();
  col_->insertWidget(col_->indexOf(before_), note_);
  col_->insertWidget(col_->indexOf(before_), toolbar_);
}

BodyView::~BodyView() = default;

BodyView::Slot& BodyView::slot(std::size_t i) {
  while (slots_.size() <= i) {
    Slot s;
    s.title = new TitleRowView(body_);
    s.title->hide();
    s.header = VirtualList::header({}, body_);
    s.header->hide();
    // Only the positions table's headers sort; the others carry no key.
    s.header->on_sort_clicked([this](std::uint8_t key) { model_.click_position_header(key); });
    s.empty = new NoteView(body_);
    s.empty->hide();
    slots_.push_back(s);
  }
  return slots_[i];
}

VirtualList* BodyView::list_for(const BodyTable& table, Slot& s) {
  if (table.list_name.empty()) {
    if (!s.full) {
      s.full = new VirtualList({}, body_);
      s.full->setObjectName(QString());
      s.full->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      // Its rows stand apart as the body's other items do.
      s.full->set_row_gap(kBodyGapPx);
      s.full->hide();
    }
    return s.full;
  }
  for (std::uint8_t t = 0; t < kTabCount; ++t) {
    const auto tab = static_cast<SmartMoneyTab>(t);
    if (virtual_list_suffix(tab) == table.list_name) return frame_.list(tab);
  }
  return nullptr;
}

void BodyView::wire(VirtualList* list) {
  if (std::find(wired_.begin(), wired_.end(), list) != wired_.end()) return;
  wired_.push_back(list);
  // Installed once: the handler looks up what the list shows when the click comes, so a body
  // replaced by the click itself never replaces a handler while it runs.
  list->on_row_clicked([this, list](std::size_t row) { click(list, row); });
}

void BodyView::click(VirtualList* list, std::size_t row) {
  const std::shared_ptr<const TabBody> body = shown_;  // the click may replace the shown body
  if (!body) return;
  for (std::size_t i = 0; i < body->tables.size() && i < slots_.size(); ++i) {
    if (slots_[i].rows != list) continue;
    const BodyTable& t = body->tables[i];
    if (!t.action || row >= t.row_count) return;
    const RowAction action = t.action(row);
    model_.apply_row_action(action);
    return;
  }
}

void BodyView::show(std::shared_ptr<const TabBody> body) {
  if (body == shown_) return;
  shown_ = std::move(body);
  if (!shown_) {
    note_->hide();
    toolbar_->hide();
    arrange({});
    body_->setMinimumWidth(0);
    return;
  }
  const TabBody& b = *shown_;
  if (b.summary_note) note_->set(*b.summary_note);
  note_->setVisible(b.summary_note.has_value());
  if (b.summary_toolbar) toolbar_->set(*b.summary_toolbar);
  toolbar_->setVisible(b.summary_toolbar.has_value());

  std::vector<QWidget*> order;
  for (std::size_t i = 0; i < b.tables.size(); ++i) {
    const BodyTable& t = b.tables[i];
    Slot& s = slot(i);
    if (t.title) {
      s.title->set(*t.title);
      order.push_back(s.title);
    }
    s.header->set_rows(1, kHeaderRowHeightPx, [row = header_row(t.header)](std::size_t) { return row; });
    order.push_back(s.header);
    s.rows = nullptr;
    if (t.row_count == 0 && t.empty) {
      s.empty->set(*t.empty);
      order.push_back(s.empty);
      continue;
    }
    VirtualList* l = list_for(t, s);
    if (!l) continue;
    s.rows = l;
    l->set_list_id(t.list_id);
    l->set_rows(t.row_count, t.row_height, t.row);
    if (l == s.full) l->setFixedHeight(static_cast<int>(std::ceil(l->content_height())));
    wire(l);
    order.push_back(l);
  }
  for (std::size_t i = b.tables.size(); i < slots_.size(); ++i) slots_[i].rows = nullptr;
  arrange(std::move(order));
  body_->setMinimumWidth(static_cast<int>(std::ceil(b.min_width)) + 2 * kBodyPaddingPx);
}

void BodyView::arrange(std::vector<QWidget*> order) {
  if (order == arranged_) return;
  bool any_grows = false;
  for (QWidget* w : arranged_) {
    col_->removeWidget(w);
    w->hide();
    // A list out of sight lets go of its rows, and with them of the snapshot they read.
    if (std::find(order.begin(), order.end(), w) == order.end())
      if (auto* l = dynamic_cast<VirtualList*>(w)) l->set_rows(0, kRowHeightPx, {});
  }
  int at = col_->indexOf(before_);
  for (QWidget* w : order) {
    // Lists and empty notes take the height left; the rest keep their own.
    const bool grows = (dynamic_cast<VirtualList*>(w) && w->sizePolicy().verticalPolicy() != QSizePolicy::Fixed) ||
                       std::any_of(slots_.begin(), slots_.end(), [w](const Slot& s) { return s.empty == w; });
    col_->insertWidget(at++, w, grows ? 1 : 0);
    any_grows = any_grows || grows;
    w->show();
  }
  arranged_ = std::move(order);
  // The column's last item, a spacer: it keeps a body without a growing part at the top.
  col_->setStretch(col_->count() - 1, shown_ && !any_grows ? 1 : 0);
}

std::vector<BodyView::Table> BodyView::tables() const {
  std::vector<Table> out;
  if (!shown_) return out;
  for (std::size_t i = 0; i < shown_->tables.size() && i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    const BodyTable& t = shown_->tables[i];
    out.push_back(Table{t.title ? s.title : nullptr, s.header, s.rows, s.rows ? nullptr : s.empty});
  }
  return out;
}

}  // namespace quillmarch::smart_money::positions
