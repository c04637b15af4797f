/*
 * Builds a spanning tree of tight edges, those with zero slack, over a ranked graph, then computes
 * the low, lim and cut values that the network simplex method works with. feasible_tree comes
 * first and shifts ranks in the graph as it goes. init_low_lim_values then numbers the tree and
 * records parents, which init_cut_values needs to find each node's tree edge. Walks here keep
 * their own stack, so a deep graph does not exhaust the call stack.
 */
#include "layered_layout/feasible_tree.hpp"

#include <string>
#include <vector>

#include "graph/dfs.hpp"
#include "layered_layout/rank.hpp"
#include "layered_layout/util.hpp"

namespace layered_layout::layout::rank {

namespace {

const graph::GraphOption kTreeOptions{false, false, false};

// Adds to the tree, depth first from each tree node, every node reachable over tight
// edges. Walks with an explicit stack.
void tight_tree(LayoutGraph& t, const LayoutGraph& g) {
  // A node in progress: its edges and the index of the next one to look at, so the walk resumes
  // where it left off after a deeper node is done.
  struct Frame {
    std::string node;
    std::vector<Edge> edges;
    std::size_t next = 0;
  };
  auto frame_of = [&](std::string id) {
    auto edges = g.node_edges(id);
    return Frame{std::move(id), edges ? std::move(*edges) : std::vector<Edge>{}, 0};
  };
  std::vector<Frame> stack;
  for (auto& start : t.nodes()) {
    stack.push_back(frame_of(std::move(start)));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.edges.size()) {
        stack.pop_back();
        continue;
      }
      const Edge& e = top.edges[top.next++];
      const std::string& u = e.v == top.node ? e.w : e.v;
      if (!t.has_node(u) && slack(g, e) == 0) {
        t.set_node(u);
        (void)t.set_edge(top.node, u);
        // u refers into top's edge list, and frame_of takes it by value, so it is copied before
        // push_back can move the frames.
        stack.push_back(frame_of(u));  // `top` is not used after this
      }
    }
  }
}

}  // namespace

// Grows the tree from the first node. When no tight edge leads out, the edge of least slack that
// leaves the tree is made tight by shifting the ranks of the whole tree, and the search goes on.
// The ranks in g are changed for good.
LayoutGraph feasible_tree(LayoutGraph& g) {
  LayoutGraph t(kTreeOptions);
  const auto& labels = g.node_labels();
  const std::string start = labels.empty() ? std::string() : labels.front()->first;
  const std::size_t size = g.node_count();
  t.set_node(start);

  tight_tree(t, g);
  while (t.node_count() < size) {
    std::optional<Edge> chosen;
    std::int32_t chosen_slack = 0;
    for (const auto& e : g.edges()) {
      // Equal answers mean both ends are inside or both outside; only an edge that crosses the
      // boundary can extend the tree.
      if (t.has_node(e.v) == t.has_node(e.w)) continue;
      const std::int32_t s = slack(g, e);
      if (!chosen || s < chosen_slack) {
        chosen = e;
        chosen_slack = s;
      }
    }
    if (!chosen) break;  // the rest is not connected to the tree

    // With a slack of 3 the tree moves up by 3 if it holds the tail and down by 3 if it holds the
    // head. Negating in 64 bits avoids overflow at the 32-bit minimum.
    const std::int64_t delta = t.has_node(chosen->v) ? chosen_slack : -std::int64_t{chosen_slack};
    // All tree nodes move by the same amount, so edges inside the tree stay tight.
    for (const auto& id : t.nodes()) {
      if (GraphNode* node = g.node_mut(id)) node->rank = util::add_i32(node->rank.value_or(0), delta);
    }
    const std::size_t before = t.node_count();
    tight_tree(t, g);
    // The shift makes the chosen edge tight, so the tree grows; ranks pinned at the
    // 32-bit limits could keep it from doing so, and the search must still end.
    if (t.node_count() == before) break;
  }
  return t;
}

void init_low_lim_values(LayoutGraph& tree, std::optional<std::string_view> root) {
  std::string start;
  if (root) {
    start = std::string(*root);
  } else if (const auto* first = tree.node_labels().front()) {
    start = first->first;
  }
  VisitedMap visited;
  (void)dfs_assign_low_lim(tree, visited, 1, start, std::nullopt);
}

// lim is a node's number in post-order and low is the smallest lim in its subtree, so a node lies
// below v exactly when its lim is between v's low and lim. A root with two leaves gets (1, 3) as
// low and lim, and the leaves get (1, 1) and (2, 2). Returns the next unused number, here 4.
std::size_t dfs_assign_low_lim(LayoutGraph& tree, VisitedMap& visited, std::size_t next, std::string_view v,
                               std::optional<std::string_view> parent) {
  struct Frame {
    std::string node;
    std::optional<std::string> parent;
    std::size_t low;
    std::vector<std::string> neighbors;
    std::size_t index = 0;
  };
  std::vector<Frame> stack;
  auto push = [&](std::string id, std::optional<std::string> up) {
    visited.insert(id, true);
    auto nbrs = tree.neighbors(id);
    stack.push_back(Frame{std::move(id), std::move(up), next, nbrs ? std::move(*nbrs) : std::vector<std::string>{}});
  };
  push(std::string(v), parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.index < top.neighbors.size()) {
      std::string& u = top.neighbors[top.index++];
      // push can move the frames, so top and u must not be touched after it.
      if (!visited.contains_key(u)) push(std::move(u), top.node);
      continue;
    }
    if (GraphNode* node = tree.node_mut(top.node)) {
      node->low = top.low;
      node->lim = next;
      node->tree_parent = std::move(top.parent);
    }
    ++next;
    stack.pop_back();
  }
  return next;
}

// Works from the leaves up, because a node's cut value is built from those of its children. The
// parents must have been recorded from the same root this walk starts at.
void init_cut_values(LayoutGraph& tree, const LayoutGraph& g) {
  auto order = graph::algo::dfs::dfs(tree, tree.nodes(), "post");
  if (!order || order->empty()) return;
  // The last entry is the root, which has no parent edge to label.
  order->pop_back();
  for (const auto& c : *order) {
    const GraphNode* child = tree.node(c);
    const std::string p = child && child->tree_parent ? *child->tree_parent : std::string();

    const bool child_is_tail = g.has_edge(c, p);
    const GraphEdge* graph_edge = child_is_tail ? g.edge(c, p) : g.edge(p, c);
    float cut = graph_edge ? graph_edge->weight.value_or(0.0f) : GraphEdge{}.weight.value_or(0.0f);

    for (const auto& x : g.node_edges(c).value_or(std::vector<Edge>{})) {
      const bool is_out = x.v == c;
      const std::string& other = is_out ? x.w : x.v;
      if (other == p) continue;
      // True if the edge crosses the cut in the same direction as the tree edge, in which case its
      // weight is added, otherwise subtracted.
      const bool points_to_head = is_out == child_is_tail;
      const GraphEdge* label = g.edge_with_obj(x);
      const float weight = label ? label->weight.value_or(0.0f) : 0.0f;
      cut = points_to_head ? cut + weight : cut - weight;
      // The other end is a child in the tree, so its cut value brings in the rest of its subtree.
      // Take a tree edge from c to p of weight 1 and an edge of weight 2 from child x to c: 1 - 2
      // = -1, and adding x's cut value of 2 gives 1.
      if (const GraphEdge* tree_edge = tree.edge(c, other)) {
        const float other_cut = tree_edge->cut_value.value_or(0.0f);
        cut = points_to_head ? cut - other_cut : cut + other_cut;
      }
    }
    if (GraphEdge* tree_edge = tree.edge_mut(c, p)) tree_edge->cut_value = cut;
  }
}

}  // namespace layered_layout::layout::rank
