/*
 * Pins the values that freshly made graph, edge and node records start with, and checks that
 * copies share nothing with their source. The last test ties this to LayoutGraph, which must fill
 * in the same defaults for labels nobody supplied.
 */
#include <gtest/gtest.h>

#include <layered_layout/records.hpp>

namespace {

using namespace layered_layout;

TEST(Records, Defaults) {
  GraphConfig c;
  EXPECT_EQ(c.rank_direction, std::optional<std::string>("tb"));
  EXPECT_EQ(c.node_separation, std::optional<float>(50));
  EXPECT_EQ(c.edge_separation, std::optional<float>(20));
  EXPECT_EQ(c.rank_separation, std::optional<float>(50));
  EXPECT_FALSE(c.margin_x || c.margin_y || c.acyclic_method || c.rank_method || c.nesting_rank_factor);
  EXPECT_EQ(c.width, 0);

  GraphEdge e;
  EXPECT_EQ(e.min_length, std::optional<float>(1));
  EXPECT_EQ(e.weight, std::optional<float>(1));
  // Present and 0, which is not the same as absent.
  EXPECT_EQ(e.width, std::optional<float>(0));
  EXPECT_EQ(e.height, std::optional<float>(0));
  EXPECT_EQ(e.label_offset, std::optional<float>(0));
  EXPECT_EQ(e.label_position, std::optional<std::string>("r"));
  // reversed is an optional bool, so this tests presence: a stored false would fail as well.
  EXPECT_FALSE(e.points || e.reversed || e.forward_name || e.cut_value || e.label_rank || e.nesting_edge);

  GraphNode n;
  EXPECT_EQ(n.width, 0);
  EXPECT_FALSE(n.rank || n.order || n.dummy || n.border_left || n.low || n.lim || n.tree_parent);
  EXPECT_TRUE(n.self_edges.empty());
}

// The copy is taken before the original changes, so a shared points vector or border map would
// show the later additions.
TEST(Records, DeepCopy) {
  GraphNode n;
  GraphEdge loop;
  loop.points = std::vector<Point>{{1, 2}};
  n.self_edges.push_back({Edge{"a", "a", "s"}, loop});
  n.border_left = RankIdMap{};
  n.border_left->insert(3, "_bl3");
  n.border_left->insert(1, "_bl1");
  GraphNode copy = n;
  n.self_edges[0].second.points->push_back({5, 6});
  n.border_left->insert(7, "x");
  EXPECT_EQ(copy.self_edges[0].second.points->size(), 1u);
  EXPECT_EQ(copy.self_edges[0].first, (Edge{"a", "a", "s"}));
  // Keys come back in insertion order, 3 before 1, not sorted, and the 7 added to the original is
  // missing.
  EXPECT_EQ(copy.border_left->keys(), (std::vector<std::int32_t>{3, 1}));
  EXPECT_NE(copy, n);
}

TEST(Records, LayoutGraphUsesRecordDefaults) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  EXPECT_TRUE(g.set_edge("a", "b"));
  // Neither the edge nor its endpoints were given a record, so set_edge had to create all three
  // with defaults.
  EXPECT_EQ(*g.edge("a", "b"), GraphEdge{});
  EXPECT_EQ(*g.node("a"), GraphNode{});
  EXPECT_EQ(g.graph_label(), GraphConfig{});
}

}  // namespace
