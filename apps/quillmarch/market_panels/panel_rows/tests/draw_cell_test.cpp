#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/panel_rows.hpp>

namespace pr = quillmarch::panel_rows;

namespace {

class DrawCell : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    // Start from an empty cache whatever ran before.
    pr::detail::laid_out_next_generation();
    pr::detail::laid_out_next_generation();
  }

  static QImage cell(const QString& text, const QRect& rect = QRect(0, 0, 120, 20), bool right = false) {
    QImage img(140, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    pr::draw_cell(p, rect, text, Qt::white, pr::mono_font(12), right);
    return img;
  }
};

// A text taken from the older generation, or laid out again after both have gone, draws the
// same pixels as when it was first laid out.
TEST_F(DrawCell, SamePixelsFromEitherGenerationAndAfterBothGo) {
  const QImage first = cell(QStringLiteral("64,123.5"));
  const QImage first_right = cell(QStringLiteral("0.01234"), QRect(0, 0, 120, 20), true);
  EXPECT_EQ(pr::detail::laid_out_held(), 2u);

  pr::detail::laid_out_next_generation();  // both now in the older generation
  EXPECT_EQ(cell(QStringLiteral("64,123.5")), first);
  EXPECT_EQ(cell(QStringLiteral("0.01234"), QRect(0, 0, 120, 20), true), first_right);

  pr::detail::laid_out_next_generation();  // drawn in the last one, so kept
  EXPECT_EQ(pr::detail::laid_out_held(), 2u);
  pr::detail::laid_out_next_generation();
  pr::detail::laid_out_next_generation();  // not drawn for two: gone
  EXPECT_EQ(pr::detail::laid_out_held(), 0u);
  EXPECT_EQ(cell(QStringLiteral("64,123.5")), first);
}

// A tape's texts that scroll away go within two generations; those still drawn stay.
TEST_F(DrawCell, TextsNoLongerDrawnGoWhileDrawnOnesStay) {
  for (int minute = 0; minute < 5; ++minute) {
    for (int i = 0; i < 300; ++i) cell(QString::number(minute * 1000 + i));
    cell(QStringLiteral("BTC"));
    pr::detail::laid_out_next_generation();
  }
  // The last minute's 300 and the header; earlier minutes are gone.
  EXPECT_EQ(pr::detail::laid_out_held(), 301u);
}

// Too wide for its cell: elided to fit, and still right-aligned to the cell's edge.
TEST_F(DrawCell, ElidesToTheCell) {
  const QImage wide = cell(QStringLiteral("a very long text that cannot fit"), QRect(10, 0, 40, 20), true);
  for (int y = 0; y < wide.height(); ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(wide.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
    for (int x = 51; x < wide.width(); ++x) EXPECT_EQ(wide.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
  }
}

}  // namespace
