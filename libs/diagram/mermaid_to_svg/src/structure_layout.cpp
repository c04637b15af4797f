/*
 * Guards and prepares the layered layout for the structure diagrams. Names and relationships are
 * counted while a text is parsed, the size of the layout is estimated from plain index pairs, and
 * boxes go into the graph with their sizes narrowed to floats. The size check is separate from the
 * run, so a caller has to make it before calling `run_layout`. Failures come back as values,
 * including anything the layout throws.
 */
#include "structure_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

#include <layered_layout/layout.hpp>
#include <mermaid_to_svg/limits.hpp>

namespace mermaid_to_svg::detail {

// Only a name new to the set can go over the cap, so repeating a known one costs nothing.
std::optional<error::MermaidError> StructureCounter::add_name(const std::string& name, std::size_t line) {
  if (names_.insert(name).second && names_.size() > limits::kMaxNodes) {
    return error::MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " " + std::string(names_noun_),
                                      line);
  }
  return std::nullopt;
}

// Unlike names, repeated relationships between the same two boxes each count.
std::optional<error::MermaidError> StructureCounter::add_relationship(std::size_t line) {
  if (++relationships_ > limits::kMaxEdges) {
    return error::MermaidError::parse("More than " + std::to_string(limits::kMaxEdges) + " relationships", line);
  }
  return std::nullopt;
}

// NaN is dealt with first because it would pass through the clamp. The clamp is needed because
// converting a double beyond the float range is undefined; an infinity becomes plus or minus
// FLT_MAX.
float to_layout(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// Both ends of each edge must be below `boxes`, as they index the vectors unchecked. For three
// boxes with edges 0-1, 1-2 and 0-2 the ranks are 0, 1 and 2; the last edge spans two ranks and
// adds one dummy, giving 4 cells.
std::size_t estimated_layout_cells(std::size_t boxes, const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
  std::vector<std::vector<std::size_t>> out(boxes);  // edge indices leaving each box
  for (std::size_t i = 0; i < edges.size(); ++i) out[edges[i].first].push_back(i);
  // Depth-first walk with an explicit stack: edges to a box still on the path close a cycle.
  std::vector<char> state(boxes, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<char> back(edges.size(), 0);
  std::vector<std::size_t> order;  // boxes in finishing order
  order.reserve(boxes);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // box, next edge
  for (std::size_t start = 0; start < boxes; ++start) {
    if (state[start] != 0) continue;
    state[start] = 1;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      // These references point into the stack's last entry, so they must not be used after the
      // `emplace_back` below, which may move the storage.
      auto& [box, next] = stack.back();
      if (next == out[box].size()) {
        state[box] = 2;
        order.push_back(box);
        stack.pop_back();
        continue;
      }
      const std::size_t e = out[box][next++];
      const std::size_t to = edges[e].second;
      // An edge from a box to itself lands here too. An edge to a finished box closes no cycle and
      // stays in the ranking.
      if (state[to] == 1) {
        back[e] = 1;
      } else if (state[to] == 0) {
        state[to] = 1;
        stack.emplace_back(to, 0);
      }
    }
  }
  // Reverse finishing order is a topological order of the edges that remain.
  std::vector<std::size_t> rank(boxes, 0);
  // A box's rank is final by the time its outgoing edges are read, since all kept edges into it
  // come from boxes visited earlier.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    for (const std::size_t e : out[*it]) {
      if (!back[e]) rank[edges[e].second] = std::max(rank[edges[e].second], rank[*it] + 1);
    }
  }
  std::size_t cells = boxes;
  for (const auto& [a, b] : edges) {
    // Edges that close a cycle run from a higher rank to a lower one, and an unsigned subtraction
    // would wrap. In the cycle 0-1-2-0 the closing edge spans two ranks and adds one cell.
    const std::size_t span = rank[a] > rank[b] ? rank[a] - rank[b] : rank[b] - rank[a];
    if (span > 1) cells += span - 1;
  }
  return cells;
}

std::optional<error::MermaidError> check_layout_size(std::size_t boxes,
                                                     const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
  if (estimated_layout_cells(boxes, edges) > limits::kMaxLayoutCells) {
    return error::MermaidError::parse("Diagram too large to lay out", 1);
  }
  return std::nullopt;
}

layered_layout::LayoutGraph new_structure_graph(std::string rank_direction, float node_separation,
                                                float rank_separation) {
  layered_layout::LayoutGraph g(graph::GraphOption{true, true, false});
  layered_layout::GraphConfig cfg;
  cfg.rank_direction = std::move(rank_direction);
  cfg.node_separation = node_separation;
  cfg.edge_separation = 20.0f;
  cfg.rank_separation = rank_separation;
  cfg.margin_x = 8.0f;
  cfg.margin_y = 8.0f;
  g.set_graph_label(cfg);
  return g;
}

void add_box(layered_layout::LayoutGraph& g, std::string_view name, double width, double height) {
  layered_layout::GraphNode label;
  label.width = to_layout(width);
  label.height = to_layout(height);
  g.set_node(name, label);
}

// The stored bound is the first argument on purpose: a comparison with NaN is false, so a NaN
// coordinate leaves the bound as it was.
void Extent::take(double x0, double y0, double x1, double y1) {
  min_x = std::min(min_x, x0);
  min_y = std::min(min_y, y0);
  max_x = std::max(max_x, x1);
  max_y = std::max(max_y, y1);
}

void Extent::take_centred(double x, double y, double width, double height) {
  take(x - width / 2, y - height / 2, x + width / 2, y + height / 2);
}

std::optional<error::MermaidError> run_layout(layered_layout::LayoutGraph& g) {
  const auto refused = [](std::string message) {
    return error::MermaidError{error::MermaidError::Kind::SvgRendering, std::move(message), 0};
  };
  try {
    // Diagram text is untrusted: the budgeted entry refuses a graph whose layout would take
    // unbounded time or memory.
    if (auto done = layered_layout::layout::layout_checked(g); !done) return refused(done.error().message);
    return std::nullopt;
  } catch (const std::exception& e) {
    return refused(e.what());
  } catch (...) {
    return refused("layout failed");
  }
}

}  // namespace mermaid_to_svg::detail
