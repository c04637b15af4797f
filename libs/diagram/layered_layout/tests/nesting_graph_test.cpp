/*
 * Checks the nesting step, which ties clusters and leaves into one connected graph before ranking,
 * and its cleanup. Each case builds a small graph, calls nesting::run, then reads the root dummy's
 * id and the rank factor from the graph label and the border ids from the cluster nodes. Cleanup
 * comes last because it clears the root id and removes the helper edges, so ids needed afterwards
 * are copied into strings first.
 */
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include <layered_layout/nesting_graph.hpp>

#include "small_stack.hpp"

namespace {

using namespace layered_layout;
namespace nesting = layered_layout::layout::nesting_graph;
using Ids = std::vector<std::string>;

LayoutGraph nesting_compound() { return LayoutGraph(graph::GraphOption{true, true, true}); }

TEST(NestingGraph, FlatGraph) {
  LayoutGraph g = nesting_compound();
  (void)g.set_edge("a", "b", GraphEdge{});
  nesting::run(g);
  const std::string root = *g.graph_label().nesting_root;
  EXPECT_EQ(*g.node(root)->dummy, "root");
  // The factor is 2 * height + 1, where height counts the cluster levels above the deepest leaf.
  // Here it is 2 * 0 + 1 = 1, so a->b keeps its length.
  EXPECT_EQ(*g.graph_label().nesting_rank_factor, 1.0f);
  EXPECT_EQ(*g.edge("a", "b")->min_length, 1.0f);
  for (const auto* leaf : {"a", "b"}) {
    const GraphEdge* e = g.edge(root, leaf);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->min_length, 1.0f);
    EXPECT_EQ(*e->weight, 0.0f);
    // Tests for an unset mark, not for a stored false: ties from the root carry no mark, unlike
    // the border edges of a cluster.
    EXPECT_FALSE(e->nesting_edge);
  }
  EXPECT_FALSE(g.has_edge(root, root));

  nesting::cleanup(g);
  EXPECT_FALSE(g.graph_label().nesting_root);
  EXPECT_EQ(g.nodes(), (Ids{"a", "b"}));
}

TEST(NestingGraph, ClusterGetsBordersAndWeightedEdges) {
  LayoutGraph g = nesting_compound();
  (void)g.set_parent("a", "C");
  (void)g.set_parent("b", "C");
  GraphEdge e;
  // Removes the default length so that run meets an edge without one.
  e.min_length.reset();
  (void)g.set_edge("a", "b", e);
  nesting::run(g);
  const std::string root = *g.graph_label().nesting_root;
  EXPECT_EQ(*g.graph_label().nesting_rank_factor, 3.0f);
  EXPECT_EQ(*g.edge("a", "b")->min_length, 3.0f);  // absent becomes the factor

  const GraphNode& c = *g.node("C");
  const std::string top = *c.border_top;
  const std::string bottom = *c.border_bottom;
  EXPECT_EQ(top.rfind("_bt", 0), 0u);
  EXPECT_EQ(bottom.rfind("_bb", 0), 0u);
  EXPECT_EQ(*g.parent(top), "C");
  for (const auto* leaf : {"a", "b"}) {
    for (const GraphEdge* ne : {g.edge(top, leaf), g.edge(leaf, bottom)}) {
      ASSERT_NE(ne, nullptr);
      EXPECT_EQ(*ne->min_length, 1.0f);
      EXPECT_EQ(*ne->weight, 4.0f);  // 2 x (1 + 1)
      EXPECT_TRUE(*ne->nesting_edge);
    }
    // Every leaf the walk reaches is tied to the root dummy, members of clusters too;
    // with weight 0 and the factor as length the tie never binds inside a cluster.
    ASSERT_TRUE(g.has_edge(root, leaf));
    EXPECT_EQ(*g.edge(root, leaf)->min_length, 3.0f);
    EXPECT_EQ(*g.edge(root, leaf)->weight, 0.0f);
  }
  const GraphEdge* re = g.edge(root, top);
  ASSERT_NE(re, nullptr);
  // Height 1 plus the depth 1 of C gives 2.
  EXPECT_EQ(*re->min_length, 2.0f);
  EXPECT_EQ(*re->weight, 0.0f);

  nesting::cleanup(g);
  EXPECT_FALSE(g.has_node(root));
  // Border nodes outlive cleanup; only the root dummy and the helper edges go, which leaves a->b
  // as the single edge.
  EXPECT_TRUE(g.has_node(top));
  EXPECT_EQ(g.edges().size(), 1u);
  EXPECT_TRUE(g.has_edge("a", "b"));
}

TEST(NestingGraph, NestedClusterEdgesCarryTheWeightSum) {
  LayoutGraph g = nesting_compound();
  (void)g.set_parent("D", "C");
  (void)g.set_parent("x", "D");
  nesting::run(g);
  const GraphNode& c = *g.node("C");
  const GraphNode& d = *g.node("D");
  const GraphEdge* down = g.edge(*c.border_top, *d.border_top);
  // The chain runs top of C, top of D, x, bottom of D, bottom of C, so the lower borders are
  // linked from the inside out.
  const GraphEdge* up = g.edge(*d.border_bottom, *c.border_bottom);
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(*down->min_length, 1.0f);
  EXPECT_EQ(*down->weight, 1.0f);  // no edges: the weight sum is 1
  // x is a leaf at depth 3 inside D (depth 2), height 2: minimum length 2 + 1 - 2.
  EXPECT_EQ(*g.edge(*d.border_top, "x")->min_length, 1.0f);
  // Edges between a border and a leaf weigh twice the sum, edges between borders of nested
  // clusters once.
  EXPECT_EQ(*g.edge(*d.border_top, "x")->weight, 2.0f);
}

TEST(NestingGraph, DeepNestingNeedsNoRecursion) {
  LayoutGraph g = nesting_compound();
  const int depth = 2000;
  for (int i = 1; i < depth; ++i) (void)g.set_parent("c" + std::to_string(i), "c" + std::to_string(i - 1));
  (void)g.set_parent("leaf", "c" + std::to_string(depth - 1));
  // 128 * 1024 over 2000 levels leaves about 65 bytes per level, too little for a call frame each.
  run_on_small_stack(128 * 1024, [&g] { nesting::run(g); });
  EXPECT_EQ(*g.graph_label().nesting_rank_factor, static_cast<float>(2 * depth + 1));
  EXPECT_TRUE(g.node("c0")->border_top);
  EXPECT_TRUE(g.node("c" + std::to_string(depth - 1))->border_bottom);
}

}  // namespace
