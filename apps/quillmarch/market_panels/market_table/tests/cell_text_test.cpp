#include <string>
#include <vector>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>

#include "../src/cell_text.hpp"

namespace {

namespace ct = quillmarch::market_table::cell_text;

class CellText : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ct::detail::next_generation();
    ct::detail::next_generation();
  }

  // One cell drawn into a picture at an offset, as a table's row draws it, held or plain.
  static QImage cell(bool held, const std::string& text, ct::Place place, const QFont& font, int width,
                     QPoint offset = QPoint(3, 5)) {
    QImage img(260, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x14, 0x16, 0x1a));
    QPainter p(&img);
    p.translate(offset);
    p.setPen(QColor(0xe6, 0xe8, 0xea));
    const QFontMetrics fm(font);
    const QRect r(0, 0, width, 28);
    if (held)
      ct::draw(p, r, text, place, font, fm);
    else
      ct::draw_plain(p, r, text, place, font, fm);
    return img;
  }

  static std::vector<QFont> fonts() {
    QFont plain;
    QFont number(QStringLiteral("Binance PLEX"));
    std::vector<QFont> out;
    for (double scale : {1.0, 0.75, 0.875})
      for (QFont f : {plain, number}) {
        f.setPointSizeF(plain.pointSizeF() * scale);
        out.push_back(f);
      }
    return out;
  }
};

// The held glyphs draw the pixels drawText draws, for the texts a market table shows, in each
// of its fonts and places, when fitting and when elided; and again once held, and once laid out
// afresh after the held ones have gone.
TEST_F(CellText, HeldGlyphsDrawWhatDrawTextDraws) {
  const std::vector<std::string> texts = {"64,123.5",
                                          "-0.0123%",
                                          "+2.15%",
                                          "—",
                                          "kPEPE/USDC",
                                          "比特币 BTC",
                                          "Åsa ü ß",
                                          "🚀 MOON",
                                          "",
                                          "עברית mixed",
                                          "1,234,567,890.123456",
                                          "a market name far too long for its narrow cell"};
  for (const QFont& font : fonts())
    for (const std::string& text : texts)
      for (ct::Place place : {ct::Place::Left, ct::Place::Right, ct::Place::Center})
        for (int width : {240, 70}) {
          SCOPED_TRACE(text + " in " + font.family().toStdString() + " " + std::to_string(font.pointSizeF()) +
                       " width " + std::to_string(width) + " place " + std::to_string(static_cast<int>(place)));
          const QImage plain = cell(false, text, place, font, width);
          EXPECT_EQ(cell(true, text, place, font, width), plain);  // laid out
          EXPECT_EQ(cell(true, text, place, font, width), plain);  // held
          EXPECT_EQ(cell(true, text, place, font, width, QPoint(40, 2)),
                    cell(false, text, place, font, width, QPoint(40, 2)));
        }
  ct::detail::next_generation();
  ct::detail::next_generation();
  const QFont f = fonts()[1];
  EXPECT_EQ(cell(true, "64,123.5", ct::Place::Right, f, 90), cell(false, "64,123.5", ct::Place::Right, f, 90));
}

// A text is held once however often it is drawn, an elided one once more for its width; a text
// longer than any cell is never held.
TEST_F(CellText, HoldsEachTextOnceAndNoOverlongOne) {
  const QFont f = fonts()[0];
  for (int i = 0; i < 50; ++i) cell(true, "64,123.5", ct::Place::Right, f, 120);
  EXPECT_EQ(ct::detail::held(), 1u);
  for (int i = 0; i < 50; ++i) cell(true, "a market name far too long for its narrow cell", ct::Place::Left, f, 70);
  EXPECT_EQ(ct::detail::held(), 3u);
  const std::string overlong(400, 'x');
  cell(true, overlong, ct::Place::Left, f, 200);
  EXPECT_EQ(ct::detail::held(), 3u);
  EXPECT_EQ(cell(true, overlong, ct::Place::Left, f, 200), cell(false, overlong, ct::Place::Left, f, 200));
}

}  // namespace
