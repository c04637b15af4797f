/*
 * Tests the separate stages of the bk positioning code: conflict tables, vertical alignment into
 * blocks, the block graph of minimum separations, and horizontal compaction. Each stage is called
 * directly with hand-made layers and root tables, so its input doesn't depend on the stages before
 * it. A root table maps each node to the node that stands for its block. The expected distances
 * rest on the default spacing of the graph label: a plain node adds 25 on each side and a dummy
 * adds 10.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/bk.hpp>

namespace {

using namespace layered_layout;
namespace bk = layered_layout::layout::position::bk;
using Ids = std::vector<std::string>;

LayoutGraph flat_graph() {
  LayoutGraph g(graph::GraphOption{true, true, false});
  return g;
}

GraphNode node(float width, std::optional<std::string> dummy = std::nullopt,
               std::optional<std::string> label_position = std::nullopt, std::optional<std::size_t> order = {}) {
  GraphNode n;
  n.width = width;
  n.dummy = std::move(dummy);
  n.label_position = std::move(label_position);
  n.order = order;
  return n;
}

TEST(BkConflicts, PairsAreUnorderedAndStoredUnderTheSmallerId) {
  bk::ConflictTable t;
  bk::add_conflict(t, "b", "a");
  bk::add_conflict(t, "ab", "a");
  // Ids compare as strings, so "a" comes before both "ab" and "b" and becomes the key for both
  // pairs, whichever way round they were passed.
  EXPECT_EQ(t.keys(), Ids{"a"});
  EXPECT_EQ(t.get("a")->keys(), (Ids{"b", "ab"}));
  EXPECT_TRUE(bk::has_conflict(t, "a", "b"));
  EXPECT_TRUE(bk::has_conflict(t, "b", "a"));
  EXPECT_TRUE(bk::has_conflict(t, "ab", "a"));
  // Both ids conflict with "a", but that does not make them conflict with each other.
  EXPECT_FALSE(bk::has_conflict(t, "b", "ab"));
}

TEST(BkSeparation, LabelPositionShiftsAndMirroring) {
  struct Case {
    GraphNode u, v;
    bool mirrored;
    float expected;
  };
  // Plain nodes 20 and 10 wide need 10 + 25 + 25 + 5 = 65, and the rows vary that sum. Position
  // "r" on the second node takes off half its width, 5, or adds it when mirrored; "l" on the first
  // takes off 10. Two zero-wide edge dummies need 10 + 10.
  const Case cases[] = {
      {node(20), node(10, std::nullopt, "r"), false, 60.0f}, {node(20), node(10, std::nullopt, "r"), true, 70.0f},
      {node(0, "edge"), node(0, "edge"), false, 20.0f},      {node(-20), node(0), false, 40.0f},
      {node(20), node(10, std::nullopt, "R"), false, 65.0f},  // only lower-case one-letter texts shift
      {node(20, std::nullopt, "l"), node(10), false, 55.0f},
  };
  for (const auto& c : cases) {
    LayoutGraph g = flat_graph();
    g.set_node("u", c.u);
    g.set_node("v", c.v);
    // With every node as its own root, the edge u->v carries exactly the separation of this one
    // pair.
    bk::RootTable root;
    root.insert("u", "u");
    root.insert("v", "v");
    const bk::BlockGraph bg = bk::build_block_graph(g, {{"u", "v"}}, root, c.mirrored);
    ASSERT_NE(bg.edge("u", "v"), nullptr);
    EXPECT_FLOAT_EQ(*bg.edge("u", "v"), c.expected);
  }
}

TEST(BkBlockGraph, KeepsLargestSeparationBetweenTwoBlocks) {
  LayoutGraph g = flat_graph();
  g.set_node("a1", node(10));
  g.set_node("b1", node(10));
  g.set_node("a2", node(10));
  g.set_node("b2", node(50));
  // a2 and b2 belong to the blocks of a1 and b1, so both layers ask for the same edge a1->b1. The
  // first wants 5 + 25 + 25 + 5 = 60, the second 80, and the larger must win or the second layer
  // would overlap.
  bk::RootTable root;
  root.insert("a1", "a1");
  root.insert("b1", "b1");
  root.insert("a2", "a1");
  root.insert("b2", "b1");
  const auto bg = bk::build_block_graph(g, {{"a1", "b1"}, {"a2", "b2"}}, root, false);
  EXPECT_EQ(bg.nodes(), (Ids{"a1", "b1"}));
  EXPECT_FLOAT_EQ(*bg.edge("a1", "b1"), 80.0f);  // 5 + 25 + 25 + 25
}

TEST(BkVerticalAlignment, MediansAndNoCrossing) {
  // Upper layer u0..u3, lower layer v with four neighbours at positions 3, 0, 2, 1:
  // the medians are positions 1 and 2, the one at 1 is taken first.
  LayoutGraph g = flat_graph();
  for (const auto* id : {"u0", "u1", "u2", "u3", "v", "w"}) g.set_node(id, node(10));
  // The edges are added out of position order on purpose: taking the medians from insertion order
  // would pick the wrong neighbours.
  for (const auto* u : {"u3", "u0", "u2", "u1"}) (void)g.set_edge(u, "v");
  (void)g.set_edge("u0", "w");
  const bk::Layers layers{{"u0", "u1", "u2", "u3"}, {"v", "w"}};
  const auto preds = [&g](const std::string& id) { return g.predecessors(id); };
  const auto a = bk::vertical_alignment(g, layers, {}, preds);
  EXPECT_EQ(*a.root.get("v"), "u1");
  // w's only neighbour u0 lies left of u1, which v already used: w stays alone.
  EXPECT_EQ(*a.root.get("w"), "w");
  EXPECT_EQ(a.members, (Ids{"u0", "u1", "u2", "u3", "v", "w"}));

  bk::ConflictTable conflicts;
  // With u1 barred, the second median at position 2 is tried, which leads to u2.
  bk::add_conflict(conflicts, "u1", "v");
  const auto b = bk::vertical_alignment(g, layers, conflicts, preds);
  EXPECT_EQ(*b.root.get("v"), "u2");

  // Neighbours outside the layers are dropped before the median is chosen.
  g.set_node("x", node(10));
  (void)g.set_edge("x", "w");
  const auto c = bk::vertical_alignment(g, {{"u0"}, {"w"}}, {}, preds);
  EXPECT_EQ(*c.root.get("w"), "u0");
}

// The borders bl2 and br2 hang from bl at order 1 and br at order 3. The dummy d lies between
// them, yet its predecessor a has order 0, so the edge a->d would cut through the left border.
TEST(BkTypeTwoConflicts, DummyOutsideTheBorderInterval) {
  LayoutGraph g = flat_graph();
  g.set_node("a", node(0, "edge", std::nullopt, 0));
  g.set_node("bl", node(0, "border", std::nullopt, 1));
  g.set_node("c", node(0, "edge", std::nullopt, 2));
  g.set_node("br", node(0, "border", std::nullopt, 3));
  g.set_node("bl2", node(0, "border", std::nullopt, 0));
  g.set_node("d", node(0, "edge", std::nullopt, 1));
  g.set_node("br2", node(0, "border", std::nullopt, 2));
  (void)g.set_edge("bl", "bl2");
  (void)g.set_edge("a", "d");
  (void)g.set_edge("br", "br2");
  const auto t = bk::find_type_2_conflicts(g, {{"a", "bl", "c", "br"}, {"bl2", "d", "br2"}});
  EXPECT_TRUE(bk::has_conflict(t, "a", "d"));
  std::size_t pairs = 0;
  for (const auto& [k, set] : t) pairs += set.size();
  EXPECT_EQ(pairs, 1u);

  // An empty upper layer has to give no conflicts, even though the graph still holds the edge
  // a->d.
  EXPECT_TRUE(bk::find_type_2_conflicts(g, {{}, {"bl2", "d", "br2"}}).empty());
}

TEST(BkCompaction, RightBorderKeepsPassOneCoordinate) {
  // One layer: a, right border dummy r, b. Not mirrored: a is pushed right up to r
  // minus the gap; r itself is left where pass1 put it.
  LayoutGraph g = flat_graph();
  g.set_node("a", node(10));
  GraphNode r = node(0, "border");
  r.border_side = BorderSide::Right;
  g.set_node("r", r);
  g.set_node("b", node(10));
  bk::RootTable root;
  // Each node is a block of its own, so the coordinates follow from the gaps alone.
  for (const auto* id : {"a", "r", "b"}) root.insert(id, id);
  const auto xs = bk::horizontal_compaction(g, {{"a", "r", "b"}}, root, {"a", "r", "b"}, false);
  // The limit for a is r minus the gap, 40 - 40 = 0, so the push to the right leaves it where it
  // was.
  EXPECT_FLOAT_EQ(*xs.get("a"), 0.0f);
  EXPECT_FLOAT_EQ(*xs.get("r"), 40.0f);  // 5 + 25 + 10
  EXPECT_FLOAT_EQ(*xs.get("b"), 80.0f);  // 40 + 10 + 25 + 5
  EXPECT_EQ(xs.keys(), (Ids{"a", "r", "b"}));
}

}  // namespace
