/*
 * Ranks the nodes by the method named in the graph label: network simplex when none is set, or
 * longest path, alone or followed by a feasible tree. Another name leaves the ranks untouched.
 * `slack` tells how far an edge exceeds its minimum length under the current ranks.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <layered_layout/feasible_tree.hpp>
#include <layered_layout/network_simplex.hpp>
#include <layered_layout/rank.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout::rank {

namespace {

std::int32_t rounded_min_length(const GraphEdge* label) {
  return util::round_i32(label ? label->min_length.value_or(1.0f) : 1.0f);
}

std::int32_t rank_of(const LayoutGraph& g, std::string_view id) {
  const GraphNode* node = g.node(id);
  return node ? node->rank.value_or(0) : 0;
}

}  // namespace

void rank(LayoutGraph& g) {
  const auto& method = g.graph_label().rank_method;
  if (!method || *method == "network-simplex") {
    network_simplex(g);
  } else if (*method == "tight-tree") {
    longest_path(g);
    (void)feasible_tree(g);
  } else if (*method == "longest-path") {
    longest_path(g);
  }
}

// A node gets the least, over its out-edges, of head rank minus minimum length; a sink gets 0. For
// a -> b -> c with lengths 1 and 2, c is 0, b is -2 and a is -3. The walk is depth first from the
// sources, on an explicit stack.
void longest_path(LayoutGraph& g) {
  struct Frame {
    std::string node;
    std::vector<Edge> out;
    std::size_t next = 0;
    std::optional<std::int32_t> best;
  };
  ordered_hashmap::OrderedHashMap<std::string, bool> visited;
  std::vector<Frame> stack;

  auto push = [&](const std::string& id) {
    visited.insert(id, true);
    auto out = g.out_edges(id);
    stack.push_back(Frame{id, out ? std::move(*out) : std::vector<Edge>{}, 0, std::nullopt});
  };
  // The head of the current out-edge answered `head_rank`.
  auto take = [&](Frame& frame, std::int32_t head_rank) {
    const Edge& e = frame.out[frame.next];
    const std::int32_t value = util::add_i32(head_rank, -std::int64_t{rounded_min_length(g.edge_with_obj(e))});
    frame.best = frame.best ? std::min(*frame.best, value) : value;
    ++frame.next;
  };

  for (const auto& source : g.sources()) {
    if (visited.contains_key(source)) continue;
    push(source);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.out.size()) {
        const std::string& head = top.out[top.next].w;
        if (visited.contains_key(head)) {
          take(top, rank_of(g, head));  // done already, or on the current path
        } else {
          // The push may move the frames and leave `top` dangling, so the loop starts over. `next`
          // advances only when the finished head is handed to `take`.
          push(head);
        }
        continue;
      }
      const std::int32_t r = top.best.value_or(0);
      if (GraphNode* node = g.node_mut(top.node)) node->rank = r;
      stack.pop_back();
      if (!stack.empty()) take(stack.back(), r);
    }
  }
}

std::int32_t slack(const LayoutGraph& g, const Edge& e) {
  // Ranks 1 and 4 with minimum length 2 give 1; 0 is tight and negative is too short. The 64-bit
  // difference cannot overflow.
  const std::int64_t diff = std::int64_t{rank_of(g, e.w)} - rank_of(g, e.v);
  return util::saturating_cast<std::int32_t>(diff - rounded_min_length(g.edge_with_obj(e)));
}

}  // namespace layered_layout::layout::rank
