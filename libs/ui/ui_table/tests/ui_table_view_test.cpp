/*
 * Drives a real TableView with rendered images and synthetic mouse and wheel events, against a
 * delegate that holds the columns and logs the calls it receives. The first test checks which rows
 * are painted and that the pinned column stays put, the second compares partial repaints with full
 * ones pixel by pixel, and the third follows header and row clicks through to the delegate and the
 * callbacks. Expected positions come from 100-pixel columns and the view's default 28-pixel header
 * and rows.
 */
#include <set>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_table/table_view.hpp>

namespace {

using namespace ui_table;

// Four columns: a pinned one, then three movable ones; logs what the view asks.
struct Delegate : TableDelegate {
  Delegate() {
    for (int i = 0; i < 4; ++i) {
      ColumnDef c;
      c.key = "c" + std::to_string(i);
      c.width = 100;
      c.min_width = 40;
      c.max_width = 160;
      c.sort = i == 0 ? Sort::NotSortable : Sort::Unsorted;
      c.pinned_left = i == 0;
      c.movable = i != 0;
      cols.push_back(c);
    }
  }
  std::size_t column_count() const override { return cols.size(); }
  std::size_t row_count() const override { return rows; }
  ColumnDef column(std::size_t i) const override { return cols[i]; }
  void column_moved(std::size_t from, std::size_t to) override {
    auto c = cols[from];
    cols.erase(cols.begin() + from);
    // `to` indexes the list after the erase, so the column ends up exactly there: moving 1 to 3
    // turns c0 c1 c2 c3 into c0 c2 c3 c1.
    cols.insert(cols.begin() + to, c);
    moves.push_back({from, to});
  }
  void sort_requested(std::size_t column, Sort state) override {
    // Mirrors what the view does to its own copy, so a later reload_columns brings back the same
    // sort marks.
    for (auto& c : cols)
      if (c.sort != Sort::NotSortable) c.sort = Sort::Unsorted;
    cols[column].sort = state;
    sorts.push_back({column, state});
  }
  void paint_header(QPainter&, const QRect&, std::size_t) override {}
  void paint_cell(QPainter& p, const QRect& r, std::size_t row, std::size_t, bool) override {
    painted_rows.insert(row);
    p.fillRect(r.adjusted(2, 2, -2, -2), Qt::red);
  }
  std::vector<ColumnDef> cols;
  std::size_t rows = 1000;
  std::set<std::size_t> painted_rows;
  std::vector<std::pair<std::size_t, std::size_t>> moves;
  std::vector<std::pair<std::size_t, Sort>> sorts;
};

void press_release(QWidget& w, QPoint a, QPoint b) {
  QTest::mousePress(&w, Qt::LeftButton, {}, a);
  // One move event carrying the held left button is enough, since the view passes from press to
  // drag and takes the new position in the same event.
  QMouseEvent move(QEvent::MouseMove, b, w.mapToGlobal(b), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&w, &move);
  QTest::mouseRelease(&w, Qt::LeftButton, {}, b);
}

TEST(UiTableView, PaintsOnlyVisibleRowsAndPinsLeftColumns) {
  qt_testing::app();
  Delegate d;
  TableView v(&d);
  v.resize(250, 28 + 10 * 28);
  v.set_theme({Qt::black, Qt::darkGray, Qt::gray, Qt::gray, Qt::black, Qt::blue, Qt::green, Qt::green, Qt::white});
  QImage img(v.size(), QImage::Format_ARGB32);
  v.render(&img);
  // The body is 280 high, so 280 / 28 + 2 = 12 rows are the most a paint may ask for.
  EXPECT_LE(d.painted_rows.size(), 12u);
  EXPECT_EQ(*d.painted_rows.begin(), 0u);
  d.painted_rows.clear();
  v.set_scroll_y(28 * 500);
  v.render(&img);
  EXPECT_EQ(*d.painted_rows.begin(), 500u);
  // Scrolling sideways keeps the pinned column at the left edge.
  QWheelEvent wheel(QPointF(150, 100), QPointF(), QPoint(), QPoint(-400, 0), Qt::NoButton, {}, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&v, &wheel);
  EXPECT_EQ(v.column_span(0).first, 0);
  EXPECT_LT(v.column_span(1).first, 100);
  EXPECT_EQ(v.column_at(50), 0u);
}

// A repaint of part of the table draws there what a repaint of the whole draws, for parts in the
// body, across the header, over the pinned column after a sideways scroll and over the scroll
// thumb; cells reaching a little past their edges included. Cells away from the part are not
// asked to paint.
TEST(UiTableView, PartRepaintedMatchesTheWholeAndPaintsOnlyItsCells) {
  qt_testing::app();
  struct Drawing : Delegate {
    void paint_header(QPainter& p, const QRect& r, std::size_t column) override {
      p.setPen(Qt::yellow);
      p.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("col %1").arg(column));
    }
    void paint_cell(QPainter& p, const QRect& r, std::size_t row, std::size_t column, bool) override {
      ++cells;
      p.setPen(QColor::fromHsv(static_cast<int>((row * 37 + column * 91) % 360), 200, 255));
      p.drawText(QPoint(r.left() + 3, r.center().y() + 4), QStringLiteral("%1·%2 wide").arg(row).arg(column));
      // Starts 2 pixels inside the right edge and is 8 wide, so it spills onto the next cell. A
      // partial repaint that left out the neighbour would lose it and fail the comparison.
      p.fillRect(QRect(r.right() - 2, r.top() + 6, 8, 4), Qt::cyan);  // reaches past the cell's edge
    }
    int cells = 0;
  } d;
  TableView v(&d);
  v.resize(330, 28 + 8 * 28);
  v.set_theme({Qt::black, Qt::darkGray, Qt::gray, Qt::gray, Qt::black, Qt::blue, Qt::green, Qt::green, Qt::white});
  auto whole = [&] {
    QImage img(v.size(), QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    v.render(&img);
    return img;
  };
  auto part = [&](const QRect& r) {
    // The full image is made first and the counter reset after it, so the count covers the partial
    // render alone.
    QImage img = whole();
    QImage out(v.size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    d.cells = 0;
    v.render(&out, r.topLeft(), QRegion(r));  // the part lands where it stands
    const int cells = d.cells;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (out.pixel(x, y) != img.pixel(x, y)) {
          ADD_FAILURE() << "pixel " << x << "," << y << " of part " << r.x() << "," << r.y() << " " << r.width() << "x"
                        << r.height();
          return cells;
        }
    return cells;
  };
  // The extra 11 pixels leave row 3 partly hidden behind the header, so the parts cut through rows
  // at an offset.
  v.set_scroll_y(28 * 3 + 11);
  const int all = [&] {
    d.cells = 0;
    whole();
    return d.cells;
  }();
  // The narrow parts must ask for fewer than half the cells. The strip at 320 lies over the scroll
  // thumb, and the one at 101 sits where the pinned column's mark spills over column 1. The
  // full-width header part is only compared, not counted.
  for (const QRect& r : {QRect(95, 60, 14, 40), QRect(180, 10, 30, 40), QRect(0, 0, 330, 20), QRect(320, 28, 10, 200),
                         QRect(101, 40, 3, 28)}) {
    const int cells = part(r);
    if (r.width() < 40) {
      EXPECT_LT(cells, all / 2) << r.x() << "," << r.y();
    }
  }
  // Scrolls by 60 of the possible 70 pixels, so column 1 starts at 40, partly under the pinned
  // column; both parts below straddle the pinned edge at 100.
  QWheelEvent wheel(QPointF(150, 100), QPointF(), QPoint(), QPoint(-120, 0), Qt::NoButton, {}, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&v, &wheel);
  for (const QRect& r : {QRect(90, 40, 25, 100), QRect(40, 150, 80, 10)}) part(r);
}

TEST(UiTableView, HeaderClicksResizeMoveAndRowSelection) {
  qt_testing::app();
  Delegate d;
  d.rows = 3;
  TableView v(&d);
  v.resize(600, 200);
  std::vector<std::size_t> selected;
  std::vector<std::vector<float>> widths;
  v.on_row_selected = [&](std::size_t r) { selected.push_back(r); };
  v.on_widths_changed = [&](const std::vector<float>& w) { widths.push_back(w); };

  // x = 150 is the middle of c1, away from the resize edges at 100 and 200, so each click steps
  // its sort once round the cycle.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 10));
  ASSERT_EQ(d.sorts.size(), 3u);
  EXPECT_EQ(d.sorts[0].second, Sort::Descending);
  EXPECT_EQ(d.sorts[1].second, Sort::Ascending);
  EXPECT_EQ(d.sorts[2].second, Sort::Unsorted);
  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(50, 10));  // not sortable
  EXPECT_EQ(d.sorts.size(), 3u);

  // The press lands on c1's right edge. 100 + 200 = 300 is cut to 160, and the widths are reported
  // once, at the release.
  press_release(v, QPoint(200, 10), QPoint(400, 10));  // widen c1 past its maximum
  ASSERT_EQ(widths.size(), 1u);
  EXPECT_EQ(widths[0][1], 160);

  // With c1 now 160 wide, c2 spans 260 to 360 and c3 360 to 460, so the release at 380 is over c3.
  press_release(v, QPoint(180, 10), QPoint(380, 10));  // drag c1 onto c3
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0], (std::pair<std::size_t, std::size_t>{1, 3}));
  press_release(v, QPoint(30, 10), QPoint(380, 10));  // a pinned column does not move
  EXPECT_EQ(d.moves.size(), 1u);

  // y = 61 falls in row 1. y = 168 works out as row 5 of 3, so that click neither calls back nor
  // clears the selection.
  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 28 + 28 + 5));
  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 28 + 28 * 5));  // below the rows
  EXPECT_EQ(selected, std::vector<std::size_t>{1});
  EXPECT_EQ(v.selected_row(), 1u);
}

}  // namespace
