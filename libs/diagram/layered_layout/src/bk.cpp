#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include <layered_layout/bk.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout::position::bk {
namespace {

const std::string kBorder = "border";

// Larger of two floats where NaN never wins (a NaN operand yields the other one).
float max_ignoring_nan(float a, float b) { return std::fmax(a, b); }

std::int32_t order_i32(const GraphNode* n) {
  // Orders are read as signed 32-bit numbers: the low 32 bits of the index.
  return (n && n->order) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*n->order)) : 0;
}

float separation(const LayoutGraph& g, float node_sep, float edge_sep, const std::string& v_id, const std::string& u_id,
                 bool mirrored) {
  static const GraphNode kEmpty{};
  const GraphNode* vp = g.node(v_id);
  const GraphNode* up = g.node(u_id);
  const GraphNode& v = vp ? *vp : kEmpty;
  const GraphNode& u = up ? *up : kEmpty;

  float sum = v.width * 0.5f + 0.0f;
  float shift = 0.0f;
  if (v.label_position && v.label_position->size() == 1) {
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

// The block graph in index form: block roots in the order first met, and for each
// root its in- and out-edges in insertion order. There is at most one edge per pair
// of blocks, so predecessors and successors follow the same order as the edges.
struct BlockAdjacency {
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::pair<std::size_t, std::size_t>> edges;  // tail, head in creation order
  std::vector<float> separations;
  std::unordered_map<std::uint64_t, std::size_t> edge_index;
  std::vector<std::vector<std::size_t>> in;   // edge indices per node
  std::vector<std::vector<std::size_t>> out;  // edge indices per node

  std::size_t add_node(const std::string& id) {
    auto [it, inserted] = index.try_emplace(id, ids.size());
    if (inserted) {
      ids.push_back(id);
      in.emplace_back();
      out.emplace_back();
    }
    return it->second;
  }
};

BlockAdjacency build_block_adjacency(const LayoutGraph& g, const Layers& layering, const RootTable& root,
                                     bool mirrored) {
  BlockAdjacency bg;
  const GraphConfig& cfg = g.graph_label();
  const float node_sep = cfg.node_separation.value_or(0.0f);
  const float edge_sep = cfg.edge_separation.value_or(0.0f);
  for (const auto& layer : layering) {
    const std::string* prev = nullptr;
    std::size_t prev_root = 0;
    for (const auto& v : layer) {
      const std::string* root_v = root.get(v);
      const std::size_t rv = bg.add_node(root_v ? *root_v : v);
      if (prev && prev_root != rv) {
        const std::uint64_t key = (static_cast<std::uint64_t>(prev_root) << 32) | rv;
        const float sep = separation(g, node_sep, edge_sep, v, *prev, mirrored);
        auto found = bg.edge_index.find(key);
        if (found == bg.edge_index.end()) {
          const std::size_t e = bg.edges.size();
          bg.edge_index.emplace(key, e);
          bg.edges.emplace_back(prev_root, rv);
          bg.separations.push_back(max_ignoring_nan(0.0f, sep));
          bg.out[prev_root].push_back(e);
          bg.in[rv].push_back(e);
        } else {
          float& label = bg.separations[found->second];
          label = max_ignoring_nan(label, sep);
        }
      }
      prev = &v;
      prev_root = rv;
    }
  }
  return bg;
}

// Coordinates of the block roots during compaction, remembering the order in which
// each root first received one.
struct Coordinates {
  std::vector<float> x;
  std::vector<bool> has;
  std::vector<std::size_t> first_set;

  explicit Coordinates(std::size_t n) : x(n, 0.0f), has(n, false) {}
  float get_or_zero(std::size_t i) const { return has[i] ? x[i] : 0.0f; }
  void set(std::size_t i, float value) {
    if (!has[i]) {
      has[i] = true;
      first_set.push_back(i);
    }
    x[i] = value;
  }
};

void pass1(std::size_t n, Coordinates& xs, const BlockAdjacency& bg) {
  float value = 0.0f;
  for (const std::size_t e : bg.in[n]) {
    value = max_ignoring_nan(value, xs.get_or_zero(bg.edges[e].first) + bg.separations[e]);
  }
  xs.set(n, value);
}

void pass2(std::size_t n, Coordinates& xs, const BlockAdjacency& bg, const std::vector<bool>& leave_alone) {
  if (bg.out[n].empty()) return;
  double limit = std::numeric_limits<double>::infinity();
  for (const std::size_t e : bg.out[n]) {
    const float candidate = xs.get_or_zero(bg.edges[e].second) - bg.separations[e];
    limit = std::fmin(limit, static_cast<double>(candidate));
  }
  if (limit == std::numeric_limits<double>::infinity()) return;
  if (leave_alone[n]) return;
  xs.set(n, max_ignoring_nan(xs.get_or_zero(n), static_cast<float>(limit)));
}

// Depth-first walk over the block graph: a node's pass runs after the passes of the
// neighbours pushed above it, and again each time it is popped as a neighbour.
template <class Pass>
void iterate(Pass pass, bool to_predecessors, const BlockAdjacency& bg) {
  std::vector<std::size_t> stack(bg.ids.size());
  for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = i;
  std::vector<bool> visited(bg.ids.size(), false);
  while (!stack.empty()) {
    const std::size_t id = stack.back();
    stack.pop_back();
    if (visited[id]) {
      pass(id);
      continue;
    }
    visited[id] = true;
    stack.push_back(id);
    if (to_predecessors) {
      for (const std::size_t e : bg.in[id]) stack.push_back(bg.edges[e].first);
    } else {
      for (const std::size_t e : bg.out[id]) stack.push_back(bg.edges[e].second);
    }
  }
}

}  // namespace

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

Alignment vertical_alignment(const LayoutGraph& g, const Layers& layering, const ConflictTable& conflicts,
                             const NeighborFn& neighbors) {
  (void)g;
  // Index form of the root, align and position tables; every id of the layers gets an
  // index in layer order, which is also the key order of the tables handed back.
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::size_t> pos;
  for (const auto& layer : layering) {
    for (std::size_t i = 0; i < layer.size(); ++i) {
      auto [it, inserted] = index.try_emplace(layer[i], ids.size());
      if (inserted) {
        ids.push_back(layer[i]);
        pos.push_back(i);
      } else {
        pos[it->second] = i;
      }
    }
  }
  std::vector<std::size_t> root(ids.size());
  std::vector<std::size_t> align(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) root[i] = align[i] = i;

  for (const auto& layer : layering) {
    std::int32_t prev_idx = -1;
    for (const auto& v_id : layer) {
      const std::size_t v = index.at(v_id);
      std::vector<std::size_t> ws;
      if (auto found = neighbors(v_id)) {
        for (const auto& w : *found) {
          if (auto it = index.find(w); it != index.end()) ws.push_back(it->second);
        }
      }
      if (ws.empty()) continue;
      std::stable_sort(ws.begin(), ws.end(), [&pos](std::size_t a, std::size_t b) { return pos[a] < pos[b]; });
      const float mp = (static_cast<float>(ws.size()) - 1.0f) * 0.5f;
      const auto lo = util::saturating_cast<std::size_t>(std::trunc(mp));
      const auto hi = util::saturating_cast<std::size_t>(std::ceil(mp));
      for (std::size_t k = lo; k <= hi && k < ws.size(); ++k) {
        const std::size_t w = ws[k];
        if (align[v] != v) continue;
        const auto wpos = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos[w]));
        if (prev_idx >= wpos) continue;
        if (has_conflict(conflicts, v_id, ids[w])) continue;
        align[w] = v;
        root[v] = root[w];
        align[v] = root[w];
        prev_idx = wpos;
      }
    }
  }
  Alignment out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.root.insert(ids[i], ids[root[i]]);
  out.members = std::move(ids);
  return out;
}

BlockGraph build_block_graph(const LayoutGraph& g, const Layers& layering, const RootTable& root, bool mirrored) {
  const BlockAdjacency adj = build_block_adjacency(g, layering, root, mirrored);
  BlockGraph bg;
  for (const auto& id : adj.ids) bg.set_node(id);
  for (std::size_t e = 0; e < adj.edges.size(); ++e) {
    (void)bg.set_edge(adj.ids[adj.edges[e].first], adj.ids[adj.edges[e].second], adj.separations[e]);
  }
  return bg;
}

CoordinateTable horizontal_compaction(const LayoutGraph& g, const Layers& layering, const RootTable& root,
                                      const std::vector<std::string>& members, bool mirrored) {
  const BlockAdjacency bg = build_block_adjacency(g, layering, root, mirrored);
  const BorderSide side = mirrored ? BorderSide::Left : BorderSide::Right;
  std::vector<bool> leave_alone(bg.ids.size(), false);
  for (std::size_t i = 0; i < bg.ids.size(); ++i) {
    const GraphNode* n = g.node(bg.ids[i]);
    // A root that is not a node of the graph is never moved by the second pass.
    leave_alone[i] = !n || (n->border_side && *n->border_side == side);
  }
  Coordinates xs(bg.ids.size());
  iterate([&](std::size_t n) { pass1(n, xs, bg); }, true, bg);
  iterate([&](std::size_t n) { pass2(n, xs, bg, leave_alone); }, false, bg);

  CoordinateTable out;
  for (const std::size_t i : xs.first_set) out.insert(bg.ids[i], xs.x[i]);
  for (const auto& v : members) {
    const std::string* rv = root.get(v);
    if (!rv) continue;
    const float* x = out.get(*rv);
    if (!x) continue;
    const float value = *x;
    out.insert(v, value);
  }
  return out;
}

}  // namespace layered_layout::layout::position::bk
