/*
 * Checks how edges that span several ranks are split into chains of dummy nodes, and how undo
 * folds them back. Run records the first dummy of each chain in the graph label; undo starts from
 * those entries, collects the dummies' coordinates as bend points and restores the original edge.
 * The ranks must therefore be set before run, and the coordinates between run and undo.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/normalize.hpp>

namespace {

using namespace layered_layout;
namespace normalize = layered_layout::layout::normalize;
using Ids = std::vector<std::string>;

LayoutGraph ranked(std::initializer_list<std::pair<const char*, std::int32_t>> nodes) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [id, rank] : nodes) {
    GraphNode n;
    n.rank = rank;
    g.set_node(id, n);
  }
  return g;
}

TEST(Normalize, ShortEdgeKeepsLabelWithEmptyPoints) {
  LayoutGraph g = ranked({{"a", 2}, {"b", 3}});
  (void)g.set_edge("a", "b", GraphEdge{});
  normalize::run(g);
  EXPECT_EQ(g.node_count(), 2u);
  ASSERT_TRUE(g.edge("a", "b")->points);
  EXPECT_TRUE(g.edge("a", "b")->points->empty());
  // The list is present but empty, so a graph with nothing to split can be told from one that run
  // never saw.
  EXPECT_EQ(*g.graph_label().dummy_chains, Ids{});
}

TEST(Normalize, LongEdgeBecomesChainWithLabelDummyAndBack) {
  LayoutGraph g = ranked({{"a", 0}, {"b", 3}});
  GraphEdge label;
  label.weight = 3.0f;
  label.width = 30.0f;
  label.height = 12.0f;
  // The dummies between ranks 0 and 3 sit on ranks 1 and 2, so the label lands on the second.
  label.label_rank = 2;
  label.label_position = "l";
  (void)g.set_edge("a", "b", label, "rev7");
  normalize::run(g);

  EXPECT_FALSE(g.has_edge("a", "b", "rev7"));
  const auto& chains = *g.graph_label().dummy_chains;
  ASSERT_EQ(chains.size(), 1u);
  const std::string d1 = chains[0];
  EXPECT_EQ(d1.rfind("_d", 0), 0u);
  const GraphNode& n1 = *g.node(d1);
  EXPECT_EQ(*n1.dummy, "edge");
  EXPECT_EQ(*n1.rank, 1);
  // The first dummy remembers the original edge with its name; the chain's own edges are unnamed,
  // so undo could not recover "rev7" from them.
  EXPECT_EQ(n1.chain_edge->name, std::optional<std::string>("rev7"));
  const std::string d2 = g.successors(d1)->front();
  const GraphNode& n2 = *g.node(d2);
  EXPECT_EQ(*n2.dummy, "edge-label");
  EXPECT_EQ(n2.width, 30.0f);
  EXPECT_EQ(n2.height, 12.0f);
  EXPECT_EQ(*n2.label_position, "l");
  EXPECT_EQ(g.successors(d2), Ids{"b"});
  for (const auto& e : g.edges()) {
    EXPECT_EQ(*g.edge_with_obj(e)->weight, 3.0f);
    // The label's size moves to the label dummy, so the chain edges must not take up that width
    // again.
    EXPECT_EQ(g.edge_with_obj(e)->width, 0.0f);
    EXPECT_FALSE(e.name);
  }

  // Stands in for the positioning step, which would fill in these coordinates.
  g.node_mut(d1)->x = 10;
  g.node_mut(d1)->y = 20;
  g.node_mut(d2)->x = 15;
  g.node_mut(d2)->y = 40;
  normalize::undo(g);
  EXPECT_EQ(g.nodes(), (Ids{"a", "b"}));
  const GraphEdge* back = g.edge("a", "b", "rev7");
  ASSERT_NE(back, nullptr);
  // Points follow the chain from a to b, and the label takes the place of its dummy, (15, 40).
  EXPECT_EQ(*back->points, (std::vector<Point>{{10, 20}, {15, 40}}));
  EXPECT_EQ(back->x, 15.0f);
  EXPECT_EQ(back->y, 40.0f);
  EXPECT_EQ(*back->width, 30.0f);
  EXPECT_EQ(*back->height, 12.0f);
}

TEST(Normalize, LabelRankOutsideTheSpanGivesOnlyEdgeDummies) {
  // An absent rank, and ranks 0 and 3 of the end nodes themselves: no dummy is created on any of
  // them, so none can carry the label.
  for (const std::optional<std::int32_t> label_rank :
       {std::optional<std::int32_t>{}, std::optional<std::int32_t>{0}, std::optional<std::int32_t>{3}}) {
    LayoutGraph g = ranked({{"a", 0}, {"b", 3}});
    GraphEdge label;
    label.label_rank = label_rank;
    (void)g.set_edge("a", "b", label);
    normalize::run(g);
    for (const auto& [id, n] : g.node_labels()) {
      if (n.dummy) {
        EXPECT_EQ(*n.dummy, "edge");
      }
    }
    EXPECT_EQ(g.node_count(), 4u);
  }
}

TEST(Normalize, UndoWithoutChainsOrWithRemovedStart) {
  LayoutGraph g = ranked({{"a", 0}, {"b", 1}});
  (void)g.set_edge("a", "b");
  // Run was not called, so there is no chain list, and undo must leave the graph alone.
  normalize::undo(g);
  EXPECT_EQ(g.edges().size(), 1u);

  LayoutGraph h = ranked({{"a", 0}, {"b", 2}, {"c", 0}, {"d", 2}});
  (void)h.set_edge("a", "b");
  (void)h.set_edge("c", "d");
  normalize::run(h);
  const auto chains = *h.graph_label().dummy_chains;
  ASSERT_EQ(chains.size(), 2u);
  // Each edge spans two ranks and has a single dummy. Without it the a->b chain has no start, so
  // that edge stays lost, while undo still goes on to the c->d chain.
  h.remove_node(chains[0]);
  normalize::undo(h);
  EXPECT_FALSE(h.has_edge("a", "b"));
  EXPECT_TRUE(h.has_edge("c", "d"));
}

}  // namespace
