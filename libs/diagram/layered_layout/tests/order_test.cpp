/*
 * Checks the ordering of nodes within ranks, first by its parts and then as a whole. An initial
 * layering is improved by sweeps that build a layer graph per rank, sort it and pass cluster
 * constraints on to the next rank, and the crossing count decides which layering is kept. The last
 * test compares the real ordering with a plain version of that loop on random graphs. Results
 * travel through the order field of the nodes, from which the layer matrix is rebuilt.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/order.hpp>
#include <layered_layout/util.hpp>

namespace {

using namespace layered_layout;
using namespace layered_layout::layout::order;
using Ids = std::vector<std::string>;

LayoutGraph ranked_graph(std::initializer_list<std::pair<const char*, std::int32_t>> nodes) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [id, rank] : nodes) {
    GraphNode n;
    n.rank = rank;
    g.set_node(id, n);
  }
  return g;
}

// Passing nullopt stores an edge without a weight, which differs from leaving the argument out
// (weight 1).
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
  // A crossing costs the product of both weights, 2 * 3 = 6, and an absent weight counts as 0.
  for (const auto& c : {Case{2, 3, 6}, Case{1, 1, 1}, Case{std::nullopt, std::nullopt, 0}}) {
    LayoutGraph g = ranked_graph({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
    edge(g, "a", "d", c.w1);
    edge(g, "b", "c", c.w2);
    EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b"}, {"c", "d"}), c.expected);
    // Swapping the lower layer puts each target beneath its own source, so the crossing is gone.
    EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b"}, {"d", "c"}), 0.0f);
  }
}

TEST(CrossCount, CompleteBipartite) {
  // K(3,3): every pair of edges with distinct ends crosses once: 3 choose 2 squared.
  LayoutGraph g = ranked_graph({{"a", 0}, {"b", 0}, {"c", 0}, {"x", 1}, {"y", 1}, {"z", 1}});
  for (const auto* u : {"a", "b", "c"})
    for (const auto* v : {"x", "y", "z"}) edge(g, u, v);
  EXPECT_EQ(cross_count::two_layer_cross_count(g, {"a", "b", "c"}, {"x", "y", "z"}), 9.0f);
  EXPECT_EQ(cross_count::cross_count(g, {{"a", "b", "c"}, {"x", "y", "z"}}), 9.0f);
}

TEST(InitOrder, StartsAtLowestRankedLeaf) {
  LayoutGraph g = ranked_graph({{"a", 1}, {"b", 0}, {"c", 1}});
  edge(g, "b", "a");
  edge(g, "b", "c");
  EXPECT_EQ(init_order::init_order(g), (Layering{{"b"}, {"a", "c"}}));
}

TEST(InitOrder, LongChainNeedsNoRecursion) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  // A walk that called itself per successor would be 20000 calls deep here.
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    GraphNode node;
    node.rank = i;
    g.set_node("n" + std::to_string(i), node);
    // The temporary strings live until the end of the full expression, so the pointers stay valid
    // during the call.
    if (i > 0) edge(g, ("n" + std::to_string(i - 1)).c_str(), ("n" + std::to_string(i)).c_str());
  }
  const auto layering = init_order::init_order(g);
  ASSERT_EQ(layering.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(layering.back(), Ids{"n" + std::to_string(n - 1)});
}

TEST(BuildLayerGraph, MergesParallelEdgesAndPlacesClusterBorders) {
  LayoutGraph g = ranked_graph({{"u", 0}, {"v", 1}, {"bl", 1}, {"br", 1}});
  GraphNode c;
  c.min_rank = 1;
  c.max_rank = 1;
  // Borders are keyed by rank, since a cluster has one pair on each rank it spans.
  c.border_left = RankIdMap{};
  c.border_left->insert(1, "bl");
  c.border_right = RankIdMap{};
  c.border_right->insert(1, "br");
  g.set_node("C", c);
  for (const auto* id : {"v", "bl", "br"}) (void)g.set_parent(id, "C");
  edge(g, "u", "v", 1.0f);
  GraphEdge second;
  second.weight = 2.0f;
  (void)g.set_edge("u", "v", second, "other");

  // With false the layer graph takes the edges coming in from the rank above; true takes those
  // from the rank below.
  const LayoutGraph lg = build_layer_graph::build_layer_graph(g, 1, false);
  const std::string root = *lg.graph_label().layer_graph_root;
  EXPECT_EQ(root.rfind("_root", 0), 0u);
  // The named and the unnamed edge are merged into one, with weight 1 + 2 = 3.
  EXPECT_EQ(*lg.edge("u", "v")->weight, 3.0f);
  EXPECT_EQ(lg.children(root), Ids{"C"});
  EXPECT_EQ(*lg.node("C")->layer_border_left, "bl");
  EXPECT_EQ(*lg.node("C")->layer_border_right, "br");
  // u belongs to the neighbouring rank and only supplies a position, so it is kept out of the tree
  // that gets sorted.
  EXPECT_FALSE(lg.parent("u"));
  EXPECT_EQ(lg.children("C"), (Ids{"v", "bl", "br"}));
}

TEST(AddSubgraphConstraints, ChainsSiblingClustersInOrderMet) {
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  (void)lg.set_parent("x1", "X");
  (void)lg.set_parent("x2", "X");
  (void)lg.set_parent("y1", "Y");
  LayoutGraph cg;
  // Going from x1 to y1 adds X->Y, and going from y1 to x2 adds Y->X, so interleaved clusters put
  // a cycle into the constraint graph.
  add_subgraph_constraints::add_subgraph_constraints(lg, cg, {"x1", "y1", "x2"});
  EXPECT_TRUE(cg.has_edge("X", "Y"));
  EXPECT_TRUE(cg.has_edge("Y", "X"));
  EXPECT_EQ(cg.edges().size(), 2u);
}

TEST(Order, RemovesAvoidableCrossing) {
  // The depth-first start puts d (reached first from a) before c, so b->c crosses
  // a->d; the sweeps find the order without crossings.
  LayoutGraph g = ranked_graph({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
  edge(g, "a", "d");
  edge(g, "b", "c");
  edge(g, "a", "c");
  edge(g, "b", "c");
  layout::order::order(g);
  const auto layers = layered_layout::layout::util::build_layer_matrix(g);
  EXPECT_EQ(cross_count::cross_count(g, layers), 0.0f);
}

TEST(Order, CrossingFreeInitialOrderStays) {
  LayoutGraph g = ranked_graph({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
  edge(g, "a", "c");
  edge(g, "b", "d");
  const auto before = sweep_count();
  layout::order::order(g);
  // The counter keeps running across tests, so only the difference counts. No sweep can beat zero
  // crossings, so the loop ends after four.
  EXPECT_EQ(sweep_count() - before, 4u);
  EXPECT_EQ(layered_layout::layout::util::build_layer_matrix(g), (Layering{{"a", "b"}, {"c", "d"}}));
}

TEST(Order, AllOnOneRankRunsFourEmptySweeps) {
  LayoutGraph g = ranked_graph({{"b", 0}, {"a", 0}});
  const auto before = sweep_count();
  layout::order::order(g);
  // With a single rank there is no neighbour to sort against, so the sweeps change nothing and the
  // nodes keep their insertion order, b before a.
  EXPECT_EQ(sweep_count() - before, 4u);
  EXPECT_EQ(*g.node("b")->order, 0u);
  EXPECT_EQ(*g.node("a")->order, 1u);
}

}  // namespace

// The sweeps use a compact layer graph; it must order exactly like the layer graph
// built on the graph container. Compare against the sweep written with the public
// layer-graph operations, on pipeline-prepared random graphs with clusters.
#include <limits>
#include <random>

#include <layered_layout/acyclic.hpp>
#include <layered_layout/border_segments.hpp>
#include <layered_layout/edge_labels.hpp>
#include <layered_layout/nesting_graph.hpp>
#include <layered_layout/normalize.hpp>
#include <layered_layout/rank.hpp>
#include <layered_layout/sort_subgraph.hpp>

namespace {

namespace ll = layered_layout::layout;

// Plain form of the ordering loop, written with the container-based layer graph. Its sweep
// directions, tie handling and stop rule have to match the real ordering, or the comparison below
// fails for reasons unrelated to the layer graph.
void reference_order(LayoutGraph& g) {
  const std::int32_t m = ll::util::max_rank(g);
  auto assign = [&g](const Layering& layering) {
    for (const auto& layer : layering)
      for (std::size_t k = 0; k < layer.size(); ++k) g.node_mut(layer[k])->order = k;
  };
  Layering layering = init_order::init_order(g);
  assign(layering);
  Layering best = layering;
  double best_count = cross_count::cross_count(g, layering);
  bool clusters = false;
  for (const auto& [id, n] : g.node_labels()) clusters = clusters || n.min_rank.has_value();
  // With clusters the initial layering must not win: the first sweep has a finite count, which is
  // below infinity, and so replaces it.
  if (clusters) best_count = std::numeric_limits<double>::infinity();
  for (int i = 0, counter = 0; counter < 4; ++i, ++counter) {
    const bool down = i % 2 == 1;
    // Fresh for each sweep but shared by its ranks, so the cluster order found on one rank
    // constrains those visited later.
    LayoutGraph cg;
    auto sweep = [&](std::int32_t r) {
      const LayoutGraph lg = build_layer_graph::build_layer_graph(g, r, !down);
      // The last flag is false for sweeps 0 and 1 and true for 2 and 3, so four sweeps pair both
      // directions with both values.
      const auto result = sort_subgraph::sort_subgraph(lg, *lg.graph_label().layer_graph_root, cg, i % 4 >= 2);
      // Written back at once, because the layer graph of the next rank is built from g.
      for (std::size_t k = 0; k < result.vs.size(); ++k) g.node_mut(result.vs[k])->order = k;
      add_subgraph_constraints::add_subgraph_constraints(lg, cg, result.vs);
    };
    if (down) {
      for (std::int32_t r = 1; r <= m; ++r) sweep(r);
    } else {
      // The bottom rank stays fixed as the reference. The index is signed, so with m = 0 it starts
      // at -1 and the loop does not run.
      for (std::int32_t r = m - 1; r >= 0; --r) sweep(r);
    }
    layering = ll::util::build_layer_matrix(g);
    const double count = cross_count::cross_count(g, layering);
    // Strictly less, so on a tie the earlier layering stays.
    if (count < best_count) {
      best = layering;
      best_count = count;
      // The loop header then raises this to 1, so an improvement is followed by at most three more
      // sweeps without one.
      counter = 0;
    }
  }
  // Later sweeps may have left a worse order in the nodes, so the best one is written back.
  assign(best);
}

LayoutGraph prepared_random_graph(std::uint32_t seed) {
  // The same seed gives the same graph within one standard library, though the distribution's
  // output may differ between libraries. The test does not mind, as both orderings start from the
  // same graph.
  std::mt19937 rng(seed);
  LayoutGraph g(graph::GraphOption{true, true, true});
  const int n = 24;
  for (int i = 0; i < n; ++i) {
    GraphNode node;
    node.width = 10;
    node.height = 10;
    g.set_node("n" + std::to_string(i), node);
  }
  for (int c = 0; c < 3; ++c) {
    const std::string cluster = "c" + std::to_string(c);
    g.set_node(cluster);
    if (c == 2) (void)g.set_parent(cluster, "c1");
    // Gives c0 the nodes n0 to n2, c1 n5 to n7 and c2 n10 to n12; c2 also lies inside c1, so
    // nested clusters are covered.
    for (int k = 0; k < 3; ++k) (void)g.set_parent("n" + std::to_string(c * 5 + k), cluster);
  }
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int e = 0; e < 30; ++e) {
    const int a = pick(rng), b = pick(rng);
    if (a != b) (void)g.set_edge("n" + std::to_string(a), "n" + std::to_string(b), GraphEdge{});
  }
  ll::make_space_for_edge_labels(g);
  ll::remove_self_edges(g);
  ll::acyclic::run(g);
  // The helper edges must exist while ranks are computed, so cleanup waits until ranking is done.
  ll::nesting_graph::run(g);
  {
    // Ranking works on a flat copy, and the ranks it finds are then copied back to the compound
    // graph.
    LayoutGraph flat = ll::util::as_non_compound_graph(g);
    ll::rank::rank(flat);
    ll::util::transfer_node_edge_labels(flat, g);
  }
  ll::util::remove_empty_ranks(g);
  ll::nesting_graph::cleanup(g);
  // Ranks get their final values here, before cluster spans, dummy chains and border nodes are
  // derived from them.
  ll::util::normalize_ranks(g);
  ll::assign_rank_min_max(g);
  ll::normalize::run(g);
  ll::parent_dummy_chains::parent_dummy_chains(g);
  ll::add_border_segments::add_border_segments(g);
  return g;
}

TEST(Order, CompactLayerGraphsOrderLikeContainerLayerGraphs) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    LayoutGraph fast = prepared_random_graph(seed);
    // Copied before ordering, so both versions start from identical input.
    LayoutGraph reference = fast;
    layout::order::order(fast);
    reference_order(reference);
    for (const auto& [id, n] : fast.node_labels()) EXPECT_EQ(n.order, reference.node(id)->order) << seed << " " << id;
  }
}

}  // namespace
