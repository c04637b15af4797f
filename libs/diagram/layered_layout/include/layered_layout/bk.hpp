// Pieces of the Brandes-Koepf horizontal placement: the conflict table, type-2
// conflict marking, vertical alignment along median neighbours, the block graph and
// the two-pass horizontal compaction. The functions work on the layers exactly as
// handed in; the caller prepares them for the vertical and horizontal direction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <graph/graph.hpp>
#include <layered_layout/records.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout::layout::position::bk {

using Layers = std::vector<std::vector<std::string>>;
// Unordered pairs of node ids: smaller id (byte-wise) outside, larger inside.
using ConflictTable = ordered_hashmap::OrderedHashMap<std::string, ordered_hashmap::OrderedHashMap<std::string, bool>>;
using CoordinateTable = ordered_hashmap::OrderedHashMap<std::string, float>;
using RootTable = ordered_hashmap::OrderedHashMap<std::string, std::string>;
using BlockGraph = graph::graph::Graph<graph::GraphOption, std::string, float>;
// The neighbours of a node in the fixed neighbour layer; none counts as no neighbours.
using NeighborFn = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

void add_conflict(ConflictTable& conflicts, const std::string& v, const std::string& w);
bool has_conflict(const ConflictTable& conflicts, const std::string& v, const std::string& w);

ConflictTable find_type_2_conflicts(const LayoutGraph& g, const Layers& layering);
void scan(const LayoutGraph& g, const std::vector<std::string>& south, std::size_t start, std::size_t end,
          std::int32_t prev_north_border, std::int32_t next_north_border, ConflictTable& conflicts);

struct Alignment {
  RootTable root;
  std::vector<std::string> members;  // every node of the layers, layer by layer
};
Alignment vertical_alignment(const LayoutGraph& g, const Layers& layering, const ConflictTable& conflicts,
                             const NeighborFn& neighbors);

BlockGraph build_block_graph(const LayoutGraph& g, const Layers& layering, const RootTable& root, bool mirrored);
CoordinateTable horizontal_compaction(const LayoutGraph& g, const Layers& layering, const RootTable& root,
                                      const std::vector<std::string>& members, bool mirrored);

}  // namespace layered_layout::layout::position::bk
