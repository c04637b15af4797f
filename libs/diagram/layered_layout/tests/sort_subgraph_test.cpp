/*
 * Tests the ordering of one layer from the innermost step outwards. sort arranges entries by
 * barycenter, resolve_conflicts first merges entries whose barycenters contradict a constraint
 * graph, and sort_subgraph applies both to a cluster and the clusters nested in it. Barycenters
 * are weighted means of the orders in the fixed neighbour rank, and each result carries its own
 * barycenter and weight so that an enclosing cluster can use them.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include <layered_layout/sort_subgraph.hpp>

#include "small_stack.hpp"

namespace {

using namespace layered_layout;
using namespace layered_layout::layout::order;
using resolve_conflicts::ResolvedBaryEntry;
using Ids = std::vector<std::string>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Weight is set only together with a barycenter, so an entry without one is unsortable and adds
// nothing to the result's mean. i is the entry's original index.
ResolvedBaryEntry entry(const char* v, std::optional<float> bc, std::size_t i, float weight = 1.0f) {
  return ResolvedBaryEntry{{v}, bc, bc ? std::optional<float>(weight) : std::nullopt, i};
}

TEST(Sort, UnsortablesKeepTheirIndex) {
  // c (1) and b (2) are sorted by barycenter, while a and d go back to positions 0 and 3. The
  // result's barycenter covers only the sortable entries: (2 * 1 + 1 * 1) / 2 = 1.5, with weight
  // 2.
  const auto r = sort::sort({entry("a", {}, 0), entry("b", 2, 1), entry("c", 1, 2), entry("d", {}, 3)}, false);
  EXPECT_EQ(r.vs, (Ids{"a", "c", "b", "d"}));
  EXPECT_FLOAT_EQ(*r.barycenter, 1.5f);
  EXPECT_FLOAT_EQ(*r.weight, 2.0f);
}

TEST(Sort, BiasDecidesEqualBarycenters) {
  // Equal barycenters fall back to the index: the lower one goes first without bias, the higher
  // one with it.
  EXPECT_EQ(sort::sort({entry("a", 1, 0), entry("b", 1, 1)}, false).vs, (Ids{"a", "b"}));
  EXPECT_EQ(sort::sort({entry("a", 1, 0), entry("b", 1, 1)}, true).vs, (Ids{"b", "a"}));
}

TEST(Sort, AllUnsortableGivesIndexOrderWithoutBarycenter) {
  const auto r = sort::sort({entry("b", {}, 1), entry("a", {}, 0)}, false);
  EXPECT_EQ(r.vs, (Ids{"a", "b"}));
  EXPECT_FALSE(r.barycenter);
  EXPECT_FALSE(r.weight);
}

TEST(Sort, NaNBarycentersNeverBreakTheSort) {
  // NaN compares neither smaller nor larger, so the order is not transitive. The sort
  // must still finish and return every entry exactly once.
  std::vector<ResolvedBaryEntry> entries;
  // Every third entry is NaN and the others repeat values from 0 to 10, so ties and incomparable
  // pairs are mixed. std::sort has undefined behaviour when the comparison is not a strict weak
  // order, so such input needs an algorithm that tolerates it.
  for (std::size_t i = 0; i < 200; ++i) {
    const float bc = i % 3 == 0 ? kNaN : static_cast<float>((i * 37) % 11);
    entries.push_back(ResolvedBaryEntry{{"n" + std::to_string(i)}, bc, 1.0f, i});
  }
  for (const bool bias : {false, true}) {
    auto r = sort::sort(entries, bias);
    ASSERT_EQ(r.vs.size(), entries.size());
    // The size was checked above, so finding no duplicate after sorting means that no entry was
    // lost or doubled.
    std::sort(r.vs.begin(), r.vs.end());
    EXPECT_EQ(std::unique(r.vs.begin(), r.vs.end()), r.vs.end());
  }
}

TEST(ResolveConflicts, WithoutConstraintsEntriesComeLastIndexFirst) {
  const auto out = resolve_conflicts::resolve_conflicts({{"a", 1, 1}, {"b", {}, {}}, {"c", 0, 2}}, LayoutGraph{});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (ResolvedBaryEntry{{"c"}, 0.0f, 2.0f, 2}));
  EXPECT_EQ(out[1], (ResolvedBaryEntry{{"b"}, std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(out[2], (ResolvedBaryEntry{{"a"}, 1.0f, 1.0f, 0}));
}

TEST(ResolveConflicts, MergesContradictingSiblings) {
  LayoutGraph cg;
  (void)cg.set_edge("X", "Y");
  // The edge X->Y demands X before Y, but 3 > 1 would put Y first. The two become one entry in
  // constraint order with barycenter (3 * 1 + 1 * 1) / 2 = 2, weight 2 and the smaller index 0.
  // Below, 1 < 3 already agrees with the edge, so nothing is merged.
  const auto merged = resolve_conflicts::resolve_conflicts({{"X", 3, 1}, {"Y", 1, 1}}, cg);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].vs, (Ids{"X", "Y"}));
  EXPECT_FLOAT_EQ(*merged[0].barycenter, 2.0f);
  EXPECT_FLOAT_EQ(*merged[0].weight, 2.0f);
  EXPECT_EQ(merged[0].i, 0u);

  const auto apart = resolve_conflicts::resolve_conflicts({{"X", 1, 1}, {"Y", 3, 1}}, cg);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].vs, Ids{"X"});
  EXPECT_EQ(apart[1].vs, Ids{"Y"});

  // Two entries without barycenter merge into a NaN barycenter of weight 0.
  const auto nan = resolve_conflicts::resolve_conflicts({{"X", {}, {}}, {"Y", {}, {}}}, cg);
  ASSERT_EQ(nan.size(), 1u);
  // With a total weight of 0 the mean is 0 / 0. The barycenter is therefore present but NaN,
  // unlike that of a single entry without one.
  EXPECT_TRUE(std::isnan(*nan[0].barycenter));
  EXPECT_EQ(*nan[0].weight, 0.0f);
}

// Layer graph with root "r": cluster C (borders bl, br) holding x and y, leaf z; the
// fixed neighbour rank holds p0..p6 with the given orders.
LayoutGraph layer_graph() {
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  for (int i = 0; i < 7; ++i) {
    GraphNode p;
    p.order = static_cast<std::size_t>(i);
    lg.set_node("p" + std::to_string(i), p);
  }
  GraphNode c;
  c.layer_border_left = "bl";
  c.layer_border_right = "br";
  lg.set_node("C", c);
  (void)lg.set_parent("C", "r");
  for (const auto* id : {"bl", "x", "y", "br"}) (void)lg.set_parent(id, "C");
  (void)lg.set_parent("z", "r");
  GraphEdge w;
  w.weight = 1.0f;
  (void)lg.set_edge("p6", "x", w);
  (void)lg.set_edge("p4", "y", w);
  (void)lg.set_edge("p0", "z", w);
  (void)lg.set_edge("p4", "bl", w);
  (void)lg.set_edge("p6", "br", w);
  return lg;
}

TEST(SortSubgraph, ClusterIsBracketedByItsBordersAndCarriesTheirOrders) {
  const LayoutGraph lg = layer_graph();
  const LayoutGraph cg;
  const auto inner = sort_subgraph::sort_subgraph(lg, "C", cg, false);
  // x has barycenter 6 and y has 4, so y comes first. The borders are kept out of the sort and
  // placed around its result.
  EXPECT_EQ(inner.vs, (Ids{"bl", "y", "x", "br"}));
  EXPECT_FLOAT_EQ(*inner.barycenter, 5.0f);  // (5 * 2 + 4 + 6) / 4
  EXPECT_FLOAT_EQ(*inner.weight, 4.0f);

  const auto all = sort_subgraph::sort_subgraph(lg, "r", cg, false);
  // z has barycenter 0 and C has 5, so C's whole inner list, borders included, follows z as one
  // block.
  EXPECT_EQ(all.vs, (Ids{"z", "bl", "y", "x", "br"}));
}

TEST(SortSubgraph, ClusterResultMergesWithClusterOwnBarycenter) {
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  GraphNode p;
  p.order = 2;
  lg.set_node("p2", p);
  p.order = 4;
  lg.set_node("p4", p);
  (void)lg.set_parent("C", "r");
  (void)lg.set_parent("x", "C");
  GraphEdge w;
  w.weight = 1.0f;
  (void)lg.set_edge("p2", "x", w);
  w.weight = 3.0f;
  (void)lg.set_edge("p4", "C", w);
  const auto b = barycenter::barycenter(lg, {"C"});
  EXPECT_FLOAT_EQ(*b[0].barycenter, 4.0f);
  const auto top = sort_subgraph::sort_subgraph(lg, "r", LayoutGraph{}, false);
  // x gives C an inner barycenter of 2 with weight 1, and C's own edge gives 4 with weight 3.
  // Together that is (2 * 1 + 4 * 3) / 4 = 3.5 with weight 4.
  EXPECT_FLOAT_EQ(*top.barycenter, 3.5f);
  EXPECT_FLOAT_EQ(*top.weight, 4.0f);
}

TEST(SortSubgraph, DeepNestingDoesNotRecurse) {
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  std::string parent = "r";
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "c" + std::to_string(i);
    (void)lg.set_parent(id, parent);
    parent = id;
  }
  (void)lg.set_parent("leaf", parent);
  sort_subgraph::SubgraphResult r;
  // 128 KiB over 3000 levels leaves less than 44 bytes per level, too little for one stack frame
  // each. The graph is built outside, so just the call under test runs on the small stack, and the
  // thread is joined before r is read.
  run_on_small_stack(128 * 1024, [&] { r = sort_subgraph::sort_subgraph(lg, "r", LayoutGraph{}, false); });
  EXPECT_EQ(r.vs, Ids{"leaf"});
}

}  // namespace
