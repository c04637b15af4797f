/*
 * Paints one calendar month and turns pointer events into day clicks, hovering and tooltips.
 * set_month compares the new cells with the shown ones, and hover compares the cell left with the
 * cell entered; both pass the rectangles that changed to repaint_cells. That adds them to the kept
 * image's stale region and asks Qt for a repaint, so paintEvent redraws just those parts before it
 * copies the image to the widget. cell_rect and cell_at map between index and position in opposite
 * directions, and painting, clicks and tooltips all rest on their agreeing.
 */
#include "month_grid_view.hpp"

#include <cmath>
#include <vector>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "cells_view.hpp"
#include "tones.hpp"

namespace quillmarch::smart_money::positions {

ButtonLook day_look(const CalendarDayCell& c) {
  ButtonLook l;
  l.text = c.label;
  l.border = c.border;
  l.background = c.background;
  l.text_ink = c.text;
  l.hover_background = c.background.tone == Tone::None ? Ink{Tone::Overlay, 0.08F} : c.background;
  l.weight = c.weight;
  l.radius = kCalendarCellRadiusPx;
  l.elide = false;  // one or two digits, or "今": always inside 26 px
  return l;
}

MonthGridView::MonthGridView(std::uint32_t index, QWidget* parent) : QWidget(parent) {
  setObjectName(q(element_name("sm-date-calendar-month", index)));
  setFixedSize(kSidePx, kSidePx);
  setMouseTracking(true);
  // An id is the month index times 100 plus row times 10 plus column: index 1 and cell 16 give
  // 122. Row and column reach 56 at most, so months never share an id. set_month later replaces
  // these ids with those of the month it is given.
  for (std::size_t i = 0; i < month_.cells.size(); ++i)
    month_.cells[i].id_index = index * 100 + static_cast<std::uint32_t>(i / 7 * 10 + i % 7);
}

QRect MonthGridView::cell_rect(std::size_t i) {
  const int cell = static_cast<int>(kCalendarCellPx);
  // Row 0 is the weekday row, so the cells start one pitch down: cell 16 is column 2 of the third
  // week and stands at x 60, y 90.
  return {static_cast<int>(i % 7) * kPitchPx, static_cast<int>(i / 7 + 1) * kPitchPx, cell, cell};
}

QRect MonthGridView::weekday_rect(std::size_t d) {
  const int cell = static_cast<int>(kCalendarCellPx);
  return {static_cast<int>(d) * kPitchPx, 0, cell, cell};
}

std::optional<std::size_t> MonthGridView::cell_at(QPoint p) const {
  // Negative x has to go before the division, which rounds toward zero and would put -5 into
  // column 0.
  if (p.x() < 0 || p.y() < kPitchPx) return std::nullopt;
  const auto col = static_cast<std::size_t>(p.x() / kPitchPx);
  const auto row = static_cast<std::size_t>(p.y() / kPitchPx - 1);
  if (col >= 7 || row >= 6) return std::nullopt;
  const std::size_t i = row * 7 + col;
  // The gaps between cells belong to none.
  if (!cell_rect(i).contains(p)) return std::nullopt;
  return i;
}

QString MonthGridView::cell_name(std::size_t i) const {
  return q(element_name("sm-date-calendar-day", month_.cells.at(i).id_index));
}

std::optional<std::size_t> MonthGridView::cell_named(std::string_view name) const {
  for (std::size_t i = 0; i < month_.cells.size(); ++i)
    if (element_name("sm-date-calendar-day", month_.cells[i].id_index) == name) return i;
  return std::nullopt;
}

void MonthGridView::set_month(const CalendarMonthView& month) {
  QRegion dirty;
  for (std::size_t i = 0; i < month.cells.size(); ++i) {
    const CalendarDayCell& a = month_.cells[i];
    const CalendarDayCell& b = month.cells[i];
    if (a.label != b.label || a.border != b.border || a.background != b.background || a.text != b.text ||
        a.weight != b.weight)
      dirty += cell_rect(i);
  }
  // Taken even when no cell looks different, since day, tooltip and id are not compared above and
  // may have changed.
  month_ = month;
  if (!dirty.isEmpty()) repaint_cells(dirty);
}

void MonthGridView::paint_weekdays(QPainter& p) {
  QFont f = cell_font(CellFont::Default, kExtraSmallPx);
  f.setWeight(QFont::Normal);
  p.setFont(f);
  p.setPen(colour_of(Ink{Tone::Muted}));
  for (std::size_t d = 0; d < kCalendarWeekdays.size(); ++d)
    p.drawText(weekday_rect(d), Qt::AlignCenter, q(kCalendarWeekdays[d]));
}

void MonthGridView::paint_cells(QPainter& p, const QRect& area, qreal dpr) const {
  if (area.intersects(QRect(0, 0, kSidePx, static_cast<int>(kCalendarCellPx)))) paint_weekdays(p);
  for (std::size_t i = 0; i < month_.cells.size(); ++i) {
    const QRect r = cell_rect(i);
    if (!area.intersects(r)) continue;
    // Each cell is drawn in its own coordinates, as a day widget drew itself.
    p.save();
    p.translate(r.topLeft());
    paint_button(p, QRect(QPoint(0, 0), r.size()), day_look(month_.cells[i]), hovered_ == i, dpr);
    p.restore();
  }
}

// The key names tones rather than colours. That is enough because paintEvent drops the kept looks
// whenever the sampled colours or the pixel ratio change.
MonthGridView::CellKey MonthGridView::cell_key(std::size_t i) const {
  const CalendarDayCell& c = month_.cells[i];
  const auto ink = [](const Ink& k) { return std::pair{static_cast<int>(k.tone), k.alpha}; };
  return {c.label, ink(c.border), ink(c.background), ink(c.text), c.weight, hovered_ == i};
}

void MonthGridView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const qreal dpr = devicePixelRatioF();
  const QColor ground = colour_of(Ink{Tone::PanelBg});
  // The grid stands on the popup's panel background; where that is not opaque, it is drawn
  // straight onto what lies beneath.
  if (ground.alpha() != 255) {
    // Once the ground is opaque again, the next paint finds no image and builds one with the whole
    // widget stale.
    drawn_.reset();
    paint_cells(p, e->rect(), dpr);
    return;
  }
  std::array<QRgb, 8> tones{};
  for (std::size_t t = 0; t < tones.size(); ++t) tones[t] = colour_of(static_cast<Tone>(t + 1)).rgba();
  if (!drawn_ || drawn_->tones != tones || drawn_->image.devicePixelRatio() != dpr) {
    QImage image(QSize(kSidePx, kSidePx) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    drawn_.emplace();
    drawn_->image = std::move(image);
    drawn_->tones = tones;
    drawn_->stale = rect();
  }
  if (!drawn_->stale.isEmpty()) {
    // Each cell's look is drawn once on the panel background and copied after that.
    QPainter cache(&drawn_->image);
    // Keeps the ground fill to the stale parts; without the clip it would wipe cells that the loop
    // below skips.
    cache.setClipRegion(drawn_->stale);
    cache.fillRect(rect(), ground);
    const QRect area = drawn_->stale.boundingRect();
    if (area.intersects(QRect(0, 0, kSidePx, static_cast<int>(kCalendarCellPx)))) paint_weekdays(cache);
    // A look seen before is copied; a new one is drawn in place and kept from there (the cells
    // never overlap, so its square holds only its own drawing).
    auto& kept = drawn_->cells;
    // Squares are copied on whole device pixels only.
    const bool keep = dpr == std::floor(dpr);
    std::vector<std::pair<std::size_t, CellKey>> fresh;
    for (std::size_t i = 0; i < month_.cells.size(); ++i) {
      const QRect r = cell_rect(i);
      if (!drawn_->stale.intersects(r)) continue;
      CellKey key = cell_key(i);
      if (const auto it = keep ? kept.find(key) : kept.end(); it != kept.end()) {
        cache.drawImage(r.topLeft(), it->second);
        continue;
      }
      cache.save();
      cache.translate(r.topLeft());
      paint_button(cache, QRect(QPoint(0, 0), r.size()), day_look(month_.cells[i]), hovered_ == i, dpr);
      cache.restore();
      if (keep) fresh.emplace_back(i, std::move(key));
    }
    cache.end();
    if (kept.size() + fresh.size() > 512) kept.clear();  // a few months' worth of looks
    // Two cells with the same new look are both drawn in this pass; emplace then keeps the first
    // square and ignores the second.
    for (auto& [i, key] : fresh) {
      const QRect r = cell_rect(i);
      // The copied rectangle counts in device pixels: at a ratio of 2, cell 16 is the 52 px square
      // at 120, 180.
      QImage cell = drawn_->image.copy(QRect(r.topLeft() * dpr, r.size() * dpr));
      cell.setDevicePixelRatio(dpr);
      kept.emplace(std::move(key), std::move(cell));
    }
    drawn_->stale = QRegion();
  }
  p.drawImage(QPoint(0, 0), drawn_->image);
}

void MonthGridView::repaint_cells(const QRegion& cells) {
  // Regions must be made of whole cell rectangles. paintEvent copies a cell's full square after
  // drawing under the stale clip, and a half-stale cell would be kept with old pixels under its
  // new key.
  if (drawn_) drawn_->stale += cells;
  update(cells);
}

void MonthGridView::hover(std::optional<std::size_t> cell) {
  if (cell == hovered_) return;
  if (hovered_) repaint_cells(cell_rect(*hovered_));
  hovered_ = cell;
  if (hovered_) {
    repaint_cells(cell_rect(*hovered_));
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

QString MonthGridView::tool_tip_at(QPoint p) const {
  const auto cell = cell_at(p);
  if (!cell || month_.cells[*cell].tooltip.empty()) return {};
  return Qt::convertFromPlainText(q(month_.cells[*cell].tooltip));
}

bool MonthGridView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString tip = tool_tip_at(help->pos());
    if (!tip.isEmpty()) {
      QToolTip::showText(help->globalPos(), tip, this, cell_rect(*cell_at(help->pos())));
    } else {
      QToolTip::hideText();
      e->ignore();
    }
    return true;
  }
  return QWidget::event(e);
}

void MonthGridView::mouseMoveEvent(QMouseEvent* e) { hover(cell_at(e->position().toPoint())); }

void MonthGridView::leaveEvent(QEvent*) { hover(std::nullopt); }

// The grid outlives its popup's closing: the next opening starts with nothing hovered or pressed.
void MonthGridView::hideEvent(QHideEvent*) {
  // Going through hover also resets the cursor and marks the cell stale, so the kept image does
  // not show the old highlight at the next opening.
  hover(std::nullopt);
  pressed_.reset();
}

void MonthGridView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressed_ = cell_at(e->position().toPoint());
}

void MonthGridView::mouseReleaseEvent(QMouseEvent* e) {
  const auto cell = cell_at(e->position().toPoint());
  const bool click = e->button() == Qt::LeftButton && pressed_ && cell == pressed_;
  // Cleared on the release of any button and before the callback, so one press gives at most one
  // click.
  pressed_.reset();
  if (click && click_) click_(month_.cells[*cell].day);
}

}  // namespace quillmarch::smart_money::positions
