// Depth-first traversal of a graph in post-order or pre-order. Both walks use an
// explicit stack, so the depth of the graph never limits them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <graph/graph.hpp>

namespace graph::algo::dfs {

// Membership only; never iterated, so its hash order cannot reach a result.
using VisitedSet = std::unordered_set<std::string, ordered_hashmap::KeyHash, ordered_hashmap::KeyEqual>;

// next(id, graph) gives the ids to explore from id, in the order to explore them.
template <class G, class Next>
void post_order_dfs(std::string_view start, Next&& next, VisitedSet& visited, std::vector<std::string>& result,
                    const G& g) {
  std::vector<std::pair<std::string, bool>> stack;
  stack.emplace_back(std::string(start), false);
  while (!stack.empty()) {
    auto [x, pushed] = std::move(stack.back());
    stack.pop_back();
    if (pushed) {
      result.push_back(std::move(x));
      continue;
    }
    if (visited.contains(x)) continue;
    visited.insert(x);
    std::vector<std::string> succ = next(x, g);
    stack.emplace_back(std::move(x), true);
    for (auto it = succ.rbegin(); it != succ.rend(); ++it) stack.emplace_back(std::move(*it), false);
  }
}

template <class G, class Next>
void pre_order_dfs(std::string_view start, Next&& next, VisitedSet& visited, std::vector<std::string>& result,
                   const G& g) {
  std::vector<std::string> stack;
  stack.emplace_back(start);
  while (!stack.empty()) {
    std::string x = std::move(stack.back());
    stack.pop_back();
    if (visited.contains(x)) continue;
    visited.insert(x);
    std::vector<std::string> succ = next(x, g);
    result.push_back(std::move(x));
    for (auto it = succ.rbegin(); it != succ.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// Walks from each start id in turn with one shared visited set. `order` "post" selects
// post-order, anything else pre-order. In a directed graph the next nodes are the
// successors, in an undirected one the neighbours. A start id that is not a node gives
// the error "Graph does not have node: <id>" and no result.
template <class G>
[[nodiscard]] std::expected<std::vector<std::string>, Error> dfs(const G& g, const std::vector<std::string>& starts,
                                                                 std::string_view order) {
  auto next = [](std::string_view id, const G& graph) -> std::vector<std::string> {
    auto ids = graph.is_directed() ? graph.successors(id) : graph.neighbors(id);
    return ids ? std::move(*ids) : std::vector<std::string>{};
  };
  const bool post = order == "post";
  VisitedSet visited;
  std::vector<std::string> result;
  for (const auto& start : starts) {
    if (!g.has_node(start)) return std::unexpected(Error{"Graph does not have node: " + start});
    if (post) {
      post_order_dfs(start, next, visited, result, g);
    } else {
      pre_order_dfs(start, next, visited, result, g);
    }
  }
  return result;
}

}  // namespace graph::algo::dfs
