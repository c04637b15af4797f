// The default ranker: network simplex over a feasible tree, minimising the sum of
// weight times edge length subject to every edge's minimum length.
#pragma once

#include <cstddef>
#include <cstdint>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::rank {

// Assigns `rank` to the graph's nodes (not normalised). Parallel edges are merged
// first. Exchanges stop when no tree edge has a negative cut value, when a leaving edge
// has no entering candidate, or after `max_exchanges` exchanges; each stop keeps the
// ranks reached so far.
void network_simplex(LayoutGraph& g);

// The exchange budget: generous against the few exchanges real graphs need, and a
// hard stop for inputs on which the method would cycle.
std::size_t max_exchanges(std::size_t nodes, std::size_t edges);

// Exchanges made by all `network_simplex` calls of the process so far (for benchmarks;
// relaxed atomic, never reset).
std::uint64_t network_simplex_exchange_count() noexcept;

}  // namespace layered_layout::layout::rank
