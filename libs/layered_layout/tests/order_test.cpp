/*
 * Checks crossing counts, initial order, layer graphs, cluster constraints and the complete
 * ordering on small graphs built by hand. Two helpers create ranked nodes and weighted edges, and
 * the expected layers depend on the sequence in which these are added. Tests that count sweeps
 * read the counter before and after the call and compare the difference, since it carries over
 * between calls.
 */
#include "layered_layout/order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layered_layout/util.hpp"

namespace {

using namespace layered_layout;
using namespace layered_layout::layout::order;
using Ids = std::vector<std::string>;

// Nodes are added in list order, which some expectations rely on, so reordering a list can change
// a result.
LayoutGraph ranked(std::initializer_list<std::pair<const char*, std::int32_t>> nodes) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [id, rank] : nodes) {
    GraphNode n;
    n.rank = rank;
    g.set_node(id, n);
  }
  return g;
}

// Passing nullopt stores an edge whose weight is unset, which differs from leaving the argument
// out, where it is 1.
void edge(LayoutGraph& g, const char* v, const char* w, std::optional<float> weight = 1.0f) {
  GraphEdge e;
  e.weight = weight;
  (void)g.set_edge(v, w, e);
}

TEST(CrossCount, WeightedTable) {
  struct Case {
    std::optional<float> w1, w2;
    float expected;
  };
  // a->d and b->c cross once, and a crossing costs the product of both weights: 2 times 3 gives 6.
  // Edges without a weight add nothing.
  for (const auto& c : {Case{2, 3, 6}, Case{1, 1, 1}, Case{std::nullopt, std::nullopt, 0}}) {
    LayoutGraph g = ranked({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
    edge(g, "a", "d", c.w1);
    edge(g, "b", "c", c.w2);
    EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b"}, {"c", "d"}), c.expected);
    // Swapping the lower layer uncrosses the same edges, so the count must drop to zero whatever
    // the weights.
    EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b"}, {"d", "c"}), 0.0f);
  }
}

TEST(CrossCount, CompleteBipartite) {
  // K(3,3): every pair of edges with distinct ends crosses once: 3 choose 2 squared.
  LayoutGraph g = ranked({{"a", 0}, {"b", 0}, {"c", 0}, {"x", 1}, {"y", 1}, {"z", 1}});
  for (const auto* u : {"a", "b", "c"})
    for (const auto* v : {"x", "y", "z"}) edge(g, u, v);
  EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b", "c"}, {"x", "y", "z"}), 9.0f);
  // With just two layers, the total over the layering equals the count for the single pair.
  EXPECT_EQ(cross_count::cross_count(g, {{"a", "b", "c"}, {"x", "y", "z"}}), 9.0f);
}

// b is listed second but has rank 0, so it must fill the first layer; ranks, not insertion, choose
// the layer.
TEST(InitOrder, StartsAtLowestRankedLeaf) {
  LayoutGraph g = ranked({{"a", 1}, {"b", 0}, {"c", 1}});
  edge(g, "b", "a");
  edge(g, "b", "c");
  EXPECT_EQ(init_order::init_order(g), (Layering{{"b"}, {"a", "c"}}));
}

// The chain is 20000 nodes deep, so a walk using one call frame per node could exhaust the stack.
// Each rank holds one node, hence as many layers as nodes.
TEST(InitOrder, LongChainNeedsNoRecursion) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    GraphNode node;
    node.rank = i;
    g.set_node("n" + std::to_string(i), node);
    if (i > 0) edge(g, ("n" + std::to_string(i - 1)).c_str(), ("n" + std::to_string(i)).c_str());
  }
  const auto layering = init_order::init_order(g);
  ASSERT_EQ(layering.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(layering.back(), Ids{"n" + std::to_string(n - 1)});
}

TEST(BuildLayerGraph, MergesParallelEdgesAndPlacesClusterBorders) {
  LayoutGraph g = ranked({{"u", 0}, {"v", 1}, {"bl", 1}, {"br", 1}});
  GraphNode c;
  c.min_rank = 1;
  c.max_rank = 1;
  c.border_left = RankIdMap{};
  // Borders are keyed by rank; the entry for rank 1 is the one the layer graph for rank 1 must
  // pick up.
  c.border_left->insert(1, "bl");
  c.border_right = RankIdMap{};
  c.border_right->insert(1, "br");
  g.set_node("C", c);
  for (const auto* id : {"v", "bl", "br"}) (void)g.set_parent(id, "C");
  // This edge and the one named "other" share their ends, so the layer graph must hold one edge of
  // weight 1 + 2 = 3.
  edge(g, "u", "v", 1.0f);
  GraphEdge second;
  second.weight = 2.0f;
  (void)g.set_edge("u", "v", second, "other");

  const LayoutGraph lg = build_layer_graph::build_layer_graph(g, 1, false);
  const std::string root = *lg.graph_label().layer_graph_root;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the root's name is left open.
  EXPECT_EQ(root.rfind("_root", 0), 0u);
  EXPECT_EQ(*lg.edge("u", "v")->weight, 3.0f);
  EXPECT_EQ(lg.children(root), Ids{"C"});
  EXPECT_EQ(*lg.node("C")->layer_border_left, "bl");
  EXPECT_EQ(*lg.node("C")->layer_border_right, "br");
  // u has rank 0 and is present only as the far end of an edge into rank 1, so it gets no parent.
  EXPECT_FALSE(lg.parent("u"));
  EXPECT_EQ(lg.children("C"), (Ids{"v", "bl", "br"}));
}

TEST(AddSubgraphConstraints, ChainsSiblingClustersInOrderMet) {
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  (void)lg.set_parent("x1", "X");
  (void)lg.set_parent("x2", "X");
  (void)lg.set_parent("y1", "Y");
  LayoutGraph cg;
  // The clusters are met as X, Y, X. Each change of cluster adds an edge from the previous one to
  // the next, so both directions are expected, even though they form a cycle.
  add_subgraph_constraints::add_subgraph_constraints(lg, cg, {"x1", "y1", "x2"});
  EXPECT_TRUE(cg.has_edge("X", "Y"));
  EXPECT_TRUE(cg.has_edge("Y", "X"));
  EXPECT_EQ(cg.edges().size(), 2u);
}

TEST(Order, RemovesAvoidableCrossing) {
  // The depth-first start puts d (reached first from a) before c, so b->c crosses
  // a->d; the sweeps find the order without crossings.
  LayoutGraph g = ranked({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
  edge(g, "a", "d");
  edge(g, "b", "c");
  edge(g, "a", "c");
  edge(g, "b", "c");
  order(g);
  const auto layers = layered_layout::layout::util::build_layer_matrix(g);
  EXPECT_EQ(cross_count::cross_count(g, layers), 0.0f);
}

TEST(Order, CrossingFreeInitialOrderStays) {
  LayoutGraph g = ranked({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
  edge(g, "a", "c");
  edge(g, "b", "d");
  const auto before = sweep_count();
  order(g);
  // A start without crossings does not cut the work short: four sweeps still run, and none may
  // disturb the order.
  EXPECT_EQ(sweep_count() - before, 4u);
  EXPECT_EQ(layered_layout::layout::util::build_layer_matrix(g), (Layering{{"a", "b"}, {"c", "d"}}));
}

TEST(Order, AllOnOneRankRunsFourEmptySweeps) {
  LayoutGraph g = ranked({{"b", 0}, {"a", 0}});
  const auto before = sweep_count();
  order(g);
  EXPECT_EQ(sweep_count() - before, 4u);
  // b comes first because it was inserted first; sorting by name would put a ahead.
  EXPECT_EQ(*g.node("b")->order, 0u);
  EXPECT_EQ(*g.node("a")->order, 1u);
}

}  // namespace
