#include <optional>
#include <string_view>
#include <utility>

#include <layered_layout/acyclic.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout::acyclic {

namespace dfs_fas {

void dfs(std::string v, FlagMap& on_stack, FlagMap& visited, const LayoutGraph& g, std::vector<Edge>& fas) {
  struct Frame {
    std::string node;
    std::vector<Edge> out;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::string id) {
    if (visited.contains_key(id)) return;
    visited.insert(id, true);
    on_stack.insert(id, true);
    auto out = g.out_edges(id);
    stack.push_back(Frame{std::move(id), out ? std::move(*out) : std::vector<Edge>{}, 0});
  };
  enter(std::move(v));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.out.size()) {
      on_stack.remove(top.node);
      stack.pop_back();
      continue;
    }
    const Edge& e = top.out[top.next++];
    if (on_stack.contains_key(e.w)) {
      fas.push_back(e);
    } else {
      enter(e.w);  // may invalidate `top`; it is not used again this round
    }
  }
}

}  // namespace dfs_fas

void run(LayoutGraph& g) {
  std::vector<Edge> fas;
  const auto& method = g.graph_label().acyclic_method;
  // "greedy" keeps every cycle; later phases cope with them. Nothing is printed: the
  // layout is pure computation and owns no output stream.
  if (!(method && *method == "greedy")) {
    dfs_fas::FlagMap visited;
    dfs_fas::FlagMap on_stack;
    for (auto& id : g.nodes()) dfs_fas::dfs(std::move(id), on_stack, visited, g, fas);
  }
  for (const auto& e : fas) {
    const GraphEdge* found = g.edge_with_obj(e);
    if (!found) continue;
    GraphEdge label = *found;
    // Removed under its own name, the one `forward_name` keeps, so a named back edge
    // cannot stay behind next to its reversal.
    std::optional<std::string_view> name;
    if (e.name) name = *e.name;
    g.remove_edge(e.v, e.w, name);
    label.forward_name = e.name;
    label.reversed = true;
    (void)g.set_edge(e.w, e.v, std::move(label), util::unique_id("rev"));
  }
}

void undo(LayoutGraph& g) {
  for (const auto& e : g.edges()) {
    const GraphEdge* found = g.edge_with_obj(e);
    if (!found || found->reversed != std::optional<bool>(true)) continue;
    GraphEdge label = *found;
    std::optional<std::string> name = std::move(label.forward_name);
    label.forward_name.reset();
    label.reversed.reset();
    std::optional<std::string_view> name_view;
    if (name) name_view = *name;
    (void)g.set_edge(e.w, e.v, std::move(label), name_view);
    // The reversed stand-in goes, so the graph holds each edge once again.
    std::optional<std::string_view> reversed_name;
    if (e.name) reversed_name = *e.name;
    g.remove_edge(e.v, e.w, reversed_name);
  }
}

}  // namespace layered_layout::layout::acyclic
