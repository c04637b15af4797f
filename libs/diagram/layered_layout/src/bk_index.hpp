// Horizontal placement on dense node indices. Placing a large graph asks the same
// questions (order, dummy kind, predecessors) thousands of times; answering them from
// vectors instead of text-keyed tables is most of the saving. The public functions of
// bk.hpp run on these steps too, after turning their ids into indices.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::position::bk::detail {

using Index = std::uint32_t;
using IndexLayers = std::vector<std::vector<Index>>;

// Nodes by index: the id, the record (null when the id names no node), and the
// distinct predecessors and successors in the order the edges first met them.
struct IndexedGraph {
  std::vector<const std::string*> ids;
  std::vector<const GraphNode*> nodes;
  std::vector<std::vector<Index>> preds;
  std::vector<std::vector<Index>> succs;

  std::size_t size() const noexcept { return ids.size(); }
};

// The graph as placing sees it: its nodes in node order (only those without children
// when `leaves_only`), then the edge ends not among them (with an empty record), and
// the edges between them. The ids and records point into `g`, which must outlive the
// result.
IndexedGraph index_placement_graph(const LayoutGraph& g, bool leaves_only);

// One node index per (rank, order) slot, as `util::build_layer_matrix` lays them out.
IndexLayers index_layer_matrix(const IndexedGraph& g);

// A coordinate table: x by node index, and the indices holding one in table order.
struct Coordinates {
  std::vector<Index> keys;
  std::vector<float> x;
};

// Key that sorts floats by their IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
inline std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Final x of every node of the layers.
Coordinates place_x(const IndexedGraph& g, const IndexLayers& layering, const GraphConfig& cfg);

}  // namespace layered_layout::layout::position::bk::detail
