/*
 * Adds temporary structure that makes ranking keep clusters together, and takes the edges and root
 * out again afterwards. run adds a root node, stretches the existing edges to leave ranks free for
 * cluster borders, and walks each top-level tree to tie children between a top and a bottom border
 * node. The root's id travels to cleanup on the graph label, and a flag on each nesting edge tells
 * cleanup what to remove. Ranking belongs between the two calls.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <layered_layout/nesting_graph.hpp>
#include <layered_layout/util.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

namespace layered_layout::layout::nesting_graph {
namespace {

using Depths = ordered_hashmap::OrderedHashMap<std::string, std::size_t>;

// Depth of every node below the top level (top level = 1), recorded in post-order.
// Explicit stack: nesting depth is input-controlled.
Depths tree_depths(const LayoutGraph& g) {
  Depths depths;
  struct Frame {
    std::string id;
    std::vector<std::string> children;
    std::size_t next = 0;
    std::size_t depth = 1;
  };
  for (const auto& top : g.children(graph::ROOT_ID)) {
    std::vector<Frame> stack;
    stack.push_back(Frame{top, g.children(top), 0, 1});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.children.size()) {
        std::string child = f.children[f.next++];
        // Everything needed from f is read before the push, which can move the frames and leave f
        // dangling.
        const std::size_t depth = f.depth + 1;
        std::vector<std::string> grandchildren = g.children(child);
        stack.push_back(Frame{std::move(child), std::move(grandchildren), 0, depth});
        continue;
      }
      depths.insert(f.id, f.depth);
      stack.pop_back();
    }
  }
  return depths;
}

// Values fixed for one run and read by every step of the walk. depths is borrowed from run, which
// keeps the map alive until the walks end.
struct Context {
  std::string root;
  float node_sep = 1.0f;
  float weight = 0.0f;
  std::int64_t height = 0;
  const Depths* depths = nullptr;
};

std::int64_t depth_of(const Context& ctx, const std::string& v) {
  const std::size_t* d = ctx.depths->get(v);
  return d ? static_cast<std::int64_t>(*d) : 0;
}

GraphEdge nesting_label(float min_length, float weight, bool nesting_edge) {
  GraphEdge label;
  label.min_length = min_length;
  label.weight = weight;
  // Left unset otherwise; cleanup treats an absent flag as an edge to keep.
  if (nesting_edge) label.nesting_edge = true;
  return label;
}

// The nesting walk from `start`, with an explicit stack. A frame of a cluster keeps
// its child list (taken before anything is added) and the child it is waiting for.
void nesting_walk(LayoutGraph& g, const Context& ctx, const std::string& start) {
  struct Frame {
    std::string v;
    std::vector<std::string> children;
    std::size_t next = 0;
    std::string top;
    std::string bottom;
    bool entered = false;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{start, {}, 0, {}, {}, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.entered) {
      f.entered = true;
      // Taken before the border nodes become children of this cluster, or the walk would visit
      // them as well.
      f.children = g.children(f.v);
      if (f.children.empty()) {
        // The root is itself a top-level node, so it is excluded to avoid an edge to itself.
        // Weight 0 sets a minimum distance without adding to the ranking cost.
        if (f.v != ctx.root) (void)g.set_edge(ctx.root, f.v, nesting_label(ctx.node_sep, 0.0f, false));
        stack.pop_back();
        continue;
      }
      f.top = util::add_border_node(g, "_bt");
      f.bottom = util::add_border_node(g, "_bb");
      (void)g.set_parent(f.top, f.v);
      (void)g.set_parent(f.bottom, f.v);
      if (GraphNode* n = g.node_mut(f.v)) {
        n->border_top = f.top;
        n->border_bottom = f.bottom;
      }
    } else {
      // Back from the walk of children[next - 1]: tie it between the borders.
      const std::string& c = f.children[f.next - 1];
      const GraphNode* cn = g.node(c);
      // The child's own walk has finished, so a cluster already has its borders; a leaf has none
      // and stands for both ends itself.
      const std::string child_top = (cn && cn->border_top) ? *cn->border_top : c;
      const std::string child_bottom = (cn && cn->border_bottom) ? *cn->border_bottom : c;
      const bool has_border_top = cn && cn->border_top;
      const float this_weight = has_border_top ? ctx.weight : 2.0f * ctx.weight;
      // Shallower leaves get longer edges so that all depths line up. With height 2, a leaf in a
      // depth 1 cluster gets 2 and one in a depth 2 cluster gets 1; from the root that is 3 + 2 or
      // 3 + 1 + 1, both 5, which equals node_sep.
      const float min_length =
          child_top != child_bottom ? 1.0f : static_cast<float>(ctx.height + 1 - depth_of(ctx, f.v));
      (void)g.set_edge(f.top, child_top, nesting_label(min_length, this_weight, true));
      (void)g.set_edge(child_bottom, f.bottom, nesting_label(min_length, this_weight, true));
    }
    if (f.next < f.children.size()) {
      std::string child = f.children[f.next++];
      stack.push_back(Frame{std::move(child), {}, 0, {}, {}, false});
      continue;
    }
    // Only a top-level cluster hangs from the root; an inner one is tied to its parent's borders
    // when the parent's frame resumes.
    if (!g.parent(f.v)) {
      const float min_length = static_cast<float>(depth_of(ctx, f.v) + ctx.height);
      (void)g.set_edge(ctx.root, f.top, nesting_label(min_length, 0.0f, true));
    }
    stack.pop_back();
  }
}

}  // namespace

void run(LayoutGraph& g) {
  GraphNode root_label;
  const std::string root = util::add_dummy_node(g, "root", std::move(root_label), "_root");
  const Depths depths = tree_depths(g);
  std::size_t max_depth = 0;
  for (const auto& [id, d] : depths) max_depth = std::max(max_depth, d);
  // Depth 1 is the top level, so a graph without clusters has height 0 and a node_sep of 1, which
  // leaves edge lengths unchanged.
  const std::int64_t height = depths.empty() ? 0 : static_cast<std::int64_t>(max_depth) - 1;
  const float node_sep = static_cast<float>(2 * height + 1);
  g.graph_label_mut().nesting_root = root;

  const std::vector<Edge> edges = g.edges();
  for (const Edge& e : edges) {
    if (GraphEdge* label = g.edge_mut_with_obj(e)) {
      // Scaling keeps original edges at multiples of node_sep: with node_sep 5, a length of 2
      // becomes 10 and an absent one counts as 1.
      label->min_length = label->min_length ? node_sep * *label->min_length : node_sep;
    }
  }
  float sum = 0.0f;
  for (const Edge& e : edges) {
    const GraphEdge* label = g.edge_with_obj(e);
    if (label && label->weight) sum += *label->weight;
  }
  // One more than all edge weights together, so with non-negative weights, stretching a cluster by
  // a rank costs more than stretching every original edge by one. Weights 1 and 2 give 4.
  const float weight = sum + 1.0f;

  const Context ctx{root, node_sep, weight, height, &depths};
  for (const auto& top : g.children(graph::ROOT_ID)) nesting_walk(g, ctx, top);
  g.graph_label_mut().nesting_rank_factor = node_sep;
}

// The border nodes stay in the graph, as do the ids stored on their clusters.
void cleanup(LayoutGraph& g) {
  if (g.graph_label().nesting_root) {
    // A copy, because the label's own string is cleared below.
    const std::string root = *g.graph_label().nesting_root;
    g.remove_node(root);
  }
  g.graph_label_mut().nesting_root.reset();
  for (const Edge& e : g.edges()) {
    const GraphEdge* label = g.edge_with_obj(e);
    if (label && label->nesting_edge && *label->nesting_edge) g.remove_edge(e.v, e.w);
  }
}

}  // namespace layered_layout::layout::nesting_graph
