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

// A line's glyphs stand where drawText(rect, flags) puts them, pixel for pixel: centred as a
// letter badge (each letter a badge shows) and left and vertically centred as the quote card's
// lines, in the badge's face and a plain one, in boxes on whole and half pixels, drawn again once
// held; and in a box too small for the line, and with flags or texts it does not hold (drawn the
// plain way).
TEST_F(CellText, LineGlyphsDrawWhatDrawTextDraws) {
  QFont badge(QStringLiteral("Binance PLEX"));
  badge.setPointSizeF(QFont().pointSizeF() * 0.75);
  badge.setWeight(QFont::DemiBold);
  QFont mark = fonts()[1];
  mark.setPixelSize(26);
  mark.setBold(true);
  const auto picture = [](bool held, const std::string& text, const QFont& font, const QRectF& r, int flags) {
    QImage img(220, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x14, 0x16, 0x1a));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xf0, 0xb9, 0x0b));
    if (held)
      ct::draw_line(p, r, flags, text, font);
    else
      ct::draw_line_plain(p, r, flags, text, font);
    return img;
  };
  std::vector<std::string> letters = {"?", "W", "i"};
  for (char c = 'A'; c <= 'Z'; ++c) letters.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) letters.emplace_back(1, c);
  const std::vector<std::string> lines = {"BTC", "64,123.50", "+1,234.5  +2.15%", "资金费率", "—", "", "Åsa Tỷ 🚀"};
  const int left = Qt::AlignLeft | Qt::AlignVCenter;
  struct Case {
    const std::vector<std::string>* texts;
    int flags;
    std::vector<QRectF> boxes;
  };
  const std::vector<Case> cases = {
      {&letters, Qt::AlignCenter, {{3, 4, 20, 20}, {8, 9.5, 20, 20}, {11.5, 2, 20, 20}, {5, 5, 4, 4}}},
      {&lines, left, {{3, 4, 200, 20}, {10, 9.5, 180, 32}, {2.5, 3, 190, 16}, {5, 5, 12, 20}}},
      {&lines, Qt::AlignCenter, {{3, 4, 200, 20}}},
      {&lines, Qt::AlignRight | Qt::AlignVCenter, {{3, 4, 200, 20}}},
  };
  for (const QFont& font : {badge, fonts()[0], mark})
    for (const Case& c : cases)
      for (const QRectF& r : c.boxes)
        for (const std::string& text : *c.texts) {
          SCOPED_TRACE(text + " in " + font.family().toStdString() + " flags " + std::to_string(c.flags) + " at " +
                       std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()));
          const QImage plain = picture(false, text, font, r, c.flags);
          EXPECT_EQ(picture(true, text, font, r, c.flags), plain);  // laid out
          EXPECT_EQ(picture(true, text, font, r, c.flags), plain);  // held
        }
  const QFont f = fonts()[0];
  for (const std::string text : {"two\nlines", "two\xe2\x80\xa8lines", "a\tb"})
    EXPECT_EQ(picture(true, text, f, {3, 4, 200, 50}, left), picture(false, text, f, {3, 4, 200, 50}, left));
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
