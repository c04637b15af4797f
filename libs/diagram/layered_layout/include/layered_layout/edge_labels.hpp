// Small pipeline steps around the main phases: room for edge labels (label proxies
// that fix the rank of each label), self loops taken out before cycle breaking and
// drawn back as fixed loops after positioning, cluster ranks and boxes from their
// border dummies, and removal of the border dummies.
#pragma once

#include <layered_layout/records.hpp>

namespace layered_layout::layout {

void make_space_for_edge_labels(LayoutGraph& g);
void remove_self_edges(LayoutGraph& g);
void inject_edge_label_proxies(LayoutGraph& g);
void assign_rank_min_max(LayoutGraph& g);
void remove_edge_label_proxies(LayoutGraph& g);
void insert_self_edges(LayoutGraph& g);
void position_self_edges(LayoutGraph& g);
void remove_border_nodes(LayoutGraph& g);

}  // namespace layered_layout::layout
