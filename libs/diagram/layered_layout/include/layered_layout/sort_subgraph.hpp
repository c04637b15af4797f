// Ordering of one layer graph: barycenters of the movable children, merging of
// children whose barycenters contradict the sibling constraints, the barycenter sort
// that keeps children without neighbours at their index, and cluster bracketing by
// the cluster's border dummies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <layered_layout/records.hpp>

namespace layered_layout::layout::order {

namespace barycenter {
struct Barycenter {
  std::string v;
  std::optional<float> barycenter;
  std::optional<float> weight;
  bool operator==(const Barycenter&) const = default;
};
// Weighted mean of the orders of each node's in-neighbours; absent without in-edges.
std::vector<Barycenter> barycenter(const LayoutGraph& lg, const std::vector<std::string>& movable);
}  // namespace barycenter

namespace resolve_conflicts {
struct ResolvedBaryEntry {
  std::vector<std::string> vs;
  std::optional<float> barycenter;
  std::optional<float> weight;
  std::size_t i = 0;
  bool operator==(const ResolvedBaryEntry&) const = default;
};
std::vector<ResolvedBaryEntry> resolve_conflicts(const std::vector<barycenter::Barycenter>& entries,
                                                 const LayoutGraph& cg);
}  // namespace resolve_conflicts

namespace sort_subgraph {
struct SubgraphResult {
  std::vector<std::string> vs;
  std::optional<float> barycenter;
  std::optional<float> weight;
  bool operator==(const SubgraphResult&) const = default;
};
SubgraphResult sort_subgraph(const LayoutGraph& lg, const std::string& v, const LayoutGraph& cg, bool bias_right);
}  // namespace sort_subgraph

namespace sort {
sort_subgraph::SubgraphResult sort(const std::vector<resolve_conflicts::ResolvedBaryEntry>& entries, bool bias_right);
}  // namespace sort

}  // namespace layered_layout::layout::order
