// Cluster bookkeeping between normalization and ordering: dummy chains are moved into
// the clusters they pass through, and every cluster gets a left and a right border
// dummy on each rank it spans, chained from rank to rank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <layered_layout/records.hpp>

namespace layered_layout::layout {

namespace parent_dummy_chains {
void parent_dummy_chains(LayoutGraph& g);
}

namespace add_border_segments {
void add_border_segments(LayoutGraph& g);
// Adds one border dummy of `side` for cluster `cluster` on rank `rank` and links it to
// the cluster's dummy of the rank above.
void add_border_node(LayoutGraph& g, BorderSide side, std::string_view prefix, const std::string& cluster,
                     std::int32_t rank);
}  // namespace add_border_segments

}  // namespace layered_layout::layout
