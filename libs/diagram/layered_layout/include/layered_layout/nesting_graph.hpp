// Nesting graph: before ranking, clusters are turned into ordinary edges (a root dummy
// joined to every top-level node, top and bottom border dummies per cluster, heavy
// edges that keep members between their cluster's borders); `cleanup` takes the
// helper edges and the root dummy out again once ranks are known.
#pragma once

#include <layered_layout/records.hpp>

namespace layered_layout::layout::nesting_graph {

void run(LayoutGraph& g);
void cleanup(LayoutGraph& g);

}  // namespace layered_layout::layout::nesting_graph
