// Cycle breaking: reverses the back edges of a depth-first search so that ranking sees
// an acyclic graph, and turns them forward again at the end of the layout.
#pragma once

#include <string>
#include <vector>

#include <layered_layout/records.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout::layout::acyclic {

// Reverses every back edge (self loops included) into a named edge "rev<n>" marked
// `reversed`, keeping the old name in `forward_name`. The method "greedy" reverses
// nothing.
void run(LayoutGraph& g);
// Restores every reversed edge in its forward direction under its old name.
void undo(LayoutGraph& g);

namespace dfs_fas {

using FlagMap = ordered_hashmap::OrderedHashMap<std::string, bool>;

// Depth-first search from v that appends every back edge it meets to `fas`. Walks with
// an explicit stack, so the length of a path never limits it.
void dfs(std::string v, FlagMap& on_stack, FlagMap& visited, const LayoutGraph& g, std::vector<Edge>& fas);

}  // namespace dfs_fas

}  // namespace layered_layout::layout::acyclic
