// Mind maps: outline parsing, sections, the radial layout and the markup it writes.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/mindmap_diagram.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::mindmap_diagram;

Mindmap parsed_mindmap(std::string_view text) {
  auto m = parse_mindmap(text);
  EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
  return m ? *m : Mindmap{};
}

std::string mindmap_svg(std::string_view text) { return mermaid_svg_testing::checked_svg(render_mindmap_to_svg(text)); }

using mermaid_svg_testing::has;

// Angle of a child seen from its parent, from the placed centres (shifts cancel out).
double angle_of(const MindmapLayout& l, std::size_t parent, std::size_t child) {
  return std::atan2(l.nodes[child].y - l.nodes[parent].y, l.nodes[child].x - l.nodes[parent].x);
}
// Difference of two angles folded into (-π, π].
double angle_diff(double a, double b) { return std::remainder(a - b, 2 * std::numbers::pi); }
double distance(const MindmapLayout& l, std::size_t a, std::size_t b) {
  return std::hypot(l.nodes[a].x - l.nodes[b].x, l.nodes[a].y - l.nodes[b].y);
}

}  // namespace

TEST(MermaidMindmap, PlainRootIsACircleWithMargins) {
  // "Root" is 4 cells of the views' face at 16 pixels wide (38.53125); the circle adds 40.
  const std::string svg = mindmap_svg("mindmap\n  Root\n");
  EXPECT_EQ(svg,
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="118.53125" height="118.53125" )"
            R"(viewBox="0 0 118.53125 118.53125" )"
            R"(aria-roledescription="mindmap" role="graphics-document document" style="max-width: 100%;">)"
            R"~(<circle cx="59.3" cy="59.3" r="39.3" fill="hsl(240, 100%, 46.27%)" stroke="none" />)~"
            R"(<text x="59.3" y="59.3" text-anchor="middle" dominant-baseline="central" font-family="'trebuchet ms', )"
            R"(verdana, arial, sans-serif" font-size="16" fill="#ffffff">Root</text></svg>)");
}

TEST(MermaidMindmap, ShapesAndTexts) {
  const struct {
    const char* line;
    Shape shape;
    const char* text;
  } cases[] = {
      {"c((Ideas))", Shape::Circle, "Ideas"},
      {"h{{ hex }}", Shape::Hexagon, "hex"},
      {"b))Bang((", Shape::Bang, "Bang"},
      {"a[b]c]", Shape::Square, "b]c"},
      {"r(round)", Shape::Rounded, "round"},
      {"plain text", Shape::Default, "plain text"},
      {"[ ]", Shape::Square, ""},
      {"()", Shape::Default, "()"},  // nothing between the marks
  };
  for (const auto& c : cases) {
    const Mindmap m = parsed_mindmap(std::string("mindmap\nroot\n  ") + c.line);
    ASSERT_EQ(m.nodes.size(), 2u) << c.line;
    EXPECT_EQ(m.nodes[1].shape, c.shape) << c.line;
    EXPECT_EQ(m.nodes[1].text, c.text) << c.line;
  }
  EXPECT_EQ(parsed_mindmap("mindmap\nroot[Top]").nodes[0].shape, Shape::Square);
  EXPECT_EQ(parsed_mindmap("mindmap\nroot").nodes[0].shape, Shape::Circle);
}

TEST(MermaidMindmap, NestingSectionsAndSkippedLines) {
  const Mindmap m = parsed_mindmap(
      "%% c\nmindmap extra\n  root\n    a\n      a1\n  %% note\n      ::icon(x)\n      a2\n    b\n b2\nc\n");
  ASSERT_EQ(m.nodes.size(), 7u);
  const auto& root = m.nodes[0];
  ASSERT_EQ(root.children.size(), 4u);  // a, b, b2 and c: lines less indented than the root stay inside it
  EXPECT_FALSE(root.section);
  const std::size_t a = root.children[0];
  EXPECT_EQ(m.nodes[a].text, "a");
  ASSERT_EQ(m.nodes[a].children.size(), 2u);
  EXPECT_EQ(m.nodes[m.nodes[a].children[1]].text, "a2");
  EXPECT_EQ(m.nodes[m.nodes[a].children[1]].section, 0u);
  EXPECT_EQ(m.nodes[root.children[2]].text, "b2");
  EXPECT_EQ(m.nodes[root.children[3]].text, "c");
  EXPECT_EQ(m.nodes[root.children[3]].section, 3u);
  EXPECT_EQ(subtree_weight(m, 0), 5u);
  EXPECT_EQ(subtree_weight(m, a), 2u);
}

TEST(MermaidMindmap, RootChildrenShareTheCircleByWeight) {
  {
    const MindmapLayout l = layout_mindmap(parsed_mindmap("mindmap\nR\n  a\n  b\n  c\n"));
    EXPECT_NEAR(angle_of(l, 0, 1), -std::numbers::pi / 2 + std::numbers::pi / 3, 1e-9);
    EXPECT_NEAR(distance(l, 0, 1), 180, 1e-9);
    EXPECT_NEAR(distance(l, 0, 3), 180, 1e-9);
  }
  {
    // Branch a holds two leaves, b one: a spans 4π/3 and is centred at -π/2 + 2π/3. Its two
    // leaves would cover each other at radius 110, so every radius is stretched alike.
    const MindmapLayout l = layout_mindmap(parsed_mindmap("mindmap\nR\n  a\n    x\n    y\n  b\n"));
    EXPECT_NEAR(angle_of(l, 0, 1), -std::numbers::pi / 2 + 2 * std::numbers::pi / 3, 1e-9);
    EXPECT_NEAR(angle_diff(angle_of(l, 0, 4), -std::numbers::pi / 2 + 5 * std::numbers::pi / 3), 0, 1e-9);
    const double stretch = distance(l, 0, 1) / 160;
    EXPECT_GT(stretch, 1);
    EXPECT_NEAR(distance(l, 1, 2), 110 * stretch, 1e-9);
    EXPECT_NEAR(distance(l, 0, 4), 160 * stretch, 1e-9);
  }
}

TEST(MermaidMindmap, GrandchildrenFanAroundTheirParent) {
  const MindmapLayout l = layout_mindmap(parsed_mindmap("mindmap\nR\n  a\n    w\n    x\n    y\n    z\n"));
  ASSERT_EQ(l.nodes.size(), 6u);
  // The only child spans the whole circle from straight up, so it sits straight down.
  const double down = std::numbers::pi / 2;
  EXPECT_NEAR(angle_of(l, 0, 1), down, 1e-9);
  const double spread = std::numbers::pi / 2;  // min(0.8 × √4, π/2)
  // Four leaves in a quarter circle at radius 110 would cover each other: the radii (140 to the
  // child, 110 to the leaves) are stretched by one factor.
  const double stretch = distance(l, 0, 1) / 140;
  EXPECT_GT(stretch, 1);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(distance(l, 1, 2 + j), 110 * stretch, 1e-9);
    const double expected = down - spread / 2 + spread / 8 + spread / 4 * static_cast<double>(j);
    EXPECT_NEAR(angle_diff(angle_of(l, 1, 2 + j), expected), 0, 1e-9) << j;
  }
  ASSERT_EQ(l.edges.size(), 5u);
  EXPECT_EQ(l.edges[0].depth, 1u);
  EXPECT_EQ(l.edges[4].depth, 2u);
  double left = 1e9, top = 1e9;
  for (const auto& n : l.nodes) left = std::min(left, n.x - n.width / 2), top = std::min(top, n.y - n.height / 2);
  EXPECT_NEAR(left, 20, 1e-9);
  EXPECT_NEAR(top, 20, 1e-9);
}

TEST(MermaidMindmap, NodesNeverCoverEachOther) {
  // Siblings side by side in a narrow fan, a crowded fan, and a root with many branches.
  for (const char* text : {"mindmap\n  root((Trading))\n    Risk\n      Leverage\n      Funding\n",
                           "mindmap\nR\n  a\n    w\n    x\n    y\n    z\n",
                           "mindmap\nR\n  Risk\n    Leverage\n    Funding\n  Markets\n    Spot pairs\n"
                           "    Perpetuals\n  Tools\n  News feed\n  Notes\n  Alerts\n"}) {
    const MindmapLayout l = layout_mindmap(parsed_mindmap(text));
    for (std::size_t i = 0; i < l.nodes.size(); ++i) {
      for (std::size_t j = i + 1; j < l.nodes.size(); ++j) {
        const PlacedNode& a = l.nodes[i];
        const PlacedNode& b = l.nodes[j];
        const bool apart = std::abs(a.x - b.x) >= (a.width + b.width) / 2 ||
                           std::abs(a.y - b.y) >= (a.height + b.height) / 2 + 6.5;  // with the underline
        EXPECT_TRUE(apart) << text << a.text << " and " << b.text;
      }
    }
  }
  // A map whose nodes stand apart keeps the radii as they are.
  const MindmapLayout roomy = layout_mindmap(parsed_mindmap("mindmap\nR\n  a\n  b\n  c\n"));
  EXPECT_NEAR(distance(roomy, 0, 1), 180, 1e-9);
}

TEST(MermaidMindmap, NodeSizesAndDrawing) {
  // 20 narrow characters: 20 cells of the views' face at 16 pixels + 30 wide.
  const std::string svg = mindmap_svg("mindmap\nR\n  abcdefghijabcdefghij\n");
  EXPECT_TRUE(has(svg, R"~(width="222.7" height="46.0" rx="5" ry="5" fill="hsl(60, 100%, 73.53%)" stroke="none" />)~"))
      << svg;
  EXPECT_TRUE(has(svg, R"~(" stroke="hsl(60, 100%, 73.53%)" stroke-width="3" />)~"));  // underline of a non-root
  EXPECT_TRUE(has(svg, R"(stroke-width="14.0" stroke-linecap="round" />)"));
  EXPECT_TRUE(svg.find("<path") < svg.find("<circle"));  // edges under nodes
  const std::string shapes = mindmap_svg("mindmap\nR\n  h{{h}}\n  b))b((\n  s[s]\n");
  EXPECT_TRUE(has(shapes, "<polygon points=\"")) << shapes;
  EXPECT_TRUE(has(shapes, R"~(ry="26.8" fill="hsl(80, 100%, 76.27%)")~"));  // bang: 53.5 high
  EXPECT_TRUE(has(shapes, R"~(rx="0" ry="0" fill="hsl(270, 100%, 76.27%)")~"));
  EXPECT_TRUE(has(shapes, R"(font-size="16" fill="#ffffff">s</text>)"));  // section 2 writes white
}

TEST(MermaidMindmap, EdgeWidthsByDepthAndColoursRepeat) {
  std::string text = "mindmap\nR\n  a\n    b\n      c\n        d\n          e\n            f\n";
  const std::string svg = mindmap_svg(text);
  for (const char* w : {"14.0", "11.0", "8.0", "5.0", "2.0"}) {
    EXPECT_TRUE(has(svg, std::string("stroke-width=\"") + w + "\" stroke-linecap")) << w;
  }
  std::string nine = "mindmap\nR\n";
  for (int i = 0; i < 9; ++i) nine += "  n" + std::to_string(i) + "\n";
  const Mindmap m = parsed_mindmap(nine);
  EXPECT_EQ(m.nodes[m.nodes[0].children[8]].section, 8u);
  const std::string nine_svg = mindmap_svg(nine);
  EXPECT_NE(nine_svg.find(R"~(fill="hsl(60, 100%, 73.53%)")~"), nine_svg.rfind(R"~(fill="hsl(60, 100%, 73.53%)")~"));
}

TEST(MermaidMindmap, EscapingKeepsTheApostrophe) {
  const std::string svg = mindmap_svg("mindmap\nR\n  it's \"<&>\"\n");
  EXPECT_TRUE(has(svg, ">it's &quot;&lt;&amp;&gt;&quot;</text>")) << svg;
}

TEST(MermaidMindmap, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"mindmap", "Parse error at line 0: No nodes found in mindmap"},
      {"mindmap\n\n  \n%% x\n::icon(a)", "Parse error at line 0: No nodes found in mindmap"},
      {"", "Parse error at line 0: No nodes found in mindmap"},
      {"graph TD\nA", "Parse error at line 1: Expected 'mindmap' declaration"},
      {"\n%%c\nmind map", "Parse error at line 3: Expected 'mindmap' declaration"},
  };
  for (const auto& c : cases) {
    auto r = render_mindmap_to_svg(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(MermaidMindmap, DeepOutlineRunsWithoutRecursion) {
  // One node per level, as deep as the node limit allows.
  std::string deep = "mindmap\n";
  for (std::size_t i = 0; i < mermaid_to_svg::limits::kMaxNodes; ++i) deep += std::string(i, ' ') + "n\n";
  const auto result = render_mindmap_to_svg(deep);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(std::count(result->begin(), result->end(), '\n'), 0);
  EXPECT_NE(result->find("stroke-width=\"2.0\""), std::string::npos);
}

TEST(MermaidMindmap, NodeLimitIsAParseError) {
  std::string text = "mindmap\nroot\n";
  for (std::size_t i = 1; i <= mermaid_to_svg::limits::kMaxNodes; ++i) text += "  n\n";
  auto r = render_mindmap_to_svg(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, mermaid_to_svg::limits::kMaxNodes + 2);
  EXPECT_EQ(r.error().message, "More than 1000 mindmap nodes");
}

TEST(MermaidMindmap, ReachedThroughTheEntry) {
  auto svg = mermaid_to_svg::render_mermaid_to_svg("---\ntitle: t\n---\nmindmap\n  Root\n", std::nullopt);
  ASSERT_TRUE(svg) << svg.error().to_string();
  EXPECT_EQ(*svg, mindmap_svg("mindmap\n  Root\n"));
}
