/*
 * Ranks nodes and grows a spanning tree of tight edges, then numbers that tree for network
 * simplex. The graph is first copied into index arrays by from_graph or simplified; longest_path
 * can give those starting ranks, and feasible_tree shifts ranks until the tree spans what it can
 * reach. The overload on LayoutGraph wraps this and writes the ranks back. On the resulting tree,
 * init_low_lim_values must run before init_cut_values, which follows the tree_parent links it
 * sets.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <graph/dfs.hpp>
#include <layered_layout/feasible_tree.hpp>
#include <layered_layout/rank.hpp>
#include <layered_layout/util.hpp>

#include "rank_index.hpp"

namespace layered_layout::layout::rank {

namespace index {

namespace {

// Fills the incident lists from tail/head: per node its in-edges, then its out-edges,
// each in edge order, which is the order of the container's per-node edge maps.
void index_edges(RankGraph& g) {
  // One flat array holds the lists of all nodes: node v's in-edges lie in [incident_start[v],
  // out_begin[v]) and its out-edges in [out_begin[v], incident_start[v + 1]). Edges 0->1, 0->2 and
  // 1->2 give starts 0, 2, 4, 6, out_begin 0, 3, 6 and incident 0 1 | 0 2 | 1 2.
  const std::size_t n = g.node_count();
  const std::size_t m = g.edge_count();
  std::vector<Id> in_count(n, 0);
  std::vector<Id> out_count(n, 0);
  for (std::size_t e = 0; e < m; ++e) {
    ++in_count[g.head[e]];
    ++out_count[g.tail[e]];
  }
  g.incident_start.assign(n + 1, 0);
  g.out_begin.assign(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    g.out_begin[v] = g.incident_start[v] + in_count[v];
    g.incident_start[v + 1] = g.out_begin[v] + out_count[v];
  }
  g.incident.assign(g.incident_start[n], 0);
  // Write cursors for each node; the last start is only an end marker, so it gets none. Filling in
  // edge order keeps both halves of a list in edge order.
  std::vector<Id> next_in(g.incident_start.begin(), g.incident_start.end() - 1);
  std::vector<Id> next_out(g.out_begin);
  for (std::size_t e = 0; e < m; ++e) {
    g.incident[next_in[g.head[e]]++] = static_cast<Id>(e);
    g.incident[next_out[g.tail[e]]++] = static_cast<Id>(e);
  }
}

// Node ids and ranks in node order; returns the id-to-index table.
std::unordered_map<std::string_view, Id> index_nodes(const LayoutGraph& g, RankGraph& out) {
  // The keys are views into the graph's own ids, so the graph's nodes must stay put while the
  // table is in use.
  std::unordered_map<std::string_view, Id> index;
  index.reserve(g.node_count());
  out.ids.reserve(g.node_count());
  for (const auto& [id, node] : g.node_labels()) {
    index.emplace(id, static_cast<Id>(out.ids.size()));
    out.ids.emplace_back(id);
    out.rank.push_back(node.rank.value_or(0));
    // Tells a real rank 0 from a missing one, which the line above also stores as 0.
    out.has_rank.push_back(node.rank.has_value());
  }
  return index;
}

void add_edge(RankGraph& g, Id v, Id w, float min_length, float weight) {
  // The arrays grow together so that one edge index fits them all. A length of 1.6 is kept both as
  // 2 and as 1; slack and longest_path use the rounded form.
  g.tail.push_back(v);
  g.head.push_back(w);
  g.rounded_min.push_back(util::round_i32(min_length));
  g.truncated_min.push_back(util::trunc_i32(min_length));
  g.weight.push_back(weight);
}

}  // namespace

std::int32_t RankGraph::slack(Id e) const noexcept {
  // Zero means the edge is tight, a negative result that it is shorter than its minimum: ranks 1
  // and 4 with minimum 2 leave 1. The sum is done in 64 bits and clamped on return.
  const std::int64_t diff = std::int64_t{rank[head[e]]} - rank[tail[e]];
  return util::saturating_cast<std::int32_t>(diff - rounded_min[e]);
}

RankGraph from_graph(const LayoutGraph& g) {
  RankGraph out;
  const auto index = index_nodes(g, out);
  const auto& labels = g.edge_labels();
  // Parallel edges stay separate here, unlike in simplified.
  for (const auto& [edge_id, e] : g.edge_objects()) {
    const GraphEdge* label = labels.get(edge_id);
    add_edge(out, index.at(e.v), index.at(e.w), label ? label->min_length.value_or(1.0f) : 1.0f,
             label ? label->weight.value_or(0.0f) : 0.0f);
  }
  index_edges(out);
  return out;
}

RankGraph simplified(const LayoutGraph& g) {
  RankGraph out;
  const auto index = index_nodes(g, out);
  std::unordered_map<std::uint64_t, Id> merged;
  std::vector<float> min_length;
  const auto& labels = g.edge_labels();
  for (const auto& [edge_id, e] : g.edge_objects()) {
    const Id v = index.at(e.v);
    const Id w = index.at(e.w);
    const GraphEdge& label = *labels.get(edge_id);
    const float label_min = label.min_length.value_or(1.0f);
    const float label_weight = label.weight.value_or(0.0f);
    // The key packs both ends, so 1->2 and 2->1 stay apart and only edges of the same direction
    // merge. Merged edges keep the order in which their pairs first appear; two with minimums 1
    // and 3 and weights 2 and 5 become one with 3 and 7.
    auto [slot, fresh] = merged.try_emplace((std::uint64_t{v} << 32) | w, static_cast<Id>(out.tail.size()));
    if (fresh) {
      // A new merged edge starts from the default label with weight 0.
      out.tail.push_back(v);
      out.head.push_back(w);
      min_length.push_back(std::max(GraphEdge{}.min_length.value_or(1.0f), label_min));
      out.weight.push_back(0.0f + label_weight);
    } else {
      min_length[slot->second] = std::max(min_length[slot->second], label_min);
      out.weight[slot->second] = out.weight[slot->second] + label_weight;
    }
  }
  // Rounding waits until the largest length of each pair is known.
  for (const float m : min_length) {
    out.rounded_min.push_back(util::round_i32(m));
    out.truncated_min.push_back(util::trunc_i32(m));
  }
  index_edges(out);
  return out;
}

// A node's rank is the smallest of head rank minus minimum length over its out-edges, and 0
// without any, so sinks sit at 0 and the rest above them. For a->b->c with minimums 1 and 2, c
// gets 0, b -2 and a -3. The search starts at nodes without in-edges, so a cycle that none of them
// leads to keeps the ranks it had.
void longest_path(RankGraph& g) {
  struct Frame {
    Id node;
    Id next;  // position in `incident`
    std::optional<std::int32_t> best;
  };
  const std::size_t n = g.node_count();
  std::vector<unsigned char> visited(n, 0);
  std::vector<Frame> stack;
  auto push = [&](Id v) {
    visited[v] = 1;
    stack.push_back(Frame{v, g.out_begin[v], std::nullopt});
  };
  // Folds one finished out-edge into the frame's minimum and moves on to the next.
  auto take = [&](Frame& frame, std::int32_t head_rank) {
    const Id e = g.incident[frame.next];
    const std::int32_t value = util::add_i32(head_rank, -std::int64_t{g.rounded_min[e]});
    frame.best = frame.best ? std::min(*frame.best, value) : value;
    ++frame.next;
  };
  for (Id source = 0; source < n; ++source) {
    if (g.out_begin[source] != g.incident_start[source] || visited[source]) continue;  // has in-edges
    push(source);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < g.incident_start[top.node + 1]) {
        const Id head = g.head[g.incident[top.next]];
        if (visited[head]) {
          take(top, g.rank[head]);  // done already, or on the current path
        } else {
          // `next` is not advanced here: it still names this edge when the head is finished, and
          // the `take` after the pop uses it then.
          push(head);
        }
        continue;
      }
      const std::int32_t r = top.best.value_or(0);
      g.rank[top.node] = r;
      g.has_rank[top.node] = 1;
      stack.pop_back();
      if (!stack.empty()) take(stack.back(), r);
    }
  }
}

namespace {

// Adds to the tree, depth first from each node the tree had when called, every node
// reachable over tight edges.
void tight_tree(TightTree& t, const RankGraph& g) {
  struct Frame {
    Id node;
    Id next;  // position in `incident`
  };
  std::vector<Frame> stack;
  // Fixed up front because `nodes` grows during the loop; nodes added here are explored through
  // the stack. The earlier ones are scanned again because a shift changes the slack of edges
  // leaving the tree.
  const std::size_t starts = t.nodes.size();
  for (std::size_t i = 0; i < starts; ++i) {
    const Id start = t.nodes[i];
    stack.push_back(Frame{start, g.incident_start[start]});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == g.incident_start[top.node + 1]) {
        stack.pop_back();
        continue;
      }
      const Id e = g.incident[top.next++];
      // Edges are followed both ways. A self edge yields the node itself, which is already a
      // member.
      const Id u = g.tail[e] == top.node ? g.head[e] : g.tail[e];
      if (!t.member[u] && g.slack(e) == 0) {
        t.member[u] = 1;
        t.nodes.push_back(u);
        // Stored as (known node, new node), so the first end of each pair is in the tree before
        // the pair is listed.
        t.edges.emplace_back(top.node, u);
        stack.push_back(Frame{u, g.incident_start[u]});  // `top` is not used after this
      }
    }
  }
}

}  // namespace

TightTree feasible_tree(RankGraph& g) {
  TightTree t;
  const std::size_t size = g.node_count();
  t.member.assign(size, 0);
  if (size == 0) return t;
  t.nodes.push_back(0);
  t.member[0] = 1;

  tight_tree(t, g);
  while (t.nodes.size() < size) {
    Id chosen = kNone;
    std::int32_t chosen_slack = 0;
    for (Id e = 0; e < g.edge_count(); ++e) {
      // Only edges with exactly one end in the tree can extend it; among equal slacks the first
      // edge wins.
      if (t.member[g.tail[e]] == t.member[g.head[e]]) continue;
      const std::int32_t s = g.slack(e);
      if (chosen == kNone || s < chosen_slack) {
        chosen = e;
        chosen_slack = s;
      }
    }
    if (chosen == kNone) break;  // the rest is not connected to the tree

    // Moves the whole tree so that the chosen edge becomes tight, while edges inside keep their
    // slack. With the tail in the tree at rank 0, the head at 5 and minimum 1, the slack is 4 and
    // the tree moves by +4; with the head inside it moves the other way. Widening before the minus
    // sign avoids overflow at the 32-bit minimum.
    const std::int64_t delta = t.member[g.tail[chosen]] ? chosen_slack : -std::int64_t{chosen_slack};
    for (const Id v : t.nodes) {
      g.rank[v] = util::add_i32(g.rank[v], delta);
      g.has_rank[v] = 1;
    }
    const std::size_t before = t.nodes.size();
    tight_tree(t, g);
    // The shift makes the chosen edge tight, so the tree grows; ranks pinned at the
    // 32-bit limits could keep it from doing so, and the search must still end.
    if (t.nodes.size() == before) {
      t.stuck = true;
      break;
    }
  }
  return t;
}

}  // namespace index

LayoutGraph feasible_tree(LayoutGraph& g) {
  index::RankGraph compact = index::from_graph(g);
  const index::TightTree tree = index::feasible_tree(compact);

  LayoutGraph t(graph::GraphOption{false, false, false});
  // An empty graph still gives a one-node tree, of the empty id.
  t.set_node(tree.nodes.empty() ? std::string_view() : compact.ids[tree.nodes.front()]);
  for (const auto& [v, u] : tree.edges) {
    t.set_node(compact.ids[u]);
    (void)t.set_edge(compact.ids[v], compact.ids[u]);
  }
  // Ranks changed only in the compact copy until now. Nodes the tree did not reach keep the rank
  // they had in `g`.
  for (const index::Id v : tree.nodes) {
    if (compact.has_rank[v]) g.node_mut(compact.ids[v])->rank = compact.rank[v];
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

// Numbers the nodes in post-order from `next` and returns the first unused number. `low` is the
// counter on entry and `lim` on exit, so b lies in a's subtree when a.low <= b.lim <= a.lim. The
// path a-b-c rooted at a with `next` 1 gives c (1, 1), b (1, 2), a (1, 3) and returns 4. Nodes
// already in `visited` are skipped.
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
  // Both arguments are taken by value: callers pass strings held in the stack's top frame, which
  // the push may move.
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

void init_cut_values(LayoutGraph& tree, const LayoutGraph& g) {
  auto order = graph::algo::dfs::dfs(tree, tree.nodes(), "post");
  if (!order || order->empty()) return;
  // The root comes last in post-order and has no edge to a parent. The others are handled children
  // first, because a node's cut value builds on those of the tree edges below it.
  order->pop_back();
  for (const auto& c : *order) {
    const GraphNode* child = tree.node(c);
    const std::string p = child && child->tree_parent ? *child->tree_parent : std::string();

    // Tree edges carry no usable direction here, so the graph is asked which way the edge between
    // child and parent runs.
    const bool child_is_tail = g.has_edge(c, p);
    const GraphEdge* graph_edge = child_is_tail ? g.edge(c, p) : g.edge(p, c);
    float cut = graph_edge ? graph_edge->weight.value_or(0.0f) : GraphEdge{}.weight.value_or(0.0f);

    for (const auto& x : g.node_edges(c).value_or(std::vector<Edge>{})) {
      const bool is_out = x.v == c;
      const std::string& other = is_out ? x.w : x.v;
      // The edge to the parent supplied the starting value of `cut` already.
      if (other == p) continue;
      // True when the edge runs relative to c as the tree edge does, out of c if c is the tail and
      // into c if it is the head; such edges add weight, the others subtract it.
      const bool points_to_head = is_out == child_is_tail;
      const GraphEdge* label = g.edge_with_obj(x);
      const float weight = label ? label->weight.value_or(0.0f) : 0.0f;
      cut = points_to_head ? cut + weight : cut - weight;
      // A tree edge to a child brings in the edges that cross further down, with its own weight
      // cancelling out. Take a->b, b->c and a->c, each of weight 1, and the tree a-b-c rooted at
      // a: b-c gets 1 + 1 = 2, and a-b gets 1 - 1 + 2 = 2, the weight of a->b plus a->c.
      if (const GraphEdge* tree_edge = tree.edge(c, other)) {
        const float other_cut = tree_edge->cut_value.value_or(0.0f);
        cut = points_to_head ? cut - other_cut : cut + other_cut;
      }
    }
    if (GraphEdge* tree_edge = tree.edge_mut(c, p)) tree_edge->cut_value = cut;
  }
}

}  // namespace layered_layout::layout::rank
