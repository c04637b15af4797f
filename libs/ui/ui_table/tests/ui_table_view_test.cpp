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
    cols.insert(cols.begin() + to, c);
    moves.push_back({from, to});
  }
  void sort_requested(std::size_t column, Sort state) override {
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

  for (int i = 0; i < 3; ++i) QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 10));
  ASSERT_EQ(d.sorts.size(), 3u);
  EXPECT_EQ(d.sorts[0].second, Sort::Descending);
  EXPECT_EQ(d.sorts[1].second, Sort::Ascending);
  EXPECT_EQ(d.sorts[2].second, Sort::Unsorted);
  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(50, 10));  // not sortable
  EXPECT_EQ(d.sorts.size(), 3u);

  press_release(v, QPoint(200, 10), QPoint(400, 10));  // widen c1 past its maximum
  ASSERT_EQ(widths.size(), 1u);
  EXPECT_EQ(widths[0][1], 160);

  press_release(v, QPoint(180, 10), QPoint(380, 10));  // drag c1 onto c3
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0], (std::pair<std::size_t, std::size_t>{1, 3}));
  press_release(v, QPoint(30, 10), QPoint(380, 10));  // a pinned column does not move
  EXPECT_EQ(d.moves.size(), 1u);

  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 28 + 28 + 5));
  QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(150, 28 + 28 * 5));  // below the rows
  EXPECT_EQ(selected, std::vector<std::size_t>{1});
  EXPECT_EQ(v.selected_row(), 1u);
}

}  // namespace
