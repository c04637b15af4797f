// The chart painted over its background with the session bands written together with it:
// byte for byte the fill followed by the layers, over charts of many sizes, spacings, offsets
// and styles, and written together wherever that is meant to be taken; and the image the chart
// is painted into, chart_image().
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "../src/layers.hpp"
#include "../src/paint_over.hpp"
#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

const QColor kGround(18, 22, 30);

// Every byte of every row, padding past the pixels included.
bool same_rows(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format() || a.bytesPerLine() != b.bytesPerLine()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.bytesPerLine())) != 0)
      return false;
  return true;
}

// The first row where they differ, for the failure message (-1: none).
int first_other_row(const QImage& a, const QImage& b) {
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0) return y;
  return -1;
}

// The plain way: the fill, then the layers through one sink.
void fill_then_paint(QImage& img, const ChartPaintInput& in, const PaintEnv& env, LayersOver layers) {
  fill_background(img, kGround);
  QPainter p(&img);
  QPainterSink sink(p);
  if (layers == LayersOver::All)
    paint_chart(in, sink, env);
  else
    paint_kept_layers(in, sink, env);
}

// Whatever a reused buffer held before, different in every word.
void scribble_words(QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) row[x] = static_cast<std::uint32_t>((y * 7919 + x) * 2654435761u);
  }
}

struct Case {
  const char* name;
  QSize size;
  std::size_t bars;  // visible bars (the spacing: 5,000 over 3,840 px is under a pixel a bar)
  RectF bounds;      // {0, 0, 0, 0}: the whole image
  float bar_frac = 0;
  std::uint8_t style = 0;
  bool sessions = true;
  qreal dpr = 1;
  bool together = true;  // whether the background and the bands are meant to go in together
  bool panes = true;     // the volume and MACD panes under the price pane
};

ChartPaintInput input_of(reference::Chart& chart, const Case& c) {
  ChartPaintInput& in = chart.in;
  in.bounds =
      c.bounds.w > 0 ? c.bounds : RectF{0, 0, static_cast<float>(c.size.width()), static_cast<float>(c.size.height())};
  in.bar_frac = c.bar_frac;
  in.style = c.style;
  in.show_sessions = c.sessions;
  if (!c.panes) in.panes = {};
  return in;
}

// The background and the bands alone, over images of every size (the main pane's top and bottom
// on whole rows or not, bars wide or under a pixel, no session in view, a pane cut by the image).
const Case kGrounds[] = {
    {"4K, sub-pixel spacing", {3840, 2160}, 5000, {}, 0},
    {"4K, wide bars", {3840, 2160}, 240, {}, 0.25f},
    {"1080p", {1920, 1080}, 5000, {}, 0.3f},
    {"1080p, a bar a pixel and more", {1920, 1080}, 1500, {}, 0.75f},
    {"1080p, wide bars", {1920, 1080}, 300, {}, 0.5f},
    {"1080p, no session in view", {1920, 1080}, 60, {}, 0},
    {"odd size", {1001, 517}, 700, {}, 0.1f},
    {"odd size, wide", {333, 257}, 200, {}, 0},
    {"pane top under 8 rows from the image's", {1920, 1080}, 2000, {0, 1, 1920, 1079}, 0},
    {"whole-pixel y offset", {1920, 1080}, 2000, {0, 37, 1920, 1000}, 0},
    {"fractional x offset", {1920, 1080}, 2000, {3.25f, 12, 1900, 1060}, 0.4f},
    {"fractional y offset", {1920, 1080}, 2000, {0, 10.5f, 1920, 1060}, 0},
    {"fractional y offset near the top", {1920, 1080}, 2000, {0, 0.3f, 1920, 1070.6f}, 0.2f},
    {"no sub-panes: the pane's bottom on a whole row", {1920, 1080}, 2000, {}, 0, 0, true, 1, true, false},
    {"price pane past the image's bottom", {1920, 600}, 2000, {0, 0, 1920, 1080}, 0},
    {"price pane too short", {640, 90}, 300, {}, 0, 0, true, 1, false},
    {"sessions off", {1920, 1080}, 5000, {}, 0, 0, false, 1, false},
    {"two device pixels a pixel", {1920, 1080}, 2000, {0, 0, 960, 540}, 0, 0, true, 2, false},
};

TEST(KlineRenderPaintOver, TheGroundIsTheFillWithTheSessionsOverIt) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  for (const Case& c : kGrounds) {
    reference::Chart chart(c.bars);
    const ChartPaintInput in = input_of(chart, c);
    QImage ours(c.size, QImage::Format_ARGB32_Premultiplied), theirs(c.size, QImage::Format_ARGB32_Premultiplied);
    ours.setDevicePixelRatio(c.dpr);
    theirs.setDevicePixelRatio(c.dpr);
    scribble_words(ours);
    const QImage before = ours.copy();
    const bool together = fill_with_sessions(ours, kGround, in, env);
    EXPECT_EQ(together, c.together) << c.name;
    if (!together) {
      EXPECT_TRUE(same_rows(ours, before)) << c.name << ": refused, yet written";
      continue;
    }
    fill_background(theirs, kGround);
    {
      QPainter p(&theirs);
      QPainterSink sink(p);
      const ChartGeometry g = chart_geometry(in);
      paint_sessions(Frame{in, g, sink, env});
    }
    EXPECT_TRUE(same_rows(ours, theirs)) << c.name << ": first row differing " << first_other_row(ours, theirs);
  }
}

// The strip and the pane's last rows come from one paint of a pane shortened by whole rows: over
// seeded random placements (the pane's top and bottom on any fraction of a row, bars of any
// spacing and shift), the ground is still the fill with the sessions over it.
TEST(KlineRenderPaintOver, TheGroundHoldsOverRandomPlacements) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  std::uint64_t seed = 2024;
  const auto rnd = [&seed] {  // in [0, 1)
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(seed >> 40) / 16777216.f;
  };
  int together = 0;
  for (int k = 0; k < 16; ++k) {
    const QSize size(640 + static_cast<int>(rnd() * 1400), 300 + static_cast<int>(rnd() * 900));
    const float top = rnd() * 40, bottom = rnd() * 40;
    reference::Chart chart(100 + static_cast<std::size_t>(rnd() * 4000));
    ChartPaintInput& in = chart.in;
    in.bounds = {rnd() * 4, top, static_cast<float>(size.width()) - 4,
                 static_cast<float>(size.height()) - top - bottom};
    in.bar_frac = rnd();
    const std::string what = "placement " + std::to_string(k);
    QImage ours(size, QImage::Format_ARGB32_Premultiplied), theirs(size, QImage::Format_ARGB32_Premultiplied);
    scribble_words(ours);
    const QImage before = ours.copy();
    if (!fill_with_sessions(ours, kGround, in, env)) {
      EXPECT_TRUE(same_rows(ours, before)) << what << ": refused, yet written";
      continue;
    }
    ++together;
    fill_background(theirs, kGround);
    {
      QPainter p(&theirs);
      QPainterSink sink(p);
      const ChartGeometry g = chart_geometry(in);
      paint_sessions(Frame{in, g, sink, env});
    }
    EXPECT_TRUE(same_rows(ours, theirs)) << what << ": first row differing " << first_other_row(ours, theirs);
  }
  EXPECT_GE(together, 12);  // the placements are ones it takes
}

// Whole frames, every layer or the kept ones, over the image sizes the ground goes in with.
const Case kFrames[] = {
    {"candles", {3840, 2160}, 5000, {}, 0, 0},
    {"Heikin-Ashi, bars shifted", {3840, 2160}, 5000, {}, 0.3f, 1},
    {"line, wide bars", {3840, 2160}, 240, {}, 0.5f, 2},
    {"area, a bar a pixel and more", {3840, 2160}, 3000, {}, 0.75f, 3},
    {"whole-pixel y offset", {3840, 2160}, 5000, {0, 40, 3840, 2100}, 0, 0},
    {"fractional offsets", {3840, 2160}, 5000, {2.5f, 10.25f, 3830, 2140}, 0, 0},
    {"price pane too short", {3840, 2160}, 5000, {0, 0, 3840, 80}, 0, 0, true, 1, false},
    {"sessions off", {3840, 2160}, 5000, {}, 0, 0, false, 1, false},
    {"1080p: left to the fill, which the layers find in the cache", {1920, 1080}, 5000, {}, 0, 0, true, 1, false},
};

TEST(KlineRenderPaintOver, GivesTheBytesOfTheFillAndTheLayers) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  for (const Case& c : kFrames) {
    reference::Chart chart(c.bars);
    const ChartPaintInput in = input_of(chart, c);
    for (const LayersOver layers : {LayersOver::All, LayersOver::Kept}) {
      const std::string what = std::string(c.name) + (layers == LayersOver::All ? ", every layer" : ", kept layers");
      QImage ours(c.size, QImage::Format_ARGB32_Premultiplied), theirs(c.size, QImage::Format_ARGB32_Premultiplied);
      ours.setDevicePixelRatio(c.dpr);
      theirs.setDevicePixelRatio(c.dpr);
      scribble_words(ours);
      fill_then_paint(theirs, in, env, layers);
      EXPECT_EQ(paint_over(ours, kGround, in, env, layers), c.together) << what;
      EXPECT_TRUE(same_rows(ours, theirs)) << what << ": first row differing " << first_other_row(ours, theirs);
    }
  }
}

// The public entry is the fused one: the same bytes as the fill and paint_chart.
TEST(KlineRenderPaintOver, PaintChartOverIsTheFillAndPaintChart) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  reference::Chart chart(5000);
  chart.in.bounds = {0, 0, 3840, 2160};
  QImage ours(3840, 2160, QImage::Format_ARGB32_Premultiplied), theirs(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  scribble_words(ours);
  fill_then_paint(theirs, chart.in, env, LayersOver::All);
  paint_chart_over(ours, kGround, chart.in, env);
  EXPECT_TRUE(same_rows(ours, theirs)) << first_other_row(ours, theirs);
}

// Rows longer than the image is wide, starting off a 16-byte boundary, in an image large enough
// to be written past the caches: only each row's pixels are written, the padding left as it was.
TEST(KlineRenderPaintOver, WritesOnlyEachRowsPixelsOfAPaddedImage) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  reference::Chart chart(5000);
  const int w = 3001, h = 1700, words_per_row = 3001 + 13;
  chart.in.bounds = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  std::vector<std::uint32_t> a(static_cast<std::size_t>(words_per_row) * h + 1),
      b(static_cast<std::size_t>(words_per_row) * h + 1);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<std::uint32_t>(i * 40503u);
  QImage ours(reinterpret_cast<uchar*>(a.data() + 1), w, h, words_per_row * 4, QImage::Format_ARGB32_Premultiplied);
  QImage theirs(reinterpret_cast<uchar*>(b.data() + 1), w, h, words_per_row * 4, QImage::Format_ARGB32_Premultiplied);
  ASSERT_GE(ours.sizeInBytes(), qsizetype{16} << 20);
  fill_then_paint(theirs, chart.in, env, LayersOver::All);
  EXPECT_TRUE(paint_over(ours, kGround, chart.in, env, LayersOver::All));
  EXPECT_TRUE(a == b) << first_other_row(ours, theirs);
}

// The chart's own image: rows on cache lines, one line longer where a row of a whole number of
// eight lines would put a tile's rows into a few cache sets, a large one on a 2 MiB page.
TEST(KlineRenderChartImage, RowsStartOnCacheLinesAndSpreadOverTheCacheSets) {
  qt_testing::app();
  struct Shape {
    QSize size;
    qsizetype row;  // bytes
    std::uintptr_t align;
  };
  const Shape shapes[] = {
      {{3840, 2160}, 3840 * 4 + 64, std::uintptr_t{2} << 20},
      {{2560, 1440}, 2560 * 4 + 64, std::uintptr_t{2} << 20},
      {{1920, 1080}, 1920 * 4 + 64, 64},  // under 8 MB
      {{1600, 900}, 1600 * 4, 64},        // 100 lines a row: sixteen rows in sixteen sets already
      {{1001, 17}, 1001 * 4, 64},
      {{128, 1}, 128 * 4 + 64, 64},
      {{1, 1}, 4, 64},
  };
  for (const Shape& s : shapes) {
    const QImage img = chart_image(s.size);
    ASSERT_FALSE(img.isNull()) << s.size.width() << "x" << s.size.height();
    EXPECT_EQ(img.size(), s.size);
    EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(img.bytesPerLine(), s.row) << s.size.width();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(img.constBits()) % s.align, 0u) << s.size.width();
  }
  EXPECT_TRUE(chart_image({0, 10}).isNull());
  EXPECT_TRUE(chart_image({10, 0}).isNull());
}

// Painted into it, the chart has the pixels it has in a plain image, row for row.
TEST(KlineRenderChartImage, HoldsThePixelsOfAPlainImage) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  for (const QSize size : {QSize(3840, 2160), QSize(1920, 1080), QSize(1001, 700)}) {
    reference::Chart chart(5000);
    chart.in.bounds = {0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    QImage ours = chart_image(size), theirs(size, QImage::Format_ARGB32_Premultiplied);
    scribble_words(ours);
    paint_chart_over(ours, kGround, chart.in, env);
    paint_chart_over(theirs, kGround, chart.in, env);
    EXPECT_EQ(first_other_row(ours, theirs), -1) << size.width();
    EXPECT_TRUE(ours == theirs) << size.width();
  }
}

// Its pixels live as long as any copy of it, and a copy written to is a copy of its own.
TEST(KlineRenderChartImage, CopiesShareThePixelsUntilOneIsWritten) {
  qt_testing::app();
  QImage copy;
  {
    QImage img = chart_image({1920, 1080});
    img.fill(kGround);
    copy = img;
    EXPECT_EQ(copy.constBits(), img.constBits());
  }
  EXPECT_EQ(copy.pixelColor(1919, 1079), kGround);  // the first image is gone, its pixels are not
  QImage other = copy;
  other.setPixelColor(0, 0, Qt::white);
  EXPECT_NE(other.constBits(), copy.constBits());
  EXPECT_EQ(copy.pixelColor(0, 0), kGround);
  EXPECT_EQ(other.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(other.pixelColor(5, 5), kGround);
}

}  // namespace
}  // namespace quillmarch::kline_render
