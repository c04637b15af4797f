/*
 * Checks the depth-first walk: the order in which nodes come out, the error for an unknown start,
 * undirected edges and a very long chain. The graphs are built from edges alone, since set_edge
 * creates missing ends, and siblings are expected in the order their edges were added.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graph/dfs.hpp>

namespace {

using graph::algo::dfs::dfs;
using Ids = std::vector<std::string>;
using G = graph::graph::Graph<int, int, int>;

// A small tree: a has children b and c, and b has child d.
G sample() {
  G g;
  EXPECT_TRUE(g.set_edge("a", "b"));
  EXPECT_TRUE(g.set_edge("a", "c"));
  EXPECT_TRUE(g.set_edge("b", "d"));
  return g;
}

TEST(Dfs, Orders) {
  struct Case {
    Ids starts;
    std::string order;
    Ids expected;
  };
  // Starts share one visited set: from b then a in post-order, b yields d, b, and a then adds just
  // c and a.
  const Case cases[] = {
      {{"a"}, "post", {"d", "b", "c", "a"}},
      {{"a"}, "pre", {"a", "b", "d", "c"}},
      {{"a"}, "Post", {"a", "b", "d", "c"}},  // any other text is pre-order
      {{"b", "a"}, "post", {"d", "b", "c", "a"}},
      {{"b", "a"}, "pre", {"b", "d", "a", "c"}},
      {{}, "post", {}},
  };
  G g = sample();
  for (const auto& c : cases) {
    auto r = dfs(g, c.starts, c.order);
    ASSERT_TRUE(r) << c.order;
    EXPECT_EQ(*r, c.expected) << c.order;
  }

  // The edge from b back to a meets a visited node, so b finishes first, then a.
  G cycle;
  EXPECT_TRUE(cycle.set_edge("a", "b"));
  EXPECT_TRUE(cycle.set_edge("b", "a"));
  EXPECT_EQ(*dfs(cycle, {"a"}, "post"), (Ids{"b", "a"}));
}

TEST(Dfs, MissingStart) {
  G g = sample();
  // The valid first start gives no partial result.
  auto r = dfs(g, {"a", "zz"}, "post");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Graph does not have node: zz");
}

TEST(Dfs, UndirectedFollowsNeighbours) {
  G g(graph::GraphOption{false, false, false});
  EXPECT_TRUE(g.set_edge("b", "a"));
  EXPECT_TRUE(g.set_edge("b", "c"));
  EXPECT_TRUE(g.set_edge("c", "d"));
  auto r = dfs(g, {"a"}, "post");
  ASSERT_TRUE(r);
  Ids sorted = *r;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(r->back(), "a");
  // The path a-b-c-d is walked to its end before anything is emitted.
  EXPECT_EQ(*r, (Ids{"d", "c", "b", "a"}));
}

// A deep chain must not exhaust the call stack.
TEST(Dfs, LongChainUsesNoRecursion) {
  G g;
  const int n = 100000;
  // Makes n nodes, "0" to "99999", joined by n - 1 edges.
  for (int i = 0; i + 1 < n; ++i) EXPECT_TRUE(g.set_edge(std::to_string(i), std::to_string(i + 1)));
  auto post = dfs(g, {"0"}, "post");
  ASSERT_TRUE(post);
  ASSERT_EQ(post->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(post->front(), std::to_string(n - 1));
  EXPECT_EQ(post->back(), "0");
  auto pre = dfs(g, {"0"}, "pre");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->front(), "0");
  EXPECT_EQ(pre->back(), std::to_string(n - 1));
}

}  // namespace
