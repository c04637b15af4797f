// Sankey diagrams: rows and their errors, depths, scale and placement, and the bytes written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/sankey_diagram.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::sankey_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// Renders through the public entry point and the shared checker, so a test gets the finished SVG
// as a string.
std::string sankey_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_sankey_diagram_to_svg(text, theme));
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed parse is
// recorded and an empty layout returned, so a caller that indexes into the result should assert
// its size first.
SankeyLayout laid_out(std::string_view text) {
  const auto d = parse_sankey_diagram(text);
  EXPECT_TRUE(d) << d.error().to_string();
  return d ? layout_sankey(*d) : SankeyLayout{};
}

// The pointer refers into the given layout, so that layout must outlive it: keep it in a variable
// and do not pass a temporary. An unknown name gives nullptr.
const SankeyNodeLayout* node_named(const SankeyLayout& l, std::string_view name) {
  for (const auto& n : l.nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

}  // namespace

TEST(MermaidSankey, Errors) {
  std::string many_links = "sankey-beta\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxEdges; ++i) many_links += "a,b,1\n";
  std::string many_nodes = "sankey-beta\n";
  for (std::size_t i = 0; i < mermaid_to_svg::limits::kMaxNodes / 2; ++i) {
    many_nodes += "s" + std::to_string(i) + ",t" + std::to_string(i) + ",1\n";
  }
  const std::string nodes_ok = many_nodes;
  many_nodes += "x,y,1\n";
  // Magnitude is limited far below what a double can hold: 1e100 passes in either sign, while
  // 1e308 is refused though finite, since two of them would add up to infinity. Empty names, a
  // leading plus and negative values are accepted, but an empty value is not.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'sankey-beta' declaration"},
      {"%% c\n\nsankey\nA,B,1", "Parse error at line 3: Expected 'sankey-beta' declaration"},
      {"sankey-beta\n%% none", "Parse error at line 1: sankey diagram requires at least one link"},
      {"sankey-beta\n\nA,B", "Parse error at line 3: Invalid sankey link: A,B"},
      {"sankey-beta\n A , B , 1 , 2 ", "Parse error at line 2: Invalid sankey link: A , B , 1 , 2"},
      {"sankey-beta\nA,B,ten", "Parse error at line 2: Invalid sankey value: ten"},
      {"sankey-beta\nA,B,", "Parse error at line 2: Invalid sankey value: "},
      // No value may turn into a non-finite sum, scale or coordinate.
      {"sankey-beta\nA,B,nan", "Parse error at line 2: Invalid sankey value: nan"},
      {"sankey-beta\nA,B,-inf", "Parse error at line 2: Invalid sankey value: -inf"},
      {"sankey-beta\nA,B,1e999", "Parse error at line 2: Invalid sankey value: 1e999"},
      {"sankey-beta\nA,B,1e308", "Parse error at line 2: Invalid sankey value: 1e308"},
      {"sankey-beta\nA,B,-1.5e101", "Parse error at line 2: Invalid sankey value: -1.5e101"},
      {many_links, "Parse error at line 2002: Sankey diagram has more than 2000 links"},
      {many_nodes, "Parse error at line 502: Sankey diagram has more than 1000 nodes"},
      {nodes_ok, "ok"},
      {"sankey-beta\nA,B,+1e100\n,,-2.5E-3", "ok"},
  };
  for (const auto& c : cases) {
    const auto r = parse_sankey_diagram(c.text);
    // Cuts the input to 60 characters in the failure message, as the generated texts run to
    // thousands of lines.
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.text.substr(0, 60);
  }
}

TEST(MermaidSankey, NodesInOrderOfFirstOccurrence) {
  const auto d = parse_sankey_diagram("sankey-beta\r\nB, A ,1\nC,B,2\n\"x, y\",C,3");
  ASSERT_FALSE(d);  // quotes are not read: the comma splits the name
  // Text after the header keyword is accepted. Nodes are listed by first use, the source before
  // the target in each row, and an empty name counts as a node like any other.
  const auto ok = parse_sankey_diagram("sankey-beta extra\nB, A ,1\nC,B,2\n,C,3.5");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->nodes, (std::vector<std::string>{"B", "A", "C", ""}));
  EXPECT_EQ(ok->links.back(), (SankeyLink{"", "C", 3.5}));
}

// The total of 15 and one gap of 25 between B and C fill the height of 400, so the scale is (400 -
// 25) / 15 = 25 per unit. A is then 375 high and centred at 12.5, B is 250 and C 125. Bands leave
// A stacked from its top, so their centre lines are 12.5 + 125 = 137.5 and 12.5 + 250 + 62.5 =
// 325.
TEST(MermaidSankey, TwoBandsFromOneSourceExactly) {
  const std::string svg = sankey_svg("sankey-beta\nA,B,10\nA,C,5");
  const std::string expected =
      R"(<svg aria-roledescription="sankey" role="graphics-document document" viewBox="0 0 600 400" )"
      R"(style="max-width: 600px; background-color: #ffffff;" xmlns="http://www.w3.org/2000/svg" )"
      R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="100%" id="my-svg"><g/>)"
      R"(<rect x="0" y="0" width="600" height="400" fill="#ffffff"/><defs>)"
      R"(<linearGradient id="linearGradient-0" gradientUnits="userSpaceOnUse" x1="10" x2="590">)"
      R"(<stop offset="0%" stop-color="#4e79a7"/><stop offset="100%" stop-color="#f28e2c"/></linearGradient>)"
      R"(<linearGradient id="linearGradient-1" gradientUnits="userSpaceOnUse" x1="10" x2="590">)"
      R"(<stop offset="0%" stop-color="#4e79a7"/><stop offset="100%" stop-color="#e15759"/></linearGradient>)"
      R"(</defs><g class="nodes">)"
      R"~(<g class="node" id="node-1" transform="translate(0,12.5)" x="0" y="12.5"><rect height="375" width="10" fill="#4e79a7"/></g>)~"
      R"~(<g class="node" id="node-2" transform="translate(590,0)" x="590" y="0"><rect height="250" width="10" fill="#f28e2c"/></g>)~"
      R"~(<g class="node" id="node-3" transform="translate(590,275)" x="590" y="275"><rect height="125" width="10" fill="#e15759"/></g>)~"
      R"(</g><g class="node-labels" font-size="14">)"
      R"(<text x="16" y="200" dy="0em" text-anchor="start">A 15</text>)"
      R"(<text x="584" y="125" dy="0em" text-anchor="end">B 10</text>)"
      R"(<text x="584" y="337.5" dy="0em" text-anchor="end">C 5</text>)"
      R"(</g><g class="links" fill="none" stroke-opacity="0.5">)"
      R"(<g class="link" style="mix-blend-mode: multiply;"><path d="M10,137.5C300,137.5,300,125,590,125" )"
      R"~(stroke="url(#linearGradient-0)" stroke-width="250"/></g>)~"
      R"(<g class="link" style="mix-blend-mode: multiply;"><path d="M10,325C300,325,300,337.5,590,337.5" )"
      R"~(stroke="url(#linearGradient-1)" stroke-width="125"/></g>)~"
      R"(</g></svg>)";
  EXPECT_EQ(svg, expected);
}

TEST(MermaidSankey, DepthsScaleAndPlacement) {
  // A self loop climbs one column per pass and stops at the pass limit (2 passes for 1 node).
  const SankeyLayout loop = laid_out("sankey-beta\nA,A,5");
  ASSERT_EQ(loop.nodes.size(), 1u);
  EXPECT_EQ(loop.nodes[0].depth, 2u);
  // The deepest column touches the right edge: 600 less the bar width of 10.
  EXPECT_EQ(loop.nodes[0].x, 590);
  EXPECT_EQ(loop.nodes[0].height, 400);
  EXPECT_NE(sankey_svg("sankey-beta\nA,A,5").find(R"(<text x="584" y="200" dy="0em" text-anchor="end">A 5</text>)"),
            std::string::npos);

  // A longer cycle also ends after 2 x 3 passes, each raising all three nodes by 3; every
  // node is placed by the depth it reached.
  const SankeyLayout cycle = laid_out("sankey-beta\nA,B,1\nB,C,1\nC,A,1");
  // The first pass leaves A at 1 and C at 3. Five more passes add 3 each, giving 1 + 15 = 16 and 3
  // + 15 = 18.
  EXPECT_EQ(node_named(cycle, "A")->depth, 16u);
  EXPECT_EQ(node_named(cycle, "C")->depth, 18u);
  EXPECT_EQ(node_named(cycle, "C")->x, 590);

  // A chain written backwards needs one pass per step.
  const SankeyLayout back = laid_out("sankey-beta\nC,D,1\nB,C,1\nA,B,1");
  EXPECT_EQ(node_named(back, "A")->depth, 0u);
  EXPECT_EQ(node_named(back, "D")->depth, 3u);
  // Columns share the 590 evenly by depth, here 2 of 3. The expectation is an exact double, so a
  // different order of multiplying and dividing in the layout could break it.
  EXPECT_EQ(node_named(back, "C")->x, 2 * 590.0 / 3);

  // Fractions keep their digits; whole values lose their point.
  const std::string half = sankey_svg("sankey-beta\nA,B,2.5\nB,C,2");
  EXPECT_NE(half.find(">A 2.5</text>"), std::string::npos);
  // B receives 2.5 and passes on 2. A node shows the larger of its two sums.
  EXPECT_NE(half.find(">B 2.5</text>"), std::string::npos);
  EXPECT_NE(half.find(">C 2</text>"), std::string::npos);

  // Two links between the same pair stack at both ends, the first on top.
  const SankeyLayout twice = laid_out("sankey-beta\nA,B,1\nA,B,3");
  ASSERT_EQ(twice.links.size(), 2u);
  // A total of 4 over a height of 400 gives 100 per unit, so the bands are 100 and 300 wide. The
  // stored y is the middle of a band: 50, then 100 + 150 = 250.
  EXPECT_EQ(twice.links[0].y0, 50);
  EXPECT_EQ(twice.links[1].y0, 250);
  EXPECT_EQ(twice.links[0].y1, 50);
  EXPECT_EQ(twice.links[1].y1, 250);
}

TEST(MermaidSankey, PaletteStopsAtTheTenthNode) {
  std::string text = "sankey-beta\n";
  // Builds a chain of 12 nodes, n1 to n12, so that two lie beyond the ten colours.
  for (int i = 1; i < 12; ++i) text += "n" + std::to_string(i) + ",n" + std::to_string(i + 1) + ",1\n";
  const SankeyLayout l = laid_out(text);
  EXPECT_EQ(node_named(l, "n10")->colour, "#ff9da7");
  EXPECT_EQ(node_named(l, "n11")->colour, "#4e79a7");
  // Shows that the palette does not start over: n12 gets the first colour again, like n11, where a
  // repeating palette would give it the second, "#f28e2c".
  EXPECT_EQ(node_named(l, "n12")->colour, "#4e79a7");
  EXPECT_EQ(node_named(l, "n12")->id, "node-12");
}

// The inputs cover sums of 2e100, flows of opposite sign and very different size, and a diagram
// whose total is zero, which leaves a scale nothing to divide by. Node names are single letters,
// so they cannot cause a match in the searches below.
TEST(MermaidSankey, LargeAndOddValuesStayFinite) {
  // Sums of the largest accepted values and negative flows draw finite numbers.
  for (const std::string text : {"sankey-beta\nA,B,1e100\nA,C,1e100\nB,C,1e100\nC,D,-1e100",
                                 "sankey-beta\nA,B,1e-100\nA,C,-1e100", "sankey-beta\nA,B,0\nB,C,0"}) {
    const std::string svg = sankey_svg(text);
    EXPECT_EQ(svg.find("NaN"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
  }
}

TEST(MermaidSankey, TextAndThemeStayInTheirPlace) {
  // The control byte and the invalid UTF-8 byte each become one U+FFFD, so two stand in a row
  // before the ampersand. An apostrophe is written as &#39; here, where the requirement diagram
  // writes &apos;.
  const std::string svg = sankey_svg("sankey-beta\na<b\"c',x\x01\xFF&,1");
  EXPECT_NE(svg.find(">a&lt;b&quot;c&#39; 1</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">x\xEF\xBF\xBD\xEF\xBF\xBD&amp; 1</text>"), std::string::npos) << svg;

  // A writer called directly still writes only colours.
  MermaidTheme hostile = MermaidTheme::dark();
  hostile.background = "red;}</style><script>x</script>";
  const std::string safe = sankey_svg("sankey-beta\nA,B,1", hostile);
  EXPECT_EQ(safe.find("<script"), std::string::npos);
  // A background that is no colour is replaced by white, even though the rest of the theme is the
  // dark one. The last check shows that the dark theme's own background does get through.
  EXPECT_NE(safe.find(R"(fill="#ffffff")"), std::string::npos);
  EXPECT_NE(sankey_svg("sankey-beta\nA,B,1", MermaidTheme::dark()).find("background-color: #1e1e1e;"),
            std::string::npos);
}
