// The calendar's painted month grid: the pixels the weekday labels and 42 day widgets drew,
// resting, hovered and after other ranges, and the cells' clicks, hover and names.
#include <optional>
#include <vector>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/positions/calendar.hpp>

#include "../src/cells_view.hpp"
#include "../src/month_grid_view.hpp"
#include "../src/tones.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;

// 2025-03-07, a Friday; March 2025 starts on a Saturday, so the grid starts on 23 February.
const pos::DayNumber kToday = pos::day_of_civil({2025, 3, 7});
const pos::DayNumber kMarch = pos::day_of_civil({2025, 3, 1});

// The month as the calendar drew it before: seven weekday labels and a day widget per cell,
// laid out with stretches between fixed 26 px cells.
struct WidgetGrid {
  QWidget root;
  std::vector<pos::CellButton*> cells;
  explicit WidgetGrid(const pos::CalendarMonthView& month) {
    root.setFixedWidth(static_cast<int>(pos::kCalendarColumnPx));
    auto* g = new QVBoxLayout(&root);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(4);
    auto* week = new QHBoxLayout();
    week->setSpacing(0);
    for (std::size_t d = 0; d < pos::kCalendarWeekdays.size(); ++d) {
      auto* l = new QLabel(pos::q(pos::kCalendarWeekdays[d]), &root);
      l->setTextFormat(Qt::PlainText);
      QFont f = pos::cell_font(pos::CellFont::Default, pos::kExtraSmallPx);
      f.setWeight(QFont::Normal);
      l->setFont(f);
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, pos::colour_of(pos::Ink{pos::Tone::Muted}));
      l->setPalette(pal);
      l->setFixedSize(26, 26);
      l->setAlignment(Qt::AlignCenter);
      week->addWidget(l);
      if (d + 1 < pos::kCalendarWeekdays.size()) week->addStretch(1);
    }
    g->addLayout(week);
    for (int r = 0; r < 6; ++r) {
      auto* line = new QHBoxLayout();
      line->setSpacing(0);
      for (int c = 0; c < 7; ++c) {
        auto* b = new pos::CellButton("day", &root);
        b->set_look(pos::day_look(month.cells[static_cast<std::size_t>(r * 7 + c)]));
        b->setFixedSize(26, 26);
        line->addWidget(b);
        cells.push_back(b);
        if (c < 6) line->addStretch(1);
      }
      g->addLayout(line);
    }
    root.resize(root.sizeHint());
    g->activate();
  }
};

QImage shot(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(pos::colour_of(pos::Ink{pos::Tone::PanelBg}));
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

void move_to(QWidget* w, QPoint at) {
  QMouseEvent e(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void calendar_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button,
                type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(PositionsCalendarGrid, PaintsWhatTheDayWidgetsPainted) {
  qt_testing::app();
  // Today, the two ends of a range and the days between, other days of the month and days
  // outside it; then with no range, and with a one-day range on today.
  const std::vector<std::optional<pos::DateRange>> ranges = {pos::DateRange{kMarch + 2, kMarch + 12}, std::nullopt,
                                                             pos::DateRange{kToday, std::nullopt},
                                                             pos::DateRange{kMarch - 3, kMarch + 40}};
  // One grid shows them in turn: what it keeps drawn changes where the cells change. (It keeps
  // its drawing on an opaque panel background.)
  ASSERT_EQ(pos::colour_of(pos::Ink{pos::Tone::PanelBg}).alpha(), 255);
  pos::MonthGridView grid(1);
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const pos::CalendarMonthView month = pos::calendar_month_view(kMarch, 1, kToday, ranges[k]);
    WidgetGrid old(month);
    grid.set_month(month);
    ASSERT_EQ(old.root.size(), grid.size());
    for (std::size_t i = 0; i < 42; ++i) ASSERT_EQ(old.cells[i]->geometry(), pos::MonthGridView::cell_rect(i)) << i;
    const QImage resting = shot(grid);
    EXPECT_EQ(shot(old.root), resting) << "range " << k;
    QImage blank(resting.size(), resting.format());
    blank.fill(pos::colour_of(pos::Ink{pos::Tone::PanelBg}));
    ASSERT_NE(resting, blank);
    // Hovered: a day of February, the start of the first range and today.
    for (const std::size_t i : {std::size_t{3}, std::size_t{8}, std::size_t{12}}) {
      QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
      QApplication::sendEvent(old.cells[i], &enter);
      move_to(&grid, pos::MonthGridView::cell_rect(i).center());
      EXPECT_EQ(grid.hovered(), i);
      const QImage hovered = shot(grid);
      if (month.cells[i].background.tone == pos::Tone::None) {
        EXPECT_NE(hovered, resting) << "highlighted";
      }
      EXPECT_EQ(shot(old.root), hovered) << "range " << k << " hovering " << i;
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(old.cells[i], &leave);
    }
    move_to(&grid, QPoint(1, 1));  // over the weekday row: nothing hovered
    EXPECT_EQ(shot(grid), resting);
  }
}

TEST(PositionsCalendarGrid, CellsClickHoverAndKeepTheirNames) {
  qt_testing::app();
  pos::MonthGridView grid(1);
  EXPECT_EQ(grid.objectName(), QStringLiteral("sm-date-calendar-month-1"));
  const pos::CalendarMonthView month = pos::calendar_month_view(kMarch, 1, kToday, std::nullopt);
  grid.set_month(month);
  std::vector<pos::DayNumber> clicked;
  grid.on_day_click([&](pos::DayNumber d) { clicked.push_back(d); });

  // Names: index × 100 + row × 10 + column, found back by name.
  EXPECT_EQ(grid.cell_name(0), QStringLiteral("sm-date-calendar-day-100"));
  EXPECT_EQ(grid.cell_name(41), QStringLiteral("sm-date-calendar-day-156"));
  EXPECT_EQ(grid.cell_named("sm-date-calendar-day-123"), 17u);
  EXPECT_EQ(grid.cell_named("sm-date-calendar-day-23"), std::nullopt) << "another month's cell";

  // A press and a release on one cell is a click with its day; anything else is none.
  const QPoint on_9 = pos::MonthGridView::cell_rect(9).center();
  const QPoint on_10 = pos::MonthGridView::cell_rect(10).center();
  calendar_mouse(&grid, QEvent::MouseButtonPress, on_9);
  calendar_mouse(&grid, QEvent::MouseButtonRelease, on_9);
  calendar_mouse(&grid, QEvent::MouseButtonPress, on_9);
  calendar_mouse(&grid, QEvent::MouseButtonRelease, on_10);  // dragged off to another cell
  calendar_mouse(&grid, QEvent::MouseButtonPress, on_9, Qt::RightButton);
  calendar_mouse(&grid, QEvent::MouseButtonRelease, on_9, Qt::RightButton);
  const QPoint gap(pos::MonthGridView::cell_rect(9).right() + 2, on_9.y());
  calendar_mouse(&grid, QEvent::MouseButtonPress, gap);
  calendar_mouse(&grid, QEvent::MouseButtonRelease, gap);
  const QPoint weekday = pos::MonthGridView::weekday_rect(2).center();
  calendar_mouse(&grid, QEvent::MouseButtonPress, weekday);
  calendar_mouse(&grid, QEvent::MouseButtonRelease, weekday);
  EXPECT_EQ(clicked, std::vector<pos::DayNumber>{month.cells[9].day});

  // Hover: the hand over a cell, none over a gap, cleared on leaving and on hiding.
  move_to(&grid, on_10);
  EXPECT_EQ(grid.hovered(), 10u);
  EXPECT_EQ(grid.cursor().shape(), Qt::PointingHandCursor);
  move_to(&grid, gap);
  EXPECT_EQ(grid.hovered(), std::nullopt);
  EXPECT_EQ(grid.cursor().shape(), Qt::ArrowCursor);
  move_to(&grid, on_10);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&grid, &leave);
  EXPECT_EQ(grid.hovered(), std::nullopt);
  grid.show();
  move_to(&grid, on_10);
  grid.hide();
  EXPECT_EQ(grid.hovered(), std::nullopt);
}

}  // namespace
