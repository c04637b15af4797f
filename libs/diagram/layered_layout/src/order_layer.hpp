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
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>
#include <layered_layout/sort_subgraph.hpp>

namespace layered_layout::layout::order::detail {

struct CompactLayerGraph {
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
  };
  std::vector<Node> nodes;
  std::unordered_map<std::string, std::size_t> index;
  std::string root;

  const Node* find(const std::string& id) const {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &nodes[it->second];
  }
  // Adds a node with no parent, or returns the existing one.
  std::size_t ensure(const std::string& id) {
    auto [it, inserted] = index.try_emplace(id, nodes.size());
    if (inserted)
      nodes.push_back(Node{id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {}, false, nullptr});
    return it->second;
  }
  void set_parent(std::size_t child, std::size_t parent) {
    if (nodes[child].parent) {
      auto& siblings = nodes[*nodes[child].parent].children;
      std::erase(siblings, child);
    }
    nodes[child].parent = parent;
    nodes[parent].children.push_back(child);
  }
  std::optional<std::string> parent_id(const std::string& id) const {
    const Node* n = find(id);
    if (!n || !n->parent) return std::nullopt;
    return nodes[*n->parent].id;
  }
};

sort_subgraph::SubgraphResult sort_compact(const CompactLayerGraph& lg, const LayoutGraph& cg, bool bias_right);

}  // namespace layered_layout::layout::order::detail
