// Index-based copy of a graph for the tree rankers. The exchange loop of network
// simplex and the tight-tree growth look at every edge many times; on the text-keyed
// container each look is a hash of a built edge id. Here nodes are numbered in node
// order and edges in edge order, so every walk keeps the container's order (and with it
// every tie-break) while costing an array access.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::rank::index {

using Id = std::uint32_t;
inline constexpr Id kNone = static_cast<Id>(-1);

struct RankGraph {
  std::vector<std::string_view> ids;  // node ids in node order (views into the source graph)
  std::vector<std::int32_t> rank;     // 0 where absent
  std::vector<unsigned char> has_rank;

  // Per edge, in edge order.
  std::vector<Id> tail;
  std::vector<Id> head;
  std::vector<std::int32_t> rounded_min;    // minimum length rounded half away from zero
  std::vector<std::int32_t> truncated_min;  // minimum length truncated toward zero
  std::vector<float> weight;

  // Edges at each node in the container's `node_edges` order: in-edges, then
  // out-edges, each in edge order (a self-loop is listed twice).
  // In-edges of v: incident[incident_start[v], out_begin[v]); out-edges of v:
  // incident[out_begin[v], incident_start[v + 1]).
  std::vector<Id> incident_start;  // node_count() + 1 offsets into `incident`
  std::vector<Id> out_begin;
  std::vector<Id> incident;

  std::size_t node_count() const noexcept { return ids.size(); }
  std::size_t edge_count() const noexcept { return tail.size(); }

  // rank(head) - rank(tail) - rounded minimum length, saturated to 32 bits.
  std::int32_t slack(Id e) const noexcept;
};

// Every edge as it is (parallel edges stay separate).
RankGraph from_graph(const LayoutGraph& g);
// Parallel edges merged exactly as `util::simplify` merges them: one edge per (tail,
// head) at the place of the first, the largest minimum length (at least 1) and the sum
// of the weights.
RankGraph simplified(const LayoutGraph& g);

// `longest_path` on the copy.
void longest_path(RankGraph& g);

// The feasible tree on the copy: shifts `rank` of tree nodes as the text-keyed
// `feasible_tree` does and records the tree.
struct TightTree {
  std::vector<Id> nodes;                 // in the order they joined; nodes[0] is the start
  std::vector<std::pair<Id, Id>> edges;  // (walked node, joined node) in the order added
  std::vector<unsigned char> member;
  // A shift failed to make its edge tight (ranks pinned at the 32-bit limits), so the
  // tree stopped short of its component.
  bool stuck = false;
};
TightTree feasible_tree(RankGraph& g);

}  // namespace layered_layout::layout::rank::index
