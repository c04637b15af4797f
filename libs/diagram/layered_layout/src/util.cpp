/*
 * Shared helpers for the layout steps: they add dummy and border nodes under fresh ids, shift and
 * compact ranks, turn ranks and orders into layers, and build reduced copies of a graph. Fresh ids
 * all come from one process-wide counter, so their numbers depend on what ran earlier in the
 * process. The rank helpers change the graph in place, while the layer matrix and the reduced
 * graphs are new values. Where a rank or order is absent, some helpers count it as 0 and others
 * skip the node.
 */
#include <algorithm>
#include <atomic>
#include <map>

#include <layered_layout/util.hpp>

namespace layered_layout::layout::util {

namespace {

// Process-wide, so ids stay distinct across graphs laid out on any thread. Never reset.
std::atomic<std::uint64_t> unique_starter{0};

}  // namespace

// fetch_add returns the old value, so adding 1 makes the first id 1 and matches what
// last_unique_value reads afterwards. Relaxed order is enough because the counter guards no other
// data.
std::uint64_t next_unique_value() noexcept { return unique_starter.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint64_t last_unique_value() noexcept { return unique_starter.load(std::memory_order_relaxed); }

std::string unique_id(std::string_view prefix) {
  std::string id(prefix);
  id += std::to_string(next_unique_value());
  return id;
}

// The counter knows nothing of ids chosen by callers, so a fresh id such as prefix plus 7 may
// already be taken; the loop draws again until the graph has no such node.
std::string add_dummy_node(LayoutGraph& g, std::string kind, GraphNode node, std::string_view prefix) {
  std::string id = unique_id(prefix);
  while (g.has_node(id)) id = unique_id(prefix);
  node.dummy = std::move(kind);
  g.set_node(id, std::move(node));
  return id;
}

std::string add_border_node(LayoutGraph& g, std::string_view prefix, std::optional<std::int32_t> rank,
                            std::optional<std::size_t> order) {
  GraphNode node;
  node.rank = rank;
  node.order = order;
  return add_dummy_node(g, "border", std::move(node), prefix);
}

// Shifts the ranks so that the lowest becomes 0: 3 and 5 turn into 0 and 2. A node without a rank
// counts as 0 in the minimum but stays unranked.
void normalize_ranks(LayoutGraph& g) {
  std::optional<std::int32_t> lowest;
  for (const auto& [id, node] : g.node_labels()) {
    const std::int32_t r = node.rank.value_or(0);
    if (!lowest || r < *lowest) lowest = r;
  }
  // Held in 64 bits because negating the smallest 32-bit rank would overflow.
  const std::int64_t m = lowest.value_or(0);
  for (const auto& id : g.nodes()) {
    GraphNode* node = g.node_mut(id);
    if (node->rank) node->rank = add_i32(*node->rank, -m);
  }
}

// Closes empty layers except those whose distance from the lowest rank is a multiple of the
// factor. With factor 3 and ranks 0, 4, 6, the empty layers 1, 2 and 5 go and layer 3 stays, which
// gives 0, 2, 3.
void remove_empty_ranks(LayoutGraph& g) {
  if (g.node_count() == 0) return;
  const auto& factor_value = g.graph_label().nesting_rank_factor;
  if (!factor_value) return;
  const std::int64_t f = trunc_i32(*factor_value);
  // f is a divisor below, so zero has to leave here.
  if (f <= 0) return;

  // Layers are kept sparse (rank to members, ascending) so that widely spread ranks
  // cost nothing for the empty layers between them.
  std::map<std::int64_t, std::vector<std::string>> layers;
  for (const auto& [id, node] : g.node_labels()) layers[node.rank.value_or(0)].push_back(id);
  const std::int64_t offset = layers.begin()->first;

  // Empty layer indices in [lo, hi] that are not multiples of f (lo >= 1).
  auto empty_non_multiples = [f](std::int64_t lo, std::int64_t hi) -> std::int64_t {
    if (hi < lo) return 0;
    const std::int64_t multiples = hi / f - (lo - 1) / f;
    return (hi - lo + 1) - multiples;
  };

  std::int64_t delta = 0;
  // Starting at -1 makes the first gap [0, -1], which is empty, so the lambda's count never runs
  // with a lo below 1.
  std::int64_t previous = -1;
  for (const auto& [rank, ids] : layers) {
    const std::int64_t i = rank - offset;
    delta -= empty_non_multiples(previous + 1, i - 1);
    previous = i;
    if (delta == 0) continue;
    for (const auto& id : ids) {
      GraphNode* node = g.node_mut(id);
      // An unranked node was grouped under rank 0, so it gains a real rank here when its layer
      // moves.
      node->rank = add_i32(node->rank.value_or(0), delta);
    }
  }
}

std::int32_t max_rank(const LayoutGraph& g) {
  std::optional<std::int32_t> highest;
  for (const auto& [id, node] : g.node_labels()) {
    if (node.rank && (!highest || *node.rank > *highest)) highest = *node.rank;
  }
  return highest.value_or(0);
}

// The index in the result equals the rank, so ranks without nodes keep an empty layer. Unranked
// nodes are left out. A graph with no ranks gives one empty layer, because max_rank then reports
// 0.
LayerMatrix build_layer_matrix(const LayoutGraph& g) {
  const std::int32_t n = max_rank(g);
  if (n < 0) return {};
  // Per layer, one id per order: of nodes sharing an order the last one in node order
  // holds the slot. A stable sort by order keeps node order within equal orders, so
  // the last of each run is that node.
  std::vector<std::vector<std::pair<std::size_t, const std::string*>>> keyed(static_cast<std::size_t>(n) + 1);
  for (const auto& [id, node] : g.node_labels()) {
    if (!node.rank || *node.rank < 0) continue;  // negative ranks are outside the contract
    keyed[static_cast<std::size_t>(*node.rank)].emplace_back(node.order.value_or(0), &id);
  }
  LayerMatrix layers;
  layers.reserve(keyed.size());
  for (auto& entries : keyed) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) continue;
      ids.push_back(*entries[k].second);
    }
    layers.push_back(std::move(ids));
  }
  return layers;
}

namespace {

std::optional<std::string_view> name_of(const Edge& e) {
  if (e.name) return std::string_view(*e.name);
  return std::nullopt;
}

}  // namespace

// Keeps only nodes without children, and keeps edge names so that parallel edges stay apart. Edges
// should join leaves, since set_edge creates missing end nodes.
LayoutGraph as_non_compound_graph(const LayoutGraph& g) {
  LayoutGraph flat(graph::GraphOption{true, true, false});
  flat.set_graph_label(g.graph_label());
  for (const auto& [id, node] : g.node_labels()) {
    if (g.children(id).empty()) flat.set_node(id, node);
  }
  for (const auto& e : g.edges()) {
    (void)flat.set_edge(e.v, e.w, *g.edge_with_obj(e), name_of(e));
  }
  return flat;
}

// Carries results from a flat graph back: leaf and edge labels are replaced, while clusters that
// exist only in the destination are not touched.
void transfer_node_edge_labels(const LayoutGraph& source, LayoutGraph& destination) {
  for (const auto& [id, node] : source.node_labels()) {
    if (source.children(id).empty()) destination.set_node(id, node);
  }
  for (const auto& e : source.edges()) {
    (void)destination.set_edge(e.v, e.w, *source.edge_with_obj(e), name_of(e));
  }
}

// Merges parallel edges into one with the summed weight and the largest minimum length: weights 1
// and 2 with lengths 1 and 3 give weight 3, length 3. Other edge fields keep their defaults.
LayoutGraph simplify(const LayoutGraph& g) {
  LayoutGraph simple(graph::GraphOption{true, false, false});
  simple.set_graph_label(g.graph_label());
  for (const auto& [id, node] : g.node_labels()) simple.set_node(id, node);
  for (const auto& e : g.edges()) {
    GraphEdge base;
    if (const GraphEdge* present = simple.edge(e.v, e.w)) {
      base = *present;
    } else {
      // The sum has to start from zero, not from the default weight of a new edge.
      base.weight = 0.0f;
    }
    const GraphEdge& label = *g.edge_with_obj(e);
    base.min_length = std::max(base.min_length.value_or(1.0f), label.min_length.value_or(1.0f));
    base.weight = base.weight.value_or(0.0f) + label.weight.value_or(0.0f);
    (void)simple.set_edge(e.v, e.w, std::move(base));
  }
  return simple;
}

}  // namespace layered_layout::layout::util
