// Ranking: gives every node an integer layer so that each edge's head lies at least
// the edge's minimum length below its tail.
#pragma once

#include <cstdint>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::rank {

// Runs the ranker named by the graph label's `rank_method` (exact text): absent or
// "network-simplex" runs network simplex, "tight-tree" longest path then the feasible
// tree, "longest-path" longest path; any other text assigns nothing.
void rank(LayoutGraph& g);

// Ranks every node reachable from a source: sinks get 0, every other node minus the
// longest path (in rounded minimum lengths) to a sink. Walks with an explicit stack.
void longest_path(LayoutGraph& g);

// rank(w) - rank(v) - rounded minimum length of e (missing ranks count as 0),
// saturated to 32 bits.
std::int32_t slack(const LayoutGraph& g, const Edge& e);

}  // namespace layered_layout::layout::rank
