#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <layered_layout/order.hpp>
#include <layered_layout/sort_subgraph.hpp>
#include <layered_layout/util.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

#include "order_layer.hpp"
#include "small_sort.hpp"

namespace layered_layout::layout::order {
namespace {

std::atomic<std::uint64_t> g_sweeps{0};

void assign_order(LayoutGraph& g, const Layering& layering) {
  for (const auto& layer : layering) {
    for (std::size_t k = 0; k < layer.size(); ++k) {
      if (GraphNode* n = g.node_mut(layer[k])) n->order = k;
    }
  }
}

bool on_rank(const GraphNode& n, std::int32_t r) {
  if (n.rank && *n.rank == r) return true;
  return n.min_rank && n.max_rank && *n.min_rank <= r && r <= *n.max_rank;
}

// The layer graph's copy of a node record. Sorting a layer graph reads only `order`
// (of the neighbour nodes) and the layer borders (of clusters, set separately), so
// the rest of the record is not copied.
GraphNode layer_copy(const GraphNode* n) {
  GraphNode out;
  if (n) out.order = n->order;
  return out;
}

// Builds the layer graph of rank `r` from the nodes on that rank, given in node order.
LayoutGraph build_layer_graph_from(const LayoutGraph& g, const std::vector<std::string>& on_rank_ids, std::int32_t r,
                                   bool out_edges) {
  const std::string root = build_layer_graph::create_root_node(g);
  LayoutGraph lg(graph::GraphOption{true, std::nullopt, true});
  GraphConfig cfg;
  cfg.layer_graph_root = root;
  lg.set_graph_label(std::move(cfg));
  for (const auto& v : on_rank_ids) {
    const GraphNode* n = g.node(v);
    if (!n || !on_rank(*n, r)) continue;
    const std::optional<std::string> p = g.parent(v);
    auto edges = out_edges ? g.out_edges(v) : g.in_edges(v);
    lg.set_node(v, layer_copy(n));
    (void)lg.set_parent(v, p ? std::string_view(*p) : std::string_view(root));
    if (edges) {
      for (const auto& e : *edges) {
        const std::string& u = e.v == v ? e.w : e.v;
        if (!lg.has_node(u)) {
          lg.set_node(u, layer_copy(g.node(u)));
        }
        const GraphEdge* existing = lg.edge(u, v);
        const float old = (existing && existing->weight) ? *existing->weight : 0.0f;
        const GraphEdge* label = g.edge_with_obj(e);
        const float add = (label && label->weight) ? *label->weight : 0.0f;
        GraphEdge merged;
        merged.weight = old + add;
        (void)lg.set_edge(u, v, std::move(merged));
      }
    }
    if (n->min_rank) {
      GraphNode cluster;
      if (n->border_left) {
        if (const std::string* id = n->border_left->get(r)) cluster.layer_border_left = *id;
      }
      if (n->border_right) {
        if (const std::string* id = n->border_right->get(r)) cluster.layer_border_right = *id;
      }
      lg.set_node(v, std::move(cluster));
    }
  }
  return lg;
}

// The layout graph by dense node index (node order): records, parents and in- and
// out-edges (other end and weight, in the graph's edge order). The node set does not
// change while ordering runs, so this is built once. Ids that name no node (a layer
// border missing from the graph, say) get the next free index when asked for.
class NodeIndex {
 public:
  static constexpr std::size_t kNone = detail::CompactLayerGraph::kNoGlobal;

  explicit NodeIndex(LayoutGraph& g) {
    const std::size_t n = g.node_count();
    index_.reserve(n);
    names_.reserve(n);
    for (const auto& [id, node] : g.node_labels()) {
      index_.emplace(id, names_.size());
      names_.push_back(&id);
    }
    records.reserve(n);
    parent.assign(n, kNone);
    in_adj.resize(n);
    out_adj.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& id = *names_[i];
      records.push_back(g.node_mut(id));
      if (const std::optional<std::string> p = g.parent(id)) parent[i] = of(*p);
      auto link = [&](const std::optional<std::vector<Edge>>& edges, std::vector<std::pair<std::size_t, float>>& out) {
        if (!edges) return;
        out.reserve(edges->size());
        for (const auto& e : *edges) {
          const GraphEdge* label = g.edge_with_obj(e);
          out.emplace_back(of(e.v == id ? e.w : e.v), (label && label->weight) ? *label->weight : 0.0f);
        }
      };
      link(g.in_edges(id), in_adj[i]);
      link(g.out_edges(id), out_adj[i]);
    }
  }

  std::size_t of(const std::string& id) {
    if (const auto found = index_.find(id); found != index_.end()) return found->second;
    const std::string& stored = extra_.emplace_back(id);
    names_.push_back(&stored);
    return index_.emplace(stored, index_.size()).first->second;
  }
  // The index of a node or named id; `kNone` for an id never seen.
  std::size_t find(const std::string& id) const {
    const auto found = index_.find(id);
    return found != index_.end() ? found->second : kNone;
  }
  const std::string& name(std::size_t i) const { return *names_[i]; }
  std::size_t size() const noexcept { return names_.size(); }
  // The record of a node; null for an index that names no node.
  GraphNode* record(std::size_t i) const { return i < records.size() ? records[i] : nullptr; }

  std::vector<GraphNode*> records;
  std::vector<std::size_t> parent;
  std::vector<std::vector<std::pair<std::size_t, float>>> in_adj;
  std::vector<std::vector<std::pair<std::size_t, float>>> out_adj;

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<const std::string*> names_;
  std::deque<std::string> extra_;
};

// The compact counterpart of `build_layer_graph_from`: the same nodes, parents,
// child order, neighbour orders and merged in-edges, in the same insertion order.
// `local` maps node indices to layer graph indices while building; it holds `kNone`
// before and after.
detail::CompactLayerGraph build_compact_layer_graph(const LayoutGraph& g, NodeIndex& nodes,
                                                    const std::vector<std::size_t>& on_rank_ids, std::int32_t r,
                                                    bool out_edges, std::vector<std::size_t>& local) {
  constexpr std::size_t kNone = NodeIndex::kNone;
  detail::CompactLayerGraph lg;
  lg.nodes.reserve(on_rank_ids.size() * 2 + 1);
  lg.root = build_layer_graph::create_root_node(g);
  const std::size_t root = lg.add(lg.root, kNone);
  lg.root_index = root;
  const auto ensure = [&](std::size_t v) {
    if (v >= local.size()) local.resize(nodes.size(), kNone);
    if (local[v] == kNone) local[v] = lg.add(nodes.name(v), v);
    return local[v];
  };
  for (const std::size_t v : on_rank_ids) {
    const GraphNode* n = nodes.record(v);
    if (!n || !on_rank(*n, r)) continue;
    const std::size_t parent = nodes.parent[v] != kNone ? ensure(nodes.parent[v]) : root;
    const std::size_t vi = ensure(v);
    lg.nodes[vi].order = n->order;
    lg.nodes[vi].tracks_order = true;
    lg.nodes[vi].source = n;
    lg.set_parent(vi, parent);
    for (const auto& [u, add] : out_edges ? nodes.out_adj[v] : nodes.in_adj[v]) {
      std::size_t ui = 0;
      if (u < local.size() && local[u] != kNone) {
        ui = local[u];
      } else {
        ui = ensure(u);
        const GraphNode* un = nodes.record(u);
        lg.nodes[ui].order = un ? un->order : std::nullopt;
        lg.nodes[ui].tracks_order = true;
        lg.nodes[ui].source = un;
      }
      auto& in = lg.nodes[vi].in_edges;
      auto existing = std::find_if(in.begin(), in.end(), [ui](const auto& entry) { return entry.first == ui; });
      if (existing != in.end()) {
        existing->second = existing->second + add;
      } else {
        in.emplace_back(ui, 0.0f + add);
      }
    }
    if (n->min_rank) {
      auto& node = lg.nodes[vi];
      node.order.reset();
      node.tracks_order = false;
      node.source = nullptr;
      if (n->border_left) {
        if (const std::string* id = n->border_left->get(r)) node.layer_border_left = *id;
      }
      if (n->border_right) {
        if (const std::string* id = n->border_right->get(r)) node.layer_border_right = *id;
      }
    }
  }
  // A border that is not in the layer graph still heads and ends its cluster's members:
  // it joins as a node without parent or edges, which sorting reads as absent.
  for (std::size_t k = 0; k < lg.nodes.size(); ++k) {
    if (const std::optional<std::string> left = lg.nodes[k].layer_border_left) {
      const std::size_t index = ensure(nodes.of(*left));
      lg.nodes[k].border_left_index = index;
    }
    if (const std::optional<std::string> right = lg.nodes[k].layer_border_right) {
      const std::size_t index = ensure(nodes.of(*right));
      lg.nodes[k].border_right_index = index;
    }
  }
  for (const auto& node : lg.nodes) {
    if (node.global != kNone) local[node.global] = kNone;
  }
  return lg;
}

// Brings a cached layer graph up to date: a fresh root id, as every new layer graph
// gets, and the current orders of its nodes.
void refresh_compact_layer_graph(const LayoutGraph& g, detail::CompactLayerGraph& lg) {
  std::string root = build_layer_graph::create_root_node(g);
  lg.nodes[lg.root_index].id = root;
  lg.root = std::move(root);
  for (auto& n : lg.nodes) {
    if (!n.tracks_order) continue;
    n.order = n.source ? n.source->order : std::nullopt;
  }
}

// Orders sibling subgraphs as they first appear in `vs`: for each node, walk up its parents
// and tie the previous child seen under the same parent to this one.
template <class ParentOf>
void add_constraints_by(ParentOf parent_of, LayoutGraph& cg, const std::vector<std::string>& vs) {
  std::unordered_map<std::string, std::string> prev;
  std::optional<std::string> root_prev;
  for (const auto& v : vs) {
    std::optional<std::string> child = parent_of(v);
    while (child) {
      const std::optional<std::string> parent = parent_of(*child);
      std::optional<std::string> prev_child;
      if (parent) {
        auto found = prev.find(*parent);
        if (found != prev.end()) prev_child = found->second;
        prev[*parent] = *child;
      } else {
        prev_child = root_prev;
        root_prev = *child;
      }
      if (prev_child && *prev_child != *child) {
        (void)cg.set_edge(*prev_child, *child);
        break;
      }
      child = parent;
    }
  }
}

// `add_constraints_by` over the compact graph's indices instead of ids (ids and
// indices correspond one to one, so the same edges are added in the same order).
void add_compact_constraints(const detail::CompactLayerGraph& lg, detail::Constraints& cg,
                             const std::vector<std::size_t>& vs, NodeIndex& globals) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> prev(lg.nodes.size(), kNone);
  std::size_t root_prev = kNone;
  const auto global = [&](std::size_t k) {
    const auto& n = lg.nodes[k];
    return n.global != detail::CompactLayerGraph::kNoGlobal ? n.global : globals.of(n.id);
  };
  for (const std::size_t v : vs) {
    std::optional<std::size_t> child = lg.nodes[v].parent;
    while (child) {
      const std::optional<std::size_t> parent = lg.nodes[*child].parent;
      std::size_t prev_child = kNone;
      if (parent) {
        prev_child = prev[*parent];
        prev[*parent] = *child;
      } else {
        prev_child = root_prev;
        root_prev = *child;
      }
      if (prev_child != kNone && prev_child != *child) {
        cg.add(global(prev_child), global(*child));
        break;
      }
      child = parent;
    }
  }
}

// Crossing counts and layer matrices over the node index, once per sweep.
class CrossCounter {
 public:
  using IndexLayering = std::vector<std::vector<std::size_t>>;

  explicit CrossCounter(const NodeIndex& nodes) : nodes_(nodes), pos_(nodes.records.size(), kNone) {}

  // Same result as summing `two_layer_cross_count` over adjacent layers.
  float total(const Layering& layering) { return total(to_indices(layering)); }
  float total(const IndexLayering& layering) {
    float sum = 0.0f;
    for (std::size_t i = 1; i < layering.size(); ++i)
      sum += two_layers(layering[i - 1], layering[i], layering[i].size());
    return sum;
  }

  IndexLayering to_indices(const Layering& layering) const {
    IndexLayering out;
    out.reserve(layering.size());
    for (const auto& layer : layering) to_indices(layer, out.emplace_back());
    return out;
  }

  // `util::build_layer_matrix` of the graph's current orders, by node index.
  IndexLayering layer_matrix() const {
    std::optional<std::int32_t> highest;
    for (const GraphNode* n : nodes_.records) {
      if (n->rank && (!highest || *n->rank > *highest)) highest = *n->rank;
    }
    const std::int32_t top = highest.value_or(0);
    if (top < 0) return {};
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> keyed(static_cast<std::size_t>(top) + 1);
    for (std::size_t i = 0; i < nodes_.records.size(); ++i) {
      const GraphNode* n = nodes_.records[i];
      if (!n->rank || *n->rank < 0) continue;
      keyed[static_cast<std::size_t>(*n->rank)].emplace_back(n->order.value_or(0), i);
    }
    IndexLayering layers;
    layers.reserve(keyed.size());
    for (auto& entries : keyed) {
      // Of nodes sharing an order the last one in node order holds the slot.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      auto& ids = layers.emplace_back();
      ids.reserve(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) continue;
        ids.push_back(entries[k].second);
      }
    }
    return layers;
  }

  // Gives every node of the layering its place in its layer as `order`.
  void assign_order(const IndexLayering& layering) {
    for (const auto& layer : layering) {
      for (std::size_t k = 0; k < layer.size(); ++k) {
        if (layer[k] != kNone) nodes_.records[layer[k]]->order = k;
      }
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void to_indices(const std::vector<std::string>& layer, std::vector<std::size_t>& out) const {
    out.clear();
    for (const auto& id : layer) {
      const std::size_t i = nodes_.find(id);
      out.push_back(i < nodes_.records.size() ? i : kNone);
    }
  }

  float two_layers(const std::vector<std::size_t>& north, const std::vector<std::size_t>& south,
                   std::size_t south_len) {
    for (std::size_t k = 0; k < south.size(); ++k) {
      if (south[k] != kNone) pos_[south[k]] = k;
    }
    entries_.clear();
    for (const std::size_t v : north) {
      if (v == kNone) continue;
      const std::size_t begin = entries_.size();
      for (const auto& [w, weight] : nodes_.out_adj[v]) {
        if (pos_[w] != kNone) entries_.emplace_back(pos_[w], weight);
      }
      util::stable_sort_small(entries_.begin() + static_cast<std::ptrdiff_t>(begin), entries_.end(),
                              [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const std::size_t w : south) {
      if (w != kNone) pos_[w] = kNone;
    }
    std::size_t first = 1;
    while (first < south_len) first *= 2;
    tree_.assign(2 * first - 1, 0.0f);
    float count = 0.0f;
    for (const auto& [p, w] : entries_) {
      std::size_t k = p + first - 1;
      tree_[k] += w;
      float sum = 0.0f;
      while (k > 0) {
        if (k % 2 == 1) sum += tree_[k + 1];
        k = (k - 1) / 2;
        tree_[k] += w;
      }
      count += w * sum;
    }
    return count;
  }

  const NodeIndex& nodes_;
  std::vector<std::size_t> pos_;
  std::vector<std::pair<std::size_t, float>> entries_;
  std::vector<float> tree_;
};

// For each rank 0..m, the indices of the nodes on it in node order. The node set does
// not change while ordering runs, so this is computed once instead of scanning every
// node for every rank of every sweep.
std::vector<std::vector<std::size_t>> nodes_by_rank(const NodeIndex& nodes, std::int32_t m) {
  std::vector<std::vector<std::size_t>> out(m >= 0 ? static_cast<std::size_t>(m) + 1 : 0);
  for (std::size_t i = 0; i < nodes.records.size(); ++i) {
    const GraphNode& n = *nodes.records[i];
    std::optional<std::int32_t> last_added;
    if (n.rank && *n.rank >= 0 && *n.rank <= m) {
      out[static_cast<std::size_t>(*n.rank)].push_back(i);
      last_added = *n.rank;
    }
    if (n.min_rank && n.max_rank) {
      const std::int32_t lo = std::max<std::int32_t>(*n.min_rank, 0);
      const std::int32_t hi = std::min<std::int32_t>(*n.max_rank, m);
      for (std::int32_t r = lo; r <= hi; ++r) {
        if (last_added && *last_added == r) continue;
        out[static_cast<std::size_t>(r)].push_back(i);
      }
    }
  }
  return out;
}

}  // namespace

std::uint64_t sweep_count() noexcept { return g_sweeps.load(std::memory_order_relaxed); }

namespace init_order {
Layering init_order(const LayoutGraph& g) {
  std::vector<std::pair<std::int32_t, std::string>> leaves;
  for (const auto& id : g.nodes()) {
    if (!g.children(id).empty()) continue;
    const GraphNode* n = g.node(id);
    leaves.emplace_back((n && n->rank) ? *n->rank : 0, id);
  }
  std::int32_t top = 0;
  bool first = true;
  for (const auto& [r, id] : leaves) {
    top = first ? r : std::max(top, r);
    first = false;
  }
  Layering layering(top >= 0 ? static_cast<std::size_t>(top) + 1 : 0);
  std::stable_sort(leaves.begin(), leaves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Pre-order depth-first walk along out-edges with an explicit stack: long chains
  // would otherwise nest one call per node.
  ordered_hashmap::OrderedHashMap<std::string, bool> visited;
  std::vector<std::string> stack;
  for (const auto& [rank, leaf] : leaves) {
    stack.push_back(leaf);
    while (!stack.empty()) {
      std::string v = std::move(stack.back());
      stack.pop_back();
      if (visited.contains_key(v)) continue;
      visited.insert(v, true);
      const GraphNode* n = g.node(v);
      const std::int32_t r = (n && n->rank) ? *n->rank : 0;
      if (r >= 0) {
        const auto idx = static_cast<std::size_t>(r);
        if (idx >= layering.size()) layering.resize(idx + 1);
        layering[idx].push_back(v);
      }
      if (auto succ = g.successors(v)) {
        for (auto it = succ->rbegin(); it != succ->rend(); ++it) stack.push_back(std::move(*it));
      }
    }
  }
  return layering;
}
}  // namespace init_order

namespace build_layer_graph {
std::string create_root_node(const LayoutGraph& g) {
  std::string id;
  do {
    id = util::unique_id("_root");
  } while (g.has_node(id));
  return id;
}

LayoutGraph build_layer_graph(const LayoutGraph& g, std::int32_t rank, bool out_edges) {
  return build_layer_graph_from(g, g.nodes(), rank, out_edges);
}
}  // namespace build_layer_graph

namespace cross_count {
float two_layer_cross_count(const LayoutGraph& g, const std::vector<std::string>& north,
                            const std::vector<std::string>& south) {
  std::unordered_map<std::string, std::size_t> pos;
  pos.reserve(south.size());
  for (std::size_t i = 0; i < south.size(); ++i) pos[south[i]] = i;

  std::vector<std::pair<std::size_t, float>> entries;
  for (const auto& v : north) {
    auto out = g.out_edges(v);
    if (!out) continue;
    std::vector<std::pair<std::size_t, float>> mine;
    for (const auto& e : *out) {
      auto found = pos.find(e.w);
      if (found == pos.end()) continue;
      const GraphEdge* label = g.edge_with_obj(e);
      mine.emplace_back(found->second, (label && label->weight) ? *label->weight : 0.0f);
    }
    std::stable_sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.insert(entries.end(), mine.begin(), mine.end());
  }

  std::size_t first = 1;
  while (first < south.size()) first *= 2;
  std::vector<float> tree(2 * first - 1, 0.0f);
  float count = 0.0f;
  for (const auto& [p, w] : entries) {
    std::size_t k = p + first - 1;
    tree[k] += w;
    float sum = 0.0f;
    while (k > 0) {
      if (k % 2 == 1) sum += tree[k + 1];
      k = (k - 1) / 2;
      tree[k] += w;
    }
    count += w * sum;
  }
  return count;
}

float cross_count(const LayoutGraph& g, const Layering& layering) {
  float total = 0.0f;
  for (std::size_t i = 1; i < layering.size(); ++i) total += two_layer_cross_count(g, layering[i - 1], layering[i]);
  return total;
}
}  // namespace cross_count

namespace add_subgraph_constraints {
void add_subgraph_constraints(const LayoutGraph& lg, LayoutGraph& cg, const std::vector<std::string>& vs) {
  add_constraints_by([&](const std::string& id) { return lg.parent(id); }, cg, vs);
}
}  // namespace add_subgraph_constraints

void order(LayoutGraph& g) {
  const std::int32_t m = util::max_rank(g);
  NodeIndex nodes(g);
  const auto by_rank = nodes_by_rank(nodes, m);

  Layering layering = init_order::init_order(g);
  assign_order(g, layering);
  CrossCounter counter_of_crossings(nodes);
  CrossCounter::IndexLayering best = counter_of_crossings.to_indices(layering);
  double best_count = static_cast<double>(counter_of_crossings.total(layering));
  // The depth-first start order knows nothing of clusters: a cluster's border dummies
  // come after its members, so keeping it would draw the cluster's box beside its
  // members instead of around them. With clusters present the start order therefore
  // never wins; the first sweep, which brackets every cluster by its borders, is the
  // baseline.
  const bool has_clusters = std::any_of(g.node_labels().begin(), g.node_labels().end(),
                                        [](const auto& kv) { return kv.second.min_rank.has_value(); });
  if (has_clusters) best_count = std::numeric_limits<double>::infinity();

  std::vector<std::size_t> scratch(g.node_count(), detail::CompactLayerGraph::kNoGlobal);
  std::vector<std::size_t> local(g.node_count(), detail::CompactLayerGraph::kNoGlobal);
  std::vector<std::optional<detail::CompactLayerGraph>> in_graphs(by_rank.size());
  std::vector<std::optional<detail::CompactLayerGraph>> out_graphs(by_rank.size());
  for (std::uint64_t i = 0, counter = 0; counter < 4; ++i, ++counter) {
    const bool bias_right = (i % 4) >= 2;
    const bool down = (i % 2) == 1;
    detail::Constraints cg;
    auto sweep_rank = [&](std::int32_t r) {
      // The layer graph of a rank and direction differs between sweeps only in the
      // orders of its nodes and in its root id, so it is built once and refreshed.
      auto& slot = (down ? in_graphs : out_graphs)[static_cast<std::size_t>(r)];
      if (!slot) {
        slot = build_compact_layer_graph(g, nodes, by_rank[static_cast<std::size_t>(r)], r, !down, local);
      } else {
        refresh_compact_layer_graph(g, *slot);
      }
      const auto& lg = *slot;
      const auto result = detail::sort_compact(lg, cg, scratch, bias_right);
      for (std::size_t k = 0; k < result.vs.size(); ++k) {
        if (GraphNode* n = g.node_mut(lg.nodes[result.vs[k]].id)) n->order = k;
      }
      add_compact_constraints(lg, cg, result.vs, nodes);
    };
    if (down) {
      for (std::int32_t r = 1; r <= m; ++r) sweep_rank(r);
    } else {
      for (std::int32_t r = m - 1; r >= 0; --r) sweep_rank(r);
    }
    g_sweeps.fetch_add(1, std::memory_order_relaxed);

    CrossCounter::IndexLayering current = counter_of_crossings.layer_matrix();
    const double count = static_cast<double>(counter_of_crossings.total(current));
    if (count < best_count) {
      best = std::move(current);
      best_count = count;
      counter = 0;
      // The loop's increment brings counter to 1, as after the sweep that improved.
    }
  }
  counter_of_crossings.assign_order(best);
}

}  // namespace layered_layout::layout::order
