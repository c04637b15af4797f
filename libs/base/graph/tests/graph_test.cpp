/*
 * Tests the labelled `Graph` and the edge id functions through their public calls. Much of it pins
 * order: nodes, edges and children are listed as they were added, removal keeps the rest in place,
 * and what is added again goes last. Other tests cover rejected calls, which must leave the graph
 * unchanged, and copies, which must share no adjacency with their source. ASSERT guards results
 * that later lines depend on.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graph/graph.hpp>

namespace {

using graph::Edge;
using graph::GraphOption;
using graph::ROOT_ID;
using Ids = std::vector<std::string>;
using StrGraph = graph::graph::Graph<std::string, std::string, std::string>;

// The options are, in order, directed, multigraph and compound.
StrGraph directed_multi() { return StrGraph(GraphOption{true, true, false}); }
// The two unset options keep their defaults, so this graph is directed and takes no named edges.
StrGraph compound() { return StrGraph(GraphOption{std::nullopt, std::nullopt, true}); }

TEST(EdgeIds, Table) {
  struct Case {
    bool directed;
    std::string v, w;
    std::optional<std::string> name;
    std::string id;
  };
  // Ids ending in a zero byte need the explicit length 5, as a plain C string would stop before
  // that byte. The literals are split after \x01 because a following a or b would be read as
  // another hex digit. In the last case "a" sorts before "ab", being its prefix.
  const Case cases[] = {
      {true, "a", "b", std::nullopt,
       std::string("a\x01"
                   "b\x01\0",
                   5)},
      {true, "a", "b", "x",
       "a\x01"
       "b\x01x"},
      {true, "a", "b", "",
       "a\x01"
       "b\x01"},
      {true, "b", "a", std::nullopt,
       std::string("b\x01"
                   "a\x01\0",
                   5)},
      {false, "b", "a", std::nullopt,
       std::string("a\x01"
                   "b\x01\0",
                   5)},
      {false, "ab", "a", "n",
       "a\x01"
       "ab\x01n"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> name;
    if (c.name) name = *c.name;
    EXPECT_EQ(graph::edge_args_to_id(c.directed, c.v, c.w, name), c.id) << c.v << c.w;
    Edge obj = graph::edge_args_to_obj(c.directed, c.v, c.w, name);
    // The object's ends are already in order, so building the id again must give the same text.
    EXPECT_EQ(graph::edge_obj_to_id(c.directed, obj), c.id);
  }
  EXPECT_EQ(graph::edge_args_to_obj(false, "b", "a"), (Edge{"a", "b", std::nullopt}));
  EXPECT_EQ(ROOT_ID, std::string(1, '\0'));
}

TEST(Graph, DefaultsAndNonCompound) {
  StrGraph g;
  EXPECT_TRUE(g.is_directed());
  EXPECT_FALSE(g.is_multigraph());
  EXPECT_FALSE(g.is_compound());
  g.set_node("b", "B").set_node("a");
  EXPECT_EQ(g.parent("b"), std::nullopt);
  // Without hierarchy every node counts as a child of the root, in insertion order.
  EXPECT_EQ(g.children(ROOT_ID), (Ids{"b", "a"}));
  EXPECT_EQ(g.children("b"), Ids{});
  auto r = g.set_parent("b", "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot set parent in a non-compound graph");
  EXPECT_EQ(g.set_parent("b").error().message, "Cannot set parent in a non-compound graph");
  EXPECT_EQ(*g.node("a"), "");  // default label
}

TEST(Graph, SetNodeKeepsOrReplacesLabel) {
  StrGraph g;
  g.set_node("a", "one").set_node("b", "two");
  // Without a label the call leaves an existing node's label alone.
  g.set_node("a");
  EXPECT_EQ(*g.node("a"), "one");
  g.set_node("a", "three");
  EXPECT_EQ(*g.node("a"), "three");
  // Replacing a label does not move the node in the order.
  EXPECT_EQ(g.nodes(), (Ids{"a", "b"}));
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.node("zz"), nullptr);
}

TEST(Graph, SetEdgeCreatesEndsAndReplacesLabel) {
  StrGraph g;
  ASSERT_TRUE(g.set_edge("a", "b"));
  EXPECT_EQ(g.nodes(), (Ids{"a", "b"}));
  ASSERT_NE(g.edge("a", "b"), nullptr);
  EXPECT_EQ(*g.edge("a", "b"), "");
  ASSERT_TRUE(g.set_edge("c", "d", "cd"));
  ASSERT_TRUE(g.set_edge("a", "b", "ab"));
  EXPECT_EQ(*g.edge("a", "b"), "ab");
  // The edge a-b got a new label after c-d was added, yet keeps its first place.
  EXPECT_EQ(g.edges(), (std::vector<Edge>{{"a", "b", std::nullopt}, {"c", "d", std::nullopt}}));
  EXPECT_FALSE(g.has_edge("b", "a"));

  auto r = g.set_edge("x", "y", "l", "name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot set a named edge when isMultigraph = false");
  // The named edge is refused before its ends are created, so neither x nor y may exist.
  EXPECT_FALSE(g.has_node("x"));
  EXPECT_FALSE(g.has_node("y"));
}

TEST(Graph, MultigraphNamedEdges) {
  StrGraph g = directed_multi();
  // No name, the name "x" and the empty name are three separate edges between the same nodes.
  ASSERT_TRUE(g.set_edge("a", "b", "plain"));
  ASSERT_TRUE(g.set_edge("a", "b", "named", "x"));
  ASSERT_TRUE(g.set_edge("a", "b", "empty", ""));
  EXPECT_EQ(g.edges().size(), 3u);
  EXPECT_EQ(*g.edge("a", "b"), "plain");
  EXPECT_EQ(*g.edge("a", "b", "x"), "named");
  EXPECT_EQ(*g.edge("a", "b", ""), "empty");
  EXPECT_EQ(*g.edge_with_obj(Edge{"a", "b", "x"}), "named");
  EXPECT_EQ(g.successors("a"), (Ids{"b"}));
  g.remove_edge("a", "b");
  g.remove_edge("a", "b", "");
  // Two of three parallel edges are gone, so the neighbour count is 1 and b is still a successor.
  // Removing "x" takes it to 0.
  EXPECT_EQ(g.successors("a"), (Ids{"b"}));
  EXPECT_EQ(g.predecessors("b"), (Ids{"a"}));
  g.remove_edge("a", "b", "x");
  EXPECT_EQ(g.successors("a"), Ids{});
  EXPECT_EQ(g.predecessors("b"), Ids{});
  EXPECT_TRUE(g.edges().empty());
}

TEST(Graph, Undirected) {
  StrGraph g(GraphOption{false, std::nullopt, std::nullopt});
  ASSERT_TRUE(g.set_edge("b", "a", "l"));
  // The edge was set from b to a but is stored with its ends in byte order. The node list below
  // still follows the call, b before a.
  EXPECT_EQ(g.edges(), (std::vector<Edge>{{"a", "b", std::nullopt}}));
  EXPECT_EQ(*g.edge("a", "b"), "l");
  EXPECT_EQ(*g.edge("b", "a"), "l");
  EXPECT_EQ(g.successors("a"), (Ids{"b"}));
  EXPECT_EQ(g.predecessors("b"), (Ids{"a"}));
  EXPECT_EQ(g.neighbors("a"), (Ids{"b"}));
  // The edge is stored as a to b, so b finds a through its predecessors, and a finds b through its
  // successors.
  EXPECT_EQ(g.neighbors("b"), (Ids{"a"}));
  EXPECT_EQ(g.nodes(), (Ids{"b", "a"}));
  g.remove_edge("b", "a");
  EXPECT_TRUE(g.edges().empty());
  for (const char* id : {"a", "b"}) {
    // Removal has to clear both ends, whichever way round the edge was named.
    EXPECT_EQ(g.neighbors(id), Ids{});
    EXPECT_EQ(g.node_edges(id), std::vector<Edge>{});
  }
}

TEST(Graph, RemoveEdgeIsStable) {
  StrGraph g;
  EXPECT_TRUE(g.set_edge("a", "b"));
  EXPECT_TRUE(g.set_edge("b", "c"));
  EXPECT_TRUE(g.set_edge("c", "d"));
  g.remove_edge("b", "c");
  EXPECT_EQ(g.edges(), (std::vector<Edge>{{"a", "b", std::nullopt}, {"c", "d", std::nullopt}}));
  // An edge that is added again counts as new and goes last, not back to its old place.
  EXPECT_TRUE(g.set_edge("b", "c"));
  EXPECT_EQ(g.edges().back(), (Edge{"b", "c", std::nullopt}));
  g.remove_edge("x", "y");  // absent: nothing happens
  EXPECT_EQ(g.edges().size(), 3u);
}

TEST(Graph, CompoundParents) {
  StrGraph g = compound();
  ASSERT_TRUE(g.set_parent("c", "p"));
  // The parent is created before the child, though the call names the child first.
  EXPECT_EQ(g.nodes(), (Ids{"p", "c"}));
  EXPECT_EQ(g.children(ROOT_ID), (Ids{"p"}));
  EXPECT_EQ(g.children("p"), (Ids{"c"}));
  EXPECT_EQ(g.parent("c"), std::optional<std::string>("p"));
  EXPECT_EQ(g.parent("p"), std::nullopt);
  EXPECT_EQ(g.parent("nope"), std::nullopt);

  // c is already under p, so the reverse would close a loop. The next call covers a node as its
  // own parent, and both must leave the children as they were.
  auto r = g.set_parent("p", "c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Setting c as parent of p would create a cycle");
  EXPECT_EQ(g.set_parent("c", "c").error().message, "Setting c as parent of c would create a cycle");
  EXPECT_EQ(g.children("p"), (Ids{"c"}));

  // Setting the current parent again moves the node to the end of the children.
  EXPECT_TRUE(g.set_parent("d", "p"));
  EXPECT_EQ(g.children("p"), (Ids{"c", "d"}));
  EXPECT_TRUE(g.set_parent("c", "p"));
  EXPECT_EQ(g.children("p"), (Ids{"d", "c"}));

  // Naming the root as parent moves a node to the top level without making the
  // root a node.
  ASSERT_TRUE(g.set_parent("d", ROOT_ID));
  EXPECT_FALSE(g.has_node(ROOT_ID));
  EXPECT_EQ(g.parent("d"), std::nullopt);
  // d joins the end of the root's list, after p.
  EXPECT_EQ(g.children(ROOT_ID), (Ids{"p", "d"}));
  ASSERT_TRUE(g.set_parent("d", "p"));

  g.remove_node("p");  // its children "c", "d" move to the end of the top level
  EXPECT_EQ(g.children(ROOT_ID), (Ids{"c", "d"}));
  EXPECT_EQ(g.parent("c"), std::nullopt);
  EXPECT_EQ(g.children("p"), Ids{});
  EXPECT_FALSE(g.has_node("p"));
}

// Builds a chain of 20000 levels from the top down. Each node is still childless when it gets its
// parent, so the cycle check skips its walk up; walking each time would take about 200 million
// steps.
TEST(Graph, DeepHierarchy) {
  StrGraph g = compound();
  const int n = 20000;
  for (int i = 1; i < n; ++i) ASSERT_TRUE(g.set_parent("c" + std::to_string(i), "c" + std::to_string(i - 1)));
  const std::string deepest = "c" + std::to_string(n - 1);
  // c0 does have children, so here the check climbs the whole chain from the deepest node to c0.
  EXPECT_EQ(g.set_parent("c0", deepest).error().message,
            "Setting " + deepest + " as parent of c0 would create a cycle");
  EXPECT_EQ(g.set_parent("c5", "c9").error().message, "Setting c9 as parent of c5 would create a cycle");
  // c9 leaves c8 and takes its own subtree along, so c8 ends up without children.
  ASSERT_TRUE(g.set_parent("c9", "c0"));  // moving up is fine
  EXPECT_EQ(g.children("c0"), (Ids{"c1", "c9"}));
  EXPECT_EQ(g.children("c8"), Ids{});
}

// Four of the five edges touch a: the self-loop, two parallel edges to b and one from c. Only b to
// c remains, and the label count shows that the labels went with their edges.
TEST(Graph, RemoveNodeWithSelfLoop) {
  StrGraph g = directed_multi();
  EXPECT_TRUE(g.set_edge("a", "a"));
  EXPECT_TRUE(g.set_edge("a", "b"));
  EXPECT_TRUE(g.set_edge("c", "a"));
  EXPECT_TRUE(g.set_edge("b", "c"));
  EXPECT_TRUE(g.set_edge("a", "b", std::nullopt, "n"));
  g.remove_node("a");
  EXPECT_EQ(g.nodes(), (Ids{"b", "c"}));
  EXPECT_EQ(g.edges(), (std::vector<Edge>{{"b", "c", std::nullopt}}));
  EXPECT_EQ(g.successors("c"), Ids{});
  EXPECT_EQ(g.predecessors("b"), Ids{});
  EXPECT_EQ(g.successors("b"), (Ids{"c"}));
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.edge_labels().size(), 1u);
  g.remove_node("a");  // absent: nothing happens
  EXPECT_EQ(g.node_count(), 2u);
}

// An unknown id gives none, which differs from the empty list of a known node without edges.
// children() is the exception and gives an empty list.
TEST(Graph, QueriesOnMissingIds) {
  StrGraph g;
  g.set_node("a");
  EXPECT_EQ(g.predecessors("x"), std::nullopt);
  EXPECT_EQ(g.successors("x"), std::nullopt);
  EXPECT_EQ(g.neighbors("x"), std::nullopt);
  EXPECT_EQ(g.in_edges("x"), std::nullopt);
  EXPECT_EQ(g.out_edges("x"), std::nullopt);
  EXPECT_EQ(g.node_edges("x"), std::nullopt);
  EXPECT_EQ(g.children("x"), Ids{});
}

TEST(Graph, EdgeListsAndSources) {
  StrGraph g = directed_multi();
  g.set_node("s");
  EXPECT_TRUE(g.set_edge("a", "b", "ab1"));
  EXPECT_TRUE(g.set_edge("b", "a", "ba"));
  EXPECT_TRUE(g.set_edge("a", "b", "ab2", "2"));
  EXPECT_TRUE(g.set_edge("c", "b"));
  EXPECT_TRUE(g.set_edge("a", "a"));
  using Es = std::vector<Edge>;
  // Parallel edges are listed separately, in the order they were added.
  EXPECT_EQ(g.in_edges("b"), (Es{{"a", "b", std::nullopt}, {"a", "b", "2"}, {"c", "b", std::nullopt}}));
  EXPECT_EQ(g.in_edges("b", "a"), (Es{{"a", "b", std::nullopt}, {"a", "b", "2"}}));
  EXPECT_EQ(g.out_edges("a", "b"), (Es{{"a", "b", std::nullopt}, {"a", "b", "2"}}));
  // The in-edge from b comes first, although the plain edge from a to b was added before it.
  EXPECT_EQ(g.node_edges("a", "b"), (Es{{"b", "a", std::nullopt}, {"a", "b", std::nullopt}, {"a", "b", "2"}}));
  auto all = *g.node_edges("a");
  // The self-loop is both an in-edge and an out-edge of a, so it is counted twice.
  EXPECT_EQ(std::count(all.begin(), all.end(), Edge{"a", "a", std::nullopt}), 2);
  // s has no edges at all and c has just an outgoing one; a and b both have incoming edges.
  EXPECT_EQ(g.sources(), (Ids{"s", "c"}));
  // b is both predecessor and successor of a but is listed once, and a is there through its
  // self-loop.
  EXPECT_EQ(g.neighbors("a"), (Ids{"b", "a"}));

  StrGraph cyc;
  EXPECT_TRUE(cyc.set_edge("x", "y"));
  EXPECT_TRUE(cyc.set_edge("y", "x"));
  // On a cycle each node has an incoming edge, so none is a source.
  EXPECT_TRUE(cyc.sources().empty());
}

TEST(Graph, CopyIsDeep) {
  StrGraph g = compound();
  EXPECT_TRUE(g.set_parent("c", "p"));
  EXPECT_TRUE(g.set_edge("c", "d", "cd"));
  // Both sides change after the copy: the copy loses a node, and the original gets a new label on
  // an edge the copy no longer has.
  StrGraph copy = g;
  copy.remove_node("c");
  *g.edge_mut("c", "d") = "changed";
  EXPECT_EQ(g.nodes(), (Ids{"p", "c", "d"}));
  EXPECT_EQ(copy.nodes(), (Ids{"p", "d"}));
  EXPECT_EQ(copy.edges().size(), 0u);
  EXPECT_EQ(g.children("p"), (Ids{"c"}));
}

// A copy (and an assigned copy) keeps each node's edge lists in their order, and
// neither graph sees the other's later changes; a moved graph keeps working.
TEST(Graph, CopiedAdjacencyIsIndependent) {
  StrGraph g = directed_multi();
  EXPECT_TRUE(g.set_edge("a", "b"));
  EXPECT_TRUE(g.set_edge("a", "c"));
  EXPECT_TRUE(g.set_edge("a", "b", std::nullopt, "x"));
  EXPECT_TRUE(g.set_edge("a", "a"));
  // Removing and adding a-c again makes the edge order a-b, a-b named x, a-a, a-c, which the
  // copies must reproduce.
  g.remove_edge("a", "c");
  EXPECT_TRUE(g.set_edge("a", "c"));  // now after the named edge
  const std::vector<Edge> out = *g.out_edges("a");
  const std::vector<Edge> node_edges = *g.node_edges("a");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.back().w, "c");

  StrGraph copy = g;
  StrGraph assigned = directed_multi();
  // Gives the target content of its own, which the assignment must replace completely.
  EXPECT_TRUE(assigned.set_edge("q", "r"));
  assigned = copy;
  g.remove_node("b");
  g.remove_edge("a", "a");
  // g has since lost b and the self-loop, so entries still pointing into g's edges would show up
  // here.
  for (const StrGraph* h : {&copy, &assigned}) {
    EXPECT_EQ(*h->out_edges("a"), out);
    EXPECT_EQ(*h->node_edges("a"), node_edges);
    EXPECT_EQ(h->in_edges("b")->size(), 2u);
  }
  // Of the four out-edges, two went with b and one was the self-loop, leaving a-c.
  EXPECT_EQ(g.out_edges("a")->size(), 1u);
  // All four edges start at a, so the copy loses them all while `assigned` keeps its four.
  copy.remove_node("a");
  EXPECT_TRUE(copy.edges().empty());
  EXPECT_EQ(assigned.edges().size(), 4u);

  StrGraph moved = std::move(assigned);
  // Removing an edge follows the adjacency entries to the stored edge, so it shows that they still
  // match after the move. The plain a-b edge remains, hence a is still a predecessor of b and
  // three out-edges are left.
  moved.remove_edge("a", "b", "x");
  EXPECT_EQ(moved.predecessors("b"), std::optional<Ids>(Ids{"a"}));
  EXPECT_EQ(moved.out_edges("a")->size(), 3u);
}

}  // namespace
