#pragma once
// One month of the date calendar as a single painted widget: the weekday row and the 42 day
// cells drawn from their records. It stands in for 7 labels and 42 day widgets a month, whose
// creation, layout, size hints, paints and accessibility updates were most of a calendar
// opening. The cells keep what a widget gave them: their element names
// ("sm-date-calendar-day-{id}") as records with their rectangles, a click per cell (press and
// release on the same cell), the hover highlight and the pointing hand, and the tooltip.
// The drawn grid is kept as an image on the panel background and only changed cells are drawn
// again, each look of a cell drawn once and copied after that: drawing the 49 texts and cells
// was about half of an opening's paint, and an opening of the same month now blits one image.
// A test holds its pixels to the day widgets' own.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <quillmarch/smart_money/positions/calendar.hpp>

class QPainter;

namespace quillmarch::smart_money::positions {

struct ButtonLook;

// How a day cell is drawn: its inks, weight and corners; a cell without a background takes the
// overlay at 8 % under the pointer.
ButtonLook day_look(const CalendarDayCell& cell);

class MonthGridView final : public QWidget {
 public:
  // Cells stand 30 px apart (26 px with a 4 px gap), below the 26 px weekday row and its gap.
  static constexpr int kPitchPx = 30;
  static constexpr int kSidePx = 206;

  explicit MonthGridView(std::uint32_t index, QWidget* parent = nullptr);
  // Shows `month`; repaints only when a cell changed.
  void set_month(const CalendarMonthView& month);
  void on_day_click(std::function<void(DayNumber)> fn) { click_ = std::move(fn); }
  const CalendarMonthView& month() const { return month_; }

  // Cell `i` (0..41, row × 7 + column) in the widget; the weekday `d` (0 Sunday .. 6).
  static QRect cell_rect(std::size_t i);
  static QRect weekday_rect(std::size_t d);
  std::optional<std::size_t> cell_at(QPoint p) const;
  // The cell whose element name is `name`, among this month's.
  std::optional<std::size_t> cell_named(std::string_view name) const;
  QString cell_name(std::size_t i) const;
  std::optional<std::size_t> hovered() const { return hovered_; }
  // The tooltip shown for the pointer resting at `p` (rich text made from the plain tip; empty:
  // none).
  QString tool_tip_at(QPoint p) const;

  QSize sizeHint() const override { return {kSidePx, kSidePx}; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void hover(std::optional<std::size_t> cell);
  static void paint_weekdays(QPainter& p);
  void paint_cells(QPainter& p, const QRect& area, qreal dpr) const;
  // What cell `i`'s drawing depends on: label, border, background, text, weight, hovered.
  using CellKey =
      std::tuple<std::string, std::pair<int, float>, std::pair<int, float>, std::pair<int, float>, int, bool>;
  CellKey cell_key(std::size_t i) const;
  // Marks cells to be drawn again (in the kept image too) and schedules their repaint.
  void repaint_cells(const QRegion& cells);
  struct Drawn {
    QImage image;
    std::array<QRgb, 8> tones{};      // the skin's colours it was drawn in
    QRegion stale;                    // parts to draw again before the next blit
    std::map<CellKey, QImage> cells;  // each look's square as drawn
  };
  std::optional<Drawn> drawn_;
  CalendarMonthView month_;
  std::function<void(DayNumber)> click_;
  std::optional<std::size_t> hovered_;
  std::optional<std::size_t> pressed_;
};

}  // namespace quillmarch::smart_money::positions
