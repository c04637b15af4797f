// Compound multigraph container keyed by text node ids, generic over the graph, node
// and edge label types. Every list it hands out (nodes, edges, children, predecessors,
// successors, in- and out-edges, neighbours) follows insertion order, so anything
// built on it is deterministic.
//
// The topology (ids, adjacency, parents) lives in the non-generic `Topology`, compiled
// once; `Graph` adds the label tables on top.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ordered_hashmap/ordered_hashmap.hpp>

namespace graph {

// Id of the top of a compound graph's parent hierarchy: the one-byte text NUL. Not a
// node.
inline const std::string ROOT_ID(1, '\0');

struct GraphOption {
  std::optional<bool> directed;    // default true
  std::optional<bool> multigraph;  // default false
  std::optional<bool> compound;    // default false
  bool operator==(const GraphOption&) const = default;
};

// One edge: tail, head and optional name. In an undirected graph `v` is the byte-wise
// smaller end.
struct Edge {
  std::string v;
  std::string w;
  std::optional<std::string> name;
  bool operator==(const Edge&) const = default;
};

// Error value of the container; `message` is the text shown to callers.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

using CountMap = ordered_hashmap::OrderedHashMap<std::string, std::size_t>;
using EdgeMap = ordered_hashmap::OrderedHashMap<std::string, Edge>;

// Edge id: v, 0x01, w, 0x01, then the name or the single byte 0x00 for an unnamed
// edge. Undirected graphs put the ends in byte-wise order first.
std::string edge_args_to_id(bool directed, std::string_view v, std::string_view w,
                            std::optional<std::string_view> name = std::nullopt);
Edge edge_args_to_obj(bool directed, std::string_view v, std::string_view w,
                      std::optional<std::string_view> name = std::nullopt);
std::string edge_obj_to_id(bool directed, const Edge& e);
// Adds 1 to the id's count, or stores the id with count 1 at the end of the map.
void increment_or_init_entry(CountMap& map, std::string_view id);

// Ids, adjacency and the parent hierarchy, without labels.
class Topology {
 public:
  explicit Topology(const GraphOption& options);
  // The adjacency lists refer to the stored edge objects, so a copy links its own.
  Topology(const Topology& other);
  Topology& operator=(const Topology& other);
  Topology(Topology&&) noexcept = default;
  Topology& operator=(Topology&&) noexcept = default;
  ~Topology() = default;

  bool is_directed() const noexcept { return directed_; }
  bool is_multigraph() const noexcept { return multigraph_; }
  bool is_compound() const noexcept { return compound_; }

  bool has_node(std::string_view id) const { return nodes_.contains_key(id); }
  std::size_t node_count() const noexcept { return nodes_.size(); }
  // Adds the node at the end of the node order (and under the root when compound);
  // false when it exists already.
  bool add_node(std::string_view id);
  // Removes the node with its edges; returns the ids of the removed edges in the order
  // they were removed. Children move to the root.
  std::vector<std::string> remove_node(std::string_view id);

  bool has_edge_id(std::string_view edge_id) const { return edge_objs_.contains_key(edge_id); }
  // Adds an edge whose ends exist; the edge must be new.
  void add_edge(std::string edge_id, Edge obj);
  // Removes the edge; false when absent.
  bool remove_edge_id(std::string_view edge_id);

  // Parent hierarchy. `check_parent` gives the error that `set_parent` would give;
  // `reparent` assumes both nodes exist and the check passed (parent empty = root).
  std::optional<Error> check_parent(std::string_view id, std::optional<std::string_view> parent) const;
  void reparent(std::string_view id, std::optional<std::string_view> parent);
  std::optional<std::string> parent(std::string_view id) const;
  std::vector<std::string> children(std::string_view id) const;

  std::optional<std::vector<std::string>> predecessors(std::string_view id) const;
  std::optional<std::vector<std::string>> successors(std::string_view id) const;
  std::optional<std::vector<std::string>> neighbors(std::string_view id) const;
  std::optional<std::vector<Edge>> in_edges(std::string_view id,
                                            std::optional<std::string_view> u = std::nullopt) const;
  std::optional<std::vector<Edge>> out_edges(std::string_view id,
                                             std::optional<std::string_view> w = std::nullopt) const;
  std::optional<std::vector<Edge>> node_edges(std::string_view id,
                                              std::optional<std::string_view> other = std::nullopt) const;
  std::vector<std::string> sources() const;
  std::vector<std::string> nodes() const { return nodes_.keys(); }
  std::vector<Edge> edges() const { return edge_objs_.values(); }
  // Edge id to edge object, in edge order, without copying.
  const EdgeMap& edge_objects() const noexcept { return edge_objs_; }

 private:
  // Edge id (a view of the key in `edge_objs_`) to the stored edge object. Entries
  // leave these maps before their edge leaves `edge_objs_`.
  using EdgeRefMap = ordered_hashmap::OrderedHashMap<std::string_view, const Edge*>;
  struct Adjacency {
    EdgeRefMap in;
    EdgeRefMap out;
    CountMap preds;
    CountMap succs;
  };
  // Lists every stored edge under its ends, in edge order.
  void link_edges();

  bool directed_;
  bool multigraph_;
  bool compound_;
  ordered_hashmap::OrderedHashMap<std::string, Adjacency> nodes_;
  EdgeMap edge_objs_;
  ordered_hashmap::OrderedHashMap<std::string, std::string> parent_map_;
  ordered_hashmap::OrderedHashMap<std::string, ordered_hashmap::OrderedHashMap<std::string, bool>> children_map_;
};

namespace graph {

using ::graph::Edge;
using ::graph::Error;
using ::graph::GraphOption;
using ::graph::ROOT_ID;

// The graph store. A missing node label is made as N{}, a missing edge label as E{},
// and the graph label starts as GL{}.
template <class GL, class N, class E>
class Graph {
 public:
  using NodeLabels = ordered_hashmap::OrderedHashMap<std::string, N>;
  using EdgeLabels = ordered_hashmap::OrderedHashMap<std::string, E>;

  explicit Graph(const GraphOption& options = {}) : topo_(options) {}

  bool is_directed() const noexcept { return topo_.is_directed(); }
  bool is_multigraph() const noexcept { return topo_.is_multigraph(); }
  bool is_compound() const noexcept { return topo_.is_compound(); }

  const GL& graph_label() const noexcept { return graph_label_; }
  GL& graph_label_mut() noexcept { return graph_label_; }
  void set_graph_label(GL label) { graph_label_ = std::move(label); }

  // Adds the node, or replaces the label of an existing node (which keeps its place).
  // Without a label an existing node is left alone.
  Graph& set_node(std::string_view id, std::optional<N> label = std::nullopt) {
    if (N* existing = node_labels_.get_mut(id)) {
      if (label) *existing = std::move(*label);
      return *this;
    }
    node_labels_.insert(std::string(id), label ? std::move(*label) : N{});
    topo_.add_node(id);
    return *this;
  }

  const N* node(std::string_view id) const { return node_labels_.get(id); }
  N* node_mut(std::string_view id) { return node_labels_.get_mut(id); }
  bool has_node(std::string_view id) const { return node_labels_.contains_key(id); }
  std::size_t node_count() const noexcept { return topo_.node_count(); }

  Graph& remove_node(std::string_view id) {
    if (!has_node(id)) return *this;
    node_labels_.remove(id);
    for (const auto& edge_id : topo_.remove_node(id)) edge_labels_.remove(edge_id);
    return *this;
  }

  // Adds the edge (creating missing ends, tail first), or replaces the label of an
  // existing edge (which keeps its place). A name needs a multigraph.
  [[nodiscard]] std::expected<void, Error> set_edge(std::string_view v, std::string_view w,
                                                    std::optional<E> label = std::nullopt,
                                                    std::optional<std::string_view> name = std::nullopt) {
    std::string id = edge_args_to_id(is_directed(), v, w, name);
    if (E* existing = edge_labels_.get_mut(id)) {
      if (label) *existing = std::move(*label);
      return {};
    }
    if (name && !is_multigraph()) {
      return std::unexpected(Error{"Cannot set a named edge when isMultigraph = false"});
    }
    set_node(v);
    set_node(w);
    edge_labels_.insert(id, label ? std::move(*label) : E{});
    topo_.add_edge(std::move(id), edge_args_to_obj(is_directed(), v, w, name));
    return {};
  }

  const E* edge(std::string_view v, std::string_view w, std::optional<std::string_view> name = std::nullopt) const {
    return edge_labels_.get(edge_args_to_id(is_directed(), v, w, name));
  }
  E* edge_mut(std::string_view v, std::string_view w, std::optional<std::string_view> name = std::nullopt) {
    return edge_labels_.get_mut(edge_args_to_id(is_directed(), v, w, name));
  }
  bool has_edge(std::string_view v, std::string_view w, std::optional<std::string_view> name = std::nullopt) const {
    return edge_labels_.contains_key(edge_args_to_id(is_directed(), v, w, name));
  }
  const E* edge_with_obj(const Edge& e) const { return edge(e.v, e.w, name_of(e)); }
  E* edge_mut_with_obj(const Edge& e) { return edge_mut(e.v, e.w, name_of(e)); }

  Graph& remove_edge(std::string_view v, std::string_view w, std::optional<std::string_view> name = std::nullopt) {
    std::string id = edge_args_to_id(is_directed(), v, w, name);
    if (topo_.remove_edge_id(id)) edge_labels_.remove(id);
    return *this;
  }

  // Moves the node under `parent` (under the root when absent or the root id),
  // creating missing nodes (the parent first). Fails in a graph that is not compound
  // and when the move would make a cycle.
  [[nodiscard]] std::expected<void, Error> set_parent(std::string_view id,
                                                      std::optional<std::string_view> parent = std::nullopt) {
    // The root id names the top of the hierarchy, not a node: never create it as one.
    if (parent && *parent == ROOT_ID) parent.reset();
    if (auto err = topo_.check_parent(id, parent)) return std::unexpected(std::move(*err));
    if (parent) set_node(*parent);
    set_node(id);
    topo_.reparent(id, parent);
    return {};
  }
  std::optional<std::string> parent(std::string_view id) const { return topo_.parent(id); }
  std::vector<std::string> children(std::string_view id) const { return topo_.children(id); }

  std::optional<std::vector<std::string>> predecessors(std::string_view id) const { return topo_.predecessors(id); }
  std::optional<std::vector<std::string>> successors(std::string_view id) const { return topo_.successors(id); }
  // Predecessors, then successors not already listed.
  std::optional<std::vector<std::string>> neighbors(std::string_view id) const { return topo_.neighbors(id); }
  std::optional<std::vector<Edge>> in_edges(std::string_view id,
                                            std::optional<std::string_view> u = std::nullopt) const {
    return topo_.in_edges(id, u);
  }
  std::optional<std::vector<Edge>> out_edges(std::string_view id,
                                             std::optional<std::string_view> w = std::nullopt) const {
    return topo_.out_edges(id, w);
  }
  std::optional<std::vector<Edge>> node_edges(std::string_view id,
                                              std::optional<std::string_view> other = std::nullopt) const {
    return topo_.node_edges(id, other);
  }
  std::vector<std::string> sources() const { return topo_.sources(); }
  std::vector<std::string> nodes() const { return topo_.nodes(); }
  std::vector<Edge> edges() const { return topo_.edges(); }

  // Read-only walks over the label tables and the edge objects (edge id to `Edge`) in
  // node / edge order without copying.
  const NodeLabels& node_labels() const noexcept { return node_labels_; }
  const EdgeLabels& edge_labels() const noexcept { return edge_labels_; }
  const EdgeMap& edge_objects() const noexcept { return topo_.edge_objects(); }

 private:
  static std::optional<std::string_view> name_of(const Edge& e) {
    if (e.name) return std::string_view(*e.name);
    return std::nullopt;
  }

  Topology topo_;
  GL graph_label_{};
  NodeLabels node_labels_;
  EdgeLabels edge_labels_;
};

}  // namespace graph
}  // namespace graph
