// Quadrant charts: statements and their errors, the field's geometry, palettes and the bytes
// written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/quadrant_chart.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::quadrant_chart;
using mermaid_to_svg::theme::MermaidTheme;

// Renders with the light theme unless a test passes another, and hands the result to the shared
// checking helper, which yields the text to compare.
std::string quadrant_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_quadrant_chart_to_svg(text, theme));
}

using mermaid_svg_testing::has;

// Attributes shared by the expected text elements, placed between the anchor and the font size.
// The trailing space is part of the value, so the next attribute can follow directly.
constexpr std::string_view kText = R"(dy="0.8em" font-family="trebuchet ms,verdana,arial,sans-serif" )";

}  // namespace

// Calls the parser alone, without rendering. An empty text reports a missing point, not a missing
// declaration; the declaration error needs a wrong first word. A word with "quadrant-" in front is
// held to the label rule, while a plain "quadrant" or an empty "title" falls through to the point
// rule. The label number must fit 32 bits, and coordinates must be finite, so "1e999" is refused.
TEST(MermaidQuadrant, Errors) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Quadrant chart requires at least one point"},
      {"\n%% c\n", "Parse error at line 1: Quadrant chart requires at least one point"},
      {"%% c\nquadrantChart\n", "Parse error at line 1: Quadrant chart requires at least one point"},
      {"quadrantChart\ntitle T", "Parse error at line 1: Quadrant chart requires at least one point"},
      {"\nquadrant\nA: [0, 0]", "Parse error at line 2: Expected 'quadrantChart' declaration"},
      {"quadrantChart\nx-axis  Low ", "Parse error at line 2: Invalid axis: Low"},
      {"quadrantChart\n\ny-axis Low -> High", "Parse error at line 3: Invalid axis: Low -> High"},
      {"quadrantChart\ntitle   ", "Parse error at line 2: Invalid quadrant point: title"},
      {"quadrantChart\nquadrant-1", "Parse error at line 2: Invalid quadrant label: quadrant-1"},
      {"quadrantChart\nquadrant", "Parse error at line 2: Invalid quadrant point: quadrant"},
      {"quadrantChart\nquadrant-1x", "Parse error at line 2: Invalid quadrant label: quadrant-1x"},
      {"quadrantChart\nquadrant-x Label", "Parse error at line 2: Invalid quadrant label: quadrant-x Label"},
      {"quadrantChart\nquadrant-99999999999 L",
       "Parse error at line 2: Invalid quadrant label: quadrant-99999999999 L"},
      {"quadrantChart\nA [0.3, 0.6]", "Parse error at line 2: Invalid quadrant point: A [0.3, 0.6]"},
      {"quadrantChart\nA: [0.3]", "Parse error at line 2: Invalid quadrant point: A: [0.3]"},
      {"quadrantChart\nA: [0.3, ]", "Parse error at line 2: Invalid quadrant point: A: [0.3, ]"},
      {"quadrantChart\nA: [0.3, 0.1, 0.2]", "Parse error at line 2: Invalid quadrant point: A: [0.3, 0.1, 0.2]"},
      {"quadrantChart\nA: 0.3, 0.6", "Parse error at line 2: Invalid quadrant point: A: 0.3, 0.6"},
      {"quadrantChart\nA: [nan, 0.6]", "Parse error at line 2: Invalid quadrant point: A: [nan, 0.6]"},
      {"quadrantChart\nA: [0.3, inf]", "Parse error at line 2: Invalid quadrant point: A: [0.3, inf]"},
      {"quadrantChart\nA: [1e999, 0]", "Parse error at line 2: Invalid quadrant point: A: [1e999, 0]"},
  };
  for (const auto& c : cases) {
    const auto r = parse_quadrant_chart(c.text);
    // A text that parses is shown as "ok", so a case that wrongly succeeds fails with a readable
    // difference and no error object is touched.
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text;
  }
}

// Later statements replace earlier ones, for the title as well as for a repeated quadrant number.
// Words after the declaration are ignored.
TEST(MermaidQuadrant, Statements) {
  const auto c = parse_quadrant_chart(
      "quadrantChart extra\ntitle First\ntitle  Reach \nx-axis Low --> High\ny-axis  --> Top \nquadrant-1 We act\n"
      "quadrant-+7 Far\nquadrant--2  Minus \nquadrant-1 Again\n\"Point A\":[0.3,0.6]\nB : [ -0.5 , 7e0 ]\n\": [1,1]\n");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->title, "Reach");
  EXPECT_EQ(c->x_axis, (std::pair<std::string, std::string>{"Low", "High"}));
  // The arrow is required but either side of it may be empty, which is stored as an empty string.
  EXPECT_EQ(c->y_axis, (std::pair<std::string, std::string>{"", "Top"}));
  // The number after the dash takes a sign, so "quadrant--2" is key -2 and "quadrant-+7" is key 7.
  // Numbers outside 1 to 4 are kept by the parser; the renderer decides what to draw.
  EXPECT_EQ(c->quadrant_labels, (std::map<std::int32_t, std::string>{{-2, "Minus"}, {1, "Again"}, {7, "Far"}}));
  // Coordinates outside 0 to 1 are stored as written, since clamping belongs to drawing. Quotes
  // are stripped only as a pair, so a lone quote stays as the label.
  EXPECT_EQ(c->points, (std::vector<QuadrantPoint>{{"Point A", 0.3, 0.6}, {"B", -0.5, 7}, {"\"", 1, 1}}));
}

// The field starts as 5 to 495 both ways. A title moves the top down by 40, an x-axis lifts the
// bottom by 26 and a y-axis moves the left edge in by 26. The last case shows that these shifts
// are independent and simply combine.
TEST(MermaidQuadrant, FieldFollowsTitleAndAxes) {
  const struct {
    std::string head;
    double left, top, right, bottom;
  } cases[] = {
      {"", 5, 5, 495, 495},
      {"title T\n", 5, 45, 495, 495},
      {"x-axis a --> b\n", 5, 5, 495, 469},
      {"y-axis a --> b\n", 31, 5, 495, 495},
      {"title T\nx-axis a --> b\ny-axis c --> d\n", 31, 45, 495, 469},
  };
  for (const auto& c : cases) {
    const auto chart = parse_quadrant_chart("quadrantChart\n" + c.head + "p: [0, 0]");
    ASSERT_TRUE(chart);
    const QuadrantGeometry g = quadrant_geometry(*chart);
    // Comparing vectors prints all four edges together on failure. Exact equality is fine because
    // the edges are whole numbers.
    EXPECT_EQ((std::vector<double>{g.left, g.top, g.right, g.bottom}),
              (std::vector<double>{c.left, c.top, c.right, c.bottom}))
        << c.head;
  }
}

// Without a title or axes the field is 490 wide and high. The point lands at x = 5 + 0.3 * 490 =
// 152 and y = 495 - 0.6 * 490 = 201, because y grows downwards in SVG. The label sits 5 below the
// centre, at 206.
TEST(MermaidQuadrant, PointsAreClampedAndNamed) {
  for (const char* point : {"Point A: [0.3, 0.6]", "\"Point A\": [0.3,0.6]"}) {
    const std::string svg = quadrant_svg(std::string("quadrantChart\n") + point);
    // These pieces need the longer raw string delimiter because "translate(152.0, 206.0)" is
    // followed by a quote, and that pair would end a plain raw string.
    EXPECT_TRUE(
        has(svg, std::string(R"(<circle cx="152.0" cy="201.0" r="5" fill="#333333" stroke="#333333" )"
                             R"(stroke-width="0"/><text x="0" y="0" text-anchor="middle" )") +
                     std::string(kText) +
                     R"~(font-size="12" fill="#333333" transform="translate(152.0, 206.0)">Point A</text></svg>)~"))
        << svg;
  }
  // The value -0.5 is pulled to 0 and 7 to 1, which is the top left corner of the field. The label
  // follows the clamped position.
  const std::string clamped = quadrant_svg("quadrantChart\nfar: [-0.5, 7]");
  EXPECT_TRUE(has(clamped, R"(<circle cx="5.0" cy="5.0" r="5")"));
  EXPECT_TRUE(has(clamped, R"~(transform="translate(5.0, 10.0)">far</text>)~"));
}

// With title and both axes the field is 31 to 495 by 45 to 469, so each quadrant is 232 by 212 and
// the centre is 263, 257. Quadrants count from the upper right, anticlockwise. Number 3 has no
// label and so gets no text element, and number 7 is accepted but not drawn.
TEST(MermaidQuadrant, FullChartInTheLightPalette) {
  const std::string svg = quadrant_svg(
      "quadrantChart\ntitle Reach & 'engagement'\nx-axis Low --> High\ny-axis Bottom --> Top\n"
      "quadrant-1 Expand\nquadrant-2 Promote\nquadrant-4 Improve\nquadrant-7 Never\nA: [0.5, 0.5]");
  // Copied into a string because a string_view cannot be joined to a string with +.
  const std::string t = std::string(kText);
  // The outer horizontal lines reach 1 past the corners, half their width of 2, and the vertical
  // ones stop 1 short, so the corners are covered once. Axis labels are centred on their half of
  // the field: 31 + 116 = 147 and 263 + 116 = 379 across, 257 + 106 = 363 and 45 + 106 = 151 down.
  // The title is centred on the whole picture at 250, not on the field.
  const std::string expected =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 500 500">)"
      R"(<rect x="0" y="0" width="500" height="500" fill="#ffffff"/>)"
      R"(<rect x="263.0" y="45.0" width="232.0" height="212.0" fill="#ECECFF"/>)"
      R"(<rect x="31.0" y="45.0" width="232.0" height="212.0" fill="#F1F1FF"/>)"
      R"(<rect x="31.0" y="257.0" width="232.0" height="212.0" fill="#F6F6FF"/>)"
      R"(<rect x="263.0" y="257.0" width="232.0" height="212.0" fill="#FBFBFF"/>)"
      R"(<text x="379.0" y="50.0" text-anchor="middle" )" +
      t +
      R"(font-size="16" fill="#333333">Expand</text>)"
      R"(<text x="147.0" y="50.0" text-anchor="middle" )" +
      t +
      R"(font-size="16" fill="#333333">Promote</text>)"
      R"(<text x="379.0" y="262.0" text-anchor="middle" )" +
      t +
      R"(font-size="16" fill="#333333">Improve</text>)"
      R"(<line x1="30.0" y1="45.0" x2="496.0" y2="45.0" stroke="#C7C7F1" stroke-width="2"/>)"
      R"(<line x1="495.0" y1="46.0" x2="495.0" y2="468.0" stroke="#C7C7F1" stroke-width="2"/>)"
      R"(<line x1="30.0" y1="469.0" x2="496.0" y2="469.0" stroke="#C7C7F1" stroke-width="2"/>)"
      R"(<line x1="31.0" y1="46.0" x2="31.0" y2="468.0" stroke="#C7C7F1" stroke-width="2"/>)"
      R"(<line x1="263.0" y1="46.0" x2="263.0" y2="468.0" stroke="#C7C7F1" stroke-width="1"/>)"
      R"(<line x1="32.0" y1="257.0" x2="494.0" y2="257.0" stroke="#C7C7F1" stroke-width="1"/>)"
      R"(<text x="147.0" y="479.0" text-anchor="middle" )" +
      t +
      R"(font-size="16" fill="#333333">Low</text>)"
      R"(<text x="379.0" y="479.0" text-anchor="middle" )" +
      t +
      R"(font-size="16" fill="#333333">High</text>)"
      R"(<text x="0" y="0" text-anchor="middle" )" +
      t +
      R"~(font-size="16" fill="#333333" transform="translate(5.0, 363.0) rotate(-90)">Bottom</text>)~"
      R"(<text x="0" y="0" text-anchor="middle" )" +
      t +
      R"~(font-size="16" fill="#333333" transform="translate(5.0, 151.0) rotate(-90)">Top</text>)~"
      R"(<text x="250.0" y="10.0" text-anchor="middle" )" +
      t +
      R"(font-size="20" fill="#333333">Reach &amp; &apos;engagement&apos;</text>)"
      R"(<circle cx="263.0" cy="257.0" r="5" fill="#333333" stroke="#333333" stroke-width="0"/>)"
      R"(<text x="0" y="0" text-anchor="middle" )" +
      t + R"~(font-size="12" fill="#333333" transform="translate(263.0, 262.0)">A</text></svg>)~";
  EXPECT_EQ(svg, expected);
}

TEST(MermaidQuadrant, LoneAxisLabelsAndDarkPalette) {
  const std::string t = std::string(kText);
  // Only a left label: it starts at the left edge. Only a bottom label: centred on the bottom.
  const std::string lone = quadrant_svg("quadrantChart\nx-axis Low -->\ny-axis Up -->\np: [0, 0]");
  // The expected text runs on into the next element, which is the rotated y label. An empty
  // right-hand label element in between would break the match.
  EXPECT_TRUE(has(lone, R"(<text x="31.0" y="479.0" text-anchor="start" )" + t +
                            R"(font-size="16" fill="#333333">Low</text><text x="0")"));
  // Followed directly by the circle, so no element is written for the missing top label.
  EXPECT_TRUE(has(lone, R"~(transform="translate(5.0, 469.0) rotate(-90)">Up</text><circle)~"));
  // An empty left label is still written when the right one is not.
  EXPECT_TRUE(
      has(quadrant_svg("quadrantChart\nx-axis --> High\np: [0, 0]"),
          R"(<text x="127.5" y="479.0" text-anchor="middle" )" + t + R"(font-size="16" fill="#333333"></text>)"));

  // Starts from the light theme and changes the background alone: the palette follows the
  // background colour, not the theme it came from. The white case below proves the other
  // direction.
  MermaidTheme dark = MermaidTheme::light();
  dark.background = "#1e1e1e";
  const std::string d = quadrant_svg("quadrantChart\nquadrant-3 Q\np: [0, 0]", dark);
  // The four quadrant fills rise by 5 in each channel, from 1f2020 to 2e2f2f, as they do in the
  // light palette from ECECFF, where blue is already at its maximum.
  for (const char* part : {R"(fill="#1e1e1e")", R"(fill="#1f2020")", R"(fill="#242525")", R"(fill="#292a2a")",
                           R"(fill="#2e2f2f")", R"(stroke="#e0dfdf")", R"(fill="#ccc">Q</text>)"}) {
    EXPECT_TRUE(has(d, part)) << part;
  }
  EXPECT_TRUE(has(quadrant_svg("quadrantChart\np: [0, 0]", MermaidTheme::dark()), R"(fill="#1f2020")"));
  MermaidTheme white = MermaidTheme::dark();
  white.background = "#ffffff";
  EXPECT_TRUE(has(quadrant_svg("quadrantChart\np: [0, 0]", white), R"(fill="#ECECFF")"));
  // A background that is no colour is replaced before it is written or tested.
  MermaidTheme hostile = MermaidTheme::light();
  hostile.background = "#1\"/><script>x</script>";
  const std::string safe = quadrant_svg("quadrantChart\n\"<p>\": [0, 0]", hostile);
  EXPECT_FALSE(has(safe, "<script"));
  // The light palette shows that the replacement background, and not the refused text, decided
  // between light and dark.
  EXPECT_TRUE(has(safe, R"(fill="#ECECFF")"));
  EXPECT_TRUE(has(safe, ">&lt;p&gt;</text>"));
}
