// Routines shared by the phases of the layered layout: unique dummy ids, rank
// shifting and compaction, the layer matrix, flat and simplified copies of a graph,
// label transfer, list partitioning, and the one saturating float-to-integer
// conversion every phase uses.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>
#include <saturating/saturating.hpp>

namespace layered_layout::layout::util {

// A process-wide counter stands behind dummy node ids and reversed edge names; it is never
// reset. next_unique_value adds 1 atomically and returns the new value (1 for the first
// draw); last_unique_value returns the latest value drawn (0 before any).
std::uint64_t next_unique_value() noexcept;
std::uint64_t last_unique_value() noexcept;
// `prefix` followed by the next counter value in decimal.
std::string unique_id(std::string_view prefix);

// The one conversion of a number to an integer type (NaN gives 0, values beyond the
// target's range give its minimum or maximum, floating values are truncated toward zero,
// integer inputs clamped the same way), under the name the phases use.
template <std::integral T, class S>
requires std::is_arithmetic_v<S>
constexpr T saturating_cast(S value) noexcept { return saturating::cast<T>(value); }

// A number rounded to the nearest whole number, halves away from zero, saturated to
// 32 bits (2.5 gives 3, 1.4 gives 1, NaN gives 0).
inline std::int32_t round_i32(double value) noexcept { return saturating_cast<std::int32_t>(std::round(value)); }
// A number truncated toward zero, saturated to 32 bits.
inline std::int32_t trunc_i32(double value) noexcept { return saturating_cast<std::int32_t>(value); }
// Rank arithmetic without signed overflow.
inline std::int32_t add_i32(std::int64_t a, std::int64_t b) noexcept { return saturating_cast<std::int32_t>(a + b); }

// Adds a node with a fresh id (prefix + counter value; taken ids are skipped) whose
// record is `node` with `dummy` set to `kind`. Returns the id.
std::string add_dummy_node(LayoutGraph& g, std::string kind, GraphNode node, std::string_view prefix);
// A "border" dummy with the given rank and order (each only when given).
std::string add_border_node(LayoutGraph& g, std::string_view prefix, std::optional<std::int32_t> rank = std::nullopt,
                            std::optional<std::size_t> order = std::nullopt);

// Shifts ranks so that the smallest is 0 (an unranked node counts as rank 0).
void normalize_ranks(LayoutGraph& g);
// Closes empty ranks that the nesting graph left between multiples of its factor.
void remove_empty_ranks(LayoutGraph& g);
// Largest rank among ranked nodes; 0 when none has one.
std::int32_t max_rank(const LayoutGraph& g);

// One list of node ids per rank 0..max_rank, each in ascending `order`.
using LayerMatrix = std::vector<std::vector<std::string>>;
LayerMatrix build_layer_matrix(const LayoutGraph& g);

// Copy without the compound nodes (directed multigraph, not compound). Edges keep
// their names, so a reversed edge parallel to an unnamed one stays a separate edge.
LayoutGraph as_non_compound_graph(const LayoutGraph& g);
// Copies the leaf node records and the edge labels of `source` into `destination`.
void transfer_node_edge_labels(const LayoutGraph& source, LayoutGraph& destination);
// Copy with parallel edges merged (largest minimum length, summed weight).
LayoutGraph simplify(const LayoutGraph& g);

template <class T>
struct PartitionResponse {
  std::vector<T> lhs;
  std::vector<T> rhs;
};

// Splits copies of the entries by the predicate, keeping input order in both halves.
template <class T, class P>
PartitionResponse<T> partition(const std::vector<T>& entries, P predicate) {
  PartitionResponse<T> out;
  for (const auto& entry : entries) {
    if (predicate(entry)) {
      out.lhs.push_back(entry);
    } else {
      out.rhs.push_back(entry);
    }
  }
  return out;
}

}  // namespace layered_layout::layout::util
