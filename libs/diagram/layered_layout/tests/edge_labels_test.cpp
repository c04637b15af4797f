/*
 * Tests the steps that make room for edge labels, self loops and cluster borders and later remove
 * the helpers again. Most come in pairs that have to run in order: self edges are parked on their
 * node, get a dummy each and are then drawn from it, and label proxies are added and later read
 * for their rank. Ranks and coordinates that other steps would compute are filled in by hand.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/edge_labels.hpp>

namespace {

using namespace layered_layout;
using namespace layered_layout::layout;
using Ids = std::vector<std::string>;

LayoutGraph labelled_compound() { return LayoutGraph(graph::GraphOption{true, true, true}); }

// Halving the rank gap while doubling each minimum length keeps the distance between real nodes:
// 1.5 ranks of 50 equal 3 ranks of 25. The extra rank in the middle is where a label can go.
TEST(MakeSpaceForEdgeLabels, HalvesRankGapDoublesLengthsWidensLabels) {
  struct Case {
    const char* direction;
    const char* position;
    float width, height;
  };
  const Case cases[] = {
      {"tb", "r", 40, 20},                       // width + offset 10
      {"bt", "l", 40, 20}, {"lr", "r", 30, 30},  // height + offset
      {"TB", "r", 30, 30},                       // not exactly "tb"
      {"tb", "c", 30, 20},                       // centred labels get no offset
  };
  for (const auto& c : cases) {
    LayoutGraph g = labelled_compound();
    g.graph_label_mut().rank_direction = c.direction;
    GraphEdge e;
    e.width = 30;
    e.height = 20;
    e.min_length = 1.5f;
    e.label_offset = 10;
    e.label_position = c.position;
    (void)g.set_edge("a", "b", e);
    make_space_for_edge_labels(g);
    const GraphEdge& out = *g.edge("a", "b");
    EXPECT_EQ(*out.width, c.width) << c.direction << c.position;
    EXPECT_EQ(*out.height, c.height) << c.direction << c.position;
    EXPECT_EQ(*out.min_length, 3.0f);
    EXPECT_EQ(*g.graph_label().rank_separation, 25.0f);
  }
  // With the values absent the defaults step in: a rank gap of 50, a minimum length of 1, a width
  // of 0 and an offset of 10.
  LayoutGraph absent = labelled_compound();
  absent.graph_label_mut().rank_separation.reset();
  GraphEdge e;
  e.min_length.reset();
  e.label_offset.reset();
  e.width.reset();
  (void)absent.set_edge("a", "b", e);
  make_space_for_edge_labels(absent);
  EXPECT_EQ(*absent.graph_label().rank_separation, 25.0f);
  EXPECT_EQ(*absent.edge("a", "b")->min_length, 2.0f);
  EXPECT_EQ(*absent.edge("a", "b")->width, 10.0f);
}

TEST(SelfEdges, RemovedThenOrderedRightAfterTheirNode) {
  LayoutGraph g = labelled_compound();
  for (const auto* id : {"a", "b"}) {
    g.set_node(id);
    g.node_mut(id)->rank = 0;
  }
  g.node_mut("a")->order = 0;
  g.node_mut("b")->order = 1;
  GraphEdge loop;
  loop.width = 12;
  (void)g.set_edge("a", "a", loop);
  (void)g.set_edge("a", "b");
  remove_self_edges(g);
  EXPECT_EQ(g.edges().size(), 1u);
  ASSERT_EQ(g.node("a")->self_edges.size(), 1u);
  EXPECT_EQ(*g.node("a")->self_edges[0].second.width, 12.0f);
  // A second loop of the same node (only possible with a name).
  g.node_mut("a")->self_edges.emplace_back(Edge{"a", "a", "second"}, GraphEdge{});

  // Each parked loop takes the next order after its node, so a keeps 0, the two dummies get 1 and
  // 2, and b moves from 1 to 3.
  insert_self_edges(g);
  EXPECT_EQ(*g.node("a")->order, 0u);
  EXPECT_EQ(*g.node("b")->order, 3u);
  std::vector<std::size_t> dummy_orders;
  for (const auto& [id, n] : g.node_labels()) {
    if (!n.dummy) continue;
    EXPECT_EQ(*n.dummy, "selfedge");
    EXPECT_EQ(id.rfind("_se", 0), 0u);
    EXPECT_EQ(*n.rank, 0);
    dummy_orders.push_back(*n.order);
  }
  EXPECT_EQ(dummy_orders, (std::vector<std::size_t>{1, 2}));
}

TEST(SelfEdges, PositionedAsSixPointLoop) {
  LayoutGraph g = labelled_compound();
  GraphNode n;
  n.x = 100;
  n.y = 50;
  n.width = 40;
  n.height = 20;
  n.rank = 0;
  n.order = 0;
  g.set_node("a", n);
  (void)g.set_edge("a", "a", GraphEdge{});
  remove_self_edges(g);
  insert_self_edges(g);
  // Stands in for the positioning step by placing the loop's dummy to the right of the node.
  for (const auto& id : g.nodes()) {
    if (id != "a") {
      g.node_mut(id)->x = 160;
      g.node_mut(id)->y = 50;
    }
  }
  position_self_edges(g);
  EXPECT_EQ(g.nodes(), Ids{"a"});
  const GraphEdge& e = *g.edge("a", "a");
  // The right side of the node is at 100 + 20 = 120, and the dummy is 40 further on. The loop's
  // points lie at two thirds and five sixths of that distance, and at the dummy itself, with y
  // going from the node's top, 40, to its bottom, 60.
  const float a = 120 + (40.0f + 40.0f) / 3.0f;
  const float b = 120 + (40.0f * 5.0f) / 6.0f;
  EXPECT_EQ(*e.points, (std::vector<Point>{{a, 40}, {a, 40}, {b, 40}, {160, 50}, {b, 60}, {a, 60}}));
  EXPECT_NEAR(a, 146.667f, 1e-3);
  EXPECT_EQ(e.x, 160.0f);
  EXPECT_EQ(e.y, 50.0f);
}

TEST(EdgeLabelProxies, RankHalfwayTruncatedAndRecordedOnTheEdge) {
  struct Case {
    std::int32_t rv, rw, proxy;
  };
  // Half the rank difference is cut towards zero before it is added to the tail's rank: 1 + 3/2
  // gives 2, but 4 + (-3)/2 gives 3, so the direction of the edge matters.
  for (const auto& c : {Case{1, 4, 2}, Case{4, 1, 3}, Case{0, 2, 1}}) {
    LayoutGraph g = labelled_compound();
    g.set_node("a");
    g.node_mut("a")->rank = c.rv;
    g.set_node("b");
    g.node_mut("b")->rank = c.rw;
    GraphEdge e;
    e.width = 30;
    e.height = 10;
    (void)g.set_edge("a", "b", e);
    (void)g.set_edge("b", "a", GraphEdge{});  // no label box: no proxy
    inject_edge_label_proxies(g);
    ASSERT_EQ(g.node_count(), 3u);
    // A new node goes to the end of the node order, so the proxy is the last one.
    const std::string proxy = g.nodes().back();
    EXPECT_EQ(proxy.rfind("_ep", 0), 0u);
    EXPECT_EQ(*g.node(proxy)->rank, c.proxy);
    EXPECT_EQ(*g.node(proxy)->dummy, "edge-proxy");
    remove_edge_label_proxies(g);
    EXPECT_EQ(g.node_count(), 2u);
    EXPECT_EQ(*g.edge("a", "b")->label_rank, c.proxy);
    EXPECT_FALSE(g.edge("b", "a")->label_rank);
  }
}

TEST(AssignRankMinMax, FromBorderRanks) {
  LayoutGraph g = labelled_compound();
  g.set_node("t");
  g.node_mut("t")->rank = 2;
  g.set_node("bot");
  g.node_mut("bot")->rank = 5;
  GraphNode c;
  c.border_top = "t";
  c.border_bottom = "bot";
  g.set_node("C", c);
  g.set_node("plain");
  assign_rank_min_max(g);
  EXPECT_EQ(*g.node("C")->min_rank, 2);
  EXPECT_EQ(*g.node("C")->max_rank, 5);
  // A node without border nodes must not receive a rank span.
  EXPECT_FALSE(g.node("plain")->min_rank);
}

TEST(RemoveBorderNodes, ClusterBoxFromLastRankBorders) {
  LayoutGraph g = labelled_compound();
  auto add = [&](const char* id, float x, float y) {
    GraphNode n;
    n.x = x;
    n.y = y;
    n.dummy = "border";
    g.set_node(id, n);
    (void)g.set_parent(id, "C");
  };
  add("t", 0, 10);
  add("b", 0, 90);
  add("l2", 5, 0);
  add("l4", 10, 0);
  add("r2", 50, 0);
  add("r4", 2, 0);  // right of the box lies left of the left border: width stays absolute
  (void)g.set_parent("x", "C");
  GraphNode& c = *g.node_mut("C");
  c.border_top = "t";
  c.border_bottom = "b";
  c.border_left = RankIdMap{};
  // Rank 4 goes in before rank 2 on this side, so the expected box shows that the highest rank is
  // used and not the latest entry.
  c.border_left->insert(4, "l4");
  c.border_left->insert(2, "l2");
  c.border_right = RankIdMap{};
  c.border_right->insert(2, "r2");
  c.border_right->insert(4, "r4");
  // K has a child but no borders, so its box must stay as given.
  GraphNode lone;
  lone.x = 3;
  lone.width = 7;
  g.set_node("K", lone);
  (void)g.set_parent("y", "K");
  remove_border_nodes(g);
  const GraphNode& out = *g.node("C");
  // Borders at 10 and 2 give a width of 8 and a centre of 10 + 8/2 = 14; top and bottom at 10 and
  // 90 give a height of 80 around 50.
  EXPECT_EQ(out.width, 8.0f);
  EXPECT_EQ(out.height, 80.0f);
  EXPECT_EQ(out.x, 14.0f);
  EXPECT_EQ(out.y, 50.0f);
  EXPECT_EQ(g.node("K")->x, 3.0f);
  EXPECT_EQ(g.node("K")->width, 7.0f);
  EXPECT_EQ(g.nodes(), (Ids{"C", "x", "K", "y"}));
}

}  // namespace
