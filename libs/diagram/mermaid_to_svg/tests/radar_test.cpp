// Radar charts: statements and their errors, the scale, the spokes and outlines written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/radar_diagram.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::radar_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// Takes an optional theme so that most tests can pass the text alone; the shared helper checks the
// result before the test searches it.
std::string radar_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_radar_diagram_to_svg(text, theme));
}

using mermaid_svg_testing::count;
using mermaid_svg_testing::has;

}  // namespace

TEST(MermaidRadar, Errors) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'radar-beta' declaration"},
      {"%% c\n\nradar\naxis a", "Parse error at line 3: Expected 'radar-beta' declaration"},
      {"radar-beta\ncurve c{1}", "Parse error at line 1: radar diagram requires at least one axis"},
      {"radar-beta\naxis , ,", "Parse error at line 1: radar diagram requires at least one axis"},
      {"radar-beta\naxis a\ncurve c 1, 2 ", "Parse error at line 3: Invalid curve: c 1, 2"},
      {"radar-beta\naxis a\ncurve c{1, 2", "Parse error at line 3: Invalid curve: c{1, 2"},
      {"radar-beta\naxis a\ncurve c{", "Parse error at line 3: Invalid curve: c{"},
      {"radar-beta\naxis a\ncurve c}1{", "Parse error at line 3: Invalid curve: c}1{"},
      {"radar-beta\naxis a\n\ncurve c{1, abc}", "Parse error at line 4: Invalid curve value: abc"},
      {"radar-beta\naxis a\ncurve c{nan}", "Parse error at line 3: Invalid curve value: nan"},
      {"radar-beta\naxis a\ncurve c{-inf}", "Parse error at line 3: Invalid curve value: -inf"},
      {"radar-beta\naxis a\ncurve c{1e999}", "Parse error at line 3: Invalid curve value: 1e999"},
      {"radar-beta\naxis a\ncurve c{1e300}", "Parse error at line 3: Invalid curve value: 1e300"},
      {"radar-beta\naxis a", "ok"},
      {"radar-beta\naxis a\ncurve {}\ncurv x\nbad line", "ok"},
  };
  for (const auto& c : cases) {
    const auto r = parse_radar_diagram(c.text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text;
  }
}

// The values are taken from the first opening to the last closing brace, so a second pair of
// braces ends up inside the value text.
TEST(MermaidRadar, Statements) {
  const auto d = parse_radar_diagram(
      "radar-beta title words\naxis X, Y\naxis A, , \"B\" ,\ncurve  first { 1, , 2.5e0 } \ncurve {}\ncurve x{y}{3}");
  ASSERT_FALSE(d);  // "y}{3" is no value
  // The same text without its last curve, which shows that this curve alone made the first parse
  // fail.
  const auto ok = parse_radar_diagram(
      "radar-beta title words\naxis X, Y\naxis A, , \"B\" ,\ncurve  first { 1, , 2.5e0 } \ncurve {}");
  ASSERT_TRUE(ok) << ok.error().to_string();
  // The second axis line replaces the first, it does not add to it. Empty names between commas are
  // dropped, and quotes remain part of an axis name.
  EXPECT_EQ(ok->axes, (std::vector<std::string>{"A", "\"B\""}));
  EXPECT_EQ(ok->curves, (std::vector<RadarCurve>{{"first", {1, 2.5}}, {"", {}}}));
}

// All values equal the scale, so each point lies on the outer circle of radius 300 and the labels
// sit at 315. The first spoke points straight up. Its x is not quite zero because the cosine of a
// right angle is inexact in doubles, and that remainder is written out in full decimals.
TEST(MermaidRadar, FourOnesExactOutlineAndSpokes) {
  const std::string svg = radar_svg("radar-beta\naxis a, b, c, d\ncurve one{1, 1, 1, 1}");
  EXPECT_TRUE(has(svg, R"(<line class="radarAxisLine" y2="-300" x2="0.000000000000018369701987210297" y1="0" x1="0"/>)"
                       R"(<text class="radarAxisLabel" y="-315" x="0.000000000000019288187086570814">a</text>)"))
      << svg;
  // Control points move by 0.17 of the distance between a point's two neighbours. The neighbours
  // of the top point are at x = -300 and 300, which gives 0.17 * 600 = 102; the same rule gives
  // -102 before the next point.
  EXPECT_TRUE(has(svg, R"(<path class="radarCurve-0" d="M0.000000000000018369701987210297,-300 )"
                       R"(C102.00000000000003,-300 300,-102.00000000000001 300,0)"));
  // One curve segment for each spoke, the last leading back to the start.
  EXPECT_EQ(count(svg, " C"), 4u);
  EXPECT_TRUE(has(svg, R"~( Z"/><g transform="translate(262.5, -262.5)"><rect class="radarLegendBox-0" height="12" )~"
                       R"(width="12"/><text class="radarLegendText" y="0" x="16">one</text></g>)"
                       R"(<text y="-350" x="0" class="radarTitle"/></g></svg>)"));
  // Checks the opening bytes, the style rules and the drawing order: the five rings, 60 apart,
  // come before the first spoke, so spokes and outlines are painted over them.
  EXPECT_TRUE(svg.starts_with(
      R"(<svg aria-roledescription="radar" role="graphics-document document" height="700" viewBox="0 0 700 700" )"
      R"(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="700" id="my-svg" )"
      R"(style="background-color: #ffffff;"><style>#my-svg .radarAxisLine{stroke:#333333;stroke-width:2;})"
      R"(#my-svg .radarAxisLabel{dominant-baseline:middle;text-anchor:middle;font-size:12px;color:#333333;})"
      R"(#my-svg .radarGraticule{fill:#DEDEDE;fill-opacity:0.3;stroke:#DEDEDE;stroke-width:1;})"
      R"(#my-svg .radarLegendText{text-anchor:start;font-size:12px;dominant-baseline:hanging;})"
      R"(#my-svg .radarCurve-0{color:hsl(240, 100%, 76.2745098039%);fill:hsl(240, 100%, 76.2745098039%);)"
      R"(fill-opacity:0.5;stroke:hsl(240, 100%, 76.2745098039%);stroke-width:2;})"
      R"(#my-svg .radarLegendBox-0{fill:hsl(240, 100%, 76.2745098039%);fill-opacity:0.5;)"
      R"~(stroke:hsl(240, 100%, 76.2745098039%);}</style><g/><g transform="translate(350, 350)">)~"
      R"(<circle class="radarGraticule" r="60"/><circle class="radarGraticule" r="120"/>)"
      R"(<circle class="radarGraticule" r="180"/><circle class="radarGraticule" r="240"/>)"
      R"(<circle class="radarGraticule" r="300"/><line class="radarAxisLine")"));
}

TEST(MermaidRadar, ScaleClampAndSkippedCurves) {
  // The largest value sets the scale; the floor is 1.
  EXPECT_EQ(radar_scale(*parse_radar_diagram("radar-beta\naxis a,b,c\ncurve c{1,2,3}")), 3);
  // Curve d has one value for two axes, so it would not be drawn, yet its 9 still sets the scale.
  EXPECT_EQ(radar_scale(*parse_radar_diagram("radar-beta\naxis a,b\ncurve c{0.2,0.5}\ncurve d{9}")), 9);
  EXPECT_EQ(radar_scale(*parse_radar_diagram("radar-beta\naxis a,b\ncurve c{0.2,0.5}")), 1);
  // With a scale of 1 the distances from the centre are 0.2 * 300 = 60 and 0.5 * 300 = 150. They
  // need a tolerance because the points come from sine and cosine.
  const auto low = curve_points({0.2, 0.5}, 1);
  EXPECT_NEAR(std::hypot(low[0].first, low[0].second), 60, 1e-9);
  EXPECT_NEAR(std::hypot(low[1].first, low[1].second), 150, 1e-9);
  // The value 7 is above the scale of 3 and is held at the outer radius of 300.
  const auto clamped = curve_points({-4, 7}, 3);
  EXPECT_EQ(clamped[0], (Point{0, 0}));  // a negative value sits at the centre
  EXPECT_NEAR(std::hypot(clamped[1].first, clamped[1].second), 300, 1e-9);

  const std::string three = radar_svg("radar-beta\naxis a, b, c\ncurve c{1, 2, 3}");
  EXPECT_EQ(count(three, " C"), 3u);
  EXPECT_TRUE(has(three, " Z\"/>"));

  // A curve with one value too few is left out; the next keeps its index.
  const std::string skipped = radar_svg("radar-beta\naxis a, b\ncurve short{1}\ncurve next{1, 2}");
  EXPECT_FALSE(has(skipped, R"(class="radarCurve-0")"));
  EXPECT_TRUE(has(skipped, R"(<path class="radarCurve-1" d="M)"));
  EXPECT_TRUE(has(skipped, R"~(<g transform="translate(262.5, -242.5)"><rect class="radarLegendBox-1")~"));

  // One axis: one segment whose control points are the point itself.
  EXPECT_EQ(radar_outline({{0, -300}}), "M0,-300 C0,-300 0,-300 0,-300 Z");
}

TEST(MermaidRadar, NumbersNeverTakeAnExponent) {
  // Values this far apart give coordinates near 3e-188, which common number formatting would print
  // with an exponent.
  const std::string svg = radar_svg("radar-beta\naxis a, b, c, d, e\ncurve tiny{1e-90, 1e100, 3, 0, 1e-300}");
  // The bounds leave out the first and last character because each step looks at both neighbours.
  for (std::size_t i = 1; i + 1 < svg.size(); ++i) {
    const bool digit_before = svg[i - 1] >= '0' && svg[i - 1] <= '9';
    // Looks for an "e" between a digit and a digit or sign. This relies on the light colours: a
    // background such as #1e1e1e would match too, so the test must not move to the dark theme.
    const bool exponent = (svg[i] == 'e' || svg[i] == 'E') &&
                          (svg[i + 1] == '-' || svg[i + 1] == '+' || (svg[i + 1] >= '0' && svg[i + 1] <= '9'));
    ASSERT_FALSE(digit_before && exponent) << svg.substr(i - 10, 30);
  }
  EXPECT_FALSE(has(svg, "NaN"));
  EXPECT_FALSE(has(svg, "inf"));
}

// The axis names and the curve name hold markup, quotes and a control character, and the
// background tries to close the style element. There are two values for two axes, so the curve is
// not skipped and its name reaches the legend.
TEST(MermaidRadar, TextsAndThemeStayInTheirPlace) {
  MermaidTheme hostile = MermaidTheme::light();
  hostile.background = "#fff;}</style><script>x</script>";
  const std::string svg = radar_svg("radar-beta\naxis <a>, 'b'\ncurve \"q\"&\x02{1, 2}", hostile);
  EXPECT_FALSE(has(svg, "<script"));
  EXPECT_TRUE(has(svg, R"(style="background-color: #ffffff;")"));
  EXPECT_TRUE(has(svg, ">&lt;a&gt;</text>"));
  // The numeric form of the apostrophe, unlike the pie and quadrant writers.
  EXPECT_TRUE(has(svg, ">&#39;b&#39;</text>"));
  // The control character is replaced by U+FFFD, and the quotes around q are kept as part of the
  // name.
  EXPECT_TRUE(has(svg, ">&quot;q&quot;&amp;\xEF\xBF\xBD</text>"));
}
