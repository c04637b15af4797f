// Pie charts and the info diagram: parsing, errors and the exact bytes they write.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/info_diagram.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/pie_diagram.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::pie_diagram::parse_pie_diagram;
using mermaid_to_svg::pie_diagram::PieSlice;
using mermaid_to_svg::pie_diagram::render_pie_diagram_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// Renders twice and returns the SVG, or "error: " plus the message when parsing or rendering
// fails, so one helper serves both the picture tests and the error table. The checks are EXPECTs,
// so a failed one still returns the text and the caller's own comparisons run as well.
std::string pie_svg(std::string_view text) {
  auto r = render_pie_diagram_to_svg(text);
  // Must come before the checks below, which dereference the result.
  if (!r) return "error: " + r.error().to_string();
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*r), "") << *r;
  // Compares two whole results, so output that depended on anything but the text, such as the
  // iteration order of an unordered container, would show up here.
  EXPECT_EQ(render_pie_diagram_to_svg(text), r) << "same input, same bytes";
  return *r;
}

// Builds the complete expected info picture around three colours: b is the page background, t the
// text fill and l the colour used for both fill and stroke of the markers. Everything else is
// fixed, so any change to the renderer's style sheet has to be repeated here byte for byte.
std::string info_bytes(std::string_view b, std::string_view t, std::string_view l) {
  // The font list keeps its inner quotes and is inserted three times: in the root rule, in the
  // nested svg rule and in the :root variable.
  const std::string f = R"~("trebuchet ms",verdana,arial,sans-serif)~";
  return std::string(R"~(<svg aria-roledescription="info" role="graphics-document document" viewBox="0 0 400 150" )~"
                     R"~(style="max-width: 400px; background-color: )~") +
         std::string(b) +
         R"~(;" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns="http://www.w3.org/2000/svg" width="100%" )~"
         R"~(id="my-svg"><style>#my-svg{font-family:)~" +
         f + ";font-size:16px;fill:" + std::string(t) +
         ";}@keyframes edge-animation-frame{from{stroke-dashoffset:0;}}@keyframes "
         "dash{to{stroke-dashoffset:0;}}#my-svg .edge-animation-slow{stroke-dasharray:9,5!important;stroke-"
         "dashoffset:900;animation:dash 50s linear infinite;stroke-linecap:round;}#my-svg "
         ".edge-animation-fast{stroke-dasharray:9,5!important;stroke-dashoffset:900;animation:dash 20s linear "
         "infinite;stroke-linecap:round;}#my-svg .error-icon{fill:#552222;}#my-svg "
         ".error-text{fill:#552222;stroke:#552222;}#my-svg .edge-thickness-normal{stroke-width:1px;}#my-svg "
         ".edge-thickness-thick{stroke-width:3.5px;}#my-svg .edge-pattern-solid{stroke-dasharray:0;}#my-svg "
         ".edge-thickness-invisible{stroke-width:0;fill:none;}#my-svg .edge-pattern-dashed{stroke-dasharray:3;}#my-"
         "svg .edge-pattern-dotted{stroke-dasharray:2;}#my-svg .marker{fill:" +
         std::string(l) + ";stroke:" + std::string(l) + ";}#my-svg .marker.cross{stroke:" + std::string(l) +
         ";}#my-svg svg{font-family:" + f +
         ";font-size:16px;}#my-svg p{margin:0;}#my-svg :root{--mermaid-font-family:" + f +
         R"~(;}</style><g/><g><text style="text-anchor: middle;" font-size="32" class="version" y="40" )~"
         R"~(x="100">v11.12.2</text></g></svg>)~";
}

}  // namespace

// Covers the theme's three colours in the info picture, the precedence between a caller's theme
// and front matter, and the declaration error.
TEST(MermaidInfo, FixedPictureInThemeColours) {
  using mermaid_to_svg::info_diagram::render_info_diagram_to_svg;
  const auto light = render_info_diagram_to_svg("info", MermaidTheme::light());
  ASSERT_TRUE(light);
  // Background and text come out in a short form, "white" and "#333", while the line colour keeps
  // all six digits. Applying the same shortening to the line colour would break this.
  EXPECT_EQ(*light, info_bytes("white", "#333", "#333333"));
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*light), "");
  // Only the exact light values are shortened; the rest of the text is not read.
  const auto dark = render_info_diagram_to_svg("%% c\n\n  info showInfo\nanything at all", MermaidTheme::dark());
  ASSERT_TRUE(dark);
  EXPECT_EQ(*dark, info_bytes("#1e1e1e", "#ffffff", "#888888"));
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*dark), "");
  // A caller's theme reaches the picture through the entry, ahead of the front matter's.
  MermaidTheme mine = MermaidTheme::light();
  // Upper case on purpose: the same colour as the light background but not the same string, so it
  // must come out as "#FFFFFF" and not as "white".
  mine.background = "#FFFFFF";
  mine.primary_text_color = "rgb(1, 2, 3)";
  mine.line_color = "red";
  // The front matter asks for the dark theme, yet none of its colours may appear, because an
  // explicitly passed theme wins. Comparing the result directly with a string also fails if the
  // call returned an error.
  EXPECT_EQ(mermaid_to_svg::render_mermaid_to_svg("---\nconfig:\n  theme: dark\n---\ninfo", mine),
            info_bytes("#FFFFFF", "rgb(1, 2, 3)", "red"));

  const auto bad = render_info_diagram_to_svg("\n\ninfos", MermaidTheme::light());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Parse error at line 1: Expected 'info' declaration");
}

// Two front matter values carry characters that end a CSS rule, and one of them also closes the
// style element.
TEST(MermaidInfo, FrontMatterColoursCannotLeaveTheStyleSheet) {
  // A colour that would close the rule and the element is replaced before the writer sees it.
  const auto svg = mermaid_to_svg::render_mermaid_to_svg(
      "---\nconfig:\n  themeVariables:\n    lineColor: \"red;}</style><script>x</script>\"\n"
      "    textColor: \"#000}\"\n---\ninfo");
  ASSERT_TRUE(svg);
  // Equality with the plain light picture shows that a refused value is dropped whole and the
  // light colour takes its place; no usable prefix such as "red" or "#000" is kept.
  EXPECT_EQ(*svg, info_bytes("white", "#333", "#333333"));
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "");
}

// Covers the accepted spellings in one text: a comment before the declaration, quoted and bare
// labels, spaces around the colon, and an empty quoted label. Of two title lines the later one
// wins.
TEST(MermaidPie, Parsing) {
  const auto chart =
      parse_pie_diagram("%% x\npie showData\n  title  A & B \n\"Dogs\" : 42\nCats:58\ntitle later\n\"\":1");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(chart->show_data);
  EXPECT_EQ(chart->title, "later");
  // Slices stay in source order here; ordering by size shows only in the rendered picture. Quotes
  // are stripped and the empty label is kept.
  EXPECT_EQ(chart->slices, (std::vector<PieSlice>{{"Dogs", 42}, {"Cats", 58}, {"", 1}}));
  // The option is case-sensitive. An unknown word after "pie" is no error; it just leaves the flag
  // unset.
  EXPECT_FALSE(parse_pie_diagram("pie showdata\na: 1")->show_data);

  // Values in the usual float syntax.
  const struct {
    const char* text;
    // Expected result of reading the text. 1e400 is beyond the range of a double and is read as
    // infinity, not refused.
    double value;
  } values[] = {{"+1.5", 1.5}, {"-2e1", -20}, {".5", 0.5}, {"1.", 1}, {"1e400", INFINITY}, {"-Infinity", -INFINITY}};
  for (const auto& v : values) {
    // The first slice of 100 keeps the total above zero for the negative entry: 100 + (-20) = 80.
    // Without it "-2e1" would fail on the total, not show its parsed value.
    const auto c = parse_pie_diagram(std::string("pie\nbig: 100\nx: ") + v.text);
    // 100 plus negative infinity is negative infinity, so parsing must fail. The loop then has to
    // move on, since there is no chart to look into.
    if (std::isinf(v.value) && v.value < 0) {
      // The total is then not positive.
      ASSERT_FALSE(c) << v.text;
      continue;
    }
    ASSERT_TRUE(c) << v.text;
    // Index 1 is the tested slice, after the fixed one. The comparison is exact, which also works
    // for positive infinity.
    EXPECT_EQ(c->slices[1].value, v.value) << v.text;
  }
  // A NaN makes the total NaN, which is not above zero.
  EXPECT_EQ(parse_pie_diagram("pie\na: 1\nb: -NaN").error().message, "Pie diagram total must be > 0");
}

TEST(MermaidPie, ErrorTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"pie\nDogs 42", "Parse error at line 2: Invalid pie slice: Dogs 42"},
      {"pie\n\n a: 1\n  Dogs: many ", "Parse error at line 4: Invalid pie value: many"},
      {"pie\nA: 0", "Parse error at line 1: Pie diagram total must be > 0"},
      {"pie\nA: 2\nB: -2", "Parse error at line 1: Pie diagram total must be > 0"},
      {"pie\ntitle x", "Parse error at line 1: Pie diagram requires at least one slice"},
      {"pie\ntitle", "Parse error at line 2: Invalid pie slice: title"},
      {"pie\nA:", "Parse error at line 2: Invalid pie value: "},
      {"\n%% c\npies\nA: 1", "Parse error at line 3: Expected 'pie' declaration"},
      {"", "Parse error at line 1: Expected 'pie' declaration"},
  };
  // Goes through the renderer, not the parser, so it also shows that parse errors reach the caller
  // with their text unchanged.
  for (const auto& c : cases) EXPECT_EQ(pie_svg(c.text), std::string("error: ") + c.error) << c.text;
}

TEST(MermaidPie, DogsAndCats) {
  // The larger slice is drawn first although it comes second in the text. Angles run clockwise
  // from the top: 58 % is 208.8 degrees, so the first arc ends at x = 185 * sin(208.8) = -89.124
  // and y = -185 * cos(208.8) = 162.117. The large-arc flag is 1 because the sweep exceeds 180
  // degrees; the 42 % wedge has 0.
  const std::string svg = pie_svg("pie showData\n\"Dogs\" : 42\nCats : 58");
  const std::string font = "trebuchet ms,verdana,arial,sans-serif";
  // Percentage labels sit at three quarters of the radius on the wedge's middle angle: 138.75 at
  // 104.4 degrees gives 134.391, 34.506. The legend keeps source order, with rows 22 apart, but
  // takes each slice's wedge colour, so Dogs is listed first with the second colour. The "[42]"
  // suffix comes from showData.
  const std::string expected =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 602.0000 450" style="max-width: 602.000px; )~"
      R"~(background-color: white;" role="graphics-document document" aria-roledescription="pie">)~"
      "<style>.pieCircle{stroke:black;stroke-width:2px;opacity:0.7;}.pieOuterCircle{stroke:black;stroke-width:2px;"
      "fill:none;}.pieTitleText{text-anchor:middle;font-size:25px;fill:black;font-family:" +
      font + ";}.slice{font-family:" + font + ";fill:#333;font-size:17px;}.legend text{fill:black;font-family:" + font +
      ";font-size:17px;}</style>"
      R"~(<g transform="translate(225,225)"><circle cx="0" cy="0" r="186" class="pieOuterCircle"/>)~"
      R"~(<path d="M0,0L0.000,-185.000A185,185,0,1,1,-89.124,162.117Z" fill="#ECECFF" class="pieCircle"/>)~"
      R"~(<text transform="translate(134.391,34.506)" class="slice" style="text-anchor: middle;">58%</text>)~"
      R"~(<path d="M0,0L-89.124,162.117A185,185,0,0,1,0.000,-185.000Z" fill="#ffffde" class="pieCircle"/>)~"
      R"~(<text transform="translate(-134.391,-34.506)" class="slice" style="text-anchor: middle;">42%</text>)~"
      R"~(<g class="legend" transform="translate(216,-22)"><rect width="18" height="18" )~"
      R"~(style="fill: #ffffde; stroke: #ffffde;"/><text x="22" y="14">Dogs [42]</text></g>)~"
      R"~(<g class="legend" transform="translate(216,0)"><rect width="18" height="18" )~"
      R"~(style="fill: #ECECFF; stroke: #ECECFF;"/><text x="22" y="14">Cats [58]</text></g>)~"
      "</g></svg>";
  EXPECT_EQ(svg, expected);
}

TEST(MermaidPie, WedgesAndLegendColours) {
  // Under 1 %: no wedge; the legend colour comes from the slice's own position (2).
  std::string svg = pie_svg("pie\na: 60\nb: 39.5\nc: 0.5");
  // Half a percent would round to 1, so this label would appear if the small slice were drawn at
  // all.
  EXPECT_EQ(svg.find(">1%<"), std::string::npos);
  EXPECT_NE(svg.find("hsl(80, 100%, 56.2745098039%); stroke"), std::string::npos);
  // Searches onward from the fill of the second wedge, so a hit would be a third one.
  EXPECT_EQ(svg.find("<path d=\"M0,0L", svg.find("#ffffde\" class")), std::string::npos) << "two wedges only";

  // Equal values keep their source order; the percentage rounds halves away from zero.
  svg = pie_svg("pie\nx: 1\ny: 1");
  // With equal values the sort must be stable: x comes first in the text and so gets the first
  // palette colour.
  EXPECT_LT(svg.find("fill=\"#ECECFF\" class"), svg.find("fill=\"#ffffde\" class"));
  EXPECT_NE(svg.find(R"~(<text x="22" y="14">x</text>)~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(style="fill: #ECECFF; stroke: #ECECFF;"/><text x="22" y="14">x<)~"), std::string::npos);
  svg = pie_svg("pie\na: 1\nb: 7");
  // The shares are 1/8 and 7/8. Rounding halves to even would print 12 here, so this is the case
  // that tells the two rules apart. The printed labels then add up to 101, and nothing evens that
  // out.
  EXPECT_NE(svg.find(">13%<"), std::string::npos);  // 12.5 rounds up
  EXPECT_NE(svg.find(">88%<"), std::string::npos);  // 87.5 rounds up

  // Thirteen slices: the palette wraps.
  std::string many = "pie\n";
  // The values fall from 100 to 88, so the order by size equals the source order and s12 keeps
  // index 12. That index gets the same colour as index 0, which fixes the palette length at
  // twelve.
  for (int i = 0; i < 13; ++i) many += "s" + std::to_string(i) + ": " + std::to_string(100 - i) + "\n";
  svg = pie_svg(many);
  EXPECT_NE(svg.find(R"~(style="fill: #ECECFF; stroke: #ECECFF;"/><text x="22" y="14">s12<)~"), std::string::npos);

  // The title and the labels are escaped, the apostrophe named.
  svg = pie_svg("pie\ntitle  A & B\nx': 1");
  EXPECT_NE(svg.find(R"~(<text x="0" y="-200" class="pieTitleText">A &amp; B</text>)~"), std::string::npos);
  // This writer uses the named form of the apostrophe, while the radar writer uses a numeric one;
  // the two expectations are not interchangeable.
  EXPECT_NE(svg.find(">x&apos;<"), std::string::npos);

  // A non-finite share draws no wedge; the legend is still written.
  svg = pie_svg("pie\na: 1\nb: inf");
  // The total is infinite, so a's share is 1 / inf = 0, below the drawing limit, and b's is inf /
  // inf, which is NaN.
  EXPECT_EQ(svg.find("<path"), std::string::npos);
  EXPECT_NE(svg.find(">b<"), std::string::npos);
}

TEST(MermaidPie, WholeCircleIsFilled) {
  // One arc whose ends coincide draws nothing; the whole circle is written as two half arcs
  // (a choice: the start and end both read "0.000", never "-0.000").
  const std::string wedge =
      R"~(<path d="M0,0L0.000,-185.000A185,185,0,1,1,0.000,185.000A185,185,0,1,1,0.000,-185.000Z" fill="#ECECFF" )~"
      R"~(class="pieCircle"/><text transform="translate()~";
  // In the second chart the zero slices fall under the 1 % limit and "only" sorts ahead of them,
  // so it gets the same wedge and the first colour in both charts.
  for (const char* text : {"pie\nonly: 5", "pie\na: 0\nonly: 5\nb: 0"}) {
    const std::string svg = pie_svg(text);
    EXPECT_NE(svg.find(wedge), std::string::npos) << svg;
    EXPECT_NE(svg.find(">100%</text>"), std::string::npos);
  }
  // Every other wedge keeps its single arc.
  EXPECT_EQ(pie_svg("pie\na: 99\nb: 1").find("A185,185,0,1,1,0.000,185.000A"), std::string::npos);
}

TEST(MermaidPie, HostileTextStaysText) {
  // The title holds a control character that XML 1.0 forbids and a byte that is never valid in
  // UTF-8. The space after \xFF matters: without it the "e" of "end" would be read as a further
  // hex digit of the escape.
  const std::string svg =
      pie_svg("pie showData\ntitle <script>alert(\"x\")</script> \x01\xFF end\n\"<b a='1'>\" : 1\n]]><!-- : 2");
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("<b "), std::string::npos);
  EXPECT_EQ(svg.find("]]>"), std::string::npos);
  EXPECT_EQ(svg.find("<!--"), std::string::npos);
  // Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8, and the text around
  // them is kept.
  EXPECT_NE(svg.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; \xEF\xBF\xBD\xEF\xBF\xBD end"),
            std::string::npos);
  EXPECT_NE(svg.find("&lt;b a=&apos;1&apos;&gt; [1]"), std::string::npos);
}

// The entry accepts leading blanks and repeated spaces in the declaration. Diagram words are
// case-sensitive: "Pie" matches no pie chart and ends in the flowchart parser, so the message
// names the flowchart keywords.
TEST(MermaidPie, ThroughTheEntry) {
  const auto svg = mermaid_to_svg::render_mermaid_to_svg("  pie  showData\n\"a\": 1");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("aria-roledescription=\"pie\""), std::string::npos);
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "");
  const auto wrong = mermaid_to_svg::render_mermaid_to_svg("Pie\na: 1");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "Parse error at line 1: Expected 'graph' or 'flowchart' declaration");
}
