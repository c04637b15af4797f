// The QPainter sink's labels blended straight into the image against Qt's own drawing of them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {

// Defined beside the sink's label cache (this thread's).
struct TextCacheStats {
  std::size_t texts = 0, direct = 0, glyph_bytes = 0, ground = 0, ground_bytes = 0;
};
TextCacheStats text_cache_stats();

namespace {

// Opaque noise, or translucent noise (premultiplied), so every blend shows.
QImage textured(int w, int h, bool translucent, unsigned seed) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = translucent ? static_cast<int>(rng() % 256) : 255;
      img.setPixel(x, y,
                   qPremultiply(qRgba(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                                      static_cast<int>(rng() % 256), a)));
    }
  return img;
}

struct Label {
  float x, y;
  Colour c;
};

// The labels drawn through a sink on `ground`; with `through_qt` the painter is clipped to the
// whole image, which draws the same pixels but keeps the sink on Qt's own path.
QImage draw(QImage ground, bool through_qt, QPointF shift, const std::string& s, float size,
            const std::vector<Label>& labels, QPainter::RenderHints hints = {}) {
  {
    QPainter p(&ground);
    p.setRenderHints(hints);
    if (through_qt) p.setClipRect(ground.rect());
    p.translate(shift);
    QPainterSink sink(p);
    for (const Label& l : labels) sink.text(s, l.c, l.x, l.y, size);
  }
  return ground;
}

// Where and how many pixels differ.
std::string differences(const QImage& a, const QImage& b) {
  int n = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y) && n++ == 0)
        first = " first at " + std::to_string(x) + "," + std::to_string(y);
  return std::to_string(n) + " pixels differ" + first;
}

// The chart's text colours (skin text, up, down, muted at several alphas) and some others,
// including a barely visible and a clear one.
const std::vector<Colour> kColours = {
    {170, 0.2f, 0.98f, 1}, {349, 0.78f, 0.68f, 0.95f}, {158, 0.69f, 0.39f, 0.45f}, {165, 0.03f, 0.6f, 0.55f},
    {0, 0, 1, 1},          {210, 0.5f, 0.5f, 0.004f},  {45, 0.9f, 0.55f, 0.7f},    {200, 0.4f, 0.2f, 0},
};

TEST(KlineRenderText, LabelsBlendedStraightIntoTheImageAreQtsPixels) {
  qt_testing::app();
  const std::vector<std::string> texts = {"0123456789",
                                          "12,345.67",
                                          "B 0.5",
                                          "+0.4%",
                                          "-0.3%",
                                          "ASIA",
                                          "AVWfij/Tg_",
                                          "▲",
                                          "▼",
                                          "▾",
                                          "9",
                                          "40 根 · 40m",
                                          "买 1.20亿 / 卖 3.00万",
                                          "79 · $4.77M",
                                          "ff11 rt7/ WAVE",
                                          "j_j",
                                          " ",
                                          ""};
  const std::vector<float> sizes = {8, 9, 10, 11, 12, 13, 10.5f, 24, 60};
  constexpr int kW = 150, kH = 60;
  const QImage grounds[] = {textured(kW, kH, false, 1), textured(kW, kH, true, 2)};
  std::mt19937 rng(42);
  const auto unit = [&] { return static_cast<float>(rng() % 4096) / 4096.f; };
  for (const std::string& s : texts)
    for (const float size : sizes) {
      // Quarter-pixel phases and a 64th either side of them, random fractions, and places
      // cut by each edge of the image (left of or above the origin included).
      std::vector<Label> labels;
      for (int k = 0; k < 12; ++k) {
        const float q = static_cast<float>(k % 4) / 4.f + (k / 4 == 0 ? 0.f : k / 4 == 1 ? 1 / 64.f : -1 / 64.f);
        labels.push_back(
            {3 + static_cast<float>(k) * 1.5f + q, 2 + q, kColours[static_cast<std::size_t>(k) % kColours.size()]});
      }
      for (int k = 0; k < 6; ++k)
        labels.push_back({40 * unit(), 30 * unit(), kColours[static_cast<std::size_t>(k + 3) % kColours.size()]});
      labels.push_back({-3.3f, 20.6f, kColours[0]});
      labels.push_back({0.05f, 12.3f, kColours[4]});  // a glyph reaching left of the image's first column
      labels.push_back({kW - 12 + unit(), 10.2f, kColours[1]});
      labels.push_back({60.4f, kH - 7 + unit(), kColours[2]});
      labels.push_back({80.7f, -4.4f, kColours[3]});
      for (const QPointF shift : {QPointF(0, 0), QPointF(0.37, 0.61), QPointF(-2.25, 5)})
        for (const QImage& ground : grounds) {
          const QImage direct = draw(ground, false, shift, s, size, labels);
          const QImage by_qt = draw(ground, true, shift, s, size, labels);
          ASSERT_TRUE(direct == by_qt) << '"' << s << "\" at " << size << " px, shift " << shift.x() << "," << shift.y()
                                       << ": " << differences(direct, by_qt);
        }
    }
  // The table went through the direct path, not only Qt's.
  EXPECT_GT(text_cache_stats().direct, 50u);
}

// Labels of printable ASCII are laid out from the face's table of glyphs, not shaped: random
// ones (digits, hex, prices and ids, with the letters that kern or join and every other
// character among them), each new, drawn once and measured, are Qt's pixels and widths.
TEST(KlineRenderText, AsciiLabelsSeenOnceAreQtsPixelsAndWidths) {
  qt_testing::app();
  const std::string common = "0123456789abcdefx.,:-+%$ ";
  std::string every;
  for (char c = 0x20; c <= 0x7e; ++c) every.push_back(c);
  const std::string joining = "AVWTYLPfiljrtvwy.,'\"";
  const std::vector<float> sizes = {8, 9, 10, 11, 12, 13, 10.5f, 24};
  constexpr int kW = 220, kH = 40;
  const QImage ground = textured(kW, kH, false, 5);
  std::mt19937 rng(7);
  const auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  const std::size_t direct_before = text_cache_stats().direct;
  int labels_drawn = 0;
  for (int i = 0; i < 600; ++i) {
    std::string s = "#" + std::to_string(i);  // each label new
    const std::size_t n = 1 + rng() % 14;
    const std::string& pool = i % 3 == 0 ? common : i % 3 == 1 ? joining : every;
    for (std::size_t k = 0; k < n; ++k) s.push_back(pick(i % 5 == 0 ? every : pool));
    const float size = sizes[static_cast<std::size_t>(i) % sizes.size()];
    const std::vector<Label> one = {{2 + static_cast<float>(rng() % 256) / 64.f,
                                     3 + static_cast<float>(rng() % 64) / 64.f,
                                     kColours[static_cast<std::size_t>(i) % kColours.size()]}};
    {
      QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
      QPainter p(&img);
      QPainterSink sink(p);
      QFont f(QStringLiteral("Binance PLEX"));
      f.setPixelSize(static_cast<int>(std::lround(size)));
      const double qt_width = QFontMetricsF(f).horizontalAdvance(QString::fromStdString(s));
      ASSERT_EQ(static_cast<double>(sink.measure(s, size)), static_cast<double>(static_cast<float>(qt_width)))
          << '"' << s << "\" at " << size << " px";
    }
    const QImage direct = draw(ground, false, {}, s, size, one);
    const QImage by_qt = draw(ground, true, {}, s, size, one);
    ASSERT_TRUE(direct == by_qt) << '"' << s << "\" at " << size << " px: " << differences(direct, by_qt);
    ++labels_drawn;
  }
  // Most went straight into the image at first sight (a label Qt shapes is drawn by Qt once).
  EXPECT_GT(text_cache_stats().direct, direct_before + static_cast<std::size_t>(labels_drawn) / 3);
}

// Labels whose glyphs Qt blends through a gamma table over opaque pixels (the CJK fallback
// face's) are copied from Qt's drawing of them where they land on one opaque colour: over plain
// grounds of several colours, at every phase, in every colour, and where they overlap one
// another, a noisy strip, a translucent ground or an edge (which stay with Qt), they are Qt's
// pixels.
TEST(KlineRenderText, GammaBlendedLabelsOverAPlainGroundAreQtsPixels) {
  qt_testing::app();
  const std::vector<std::string> texts = {"买入",    "卖出", "是", "否", "40 根 · 40m", "买 1.20亿 / 卖 3.00万",
                                          "合约 BTC"};
  const std::vector<float> sizes = {10, 11, 12, 13, 10.5f, 24};
  constexpr int kW = 240, kH = 110;
  // Plain grounds (dark and light panels), one with a noisy strip across it, a translucent one.
  std::vector<QImage> grounds;
  for (const QRgb c : {0xff1b1e23u, 0xfff4f5f7u, 0x80402010u}) {
    QImage g(kW, kH, QImage::Format_ARGB32_Premultiplied);
    g.fill(c);
    grounds.push_back(g);
  }
  {
    QImage g = grounds[0];
    const QImage noise = textured(kW, 6, false, 9);
    QPainter(&g).drawImage(0, 44, noise);
    grounds.push_back(g);
  }
  std::mt19937 rng(11);
  const auto unit = [&] { return static_cast<float>(rng() % 4096) / 4096.f; };
  const std::size_t before = text_cache_stats().ground;
  for (const std::string& s : texts)
    for (const float size : sizes) {
      std::vector<Label> labels;
      // Apart from one another, at quarter phases and a 64th either side, in every colour.
      for (int k = 0; k < 12; ++k) {
        const float q = static_cast<float>(k % 4) / 4.f + (k / 4 == 0 ? 0.f : k / 4 == 1 ? 1 / 64.f : -1 / 64.f);
        labels.push_back({3 + static_cast<float>(k % 4) * 58 + q, 2 + static_cast<float>(k / 4) * 34 + q,
                          kColours[static_cast<std::size_t>(k) % kColours.size()]});
      }
      for (int k = 0; k < 6; ++k)
        labels.push_back({200 * unit(), 90 * unit(), kColours[static_cast<std::size_t>(k + 2) % kColours.size()]});
      // Over one another, and cut by the edges.
      labels.push_back({30.3f, 80.2f, kColours[0]});
      labels.push_back({32.6f, 81.1f, kColours[1]});
      labels.push_back({-3.3f, 20.6f, kColours[0]});
      labels.push_back({kW - 10 + unit(), 10.2f, kColours[4]});
      labels.push_back({60.4f, kH - 6 + unit(), kColours[2]});
      for (const QPointF shift : {QPointF(0, 0), QPointF(0.37, 0.61), QPointF(-2.25, 5)})
        for (const QImage& ground : grounds)
          for (int again = 0; again < 2; ++again) {
            const QImage direct = draw(ground, false, shift, s, size, labels);
            const QImage by_qt = draw(ground, true, shift, s, size, labels);
            ASSERT_TRUE(direct == by_qt) << '"' << s << "\" at " << size << " px, shift " << shift.x() << ","
                                         << shift.y() << ": " << differences(direct, by_qt);
          }
    }
  // Most were copied (the first sights, overlaps, edges and the translucent ground went to Qt).
  EXPECT_GT(text_cache_stats().ground, before + texts.size() * sizes.size() * 16);
  EXPECT_LT(text_cache_stats().ground_bytes, std::size_t{9} << 19);
}

// Labels whose top-left lies left of or above the image's origin (a list's first row cut by
// the part being painted) are Qt's pixels too, at every fraction of a pixel.
TEST(KlineRenderText, LabelsCutByTheImagesTopAndLeftAreQtsPixels) {
  qt_testing::app();
  constexpr int kW = 120, kH = 40;
  const QImage ground = textured(kW, kH, false, 6);
  std::mt19937 rng(12);
  const auto unit = [&] { return static_cast<float>(rng() % 4096) / 4096.f; };
  const std::size_t direct_before = text_cache_stats().direct;
  for (const std::string s : {"12,345.67", "Close Long", "AVWfij/Tg_", "买入", "40 根 · 40m"})
    for (const float size : {9.f, 12.f, 13.f}) {
      std::vector<Label> labels;
      for (int k = 0; k < 24; ++k) {
        const float q = static_cast<float>(k % 4) / 4.f + (k / 4 % 3 == 0   ? 0.f
                                                           : k / 4 % 3 == 1 ? 1 / 64.f
                                                                            : -1 / 64.f);
        labels.push_back({10 + static_cast<float>(k % 6) * 18 - (k % 2 ? 0 : q), -1 - 8 * unit() - q,
                          kColours[static_cast<std::size_t>(k) % kColours.size()]});
        labels.push_back(
            {-1 - 6 * unit() - q, 5 + 30 * unit(), kColours[static_cast<std::size_t>(k + 1) % kColours.size()]});
      }
      labels.push_back({-0.25f, -0.75f, kColours[0]});
      for (const QPointF shift : {QPointF(0, 0), QPointF(0.37, -0.61), QPointF(-2.25, -5)})
        for (int again = 0; again < 3; ++again) {
          const QImage direct = draw(ground, false, shift, s, size, labels);
          const QImage by_qt = draw(ground, true, shift, s, size, labels);
          ASSERT_TRUE(direct == by_qt) << '"' << s << "\" at " << size << " px, shift " << shift.x() << "," << shift.y()
                                       << ": " << differences(direct, by_qt);
        }
    }
  // Drawn straight into the image, not left to Qt (the ASCII ones count a drawing each).
  EXPECT_GT(text_cache_stats().direct, direct_before + 1000);
}

TEST(KlineRenderText, LabelsAtVerticalSubpixelPositionsAreQtsToo) {
  qt_testing::app();
  const QImage ground = textured(90, 40, false, 4);
  std::vector<Label> labels;
  for (int k = 0; k < 8; ++k)
    labels.push_back({2.3f + 9 * static_cast<float>(k), 4 + static_cast<float>(k) / 8, kColours[0]});
  const QImage direct = draw(ground, false, {}, "12,345.67", 10, labels, QPainter::VerticalSubpixelPositioning);
  const QImage by_qt = draw(ground, true, {}, "12,345.67", 10, labels, QPainter::VerticalSubpixelPositioning);
  EXPECT_TRUE(direct == by_qt) << differences(direct, by_qt);
}

TEST(KlineRenderText, LabelCacheStaysBounded) {
  qt_testing::app();
  const QImage ground = textured(120, 60, false, 3);
  const auto draw_twice = [&](const std::string& s, float size) {
    QImage img = ground;
    QPainter p(&img);
    QPainterSink sink(p);
    // A label is laid out for drawing straight into the image the second time it is drawn.
    for (int twice = 0; twice < 2; ++twice) sink.text(s, kColours[0], 2.3f, 3.6f, size);
  };
  // Large glyphs, each new (fewer labels than the cache keeps): their masks pile up to the
  // store's bound and no further.
  std::size_t most = 0;
  for (char32_t c = 0x4E00; c < 0x4E00 + 16 * 400; c += 16) {
    std::u32string run;
    for (char32_t k = 0; k < 16; ++k) run.push_back(c + k);
    draw_twice(QString::fromUcs4(run.data(), static_cast<qsizetype>(run.size())).toStdString(), 40);
    most = std::max(most, text_cache_stats().glyph_bytes);
  }
  EXPECT_GT(most, std::size_t{3} << 20);
  EXPECT_LT(most, std::size_t{9} << 19);  // 4 MiB of coverage and the last label's
  // Many more distinct labels than the cache keeps.
  for (int i = 0; i < 6000; ++i) draw_twice(std::to_string(i * 7919) + "x", 8 + static_cast<float>(i % 9));
  EXPECT_LE(text_cache_stats().texts, 2048u);
  // Still drawn exactly once the cache has been emptied and refilled.
  const std::vector<Label> labels = {{5.1f, 7.7f, kColours[1]}, {44.6f, 2.2f, kColours[4]}, {9.4f, 20.1f, kColours[2]}};
  EXPECT_TRUE(draw(ground, false, {}, "5999 refilled", 11, labels) ==
              draw(ground, true, {}, "5999 refilled", 11, labels));
}

}  // namespace
}  // namespace quillmarch::kline_render
