/*
 * Tests the whole layout through its entry points layout and layout_checked, then some finishing
 * steps on hand-made graphs. The first part checks coordinates, edge points and the graph size for
 * chains, cycles, loops, labels and clusters. The second calls fixup_edge_label_coords,
 * translate_graph and assign_node_intersects one at a time. The last test covers refusals:
 * layout_checked reports an error when a graph exceeds its budget or has an unusable edge length,
 * and leaves the graph unchanged. Node positions are box centres, with y growing downwards.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include <layered_layout/layout.hpp>

#include "small_stack.hpp"

namespace {

using namespace layered_layout;
using layered_layout::layout::layout;
using Points = std::vector<Point>;

GraphNode box(float w, float h) {
  GraphNode n;
  n.width = w;
  n.height = h;
  return n;
}

LayoutGraph flat() { return LayoutGraph(graph::GraphOption{true, true, false}); }

// True when the point lies on one of the four sides: its distance from the centre equals half the
// width or half the height, and the other distance stays within the box. The tolerance absorbs
// float rounding.
bool on_box_border(const GraphNode& n, const Point& p) {
  const float dx = std::fabs(p.x - n.x);
  const float dy = std::fabs(p.y - n.y);
  const float hw = n.width / 2, hh = n.height / 2;
  const float eps = 1e-3f;
  return (std::fabs(dx - hw) < eps && dy <= hh + eps) || (std::fabs(dy - hh) < eps && dx <= hw + eps);
}

TEST(Layout, SingleNodeWithMargins) {
  struct Case {
    std::optional<float> mx, my;
    float x, y, w, h;
  };
  // Without margins the box starts at 0, so its centre is half its size. Margins 5 and 7 shift the
  // centre once but count twice in the size: 40 + 2 * 5 = 50 and 20 + 2 * 7 = 34.
  for (const auto& c : {Case{{}, {}, 20, 10, 40, 20}, Case{5, 7, 25, 17, 50, 34}}) {
    LayoutGraph g = flat();
    g.graph_label_mut().margin_x = c.mx;
    g.graph_label_mut().margin_y = c.my;
    g.set_node("a", box(40, 20));
    layout(g);
    EXPECT_EQ(g.node("a")->x, c.x);
    EXPECT_EQ(g.node("a")->y, c.y);
    EXPECT_EQ(g.graph_label().width, c.w);
    EXPECT_EQ(g.graph_label().height, c.h);
  }
}

// No node or point bounds the drawing, so the size is not a finite number, and callers have to
// handle an empty graph before they use width or height.
TEST(Layout, EmptyGraphHasNegativeInfiniteSize) {
  LayoutGraph g = flat();
  layout(g);
  EXPECT_EQ(g.graph_label().width, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(g.graph_label().height, -std::numeric_limits<float>::infinity());
}

TEST(Layout, ChainTopToBottom) {
  LayoutGraph g = flat();
  for (const auto* id : {"a", "b", "c"}) g.set_node(id, box(40, 20));
  (void)g.set_edge("a", "b", GraphEdge{});
  (void)g.set_edge("b", "c", GraphEdge{});
  g.node_mut("a")->rank = 17;  // the caller's rank and order are left alone
  layout(g);
  EXPECT_EQ(g.node("a")->x, 20.0f);
  EXPECT_EQ(g.node("a")->y, 10.0f);
  // Each step is one node height plus the rank gap, 20 + 50 = 70.
  EXPECT_EQ(g.node("b")->y, 80.0f);
  EXPECT_EQ(g.node("c")->y, 150.0f);
  EXPECT_EQ(*g.node("a")->rank, 17);
  EXPECT_FALSE(g.node("b")->rank);
  // The ends lie on the bottom of a at 20 and the top of b at 70; the point between is halfway
  // across the gap.
  EXPECT_EQ(*g.edge("a", "b")->points, (Points{{20, 20}, {20, 45}, {20, 70}}));
  EXPECT_EQ(*g.edge("b", "c")->points, (Points{{20, 90}, {20, 115}, {20, 140}}));
  EXPECT_EQ(g.graph_label().width, 40.0f);
  EXPECT_EQ(g.graph_label().height, 160.0f);
}

TEST(Layout, RankDirections) {
  struct Case {
    const char* direction;
    Point a, b;
  };
  const Case cases[] = {
      {"tb", {20, 10}, {20, 80}},
      {"bt", {20, 80}, {20, 10}},
      {"lr", {10, 20}, {80, 20}},
      {"rl", {80, 20}, {10, 20}},
  };
  for (const auto& c : cases) {
    LayoutGraph g = flat();
    g.graph_label_mut().rank_direction = c.direction;
    g.set_node("a", box(20, 40));
    g.set_node("b", box(20, 40));
    // The boxes are turned for the vertical directions, so they measure 20 along the rank axis in
    // all four cases. The centres are therefore always 10 and 80 on that axis and 20 on the other.
    if (std::string(c.direction) == "tb" || std::string(c.direction) == "bt") {
      g.node_mut("a")->width = 40;
      g.node_mut("a")->height = 20;
      g.node_mut("b")->width = 40;
      g.node_mut("b")->height = 20;
    }
    (void)g.set_edge("a", "b", GraphEdge{});
    layout(g);
    EXPECT_EQ((Point{g.node("a")->x, g.node("a")->y}), c.a) << c.direction;
    EXPECT_EQ((Point{g.node("b")->x, g.node("b")->y}), c.b) << c.direction;
  }
}

// One of the two edges has to be reversed while the layout runs. Its points must be turned back as
// well, or the line would start at the head.
TEST(Layout, CycleEdgesRunFromTailToHead) {
  LayoutGraph g = flat();
  g.set_node("a", box(40, 20));
  g.set_node("b", box(40, 20));
  (void)g.set_edge("a", "b", GraphEdge{});
  (void)g.set_edge("b", "a", GraphEdge{});
  layout(g);
  EXPECT_EQ(g.edges().size(), 2u);
  for (const auto& e : g.edges()) {
    const auto& pts = *g.edge_with_obj(e)->points;
    ASSERT_GE(pts.size(), 2u);
    EXPECT_TRUE(on_box_border(*g.node(e.v), pts.front())) << e.v << "->" << e.w;
    EXPECT_TRUE(on_box_border(*g.node(e.w), pts.back())) << e.v << "->" << e.w;
    EXPECT_LT(pts.front().y, pts.back().y + 1000);  // finite
  }
  // The two edges of the cycle run in opposite directions down and up the page.
  EXPECT_LT(g.edge("a", "b")->points->front().y, g.edge("a", "b")->points->back().y);
  EXPECT_GT(g.edge("b", "a")->points->front().y, g.edge("b", "a")->points->back().y);
}

TEST(Layout, SelfLoopGetsEightPointsBesideItsNode) {
  LayoutGraph g = flat();
  g.set_node("a", box(40, 20));
  (void)g.set_edge("a", "a", GraphEdge{});
  layout(g);
  // Index 0 is the box end, so the loop point k of position_self_edges sits at k + 1 here; its
  // fourth point, the turning point, is pts[4].
  const auto& pts = *g.edge("a", "a")->points;
  ASSERT_EQ(pts.size(), 8u);  // six loop points plus the two box ends
  const GraphNode& a = *g.node("a");
  EXPECT_TRUE(on_box_border(a, pts.front()));
  EXPECT_TRUE(on_box_border(a, pts.back()));
  EXPECT_EQ(pts[4].y, a.y);                 // the turning point at the node's centre height
  EXPECT_GT(pts[4].x, a.x + a.width / 2);   // right of the box
  EXPECT_EQ(pts[1].y, a.y - a.height / 2);  // leaves at the top edge
  EXPECT_EQ(pts[6].y, a.y + a.height / 2);  // returns at the bottom edge
}

TEST(Layout, EdgeLabelsPlacedOnTheirRank) {
  struct Case {
    const char* position;
    std::optional<float> offset;
    float shift;  // label centre minus the edge's point on the label rank
    float width;
  };
  // Label 30 x 12. "c" sits on the edge; "r" and "l" with the offset 0 of
  // GraphEdge::default sit beside it; with the offset absent the layout uses 10.
  const Case cases[] = {
      {"c", 0.0f, 0.0f, 30}, {"r", 0.0f, 15.0f, 30}, {"r", std::nullopt, 25.0f, 30}, {"l", 0.0f, -15.0f, 30}};
  for (const auto& c : cases) {
    LayoutGraph g = flat();
    g.set_node("w", box(100, 20));  // keeps the labelled edge off x = 0 while positioning
    g.set_node("a", box(40, 20));
    g.set_node("b", box(40, 20));
    GraphEdge e;
    e.width = 30;
    e.height = 12;
    e.label_position = c.position;
    e.label_offset = c.offset;
    (void)g.set_edge("a", "b", e);
    layout(g);
    const GraphEdge& out = *g.edge("a", "b");
    // The points are the border of a, the spot on the label rank and the border of b, so index 1
    // is what the label is measured against.
    ASSERT_EQ(out.points->size(), 3u);
    EXPECT_EQ(out.x - (*out.points)[1].x, c.shift) << c.position;
    EXPECT_EQ(out.y, (*out.points)[1].y) << c.position;
    EXPECT_EQ(*out.width, c.width) << c.position;
    EXPECT_GT(out.y, g.node("a")->y);
    EXPECT_LT(out.y, g.node("b")->y);
  }
}

TEST(Layout, ClusterBoxEnclosesItsMembers) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  g.set_node("C", GraphNode{});
  for (const auto* id : {"a", "b"}) {
    g.set_node(id, box(40, 20));
    (void)g.set_parent(id, "C");
  }
  g.set_node("out", box(40, 20));
  (void)g.set_edge("a", "b", GraphEdge{});
  (void)g.set_edge("out", "a", GraphEdge{});
  layout(g);
  const GraphNode& c = *g.node("C");
  EXPECT_GT(c.width, 0.0f);
  EXPECT_GT(c.height, 0.0f);
  for (const auto* id : {"a", "b"}) {
    const GraphNode& n = *g.node(id);
    EXPECT_LE(c.x - c.width / 2, n.x - n.width / 2) << id;
    EXPECT_GE(c.x + c.width / 2, n.x + n.width / 2) << id;
    EXPECT_LE(c.y - c.height / 2, n.y - n.height / 2) << id;
    EXPECT_GE(c.y + c.height / 2, n.y + n.height / 2) << id;
  }
  const GraphNode& out = *g.node("out");
  // The node outside points into the cluster, so it must lie wholly above the box and not merely
  // above the member it points to.
  EXPECT_LE(out.y + out.height / 2, c.y - c.height / 2);
}

TEST(Layout, LongChainLaysOutWithoutDeepRecursion) {
  LayoutGraph g = flat();
  const int n = 10000;
  for (int i = 0; i < n; ++i) g.set_node("n" + std::to_string(i), box(40, 20));
  for (int i = 0; i + 1 < n; ++i) (void)g.set_edge("n" + std::to_string(i), "n" + std::to_string(i + 1), GraphEdge{});
  // Only the layout call runs on the small stack of 512 KiB; the graph is built outside it.
  // Recursion with one frame per node would need 10000 frames there.
  run_on_small_stack(512 * 1024, [&g] { layout(g); });
  EXPECT_EQ(g.node("n0")->y, 10.0f);
  // The last centre is 699940, a whole number small enough for a float to hold exactly, so an
  // exact comparison works.
  EXPECT_EQ(g.node("n" + std::to_string(n - 1))->y, 10.0f + 70.0f * (n - 1));
  EXPECT_EQ(g.node("n" + std::to_string(n - 1))->x, 20.0f);
}

// Each cluster has the next one as its child, and only the innermost holds real nodes, so every
// box must be derived from the one inside it.
TEST(Layout, NestedClusterBoxesNest) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  const int depth = 12;
  for (int i = 0; i < depth; ++i) {
    g.set_node("c" + std::to_string(i), GraphNode{});
    if (i > 0) (void)g.set_parent("c" + std::to_string(i), "c" + std::to_string(i - 1));
  }
  g.set_node("a", box(40, 20));
  g.set_node("b", box(40, 20));
  (void)g.set_parent("a", "c" + std::to_string(depth - 1));
  (void)g.set_parent("b", "c" + std::to_string(depth - 1));
  (void)g.set_edge("a", "b", GraphEdge{});
  layout(g);
  // Sides that touch count as inside, because the comparisons allow equality.
  auto inside = [](const GraphNode& outer, const GraphNode& inner) {
    return outer.x - outer.width / 2 <= inner.x - inner.width / 2 &&
           outer.x + outer.width / 2 >= inner.x + inner.width / 2 &&
           outer.y - outer.height / 2 <= inner.y - inner.height / 2 &&
           outer.y + outer.height / 2 >= inner.y + inner.height / 2;
  };
  for (int i = 0; i + 1 < depth; ++i) {
    EXPECT_TRUE(inside(*g.node("c" + std::to_string(i)), *g.node("c" + std::to_string(i + 1)))) << i;
  }
  EXPECT_TRUE(inside(*g.node("c" + std::to_string(depth - 1)), *g.node("a")));
  EXPECT_TRUE(inside(*g.node("c" + std::to_string(depth - 1)), *g.node("b")));
  EXPECT_LT(g.node("a")->y, g.node("b")->y);
}

// Dummy ids come from a process-wide counter, so the second run works with other ids than the
// first. Equal coordinates show that the result doesn't depend on those numbers, for instance
// through sorting by id.
TEST(Layout, RepeatableAcrossRuns) {
  auto build = [] {
    LayoutGraph g = flat();
    // The edge d->a closes a cycle, while a->d spans more ranks than its neighbours, so both
    // reversal and dummy chains take part.
    const char* edges[][2] = {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}, {"a", "d"}, {"e", "c"}, {"d", "a"}};
    for (const auto* id : {"a", "b", "c", "d", "e"}) g.set_node(id, box(30, 10));
    for (const auto& e : edges) (void)g.set_edge(e[0], e[1], GraphEdge{});
    return g;
  };
  LayoutGraph first = build();
  LayoutGraph second = build();
  layout(first);
  layout(second);
  for (const auto& id : first.nodes()) {
    EXPECT_EQ(first.node(id)->x, second.node(id)->x);
    EXPECT_EQ(first.node(id)->y, second.node(id)->y);
  }
  for (const auto& e : first.edges()) EXPECT_EQ(first.edge_with_obj(e)->points, second.edge_with_obj(e)->points);
}

// Finishing steps on hand-made layout graphs.

TEST(FixupEdgeLabelCoords, ShiftsSideLabelsByTheirOffset) {
  struct Case {
    const char* position;
    float x, width, expected_x, expected_width;
  };
  // The offset first comes off the width, 50 - 10 = 40, and then the centre moves by half of that
  // plus the offset: 100 - 20 - 10 = 70 or 100 + 20 + 10 = 130. The last row shows that an x of 0
  // counts as no label position and nothing changes, which is why EdgeLabelsPlacedOnTheirRank
  // keeps its edge away from 0.
  const Case cases[] = {{"l", 100, 50, 70, 40}, {"r", 100, 50, 130, 40}, {"c", 100, 50, 100, 50}, {"l", 0, 50, 0, 50}};
  for (const auto& c : cases) {
    LayoutGraph g(graph::GraphOption{true, true, true});
    GraphEdge e;
    e.label_position = c.position;
    e.label_offset = 10;
    e.width = c.width;
    e.x = c.x;
    (void)g.set_edge("a", "b", e);
    layout::fixup_edge_label_coords(g);
    EXPECT_EQ(g.edge("a", "b")->x, c.expected_x) << c.position;
    EXPECT_EQ(*g.edge("a", "b")->width, c.expected_width) << c.position;
  }
}

TEST(TranslateGraph, MaximaStartAtZero) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  GraphNode n = box(20, 10);
  n.x = -50;
  n.y = -30;
  g.set_node("a", n);
  GraphEdge unlabelled;
  unlabelled.points = Points{{-50, -30}};
  unlabelled.x = 3;
  (void)g.set_edge("a", "a", unlabelled);
  g.graph_label_mut().margin_x = 2;
  layout::translate_graph(g);
  // The left side is at -50 - 10 = -60, and the margin makes it -62, so everything moves by 62:
  // -50 becomes 12. Vertically there is no margin, so the top at -35 moves to 0 and the centre to
  // 5.
  EXPECT_EQ(g.node("a")->x, 12.0f);  // left side at the margin
  EXPECT_EQ(g.node("a")->y, 5.0f);
  // The box ends at -40, but the maximum starts at 0, so the empty strip up to 0 stays part of the
  // size.
  EXPECT_EQ(g.graph_label().width, 64.0f);  // from -62 to the former 0, plus 2
  EXPECT_EQ(g.graph_label().height, 35.0f);
  EXPECT_EQ(g.edge("a", "a")->points->front(), (Point{12, 5}));
  EXPECT_EQ(g.edge("a", "a")->x, 3.0f);  // no label box: not shifted
}

// With a width of 0 and both centres on x = 0, a slope test could end up dividing zero by zero.
// Without points the line aims at the other node's centre, so it leaves a at its bottom, 10, and
// meets b at its top, 90.
TEST(AssignNodeIntersects, ZeroWidthBoxWithVerticalLineGivesNoNaN) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  g.set_node("a", box(0, 20));
  GraphNode below = box(0, 20);
  below.y = 100;
  g.set_node("b", below);
  (void)g.set_edge("a", "b", GraphEdge{});
  layout::assign_node_intersects(g);
  EXPECT_EQ(*g.edge("a", "b")->points, (Points{{0, 10}, {0, 90}}));
}

TEST(AssignNodeIntersects, BoxSidesTable) {
  struct Case {
    Point towards;
    Point expected;
  };
  // The box is centred on (0, 0) with half sizes 50 and 10. The line towards (100, 100) reaches y
  // = 10 first, at x = 10, so it leaves through the bottom and not through the right side.
  const Case cases[] = {
      {{100, 100}, {10, 10}},    // leaves through the bottom side
      {{0, 0}, {50, 0}},         // on the centre: middle of the right side
      {{-100, 0}, {-50, 0}},     // left side
      {{100, -100}, {10, -10}},  // top side
  };
  for (const auto& c : cases) {
    LayoutGraph g(graph::GraphOption{true, true, true});
    g.set_node("a", box(100, 20));
    // The other end is a far box without size; only the first point is compared, so its own end
    // doesn't matter.
    GraphNode far = box(0, 0);
    far.x = 1000;
    g.set_node("b", far);
    GraphEdge e;
    e.points = Points{c.towards};
    (void)g.set_edge("a", "b", e);
    layout::assign_node_intersects(g);
    const auto& pts = *g.edge("a", "b")->points;
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts.front(), c.expected);
  }
}

// Graphs whose work would grow far beyond their size are refused before that work is done,
// with the graph left exactly as it was; plain `layout` leaves it so too.
TEST(Layout, BudgetRefusesBeforeTheWorkGrows) {
  namespace lay = layered_layout::layout;
  struct Case {
    const char* name;
    std::function<LayoutGraph()> make;
    lay::Budget budget;
    lay::LayoutErrorKind kind;
  };
  auto two = [](std::optional<float> min_length) {
    LayoutGraph g = flat();
    g.set_node("a", box(40, 20));
    g.set_node("b", box(40, 20));
    GraphEdge e;
    e.min_length = min_length;
    (void)g.set_edge("a", "b", e);
    return g;
  };
  // Rows with {} use the default budget. Minimum lengths are doubled to make room for labels, so
  // 600 needs about 1200 ranks, over the limit of 1000, and 30 becomes 60 ranks with 59 dummies in
  // between, over the limit of 50.
  const std::vector<Case> cases = {
      {"clusters nested 1000 deep",
       [] {
         LayoutGraph g(graph::GraphOption{true, true, true});
         for (int i = 0; i < 1000; ++i) {
           g.set_node("c" + std::to_string(i), GraphNode{});
           if (i > 0) (void)g.set_parent("c" + std::to_string(i), "c" + std::to_string(i - 1));
         }
         g.set_node("a", box(40, 20));
         (void)g.set_parent("a", "c999");
         return g;
       },
       {},
       lay::LayoutErrorKind::NestingTooDeep},
      {"one edge of min_length 1e5", [&] { return two(1e5f); }, {}, lay::LayoutErrorKind::TooManyRanks},
      {"min_length NaN",
       [&] { return two(std::numeric_limits<float>::quiet_NaN()); },
       {},
       lay::LayoutErrorKind::InvalidEdgeLength},
      {"min_length infinite",
       [&] { return two(std::numeric_limits<float>::infinity()); },
       {},
       lay::LayoutErrorKind::InvalidEdgeLength},
      {"ranks known only after ranking", [&] { return two(600.0f); }, lay::Budget{.max_ranks = 1000},
       lay::LayoutErrorKind::TooManyRanks},
      {"dummy nodes of a long edge", [&] { return two(30.0f); }, lay::Budget{.max_dummy_nodes = 50},
       lay::LayoutErrorKind::TooManyDummyNodes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutGraph g = c.make();
    // The layout works in place, so the comparison needs a copy taken before the call.
    const LayoutGraph before = g;
    auto r = lay::layout_checked(g, c.budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(g.node_labels(), before.node_labels());
    EXPECT_EQ(g.graph_label(), before.graph_label());
    // Plain layout takes no budget, so it can be expected to leave the graph alone only in the
    // rows that fail under the default one. The rows with lowered limits would simply be laid out.
    if (c.budget.max_ranks == lay::Budget{}.max_ranks && c.budget.max_dummy_nodes == lay::Budget{}.max_dummy_nodes) {
      layout(g);
      EXPECT_EQ(g.node_labels(), before.node_labels());
    }
  }
  // Within the budget both entries give the same drawing.
  LayoutGraph a = two(30.0f), b = two(30.0f);
  layout(a);
  ASSERT_TRUE(lay::layout_checked(b));
  EXPECT_EQ(a.node_labels(), b.node_labels());
  EXPECT_EQ(a.graph_label(), b.graph_label());
  // Two graphs left untouched would also compare equal, so a positive height is needed to show
  // that a drawing was made.
  EXPECT_GT(a.graph_label().height, 0.0f);
}

}  // namespace
