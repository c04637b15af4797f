// Compact form of a layer graph used by the ordering sweeps. It holds exactly what
// sorting a layer graph reads (child lists in insertion order, parents, the orders of
// the neighbour nodes, cluster borders and the merged in-edges in insertion order) and
// is built by the same steps as the container-based layer graph, without the cost of
// a full graph per rank per sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>
#include <layered_layout/sort_subgraph.hpp>

namespace layered_layout::layout::order::detail {

struct CompactLayerGraph {
  static constexpr std::size_t kNoGlobal = static_cast<std::size_t>(-1);

  struct Node {
    std::string id;
    std::optional<std::size_t> order;
    std::optional<std::string> layer_border_left;
    std::optional<std::string> layer_border_right;
    std::optional<std::size_t> parent;                    // index; none at the top of the hierarchy
    std::vector<std::size_t> children;                    // in the order they were attached
    std::vector<std::pair<std::size_t, float>> in_edges;  // tail index and merged weight, first-seen order
    bool tracks_order = false;                            // carries the layout graph's current `order` of this node
    // The layout graph's record of a node that tracks its order; records keep their
    // address while ordering runs, as no node is added or removed then.
    const GraphNode* source = nullptr;
    // Indices of the layer borders named above, once the graph is complete.
    std::optional<std::size_t> border_left_index;
    std::optional<std::size_t> border_right_index;
    // Index of the node among the layout graph's nodes and other named ids (`kNoGlobal`
    // for the root).
    std::size_t global = kNoGlobal;
  };
  std::vector<Node> nodes;
  std::string root;
  std::size_t root_index = 0;

  // Adds a node with no parent.
  std::size_t add(std::string id, std::size_t global) {
    Node node;
    node.id = std::move(id);
    node.global = global;
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
  }
  void set_parent(std::size_t child, std::size_t parent) {
    if (nodes[child].parent) {
      auto& siblings = nodes[*nodes[child].parent].children;
      std::erase(siblings, child);
    }
    nodes[child].parent = parent;
    nodes[parent].children.push_back(child);
  }
};

// The sibling constraints of one sweep, between nodes named by their index among the
// layout graph's nodes, in the order they were added (each pair once).
class Constraints {
 public:
  void add(std::size_t tail, std::size_t head) {
    if (seen_.insert({tail, head}).second) edges_.emplace_back(tail, head);
  }
  const std::vector<std::pair<std::size_t, std::size_t>>& edges() const noexcept { return edges_; }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
      return std::hash<std::size_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
  };
  std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash> seen_;
  std::vector<std::pair<std::size_t, std::size_t>> edges_;
};

// A sorted subgraph with members named by their index in the layer graph.
struct IndexedResult {
  std::vector<std::size_t> vs;
  std::optional<float> barycenter;
  std::optional<float> weight;
};

// Sorts the layer graph under the constraints. `scratch` is working space, indexed by
// global node index and holding `CompactLayerGraph::kNoGlobal` between calls.
IndexedResult sort_compact(const CompactLayerGraph& lg, const Constraints& cg, std::vector<std::size_t>& scratch,
                           bool bias_right);

}  // namespace layered_layout::layout::order::detail
