// Lets the top-to-bottom positioning serve every rank direction: `adjust` swaps box
// sizes before positioning when ranks run horizontally, `undo` maps the coordinates
// back into the requested direction afterwards.
#pragma once

#include <layered_layout/records.hpp>

namespace layered_layout::layout::coordinate_system {

// "lr" and "rl" swap widths and heights; other directions change nothing.
void adjust(LayoutGraph& g);
// "bt" and "rl" negate y; then "lr" and "rl" exchange the axes and swap sizes back.
void undo(LayoutGraph& g);
// Exchanges width and height of every node and every edge label.
void swap_width_height(LayoutGraph& g);

}  // namespace layered_layout::layout::coordinate_system
