/*
 * Checks the final coordinates: y from the rank heights, x from four candidate alignments that are
 * combined into one. Most cases go through position, which reads size, rank and order from the
 * nodes and writes x and y back. The last two call the balancing and width selection directly with
 * handmade tables.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/position.hpp>

namespace {

using namespace layered_layout;
namespace bk = layered_layout::layout::position::bk;
using layered_layout::layout::position::position;

LayoutGraph graph_with(std::initializer_list<std::tuple<const char*, float, float, std::int32_t, std::size_t>> nodes) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [id, w, h, rank, order] : nodes) {
    GraphNode n;
    n.width = w;
    n.height = h;
    n.rank = rank;
    n.order = order;
    g.set_node(id, n);
  }
  return g;
}

TEST(Position, SingleNode) {
  LayoutGraph g = graph_with({{"a", 10, 30, 0, 0}});
  position(g);
  EXPECT_EQ(g.node("a")->x, 0.0f);
  EXPECT_FALSE(std::signbit(g.node("a")->x));  // (-0 + 0) * 0.5 is +0
  // A node is centred in its rank, so y is half of the height 30.
  EXPECT_EQ(g.node("a")->y, 15.0f);
}

TEST(Position, RankHeightsAreTruncatedWholeNumbers) {
  LayoutGraph g = graph_with({{"a", 10, 30, 0, 0}, {"b", 10, 40.5f, 0, 1}, {"c", 10, 20, 1, 0}});
  position(g);
  // The tallest node gives 40.5, cut to 40, and both nodes are centred at 20. For c that makes 40
  // + 50 separation + 20 / 2 = 100.
  EXPECT_EQ(g.node("a")->y, 20.0f);
  EXPECT_EQ(g.node("b")->y, 20.0f);
  EXPECT_EQ(g.node("c")->y, 100.0f);
}

TEST(Position, EmptyRankStillAddsSeparationAndNaNHeightCountsZero) {
  LayoutGraph g = graph_with({{"a", 10, 20, 0, 0}, {"b", 10, std::numeric_limits<float>::quiet_NaN(), 2, 0}});
  position(g);
  EXPECT_EQ(g.node("a")->y, 10.0f);
  EXPECT_EQ(g.node("b")->y, 120.0f);  // 20 + 50, empty rank 0 + 50, height 0
}

TEST(Position, TwoUnconnectedNodesAndAlignmentSetting) {
  struct Case {
    std::optional<std::string> alignment;
    float a, b;
  };
  // Centres lie half a width, the separation and half a width apart: 5 + 50 + 10 = 65. Names are
  // matched exactly, so "UR" selects no table and both nodes get 0.
  const Case cases[] = {{std::nullopt, 0, 65}, {"ur", 0, 65}, {"ul", 0, 65}, {"UR", 0, 0}};
  for (const auto& c : cases) {
    LayoutGraph g = graph_with({{"a", 10, 10, 0, 0}, {"b", 20, 10, 0, 1}});
    g.graph_label_mut().alignment = c.alignment;
    position(g);
    EXPECT_EQ(g.node("a")->x, c.a) << c.alignment.value_or("none");
    EXPECT_EQ(g.node("b")->x, c.b) << c.alignment.value_or("none");
  }
}

TEST(Position, CompoundNodesAndEmptyGraphAreNotTouched) {
  LayoutGraph g = graph_with({{"a", 10, 10, 0, 0}});
  GraphNode c;
  // Preset values show whether position writes to a node that has children.
  c.x = 7;
  c.y = 9;
  g.set_node("c", c);
  (void)g.set_parent("a", "c");
  position(g);
  EXPECT_EQ(g.node("c")->x, 7.0f);
  EXPECT_EQ(g.node("c")->y, 9.0f);

  LayoutGraph empty(graph::GraphOption{true, true, true});
  EXPECT_TRUE(bk::position_x(empty).empty());
}

TEST(Position, TypeOneConflictKeepsInnerSegmentStraight) {
  // Rank 0: a, d1 (dummy); rank 1: d2 (dummy), b; edges a->b and d1->d2 cross. The
  // segment a->b is marked, so the dummies d1, d2 form one block.
  LayoutGraph g = graph_with({{"a", 10, 10, 0, 0}, {"d1", 0, 0, 0, 1}, {"d2", 0, 0, 1, 0}, {"b", 10, 10, 1, 1}});
  // Only the dummy mark makes d1->d2 an inner segment, which takes priority over a->b.
  g.node_mut("d1")->dummy = "edge";
  g.node_mut("d2")->dummy = "edge";
  (void)g.set_edge("a", "b");
  (void)g.set_edge("d1", "d2");
  position(g);
  EXPECT_EQ(g.node("d1")->x, g.node("d2")->x);
  EXPECT_NE(g.node("a")->x, g.node("b")->x);
}

TEST(Balance, MedianOfFourAndMissingValues) {
  bk::CandidateTables c;
  auto table = [](float v) {
    bk::CoordinateTable t;
    t.insert("v", v);
    return t;
  };
  c.insert("ul", table(1));
  c.insert("ur", table(7));
  c.insert("dl", table(3));
  c.insert("dr", bk::CoordinateTable{});  // lacks v: +infinity
  // Sorted, the values are 1, 3, 7 and infinity; the result is the mean of the middle two, (3 + 7)
  // / 2 = 5.
  EXPECT_EQ(*bk::balance(c, std::nullopt).get("v"), 5.0f);
  // A table chosen by name that lacks the node yields 0, not the infinity used for the median.
  EXPECT_EQ(*bk::balance(c, std::string("dr")).get("v"), 0.0f);
  EXPECT_EQ(*bk::balance(c, std::string("ur")).get("v"), 7.0f);
}

TEST(SmallestWidth, FirstCandidateWinsTies) {
  LayoutGraph g = graph_with({{"a", 10, 10, 0, 0}, {"b", 10, 10, 0, 1}});
  bk::CandidateTables c;
  for (const auto* name : {"ul", "ur", "dl", "dr"}) {
    bk::CoordinateTable t;
    t.insert("a", 0);
    // Counting half a node width at each side, dl is 30 + 10 = 40 wide and the others 60 + 10 =
    // 70.
    t.insert("b", std::string(name) == "dl" ? 30.0f : 60.0f);
    c.insert(name, t);
  }
  // Comparing addresses shows that the result refers to the table inside c and is not a copy, so c
  // must outlive it.
  EXPECT_EQ(&bk::find_smallest_width_alignment(g, c), c.get("dl"));
}

}  // namespace
