// Positioning: y of every node from the rank heights, x by the Brandes-Koepf method
// (four candidate placements, aligned to the narrowest and balanced).
#pragma once

#include <optional>
#include <string>

#include <layered_layout/bk.hpp>
#include <layered_layout/records.hpp>

namespace layered_layout::layout::position {

// Writes `x` and `y` of every node that the layer matrix of the non-compound copy holds.
void position(LayoutGraph& g);

}  // namespace layered_layout::layout::position

namespace layered_layout::layout::position::bk {

// Candidate name ("ul", "ur", "dl", "dr") to its coordinate table, in that order.
using CandidateTables = ordered_hashmap::OrderedHashMap<std::string, CoordinateTable>;

// Final x of every node of the layer matrix of a non-compound graph.
CoordinateTable position_x(const LayoutGraph& g);
const CoordinateTable& find_smallest_width_alignment(const LayoutGraph& g, const CandidateTables& candidates);
CoordinateTable balance(const CandidateTables& candidates, std::optional<std::string> alignment);

}  // namespace layered_layout::layout::position::bk
