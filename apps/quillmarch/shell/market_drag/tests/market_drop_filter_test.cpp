#include <optional>
#include <vector>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/market_drag.hpp>

namespace mt = quillmarch::market_table;
using quillmarch::market_sel::MarketSel;

namespace {

struct Delivery {
  bool entered = false;  // the drag was taken on entering
  bool dropped = false;  // the drop was accepted
};

Delivery deliver(QWidget& target, const QString& type, const QByteArray& bytes) {
  QMimeData mime;
  mime.setData(type, bytes);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

}  // namespace

TEST(MarketDrag, TheDropFilterHandsOnPayloadsOnly) {
  qt_testing::app();
  QWidget target;
  std::vector<MarketSel> got;
  mt::accept_market_drops(&target, [&](MarketSel sel) { got.push_back(std::move(sel)); });
  EXPECT_TRUE(target.acceptDrops());
  const QString market_type = QString::fromLatin1(mt::kDragMarketSymbolMime.data());

  const mt::DragMarketSymbol eth{{"ETH", "Hyperliquid", 4, false}, "ETH"};
  const auto taken = deliver(target, market_type, QByteArray::fromStdString(mt::encode_drag(eth)));
  EXPECT_TRUE(taken.entered);
  EXPECT_TRUE(taken.dropped);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], eth.sel);

  // Bytes under the market type that are not a payload are refused on entering and dropping.
  const auto broken = deliver(target, market_type, "not a payload");
  EXPECT_FALSE(broken.entered);
  EXPECT_FALSE(broken.dropped);
  // Another type passes the filter by and the widget, having no handler of its own, ignores it.
  const auto other = deliver(target, QStringLiteral("text/plain"), QByteArray::fromStdString(mt::encode_drag(eth)));
  EXPECT_FALSE(other.entered);
  EXPECT_FALSE(other.dropped);
  EXPECT_EQ(got.size(), 1u);
}
