// Entry of the layered layout. `layout` lays out a caller's graph whose records carry
// node sizes, edge label sizes and settings, and writes node centres, edge polylines,
// label centres and the drawing's size back into the same records. All work happens
// on a private copy, so the caller never sees dummy nodes or reversed edges.
//
// Graphs come from untrusted diagram text, and the work grows with the nesting depth, the
// number of ranks and the dummy nodes that long edges and cluster borders need, not only
// with the graph's size. `layout_checked` holds a budget on those: nesting depth and edge
// lengths are checked before anything is built, ranks and dummy nodes as soon as the ranks
// are known and before the dummy nodes are made. No exception leaves the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <layered_layout/records.hpp>

namespace layered_layout::layout {

// The defaults keep the worst accepted graph to a few seconds (a chain of 10 000 nodes, whose
// ranks and edge-label spaces make 20 000 ranks, is accepted).
struct Budget {
  std::size_t max_nesting_depth = 32;    // clusters inside clusters; a top-level cluster is 1
  std::int64_t max_ranks = 20000;        // ranks of the layout, the spaces for edge labels included
  std::int64_t max_dummy_nodes = 20000;  // nodes along long edges plus cluster border nodes
};

enum class LayoutErrorKind {
  NestingTooDeep,
  InvalidEdgeLength,  // a min_length that is not a finite number
  TooManyRanks,
  TooManyDummyNodes,
  OutOfMemory,
  Failed,  // any other failure inside the layout
};

struct LayoutError {
  LayoutErrorKind kind = LayoutErrorKind::Failed;
  std::string message;  // display text
};

// Lays the graph out within `budget`. On an error the graph is left exactly as it was.
[[nodiscard]] std::expected<void, LayoutError> layout_checked(LayoutGraph& g, const Budget& budget = {});

// layout_checked with the default budget, for callers that lay out their own graphs: a graph
// beyond the budget (or a failure) leaves every record as it was, so a new graph keeps no
// positions and a drawing size of 0 x 0. Callers laying out graphs from outside text use
// layout_checked and show its error.
void layout(LayoutGraph& g);

LayoutGraph build_layout_graph(const LayoutGraph& g);
void run_layout(LayoutGraph& lg);
void update_input_graph(LayoutGraph& g, const LayoutGraph& lg);

void fixup_edge_label_coords(LayoutGraph& lg);
void translate_graph(LayoutGraph& lg);
void assign_node_intersects(LayoutGraph& lg);
void reverse_points_for_reversed_edges(LayoutGraph& lg);

}  // namespace layered_layout::layout
