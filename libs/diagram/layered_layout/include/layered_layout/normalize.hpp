// Normalization: every edge spanning more than one rank becomes a chain of dummy
// nodes, one per rank in between (the one on the label's rank sized like the label);
// `undo` turns the dummies' positions back into the edge's polyline.
#pragma once

#include <layered_layout/records.hpp>

namespace layered_layout::layout::normalize {

void run(LayoutGraph& g);
void undo(LayoutGraph& g);

}  // namespace layered_layout::layout::normalize
