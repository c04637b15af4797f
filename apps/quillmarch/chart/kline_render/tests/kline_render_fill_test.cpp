// fill_background against QImage::fill: the same bytes for every image, a large one written
// past the caches or a small one left to Qt, and the same chart painted over either.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

bool same_bytes(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format() || a.bytesPerLine() != b.bytesPerLine()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0) return false;
  return true;
}

// Whatever was in the image before the fill, different in every word.
void scribble(QImage& img) {
  auto* words = reinterpret_cast<std::uint32_t*>(img.bits());
  const auto count = static_cast<std::size_t>(img.sizeInBytes() / 4);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
}

const QColor kColours[] = {QColor(18, 22, 30), QColor(255, 255, 255), QColor(200, 100, 50, 128), QColor(0, 0, 0, 0),
                           QColor::fromRgbF(0.3f, 0.61f, 0.77f, 0.333f)};

TEST(KlineRenderFill, GivesQtsBytesForEveryImageAndColour) {
  qt_testing::app();
  const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32, QImage::Format_RGB32};
  const QSize sizes[] = {{3840, 2160}, {1920, 1080}, {4097, 1031}, {7, 3}};
  for (const QImage::Format format : formats)
    for (const QSize size : sizes)
      for (const QColor& colour : kColours) {
        QImage ours(size, format), qts(size, format);
        scribble(ours);
        scribble(qts);
        fill_background(ours, colour);
        qts.fill(colour);
        EXPECT_TRUE(same_bytes(ours, qts)) << format << " " << size.width() << "x" << size.height() << " "
                                           << colour.name(QColor::HexArgb).toStdString();
      }
}

// Rows longer than the image is wide, starting off a 16-byte boundary: only each row's pixels
// are written, as by Qt.
TEST(KlineRenderFill, WritesOnlyEachRowsPixelsOfAPaddedImage) {
  qt_testing::app();
  const int w = 3001, h = 1500, words_per_row = 3001 + 13;
  std::vector<std::uint32_t> a(static_cast<std::size_t>(words_per_row) * h + 1),
      b(static_cast<std::size_t>(words_per_row) * h + 1);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<std::uint32_t>(i * 40503u);
  QImage ours(reinterpret_cast<uchar*>(a.data() + 1), w, h, words_per_row * 4, QImage::Format_ARGB32_Premultiplied);
  QImage qts(reinterpret_cast<uchar*>(b.data() + 1), w, h, words_per_row * 4, QImage::Format_ARGB32_Premultiplied);
  ASSERT_GE(ours.sizeInBytes(), qsizetype{16} << 20);
  fill_background(ours, kColours[2]);
  qts.fill(kColours[2]);
  EXPECT_EQ(a, b);
}

// The busy reference chart painted over either fill, at 4K and at 1920x1080.
TEST(KlineRenderFill, TheReferenceChartOverEitherFillIsTheSame) {
  qt_testing::app();
  const PaintEnv env = reference::env();
  for (const QSize size : {QSize(3840, 2160), QSize(1920, 1080)}) {
    reference::Chart chart(5000);
    chart.in.bounds = {0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    QImage ours(size, QImage::Format_ARGB32_Premultiplied), qts(size, QImage::Format_ARGB32_Premultiplied);
    fill_background(ours, kColours[0]);
    qts.fill(kColours[0]);
    for (QImage* img : {&ours, &qts}) {
      QPainter p(img);
      QPainterSink sink(p);
      paint_chart(chart.in, sink, env);
    }
    EXPECT_TRUE(same_bytes(ours, qts)) << size.width() << "x" << size.height();
  }
}

}  // namespace
}  // namespace quillmarch::kline_render
