/*
 * Explicitly instantiates the graph container for the layout's label types.
 */
#include <layered_layout/records.hpp>

template class graph::graph::Graph<layered_layout::GraphConfig, layered_layout::GraphNode, layered_layout::GraphEdge>;
