// What the class, entity-relationship and requirement diagrams share when they drive the
// layered layout themselves: the size check before it runs, the budgeted run, and the
// conversions between the writers' doubles and the layout's 32-bit floats.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>
#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::detail {

// A value handed to the layout: clamped to the float range, NaN as 0.
float to_layout(double v);

// Roughly how many nodes the layout will place: the boxes plus one dummy per rank an edge
// spans beyond the first, the ranks taken as longest paths once the edges that close a cycle
// are set aside. Edges are pairs of box indices.
std::size_t estimated_layout_cells(std::size_t boxes, const std::vector<std::pair<std::size_t, std::size_t>>& edges);

// "Diagram too large to lay out" when the estimate is beyond what the renderer lays out.
std::optional<error::MermaidError> check_layout_size(std::size_t boxes,
                                                     const std::vector<std::pair<std::size_t, std::size_t>>& edges);

// Runs the budgeted layout; its refusal (or anything it throws) as an SvgRendering error.
std::optional<error::MermaidError> run_layout(layered_layout::LayoutGraph& g);

}  // namespace mermaid_to_svg::detail
