// Charts drawn by the rasteriser behind the Markdown view, checked on their pixels: each
// curve and text shows where the chart puts it.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/quadrant_chart.hpp>
#include <mermaid_to_svg/radar_diagram.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_picture.hpp"
#include "svg_test_support.hpp"

namespace {

using mermaid_svg_testing::count_pixels;
using mermaid_svg_testing::draw_svg;
using mermaid_svg_testing::Picture;
using mermaid_svg_testing::Pixel;
using mermaid_to_svg::theme::MermaidTheme;

Picture picture_of(const std::expected<std::string, mermaid_to_svg::error::MermaidError>& svg) {
  EXPECT_TRUE(svg) << svg.error().to_string();
  if (!svg) return {};
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "");
  Picture p = draw_svg(*svg);
  EXPECT_EQ(p.problem, "");
  return p;
}

// The light palette's text colour (#333333) and nothing paler: quadrant fills and the border
// lines never pass.
bool text_ink(const Pixel& p) { return p.a > 200 && p.r < 128 && p.g < 128 && p.b < 128; }

}  // namespace

TEST(ChartPicture, EveryRadarCurveIsTranslucentInTheCurveColour) {
  // The second curve is the larger and lies over the first; the third is left out (one value
  // short) but keeps its index, so the fourth is curve 3.
  const Picture p = picture_of(mermaid_to_svg::radar_diagram::render_radar_diagram_to_svg(
      "radar-beta\naxis a, b, c, d\ncurve small{1, 1, 1, 1}\ncurve large{4, 4, 4, 4}\ncurve short{1}\n"
      "curve last{2, 2, 2, 2}",
      MermaidTheme::light()));
  ASSERT_EQ(p.width, 700);
  const auto curve_colour = [](const Pixel& px) {
    return px.a > 60 && px.b > 200 && px.b > px.r + 40 && px.b > px.g + 40;
  };
  const auto black = [](const Pixel& px) { return px.a > 200 && px.r < 20 && px.g < 20 && px.b < 20; };
  // Inside the large curve only (radius 200 to 290 on the spoke to the lower right), inside all
  // three (near the centre), and the legend boxes of rows 1 and 3.
  for (const auto& [x, y] : {std::pair{350 + 170, 350 + 170}, {350 + 30, 350 + 30}, {618, 113}, {618, 153}}) {
    EXPECT_TRUE(curve_colour(p.at(x, y))) << x << "," << y;
  }
  // No black anywhere within the curves (the spokes are dark grey, the texts lie further out).
  EXPECT_EQ(count_pixels(p, 180, 180, 520, 520, black), 0);
}

TEST(ChartPicture, QuadrantTextsSitInsideTheCanvasAndOffTheLines) {
  // Field 31,45 to 495,469. The quadrant 2 label hangs from y 50 around x 147; point A's dot is
  // centred at (170.2, 214.6) with its name below it; the y-axis label "Top" runs up the left
  // margin around y 151.
  const Picture p = picture_of(mermaid_to_svg::quadrant_chart::render_quadrant_chart_to_svg(
      "quadrantChart\ntitle Title\nx-axis Low --> High\ny-axis Bottom --> Top\nquadrant-2 Promote\nA: [0.3, 0.6]",
      MermaidTheme::light()));
  ASSERT_EQ(p.width, 500);
  // The title: drawn, its top row below the canvas edge, its bottom above the field.
  EXPECT_GT(count_pixels(p, 200, 0, 300, 45, text_ink), 50);
  EXPECT_EQ(count_pixels(p, 0, 0, 500, 2, text_ink), 0);
  // The quadrant label below the top border (rows 44 and 45), not over it.
  EXPECT_GT(count_pixels(p, 100, 47, 195, 75, text_ink), 50);
  EXPECT_EQ(count_pixels(p, 100, 30, 195, 47, text_ink), 0);
  // The point's name shows beneath its dot.
  EXPECT_GT(count_pixels(p, 160, 221, 181, 240, text_ink), 10);
  // The y-axis label inside the left margin, clear of the canvas edge.
  EXPECT_GT(count_pixels(p, 5, 120, 30, 180, text_ink), 20);
  EXPECT_EQ(count_pixels(p, 0, 45, 4, 469, text_ink), 0);
  // The x-axis labels below the bottom border (rows 468 and 469).
  EXPECT_GT(count_pixels(p, 100, 471, 200, 500, text_ink), 20);
  EXPECT_EQ(count_pixels(p, 100, 455, 200, 470, text_ink), 0);
}
