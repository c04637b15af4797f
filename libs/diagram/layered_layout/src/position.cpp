/*
 * Turns a ranked and ordered layout graph into coordinates. `position` stacks the layers from the
 * top by their tallest node, takes x from `place_x` over the same index-based copy, and writes
 * both back by node id. The helpers in `bk` work on text-keyed tables: one picks the narrowest
 * candidate alignment, one combines the candidates into a final x, and `position_x` runs the
 * placement alone and returns its table.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <layered_layout/position.hpp>
#include <layered_layout/util.hpp>

#include "bk_index.hpp"

namespace layered_layout::layout::position {
namespace bk {
using detail::total_order_key;

// Width spans the outer node edges, not the centres: nodes at x 0 and 100 with widths 40 and 60
// give 130 - (-20) = 150. On a tie the earlier candidate stays. The returned reference points into
// `candidates`, which must outlive its use, or to a static empty table when there are none.
const CoordinateTable& find_smallest_width_alignment(const LayoutGraph& g, const CandidateTables& candidates) {
  const CoordinateTable* best = nullptr;
  double best_width = 0.0;
  for (const auto& [name, table] : candidates) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (const auto& [v, x] : table) {
      const GraphNode* n = g.node(v);
      const float half = (n ? n->width : 0.0f) * 0.5f;
      hi = std::fmax(hi, static_cast<double>(x + half));
      lo = std::fmin(lo, static_cast<double>(x - half));
    }
    const double width = hi - lo;
    if (!best || total_order_key(width) < total_order_key(best_width)) {
      best = &table;
      best_width = width;
    }
  }
  static const CoordinateTable kEmpty;
  return best ? *best : kEmpty;
}

CoordinateTable balance(const CandidateTables& candidates, std::optional<std::string> alignment) {
  // The keys of the "ul" table decide which nodes appear in the result.
  const CoordinateTable* ul = candidates.get("ul");
  if (!ul) return {};
  CoordinateTable result = *ul;
  for (auto& [v, x] : result) {
    if (alignment) {
      const CoordinateTable* chosen = candidates.get(*alignment);
      const float* value = chosen ? chosen->get(v) : nullptr;
      x = value ? *value : 0.0f;
      continue;
    }
    std::vector<float> values;
    values.reserve(candidates.size());
    for (const auto& [name, table] : candidates) {
      const float* value = table.get(v);
      values.push_back(value ? *value : std::numeric_limits<float>::infinity());
    }
    std::stable_sort(values.begin(), values.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    // With four candidates this is the mean of the two middle values: 10, 20, 30 and 50 give 25. A
    // node absent from a table counts as infinity and sorts behind the finite values.
    if (values.size() > 2) {
      x = (values[1] + values[2]) * 0.5f;
    } else if (values.size() == 2) {
      x = (values[1] + 0.0f) * 0.5f;
    } else {
      x = 0.0f;
    }
  }
  return result;
}

CoordinateTable position_x(const LayoutGraph& g) {
  const detail::IndexedGraph indexed = detail::index_placement_graph(g, false);
  const detail::Coordinates xs = detail::place_x(indexed, detail::index_layer_matrix(indexed), g.graph_label());
  CoordinateTable out;
  for (const detail::Index v : xs.keys) out.insert(*indexed.ids[v], xs.x[v]);
  return out;
}

}  // namespace bk

void position(LayoutGraph& g) {
  // Placing reads the graph without clusters: its other nodes, and the edges.
  const bk::detail::IndexedGraph flat = bk::detail::index_placement_graph(g, true);
  const bk::detail::IndexLayers layering = bk::detail::index_layer_matrix(flat);
  const float rank_sep = g.graph_label().rank_separation.value_or(0.0f);
  std::vector<float> ys(flat.size(), 0.0f);
  float top = 0.0f;
  for (const auto& layer : layering) {
    std::int32_t height = 0;
    bool first = true;
    for (const auto v : layer) {
      const std::int32_t h = util::saturating_cast<std::int32_t>(flat.nodes[v]->height);
      height = first ? h : std::max(height, h);
      first = false;
    }
    // Nodes are centred on the tallest of their layer: top 0, height 40 and rank separation 50
    // give y 20, and the next layer starts at 90.
    for (const auto v : layer) ys[v] = top + static_cast<float>(height) / 2.0f;
    top = top + (rank_sep + static_cast<float>(height));
  }

  const bk::detail::Coordinates xs = bk::detail::place_x(flat, layering, g.graph_label());
  for (const auto v : xs.keys) {
    if (GraphNode* n = g.node_mut(*flat.ids[v])) {
      n->x = xs.x[v];
      n->y = ys[v];
    }
  }
}

}  // namespace layered_layout::layout::position
