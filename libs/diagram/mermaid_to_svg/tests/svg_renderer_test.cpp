// The flowchart SVG writer: golden fragments of its templates, and whole diagrams through
// the entry point.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/info_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/svg_renderer.hpp>
#include <mermaid_to_svg/svg_text.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg;
using layout::LayoutEdge;
using layout::LayoutNode;
using layout::LayoutResult;
using LayoutPoint = layout::Point;

// The colour literals in the expected fragments are this theme's, such as #ECECFF and #9370DB for
// node fill and border, so changing the light palette means changing them too.
const theme::MermaidTheme kLight = theme::MermaidTheme::light();

// The coordinates are the node's centre: the defaults put its box at 70 to 130 across and 35 to 65
// down. An empty label is replaced by the id, so a test that wants a blank label has to pass
// spaces.
LayoutNode layout_node(std::string id, ast::NodeShape shape, double x = 100, double y = 50, double w = 60,
                       double h = 30, std::string label = "") {
  return LayoutNode{id, label.empty() ? id : label, std::nullopt, std::nullopt, x, y, w, h, shape};
}

// The ends are named a and b whatever the drawing holds, even when it has no such nodes; tests
// vary only the route, kind, label and proposed centre.
LayoutEdge layout_edge(std::vector<LayoutPoint> pts, ast::EdgeKind kind = ast::EdgeKind::Arrow,
                       std::optional<std::string> label = std::nullopt,
                       std::optional<LayoutPoint> centre = std::nullopt) {
  return LayoutEdge{"a", "b", std::move(pts), std::move(label), centre, kind};
}

// The check is an EXPECT, so a drawing that fails it is still returned and the caller's own
// comparisons run as well. The theme is fixed to kLight; tests of other themes call the writer or
// the entry themselves.
std::string draw(const LayoutResult& r, const config::RenderConfig& cfg = {}) {
  std::string svg = svg_renderer::render_with_config(r, kLight, cfg);
  EXPECT_EQ(mermaid_svg_testing::svg_problem(svg), "") << svg;
  return svg;
}

// On failure the text comes back empty, so a caller's searches fail instead of reading a value
// that is not there. The error is read only when there is one, since error() on a result holding a
// value is undefined.
std::string render_ok(std::string_view text) {
  auto r = render_mermaid_to_svg(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  if (!r) return {};
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*r), "") << *r;
  return *r;
}

using mermaid_svg_testing::count;

}  // namespace

// Compares the whole document byte for byte, including white space. Both arrowhead markers are
// written even though no edge refers to them.
TEST(MermaidSvgWriter, EmptyDiagramDocument) {
  LayoutResult r;
  r.width = 200;
  r.height = 200;
  EXPECT_EQ(draw(r),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg width=\"200\" height=\"200\" viewBox=\"0 0 200 200\" xmlns=\"http://www.w3.org/2000/svg\" "
            "style=\"background-color: #ffffff;\">\n"
            "<rect x=\"0\" y=\"0\" width=\"200\" height=\"200\" fill=\"#ffffff\" stroke=\"none\"/>\n"
            "<defs>\n"
            "  <marker id=\"arrowhead\" markerWidth=\"8\" markerHeight=\"8\" refX=\"5\" refY=\"5\" orient=\"auto\" "
            "markerUnits=\"userSpaceOnUse\" viewBox=\"0 0 10 10\">\n"
            "    <path d=\"M 0 0 L 10 5 L 0 10 z\" fill=\"#333333\" stroke=\"#333333\" stroke-width=\"1\"/>\n"
            "  </marker>\n"
            "  <marker id=\"arrowhead-thick\" markerWidth=\"11\" markerHeight=\"11\" refX=\"5\" refY=\"5\" "
            "orient=\"auto\" markerUnits=\"userSpaceOnUse\" viewBox=\"0 0 10 10\">\n"
            "    <path d=\"M 0 0 L 10 5 L 0 10 z\" fill=\"#333333\" stroke=\"#333333\" stroke-width=\"1\"/>\n"
            "  </marker>\n"
            "</defs>\n"
            "</svg>\n");
}

// One node at the default place is drawn in each listed shape, so the numbers in the fragments all
// derive from a box of 60 by 30 around (100, 50).
TEST(MermaidSvgWriter, NodeShapes) {
  using S = ast::NodeShape;
  // The label is anchored by its middle in both directions, so its coordinates are the node's
  // centre and do not depend on how wide the text is.
  const std::string text =
      "<text text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"Trebuchet MS, "
      "verdana, arial, sans-serif\" font-size=\"16\" fill=\"#333333\">\n<tspan x=\"100.0\" "
      "y=\"50.0\">n</tspan>\n</text>\n";
  const std::string paint = " fill=\"#ECECFF\" stroke=\"#9370DB\" stroke-width=\"1\"/>\n";
  // Stadium ends have radius 30 / 2 = 15. The asymmetric shape's left side is cut in by 15, to 85,
  // and its text moves right by 15 / 4 = 3.75, printed as 103.8. The cylinder's caps are 7.5 high,
  // so its sides run from 35 + 7.5 = 42.5 to 65 - 7.5 = 57.5. The last three fragments run on to
  // the closing svg tag, which proves that these shapes write no label although the node has one.
  const struct {
    S shape;
    std::string fragment;
  } cases[] = {
      {S::Rectangle, "<rect x=\"70.0\" y=\"35.0\" width=\"60.0\" height=\"30.0\" rx=\"0.0\"" + paint + text},
      {S::RoundedRect, "<rect x=\"70.0\" y=\"35.0\" width=\"60.0\" height=\"30.0\" rx=\"5.0\"" + paint + text},
      {S::Stadium, "<rect x=\"70.0\" y=\"35.0\" width=\"60.0\" height=\"30.0\" rx=\"15.0\"" + paint + text},
      {S::Rhombus, "<polygon points=\"100.0,35.0 130.0,50.0 100.0,65.0 70.0,50.0\"" + paint + text},
      {S::Hexagon, "<polygon points=\"80.0,35.0 120.0,35.0 130.0,50.0 120.0,65.0 80.0,65.0 70.0,50.0\"" + paint + text},
      {S::Asymmetric, "<polygon points=\"85.0,35.0 130.0,35.0 130.0,65.0 85.0,65.0 70.0,50.0\"" + paint +
                          "<text text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"Trebuchet MS, "
                          "verdana, arial, sans-serif\" font-size=\"16\" fill=\"#333333\">\n<tspan x=\"103.8\" "
                          "y=\"50.0\">n</tspan>\n</text>\n"},
      {S::Subroutine,
       "<rect x=\"70.0\" y=\"35.0\" width=\"60.0\" height=\"30.0\"" + paint +
           "<line x1=\"78.0\" y1=\"35.0\" x2=\"78.0\" y2=\"65.0\" stroke=\"#9370DB\" stroke-width=\"1\"/>\n"
           "<line x1=\"122.0\" y1=\"35.0\" x2=\"122.0\" y2=\"65.0\" stroke=\"#9370DB\" "
           "stroke-width=\"1\"/>\n" +
           text},
      {S::Cylinder,
       "<path d=\"M 70.0 42.5 L 70.0 57.5 A 30.0 7.5 0 0 0 130.0 57.5 L 130.0 42.5 A 30.0 7.5 0 0 0 "
       "70.0 42.5 Z\"" +
           paint + "<ellipse cx=\"100.0\" cy=\"42.5\" rx=\"30.0\" ry=\"7.5\"" + paint + text},
      {S::Circle, "<circle cx=\"100.0\" cy=\"50.0\" r=\"15.0\"" + paint + text},
      {S::StateStart,
       "<circle cx=\"100.0\" cy=\"50.0\" r=\"15.0\" fill=\"#333333\" stroke=\"#333333\" "
       "stroke-width=\"1.5\"/>\n</svg>"},
      {S::StateEnd,
       "<circle cx=\"100.0\" cy=\"50.0\" r=\"15.0\" fill=\"#9370DB\" stroke=\"#ffffff\" "
       "stroke-width=\"1\"/>\n<circle cx=\"100.0\" cy=\"50.0\" r=\"11.0\" fill=\"#ffffff\" "
       "stroke=\"none\"/>\n</svg>"},
      {S::ForkJoin,
       "<rect x=\"70.0\" y=\"35.0\" width=\"60.0\" height=\"30.0\" rx=\"1\" fill=\"#333333\" "
       "stroke=\"#333333\" stroke-width=\"1\"/>\n</svg>"},
  };
  // A new layout for each case keeps shapes apart, so a fragment cannot be found in the output of
  // an earlier shape.
  for (const auto& c : cases) {
    LayoutResult r;
    r.width = r.height = 200;
    r.nodes["n"] = layout_node("n", c.shape);
    const std::string svg = draw(r);
    // The shape is printed as its number, because a scoped enum has no stream output of its own.
    EXPECT_NE(svg.find(c.fragment), std::string::npos) << static_cast<int>(c.shape) << "\n" << svg;
  }
}

TEST(MermaidSvgWriter, NodeColoursAndTextLines) {
  LayoutResult r;
  r.width = r.height = 200;
  auto styled = layout_node("s", ast::NodeShape::Rectangle, 100, 50, 60, 30, "one\ntwo\nthree");
  // The fill is a valid short hex colour and must be kept as written, while the border beside it
  // is replaced: the two are judged separately.
  styled.fill = "#f9f";
  styled.stroke = "red\" onload=\"alert(1)";  // unsafe: the theme's border colour instead
  r.nodes["s"] = styled;
  const std::string svg = draw(r);
  EXPECT_NE(svg.find("fill=\"#f9f\" stroke=\"#9370DB\""), std::string::npos);
  EXPECT_EQ(svg.find("onload"), std::string::npos);
  // Lines are 1.1 * 16 = 17.6 apart and centred as a block on the node, so the middle one of three
  // sits at 50 and the others at 50 - 17.6 = 32.4 and 50 + 17.6 = 67.6.
  EXPECT_NE(svg.find("<tspan x=\"100.0\" y=\"32.4\">one</tspan>\n<tspan x=\"100.0\" y=\"50.0\">two</tspan>\n"
                     "<tspan x=\"100.0\" y=\"67.6\">three</tspan>"),
            std::string::npos);
  // Front matter settings reach the text: size 20, family escaped.
  const std::string big = draw(r, config::RenderConfig{.font_family = "A \"B\" <C>", .font_size = "20px"});
  EXPECT_NE(big.find("font-family=\"A &quot;B&quot; &lt;C&gt;\" font-size=\"20\""), std::string::npos);
  // A white-space label writes one empty tspan.
  r.nodes["s"] = layout_node("s", ast::NodeShape::Rectangle, 100, 50, 60, 30, "  ");
  EXPECT_NE(draw(r).find("<tspan x=\"100.0\" y=\"50.0\"></tspan>"), std::string::npos);
}

// Covers where a line ends, its width and dashes, the marker it refers to, and both curve
// settings. The curve name is given in capitals for the linear cases, so it must be matched
// without regard to case.
TEST(MermaidSvgWriter, EdgePaths) {
  using K = ast::EdgeKind;
  // An arrow 100 long stops 4 short, at 96, leaving room for the head; one only 5 long keeps its
  // full length but still has its marker. Open kinds run to the last point and name no marker.
  // With two points the basis curve is a straight line too.
  const struct {
    std::vector<LayoutPoint> pts;
    K kind;
    bool linear;
    std::string path;
  } cases[] = {
      {{{0, 0}, {0, 100}},
       K::Arrow,
       true,
       "<path d=\"M0.0,0.0L0.0,96.0\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.0\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\" marker-end=\"url(#arrowhead)\"/>\n"},
      {{{0, 0}, {0, 5}},
       K::ThickArrow,
       true,
       "<path d=\"M0.0,0.0L0.0,5.0\" fill=\"none\" stroke=\"#333333\" stroke-width=\"3.5\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\" marker-end=\"url(#arrowhead-thick)\"/>\n"},
      {{{0, 0}, {0, 100}},
       K::DottedOpen,
       true,
       "<path d=\"M0.0,0.0L0.0,100.0\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.0\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\" stroke-dasharray=\"3 3\"/>\n"},
      {{{0, 0}, {0, 100}},
       K::Open,
       false,
       "<path d=\"M0.0,0.0L0.0,100.0\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.0\""},
      // Three points: the opening line, one segment, the closing segment and line.
      {{{0, 0}, {60, 0}, {60, 60}}, K::ThickOpen, false, "<path d=\"M0.0,0.0L0.0,0.0C0.0,0.0 0.0,0.0 0.0,0.0"},
  };
  for (const auto& c : cases) {
    LayoutResult r;
    r.width = r.height = 200;
    r.edges.push_back(layout_edge(c.pts, c.kind));
    const std::string svg = draw(r, config::RenderConfig{.flowchart_curve = c.linear ? "LINEAR" : "basis"});
    // The three-point case is picked out by the start of its path and compared with the rounded
    // corner's own numbers; the continue keeps it from the general comparison below.
    if (c.path.starts_with("<path d=\"M0.0,0.0L0.0,0.0C")) {
      // (0,0) (60,0) (60,60): the corner becomes (55,0) (57.2,2.8) (60,5) before the spline.
      const auto fixed = svg_renderer::fix_corners(c.pts);
      // Two ends plus the three points that replace the corner. It is an ASSERT because the
      // numbers expected next hold only for that route.
      ASSERT_EQ(fixed.size(), 5u);
      // The spline starts from (0,0) and (55,0). The opening line ends a sixth of the way, 55 / 6
      // = 9.2, and the first segment's control points lie at one and two thirds, 55 / 3 = 18.3 and
      // 110 / 3 = 36.7.
      EXPECT_NE(svg.find("<path d=\"M0.0,0.0L9.2,0.0C18.3,0.0 36.7,0.0"), std::string::npos) << svg;
      continue;
    }
    EXPECT_NE(svg.find(c.path), std::string::npos) << svg;
  }
  // An edge of one point is not drawn.
  LayoutResult r;
  r.edges.push_back(layout_edge({{1, 1}}));
  EXPECT_EQ(draw(r).find("<path d=\"M1"), std::string::npos);
}

TEST(MermaidSvgWriter, Corners) {
  // The corner at (0,50) gives way to a point 5 before it, one cutting inside it and one 5 after
  // it; the ends of the route stay.
  const auto fixed = svg_renderer::fix_corners({{0, 0}, {0, 50}, {50, 50}});
  ASSERT_EQ(fixed.size(), 5u);
  const std::vector<std::pair<const char*, const char*>> expect{{"0.0", "45.0"}, {"2.2", "47.8"}, {"5.0", "50.0"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The index is shifted by one to skip the unchanged start. Comparing at one decimal avoids
    // testing the middle point's irrational coordinates for equality.
    EXPECT_EQ(svg_text::fixed(fixed[i + 1].x, 1), expect[i].first);
    EXPECT_EQ(svg_text::fixed(fixed[i + 1].y, 1), expect[i].second);
  }
  EXPECT_EQ(svg_renderer::fix_corners({{0, 0}, {0, 4}, {4, 4}}).size(), 3u);  // legs of 4: unchanged
  // Two points have no corner between them, so nothing is added.
  EXPECT_EQ(svg_renderer::fix_corners({{0, 0}, {9, 9}}).size(), 2u);
  // The label goes halfway along the length, not between the ends: the route is 20 long, so
  // halfway is the corner itself.
  EXPECT_EQ(svg_renderer::label_position({{0, 0}, {10, 0}, {10, 10}}), (LayoutPoint{10, 0}));
  // A repeated point adds a leg of length zero, which must be stepped over: halfway from (2,2) to
  // (4,4) is (3,3).
  EXPECT_EQ(svg_renderer::label_position({{2, 2}, {2, 2}, {4, 4}}).x, 3);
  // A route with no length at all still gives its point, with no division by the zero length.
  EXPECT_EQ(svg_renderer::label_position({{2, 2}, {2, 2}}), (LayoutPoint{2, 2}));
}

TEST(MermaidSvgWriter, EdgeLabelsPushApart) {
  LayoutResult r;
  r.width = r.height = 300;
  // Labels 12 cells of the views' face + 4 = 119.59375 wide (12 letters) at font size 16: set
  // up as two boxes at one centre, they overlap less up and down than across.
  const std::string twelve(12, 'w');
  // Each box is 28 high and 119.6 wide, so at one shared centre the vertical overlap is the
  // smaller one, and the labels part up and down. The left edge stays at 150 - 119.59375 / 2 =
  // 90.2.
  r.edges.push_back(layout_edge({{0, 0}, {300, 300}}, ast::EdgeKind::Arrow, twelve, LayoutPoint{150, 150}));
  r.edges.push_back(layout_edge({{0, 0}, {300, 300}}, ast::EdgeKind::Arrow, twelve, LayoutPoint{150, 150}));
  // The third label is blank and has the same centre. It must not take part in the pushing, or the
  // two positions below would change.
  r.edges.push_back(layout_edge({{0, 0}, {300, 300}}, ast::EdgeKind::Arrow, std::string("  "), LayoutPoint{150, 150}));
  const std::string svg = draw(r);
  // Boxes are 28 high (1.5 * 16 + 4): first moves up, second down, by (28 + 16) / 2 = 22.
  EXPECT_NE(svg.find("<rect x=\"90.2\" y=\"114.0\" width=\"119.6\" height=\"28.0\" fill=\"rgba(232,232,232,0.8)\" "
                     "rx=\"2\"/>"),
            std::string::npos)
      << svg;
  // The second centre is 150 + 22 = 172 and its top 172 - 14 = 158. The first box ends at 114 + 28
  // = 142, which leaves the gap of 16 between them.
  EXPECT_NE(svg.find("<rect x=\"90.2\" y=\"158.0\" width=\"119.6\" height=\"28.0\""), std::string::npos);
  EXPECT_EQ(count(svg, "rgba(232,232,232,0.8)"), 2u);  // the blank label draws nothing
  // A proposed centre at 0 is not used: the halfway point of the route is.
  LayoutResult z;
  // Halfway down the route is (0,50), so the top is 50 - 14 = 36. Two cells plus 4 are 23.3 wide,
  // and half of that to the left of 0 is -11.6.
  z.edges.push_back(layout_edge({{0, 0}, {0, 100}}, ast::EdgeKind::Open, std::string("ab"), LayoutPoint{0, 0}));
  EXPECT_NE(draw(z).find("<rect x=\"-11.6\" y=\"36.0\" width=\"23.3\""), std::string::npos);
}

// State labels are drawn in the same face and size as any other, so measured alike.
TEST(MermaidSvgWriter, StateLabelsAndTitlesShareTheTextUnit) {
  LayoutResult r;
  r.width = r.height = 400;
  // The start circle makes this a state diagram's drawing; the label's width below has to come out
  // as it would in a flowchart.
  r.nodes["__start"] = layout_node("__start", ast::NodeShape::StateStart, 10, 10, 14, 14);
  r.edges.push_back(
      layout_edge({{0, 0}, {0, 100}}, ast::EdgeKind::Arrow, std::string("abcdefghij"), LayoutPoint{50, 50}));
  // A subgraph's coordinates are its top left corner, unlike a node's. Its title is centred across
  // at 100 + 200 / 2 = 200 and set 12 below the top edge, at 112.
  r.subgraphs.push_back(layout::LayoutSubgraph{"s", std::string("abcdefghij"), 100, 100, 200, 100});
  const std::string svg = draw(r);
  EXPECT_NE(svg.find("width=\"100.3\" height=\"28.0\" fill=\"rgba"), std::string::npos) << svg;  // 10 cells + 4
  EXPECT_NE(svg.find("<tspan x=\"200.0\" y=\"112.0\">abcdefghij</tspan>"), std::string::npos);
  // No title without one.
  r.subgraphs[0].title.reset();
  // The one text left is the edge's label, as the start circle writes none.
  EXPECT_EQ(count(draw(r), "<text "), 1u);
}

TEST(MermaidDiagrams, FlowchartStructure) {
  // Z comes first in the text and the three edges form a cycle, so finding A, M and Z in that
  // order shows that the nodes are sorted by id and not kept in source order.
  const std::string svg = render_ok(
      "---\nconfig:\n  flowchart:\n    curve: linear\n---\nflowchart TD\nZ[Last] --> A[First]\nA --> M{Mid}\n"
      "M -->|yes| Z\nsubgraph G[Group]\nM\nend");
  // Nodes once each, in id order.
  const std::size_t a = svg.find(">First<"), m = svg.find(">Mid<"), z = svg.find(">Last<");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, m);
  EXPECT_LT(m, z);
  EXPECT_EQ(count(svg, ">First<"), 1u);
  // An edge's path has this fill straight after its route, while the background, the markers and
  // the nodes are filled with colours, so the count is the number of edges.
  EXPECT_EQ(count(svg, "\" fill=\"none\""), 3u);  // three edges
  EXPECT_NE(svg.find(">Group<"), std::string::npos);
  EXPECT_NE(svg.find(">yes<"), std::string::npos);
}

TEST(MermaidDiagrams, StateDiagramAndEscaping) {
  // The choice state has no edges, so both headers must also agree on drawing a state that nothing
  // leads to.
  const std::string a = render_ok("stateDiagram\n[*] --> Idle\nIdle --> Busy : go\nBusy --> [*]\nstate C <<choice>>");
  const std::string b =
      render_ok("stateDiagram-v2\n[*] --> Idle\nIdle --> Busy : go\nBusy --> [*]\nstate C <<choice>>");
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("stroke-width=\"1.5\""), std::string::npos);  // the start circle
  const std::string esc = render_ok("graph TD\nA[\"a'b & <c>\"]");
  // An apostrophe is written as a numeric reference here; the timeline kinds write the named one,
  // so the expected texts of the two tests are not interchangeable.
  EXPECT_NE(esc.find(">a&#39;b &amp; &lt;c&gt;<"), std::string::npos);
  // Unsafe colours from style statements and the front matter never reach the SVG.
  const std::string colours = render_ok(
      "---\nconfig:\n  themeVariables:\n    background: 'x\" onload=\"y'\n---\ngraph TD\nA\nstyle A fill:red\" "
      "onload=\"x,stroke:blue");
  EXPECT_EQ(colours.find("onload"), std::string::npos);
  // Only the bad fill is dropped: the stroke in the same style statement still applies.
  EXPECT_NE(colours.find("stroke=\"blue\""), std::string::npos);
  // A theme from the caller wins over the front matter.
  auto dark = theme::MermaidTheme::dark();
  // The text asks for the forest theme and the argument is the dark one, whose background is the
  // one looked for below.
  const auto themed = render_mermaid_to_svg("---\nconfig:\n  theme: forest\n---\ngraph TD\nA", dark);
  ASSERT_TRUE(themed);
  EXPECT_NE(themed->find("background-color: #1e1e1e"), std::string::npos);
}

TEST(MermaidDiagrams, ErrorsCarryBodyLineNumbers) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Parse error at line 1: Expected graph declaration"},
      {"\n%% a\n", "Parse error at line 3: Expected graph declaration"},
      {"Pie\nx", "Parse error at line 1: Expected 'graph' or 'flowchart' declaration"},
      {"---\na: 1\n---\n\ngraph TD\nA -- B", "Parse error at line 3: Invalid edge syntax: -- B"},
      {"flowchart-elk TD\nA", "Unsupported diagram type: flowchart-elk"},
      {"stateDiagram\nA : x", "Parse error at line 2: Unrecognized stateDiagram line: A : x"},
  };
  for (const auto& c : cases) {
    const auto r = render_mermaid_to_svg(c.text);
    // Must stop the test, since error() may not be read from a result that holds a drawing.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(MermaidDiagrams, SameInputSameBytes) {
  // Cycles, a fan of two targets, a subgraph and a long label give the layout many ties and
  // orderings to settle, where an unstable order would show up as different bytes.
  const std::string text =
      "graph LR\nA --> B --> C --> D\nD --> A\nB --> E & F\nsubgraph S\nE --> F\nF --> G\nend\nG -- long label --> A\n"
      "C ==> G\n";
  const std::string first = render_ok(text);
  EXPECT_EQ(render_ok(text), first);
  // Sized before the threads start, so the references they hold stay valid. Each thread writes
  // only its own element and reads the shared text, which needs no lock; the results are compared
  // after the join.
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    threads.emplace_back([&out, &text] {
      for (int i = 0; i < 5; ++i) out = *render_mermaid_to_svg(text);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : outs) EXPECT_EQ(out, first);
}

TEST(MermaidDiagrams, DrawingsTooLargeToLayOutAreRefused) {
  // A fan: every edge from the first node spans more ranks than the last, so the layered
  // layout would need tens of thousands of dummy nodes.
  std::string fan = "graph TD\n";
  // The chain puts node i on rank i. The edge from n0 to node i then crosses i - 1 ranks in
  // between, and for i from 2 to 199 that adds up to 198 * 199 / 2 = 19701 dummy nodes, although
  // the text has just 200 nodes and 397 edges.
  for (int i = 0; i + 1 < 200; ++i) fan += "n" + std::to_string(i) + " --> n" + std::to_string(i + 1) + "\n";
  for (int i = 2; i < 200; ++i) fan += "n0 --> n" + std::to_string(i) + "\n";
  const auto r = render_mermaid_to_svg(fan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Parse error at line 1: Diagram too large to lay out");
}

TEST(MermaidDiagrams, LargestInputsRunOnASmallStack) {
  // A long chain, deep nesting and a long run of states each give recursion a different way to go
  // deep. Only success is checked, so Qt's own parsers do not run on the small stack.
  mermaid_svg_testing::on_small_stack([] {
    std::string chain = "graph TD\n";
    for (int i = 0; i + 1 < 1000; ++i) chain += "n" + std::to_string(i) + " --> n" + std::to_string(i + 1) + "\n";
    EXPECT_TRUE(render_mermaid_to_svg(chain));
    std::string nested = "graph LR\n";
    // The depth follows the library's limit, so the test keeps reaching it when the limit changes.
    // No end lines are written: subgraphs still open at the end of the text are accepted.
    for (std::size_t i = 0; i < mermaid_to_svg::limits::kMaxNesting; ++i)
      nested += "subgraph s" + std::to_string(i) + "\nx" + std::to_string(i) + " --> y\n";
    EXPECT_TRUE(render_mermaid_to_svg(nested));
    std::string states = "stateDiagram\n";
    for (int i = 0; i + 1 < 300; ++i) states += "s" + std::to_string(i) + " --> s" + std::to_string(i + 1) + "\n";
    EXPECT_TRUE(render_mermaid_to_svg(states));
  });
}

TEST(MermaidDiagrams, HostileInputsStayInRange) {
  // A huge font size gives an error, never "NaN" or "inf" in a document.
  const auto huge = render_mermaid_to_svg("---\nconfig:\n  fontSize: 1e300\n---\ngraph TD\nA[text] --> B");
  // Either outcome passes: a drawing with only finite numbers, or an error of the rendering kind.
  if (huge) {
    EXPECT_EQ(huge->find("NaN"), std::string::npos);
    EXPECT_EQ(huge->find("inf"), std::string::npos);
  } else {
    EXPECT_EQ(huge.error().kind, error::MermaidError::Kind::SvgRendering);
  }
  // NUL and malformed bytes become U+FFFD; no node takes the layout's NUL root id.
  const std::string nul(
      "graph TD\n\0a --> \xFF"
      "b\n",
      18);
  // The text was built with an explicit length because a plain C string would end at the NUL. The
  // 18 bytes stop after the b and leave out the final line break.
  const std::string svg = render_ok(nul);
  // One replacement stands for the NUL before a, the other for the byte before b.
  EXPECT_EQ(count(svg, "\xEF\xBF\xBD"), 2u);
}

TEST(MermaidSvgWriter, EdgeLabelBoxTakesTheThemesLabelBackground) {
  const std::string text = "graph TD\nA -->|go| B";
  // The light palette keeps its grey box; the dark one gets a dark box under its white text.
  const auto light = render_mermaid_to_svg(text);
  ASSERT_TRUE(light);
  EXPECT_NE(light->find("fill=\"rgba(232,232,232,0.8)\" rx=\"2\""), std::string::npos);
  const auto dark = render_mermaid_to_svg(text, theme::MermaidTheme::dark());
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->find("rgba(232,232,232,0.8)"), std::string::npos);
  // The radius straight after the fill marks the label's box; the background rectangle has a
  // stroke there instead. The last check depends on this, as both rectangles then have the same
  // colour.
  EXPECT_NE(dark->find("fill=\"" + theme::MermaidTheme::dark().edge_label_background + "\" rx=\"2\""),
            std::string::npos);
  // A caller's theme without a label background uses its own background.
  auto own = theme::MermaidTheme::dark();
  own.background = "#101010";
  own.edge_label_background.clear();
  const auto themed = render_mermaid_to_svg(text, own);
  ASSERT_TRUE(themed);
  EXPECT_NE(themed->find("fill=\"#101010\" rx=\"2\""), std::string::npos);
}

TEST(MermaidSvgWriter, WritersCalledDirectlyWriteOnlyColours) {
  // A copy, because kLight is shared by the other tests.
  auto bad = kLight;
  bad.background = "expression(alert(1))";
  bad.line_color = "url(#steal)";
  bad.primary_text_color = "javascript:x";
  bad.edge_label_background = "url(x)";
  // The url values are searched for in full, because the drawing legitimately refers to its
  // arrowhead markers through url as well.
  const auto clean = [](const std::string& svg) {
    EXPECT_EQ(svg.find("expression"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("url(#steal)"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("url(x)"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("javascript"), std::string::npos) << svg;
  };
  LayoutResult r;
  r.width = 200, r.height = 100;
  r.nodes["a"] = layout_node("a", ast::NodeShape::Rectangle);
  // The node and the labelled edge are there so that the text, line and label background colours
  // are all put to use.
  r.edges.push_back(layout_edge({{10, 10}, {10, 90}}, ast::EdgeKind::Arrow, "x", LayoutPoint{50, 50}));
  // Called without draw, which would put kLight in place of the bad theme.
  const std::string flow = svg_renderer::render(r, bad);
  clean(flow);
  // Refused colours fall back to the white background and the dark grey line, so the attributes
  // are still written.
  EXPECT_NE(flow.find("background-color: #ffffff"), std::string::npos);
  EXPECT_NE(flow.find("stroke=\"#333333\""), std::string::npos);

  // The sequence writer is reached both ways: by parsing, layout and writing as separate steps,
  // and below through the one call that does all three.
  const auto diagram = sequence_diagram::parse_sequence_diagram("sequenceDiagram\nA->>B: hi\nNote over A: n");
  ASSERT_TRUE(diagram);
  clean(sequence_diagram::write_sequence_svg(*diagram, sequence_diagram::layout_sequence_diagram(*diagram), bad));
  const auto seq = sequence_diagram::render_sequence_diagram_to_svg("sequenceDiagram\nA->>B: hi", bad);
  ASSERT_TRUE(seq);
  clean(*seq);
  const auto info = info_diagram::render_info_diagram_to_svg("info", bad);
  ASSERT_TRUE(info);
  clean(*info);
}

TEST(MermaidSvgWriter, LongEdgeLabelsStayInsideTheDrawing) {
  // 20 letters at font size 16: a box of 20 cells of the views' face + 4, 196.65625 wide.
  const std::string twenty(20, 'w');
  LayoutResult r;
  r.width = 100, r.height = 100;
  r.edges.push_back(layout_edge({{50, 0}, {50, 100}}, ast::EdgeKind::Arrow, twenty, LayoutPoint{50, 50}));
  // The box is centred on 50 and reaches 98.328125 to each side, past both edges of a drawing 100
  // wide. With the margin of 4 the left edge is 50 - 98.328125 - 4 = -52.328125 and the width
  // 196.65625 + 8 = 204.65625.
  const std::string svg = draw(r);
  // The drawing grows both ways to the box plus 4: from -52.328125 to 152.328125.
  EXPECT_NE(svg.find("<svg width=\"204.65625\" height=\"100\" viewBox=\"-52.328125 0 204.65625 100\""),
            std::string::npos)
      << svg;
  // The background has to move and grow with the view box, or the added strips would be left
  // unpainted.
  EXPECT_NE(svg.find("<rect x=\"-52.328125\" y=\"0\" width=\"204.65625\" height=\"100\" fill=\"#ffffff\""),
            std::string::npos);
  // A drawing its labels fit into keeps its size and origin.
  LayoutResult fits = r;
  // At 300 wide with the label moved to 150, the box spans about 51.7 to 248.3, so nothing has to
  // grow.
  fits.width = 300;
  fits.edges[0].points = {{150, 0}, {150, 100}};
  fits.edges[0].label_center = LayoutPoint{150, 50};
  EXPECT_NE(draw(fits).find("<svg width=\"300\" height=\"100\" viewBox=\"0 0 300 100\""), std::string::npos);

  // Two labels whose boxes keep apart but whose texts would run together are pushed apart.
  LayoutResult pair;
  pair.width = 400, pair.height = 100;
  pair.edges.push_back(
      layout_edge({{100, 0}, {100, 100}}, ast::EdgeKind::Arrow, std::string("price low"), LayoutPoint{150, 50}));
  pair.edges.push_back(
      layout_edge({{250, 0}, {250, 100}}, ast::EdgeKind::Arrow, std::string("price high"), LayoutPoint{240, 50}));
  const std::string apart = draw(pair);
  // Finds the label, goes back to the tspan that holds it and reads the number after the 10
  // characters of the search text; stod stops at the closing quote. Labels are anchored by their
  // middle, so this x is the centre.
  const auto centre_of = [&](const std::string& label) {
    const auto at = apart.rfind("<tspan x=\"", apart.find(">" + label + "<"));
    return std::stod(apart.substr(at + 10));
  };
  // Reaches 86.4 and 96, and 8 around each.
  EXPECT_GE(centre_of("price high") - centre_of("price low"), (86.4 + 96) / 2 + 16 - 0.1) << apart;
}
