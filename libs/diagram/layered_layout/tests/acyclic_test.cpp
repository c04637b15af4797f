/*
 * Tests that acyclic::run breaks cycles by replacing an edge with a reversed one, and that
 * acyclic::undo brings the original edges back. The graphs are small and built from edge lists,
 * apart from one very long cycle that checks stack use. Several checks index into edges(), so they
 * also pin the edge order: a reversed edge is taken out and added again, which puts it behind the
 * untouched ones.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/acyclic.hpp>
#include <layered_layout/util.hpp>

namespace {

using namespace layered_layout;
namespace acyclic = layered_layout::layout::acyclic;
using Edges = std::vector<Edge>;

// Weights count up from 1 in insertion order, so the closing edge of the triangle carries 3 and
// can be recognised after it is turned round.
LayoutGraph graph_of(const std::vector<std::pair<std::string, std::string>>& edges) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  for (const auto& [v, w] : edges) {
    GraphEdge label;
    label.weight = static_cast<float>(g.edges().size() + 1);  // tells the edges apart
    (void)g.set_edge(v, w, label);
  }
  return g;
}

// Checks only the shape, "rev" plus some suffix, so the tests don't depend on which suffix an edge
// gets.
bool is_rev_name(const std::optional<std::string>& name) {
  return name && name->starts_with("rev") && name->size() > 3;
}

TEST(Acyclic, AcyclicGraphUnchanged) {
  LayoutGraph g = graph_of({{"a", "b"}, {"b", "c"}, {"a", "c"}});
  const LayoutGraph before = g;
  acyclic::run(g);
  acyclic::undo(g);
  EXPECT_EQ(g.edges(), before.edges());
  EXPECT_EQ(g.edge_labels(), before.edge_labels());
}

TEST(Acyclic, TriangleReversesClosingEdge) {
  LayoutGraph g = graph_of({{"a", "b"}, {"b", "c"}, {"c", "a"}});
  acyclic::run(g);
  Edges edges = g.edges();
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], (Edge{"a", "b", std::nullopt}));
  EXPECT_EQ(edges[1], (Edge{"b", "c", std::nullopt}));
  // The edge c->a now runs a->c, with its label kept and the reversed flag set.
  EXPECT_EQ(edges[2].v, "a");
  EXPECT_EQ(edges[2].w, "c");
  EXPECT_TRUE(is_rev_name(edges[2].name));
  const GraphEdge& label = *g.edge_with_obj(edges[2]);
  EXPECT_EQ(label.reversed, std::optional<bool>(true));
  EXPECT_EQ(label.forward_name, std::nullopt);
  EXPECT_EQ(label.weight, std::optional<float>(3));

  acyclic::undo(g);
  edges = g.edges();
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[2], (Edge{"c", "a", std::nullopt}));
  const GraphEdge& restored = *g.edge("c", "a");
  EXPECT_EQ(restored.reversed, std::nullopt);
  EXPECT_EQ(restored.forward_name, std::nullopt);
  EXPECT_EQ(restored.weight, std::optional<float>(3));
}

TEST(Acyclic, TwoCycleAndSelfLoop) {
  LayoutGraph g = graph_of({{"a", "b"}, {"b", "a"}, {"c", "c"}});
  acyclic::run(g);
  Edges edges = g.edges();
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], (Edge{"a", "b", std::nullopt}));
  // Reversing b->a yields a second a->b, which can live beside the first only because it has a
  // name. A self loop reads the same both ways but is still renamed and flagged like the others.
  EXPECT_EQ(edges[1].v + edges[1].w, "ab");
  EXPECT_TRUE(is_rev_name(edges[1].name));
  EXPECT_EQ(edges[2].v + edges[2].w, "cc");
  EXPECT_TRUE(is_rev_name(edges[2].name));
  EXPECT_NE(edges[1].name, edges[2].name);
  acyclic::undo(g);
  EXPECT_EQ(g.edges(), (Edges{{"a", "b", std::nullopt}, {"b", "a", std::nullopt}, {"c", "c", std::nullopt}}));
}

TEST(Acyclic, NamedBackEdgeKeepsItsName) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  (void)g.set_edge("a", "b");
  (void)g.set_edge("b", "a", GraphEdge{}, "back");
  acyclic::run(g);
  EXPECT_FALSE(g.has_edge("b", "a", "back"));
  Edges edges = g.edges();
  ASSERT_EQ(edges.size(), 2u);
  // The reversed edge needs a name of its own, so the old one waits in forward_name until undo
  // puts it back.
  EXPECT_EQ(g.edge_with_obj(edges[1])->forward_name, std::optional<std::string>("back"));
  acyclic::undo(g);
  EXPECT_EQ(g.edges(), (Edges{{"a", "b", std::nullopt}, {"b", "a", "back"}}));
}

TEST(Acyclic, GreedyKeepsCyclesSilently) {
  // Only the exact text "greedy" selects the method that leaves the cycle in place; the other two
  // spellings still get b->a reversed.
  for (const char* method : {"greedy", "Greedy", "greedy "}) {
    SCOPED_TRACE(method);
    LayoutGraph g = graph_of({{"a", "b"}, {"b", "a"}});
    g.graph_label_mut().acyclic_method = method;
    testing::internal::CaptureStdout();
    acyclic::run(g);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const bool greedy = std::string(method) == "greedy";
    EXPECT_EQ(g.has_edge("b", "a"), greedy);
  }
}

// A path much longer than any call stack could hold, closed into one big cycle.
TEST(Acyclic, LongCycleUsesNoRecursion) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  const int n = 50000;
  // The modulo makes the last edge run from 49999 to 0, which closes the cycle.
  for (int i = 0; i < n; ++i) (void)g.set_edge(std::to_string(i), std::to_string((i + 1) % n));
  acyclic::run(g);
  Edges edges = g.edges();
  ASSERT_EQ(edges.size(), static_cast<std::size_t>(n));
  // Only this closing edge is turned round, so it ends up last, as 0->49999.
  EXPECT_EQ(edges.back().v, "0");
  EXPECT_EQ(edges.back().w, std::to_string(n - 1));
  EXPECT_TRUE(g.edge_with_obj(edges.back())->reversed.value_or(false));
}

}  // namespace
