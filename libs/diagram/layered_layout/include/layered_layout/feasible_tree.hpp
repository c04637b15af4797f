// The tight spanning tree under the "tight-tree" and network-simplex rankers, with
// the low/lim numbering and cut values that network simplex maintains on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <layered_layout/records.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout::layout::rank {

// Grows a spanning tree of tight edges from the first node, shifting the tree's ranks
// in `g` until every node is in it. Returns the tree (undirected, simple). A graph
// that is not connected gives the tree of the first node's component; every round
// must grow the tree, so the search always ends.
LayoutGraph feasible_tree(LayoutGraph& g);

// Numbers the tree in post-order from `root` (default: its first node): `lim` is the
// node's number, `low` the smallest number in its subtree, `tree_parent` its parent.
void init_low_lim_values(LayoutGraph& tree, std::optional<std::string_view> root = std::nullopt);

using VisitedMap = ordered_hashmap::OrderedHashMap<std::string, bool>;
// Numbers v's subtree starting at `next`; returns the number after it. Walks with an
// explicit stack.
std::size_t dfs_assign_low_lim(LayoutGraph& tree, VisitedMap& visited, std::size_t next, std::string_view v,
                               std::optional<std::string_view> parent);

// Sets `cut_value` on every tree edge from the graph's weights.
void init_cut_values(LayoutGraph& tree, const LayoutGraph& g);

}  // namespace layered_layout::layout::rank
