/*
 * Splits edges that span more than one rank into chains of dummy nodes, one per rank in between,
 * and later folds each chain back into a single edge. Each dummy carries a copy of the edge and
 * its label, and the graph label lists the first dummy of each chain, so the second pass can start
 * there and rebuild the edge. Node positions read in that pass become the edge's bend points, so
 * they must be set between the two.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <layered_layout/normalize.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout::normalize {
namespace {

std::int32_t rank_of(const LayoutGraph& g, const std::string& id) {
  const GraphNode* n = g.node(id);
  return (n && n->rank) ? *n->rank : 0;
}

// The view borrows from the edge, so it must not outlive it.
std::optional<std::string_view> name_view(const Edge& e) {
  if (e.name) return std::string_view(*e.name);
  return std::nullopt;
}

}  // namespace

void run(LayoutGraph& g) {
  g.graph_label_mut().dummy_chains = std::vector<std::string>{};
  for (const Edge& e : g.edges()) {
    const std::int32_t tv = rank_of(g, e.v);
    const std::int32_t tw = rank_of(g, e.w);
    GraphEdge* label = g.edge_mut_with_obj(e);
    if (!label) continue;
    label->points = std::vector<Point>{};
    const std::optional<float> weight = label->weight;
    const std::int32_t label_rank = label->label_rank.value_or(0);
    // Widening to 64 bits keeps the addition from overflowing at the largest rank.
    if (static_cast<std::int64_t>(tw) == static_cast<std::int64_t>(tv) + 1) continue;

    // Copied before the removal below, which ends the life of the stored label.
    const GraphEdge long_label = *label;
    g.remove_edge(e.v, e.w, name_view(e));
    GraphEdge chain_edge_label;
    chain_edge_label.weight = weight;

    std::string u = e.v;
    std::size_t i = 0;
    // With tail rank 1 and head rank 4, dummies land on ranks 2 and 3, joined by three edges.
    for (std::int64_t r = static_cast<std::int64_t>(tv) + 1; r < tw; ++r, ++i) {
      GraphNode dummy;
      dummy.width = 0.0f;
      dummy.height = 0.0f;
      dummy.chain_label = long_label;
      dummy.chain_edge = e;
      dummy.rank = static_cast<std::int32_t>(r);
      std::string kind = "edge";
      // Only the dummy on the label's rank takes up space; the others stay zero-sized.
      if (r == label_rank) {
        dummy.width = long_label.width.value_or(0.0f);
        dummy.height = long_label.height.value_or(0.0f);
        dummy.label_position = long_label.label_position;
        kind = "edge-label";
      }
      std::string d = util::add_dummy_node(g, std::move(kind), std::move(dummy), "_d");
      (void)g.set_edge(u, d, chain_edge_label);
      if (i == 0) {
        auto& chains = g.graph_label_mut().dummy_chains;
        if (!chains) chains = std::vector<std::string>{};
        chains->push_back(d);
      }
      u = std::move(d);
    }
    (void)g.set_edge(u, e.w, chain_edge_label);
  }
}

void undo(LayoutGraph& g) {
  if (!g.graph_label().dummy_chains) return;
  const std::vector<std::string> chains = *g.graph_label().dummy_chains;
  for (std::string v : chains) {
    const GraphNode* start = g.node(v);
    if (!start) continue;
    // A copy, because the node is removed while its fields are still needed.
    GraphNode n = *start;
    if (!n.chain_label || !n.chain_edge) continue;
    GraphEdge label = *n.chain_label;
    const Edge e = *n.chain_edge;
    if (!label.points) label.points = std::vector<Point>{};
    while (n.dummy) {
      auto succ = g.successors(v);
      std::optional<std::string> next;
      // Read the successor before removing the node, since removal also drops its edges.
      if (succ && !succ->empty()) next = succ->front();
      g.remove_node(v);
      label.points->push_back(Point{n.x, n.y});
      if (*n.dummy == "edge-label") {
        label.x = n.x;
        label.y = n.y;
        label.width = n.width;
        label.height = n.height;
      }
      // A chain always ends at the long edge's head; a broken chain stops here.
      if (!next) break;
      const GraphNode* nn = g.node(*next);
      if (!nn) break;
      v = std::move(*next);
      n = *nn;
    }
    (void)g.set_edge(e.v, e.w, std::move(label), name_view(e));
  }
}

}  // namespace layered_layout::layout::normalize
