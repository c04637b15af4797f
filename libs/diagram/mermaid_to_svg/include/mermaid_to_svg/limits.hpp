// What the renderer accepts at most. Diagram text comes from AI answers and notes and is
// drawn synchronously by the Markdown view, so every input beyond these sizes is refused
// with a ParseError before it can take long or run deep.
#pragma once

#include <cstddef>

namespace mermaid_to_svg::limits {

inline constexpr std::size_t kMaxInputBytes = 1 << 20;  // the whole diagram text
// The layered layout's work grows faster than linearly with the nodes it places and the
// dummy nodes long edges need; these three keep the worst accepted drawing near a second
// on one core.
inline constexpr std::size_t kMaxNodes = 1000;                 // distinct node and subgraph ids
inline constexpr std::size_t kMaxEdges = 2000;                 // edge statements
inline constexpr std::size_t kMaxLayoutCells = 6000;           // LayoutEngine::estimated_layout_cells
inline constexpr std::size_t kMaxNesting = 32;                 // subgraphs inside subgraphs (the layout's budget)
inline constexpr std::size_t kMaxFrontMatterBytes = 64 << 10;  // larger front matter is not read
inline constexpr std::size_t kMaxFrontMatterDepth = 32;        // deeper YAML is not read

// Sequence diagrams: widening the gaps between participants costs messages times
// participants, so both are bounded.
inline constexpr std::size_t kMaxParticipants = 1000;
inline constexpr std::size_t kMaxSequenceEvents = 20000;  // messages, notes, activations, fragment lines

// Chart values (sankey flows, plot and curve values, axis ranges, point coordinates): a larger
// magnitude is refused, so sums, spans and products of accepted values stay finite.
inline constexpr double kMaxChartMagnitude = 1e100;
// Packet diagrams draw one row per 32 bits; a wider bit range is refused.
inline constexpr std::size_t kMaxPacketRows = 1024;
// Timelines, gantt charts, git graphs and user journeys draw a few elements per line; a body
// with more statement lines after its declaration is refused at the line that crosses this.
inline constexpr std::size_t kMaxChartLines = 20000;

}  // namespace mermaid_to_svg::limits
