/*
 * Checks the helpers shared by the layout steps: clamping number conversions, unique ids and dummy
 * nodes, rank clean-up, and conversions between graph forms. The rank tests build a graph with
 * optionally_ranked or by hand, let a helper change it in place, and read the result with ranks.
 * Many cases cover nodes without a rank, since the helpers must leave those unranked.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/util.hpp>

namespace {

using namespace layered_layout;
namespace util = layered_layout::layout::util;
using Ids = std::vector<std::string>;

LayoutGraph optionally_ranked(const std::vector<std::pair<std::string, std::optional<std::int32_t>>>& nodes) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [id, rank] : nodes) {
    GraphNode n;
    n.rank = rank;
    g.set_node(id, n);
  }
  return g;
}

// Ranks come back in the order the nodes were inserted, so expected lists line up with the input
// lists by position.
std::vector<std::optional<std::int32_t>> ranks(const LayoutGraph& g) {
  std::vector<std::optional<std::int32_t>> out;
  for (const auto& [id, n] : g.node_labels()) out.push_back(n.rank);
  return out;
}

TEST(Util, SaturatingCast) {
  constexpr auto max32 = std::numeric_limits<std::int32_t>::max();
  constexpr auto min32 = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double in;
    std::int32_t trunc, round;
  };
  // trunc_i32 cuts towards zero and round_i32 rounds halves away from zero, so -2.5 gives -2 and
  // -3. NaN becomes 0 and values out of range stop at the nearest limit. 2147483647.9 would round
  // to one above the int32 maximum, so clamping has to cover the rounded value too.
  const Case cases[] = {
      {0.0, 0, 0},
      {1.4, 1, 1},
      {1.5, 1, 2},
      {2.5, 2, 3},
      {-2.5, -2, -3},
      {-0.4, 0, 0},
      {1e30, max32, max32},
      {-1e30, min32, min32},
      {std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), max32, max32},
      {-std::numeric_limits<double>::infinity(), min32, min32},
      {2147483647.9, max32, max32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::trunc_i32(c.in), c.trunc) << c.in;
    EXPECT_EQ(util::round_i32(c.in), c.round) << c.in;
  }
  EXPECT_EQ(util::saturating_cast<std::size_t>(-3.0f), 0u);
  EXPECT_EQ(util::saturating_cast<std::size_t>(std::nanf("")), 0u);
  EXPECT_EQ(util::saturating_cast<std::uint8_t>(300), 255);
  EXPECT_EQ(util::saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  // The sum stops at the limit; plain signed overflow would be undefined behaviour.
  EXPECT_EQ(util::add_i32(max32, 5), max32);
  EXPECT_EQ(util::add_i32(min32, -5), min32);
}

TEST(Util, DummyIdsSkipTakenIds) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  // The id counter is shared and may already have moved, so expected ids are relative to its
  // current value. Taking "_se" plus the next number in advance forces add_dummy_node to skip one.
  const std::uint64_t before = util::last_unique_value();
  g.set_node("_se" + std::to_string(before + 1));
  GraphNode record;
  record.dummy = "other";
  record.width = 7;
  std::string id = util::add_dummy_node(g, "selfedge", record, "_se");
  EXPECT_EQ(id, "_se" + std::to_string(before + 2));
  // The kind passed as an argument replaces the record's own dummy value "other", while the
  // remaining fields, such as width, are kept.
  EXPECT_EQ(g.node(id)->dummy, std::optional<std::string>("selfedge"));
  EXPECT_EQ(g.node(id)->width, 7);
  EXPECT_EQ(g.nodes().back(), id);
  EXPECT_EQ(g.children(graph::ROOT_ID).back(), id);
  // All prefixes draw from one counter, so "rev" continues after the "_se" ids instead of starting
  // its own sequence.
  EXPECT_EQ(util::unique_id("rev"), "rev" + std::to_string(before + 3));

  std::string b = util::add_border_node(g, "_bl", 4);
  EXPECT_EQ(g.node(b)->dummy, std::optional<std::string>("border"));
  EXPECT_EQ(g.node(b)->rank, std::optional<std::int32_t>(4));
  EXPECT_EQ(g.node(b)->order, std::nullopt);
  std::string o = util::add_border_node(g, "_br", std::nullopt, 2);
  EXPECT_EQ(g.node(o)->rank, std::nullopt);
  EXPECT_EQ(g.node(o)->order, std::optional<std::size_t>(2));
}

TEST(Util, NormalizeAndMaxRank) {
  auto g = optionally_ranked({{"a", -2}, {"b", 0}, {"c", 3}});
  util::normalize_ranks(g);
  // The smallest rank, -2, is subtracted from every rank, which moves it to 0.
  EXPECT_EQ(ranks(g), (std::vector<std::optional<std::int32_t>>{0, 2, 5}));
  EXPECT_EQ(util::max_rank(g), 5);

  auto h = optionally_ranked({{"a", 2}, {"b", 3}, {"u", std::nullopt}});
  util::normalize_ranks(h);
  // Nothing shifts here although the smallest set rank is 2: the result is as if the unranked u
  // held rank 0. u itself still has no rank afterwards.
  EXPECT_EQ(ranks(h), (std::vector<std::optional<std::int32_t>>{2, 3, std::nullopt}));

  EXPECT_EQ(util::max_rank(optionally_ranked({{"a", std::nullopt}})), 0);
  // The 0 returned when no node has a rank is only a fallback. If it also took part in the
  // maximum, this all-negative graph would give 0 instead of -1.
  EXPECT_EQ(util::max_rank(optionally_ranked({{"a", -4}, {"b", -1}})), -1);
  EXPECT_EQ(util::max_rank(optionally_ranked({})), 0);
}

TEST(Util, LayerMatrix) {
  // x and y claim the same place, rank 1 and order 0, and the later node y wins, so x is missing
  // from the matrix. The orders 2 and 5 in rank 0 leave gaps, which are closed up to give q, p.
  // The unranked u appears nowhere.
  auto g = optionally_ranked({{"x", 1}, {"y", 1}, {"p", 0}, {"q", 0}, {"u", std::nullopt}});
  g.node_mut("x")->order = 0;
  g.node_mut("y")->order = 0;
  g.node_mut("p")->order = 5;
  g.node_mut("q")->order = 2;
  auto m = util::build_layer_matrix(g);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (Ids{"q", "p"}));
  EXPECT_EQ(m[1], (Ids{"y"}));
  // The highest rank is -1, so there is no layer from 0 upwards to build.
  EXPECT_TRUE(util::build_layer_matrix(optionally_ranked({{"a", -1}})).empty());
}

TEST(Util, RemoveEmptyRanks) {
  struct Case {
    std::optional<float> factor;
    std::vector<std::optional<std::int32_t>> in, out;
  };
  // An empty rank is removed unless its distance from the lowest rank is a multiple of the factor.
  // With factor 2 and ranks 0 and 3, the empty rank 1 goes and 2 stays, so 3 becomes 2. Distances
  // count from the minimum, so {-3, 0} gives {-3, -1}. An unranked node counts as 0 for that
  // minimum: with factor 3, ranks 1 and 2 go, 3 stays, and 4 becomes 2. The last case removes a
  // billion ranks, so the gaps must be calculated, not stored.
  const Case cases[] = {
      {2.0f, {0, 3}, {0, 2}},
      {std::nullopt, {0, 3}, {0, 3}},
      {0.5f, {0, 3}, {0, 3}},
      {2.0f, {0, 5, 9}, {0, 3, 6}},  // empties 1, 3, 7 lower delta; 2, 4, 6, 8 do not
      {3.0f, {std::nullopt, 4}, {std::nullopt, 2}},
      {1.0f, {0, 4}, {0, 4}},
      {2.0f, {-3, 0}, {-3, -1}},
      {2.0f, {0, 2000000000}, {0, 1000000000}},  // no layer per empty rank
  };
  for (const auto& c : cases) {
    LayoutGraph g(graph::GraphOption{true, true, true});
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      GraphNode n;
      n.rank = c.in[i];
      g.set_node(std::to_string(i), n);
    }
    g.graph_label_mut().nesting_rank_factor = c.factor;
    util::remove_empty_ranks(g);
    EXPECT_EQ(ranks(g), c.out) << (c.factor ? *c.factor : -1);
  }
}

TEST(Util, FlatCopyAndTransfer) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  EXPECT_TRUE(g.set_parent("x", "c"));
  EXPECT_TRUE(g.set_parent("y", "c"));
  GraphEdge plain;
  plain.weight = 2;
  (void)g.set_edge("x", "y", plain);
  GraphEdge rev;
  rev.reversed = true;
  (void)g.set_edge("x", "y", rev, "rev1");
  (void)g.set_edge("y", "c");
  g.graph_label_mut().rank_method = "longest-path";

  LayoutGraph flat = util::as_non_compound_graph(g);
  EXPECT_FALSE(flat.is_compound());
  EXPECT_TRUE(flat.is_multigraph());
  EXPECT_EQ(flat.graph_label().rank_method, std::optional<std::string>("longest-path"));
  // "c" is left out but comes back as a plain node through its edge.
  EXPECT_EQ(flat.nodes(), (Ids{"x", "y", "c"}));
  EXPECT_EQ(flat.edges().size(), 3u);
  EXPECT_EQ(flat.edge("x", "y")->weight, std::optional<float>(2));
  EXPECT_EQ(flat.edge("x", "y", "rev1")->reversed, std::optional<bool>(true));

  // These changes go to the flat copy alone; g sees them only after the transfer.
  flat.node_mut("x")->rank = 4;
  flat.node_mut("c")->rank = 9;
  flat.edge_mut("x", "y")->cut_value = 1;
  util::transfer_node_edge_labels(flat, g);
  EXPECT_EQ(g.node("x")->rank, std::optional<std::int32_t>(4));
  // "c" has no children in the flat copy, so its record is transferred too.
  EXPECT_EQ(g.node("c")->rank, std::optional<std::int32_t>(9));
  EXPECT_EQ(g.edge("x", "y")->cut_value, std::optional<float>(1));
  // The named edge "rev1" joins the same two nodes. Its reversed flag must not leak into the
  // unnamed edge, so the transfer has to match edges by name as well as by endpoints.
  EXPECT_EQ(g.edge("x", "y")->reversed, std::nullopt);
  EXPECT_EQ(g.edge("x", "y", "rev1")->reversed, std::optional<bool>(true));
  // The flat copy lists x, y, c, but the transfer only updates records, so g keeps its own node
  // order.
  EXPECT_EQ(g.nodes(), (Ids{"c", "x", "y"}));
}

TEST(Util, SimplifyMergesParallelEdges) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  GraphEdge a;
  a.min_length = 1;
  a.weight = 2;
  a.width = 30;
  GraphEdge b;
  b.min_length = 3;
  b.weight = 5;
  (void)g.set_edge("a", "b", a, "1");
  (void)g.set_edge("a", "b", b, "2");
  (void)g.set_edge("b", "a");
  LayoutGraph s = util::simplify(g);
  EXPECT_FALSE(s.is_multigraph());
  ASSERT_EQ(s.edges().size(), 2u);
  // Merging takes the largest minimum length, max(1, 3) = 3, and adds the weights, 2 + 5 = 7.
  // Other fields are not carried over: the width of 30 is gone and the default is back. The edge
  // b->a runs the other way and stays separate.
  GraphEdge expected;
  expected.min_length = 3;
  expected.weight = 7;
  EXPECT_EQ(*s.edge("a", "b"), expected);
  EXPECT_EQ(s.edge("b", "a")->weight, std::optional<float>(1));
}

TEST(Util, Partition) {
  // Both halves keep the input order, and elements for which the predicate holds go to lhs.
  auto r = util::partition(std::vector<int>{1, 2, 3, 4, 5}, [](int x) { return x % 2 == 1; });
  EXPECT_EQ(r.lhs, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(r.rhs, (std::vector<int>{2, 4}));
  auto e = util::partition(std::vector<int>{}, [](int) { return true; });
  EXPECT_TRUE(e.lhs.empty() && e.rhs.empty());
}

}  // namespace
