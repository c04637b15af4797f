#include <QImage>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_markdown/raster.hpp>

namespace {

std::string svg_of(const std::string& width, const std::string& height, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height + "\">" + body +
         "</svg>";
}

std::string text_svg(const std::string& family_attr, const std::string& text) {
  return svg_of("120", "40",
                "<text x=\"4\" y=\"28\" font-size=\"20\" fill=\"#000\"" + family_attr + ">" + text + "</text>");
}

}  // namespace

TEST(MarkdownRaster, RefusesWhatCannotBeDrawn) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  const std::pair<std::string, float> refused[] = {
      {"not svg at all", 1.0f},      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"", 1.0f},  // unterminated
      {svg_of("inf", "10"), 1.0f},   {svg_of("nan", "10"), 1.0f},
      {svg_of("1e999", "10"), 1.0f}, {svg_of("0", "10"), 1.0f},
      {svg_of("10", "-5"), 1.0f},    {svg_of("8193", "10"), 1.0f},
      {svg_of("5000", "10"), 2.0f},  // 10000 pixels wide on a 2x display
      {svg_of("10", "10"), 0.0f},    {svg_of("10", "10"), NAN},
  };
  for (const auto& [svg, scale] : refused) {
    EXPECT_FALSE(rasterize_svg(svg, scale)) << svg << " at " << scale;
  }
}

TEST(MarkdownRaster, DrawsAtTheScaleButKeepsTheLogicalSize) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  struct Case {
    std::string svg;
    float scale;
    int pw, ph;
    float w, h;
  };
  const Case cases[] = {
      {svg_of("5000", "10"), 1.0f, 5000, 10, 5000, 10},
      {svg_of("10.5", "3.2px"), 2.0f, 21, 7, 10.5f, 3.2f},
      {svg_of("0.1", "0.1"), 1.0f, 1, 1, 0.1f, 0.1f},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"></svg>", 1.5f, 45, 30, 30, 20},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"0,0,8,4\"></svg>", 1.0f, 8, 4, 8, 4},
  };
  for (const auto& c : cases) {
    const auto r = rasterize_svg(c.svg, c.scale);
    ASSERT_TRUE(r) << c.svg;
    EXPECT_EQ(r->image->width(), c.pw) << c.svg;
    EXPECT_EQ(r->image->height(), c.ph) << c.svg;
    EXPECT_FLOAT_EQ(r->width, c.w) << c.svg;
    EXPECT_FLOAT_EQ(r->height, c.h) << c.svg;
  }
}

TEST(MarkdownRaster, PixelsHaveStraightAlphaAndTheDrawingFillsTheScaledCanvas) {
  qt_testing::app();
  const auto r = ui_markdown::raster::rasterize_svg(
      svg_of("10", "10", "<rect x=\"5\" y=\"0\" width=\"5\" height=\"10\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>"),
      2.0f);
  ASSERT_TRUE(r);
  const QImage& img = *r->image;
  EXPECT_EQ(img.format(), QImage::Format_ARGB32);
  const QRgb left = img.pixel(2, 10);
  EXPECT_EQ(qAlpha(left), 0);
  // The half-transparent red rectangle covers the right half of the 20-pixel canvas.
  const QRgb right = img.pixel(15, 10);
  EXPECT_NEAR(qAlpha(right), 128, 1);
  EXPECT_GE(qRed(right), 254);
  EXPECT_EQ(qGreen(right), 0);
  EXPECT_EQ(qBlue(right), 0);
}

TEST(MarkdownRaster, TextIsSetInHackWhateverFamilyTheDiagramAsksFor) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  const auto hack = rasterize_svg(text_svg(" font-family=\"Hack\"", "Wij 12"), 1.0f);
  ASSERT_TRUE(hack);
  const std::string others[] = {
      " font-family=\"serif\"",
      " font-family='Times New Roman, serif'",
      " style=\"font-family:serif;font-weight:normal\"",
      "",
  };
  for (const auto& attr : others) {
    const auto r = rasterize_svg(text_svg(attr, "Wij 12"), 1.0f);
    ASSERT_TRUE(r) << attr;
    EXPECT_EQ(*r->image, *hack->image) << attr;
  }
  // A style sheet naming a family, with a double-quoted name inside it.
  const auto sheet =
      rasterize_svg(svg_of("120", "40",
                           "<style>.t{font-family:\"trebuchet ms\",verdana,arial,sans-serif;fill:#000}</style>"
                           "<text class=\"t\" x=\"4\" y=\"28\" font-size=\"20\">Wij 12</text>"),
                    1.0f);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(*sheet->image, *hack->image);
  // Chinese characters, which Hack lacks, still get ink from the Chinese face behind it.
  const auto chinese = rasterize_svg(text_svg(" font-family=\"serif\"", "中文"), 1.0f);
  ASSERT_TRUE(chinese);
  int inked = 0;
  for (int y = 0; y < chinese->image->height(); ++y) {
    for (int x = 0; x < chinese->image->width(); ++x) inked += qAlpha(chinese->image->pixel(x, y)) > 0;
  }
  EXPECT_GT(inked, 20);
}
