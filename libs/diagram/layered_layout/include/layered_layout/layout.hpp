// Entry of the layered layout. `layout` lays out a caller's graph whose records carry
// node sizes, edge label sizes and settings, and writes node centres, edge polylines,
// label centres and the drawing's size back into the same records. All work happens
// on a private copy, so the caller never sees dummy nodes or reversed edges.
#pragma once

#include <layered_layout/records.hpp>

namespace layered_layout::layout {

void layout(LayoutGraph& g);

LayoutGraph build_layout_graph(const LayoutGraph& g);
void run_layout(LayoutGraph& lg);
void update_input_graph(LayoutGraph& g, const LayoutGraph& lg);

void fixup_edge_label_coords(LayoutGraph& lg);
void translate_graph(LayoutGraph& lg);
void assign_node_intersects(LayoutGraph& lg);
void reverse_points_for_reversed_edges(LayoutGraph& lg);

}  // namespace layered_layout::layout
