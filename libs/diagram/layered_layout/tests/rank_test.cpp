/*
 * Runs the rankers on small hand-made graphs and compares the result with ranks worked out by
 * hand. Edge tables go through make into a LayoutGraph, a ranker writes ranks into that graph in
 * place, and ranks_of reads them back for comparison. Some tests call the single steps instead,
 * and there the order counts: longest_path gives starting ranks, feasible_tree builds a tree from
 * them and may shift them, init_low_lim_values numbers the tree, and init_cut_values works on the
 * numbered tree.
 */
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/feasible_tree.hpp>
#include <layered_layout/network_simplex.hpp>
#include <layered_layout/rank.hpp>

namespace {

using namespace layered_layout;
namespace rank = layered_layout::layout::rank;
using Ranks = std::map<std::string, std::optional<std::int32_t>>;

// The tables fill this by position, so the field order is part of their meaning: {"a", "x", 1, 2}
// is an edge a->x with minimum length 1 and weight 2. Swapping the two floats would still compile.
struct E {
  std::string v, w;
  float min_length = 1;
  float weight = 1;
};

// Listed nodes are inserted before the edges and so fix the node order, which decides where the
// tree starts. Nodes that appear only in edges are created by set_edge in edge order. The edges
// have no name, so listing the same pair twice would not give two parallel edges.
LayoutGraph make(const std::vector<std::string>& nodes, const std::vector<E>& edges,
                 std::optional<std::string> method = std::nullopt) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  g.graph_label_mut().rank_method = std::move(method);
  for (const auto& id : nodes) g.set_node(id);
  for (const auto& e : edges) {
    GraphEdge label;
    label.min_length = e.min_length;
    label.weight = e.weight;
    (void)g.set_edge(e.v, e.w, label);
  }
  return g;
}

// Unranked nodes stay in the map as nullopt, which keeps "no rank" apart from rank 0. The map
// sorts by id, so comparisons don't depend on insertion order.
Ranks ranks_of(const LayoutGraph& g) {
  Ranks out;
  for (const auto& [id, n] : g.node_labels()) out[id] = n.rank;
  return out;
}

// Slack is rank(w) - rank(v) - minimum length. A negative value means the edge is shorter than its
// minimum length, so the ranking is not valid.
void expect_feasible(const LayoutGraph& g) {
  for (const auto& e : g.edges()) {
    EXPECT_GE(rank::slack(g, e), 0) << e.v << "->" << e.w;
  }
}

TEST(LongestPath, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    std::vector<E> edges;
    Ranks expected;
  };
  // Sinks get rank 0, and a node above them gets the smallest value of successor rank minus edge
  // length. In the diamond, b = 0 - 1 = -1 and c = 0 - 3 = -3, so a = min(-1 - 1, -3 - 1) = -4. In
  // the saturating case each length is first clamped to the int32 maximum, so b is minus that
  // maximum, and subtracting it again for a stops at the int32 minimum instead of wrapping.
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"chain", {}, {{"a", "b"}, {"b", "c"}}, {{"a", -2}, {"b", -1}, {"c", 0}}},
      {"chain, a->b of length 2", {}, {{"a", "b", 2}, {"b", "c"}}, {{"a", -3}, {"b", -1}, {"c", 0}}},
      {"diamond", {}, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d", 3}}, {{"a", -4}, {"b", -1}, {"c", -3}, {"d", 0}}},
      {"two chains", {}, {{"a", "b"}, {"x", "y"}, {"y", "z"}}, {{"a", -1}, {"b", 0}, {"x", -2}, {"y", -1}, {"z", 0}}},
      {"1.5 rounds to 2", {}, {{"a", "b", 1.5f}}, {{"a", -2}, {"b", 0}}},
      {"1.4 rounds to 1", {}, {{"a", "b", 1.4f}}, {{"a", -1}, {"b", 0}}},
      {"2.5 rounds to 3", {}, {{"a", "b", 2.5f}}, {{"a", -3}, {"b", 0}}},
      {"NaN counts as 0", {}, {{"a", "b", std::numeric_limits<float>::quiet_NaN()}}, {{"a", 0}, {"b", 0}}},
      {"huge lengths saturate",
       {},
       {{"a", "b", 1e30f}, {"b", "c", 1e30f}},
       {{"a", std::numeric_limits<std::int32_t>::min()}, {"b", -std::numeric_limits<std::int32_t>::max()}, {"c", 0}}},
      // Unreachable from a source: keeps no rank.
      {"cycle without source", {"s"}, {{"x", "y"}, {"y", "x"}}, {{"s", 0}, {"x", std::nullopt}, {"y", std::nullopt}}},
      // y meets x on the path; x has no rank yet and answers 0.
      {"cycle below a source", {}, {{"s", "x"}, {"x", "y"}, {"y", "x"}}, {{"s", -3}, {"x", -2}, {"y", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutGraph g = make(c.nodes, c.edges);
    rank::longest_path(g);
    EXPECT_EQ(ranks_of(g), c.expected);
  }
}

// The second edge needs a name to exist beside the first. With y at 0 the edges ask for -1 and -4,
// and the longer one decides x.
TEST(LongestPath, ParallelEdgesCountSeparately) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  GraphEdge a;
  a.min_length = 1;
  GraphEdge b;
  b.min_length = 4;
  (void)g.set_edge("x", "y", a);
  (void)g.set_edge("x", "y", b, "second");
  rank::longest_path(g);
  EXPECT_EQ(g.node("x")->rank, std::optional<std::int32_t>(-4));
}

// A missing rank counts as 0 here: with neither node ranked the slack is 0 - 0 - 3 = -3, and with
// b at 5 it is 5 - 0 - 3 = 2.
TEST(Slack, MissingRanks) {
  LayoutGraph g = make({}, {{"a", "b", 3}});
  EXPECT_EQ(rank::slack(g, Edge{"a", "b", std::nullopt}), -3);
  g.node_mut("b")->rank = 5;
  EXPECT_EQ(rank::slack(g, Edge{"a", "b", std::nullopt}), 2);
}

TEST(NetworkSimplex, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    std::vector<E> edges;
    Ranks expected;
  };
  // In "shifted tree" longest_path leaves a..d at -3..0 and e at 0, so a->e has slack 2; moving
  // the tree a-b-c-d down by 2 makes it tight and gives -1..2. In "one exchange" x starts at -1,
  // next to d. Its edge to a weighs 2 and its edge to d weighs 1, so moving x to -2 lowers the
  // weighted length from 2 * 2 + 1 * 1 = 5 to 2 * 1 + 1 * 2 = 4.
  const Case cases[] = {
      {"single node", {"a"}, {}, {{"a", 0}}},
      {"chain", {}, {{"a", "b"}, {"b", "c"}}, {{"a", -2}, {"b", -1}, {"c", 0}}},
      {"triangle", {}, {{"a", "b"}, {"b", "c"}, {"a", "c"}}, {{"a", -2}, {"b", -1}, {"c", 0}}},
      {"shifted tree",
       {"a", "b", "c", "d", "e"},
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"a", "e"}},
       {{"a", -1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", 0}}},
      {"one exchange",
       {"a", "b", "c", "d", "x"},
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"a", "x", 1, 2}, {"x", "d", 1, 1}},
       {{"a", -3}, {"b", -2}, {"c", -1}, {"d", 0}, {"x", -2}}},
      // The heavy edge a->d is kept as short as the path a-c-e-d allows.
      {"heavy shortcut",
       {},
       {{"a", "b"}, {"b", "d"}, {"a", "d", 1, 10}, {"a", "c"}, {"c", "e"}, {"e", "d"}},
       {{"a", -3}, {"b", -1}, {"c", -2}, {"d", 0}, {"e", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutGraph g = make(c.nodes, c.edges);
    // The exchange counter keeps running across calls, so only the difference around one call says
    // anything about this graph.
    const std::uint64_t before = rank::network_simplex_exchange_count();
    rank::network_simplex(g);
    EXPECT_EQ(rank::network_simplex_exchange_count() - before, std::string(c.what) == "one exchange" ? 1u : 0u);
    EXPECT_EQ(ranks_of(g), c.expected);
    expect_feasible(g);
  }
}

TEST(NetworkSimplex, FirstTreeCutValues) {
  using Cuts = std::vector<std::pair<std::string, float>>;
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    std::vector<E> edges;
    Cuts expected;
  };
  // A cut value is the weight crossing the split in the tree edge's own direction minus the weight
  // crossing against it. In the triangle, removing ab leaves {a} and {b, c}, crossed by a->b and
  // a->c, so 1 + 1 = 2. In the second case, removing dx isolates x: x->d counts +1 and a->x counts
  // -2, giving -1. That negative value is what makes network_simplex exchange an edge in this
  // graph.
  const Case cases[] = {
      {"triangle", {}, {{"a", "b"}, {"b", "c"}, {"a", "c"}}, {{"ab", 2}, {"bc", 2}}},
      {"one exchange",
       {"a", "b", "c", "d", "x"},
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"a", "x", 1, 2}, {"x", "d", 1, 1}},
       {{"ab", 3}, {"bc", 3}, {"cd", 3}, {"dx", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutGraph g = make(c.nodes, c.edges);
    rank::longest_path(g);
    LayoutGraph t = rank::feasible_tree(g);
    rank::init_low_lim_values(t);
    rank::init_cut_values(t, g);
    Cuts cuts;
    // The tree is undirected, so v and w say nothing about the edge's direction in g: x->d shows
    // up as "dx".
    for (const auto& e : t.edges()) cuts.emplace_back(e.v + e.w, *t.edge_with_obj(e)->cut_value);
    EXPECT_EQ(cuts, c.expected);
  }
}

TEST(FeasibleTree, LowLimNumbering) {
  LayoutGraph t(graph::GraphOption{false, false, false});
  (void)t.set_edge("r", "a");
  (void)t.set_edge("a", "b");
  (void)t.set_edge("a", "c");
  (void)t.set_edge("r", "d");
  rank::init_low_lim_values(t);
  struct Want {
    std::string id;
    std::size_t low, lim;
    std::optional<std::string> parent;
  };
  // lim is the node's number in a postorder walk and low is the smallest lim in its subtree. Here
  // b = 1, c = 2, a = 3, d = 4, r = 5, and a spans 1 to 3. A node therefore lies below a exactly
  // when its lim falls within a's low..lim, which tells the two sides of a tree edge apart without
  // a walk.
  const Want want[] = {
      {"b", 1, 1, "a"}, {"c", 2, 2, "a"}, {"a", 1, 3, "r"}, {"d", 4, 4, "r"}, {"r", 1, 5, std::nullopt}};
  for (const auto& w : want) {
    const GraphNode& n = *t.node(w.id);
    EXPECT_EQ(n.low, std::optional<std::size_t>(w.low)) << w.id;
    EXPECT_EQ(n.lim, std::optional<std::size_t>(w.lim)) << w.id;
    EXPECT_EQ(n.tree_parent, w.parent) << w.id;
  }
  // Numbering again from another root must replace the old values completely. b is now visited
  // last and gets 5, and its former parent a has to be cleared, not left behind.
  rank::init_low_lim_values(t, "b");
  EXPECT_EQ(t.node("b")->lim, std::optional<std::size_t>(5));
  EXPECT_EQ(t.node("b")->tree_parent, std::nullopt);
  EXPECT_EQ(t.node("a")->tree_parent, std::optional<std::string>("b"));
}

TEST(FeasibleTree, DisconnectedGraphEnds) {
  LayoutGraph g = make({}, {{"a", "b"}, {"x", "y"}});
  rank::longest_path(g);
  LayoutGraph t = rank::feasible_tree(g);
  // No edge leads from {a, b} to {x, y}, so the tree stops at the first node's component instead
  // of searching forever for an edge to add.
  EXPECT_EQ(t.nodes(), (std::vector<std::string>{"a", "b"}));
  rank::network_simplex(g);  // must end too
  expect_feasible(g);
}

// An empty graph still gives a tree: one node, the empty id; nothing to rank.
TEST(FeasibleTree, EmptyGraph) {
  LayoutGraph g = make({}, {});
  LayoutGraph t = rank::feasible_tree(g);
  EXPECT_EQ(t.nodes(), (std::vector<std::string>{""}));
  EXPECT_TRUE(t.edges().empty());
  rank::network_simplex(g);
  EXPECT_EQ(g.node_count(), 0u);
}

// The tree keeps the order in which nodes and edges joined it, and only shifted nodes
// gain a rank.
TEST(FeasibleTree, TreeOrderAndShiftedRanks) {
  LayoutGraph g = make({"a", "b", "c", "d", "e"}, {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"a", "e"}});
  rank::longest_path(g);
  g.node_mut("e")->rank.reset();  // e counts as 0 and joins after the shift
  LayoutGraph t = rank::feasible_tree(g);
  EXPECT_EQ(t.nodes(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  std::vector<std::string> edges;
  for (const auto& e : t.edges()) edges.push_back(e.v + e.w);
  EXPECT_EQ(edges, (std::vector<std::string>{"ab", "bc", "cd", "ae"}));
  // Before the tree grows, a..d hold -3..0 and a->e has slack 0 - (-3) - 1 = 2. The shift by 2
  // reaches only nodes already in the tree, so e joins without ever being given a rank.
  EXPECT_EQ(ranks_of(g), (Ranks{{"a", -1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", std::nullopt}}));
}

TEST(Rank, MethodSelection) {
  const std::vector<E> edges = {{"a", "b"}, {"a", "c"}, {"b", "d"}};
  struct Case {
    std::optional<std::string> method;
    Ranks expected;
  };
  const Ranks none = {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt}};
  // An absent method behaves like "network-simplex". Names must match exactly, so another case, a
  // trailing space or an empty string leaves all nodes unranked. With "longest-path" the edge a->c
  // keeps a slack of 1; the tree methods close it by shifting a, b and d by 1.
  const Case cases[] = {
      {std::nullopt, {{"a", -1}, {"b", 0}, {"c", 0}, {"d", 1}}},
      {"network-simplex", {{"a", -1}, {"b", 0}, {"c", 0}, {"d", 1}}},
      {"tight-tree", {{"a", -1}, {"b", 0}, {"c", 0}, {"d", 1}}},
      {"longest-path", {{"a", -2}, {"b", -1}, {"c", 0}, {"d", 0}}},
      {"Tight-tree", none},
      {"longest-path ", none},
      {"", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method.value_or("<absent>"));
    LayoutGraph g = make({"a", "b", "c", "d"}, edges, c.method);
    rank::rank(g);
    EXPECT_EQ(ranks_of(g), c.expected);
  }
}

// Cycles that survive cycle breaking ("greedy") must not keep ranking from ending.
TEST(Rank, CyclesStillEnd) {
  for (const char* method : {"network-simplex", "tight-tree", "longest-path"}) {
    SCOPED_TRACE(method);
    LayoutGraph g = make({"s"}, {{"s", "a"}, {"a", "b"}, {"b", "c"}, {"c", "a"}, {"c", "d", 2, 3}, {"d", "b"}}, method);
    rank::rank(g);
    // Only the presence of ranks is checked. Around a cycle the rank differences add up to 0 while
    // the minimum lengths add up to more, so no ranking can satisfy all its edges. s reaches every
    // node, which is why even longest-path ranks them all.
    for (const auto& [id, n] : g.node_labels()) EXPECT_TRUE(n.rank.has_value()) << id;
  }
}

// Deep chains: every walk of the rankers must run without recursion.
TEST(Rank, LongChains) {
  const int n = 20000;
  for (const char* method : {"network-simplex", "tight-tree", "longest-path"}) {
    SCOPED_TRACE(method);
    LayoutGraph g(graph::GraphOption{true, true, false});
    g.graph_label_mut().rank_method = method;
    for (int i = 0; i + 1 < n; ++i) (void)g.set_edge(std::to_string(i), std::to_string(i + 1));
    rank::rank(g);
    const std::int32_t first = *g.node("0")->rank;
    // In a chain every edge can be tight, so the span from first to last node equals the edge
    // count, 19999. Comparing the span leaves open where a method puts rank 0.
    EXPECT_EQ(*g.node(std::to_string(n - 1))->rank - first, n - 1);
  }
}

TEST(NetworkSimplex, ExchangeBudget) {
  // A budget of 0 would forbid even the first exchange, so it has to be positive even for the
  // smallest arguments.
  EXPECT_GT(rank::max_exchanges(0, 0), 0u);
  EXPECT_GT(rank::max_exchanges(10, 20), 30u);
}

}  // namespace
