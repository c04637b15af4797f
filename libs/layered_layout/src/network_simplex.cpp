/*
 * Improves a node ranking by exchanging edges of a spanning tree. A simplified copy h of the graph
 * gets an initial ranking and a tree t; each round then swaps a tree edge with a negative cut
 * value for the non-tree edge of least slack that reconnects the two halves. Ranks live in h,
 * while t holds the low/lim numbers, parents and cut values, so both must agree before the next
 * search. The caller's graph receives ranks only at the end.
 */
#include "layered_layout/network_simplex.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "layered_layout/feasible_tree.hpp"
#include "layered_layout/rank.hpp"
#include "layered_layout/util.hpp"

namespace layered_layout::layout::rank {

namespace {

const GraphNode kNoNode{};

std::atomic<std::uint64_t> exchanges_made{0};

const GraphNode& tree_label(const LayoutGraph& t, std::string_view id) {
  const GraphNode* node = t.node(id);
  return node ? *node : kNoNode;
}

// Tests subtree membership by number range instead of walking parents: a root with low 1 and lim 3
// contains lim 2 but not lim 4. Missing numbers count as 0.
bool is_descendant(const GraphNode& x, const GraphNode& root) {
  const std::size_t lim = x.lim.value_or(0);
  return root.low.value_or(0) <= lim && lim <= root.lim.value_or(0);
}

// Takes the first negative cut value in edge order, not the most negative; no result ends the
// exchanges.
std::optional<Edge> leave_edge(const LayoutGraph& t) {
  for (const auto& e : t.edges()) {
    const GraphEdge* label = t.edge_with_obj(e);
    if (label && label->cut_value && *label->cut_value < 0.0f) return e;
  }
  return std::nullopt;
}

std::optional<Edge> enter_edge(const LayoutGraph& t, const LayoutGraph& h, const Edge& leaving) {
  std::string_view v = leaving.v;
  std::string_view w = leaving.w;
  // The tree may name the ends in the opposite order, so v and w are first put in the direction of
  // h's edge.
  if (!h.has_edge(v, w)) std::swap(v, w);
  const GraphNode& vl = tree_label(t, v);
  const GraphNode& wl = tree_label(t, w);
  // The end with the smaller lim is the lower one, and its subtree is one half of the split tree.
  // With lims 5 for v and 2 for w, flip is set and w's subtree is used.
  const bool flip = vl.lim && *vl.lim > wl.lim.value_or(0);
  const GraphNode& tail = flip ? wl : vl;

  std::optional<Edge> best;
  std::int32_t best_slack = 0;
  for (const auto& c : h.edges()) {
    // In both cases the two tests keep just the edges running from w's half to v's half, against
    // the leaving edge.
    if (is_descendant(tree_label(t, c.v), tail) != flip) continue;
    if (is_descendant(tree_label(t, c.w), tail) == flip) continue;
    const std::int32_t s = slack(h, c);
    // The strict comparison lets the earliest edge win a tie.
    if (!best || s < best_slack) {
      best = c;
      best_slack = s;
    }
  }
  return best;
}

std::int32_t truncated_min_length(const GraphEdge* label) {
  return util::trunc_i32(label ? label->min_length.value_or(1.0f) : 1.0f);
}

// Re-derives every rank from the root's along the tree edges, which are all tight.
void update_ranks(const LayoutGraph& t, LayoutGraph& h) {
  const auto* first = t.node_labels().front();
  if (!first) return;
  const std::string& root = first->first;
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& [id, node] : t.node_labels()) {
    if (node.tree_parent) children[*node.tree_parent].push_back(id);
  }
  // A node is pushed after its own rank is set, so children build on a final value. The root keeps
  // its rank.
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    auto kids = children.find(p);
    if (kids == children.end()) continue;
    const GraphNode* parent = h.node(p);
    const std::int64_t parent_rank = parent ? parent->rank.value_or(0) : 0;
    for (const auto& c : kids->second) {
      std::int32_t r;
      // With parent rank 5 and minimum length 2, a child pointing at its parent gets 3, and a
      // child the parent points at gets 7.
      if (h.has_edge(c, p)) {
        r = util::add_i32(parent_rank, -std::int64_t{truncated_min_length(h.edge(c, p))});
      } else {
        r = util::add_i32(parent_rank, truncated_min_length(h.edge(p, c)));
      }
      if (GraphNode* node = h.node_mut(c)) node->rank = r;
      stack.push_back(c);
    }
  }
}

}  // namespace

// Caps the rounds so the loop ends even if exchanges cycle: 10 nodes and 12 edges allow 276.
std::size_t max_exchanges(std::size_t nodes, std::size_t edges) { return 8 * (nodes + edges) + 100; }

std::uint64_t network_simplex_exchange_count() noexcept { return exchanges_made.load(std::memory_order_relaxed); }

void network_simplex(LayoutGraph& g) {
  LayoutGraph h = util::simplify(g);
  longest_path(h);
  LayoutGraph t = feasible_tree(h);
  init_low_lim_values(t);
  init_cut_values(t, h);

  const std::size_t budget = max_exchanges(h.node_count(), h.edge_labels().size());
  for (std::size_t round = 0; round < budget; ++round) {
    const std::optional<Edge> leaving = leave_edge(t);
    if (!leaving) break;
    const std::optional<Edge> entering = enter_edge(t, h, *leaving);
    if (!entering) break;
    t.remove_edge(leaving->v, leaving->w);
    (void)t.set_edge(entering->v, entering->w);
    // The next round reads low/lim and cut values from t and slack from h's ranks, so all are
    // refreshed after the swap.
    init_low_lim_values(t);
    init_cut_values(t, h);
    update_ranks(t, h);
    exchanges_made.fetch_add(1, std::memory_order_relaxed);
  }

  for (const auto& [id, node] : h.node_labels()) {
    if (GraphNode* target = g.node_mut(id)) target->rank = node.rank;
  }
}

}  // namespace layered_layout::layout::rank
