/*
 * Drives the real view offscreen or on screen through its buttons, deliver_market() and a pushed
 * index batch, then reads the child widgets by object name. The second test counts paint events on
 * the row list's canvas to hold sync() to repainting rows only when they change.
 */
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <qt_testing/paint_count.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/position_panel_view.hpp>

namespace pp = quillmarch::position_panel;
namespace pi = quillmarch::position_index;

namespace {
// Passes batches directly to the view's model, so each push() has already run sync() when it
// returns.
struct PositionPushSource : pp::PosSource, quillmarch::panel_testing::LastSink<pp::IndexMsg> {
  pp::TaskHandle index(Sink sink) override { return hold(std::move(sink)); }
};

// One long ETH position of 56,789 held by 0xabc.
pi::ObservedPosition eth_at_abc() {
  pi::ObservedPosition p;
  p.address = "0xabc";
  p.coin = "ETH";
  p.position_value = 56'789;
  p.size = 1;
  return p;
}
}  // namespace

TEST(PosView, ButtonsEmptyLinesAndRows) {
  qt_testing::app();
  auto src = std::make_shared<PositionPushSource>();
  pp::PositionPanelView v(src);
  v.resize(600, 300);
  v.show();
  EXPECT_TRUE(v.findChild<QLabel*>("pos-empty")->isVisible());
  EXPECT_EQ(v.findChild<QLabel*>("pos-empty")->text(), "还没观察到持仓");
  EXPECT_FALSE(v.row_list()->isVisible());
  auto* floor = v.findChild<QPushButton*>("min-notional");
  auto* coin = v.findChild<QPushButton*>("coin-filter");
  ASSERT_TRUE(floor && coin);
  EXPECT_EQ(floor->text(), "≥ 全部");
  floor->click();
  EXPECT_EQ(floor->text(), "≥ 1.00万");
  floor->click();
  floor->click();
  // Four clicks in all bring the floor back to level 0. The coin click that follows has no linked
  // market, so the label does not change.
  floor->click();
  coin->click();
  EXPECT_EQ(coin->text(), "全部币");
  v.deliver_market({"ETH", "vorn", 4, false});
  coin->click();
  EXPECT_EQ(coin->text(), "只看 ETH");

  pi::ObservedPosition p = eth_at_abc();
  // One of two addresses is done, so the status still reads as scanning, and the ETH position
  // passes the ETH filter set above.
  src->push({pi::Address{"0xabc", {p}, 1, 2}});
  ASSERT_EQ(v.row_views().size(), 1u);
  EXPECT_EQ(v.row_views()[0].value, "5.68万");
  EXPECT_TRUE(v.row_list()->isVisible());
  EXPECT_EQ(v.status_text().toStdString(),
            "扫描中 1/2 · 1 个持仓地址 · 来自公开成交流的对手方，非全市场（BTC 约 3% 未平仓量）");
}

// A batch of the index that leaves the shown rows as they were paints nothing; one that
// changes a shown value paints them again.
TEST(PosView, PaintsRowsOnlyWhenTheyChange) {
  qt_testing::app();
  auto src = std::make_shared<PositionPushSource>();
  pp::PositionPanelView v(src);
  v.resize(600, 300);
  v.show();
  pi::ObservedPosition p = eth_at_abc();
  src->push({pi::Address{"0xabc", {p}, 1, 2}});
  // Lets the first paints finish before the counter is installed, so they are not counted.
  QApplication::processEvents();
  auto* canvas = v.row_list()->widget();
  qt_testing::PaintCount count;
  canvas->installEventFilter(&count);
  const auto paints_after = [&](std::vector<pp::IndexMsg> batch) {
    count.paints = 0;
    src->push(std::move(batch));
    // Qt defers widget updates to the event loop, so the paints must be processed before the count
    // is read.
    QApplication::processEvents();
    return count.paints;
  };
  EXPECT_EQ(paints_after({pi::Address{"0xabc", {p}, 2, 2}}), 0);  // the scan moved on, the row did not
  EXPECT_EQ(paints_after({pi::Address{"0xdef", {}, 2, 2}}), 0);   // an address without positions
  p.position_value = 70'000;
  // The row count stays at 1 and only the value differs, which must still repaint. Qt may deliver
  // more than one paint event, hence at least one.
  EXPECT_GE(paints_after({pi::Address{"0xabc", {p}, 2, 2}}), 1);
  EXPECT_EQ(v.row_views()[0].value, "7.00万");
}
