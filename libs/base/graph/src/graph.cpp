/*
 * Keeps the shape of a graph without its labels: nodes, edges, adjacency and an optional parent
 * hierarchy. An edge is stored once in `edge_objs_` under a text id built from its ends and name,
 * while the `in` and `out` maps of its end nodes hold a view of that id and a pointer to that
 * object. An edge is therefore linked after it is stored and unlinked before it is erased. Beside
 * them, `preds` and `succs` count parallel edges per neighbour. In a compound graph `parent_map_`
 * and `children_map_` mirror each other, with ROOT_ID above the top-level nodes.
 */
#include <graph/graph.hpp>

namespace graph {

namespace {

// Byte-wise order of two ends; std::string_view compares bytes as unsigned char.
std::pair<std::string_view, std::string_view> ordered_ends(bool directed, std::string_view v, std::string_view w) {
  // An undirected edge has one spelling: ("b", "a") and ("a", "b") both come out as ("a", "b").
  // The results are views of the arguments, so they are valid no longer than those.
  if (!directed && w < v) return {w, v};
  return {v, w};
}

// Keeps map order. For in-edges the far end is the tail, so `match_tail` is true; for out-edges it
// is the head. Without `other` every edge passes.
template <class Map>
std::vector<Edge> filtered(const Map& map, std::optional<std::string_view> other, bool match_tail) {
  std::vector<Edge> out;
  out.reserve(map.size());
  for (const auto& [id, e] : map) {
    if (!other || (match_tail ? e->v : e->w) == *other) out.push_back(*e);
  }
  return out;
}

}  // namespace

// The id is first end, \x01, second end, \x01, then the name or one zero byte. An undirected
// unnamed edge from "b" to "a" gives "a\x01b\x01\0", 5 bytes.
std::string edge_args_to_id(bool directed, std::string_view v, std::string_view w,
                            std::optional<std::string_view> name) {
  auto [a, b] = ordered_ends(directed, v, w);
  std::string id;
  // The 3 covers two separators and the zero byte of an unnamed edge.
  id.reserve(a.size() + b.size() + 3 + (name ? name->size() : 0));
  id.append(a);
  id.push_back('\x01');
  id.append(b);
  id.push_back('\x01');
  if (name) {
    id.append(*name);
  } else {
    // Keeps an unnamed edge apart from one whose name is the empty string, which ends at the
    // separator.
    id.push_back('\0');
  }
  return id;
}

// Orders the ends as the id does, so a stored object and its id agree.
Edge edge_args_to_obj(bool directed, std::string_view v, std::string_view w, std::optional<std::string_view> name) {
  auto [a, b] = ordered_ends(directed, v, w);
  Edge e{std::string(a), std::string(b), std::nullopt};
  if (name) e.name = std::string(*name);
  return e;
}

// Ends that are already ordered stay as they are, so an object from edge_args_to_obj gives the id
// its arguments gave.
std::string edge_obj_to_id(bool directed, const Edge& e) {
  std::optional<std::string_view> name;
  if (e.name) name = *e.name;
  return edge_args_to_id(directed, e.v, e.w, name);
}

// The value counts parallel edges to one neighbour, starting at 1.
void increment_or_init_entry(CountMap& map, std::string_view id) {
  if (std::size_t* count = map.get_mut(id)) {
    ++*count;
  } else {
    map.insert(std::string(id), 1);
  }
}

// Options left unset give a directed graph without named parallel edges or hierarchy.
Topology::Topology(const GraphOption& options)
    : directed_(options.directed.value_or(true)),
      multigraph_(options.multigraph.value_or(false)),
      compound_(options.compound.value_or(false)) {
  if (compound_) children_map_.insert(ROOT_ID, {});
}

// The `in` and `out` maps are not copied, because their entries point into the other graph's
// `edge_objs_`. The counts hold their own data and are copied.
Topology::Topology(const Topology& other)
    : directed_(other.directed_),
      multigraph_(other.multigraph_),
      compound_(other.compound_),
      edge_objs_(other.edge_objs_),
      parent_map_(other.parent_map_),
      children_map_(other.children_map_) {
  for (const auto& [id, adj] : other.nodes_) {
    Adjacency copy;
    copy.preds = adj.preds;
    copy.succs = adj.succs;
    nodes_.insert(id, std::move(copy));
  }
  // Each node's edge lists follow the edge order (edges join and leave them together
  // with `edge_objs_`), so relinking in edge order restores them exactly.
  link_edges();
}

Topology& Topology::operator=(const Topology& other) {
  // The copy is complete before this object changes. The temporary has to select move assignment,
  // or this operator would call itself; the move also has to leave the stored edges where the
  // adjacency entries point.
  if (this != &other) *this = Topology(other);
  return *this;
}

// Expects empty `in` and `out` maps and a node for both ends of each edge, as the lookups are used
// unchecked. A self-loop lands in both maps of its node.
void Topology::link_edges() {
  for (const auto& [edge_id, e] : edge_objs_) {
    nodes_.get_mut(e.w)->in.insert(edge_id, &e);
    nodes_.get_mut(e.v)->out.insert(edge_id, &e);
  }
}

// An existing node is left alone, including its place in the hierarchy. A new one starts at the
// top level, last among the root's children.
bool Topology::add_node(std::string_view id) {
  if (nodes_.contains_key(id)) return false;
  std::string key(id);
  if (compound_) {
    parent_map_.insert(key, ROOT_ID);
    children_map_.insert(key, {});
    auto& root_children = children_map_.entry(ROOT_ID).or_insert_with(
        [] { return ordered_hashmap::OrderedHashMap<std::string, bool>{}; });
    if (!root_children.contains_key(key)) root_children.insert(key, true);
  }
  // Moves `key` away, so it follows the uses above.
  nodes_.insert(std::move(key), Adjacency{});
  return true;
}

// Returns the ids of the edges that went with the node. An empty result means either an absent
// node or one without edges.
std::vector<std::string> Topology::remove_node(std::string_view id) {
  std::vector<std::string> removed;
  if (!nodes_.contains_key(id)) return removed;
  if (compound_) {
    if (const std::string* p = parent_map_.get(id)) {
      if (auto* siblings = children_map_.get_mut(*p)) siblings->remove(id);
    }
    parent_map_.remove(id);
    // children() returns a copy, so reparent can empty the original list during the loop. The
    // children move to the end of the top level in their order, and must do so before their
    // parent's entry is dropped.
    for (const auto& child : children(id)) reparent(child, std::nullopt);
    children_map_.remove(id);
  }
  // Edges are removed through copied id lists (copied as text: the listed keys are
  // views of ids that removal frees); a self-loop goes with the in-edges.
  auto remove_listed = [&](const EdgeRefMap& listed) {
    std::vector<std::string> ids;
    ids.reserve(listed.size());
    for (const auto& [edge_id, e] : listed) ids.emplace_back(edge_id);
    for (auto& edge_id : ids) {
      if (remove_edge_id(edge_id)) removed.push_back(std::move(edge_id));
    }
  };
  remove_listed(nodes_.get(id)->in);
  // Read after the first pass has taken any self-loop out of this map too, so its id is reported
  // once.
  remove_listed(nodes_.get(id)->out);
  nodes_.remove(id);
  return removed;
}

// The id must be new and both end nodes must exist. With two edges from a to b, b's `preds` holds
// a with count 2 while its `in` holds two entries.
void Topology::add_edge(std::string edge_id, Edge obj) {
  edge_objs_.insert(std::move(edge_id), std::move(obj));
  const auto* stored = edge_objs_.back();  // the edge is new, so it is the last one
  // Views the stored id, since the parameter has been moved from.
  const std::string_view key = stored->first;
  const Edge* e = &stored->second;
  Adjacency& head = *nodes_.get_mut(e->w);
  increment_or_init_entry(head.preds, e->v);
  head.in.insert(key, e);
  Adjacency& tail = *nodes_.get_mut(e->v);
  increment_or_init_entry(tail.succs, e->w);
  tail.out.insert(key, e);
}

bool Topology::remove_edge_id(std::string_view edge_id) {
  const Edge* obj = edge_objs_.get(edge_id);
  if (!obj) return false;
  // A neighbour disappears with its last parallel edge: a count of 2 drops to 1 and stays, 1 drops
  // to 0 and the entry goes.
  auto decrement = [](CountMap& map, const std::string& key) {
    if (std::size_t* count = map.get_mut(key)) {
      if (--*count == 0) map.remove(key);
    }
  };
  // The adjacency entries view the stored id and object: they go first.
  if (Adjacency* head = nodes_.get_mut(obj->w)) {
    decrement(head->preds, obj->v);
    head->in.remove(edge_id);
  }
  if (Adjacency* tail = nodes_.get_mut(obj->v)) {
    decrement(tail->succs, obj->w);
    tail->out.remove(edge_id);
  }
  edge_objs_.remove(edge_id);
  return true;
}

// Changes nothing. reparent does not check for cycles itself, so this has to pass first.
std::optional<Error> Topology::check_parent(std::string_view id, std::optional<std::string_view> parent) const {
  if (!compound_) return Error{"Cannot set parent in a non-compound graph"};
  if (!parent) return std::nullopt;
  std::string_view ancestor = *parent;
  // A node without children cannot be an ancestor of the new parent, so only the
  // parent itself can close a cycle; this keeps building deep trees top-down linear.
  if (ancestor != id) {
    const auto* kids = children_map_.get(id);
    if (!kids || kids->empty()) return std::nullopt;
  }
  // Bounded by the node count: the hierarchy itself never holds a cycle, so the walk
  // ends at the root; the bound only guards against a broken invariant.
  for (std::size_t steps = 0; steps <= nodes_.size() + 1; ++steps) {
    // With c1 under c0 and c2 under c1, putting c0 under c2 walks c2, c1, c0 and meets `id`, which
    // is an error.
    if (ancestor == id) {
      std::string message = "Setting ";
      message.append(*parent).append(" as parent of ").append(id).append(" would create a cycle");
      return Error{std::move(message)};
    }
    const std::string* up = parent_map_.get(ancestor);
    if (!up || *up == ROOT_ID) break;
    ancestor = *up;
  }
  return std::nullopt;
}

void Topology::reparent(std::string_view id, std::optional<std::string_view> parent) {
  // Both names are copied first, as the arguments may view text in the maps changed below.
  std::string p = parent ? std::string(*parent) : ROOT_ID;
  std::string key(id);
  if (const std::string* old = parent_map_.get(key)) {
    // Leaving the old list before joining the new one sends a node set under its current parent to
    // the end: children c, d become d, c.
    if (auto* siblings = children_map_.get_mut(*old)) siblings->remove(key);
  }
  if (std::string* slot = parent_map_.get_mut(key)) {
    *slot = p;
  } else {
    parent_map_.insert(key, p);
  }
  children_map_.entry(p)
      .or_insert_with([] { return ordered_hashmap::OrderedHashMap<std::string, bool>{}; })
      .insert(std::move(key), true);
}

// The root is not reported: a top-level node, an unknown id and a graph without hierarchy all give
// none.
std::optional<std::string> Topology::parent(std::string_view id) const {
  if (!compound_) return std::nullopt;
  const std::string* p = parent_map_.get(id);
  if (!p || *p == ROOT_ID) return std::nullopt;
  return *p;
}

// An unknown id gives an empty list, unlike the adjacency queries, which give none. Without
// hierarchy the root's children are all the nodes.
std::vector<std::string> Topology::children(std::string_view id) const {
  if (compound_) {
    const auto* kids = children_map_.get(id);
    return kids ? kids->keys() : std::vector<std::string>{};
  }
  if (id == ROOT_ID) return nodes();
  return {};
}

std::optional<std::vector<std::string>> Topology::predecessors(std::string_view id) const {
  const Adjacency* adj = nodes_.get(id);
  if (!adj) return std::nullopt;
  return adj->preds.keys();
}

std::optional<std::vector<std::string>> Topology::successors(std::string_view id) const {
  const Adjacency* adj = nodes_.get(id);
  if (!adj) return std::nullopt;
  return adj->succs.keys();
}

// Predecessors come first, then successors not yet listed, so a neighbour joined in both
// directions appears once. A self-loop makes a node its own neighbour.
std::optional<std::vector<std::string>> Topology::neighbors(std::string_view id) const {
  const Adjacency* adj = nodes_.get(id);
  if (!adj) return std::nullopt;
  std::vector<std::string> out = adj->preds.keys();
  for (const auto& [succ, count] : adj->succs) {
    if (!adj->preds.contains_key(succ)) out.push_back(succ);
  }
  return out;
}

std::optional<std::vector<Edge>> Topology::in_edges(std::string_view id, std::optional<std::string_view> u) const {
  const Adjacency* adj = nodes_.get(id);
  if (!adj) return std::nullopt;
  return filtered(adj->in, u, true);
}

std::optional<std::vector<Edge>> Topology::out_edges(std::string_view id, std::optional<std::string_view> w) const {
  const Adjacency* adj = nodes_.get(id);
  if (!adj) return std::nullopt;
  return filtered(adj->out, w, false);
}

// In-edges come before out-edges, and a self-loop appears in both parts. If `in` has a value the
// node exists, so `out` has one too.
std::optional<std::vector<Edge>> Topology::node_edges(std::string_view id,
                                                      std::optional<std::string_view> other) const {
  auto in = in_edges(id, other);
  if (!in) return std::nullopt;
  auto out = out_edges(id, other);
  in->insert(in->end(), out->begin(), out->end());
  return in;
}

// A self-loop counts as an incoming edge. In an undirected graph the ends are stored in byte
// order, so the edge a-b leaves a as a source but not b.
std::vector<std::string> Topology::sources() const {
  std::vector<std::string> out;
  for (const auto& [id, adj] : nodes_) {
    if (adj.in.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace graph
