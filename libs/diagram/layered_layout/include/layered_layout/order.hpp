// Ordering phase: the place of every node within its rank (`order`), found by an
// initial depth-first order followed by alternating barycenter sweeps; the layering
// with the fewest weighted crossings wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::order {

using Layering = std::vector<std::vector<std::string>>;

void order(LayoutGraph& g);

// Total number of sweeps run by `order` in this process (for measurements).
std::uint64_t sweep_count() noexcept;

namespace init_order {
Layering init_order(const LayoutGraph& g);
}

namespace build_layer_graph {
std::string create_root_node(const LayoutGraph& g);
// Layer graph of rank `rank`; edges come from the neighbour rank through out-edges
// (`out_edges` true) or in-edges, always pointing into the rank.
LayoutGraph build_layer_graph(const LayoutGraph& g, std::int32_t rank, bool out_edges);
}  // namespace build_layer_graph

namespace cross_count {
float two_layer_cross_count(const LayoutGraph& g, const std::vector<std::string>& north,
                            const std::vector<std::string>& south);
// Sum over all pairs of adjacent layers.
float cross_count(const LayoutGraph& g, const Layering& layering);
}  // namespace cross_count

namespace add_subgraph_constraints {
void add_subgraph_constraints(const LayoutGraph& lg, LayoutGraph& cg, const std::vector<std::string>& vs);
}

}  // namespace layered_layout::layout::order
