/*
 * Tests the pair adjust and undo, which let a layout computed from top to bottom serve the other
 * rank directions. adjust swaps widths and heights for the sideways directions before positioning;
 * undo swaps them back and turns or mirrors the coordinates. Since no positioning happens in
 * between, the final sizes must equal the original ones while the coordinates differ.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/coordinate_system.hpp>

namespace {

using namespace layered_layout;
namespace cs = layered_layout::layout::coordinate_system;

// Node "n" at (5, 7) of size 100 x 40; edge n->m with points (3, 4), label centre
// (1, 30) and a label box 10 x absent; edge m->n without points.
LayoutGraph sample(std::string dir) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  g.graph_label_mut().rank_direction = std::move(dir);
  GraphNode n;
  n.x = 5;
  n.y = 7;
  n.width = 100;
  n.height = 40;
  g.set_node("n", n);
  g.set_node("m");
  GraphEdge e;
  e.points = std::vector<Point>{{3, 4}};
  e.x = 1;
  e.y = 30;
  e.width = 10;
  e.height = std::nullopt;
  (void)g.set_edge("n", "m", e);
  (void)g.set_edge("m", "n");
  return g;
}

TEST(CoordinateSystem, Directions) {
  struct Case {
    std::string dir;
    bool adjust_swaps;
    Point node, point, label;
    bool bare_gets_points;
  };
  // For "rl" the y value is negated and then the axes are swapped: (5, 7) becomes (5, -7) and then
  // (-7, 5). The match is case-sensitive, so "LR" behaves like "tb".
  const Case cases[] = {
      {"tb", false, {5, 7}, {3, 4}, {1, 30}, false},   {"LR", false, {5, 7}, {3, 4}, {1, 30}, false},
      {"bt", false, {5, -7}, {3, -4}, {1, -30}, true}, {"lr", true, {7, 5}, {4, 3}, {30, 1}, true},
      {"rl", true, {-7, 5}, {-4, 3}, {-30, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    LayoutGraph g = sample(c.dir);
    cs::adjust(g);
    EXPECT_EQ(g.node("n")->width, c.adjust_swaps ? 40 : 100);
    EXPECT_EQ(g.node("n")->height, c.adjust_swaps ? 100 : 40);
    if (c.adjust_swaps) {
      // The absent height has to travel with the swap as absent, not turn into 0.
      EXPECT_EQ(g.edge("n", "m")->width, std::nullopt);
      EXPECT_EQ(g.edge("n", "m")->height, std::optional<float>(10));
    }
    cs::undo(g);
    const GraphNode& n = *g.node("n");
    EXPECT_EQ(Point(n.x, n.y), c.node);
    EXPECT_EQ(n.width, 100);
    EXPECT_EQ(n.height, 40);
    const GraphEdge& e = *g.edge("n", "m");
    EXPECT_EQ(e.points->at(0), c.point);
    EXPECT_EQ(Point(e.x, e.y), c.label);
    EXPECT_EQ(e.width, std::optional<float>(10));
    EXPECT_EQ(e.height, std::nullopt);
    const GraphEdge& bare = *g.edge("m", "n");
    // Any change of coordinates leaves an empty point list on an edge that had none; without a
    // change the list stays absent.
    EXPECT_EQ(bare.points.has_value(), c.bare_gets_points);
    if (bare.points) {
      EXPECT_TRUE(bare.points->empty());
    }
  }
}

}  // namespace
