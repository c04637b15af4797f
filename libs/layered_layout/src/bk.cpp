/*
 * Computes horizontal positions for the nodes of a layered graph by joining nodes into vertical
 * blocks and packing the blocks. find_type_2_conflicts marks node pairs that must not be joined,
 * and vertical_alignment respects those marks while giving each node a block root.
 * horizontal_compaction then turns the roots into a graph of neighbouring blocks, places each
 * block as far left as its neighbours allow, pulls it right where there is room, and copies the
 * root's position to the members.
 */
#include "layered_layout/bk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "layered_layout/util.hpp"

namespace layered_layout::layout::position::bk {
namespace {

const std::string kBorder = "border";

// Larger of two floats where NaN never wins (a NaN operand yields the other one).
float max_ignoring_nan(float a, float b) { return std::fmax(a, b); }

// A missing node or a node without an order counts as 0.
std::int32_t order_i32(const GraphNode* n) {
  // Orders are read as signed 32-bit numbers: the low 32 bits of the index.
  return (n && n->order) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*n->order)) : 0;
}

// Smallest distance between the centres of u, on the left, and v, on the right: half of each width
// plus half of each one's gap. With widths 40 and 20, a node gap of 50 and no labels this is 20 +
// 25 + 25 + 10 = 80. If v is a dummy and the edge gap is 10, it is 20 + 5 + 25 + 10 = 60.
float separation(const LayoutGraph& g, float node_sep, float edge_sep, const std::string& v_id,
                 const std::string& u_id, bool mirrored) {
  static const GraphNode kEmpty{};
  const GraphNode* vp = g.node(v_id);
  const GraphNode* up = g.node(u_id);
  const GraphNode& v = vp ? *vp : kEmpty;
  const GraphNode& u = up ? *up : kEmpty;

  float sum = v.width * 0.5f + 0.0f;
  float shift = 0.0f;
  if (v.label_position && v.label_position->size() == 1) {
    // For v of width 40, "r" cancels its half width (20 - 20 = 0) and "l" doubles it (20 + 20 =
    // 40). A mirrored layout swaps the two results, and for u below the signs are the other way
    // round because it sits on the opposite side.
    if (*v.label_position == "r") shift = v.width * 0.5f;
    if (*v.label_position == "l") shift = v.width * -0.5f;
  }
  if (shift != 0.0f) sum = mirrored ? sum + shift : sum - shift;
  sum = sum + (v.dummy ? edge_sep : node_sep) * 0.5f;
  sum = sum + (u.dummy ? edge_sep : node_sep) * 0.5f;
  sum = u.width * 0.5f + sum;
  shift = 0.0f;
  if (u.label_position && u.label_position->size() == 1) {
    if (*u.label_position == "l") shift = u.width * 0.5f;
    if (*u.label_position == "r") shift = u.width * -0.5f;
  }
  if (shift != 0.0f) sum = mirrored ? sum + shift : sum - shift;
  return sum;
}

using NextFn = std::optional<std::vector<std::string>> (*)(const BlockGraph&, const std::string&);

std::optional<std::vector<std::string>> block_predecessors(const BlockGraph& bg, const std::string& v) {
  return bg.predecessors(v);
}
std::optional<std::vector<std::string>> block_successors(const BlockGraph& bg, const std::string& v) {
  return bg.successors(v);
}

// Places a block at the smallest position that keeps its distance from each predecessor, and at 0
// if it has none. Tails at 0 and 30 with separations 80 and 40 give max(80, 70) = 80. The
// predecessors must be placed first, since a missing one is read as 0.
void pass1(const std::string& n, CoordinateTable& xs, const BlockGraph& bg) {
  float value = 0.0f;
  if (auto in = bg.in_edges(n)) {
    for (const auto& e : *in) {
      const float* tail_x = xs.get(e.v);
      const float* sep = bg.edge_with_obj(e);
      value = max_ignoring_nan(value, (tail_x ? *tail_x : 0.0f) + (sep ? *sep : 0.0f));
    }
  }
  xs.insert(n, value);
}

// Moves a block right, up to the tightest limit its successors set. At 80, with heads at 200 and
// 300 and separations 50 and 100, the limit is min(150, 200) = 150 and the block moves there. It
// does not move left, because the larger of the current position and the limit is kept.
void pass2(const std::string& n, CoordinateTable& xs, const BlockGraph& bg, const LayoutGraph& g,
           BorderSide leave_alone) {
  auto out = bg.out_edges(n);
  if (!out || out->empty()) return;
  double limit = std::numeric_limits<double>::infinity();
  for (const auto& e : *out) {
    const float* head_x = xs.get(e.w);
    const float* sep = bg.edge_with_obj(e);
    const float candidate = (head_x ? *head_x : 0.0f) - (sep ? *sep : 0.0f);
    limit = std::fmin(limit, static_cast<double>(candidate));
  }
  if (limit == std::numeric_limits<double>::infinity()) return;
  const GraphNode* node = g.node(n);
  if (!node) return;
  // Border blocks on this side keep their pass1 position; pulling them towards their successors
  // would widen the area they enclose.
  if (node->border_side && *node->border_side == leave_alone) return;
  const float* current = xs.get(n);
  xs.insert(n, max_ignoring_nan(current ? *current : 0.0f, static_cast<float>(limit)));
}

// Runs pass on a node after the nodes that next returns for it. The first time an id is popped it
// goes back under its neighbours, and the next time it is processed. For an edge A to B, walked
// over predecessors from the list [A, B], the order is A, B, A: a repeat is harmless because the
// neighbours are final by then and both passes give the same value again. This relies on the block
// graph having no cycle.
template <class Pass>
void iterate(Pass pass, NextFn next, const BlockGraph& bg) {
  std::vector<std::string> stack = bg.nodes();
  ordered_hashmap::OrderedHashMap<std::string, bool> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (visited.contains_key(id)) {
      pass(id);
      continue;
    }
    visited.insert(id, true);
    stack.push_back(id);
    if (auto more = next(bg, id)) {
      for (auto& m : *more) stack.push_back(std::move(m));
    }
  }
}

}  // namespace

// Files the pair under its smaller id, so the order of the arguments does not matter: ("b", "a")
// and ("a", "b") both store "b" under "a". has_conflict must use the same rule to find it.
void add_conflict(ConflictTable& conflicts, const std::string& v, const std::string& w) {
  const bool swap = v > w;
  const std::string& lo = swap ? w : v;
  const std::string& hi = swap ? v : w;
  auto& set = conflicts.entry(lo).or_insert_with([] { return ordered_hashmap::OrderedHashMap<std::string, bool>{}; });
  set.insert(hi, true);
}

bool has_conflict(const ConflictTable& conflicts, const std::string& v, const std::string& w) {
  const bool swap = v > w;
  const std::string& lo = swap ? w : v;
  const std::string& hi = swap ? v : w;
  const auto* set = conflicts.get(lo);
  return set && set->contains_key(hi);
}

// Marks edges between dummies whose upper end lies outside the given borders. The borders
// themselves are inside: with borders 1 and 3, predecessors at 0, 2 and 3 yield one conflict, for
// 0.
void scan(const LayoutGraph& g, const std::vector<std::string>& south, std::size_t start, std::size_t end,
          std::int32_t prev_north_border, std::int32_t next_north_border, ConflictTable& conflicts) {
  if (start >= end) return;
  for (std::size_t j = start; j < end && j < south.size(); ++j) {
    const std::string& v = south[j];
    const GraphNode* vn = g.node(v);
    if (!vn || !vn->dummy) continue;
    auto preds = g.predecessors(v);
    if (!preds) continue;
    for (const auto& u : *preds) {
      const GraphNode* un = g.node(u);
      if (!un) continue;
      const std::int32_t p = order_i32(un);
      if (un->dummy && (p < prev_north_border || p > next_north_border)) add_conflict(conflicts, u, v);
    }
  }
}

ConflictTable find_type_2_conflicts(const LayoutGraph& g, const Layers& layering) {
  ConflictTable conflicts;
  for (std::size_t i = 1; i < layering.size(); ++i) {
    const auto& north = layering[i - 1];
    const auto& south = layering[i];
    if (north.empty() || south.empty()) continue;
    // Lies below the first order, so the segment before the first border has no limit on its left.
    std::int32_t prev_north = -1;
    std::int32_t next_north = -1;
    std::size_t south_pos = 0;
    const auto north_len = util::saturating_cast<std::int32_t>(north.size());
    // The closing scan after each node repeats with the same arguments until a border
    // moves them; a repeat can only mark pairs already marked, so it is skipped.
    std::optional<std::pair<std::size_t, std::int32_t>> last_tail_scan;
    for (std::size_t j = 0; j < south.size(); ++j) {
      const std::string& v = south[j];
      const GraphNode* vn = g.node(v);
      if (vn && vn->dummy && *vn->dummy == kBorder) {
        auto preds = g.predecessors(v);
        if (preds && !preds->empty()) {
          // The border's predecessor splits the upper layer as the border splits the lower one.
          // With the border at south position 3 and its predecessor at order 2, positions 0 to 2
          // are scanned against -1 to 2, and the rest from position 3 against 2 to north_len.
          next_north = order_i32(g.node(preds->front()));
          scan(g, south, south_pos, j, prev_north, next_north, conflicts);
          south_pos = j;
          prev_north = next_north;
        }
      }
      const std::pair<std::size_t, std::int32_t> args{south_pos, next_north};
      if (last_tail_scan != args) {
        scan(g, south, south_pos, south.size(), next_north, north_len, conflicts);
        last_tail_scan = args;
      }
    }
  }
  return conflicts;
}

// Joins each node to a median neighbour where it can. Layers are handled in the order given, so
// the neighbour's layer must come earlier for its root to be settled. Every node starts as a block
// of its own.
Alignment vertical_alignment(const LayoutGraph& g, const Layers& layering, const ConflictTable& conflicts,
                             const NeighborFn& neighbors) {
  (void)g;
  RootTable root;
  RootTable align;
  ordered_hashmap::OrderedHashMap<std::string, std::size_t> pos;
  for (const auto& layer : layering) {
    for (std::size_t i = 0; i < layer.size(); ++i) {
      root.insert(layer[i], layer[i]);
      align.insert(layer[i], layer[i]);
      pos.insert(layer[i], i);
    }
  }
  for (const auto& layer : layering) {
    std::int32_t prev_idx = -1;
    for (const auto& v : layer) {
      std::vector<std::pair<std::size_t, std::string>> ws;
      if (auto found = neighbors(v)) {
        for (auto& w : *found) {
          // Neighbours that are not in the layering have no position and are dropped.
          if (const std::size_t* p = pos.get(w)) ws.emplace_back(*p, std::move(w));
        }
      }
      if (ws.empty()) continue;
      std::stable_sort(ws.begin(), ws.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // Three neighbours give 1, so only the middle one is tried. Four give 1.5, so indexes 1 and
      // 2 are tried, the left one first.
      const float mp = (static_cast<float>(ws.size()) - 1.0f) * 0.5f;
      const auto lo = util::saturating_cast<std::size_t>(std::trunc(mp));
      const auto hi = util::saturating_cast<std::size_t>(std::ceil(mp));
      for (std::size_t k = lo; k <= hi && k < ws.size(); ++k) {
        const std::string& w = ws[k].second;
        // No longer true once v has been joined, so the second median is used only if the first
        // was refused.
        if (*align.get(v) != v) continue;
        const auto wpos = static_cast<std::int32_t>(static_cast<std::uint32_t>(ws[k].first));
        // Positions used within a layer must strictly increase, so that joined pairs neither cross
        // nor share a neighbour: after a join at position 2 the next node can only use 3 or
        // higher.
        if (prev_idx >= wpos) continue;
        if (has_conflict(conflicts, v, w)) continue;
        align.insert(w, v);
        const std::string root_w = *root.get(w);
        root.insert(v, root_w);
        align.insert(v, *root.get(w));
        prev_idx = wpos;
      }
    }
  }
  // Only the keys of align leave this function, as the list of members; its links are needed just
  // for the test in the loop.
  return Alignment{std::move(root), align.keys()};
}

// Makes one node per block and an edge from left to right wherever two blocks are adjacent in a
// layer.
BlockGraph build_block_graph(const LayoutGraph& g, const Layers& layering, const RootTable& root, bool mirrored) {
  BlockGraph bg;
  const GraphConfig& cfg = g.graph_label();
  const float node_sep = cfg.node_separation.value_or(0.0f);
  const float edge_sep = cfg.edge_separation.value_or(0.0f);
  for (const auto& layer : layering) {
    const std::string* prev = nullptr;
    for (const auto& v : layer) {
      const std::string* root_v = root.get(v);
      const std::string rv = root_v ? *root_v : v;
      bg.set_node(rv);
      if (prev) {
        const std::string* root_u = root.get(*prev);
        const std::string ru = root_u ? *root_u : *prev;
        if (ru != rv) {
          const float* old = bg.edge(ru, rv);
          // Two blocks can be adjacent in several layers, and the widest need wins: 60 in one and
          // 80 in another give 80.
          const float sep = separation(g, node_sep, edge_sep, v, *prev, mirrored);
          (void)bg.set_edge(ru, rv, max_ignoring_nan(old ? *old : 0.0f, sep));
        }
      }
      prev = &v;
    }
  }
  return bg;
}

CoordinateTable horizontal_compaction(const LayoutGraph& g, const Layers& layering, const RootTable& root,
                                      const std::vector<std::string>& members, bool mirrored) {
  CoordinateTable xs;
  const BlockGraph bg = build_block_graph(g, layering, root, mirrored);
  const BorderSide leave_alone = mirrored ? BorderSide::Left : BorderSide::Right;
  // Must finish before the second walk, which starts from these positions and only increases them.
  iterate([&](const std::string& n) { pass1(n, xs, bg); }, &block_predecessors, bg);
  iterate([&](const std::string& n) { pass2(n, xs, bg, g, leave_alone); }, &block_successors, bg);
  for (const auto& v : members) {
    const std::string* rv = root.get(v);
    if (!rv) continue;
    const float* x = xs.get(*rv);
    if (!x) continue;
    // Copied out first, because x points into the table that the insert changes.
    const float value = *x;
    xs.insert(v, value);
  }
  return xs;
}

}  // namespace layered_layout::layout::position::bk
