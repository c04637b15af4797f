// The flowchart layout engine: measuring, analysis, layout records and edge routing.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/layout.hpp>
#include <mermaid_to_svg/parser.hpp>
#include <mermaid_to_svg/text_wrap.hpp>

namespace {

using namespace mermaid_to_svg;
using layout::LayoutEngine;
using layout::LayoutOptions;
using FlowPoint = layout::Point;

ast::FlowchartGraph parse(std::string_view text) {
  auto g = text.starts_with("stateDiagram") ? state_diagram::parse_state_diagram(text) : parser::parse_mermaid(text);
  EXPECT_TRUE(g) << text;
  return g ? *g : ast::FlowchartGraph{};
}

// A parsed graph kept alive beside its engine.
struct Fixture {
  explicit Fixture(std::string_view text, LayoutOptions o = {})
      : graph(parse(text)), engine(LayoutEngine::new_with_options(graph, o)) {}
  ast::FlowchartGraph graph;
  LayoutEngine engine;
};

layout::LayoutNode box(std::string id, double x, double y, double w, double h,
                       ast::NodeShape shape = ast::NodeShape::Rectangle) {
  return layout::LayoutNode{std::move(id), "", std::nullopt, std::nullopt, x, y, w, h, shape};
}

}  // namespace

// Labels are measured in cells of the views' face: "Hi" is two cells at the font size.
TEST(MermaidLayoutMeasure, NodeBoxes) {
  Fixture f("graph TD\nA");
  const auto& e = f.engine;
  using S = ast::NodeShape;
  const double hi = 2 * text_wrap::cell_width(16);
  EXPECT_EQ(e.measure_node("Hi", S::Rectangle), (std::pair{hi + 60, 54.0}));
  EXPECT_EQ(e.measure_node("", S::Rectangle), (std::pair{60.0, 30.0}));
  EXPECT_EQ(e.measure_node("Hi", S::RoundedRect), (std::pair{hi + 30, 54.0}));
  EXPECT_EQ(e.measure_node("Hi", S::Stadium), (std::pair{hi + 15 + 39.0 / 4, 39.0}));
  EXPECT_EQ(e.measure_node("Hi", S::Rhombus), (std::pair{hi + 15 + 39, hi + 15 + 39}));
  EXPECT_DOUBLE_EQ(e.measure_node("Hi", S::Hexagon).first, (hi + 37.5) * 7 / 6);
  EXPECT_EQ(e.measure_node("Hi", S::Subroutine), (std::pair{hi + 31, 39.0}));
  EXPECT_EQ(e.measure_node("Hi", S::Circle), (std::pair{hi + 15, hi + 15}));
  // Cylinder with W + P = 100: r = 50 / 4.5.
  LayoutEngine wide = f.engine;
  wide.options.padding = 100 - 10 * text_wrap::cell_width(16);  // 10 letters: W + P = 100
  const auto c = wide.measure_node("xxxxxxxxxx", S::Cylinder);
  EXPECT_DOUBLE_EQ(c.first, 100);
  EXPECT_DOUBLE_EQ(c.second, 24 + wide.options.padding + 3 * (50 / 4.5));
  // Three lines: 24 + 2 * 17.6.
  LayoutEngine narrow = f.engine;
  narrow.options.wrap_width = 10;
  EXPECT_DOUBLE_EQ(narrow.measure_node("a b c", S::Rectangle).second, 24 + 2 * 17.6 + 30);
  // Font size 20: the cell of that size, first line 30; a bad font size counts as 16.
  LayoutEngine big = f.engine;
  big.options.font_size = 20;
  EXPECT_EQ(big.measure_node("Hi", S::Rectangle), (std::pair{2 * text_wrap::cell_width(20) + 60, 60.0}));
  for (double bad : {0.0, -3.0, std::nan(""), static_cast<double>(INFINITY)}) {
    LayoutEngine b = f.engine;
    b.options.font_size = bad;
    EXPECT_EQ(b.measure_node("Hi", S::Rectangle), (std::pair{hi + 60, 54.0}));
  }
}

TEST(MermaidLayoutMeasure, StateShapesAndLabels) {
  Fixture f("stateDiagram\n[*] --> A");
  const auto& e = f.engine;
  ASSERT_TRUE(e.has_state_shapes);
  using S = ast::NodeShape;
  EXPECT_EQ(e.measure_node("", S::RoundedRect), (std::pair{32.0, 40.0}));
  // State labels are drawn in the same face and size as any other, so measured alike.
  const double cell = text_wrap::cell_width(16);
  EXPECT_DOUBLE_EQ(e.measure_node("abcdefgh", S::RoundedRect).first, 8 * cell + 6);
  EXPECT_DOUBLE_EQ(e.measure_node("abcdefgh", S::Rectangle).first, 8 * cell + 60);
  EXPECT_EQ(e.measure_node("x", S::StateStart), (std::pair{14.0, 14.0}));
  EXPECT_EQ(e.measure_node("x", S::ForkJoin), (std::pair{70.0, 7.0}));
  EXPECT_EQ(e.measure_node("", S::Rhombus), (std::pair{40.0, 40.0}));
  Fixture plain("graph TD\nA");
  EXPECT_EQ(plain.engine.edge_label_dimensions("   "), std::nullopt);
  EXPECT_EQ(plain.engine.edge_label_dimensions("Yes"), (std::pair{3 * cell + 4, 28.0}));
  EXPECT_EQ(plain.engine.edge_label_dimensions("a\nb"), (std::pair{cell + 4, 24 + 17.6 + 4}));
}

TEST(MermaidLayoutAnalysis, Collection) {
  Fixture f(
      "graph TD\nsubgraph S\nA --> B\nend\nS[node named like the subgraph]\nA[relabelled]\nA\nC --> S\n"
      "style Z fill:red\nstyle A Fill:red,fill:blue,fill:green,stroke:black\nsubgraph T\nB\nQ\nend");
  const auto& e = f.engine;
  EXPECT_FALSE(e.nodes.contains("S"));  // a node statement after the subgraph is ignored
  EXPECT_FALSE(e.nodes.contains("Z"));  // a style statement creates no node
  EXPECT_EQ(e.nodes.at("A").order, 0u);
  EXPECT_EQ(e.nodes.at("B").order, 1u);
  EXPECT_EQ(e.nodes.at("A").label, "relabelled");
  EXPECT_EQ(e.nodes.at("C").order, 2u);
  EXPECT_EQ(e.nodes.at("Q").order, 3u);
  EXPECT_EQ(e.node_parent.at("A"), "S");
  EXPECT_EQ(e.node_parent.at("B"), "S");  // first parent stays
  EXPECT_EQ(e.node_parent.at("Q"), "T");
  EXPECT_FALSE(e.node_parent.contains("C"));
  EXPECT_EQ(e.get_node_colors("A"),
            (std::pair{std::optional<std::string>("blue"), std::optional<std::string>("black")}));
  EXPECT_EQ(e.get_node_colors("B"), (std::pair{std::optional<std::string>(), std::optional<std::string>()}));
  EXPECT_EQ(e.nodes_in_subgraph_by_order("S"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(e.nodes_in_subgraph_by_order("nothing"), std::vector<std::string>{});
  Fixture twice("graph TD\nA[one]\nA((two))\nA");
  EXPECT_EQ(twice.engine.nodes.at("A").label, "two");
  EXPECT_EQ(twice.engine.nodes.at("A").shape, ast::NodeShape::Circle);
}

TEST(MermaidLayoutAnalysis, BackEdgesRanksAndSubgraphOrders) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Fixture("graph TD\nA --> A").engine.back_edges(), (Pairs{{"A", "A"}}));
  EXPECT_EQ(Fixture("graph TD\nA --> B\nB --> A").engine.back_edges(), (Pairs{{"B", "A"}}));
  EXPECT_EQ(Fixture("graph TD\nX --> A\nA --> B\nB --> C\nC --> A").engine.back_edges(), (Pairs{{"C", "A"}}));
  const Fixture chain("graph TD\nA --> B --> C\nA --> C\nA --> D\nA --> D");
  const auto ranks = chain.engine.longest_path_ranks_without_back_edges({});
  EXPECT_EQ(ranks.at("A"), 0);
  EXPECT_EQ(ranks.at("B"), 1);
  EXPECT_EQ(ranks.at("C"), 2);
  EXPECT_EQ(ranks.at("D"), 1);
  const Fixture subs("graph TD\nsubgraph S1\nsubgraph S3\nx\nend\nend\nsubgraph S2\ny\nend");
  EXPECT_EQ(subs.engine.subgraph_ids_in_mermaid_order(), (std::vector<std::string>{"S2", "S1", "S3"}));
  EXPECT_EQ(subs.engine.subgraph_ids_bottom_up(), (std::vector<std::string>{"S3", "S1", "S2"}));
  // A subgraph nested in one of the same id is walked once.
  const Fixture self("graph TD\nsubgraph S\nsubgraph S\na\nend\nend");
  EXPECT_EQ(self.engine.subgraph_ids_bottom_up(), (std::vector<std::string>{"S"}));
}

TEST(MermaidLayoutRecords, WholeLayouts) {
  const auto empty = layout::compute_layout(parse("graph TD"));
  EXPECT_TRUE(empty.nodes.empty() && empty.edges.empty() && empty.subgraphs.empty());
  EXPECT_EQ(empty.width, 200);
  EXPECT_EQ(empty.height, 200);
  // A single node sits with its corner at (8, 8); the drawing is its size plus 16.
  const auto one = layout::compute_layout(parse("graph TD\nA[Hi]"));
  ASSERT_EQ(one.nodes.size(), 1u);
  const auto& a = one.nodes.at("A");
  EXPECT_DOUBLE_EQ(a.x - a.width / 2, 8);
  EXPECT_DOUBLE_EQ(a.y - a.height / 2, 8);
  EXPECT_DOUBLE_EQ(one.width, a.width + 16);
  EXPECT_DOUBLE_EQ(one.height, a.height + 16);
  // Subgraph title of three lines: a band of 59.2 above the members (+8).
  const auto titled = layout::compute_layout_with_config(parse("graph TD\nsubgraph S[aaaa bbbb cccc]\nA\nend"),
                                                         config::RenderConfig{.wrapping_width = 20});
  ASSERT_EQ(titled.subgraphs.size(), 1u);
  const auto& s = titled.subgraphs[0];
  const auto& m = titled.nodes.at("A");
  EXPECT_NEAR((m.y - m.height / 2) - s.y, 8 + 59.2, 1e-9);
  EXPECT_EQ(s.title, "aaaa bbbb cccc");
  const auto untitled = layout::compute_layout(parse("graph TD\nsubgraph S\nA\nend\nsubgraph E\nend\nA --> E"));
  ASSERT_EQ(untitled.subgraphs.size(), 1u);
  EXPECT_EQ(untitled.subgraphs[0].title, "S");  // the id stands in for a missing label
  EXPECT_TRUE(untitled.edges.empty());          // E has no box, so the edge to it is dropped
}

TEST(MermaidLayoutRecords, EdgesEndOnOutlinesAndLoopBack) {
  const auto r = layout::compute_layout(parse("graph TD\nA --> B{Choice} --> C((Round))\nC --> A\nB --> B"));
  ASSERT_EQ(r.edges.size(), 4u);
  const auto on_outline = [](const layout::LayoutNode& n, FlowPoint p) {
    using S = ast::NodeShape;
    const double dx = std::abs(p.x - n.x), dy = std::abs(p.y - n.y);
    if (n.shape == S::Circle) return std::abs(std::hypot(dx, dy) - std::min(n.width, n.height) / 2) < 1e-6;
    if (n.shape == S::Rhombus) return std::abs(dx / (n.width / 2) + dy / (n.height / 2) - 1) < 1e-6;
    return std::abs(std::max(dx / (n.width / 2), dy / (n.height / 2)) - 1) < 1e-6;
  };
  for (const auto& e : r.edges) {
    ASSERT_GE(e.points.size(), 2u);
    EXPECT_TRUE(on_outline(r.nodes.at(e.from), e.points.front())) << e.from << "->" << e.to;
    EXPECT_TRUE(on_outline(r.nodes.at(e.to), e.points.back())) << e.from << "->" << e.to;
  }
  // C --> A runs against the flow: the nine-point loop.
  EXPECT_EQ(r.edges[2].points.size(), 9u);
  // B --> B: two equal points at the top centre of B.
  const auto& self = r.edges[3].points;
  const auto& b = r.nodes.at("B");
  ASSERT_EQ(self.size(), 2u);
  EXPECT_EQ(self[0], self[1]);
  EXPECT_DOUBLE_EQ(self[0].x, b.x);
  EXPECT_DOUBLE_EQ(self[0].y, b.y - b.height / 2);
}

TEST(MermaidLayoutRouting, BackwardThresholdAndOutlines) {
  std::map<std::string, layout::LayoutNode> nodes;
  nodes["F"] = box("F", 100, 100, 40, 20);
  nodes["T"] = box("T", 100, 89.5, 40, 20);  // 10.5 above
  const std::unordered_map<std::string, std::size_t> no_subgraphs;
  const std::vector<layout::LayoutSubgraph> subgraphs;
  const std::unordered_map<std::size_t, std::vector<FlowPoint>> routes;
  const std::unordered_map<std::size_t, FlowPoint> labels;
  const std::vector<const layout::LayoutNode*> order{&nodes["F"], &nodes["T"]};
  const layout::RouteContext ctx{ast::Direction::TopDown, false, no_subgraphs, nodes, subgraphs, routes, labels, order};
  const layout::EdgeInfo e{"F", "T", std::nullopt, ast::EdgeKind::Arrow};
  auto loop = layout::route_edge(0, e, ctx);
  ASSERT_TRUE(loop);
  ASSERT_EQ(loop->points.size(), 9u);
  EXPECT_DOUBLE_EQ(loop->points[4].x, 120 + 30);  // equal x: the loop runs on the right
  nodes["T"].y = 90;                              // exactly 10 above: not backward
  auto forward = layout::route_edge(0, e, ctx);
  ASSERT_TRUE(forward);
  EXPECT_LT(forward->points.size(), 9u);
  // Outline points of the three outline kinds, and the degenerate answers.
  const auto diamond = box("D", 0, 0, 40, 20, ast::NodeShape::Rhombus);
  EXPECT_EQ(layout::connection_point_on_node(diamond, {100, 0}), (FlowPoint{20, 0}));
  EXPECT_EQ(layout::connection_point_on_node(diamond, {10, 5}), (FlowPoint{10, 5}));
  const auto circle = box("C", 0, 0, 40, 20, ast::NodeShape::Circle);
  EXPECT_EQ(layout::connection_point_on_node(circle, {0, 50}), (FlowPoint{0, 10}));
  EXPECT_EQ(layout::connection_point_on_node(circle, {0, 0}), (FlowPoint{0, -10}));
  EXPECT_EQ(layout::connection_point_towards(circle, {0, 0}), (FlowPoint{10, 0}));
  const auto bar = box("B", 0, 0, 70, 7, ast::NodeShape::ForkJoin);
  EXPECT_EQ(layout::connection_point_on_node(bar, {0, 100}), (FlowPoint{0, 3.5}));
  // A zero-size diamond answers without dividing by zero.
  const auto flat = box("Z", 5, 5, 0, 0, ast::NodeShape::Rhombus);
  const FlowPoint p = layout::connection_point_on_node(flat, {50, 50});
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  EXPECT_EQ(layout::edge_label_midpoint({}), (FlowPoint{0, 0}));
  EXPECT_EQ(layout::edge_label_midpoint({{0, 0}, {10, 0}, {10, 10}}), (FlowPoint{10, 0}));
  EXPECT_EQ(layout::edge_label_midpoint({{3, 3}, {3, 3}}), (FlowPoint{3, 3}));
}

TEST(MermaidLayoutRecords, FrontMatterOptions) {
  const auto o = layout::options_from_config(
      config::RenderConfig{.font_size = " 14 px ", .node_spacing = 80, .padding = 4, .wrapping_width = 120});
  EXPECT_EQ(o.node_spacing, 80);
  EXPECT_EQ(o.rank_spacing, 50);
  EXPECT_EQ(o.padding, 4);
  EXPECT_EQ(o.wrap_width, 120);
  EXPECT_EQ(o.font_size, 14);
  EXPECT_EQ(layout::options_from_config(config::RenderConfig{.font_size = "14PX"}).font_size, 16);
}

TEST(MermaidLayoutRecords, StateDiagramRowsAndLoneNodes) {
  const auto g = parse("stateDiagram\n[*] --> A\nA --> B\nA --> C\nB --> D\nC --> D\nD --> [*]");
  const auto r = layout::compute_layout(g);
  const auto y = [&](const char* id) { return r.nodes.at(id).y; };
  // Nodes of one longest-path rank share a row, and rows go down with the rank.
  EXPECT_EQ(y("B"), y("C"));
  EXPECT_LT(y("__start"), y("A"));
  EXPECT_LT(y("A"), y("B"));
  EXPECT_LT(y("B"), y("D"));
  EXPECT_LT(y("D"), y("__end"));
  // The end state is alone on its rank and leads nowhere: it moves under its predecessor.
  EXPECT_EQ(r.nodes.at("__end").x, r.nodes.at("D").x);
}

namespace {

bool on_outline(const layout::LayoutNode& n, FlowPoint p) {
  using S = ast::NodeShape;
  const double dx = std::abs(p.x - n.x), dy = std::abs(p.y - n.y);
  if (n.shape == S::Circle || n.shape == S::StateStart || n.shape == S::StateEnd) {
    return std::abs(std::hypot(dx, dy) - std::min(n.width, n.height) / 2) < 1e-6;
  }
  if (n.shape == S::Rhombus) return std::abs(dx / (n.width / 2) + dy / (n.height / 2) - 1) < 1e-6;
  return std::abs(std::max(dx / (n.width / 2), dy / (n.height / 2)) - 1) < 1e-6;
}

// Every edge ends on its target's outline; an edge running down the drawing never passes its
// target's centre (it does not overshoot and come back up), and no edge label covers a node.
void expect_edges_end_on_targets(std::string_view text) {
  Fixture f(text);
  const auto r = f.engine.compute_with_layered();
  for (const auto& e : r.edges) {
    const auto& from = r.nodes.at(e.from);
    const auto& to = r.nodes.at(e.to);
    ASSERT_GE(e.points.size(), 2u) << text;
    EXPECT_TRUE(on_outline(to, e.points.back())) << text << e.from << "->" << e.to;
    if (to.y > from.y + 10) {
      for (const auto& p : e.points) EXPECT_LE(p.y, to.y + 1e-9) << text << e.from << "->" << e.to;
    }
    if (!e.label || !e.label_center) continue;
    const auto size = f.engine.edge_label_dimensions(*e.label);
    ASSERT_TRUE(size);
    for (const auto& [id, n] : r.nodes) {
      const bool apart = e.label_center->x + size->first / 2 <= n.x - n.width / 2 ||
                         e.label_center->x - size->first / 2 >= n.x + n.width / 2 ||
                         e.label_center->y + size->second / 2 <= n.y - n.height / 2 ||
                         e.label_center->y - size->second / 2 >= n.y + n.height / 2;
      EXPECT_TRUE(apart) << text << "label of " << e.from << "->" << e.to << " covers " << id;
    }
  }
}

}  // namespace

TEST(MermaidLayoutRecords, StateEdgesFollowTheirSnappedEnds) {
  // The branch to B is one rank shorter than the branch through A and A2: the layered layout
  // puts B a row lower than its longest-path rank and row snapping lifts it. Its incoming
  // edge and label go with it instead of running past B and coming back from below.
  const std::string_view choice =
      "stateDiagram-v2\n[*] --> Check\nstate Check <<choice>>\nCheck --> A : yes\nCheck --> B : no\n"
      "A --> A2\nA2 --> Done\nB --> Done\nDone --> [*]";
  expect_edges_end_on_targets(choice);
  Fixture f(choice);
  const auto r = f.engine.compute_with_layered();
  EXPECT_EQ(r.nodes.at("A").y, r.nodes.at("B").y);  // the snapping this is about did happen
  const std::string_view small[] = {
      "stateDiagram-v2\n[*] --> Check\nstate Check <<choice>>\nCheck --> Buy : price low\n"
      "Check --> Sell : price high\nBuy --> Done\nSell --> Done\nDone --> [*]",
      "stateDiagram\n[*] --> A\nA --> B\nA --> C\nB --> D\nC --> D\nD --> [*]",
      "stateDiagram-v2\n[*] --> Still\nStill --> [*]\nStill --> Moving\nMoving --> Still\nMoving --> Crash\n"
      "Crash --> [*]",
      "stateDiagram-v2\nstate f <<fork>>\n[*] --> f\nf --> S2\nf --> S3\nstate j <<join>>\nS2 --> j\nS3 --> j\n"
      "j --> S4\nS4 --> [*]",
      "stateDiagram-v2\n[*] --> A\nA --> B : one\nA --> C : two\nB --> C : three\nC --> D : four\nA --> D\n"
      "D --> [*]",
      "stateDiagram-v2\n[*] --> A\nA --> B\nB --> C\nC --> D\nA --> E : short way\nE --> D\nD --> [*]",
      "graph TD\nA --> B\nB --> C\nA --> C",
      "graph TD\nA -->|yes| B{Choice}\nB -->|no| C((Round))\nB --> D\nD --> C",
  };
  for (const auto text : small) expect_edges_end_on_targets(text);
}
