// XY charts: the readers, ticks and tick labels, statements and their errors, the layout and
// the bytes written.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/theme.hpp>
#include <mermaid_to_svg/xychart_diagram.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::xychart_diagram;
using mermaid_to_svg::theme::MermaidTheme;

std::string xy_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_xychart_diagram_to_svg(text, theme));
}

// Parses and lays out without drawing, so a test can compare coordinates as numbers. A non-fatal
// check is used because GoogleTest's fatal assertions need a function that returns void.
XyLayout laid_out(std::string_view text) {
  const auto c = parse_xychart(text);
  // The streamed message is evaluated on failure alone, so error() is not called on a parsed
  // chart.
  EXPECT_TRUE(c) << c.error().to_string();
  return c ? layout_xychart(*c) : XyLayout{};
}

using mermaid_svg_testing::has;

}  // namespace

TEST(MermaidXyChart, Unquote) {
  // Outer spaces go first, then one pair of equal quotes; spaces inside the quotes stay.
  // Mismatched quotes are left alone, and a lone quote is not a pair, so it stays too.
  const std::pair<std::string, std::string> cases[] = {
      {"  \"Sales\"  ", "Sales"}, {"'a b'", "a b"}, {"\" a \"", " a "}, {"\"a'", "\"a'"}, {"\"", "\""}, {"''", ""},
      {"plain", "plain"},         {"'x\"", "'x\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unquote(in), out) << in;
}

TEST(MermaidXyChart, LabeledRange) {
  // The word just before the arrow is the minimum and what precedes it is the label, so "a b -->
  // 5" fails on "b" and "Big  units" keeps both inner spaces. A descending range keeps its order.
  // When both ends are too large the maximum is the one reported, as "-1e308 --> 1e308" shows.
  const struct {
    std::string text;
    std::expected<LabeledRange, std::string> expected;
  } cases[] = {
      {"0 --> 10", LabeledRange{"", 0, 10}},
      {"\"Revenue (k)\" 0 --> 5000", LabeledRange{"Revenue (k)", 0, 5000}},
      {"Big  units -5-->+1e3", LabeledRange{"Big  units", -5, 1000}},
      {"5000 --> 0", LabeledRange{"", 5000, 0}},
      {"0 10", std::unexpected("Invalid axis range: 0 10")},
      {"0 --> top", std::unexpected("Invalid axis max: top")},
      {" --> 5", std::unexpected("Invalid axis min: ")},
      {"a b --> 5", std::unexpected("Invalid axis min: b")},
      // No range end may be non-finite or large enough to overflow a span.
      {"0 --> nan", std::unexpected("Invalid axis max: nan")},
      {"inf --> 1", std::unexpected("Invalid axis min: inf")},
      {"-1e308 --> 1e308", std::unexpected("Invalid axis max: 1e308")},
      {"-1e308 --> 1", std::unexpected("Invalid axis min: -1e308")},
      {"0 --> 1e999", std::unexpected("Invalid axis max: 1e999")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_labeled_range(c.text), c.expected) << c.text;
}

TEST(MermaidXyChart, TicksAndTickLabels) {
  std::vector<double> tenths;
  // These are products on purpose, since the ticks are compared exactly: 0.1 * 3 is
  // 0.30000000000000004 in a double, and a tick computed as 3 / 10 would not match.
  for (int k = 0; k <= 10; ++k) tenths.push_back(0.1 * k);
  // Ticks are round multiples inside the range, so 1 to 37 gives 5 to 35 and neither end. A
  // descending range gives descending ticks, equal ends give one tick, and a non-finite end gives
  // none.
  const struct {
    double a, b;
    std::vector<double> ticks;
  } cases[] = {
      {0, 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {0, 1, tenths},
      {5000, 0, {5000, 4500, 4000, 3500, 3000, 2500, 2000, 1500, 1000, 500, 0}},
      {-3, 7, {-3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}},
      {1, 37, {5, 10, 15, 20, 25, 30, 35}},
      {5, 5, {5}},
      {0, INFINITY, {}},
      {NAN, 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(d3_ticks(c.a, c.b), c.ticks) << c.a << " " << c.b;

  // Labels drop the rounding noise that ticks carry, so 0.30000000000000004 prints as 0.3.
  // Trailing zeros go, a tiny value becomes plain "0", and large values are written out without an
  // exponent.
  const std::pair<double, std::string> labels[] = {
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.3"},
      {3.0000000001, "3"},
      {0.0000001, "0"},
      {-2, "-2"},
      {-0.25, "-0.25"},
      {1234.5678901, "1234.56789"},
      {1e20, "100000000000000000000"},
  };
  for (const auto& [v, text] : labels) EXPECT_EQ(format_tick(v), text) << v;
}

TEST(MermaidXyChart, Statements) {
  // Mixes quoted commas, empty items, missing spaces before a bracket and repeated axes in one
  // chart.
  const auto c = parse_xychart(
      "xychart-beta horizontal\ntitle \"Sales 'Q1'\"\nx-axis Months [jan, \"feb, mar\", 'a,b', , apr]\n"
      "y-axis \"Revenue (k)\" 0 --> 5000\nbar [1, 2]\nline [1, , 2]\nline[]\nline\t[ -1.5e2 ]\ny-axis Only a title\n");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->title, "Sales 'Q1'");
  // Commas inside either kind of quote do not split, and the empty item between two commas is
  // dropped.
  EXPECT_EQ(c->x_axis, XAxis(Categories{"Months", {"jan", "feb, mar", "a,b", "apr"}}));
  EXPECT_EQ(c->y_axis_title, "Only a title");
  // The second y-axis line has a title and no range, so it replaces the title and leaves the
  // earlier range in place.
  EXPECT_EQ(c->y_range, (std::pair<double, double>{0, 5000}));
  // Three entries come from four statements: the bar statement adds no series, the empty item in
  // "[1, , 2]" is skipped, and "line[]" still holds its place as an empty series.
  EXPECT_EQ(c->plots, (std::vector<std::vector<double>>{{1, 2}, {}, {-150}}));

  // Unlike the y-axis, a later x-axis line replaces the whole axis: here the title "Months" is
  // lost, and in the next chart the category "a" is.
  const auto range = parse_xychart("xychart-beta\nx-axis Months\nx-axis 0 --> 10\nline [1]");
  EXPECT_EQ(range->x_axis, XAxis(Range{"", 0, 10}));
  const auto named = parse_xychart("xychart-beta\nx-axis [a]\nx-axis Months\nline [1]");
  EXPECT_EQ(named->x_axis, XAxis(Categories{"Months", {}}));
}

TEST(MermaidXyChart, Errors) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'xychart-beta' declaration"},
      {"%% x\n\nxychart\nline [1]", "Parse error at line 3: Expected 'xychart-beta' declaration"},
      {"xychart-beta\nbar [1, 2]", "Parse error at line 1: xychart requires at least one plot"},
      {"xychart-beta\nline []\nline [ , ]", "Parse error at line 1: xychart requires at least one plot"},
      {"xychart-beta\nline [1, x]", "Parse error at line 2: Invalid plot value: x"},
      {"xychart-beta\nline 1, 2 ", "Parse error at line 2: Invalid plot data: 1, 2"},
      {"xychart-beta\nline ]1, 2[", "Parse error at line 2: Invalid plot data: ]1, 2["},
      {"xychart-beta\nline", "Parse error at line 2: Invalid plot data: "},
      {"xychart-beta\n\nx-axis t [a, b", "Parse error at line 3: Invalid x-axis categories: t [a, b"},
      {"xychart-beta\nx-axis 0 --> ten", "Parse error at line 2: Invalid axis max: ten"},
      {"xychart-beta\ny-axis x --> 5", "Parse error at line 2: Invalid axis min: x"},
      {"xychart-beta\nline [1, nan]", "Parse error at line 2: Invalid plot value: nan"},
      {"xychart-beta\nline [inf]", "Parse error at line 2: Invalid plot value: inf"},
      {"xychart-beta\nline [1e999]", "Parse error at line 2: Invalid plot value: 1e999"},
      {"xychart-beta\nline [-2e100]", "Parse error at line 2: Invalid plot value: -2e100"},
      {"xychart-beta\ny-axis -1e308 --> 1e308\nline [1]", "Parse error at line 2: Invalid axis max: 1e308"},
      {"xychart-beta\nlines [1]\nline [1]", "ok"},
  };
  for (const auto& c : cases) {
    const auto r = parse_xychart(c.text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text;
  }
}

TEST(MermaidXyChart, CategoryChartExactly) {
  const std::string svg = xy_svg("xychart-beta\nx-axis [a, b, c]\ny-axis 0 --> 10\nline [2, 4, 8]");
  // The plot spans x 31.7 to 688 and y 8 to 459. Three bands of about 218.77 put the first point
  // at 31.7 + 109.38 = 141.08; ten units over 451 make 45.1 each, so the value 2 lies at 459 -
  // 90.2 = 368.8. The long decimals are unrounded doubles, so merely reordering the arithmetic can
  // change these bytes.
  EXPECT_TRUE(has(svg, R"(<g class="plot"><g class="line-plot-0"><path stroke-width="2" stroke="#4e79a7" fill="none" )"
                       R"(d="M141.08333333333331,368.8L359.84999999999997,278.6L578.6166666666667,98.19999999999999"/>)"
                       R"(</g></g>)"))
      << svg;
  EXPECT_TRUE(has(svg, R"(<g class="bottom-axis"><g class="axis-line"><path stroke-width="2" stroke="#333333" )"
                       R"(fill="none" d="M 31.700000000000003,468 L 688,468"/></g>)"));
  // The label for 10 sits at y 8, the top of the value range, and ends 5 to the left of its tick
  // mark.
  EXPECT_TRUE(has(svg, R"~(<text transform="translate(19.700000000000003, 8) rotate(0)" text-anchor="end" )~"
                       R"(dominant-baseline="middle" font-size="14" fill="#333333" y="0" x="0">10</text>)"));
  EXPECT_TRUE(has(svg, R"(d="M 29.700000000000003,8 L 24.700000000000003,8"/>)"));
  // The label shares its x with the first data point, which shows that labels and points use the
  // same band centres.
  EXPECT_TRUE(has(svg, R"~(<text transform="translate(141.08333333333331, 479) rotate(0)" text-anchor="middle" )~"
                       R"(dominant-baseline="text-before-edge" font-size="14" fill="#333333" y="0" x="0">a</text>)"));
  EXPECT_TRUE(has(svg, R"(d="M 141.08333333333331,469 L 141.08333333333331,474"/>)"));
  EXPECT_TRUE(has(svg, R"(<g class="left-axis"><g class="axisl-line"><path stroke-width="2" stroke="#333333" )"
                       R"(fill="none" d="M 30.700000000000003,0 L 30.700000000000003,467"/></g>)"));
  // The opening and closing text pin the wrapper groups around the chart, including the empty
  // ones.
  EXPECT_TRUE(
      svg.starts_with(R"(<svg aria-roledescription="xychart" role="graphics-document document" viewBox="0 0 700 500" )"
                      R"(style="max-width: 700px; background-color: #ffffff;" xmlns="http://www.w3.org/2000/svg" )"
                      R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="100%" id="my-svg"><g/><g class="main">)"
                      R"(<rect fill="#ffffff" class="background" height="500" width="700"/><g class="plot">)"));
  EXPECT_TRUE(svg.ends_with(R"(</g></g></g><g class="mermaid-tmp-group"/></svg>)"));
  // Without titles their groups are left out altogether, not written empty.
  EXPECT_FALSE(has(svg, "chart-title"));
  EXPECT_FALSE(has(svg, "axis-title"));
}

TEST(MermaidXyChart, LayoutCases) {
  // Three values, no axis lines: the numeric x range 0 to 0 with one tick "0" at start.
  const XyLayout plain = laid_out("xychart-beta\nline [1, 5, 3]");
  EXPECT_EQ(plain.x_labels, (std::vector<std::string>{"0"}));
  ASSERT_EQ(plain.x_positions.size(), 1u);
  // The same inset applies at both ends: the first point lies 3.675 inside the left edge and the
  // last 3.675 inside the right.
  EXPECT_EQ(plain.x_positions[0], plain.left + 3.675);
  EXPECT_EQ(plain.series[0].front().first, plain.left + 3.675);
  EXPECT_EQ(plain.series[0].back().first, plain.left + plain.plot_width - 3.675);
  // With no y-axis line the range comes from the data, its smallest and largest value.
  EXPECT_EQ(plain.y_min, 1);
  EXPECT_EQ(plain.y_max, 5);

  // One value: the range widens to 4 .. 6; the point sits in the first band.
  const XyLayout single = laid_out("xychart-beta\nx-axis [q1, q2]\nline [5]");
  EXPECT_EQ(single.y_min, 4);
  EXPECT_EQ(single.y_max, 6);
  // Two categories make two bands, so the first centre is half a band in, a quarter of the plot
  // width.
  EXPECT_EQ(single.series[0][0].first, single.left + 0.5 * single.plot_width / 2);
  // More values than categories: the extra points fall into unlabelled bands.
  const XyLayout extra = laid_out("xychart-beta\nx-axis [q1]\nline [1, 2, 3, 4]");
  EXPECT_EQ(extra.x_positions.size(), 1u);
  // The band count follows the longer list: four values make four bands, and the last centre is
  // 3.5 bands in.
  EXPECT_EQ(extra.series[0][3].first, extra.left + 3.5 * extra.plot_width / 4);

  // A descending range draws larger values lower.
  const XyLayout down = laid_out("xychart-beta\ny-axis 5000 --> 0\nline [0, 5000]");
  EXPECT_EQ(down.y_labels.front(), "5000");
  EXPECT_EQ(down.y_labels.back(), "0");
  // The first end of the range is drawn at the bottom, so with 5000 there the value 0 lands at the
  // top.
  EXPECT_EQ(down.series[0][0].second, down.top);
  EXPECT_EQ(down.series[0][1].second, down.bottom);

  // Twelve wide categories shrink the label font, never below 8.
  std::string wide = "xychart-beta\nx-axis [";
  // The separator goes before each label but the first, so exactly twelve labels result.
  for (int i = 0; i < 12; ++i)
    wide += std::string(i ? ", " : "") +
            "\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD"
            "\x97\xE5\xAD\x97";
  wide += "]\nline [1, 2]";
  EXPECT_EQ(laid_out(wide).x_font_size, 8);
  EXPECT_TRUE(has(xy_svg(wide), R"(font-size="8" fill="#333333")"));

  // Titles take their room: plot height 500 - 43 - (28 + 16 + 17).
  const std::string titled = "xychart-beta\ntitle T\nx-axis \"It's x\" [a'b]\ny-axis Y 0 --> 10\nline [1]";
  const XyLayout t = laid_out(titled);
  // 500 - 43 - 61 = 396; the top is the title's 43 plus the 8 that an untitled chart has too.
  EXPECT_EQ(t.plot_height, 396);
  EXPECT_EQ(t.top, 51);
  const std::string svg = xy_svg(titled);
  // The title is centred in its own strip: 700 / 2 = 350 and 43 / 2 = 21.5.
  EXPECT_TRUE(has(svg,
                  R"~(<g class="chart-title"><text transform="translate(350, 21.5) rotate(0)" text-anchor="middle" )~"
                  R"(dominant-baseline="middle" font-size="20" fill="#333333" y="0" x="0">T</text></g>)"));
  EXPECT_TRUE(has(svg, ">a&#39;b</text>"));
  EXPECT_TRUE(has(svg, R"(font-size="16" fill="#333333" y="0" x="0">It&#39;s x</text></g>)"));
  // The rotated title is centred on the plot: 43 + 396 / 2 = 241.
  EXPECT_TRUE(has(svg, R"~(<g class="y-axis-title"><text transform="translate(14, 241) rotate(-90)")~"));
}

TEST(MermaidXyChart, EmptySeriesKeepsItsColour) {
  // The empty series draws nothing but uses up its index, so the third keeps the class number 2
  // and its own colour instead of moving up.
  const std::string svg = xy_svg("xychart-beta\nline [1, 2]\nline []\nline [3, 4]");
  EXPECT_TRUE(has(svg, R"(<g class="line-plot-0"><path stroke-width="2" stroke="#4e79a7")"));
  EXPECT_FALSE(has(svg, "line-plot-1"));
  EXPECT_TRUE(has(svg, R"(<g class="line-plot-2"><path stroke-width="2" stroke="#e15759")"));
  // The word "horizontal" is accepted in the header but does not change a byte of the drawing.
  EXPECT_EQ(xy_svg("xychart-beta horizontal\nline [1, 2]"), xy_svg("xychart-beta\nline [1, 2]"));
}

TEST(MermaidXyChart, ExtremeValuesStayFinite) {
  // Each chart strains a division or a span: 1e100 over a range of 1e-300 would overflow a double,
  // 3 --> 3 has no span to divide by, and 1e-300 vanishes beside 1e100.
  for (const std::string text :
       {"xychart-beta\nline [1e100, -1e100]", "xychart-beta\ny-axis 0 --> 1e-300\nline [1e100]",
        "xychart-beta\nx-axis -1e100 --> 1e100\nline [1e-300, 2e-300]", "xychart-beta\ny-axis 3 --> 3\nline [1, 9]"}) {
    const std::string svg = xy_svg(text);
    EXPECT_FALSE(has(svg, "NaN")) << text;
    EXPECT_FALSE(has(svg, "inf")) << text;
    EXPECT_FALSE(has(svg, "error")) << svg;
  }
}

TEST(MermaidXyChart, ThemeColoursAreChecked) {
  // Starts from a valid theme and spoils two colours with markup, which must not reach the output.
  MermaidTheme hostile = MermaidTheme::dark();
  hostile.primary_text_color = "red\"/><script>x</script>";
  hostile.background = "#000;}</style>";
  const std::string svg = xy_svg("xychart-beta\ntitle <b>\nline [1]", hostile);
  EXPECT_FALSE(has(svg, "<script"));
  EXPECT_FALSE(has(svg, "</style>"));
  // The spoiled text colour is replaced by #333333, and the title is escaped separately.
  EXPECT_TRUE(has(svg, R"(fill="#333333" y="0" x="0">&lt;b&gt;</text>)"));
  // A well-formed theme colour still gets through, so the check does not simply force the
  // defaults.
  EXPECT_TRUE(has(xy_svg("xychart-beta\nline [1]", MermaidTheme::dark()), R"(stroke="#ffffff")"));
}
