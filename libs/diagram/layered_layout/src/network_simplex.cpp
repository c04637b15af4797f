#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <layered_layout/feasible_tree.hpp>
#include <layered_layout/network_simplex.hpp>
#include <layered_layout/rank.hpp>
#include <layered_layout/util.hpp>

#include "rank_index.hpp"

namespace layered_layout::layout::rank {

namespace {

const GraphNode kNoNode{};

std::atomic<std::uint64_t> exchanges_made{0};

const GraphNode& tree_label(const LayoutGraph& t, std::string_view id) {
  const GraphNode* node = t.node(id);
  return node ? *node : kNoNode;
}

bool is_descendant(const GraphNode& x, const GraphNode& root) {
  const std::size_t lim = x.lim.value_or(0);
  return root.low.value_or(0) <= lim && lim <= root.lim.value_or(0);
}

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
  if (!h.has_edge(v, w)) std::swap(v, w);
  const GraphNode& vl = tree_label(t, v);
  const GraphNode& wl = tree_label(t, w);
  const bool flip = vl.lim && *vl.lim > wl.lim.value_or(0);
  const GraphNode& tail = flip ? wl : vl;

  std::optional<Edge> best;
  std::int32_t best_slack = 0;
  for (const auto& c : h.edges()) {
    if (is_descendant(tree_label(t, c.v), tail) != flip) continue;
    if (is_descendant(tree_label(t, c.w), tail) == flip) continue;
    const std::int32_t s = slack(h, c);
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

// The loop on the text-keyed graphs.
void network_simplex_on_graphs(LayoutGraph& g) {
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
    init_low_lim_values(t);
    init_cut_values(t, h);
    update_ranks(t, h);
    exchanges_made.fetch_add(1, std::memory_order_relaxed);
  }

  for (const auto& [id, node] : h.node_labels()) {
    if (GraphNode* target = g.node_mut(id)) target->rank = node.rank;
  }
}

// The exchange loop on the index copy. The tree is kept as parent links from the fixed
// root (the first node). The numbering, the cut values and the ranks depend only on the
// tree's shape (which node is below which), never on the order a walk meets siblings
// in, so they match the text-keyed tree's whatever order the walk takes, and after an
// exchange only the parts whose inputs changed are derived again:
// - numbering: the subtree of the lowest common ancestor of the two places the cut-off
//   subtree hangs from (before and after); its node set, and so its number range, stays;
// - cut values: the nodes whose parent, children or children's cut values changed, that
//   is the paths from the cut-off subtree's old top and from its old parent up to the
//   root, each recomputed by the same sum as from scratch, children first;
// - ranks: the cut-off subtree, from its new parent down (after the first exchange,
//   which derives every rank from the root once).
// The tree edges with a negative cut value are kept in a set ordered by when the edge
// joined the tree, so the leaving edge is its first member; the entering edge is looked
// for among the edges of the smaller side of the cut.
class Simplex {
 public:
  Simplex(index::RankGraph& g, const index::TightTree& tree)
      : g_(g),
        n_(g.node_count()),
        adjacent_(n_),
        parent_(n_, index::kNone),
        parent_edge_(n_, 0),
        low_(n_, 0),
        lim_(n_, 0),
        node_at_lim_(tree.nodes.size() + 1, index::kNone),
        cut_(n_, 0.0f),
        preorder_position_(n_, 0),
        mark_(n_, 0) {
    tree_edges_.reserve(tree.edges.size() + 1);
    for (const auto& [v, u] : tree.edges) add_tree_edge(v, u);
  }

  void run() {
    derive_all(false);
    const std::size_t budget = max_exchanges(n_, g_.edge_count());
    for (std::size_t round = 0; round < budget && !negative_.empty(); ++round) {
      const Seq leaving = *negative_.begin();
      const index::Id entering = enter_edge(tree_edges_[leaving]);
      if (entering == index::kNone) break;
      exchange(leaving, entering, round == 0);
      exchanges_made.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  // Tree edges are numbered in the order they joined the tree; the leaving edge is the
  // lowest-numbered one with a negative cut value.
  using Seq = std::uint32_t;

  // Numbering and cut values of the whole tree, and with `ranks` every rank from the
  // root's.
  void derive_all(bool ranks) {
    renumber(0, 1);
    for (std::size_t k = preorder_.size(); k-- > 1;) cut_[preorder_[k]] = cut_value(preorder_[k]);
    negative_.clear();
    for (std::size_t k = 1; k < preorder_.size(); ++k) {
      const index::Id c = preorder_[k];
      if (cut_[c] < 0.0f) negative_.insert(parent_edge_[c]);
      if (ranks) update_rank(c);
    }
  }

  void exchange(Seq leaving, index::Id entering, bool first) {
    const auto [a, b] = tree_edges_[leaving];
    const index::Id detached = parent_[a] == b ? a : b;
    const index::Id old_parent = parent_[detached];
    const bool tail_inside = is_descendant(g_.tail[entering], detached);
    const index::Id inside = tail_inside ? g_.tail[entering] : g_.head[entering];
    const index::Id outside = tail_inside ? g_.head[entering] : g_.tail[entering];
    index::Id top = outside;
    while (!is_descendant(old_parent, top)) top = parent_[top];

    drop(adjacent_[a], b);
    drop(adjacent_[b], a);
    negative_.erase(leaving);
    add_tree_edge(g_.tail[entering], g_.head[entering]);

    if (first) {
      derive_all(true);
      return;
    }
    renumber(top, low_[top]);
    update_cut_values(detached, old_parent);
    // In pre-order a subtree is one run, starting at its top.
    const std::size_t from = preorder_position_[inside];
    const std::size_t count = lim_[inside] - low_[inside] + 1;
    for (std::size_t k = from; k < from + count; ++k) update_rank(preorder_[k]);
  }

  // Recomputes the cut values on the paths from the cut-off subtree's old top and from
  // its old parent up to the root, children first, and their leaving-edge candidacy.
  void update_cut_values(index::Id detached, index::Id old_parent) {
    if (++epoch_ == 0) {  // wrapped: clear the old marks
      std::fill(mark_.begin(), mark_.end(), 0);
      epoch_ = 1;
    }
    path_.clear();
    for (index::Id x = detached; x != index::kNone; x = parent_[x]) {
      mark_[x] = epoch_;
      path_.push_back(x);
    }
    for (index::Id x = old_parent; x != index::kNone && mark_[x] != epoch_; x = parent_[x]) {
      mark_[x] = epoch_;
      path_.push_back(x);
    }
    // Post-order numbers put every node after the nodes below it.
    std::sort(path_.begin(), path_.end(), [this](index::Id x, index::Id y) { return lim_[x] < lim_[y]; });
    for (const index::Id c : path_) {
      if (parent_[c] == index::kNone) continue;
      cut_[c] = cut_value(c);
      if (cut_[c] < 0.0f) {
        negative_.insert(parent_edge_[c]);
      } else {
        negative_.erase(parent_edge_[c]);
      }
    }
  }

  void add_tree_edge(index::Id v, index::Id u) {
    const auto seq = static_cast<Seq>(tree_edges_.size());
    tree_edges_.emplace_back(v, u);
    adjacent_[v].emplace_back(u, seq);
    adjacent_[u].emplace_back(v, seq);
  }

  static void drop(std::vector<std::pair<index::Id, Seq>>& list, index::Id x) {
    for (auto& y : list) {
      if (y.first == x) {
        y = list.back();
        list.pop_back();
        return;
      }
    }
  }

  // The edge tail->head of the graph, or kNone. The graph is simple, so either end's
  // list finds it; the shorter one is scanned (the nesting root meets every node).
  index::Id graph_edge(index::Id tail, index::Id head) const {
    const index::Id out_end = g_.incident_start[tail + 1];
    const index::Id in_begin = g_.incident_start[head];
    if (out_end - g_.out_begin[tail] <= g_.out_begin[head] - in_begin) {
      for (index::Id i = g_.out_begin[tail]; i < out_end; ++i) {
        if (g_.head[g_.incident[i]] == head) return g_.incident[i];
      }
    } else {
      for (index::Id i = in_begin; i < g_.out_begin[head]; ++i) {
        if (g_.tail[g_.incident[i]] == tail) return g_.incident[i];
      }
    }
    return index::kNone;
  }

  // Post-order numbering of the subtree of `top` (whose parent stays) from `first`:
  // `lim` is a node's number, `low` the smallest number below it. Also sets the parents
  // (and parent edges) below `top` and lists the subtree in pre-order (parents first).
  void renumber(index::Id top, std::size_t first) {
    preorder_.clear();
    stack_.clear();
    std::size_t next = first;
    low_[top] = next;
    preorder_position_[top] = 0;
    preorder_.push_back(top);
    stack_.emplace_back(top, 0);
    while (!stack_.empty()) {
      auto& [v, i] = stack_.back();
      if (i < adjacent_[v].size()) {
        const auto [u, seq] = adjacent_[v][i++];
        if (u == parent_[v]) continue;
        parent_[u] = v;
        parent_edge_[u] = seq;
        low_[u] = next;
        preorder_position_[u] = preorder_.size();
        preorder_.push_back(u);
        stack_.emplace_back(u, 0);
        continue;
      }
      node_at_lim_[next] = v;
      lim_[v] = next++;
      stack_.pop_back();
    }
  }

  // Cut value of the tree edge from c to its parent, summed over c's graph edges in
  // their fixed order; the cut values of c's children must be current.
  float cut_value(index::Id c) const {
    const index::Id p = parent_[c];
    index::Id edge = graph_edge(c, p);
    const bool child_is_tail = edge != index::kNone;
    if (!child_is_tail) edge = graph_edge(p, c);
    float cut = edge != index::kNone ? g_.weight[edge] : GraphEdge{}.weight.value_or(0.0f);
    for (index::Id i = g_.incident_start[c]; i < g_.incident_start[c + 1]; ++i) {
      const index::Id x = g_.incident[i];
      const bool is_out = g_.tail[x] == c;
      const index::Id other = is_out ? g_.head[x] : g_.tail[x];
      if (other == p) continue;
      const bool points_to_head = is_out == child_is_tail;
      cut = points_to_head ? cut + g_.weight[x] : cut - g_.weight[x];
      if (parent_[other] == c) cut = points_to_head ? cut - cut_[other] : cut + cut_[other];
    }
    return cut;
  }

  bool is_descendant(index::Id x, index::Id root) const { return low_[root] <= lim_[x] && lim_[x] <= lim_[root]; }

  // The graph edge with the smallest slack (the earliest in edge order among equals)
  // that crosses between the subtree cut off by the leaving edge and the rest, in the
  // direction opposite to the leaving edge. Every candidate has exactly one end in that
  // subtree, and the tree spans its component, so the edges of whichever side has
  // fewer nodes are all that need looking at.
  index::Id enter_edge(const std::pair<index::Id, index::Id>& leaving) const {
    // The tree stores each edge with its ends in byte order of their ids; start from
    // that order and turn it when the graph has no edge that way.
    index::Id v = leaving.first;
    index::Id w = leaving.second;
    if (g_.ids[w] < g_.ids[v]) std::swap(v, w);
    if (graph_edge(v, w) == index::kNone) std::swap(v, w);
    const bool flip = lim_[v] > lim_[w];
    const index::Id tail = flip ? w : v;

    index::Id best = index::kNone;
    std::int32_t best_slack = 0;
    auto consider_edges_of = [&](index::Id x) {
      for (index::Id i = g_.incident_start[x]; i < g_.incident_start[x + 1]; ++i) {
        const index::Id c = g_.incident[i];
        if (is_descendant(g_.tail[c], tail) != flip) continue;
        if (is_descendant(g_.head[c], tail) == flip) continue;
        const std::int32_t s = g_.slack(c);
        if (best == index::kNone || s < best_slack || (s == best_slack && c < best)) {
          best = c;
          best_slack = s;
        }
      }
    };
    const std::size_t tree_size = lim_[0];
    const std::size_t inside = lim_[tail] - low_[tail] + 1;
    if (inside <= tree_size - inside) {
      for (std::size_t k = low_[tail]; k <= lim_[tail]; ++k) consider_edges_of(node_at_lim_[k]);
    } else {
      for (std::size_t k = 1; k < low_[tail]; ++k) consider_edges_of(node_at_lim_[k]);
      for (std::size_t k = lim_[tail] + 1; k <= tree_size; ++k) consider_edges_of(node_at_lim_[k]);
    }
    return best;
  }

  // The rank of c from its parent's, along the (tight) tree edge between them.
  void update_rank(index::Id c) {
    const index::Id p = parent_[c];
    const std::int64_t parent_rank = g_.rank[p];
    if (const index::Id up = graph_edge(c, p); up != index::kNone) {
      g_.rank[c] = util::add_i32(parent_rank, -std::int64_t{g_.truncated_min[up]});
    } else {
      const index::Id down = graph_edge(p, c);
      g_.rank[c] = util::add_i32(parent_rank, down != index::kNone ? g_.truncated_min[down] : 1);
    }
    g_.has_rank[c] = 1;
  }

  index::RankGraph& g_;
  const std::size_t n_;
  std::vector<std::vector<std::pair<index::Id, Seq>>> adjacent_;  // tree neighbour and edge
  std::vector<std::pair<index::Id, index::Id>> tree_edges_;       // by Seq; left edges stay listed
  std::set<Seq> negative_;                                        // tree edges with a cut value < 0
  std::vector<index::Id> parent_;
  std::vector<Seq> parent_edge_;
  std::vector<std::size_t> low_;
  std::vector<std::size_t> lim_;  // 0 outside the tree
  std::vector<index::Id> node_at_lim_;
  std::vector<float> cut_;                      // cut value of the edge to the parent
  std::vector<index::Id> preorder_;             // the last renumbered subtree, parents first
  std::vector<std::size_t> preorder_position_;  // a node's place in preorder_
  std::vector<std::pair<index::Id, std::size_t>> stack_;
  std::vector<std::uint32_t> mark_;  // == epoch_: on the current cut-value path
  std::uint32_t epoch_ = 0;
  std::vector<index::Id> path_;
};

}  // namespace

std::size_t max_exchanges(std::size_t nodes, std::size_t edges) { return 8 * (nodes + edges) + 100; }

std::uint64_t network_simplex_exchange_count() noexcept { return exchanges_made.load(std::memory_order_relaxed); }

void network_simplex(LayoutGraph& g) {
  index::RankGraph h = index::simplified(g);
  if (h.node_count() == 0) return;
  index::longest_path(h);
  const index::TightTree tree = index::feasible_tree(h);
  if (tree.stuck) {
    // The tree stopped short of its component, so entering edges may reach nodes outside
    // it; the text-keyed loop keeps the exact behaviour of that rare case.
    network_simplex_on_graphs(g);
    return;
  }
  Simplex(h, tree).run();
  for (std::size_t v = 0; v < h.node_count(); ++v) {
    g.node_mut(h.ids[v])->rank = h.has_rank[v] ? std::optional<std::int32_t>(h.rank[v]) : std::nullopt;
  }
}

}  // namespace layered_layout::layout::rank
