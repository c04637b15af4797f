/*
 * Tests how clusters and ranks work together: parent_dummy_chains gives the dummies of a long edge
 * the right cluster as parent, and add_border_segments gives each cluster a left and a right
 * border node on each rank it spans. Cluster spans are set by hand through min_rank and max_rank.
 * The chain tests with edges need normalize::run first, because it splits the long edges and
 * records the chains in the graph label.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/border_segments.hpp>
#include <layered_layout/normalize.hpp>

namespace {

using namespace layered_layout;
using namespace layered_layout::layout;
using Ids = std::vector<std::string>;

LayoutGraph compound() { return LayoutGraph(graph::GraphOption{true, true, true}); }

void set_rank(LayoutGraph& g, const std::string& id, std::int32_t rank) {
  g.set_node(id);
  g.node_mut(id)->rank = rank;
}

void cluster(LayoutGraph& g, const std::string& id, std::int32_t min_rank, std::int32_t max_rank) {
  g.set_node(id);
  g.node_mut(id)->min_rank = min_rank;
  g.node_mut(id)->max_rank = max_rank;
}

// Parents of the chain's dummies, in chain order ("" for top level).
std::vector<std::string> chain_parents(const LayoutGraph& g) {
  // Walks from the first recorded chain's first dummy along its single successor until it meets a
  // real node, the head of the edge. The graph must hold at least one chain, since front() on an
  // empty list is undefined.
  std::vector<std::string> out;
  std::string x = g.graph_label().dummy_chains->front();
  while (g.node(x)->dummy) {
    out.push_back(g.parent(x).value_or(""));
    x = g.successors(x)->front();
  }
  return out;
}

TEST(ParentDummyChains, PathsThroughClusters) {
  struct Case {
    const char* name;
    std::int32_t v_rank, w_rank;
    bool v_in_c, w_in_d;
    Ids expected;
  };
  // An edge from rank 2 to 7 gets dummies on ranks 3, 4, 5 and 6. Leaving C, the first two lie
  // within its span; entering D, the last two do. In the first row the dummies on ranks 2 and 3
  // match the span of C but stay at top level, because neither end belongs to it.
  const Case cases[] = {
      {"top-level ends", 0, 4, false, false, {"", "", ""}},
      {"out of C", 2, 7, true, false, {"C", "C", "", ""}},  // C spans 2..4
      {"into D", 2, 7, false, true, {"", "", "D", "D"}},    // D spans 5..7
  };
  for (const auto& c : cases) {
    LayoutGraph g = compound();
    cluster(g, "C", 2, 4);
    cluster(g, "D", 5, 7);
    set_rank(g, "v", c.v_rank);
    set_rank(g, "w", c.w_rank);
    if (c.v_in_c) (void)g.set_parent("v", "C");
    if (c.w_in_d) (void)g.set_parent("w", "D");
    (void)g.set_edge("v", "w");
    normalize::run(g);
    parent_dummy_chains::parent_dummy_chains(g);
    EXPECT_EQ(chain_parents(g), c.expected) << c.name;
  }
}

TEST(ParentDummyChains, ChainInsideOneClusterAndNoChains) {
  LayoutGraph g = compound();
  cluster(g, "C", 0, 4);
  set_rank(g, "a", 0);
  set_rank(g, "b", 4);
  (void)g.set_parent("a", "C");
  (void)g.set_parent("b", "C");
  (void)g.set_edge("a", "b");
  normalize::run(g);
  parent_dummy_chains::parent_dummy_chains(g);
  EXPECT_EQ(chain_parents(g), (Ids{"C", "C", "C"}));

  // This graph never went through normalize::run, so it has no chains, and the call must leave it
  // as it is.
  LayoutGraph none = compound();
  set_rank(none, "a", 0);
  parent_dummy_chains::parent_dummy_chains(none);
  EXPECT_EQ(none.nodes(), Ids{"a"});
}

TEST(AddBorderSegments, OneChainPerSideAndRank) {
  LayoutGraph g = compound();
  cluster(g, "C", 2, 4);
  set_rank(g, "x", 3);
  (void)g.set_parent("x", "C");
  add_border_segments::add_border_segments(g);
  const GraphNode& c = *g.node("C");
  ASSERT_TRUE(c.border_left && c.border_right);
  EXPECT_EQ(c.border_left->keys(), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(c.border_right->keys(), (std::vector<std::int32_t>{2, 3, 4}));
  for (std::int32_t r = 2; r <= 4; ++r) {
    const std::string& l = *c.border_left->get(r);
    const std::string& rr = *c.border_right->get(r);
    EXPECT_EQ(l.rfind("_bl", 0), 0u);
    EXPECT_EQ(rr.rfind("_br", 0), 0u);
    EXPECT_EQ(*g.node(l)->border_side, BorderSide::Left);
    EXPECT_EQ(*g.node(rr)->border_side, BorderSide::Right);
    EXPECT_EQ(*g.node(l)->rank, r);
    EXPECT_EQ(*g.node(l)->dummy, "border");
    EXPECT_EQ(*g.parent(l), "C");
    // The lowest rank has no border above it; from then on each border is linked to the one before
    // on its own side.
    if (r > 2) {
      EXPECT_TRUE(g.has_edge(*c.border_left->get(r - 1), l));
      EXPECT_TRUE(g.has_edge(*c.border_right->get(r - 1), rr));
    }
  }
  // The member x plus three borders on each side.
  EXPECT_EQ(g.children("C").size(), 7u);
}

TEST(AddBorderSegments, InnerClusterFirstAndRankZero) {
  LayoutGraph g = compound();
  cluster(g, "Outer", 0, 2);
  cluster(g, "Inner", 1, 1);
  (void)g.set_parent("Inner", "Outer");
  set_rank(g, "x", 1);
  (void)g.set_parent("x", "Inner");
  add_border_segments::add_border_segments(g);
  const std::string inner_left = *g.node("Inner")->border_left->get(1);
  // Outer begins at rank 0, so this lookup also shows that a minimum rank of 0 is not taken for an
  // absent one.
  const std::string outer_left = *g.node("Outer")->border_left->get(0);
  const auto nodes = g.nodes();
  // Nodes are listed in insertion order, so an earlier place means that the inner cluster was
  // handled first.
  EXPECT_LT(std::find(nodes.begin(), nodes.end(), inner_left), std::find(nodes.begin(), nodes.end(), outer_left));
}

}  // namespace
