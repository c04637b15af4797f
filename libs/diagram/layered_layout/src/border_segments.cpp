/*
 * Two passes fit the helper nodes of long edges and of clusters into the cluster tree.
 * parent_dummy_chains follows the listed dummy chains from their heads towards the edge's target
 * and parents the nodes it meets to a cluster whose ranks suit them; it reads min_rank and
 * max_rank, so the clusters must be ranked first. add_border_segments then gives a ranked cluster
 * a left and a right border node on each of its ranks, linked downwards into two vertical lines.
 */
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <layered_layout/border_segments.hpp>
#include <layered_layout/util.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout::layout {
namespace {

// Interval of one subtree: `lim` is the node's own post-order number and `low` the smallest number
// inside its subtree. Cluster p holds x, or is x, exactly when p.low <= x.low and x.lim <= p.lim.
struct LowLim {
  std::int32_t low = 0;
  std::int32_t lim = 0;
};

// Post-order numbers of the cluster tree, with an explicit stack so that deep nesting
// cannot exhaust the call stack.
ordered_hashmap::OrderedHashMap<std::string, LowLim> postorder(const LayoutGraph& g) {
  ordered_hashmap::OrderedHashMap<std::string, LowLim> result;
  std::int32_t counter = 0;
  struct Frame {
    std::string id;
    std::vector<std::string> children;
    std::size_t next = 0;
    std::int32_t low = 0;
  };
  for (const auto& top : g.children(graph::ROOT_ID)) {
    std::vector<Frame> stack;
    stack.push_back(Frame{top, g.children(top), 0, counter});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.children.size()) {
        std::string child = f.children[f.next++];
        std::vector<std::string> grandchildren = g.children(child);
        // The push may reallocate the stack and leave `f` dangling, hence the `continue`. A
        // cluster A with leaves a and b ends up as a {0, 0}, b {1, 1}, A {0, 2}.
        stack.push_back(Frame{std::move(child), std::move(grandchildren), 0, counter});
        continue;
      }
      result.insert(f.id, LowLim{f.low, counter});
      counter += 1;
      stack.pop_back();
    }
  }
  return result;
}

using MaybeId = std::optional<std::string>;

}  // namespace

namespace parent_dummy_chains {
void parent_dummy_chains(LayoutGraph& g) {
  const auto po = postorder(g);
  if (!g.graph_label().dummy_chains) return;
  const std::vector<std::string> chains = *g.graph_label().dummy_chains;
  for (const auto& head : chains) {
    const GraphNode* head_node = g.node(head);
    // A chain head always carries its edge; anything else is not a chain to follow.
    if (!head_node || !head_node->chain_edge) continue;
    const Edge edge = *head_node->chain_edge;

    const LowLim* v_num = po.get(edge.v);
    const LowLim* w_num = po.get(edge.w);
    const LowLim vl = v_num ? *v_num : LowLim{};
    const LowLim wl = w_num ? *w_num : LowLim{};
    // The interval an ancestor must cover to hold both ends; an end without numbers counts as {0,
    // 0}.
    const std::int32_t low = std::min(vl.low, wl.low);
    const std::int32_t lim = std::max(vl.lim, wl.lim);

    // Runs from v's parent up to the lowest common ancestor, then down to w's parent: with v in A,
    // w in B and both clusters in P it is A, P, B. An empty entry stands for the top level. The
    // first push keeps the path from being empty, which the clamp on `index` below needs.
    std::vector<MaybeId> path;
    MaybeId p = g.parent(edge.v);
    path.push_back(p);
    while (p) {
      const LowLim* pn = po.get(*p);
      if (!pn) break;
      if (!(pn->low > low || lim > pn->lim)) break;
      p = g.parent(*p);
      path.push_back(p);
    }
    const MaybeId lca = p;

    std::vector<MaybeId> from_w;
    MaybeId q = g.parent(edge.w);
    // This climb meets the clusters innermost first, so they are appended in reverse; the ancestor
    // itself is left out because it already ends `path`.
    while (q != lca) {
      from_w.push_back(q);
      if (!q) break;
      q = g.parent(*q);
    }
    path.insert(path.end(), from_w.rbegin(), from_w.rend());

    auto rank_field = [&](const MaybeId& id, bool max) -> std::int32_t {
      if (!id) return 0;
      const GraphNode* n = g.node(*id);
      if (!n) return 0;
      return (max ? n->max_rank : n->min_rank).value_or(0);
    };

    std::size_t index = 0;
    // `index` moves only forward, first past clusters that end above the dummy's rank, then, from
    // the ancestor on, into clusters that have begun. With A at ranks 1 to 3, P at 0 to 9 and B at
    // 6 to 8, rank 2 stays in A, rank 4 goes to P and rank 6 enters B.
    bool ascending = true;
    std::string x = head;
    while (x != edge.w) {
      const GraphNode* xn = g.node(x);
      if (!xn) break;
      const std::int32_t r = xn->rank.value_or(0);
      if (ascending) {
        while (index < path.size() && path[index] != lca && rank_field(path[index], true) < r) ++index;
        if (index < path.size() && path[index] == lca) ascending = false;
      }
      if (!ascending) {
        while (index + 1 < path.size() && path[index + 1] && rank_field(path[index + 1], false) <= r) ++index;
      }
      const MaybeId& target = path[std::min(index, path.size() - 1)];
      (void)g.set_parent(x, target ? std::optional<std::string_view>(*target) : std::nullopt);
      auto succ = g.successors(x);
      if (!succ || succ->empty()) break;
      x = succ->front();
    }
  }
}
}  // namespace parent_dummy_chains

namespace add_border_segments {
void add_border_node(LayoutGraph& g, BorderSide side, std::string_view prefix, const std::string& cluster,
                     std::int32_t rank) {
  GraphNode label;
  label.rank = rank;
  label.border_side = side;
  const std::string id = util::add_dummy_node(g, "border", std::move(label), prefix);
  // Looked up after the dummy is added, so no pointer into the graph is held across the insertion.
  GraphNode* c = g.node_mut(cluster);
  if (!c) return;
  auto& map = side == BorderSide::Left ? c->border_left : c->border_right;
  if (!map) map = RankIdMap{};
  map->insert(rank, id);
  std::optional<std::string> prev;
  // Links from the border one rank above, which exists only if the caller adds ranks in ascending
  // order. The guard keeps `rank - 1` from overflowing.
  if (rank > std::numeric_limits<std::int32_t>::min()) {
    if (const std::string* above = map->get(rank - 1)) prev = *above;
  }
  if (prev) (void)g.set_edge(*prev, id);
  (void)g.set_parent(id, cluster);
}

void add_border_segments(LayoutGraph& g) {
  struct Frame {
    std::string id;
    std::vector<std::string> children;
    std::size_t next = 0;
  };
  auto visit = [&](const std::string& x) {
    const GraphNode* n = g.node(x);
    if (!n || !n->min_rank) return;
    const std::int32_t min_rank = *n->min_rank;
    const std::int32_t max_rank = n->max_rank.value_or(0);
    GraphNode* nm = g.node_mut(x);
    nm->border_left = RankIdMap{};
    nm->border_right = RankIdMap{};
    // The 64-bit counter lets the loop end even when max_rank is the largest 32-bit value. Ranks 2
    // to 5 give eight border nodes.
    for (std::int64_t r = min_rank; r <= max_rank; ++r) {
      add_border_node(g, BorderSide::Left, "_bl", x, static_cast<std::int32_t>(r));
      add_border_node(g, BorderSide::Right, "_br", x, static_cast<std::int32_t>(r));
    }
  };
  // Post-order walk with an explicit stack: children first, then the node itself.
  for (const auto& top : g.children(graph::ROOT_ID)) {
    std::vector<Frame> stack;
    stack.push_back(Frame{top, g.children(top), 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.children.size()) {
        std::string child = f.children[f.next++];
        // Child lists are read when a frame is pushed, before `visit` adds borders to that
        // cluster, so the new nodes are not walked.
        std::vector<std::string> grandchildren = g.children(child);
        stack.push_back(Frame{std::move(child), std::move(grandchildren), 0});
        continue;
      }
      const std::string id = std::move(f.id);
      stack.pop_back();
      visit(id);
    }
  }
}
}  // namespace add_border_segments

}  // namespace layered_layout::layout
