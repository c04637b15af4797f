#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <layered_layout/bk.hpp>
#include <layered_layout/util.hpp>

#include "bk_index.hpp"
#include "small_sort.hpp"

namespace layered_layout::layout::position::bk {
namespace detail {
namespace {

constexpr Index kNone = std::numeric_limits<Index>::max();
const std::string kBorder = "border";

// Larger of two floats where NaN never wins (a NaN operand yields the other one).
float max_ignoring_nan(float a, float b) { return std::fmax(a, b); }

std::int32_t order_i32(const GraphNode* n) {
  // Orders are read as signed 32-bit numbers: the low 32 bits of the index.
  return (n && n->order) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*n->order)) : 0;
}
std::size_t order_of(const GraphNode* n) { return (n && n->order) ? *n->order : 0; }
bool is_dummy(const GraphNode* n) { return n && n->dummy.has_value(); }

std::uint64_t pair_key(Index a, Index b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

// Unordered node pairs, each kept under its byte-wise smaller id.
class PairSet {
 public:
  static std::pair<Index, Index> ordered(const IndexedGraph& g, Index v, Index w) {
    return *g.ids[v] > *g.ids[w] ? std::pair{w, v} : std::pair{v, w};
  }
  void add(const IndexedGraph& g, Index v, Index w) {
    const auto [lo, hi] = ordered(g, v, w);
    if (pairs_.insert(pair_key(lo, hi)).second) {
      added_.emplace_back(lo, hi);
      smaller_.insert(lo);
    }
  }
  bool contains_ordered(Index lo, Index hi) const { return pairs_.contains(pair_key(lo, hi)); }
  // Whether some pair is kept under `lo`.
  bool holds(Index lo) const { return smaller_.contains(lo); }
  // (smaller, larger) in the order the pairs were first added.
  const std::vector<std::pair<Index, Index>>& added() const noexcept { return added_; }

 private:
  std::unordered_set<std::uint64_t> pairs_;
  std::unordered_set<Index> smaller_;
  std::vector<std::pair<Index, Index>> added_;
};

// Marks every non-inner segment that crosses an inner segment (one between two
// dummies), so the alignment leaves it alone.
PairSet type_1_conflicts(const IndexedGraph& g, const IndexLayers& layering) {
  PairSet conflicts;
  const std::vector<Index>* prev = nullptr;
  for (const auto& layer : layering) {
    if (layer.empty()) continue;
    if (!prev) {
      prev = &layer;
      continue;
    }
    std::size_t k0 = 0;
    std::size_t scan_pos = 0;
    const std::size_t prev_len = prev->size();
    const Index last = layer.back();
    for (std::size_t i = 0; i < layer.size(); ++i) {
      const Index v = layer[i];
      Index w = kNone;
      if (is_dummy(g.nodes[v])) {
        for (const Index p : g.preds[v]) {
          if (is_dummy(g.nodes[p])) {
            w = p;
            break;
          }
        }
      }
      std::size_t k1 = 0;
      if (w != kNone) {
        k1 = order_of(g.nodes[w]);
      } else if (v == last) {
        k1 = prev_len;
      } else {
        continue;
      }
      for (std::size_t s_idx = scan_pos; s_idx <= i; ++s_idx) {
        const Index s = layer[s_idx];
        for (const Index u : g.preds[s]) {
          const std::size_t u_pos = order_of(g.nodes[u]);
          if ((u_pos < k0 || u_pos > k1) && !(is_dummy(g.nodes[u]) && is_dummy(g.nodes[s]))) conflicts.add(g, u, s);
        }
      }
      scan_pos = i + 1;
      k0 = k1;
    }
    prev = &layer;
  }
  return conflicts;
}

void scan(const IndexedGraph& g, const std::vector<Index>& south, std::size_t start, std::size_t end,
          std::int32_t prev_north_border, std::int32_t next_north_border, PairSet& conflicts) {
  for (std::size_t j = start; j < end && j < south.size(); ++j) {
    const Index v = south[j];
    if (!is_dummy(g.nodes[v])) continue;
    for (const Index u : g.preds[v]) {
      const GraphNode* un = g.nodes[u];
      if (!un) continue;
      const std::int32_t p = order_i32(un);
      if (un->dummy && (p < prev_north_border || p > next_north_border)) conflicts.add(g, u, v);
    }
  }
}

PairSet type_2_conflicts(const IndexedGraph& g, const IndexLayers& layering) {
  PairSet conflicts;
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
      const Index v = south[j];
      const GraphNode* vn = g.nodes[v];
      if (vn && vn->dummy && *vn->dummy == kBorder && !g.preds[v].empty()) {
        next_north = order_i32(g.nodes[g.preds[v].front()]);
        if (south_pos < j) scan(g, south, south_pos, j, prev_north, next_north, conflicts);
        south_pos = j;
        prev_north = next_north;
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

// Aligns every node with a median neighbour in the layer before it. Gives the block
// root of every index (itself for nodes outside the layers) and the nodes of the
// layers in the order first met.
template <class Conflict>
std::vector<Index> align(std::size_t count, const IndexLayers& layering,
                         const std::vector<std::vector<Index>>& neighbors, const Conflict& conflict,
                         std::vector<Index>& members) {
  constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> pos(count, kOutside);
  for (const auto& layer : layering) {
    for (std::size_t i = 0; i < layer.size(); ++i) {
      if (pos[layer[i]] == kOutside) members.push_back(layer[i]);
      pos[layer[i]] = i;
    }
  }
  std::vector<Index> root(count);
  std::vector<Index> aligned(count);
  for (std::size_t i = 0; i < count; ++i) root[i] = aligned[i] = static_cast<Index>(i);

  std::vector<Index> ws;
  for (const auto& layer : layering) {
    std::int32_t prev_idx = -1;
    for (const Index v : layer) {
      ws.clear();
      for (const Index w : neighbors[v]) {
        if (pos[w] != kOutside) ws.push_back(w);
      }
      if (ws.empty()) continue;
      util::stable_sort_small(ws.begin(), ws.end(), [&pos](Index a, Index b) { return pos[a] < pos[b]; });
      const float mp = (static_cast<float>(ws.size()) - 1.0f) * 0.5f;
      const auto lo = util::saturating_cast<std::size_t>(std::trunc(mp));
      const auto hi = util::saturating_cast<std::size_t>(std::ceil(mp));
      for (std::size_t k = lo; k <= hi && k < ws.size(); ++k) {
        const Index w = ws[k];
        if (aligned[v] != v) continue;
        const auto wpos = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos[w]));
        if (prev_idx >= wpos) continue;
        if (conflict(v, w)) continue;
        aligned[w] = v;
        root[v] = root[w];
        aligned[v] = root[w];
        prev_idx = wpos;
      }
    }
  }
  return root;
}

float separation(float node_sep, float edge_sep, const GraphNode* vp, const GraphNode* up, bool mirrored) {
  static const GraphNode kEmpty{};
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

// The block graph: block roots in the order first met, and for each root its in- and
// out-edges in insertion order. There is at most one edge per pair of blocks, so
// predecessors and successors follow the same order as the edges.
struct BlockAdjacency {
  std::vector<Index> ids;                                  // node index of each block root
  std::vector<std::pair<std::size_t, std::size_t>> edges;  // tail, head in creation order
  std::vector<float> separations;
  std::vector<std::vector<std::size_t>> in;   // edge indices per block
  std::vector<std::vector<std::size_t>> out;  // edge indices per block
};

// `root` gives each node's block root, or `kNone` for a node that heads its own block.
BlockAdjacency build_block_adjacency(const IndexedGraph& g, const IndexLayers& layering, const std::vector<Index>& root,
                                     bool mirrored, const GraphConfig& cfg) {
  BlockAdjacency bg;
  const float node_sep = cfg.node_separation.value_or(0.0f);
  const float edge_sep = cfg.edge_separation.value_or(0.0f);
  std::vector<std::size_t> block(g.size(), std::numeric_limits<std::size_t>::max());
  std::unordered_map<std::uint64_t, std::size_t> edge_index;
  for (const auto& layer : layering) {
    Index prev = kNone;
    std::size_t prev_block = 0;
    for (const Index v : layer) {
      const Index r = root[v] == kNone ? v : root[v];
      if (block[r] == std::numeric_limits<std::size_t>::max()) {
        block[r] = bg.ids.size();
        bg.ids.push_back(r);
        bg.in.emplace_back();
        bg.out.emplace_back();
      }
      const std::size_t rv = block[r];
      if (prev != kNone && prev_block != rv) {
        const float sep = separation(node_sep, edge_sep, g.nodes[v], g.nodes[prev], mirrored);
        auto [found, inserted] =
            edge_index.try_emplace(pair_key(static_cast<Index>(prev_block), static_cast<Index>(rv)), bg.edges.size());
        if (inserted) {
          const std::size_t e = bg.edges.size();
          bg.edges.emplace_back(prev_block, rv);
          bg.separations.push_back(max_ignoring_nan(0.0f, sep));
          bg.out[prev_block].push_back(e);
          bg.in[rv].push_back(e);
        } else {
          float& label = bg.separations[found->second];
          label = max_ignoring_nan(label, sep);
        }
      }
      prev = v;
      prev_block = rv;
    }
  }
  return bg;
}

// Coordinates of the blocks during compaction, remembering the order in which each
// block first received one.
struct BlockCoordinates {
  std::vector<float> x;
  std::vector<bool> has;
  std::vector<std::size_t> first_set;

  explicit BlockCoordinates(std::size_t n) : x(n, 0.0f), has(n, false) {}
  float get_or_zero(std::size_t i) const { return has[i] ? x[i] : 0.0f; }
  void set(std::size_t i, float value) {
    if (!has[i]) {
      has[i] = true;
      first_set.push_back(i);
    }
    x[i] = value;
  }
};

void pass1(std::size_t n, BlockCoordinates& xs, const BlockAdjacency& bg) {
  float value = 0.0f;
  for (const std::size_t e : bg.in[n]) {
    value = max_ignoring_nan(value, xs.get_or_zero(bg.edges[e].first) + bg.separations[e]);
  }
  xs.set(n, value);
}

void pass2(std::size_t n, BlockCoordinates& xs, const BlockAdjacency& bg, const std::vector<bool>& leave_alone) {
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

// x of every block root (in the order they got one), then of every other member
// whose root has one, taken from its root.
Coordinates compact(const IndexedGraph& g, const IndexLayers& layering, const std::vector<Index>& root,
                    const std::vector<Index>& members, bool mirrored, const GraphConfig& cfg) {
  const BlockAdjacency bg = build_block_adjacency(g, layering, root, mirrored, cfg);
  const BorderSide side = mirrored ? BorderSide::Left : BorderSide::Right;
  std::vector<bool> leave_alone(bg.ids.size(), false);
  for (std::size_t i = 0; i < bg.ids.size(); ++i) {
    const GraphNode* n = g.nodes[bg.ids[i]];
    // A root that is not a node of the graph is never moved by the second pass.
    leave_alone[i] = !n || (n->border_side && *n->border_side == side);
  }
  BlockCoordinates xs(bg.ids.size());
  iterate([&](std::size_t n) { pass1(n, xs, bg); }, true, bg);
  iterate([&](std::size_t n) { pass2(n, xs, bg, leave_alone); }, false, bg);

  Coordinates out;
  out.x.assign(g.size(), 0.0f);
  std::vector<bool> keyed(g.size(), false);
  out.keys.reserve(members.size());
  for (const std::size_t i : xs.first_set) {
    out.x[bg.ids[i]] = xs.x[i];
    keyed[bg.ids[i]] = true;
    out.keys.push_back(bg.ids[i]);
  }
  for (const Index v : members) {
    const Index r = root[v];
    if (r == kNone || !keyed[r]) continue;
    out.x[v] = out.x[r];
    if (!keyed[v]) {
      keyed[v] = true;
      out.keys.push_back(v);
    }
  }
  return out;
}

std::pair<float, float> min_max(const Coordinates& t) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const Index k : t.keys) {
    lo = std::fmin(lo, t.x[k]);
    hi = std::fmax(hi, t.x[k]);
  }
  return {lo, hi};
}

bool same_table(const Coordinates& a, const Coordinates& b) {
  if (a.keys != b.keys) return false;
  for (const Index k : a.keys) {
    if (!(a.x[k] == b.x[k])) return false;
  }
  return true;
}

}  // namespace

IndexedGraph index_placement_graph(const LayoutGraph& g, bool leaves_only) {
  static const GraphNode kEmpty{};
  IndexedGraph out;
  std::unordered_map<std::string_view, Index> index;
  index.reserve(g.node_count());
  auto add = [&out, &index](const std::string& id, const GraphNode* node) {
    const auto i = static_cast<Index>(out.ids.size());
    index.emplace(id, i);
    out.ids.push_back(&id);
    out.nodes.push_back(node);
    out.preds.emplace_back();
    out.succs.emplace_back();
    return i;
  };
  for (const auto& [id, node] : g.node_labels()) {
    if (leaves_only && !g.children(id).empty()) continue;
    add(id, &node);
  }
  std::unordered_set<std::uint64_t> linked;
  for (const auto& [edge_id, e] : g.edge_objects()) {
    (void)edge_id;
    // An end that is a cluster joins as a bare node, as copying the edge would add it.
    auto end = [&](const std::string& id) {
      const auto found = index.find(id);
      return found != index.end() ? found->second : add(id, &kEmpty);
    };
    const Index v = end(e.v);
    const Index w = end(e.w);
    if (linked.insert(pair_key(v, w)).second) {
      out.succs[v].push_back(w);
      out.preds[w].push_back(v);
    }
  }
  return out;
}

IndexLayers index_layer_matrix(const IndexedGraph& g) {
  std::optional<std::int32_t> highest;
  for (const GraphNode* n : g.nodes) {
    if (n->rank && (!highest || *n->rank > *highest)) highest = *n->rank;
  }
  const std::int32_t top = highest.value_or(0);
  if (top < 0) return {};
  // Of nodes sharing a slot the last one in node order holds it: a stable sort by order
  // keeps node order within equal orders, so the last of each run is that node.
  std::vector<std::vector<std::pair<std::size_t, Index>>> keyed(static_cast<std::size_t>(top) + 1);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const GraphNode* n = g.nodes[i];
    if (!n->rank || *n->rank < 0) continue;
    keyed[static_cast<std::size_t>(*n->rank)].emplace_back(n->order.value_or(0), static_cast<Index>(i));
  }
  IndexLayers layers;
  layers.reserve(keyed.size());
  for (auto& entries : keyed) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Index> ids;
    ids.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) continue;
      ids.push_back(entries[k].second);
    }
    layers.push_back(std::move(ids));
  }
  return layers;
}

Coordinates place_x(const IndexedGraph& g, const IndexLayers& layering, const GraphConfig& cfg) {
  const bool any = std::any_of(layering.begin(), layering.end(), [](const auto& l) { return !l.empty(); });
  if (!any) return {};

  // A smaller id with second-kind pairs takes those in place of its first-kind ones.
  const PairSet type1 = type_1_conflicts(g, layering);
  const PairSet type2 = type_2_conflicts(g, layering);
  const auto conflict = [&](Index v, Index w) {
    const auto [lo, hi] = PairSet::ordered(g, v, w);
    return (type2.holds(lo) ? type2 : type1).contains_ordered(lo, hi);
  };

  // Candidates "ul", "ur", "dl", "dr" in that order.
  std::vector<Coordinates> candidates;
  candidates.reserve(4);
  for (const char vert : {'u', 'd'}) {
    IndexLayers base = layering;
    if (vert == 'd') std::reverse(base.begin(), base.end());
    const auto& neighbors = vert == 'u' ? g.preds : g.succs;
    for (const char horiz : {'l', 'r'}) {
      IndexLayers layers = base;
      if (horiz == 'r') {
        for (auto& layer : layers) std::reverse(layer.begin(), layer.end());
      }
      std::vector<Index> members;
      const std::vector<Index> root = align(g.size(), layers, neighbors, conflict, members);
      Coordinates xs = compact(g, layers, root, members, horiz == 'r', cfg);
      if (horiz == 'r') {
        for (const Index k : xs.keys) xs.x[k] = -xs.x[k];
      }
      candidates.push_back(std::move(xs));
    }
  }

  // Align every candidate to the narrowest one: left ones by their minimum, right ones
  // by their maximum.
  const Coordinates* best = nullptr;
  double best_width = 0.0;
  for (const auto& table : candidates) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (const Index v : table.keys) {
      const GraphNode* n = g.nodes[v];
      const float half = (n ? n->width : 0.0f) * 0.5f;
      hi = std::fmax(hi, static_cast<double>(table.x[v] + half));
      lo = std::fmin(lo, static_cast<double>(table.x[v] - half));
    }
    const double width = hi - lo;
    if (!best || total_order_key(width) < total_order_key(best_width)) {
      best = &table;
      best_width = width;
    }
  }
  const Coordinates reference = *best;
  const auto [ref_min, ref_max] = min_max(reference);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    Coordinates& table = candidates[c];
    if (same_table(table, reference)) continue;
    const auto [lo, hi] = min_max(table);
    const float shift = c % 2 == 0 ? ref_min - lo : ref_max - hi;
    if (shift != 0.0f) {
      for (const Index k : table.keys) table.x[k] += shift;
    }
  }

  // Balance: the chosen candidate, or the mean of the two middle values.
  static const char* const kNames[] = {"ul", "ur", "dl", "dr"};
  Coordinates result = candidates[0];
  const auto& alignment = cfg.alignment;
  const Coordinates* chosen = nullptr;
  if (alignment) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (*alignment == kNames[c]) chosen = &candidates[c];
    }
  }
  for (const Index v : result.keys) {
    if (alignment) {
      result.x[v] = chosen ? chosen->x[v] : 0.0f;
      continue;
    }
    float values[4] = {candidates[0].x[v], candidates[1].x[v], candidates[2].x[v], candidates[3].x[v]};
    util::stable_sort_small(std::begin(values), std::end(values),
                            [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    result.x[v] = (values[1] + values[2]) * 0.5f;
  }
  return result;
}

}  // namespace detail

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

namespace {

using detail::Index;
using detail::IndexedGraph;
using detail::IndexLayers;

// Ids named by the callers of the text-keyed functions, turned into indices of one
// graph: records from `g` (null for ids that are no node), predecessors on demand.
class IdSpace {
 public:
  explicit IdSpace(const LayoutGraph& g) : g_(g) {}

  Index index(const std::string& id) {
    if (const auto found = index_.find(id); found != index_.end()) return found->second;
    const auto i = static_cast<Index>(graph_.ids.size());
    // The text is kept in a stable list so that the id pointers stay valid.
    const std::string& stored = texts_.emplace_back(id);
    index_.emplace(stored, i);
    graph_.ids.push_back(&stored);
    graph_.nodes.push_back(g_.node(id));
    graph_.preds.emplace_back();
    graph_.succs.emplace_back();
    return i;
  }
  IndexLayers layers(const Layers& layering) {
    IndexLayers out;
    for (const auto& layer : layering) {
      auto& ids = out.emplace_back();
      for (const auto& v : layer) ids.push_back(index(v));
    }
    return out;
  }
  // Fills in the predecessors of the given nodes from the graph.
  void link_predecessors(const IndexLayers& layers) {
    for (const auto& layer : layers) {
      for (const Index v : layer) {
        if (!graph_.preds[v].empty()) continue;
        if (auto preds = g_.predecessors(*graph_.ids[v])) {
          std::vector<Index> found;
          for (const auto& u : *preds) found.push_back(index(u));
          graph_.preds[v] = std::move(found);
        }
      }
    }
  }
  const IndexedGraph& graph() const noexcept { return graph_; }
  std::size_t size() const noexcept { return graph_.ids.size(); }

 private:
  const LayoutGraph& g_;
  IndexedGraph graph_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, Index> index_;
};

ConflictTable to_table(const IndexedGraph& g, const detail::PairSet& pairs) {
  ConflictTable t;
  for (const auto& [lo, hi] : pairs.added()) add_conflict(t, *g.ids[lo], *g.ids[hi]);
  return t;
}

}  // namespace

void scan(const LayoutGraph& g, const std::vector<std::string>& south, std::size_t start, std::size_t end,
          std::int32_t prev_north_border, std::int32_t next_north_border, ConflictTable& conflicts) {
  if (start >= end) return;
  IdSpace space(g);
  const IndexLayers layers = space.layers({south});
  space.link_predecessors(layers);
  detail::PairSet found;
  detail::scan(space.graph(), layers[0], start, end, prev_north_border, next_north_border, found);
  for (const auto& [lo, hi] : found.added()) add_conflict(conflicts, *space.graph().ids[lo], *space.graph().ids[hi]);
}

ConflictTable find_type_2_conflicts(const LayoutGraph& g, const Layers& layering) {
  IdSpace space(g);
  const IndexLayers layers = space.layers(layering);
  space.link_predecessors(layers);
  return to_table(space.graph(), detail::type_2_conflicts(space.graph(), layers));
}

Alignment vertical_alignment(const LayoutGraph& g, const Layers& layering, const ConflictTable& conflicts,
                             const NeighborFn& neighbors) {
  IdSpace space(g);
  const IndexLayers layers = space.layers(layering);
  // Only neighbours inside the layers count, so only those need an index.
  std::vector<std::vector<Index>> adjacent(space.size());
  std::unordered_map<std::string_view, Index> inside;
  for (Index i = 0; i < space.size(); ++i) inside.emplace(*space.graph().ids[i], i);
  for (Index v = 0; v < space.size(); ++v) {
    if (auto found = neighbors(*space.graph().ids[v])) {
      for (const auto& w : *found) {
        if (const auto it = inside.find(w); it != inside.end()) adjacent[v].push_back(it->second);
      }
    }
  }
  const auto& ids = space.graph().ids;
  std::vector<Index> members;
  const std::vector<Index> root = detail::align(
      space.size(), layers, adjacent, [&](Index v, Index w) { return has_conflict(conflicts, *ids[v], *ids[w]); },
      members);
  Alignment out;
  for (const Index i : members) out.root.insert(*ids[i], *ids[root[i]]);
  for (const Index i : members) out.members.push_back(*ids[i]);
  return out;
}

namespace {

// Block roots by index (`kNone` where the table has none) over the space's ids.
std::vector<Index> root_indices(IdSpace& space, const RootTable& root) {
  std::vector<std::pair<Index, Index>> pairs;
  for (const auto& [v, r] : root) pairs.emplace_back(space.index(v), space.index(r));
  std::vector<Index> out(space.size(), detail::kNone);
  for (const auto& [v, r] : pairs) out[v] = r;
  return out;
}

}  // namespace

BlockGraph build_block_graph(const LayoutGraph& g, const Layers& layering, const RootTable& root, bool mirrored) {
  IdSpace space(g);
  const IndexLayers layers = space.layers(layering);
  const std::vector<Index> roots = root_indices(space, root);
  const detail::BlockAdjacency adj =
      detail::build_block_adjacency(space.graph(), layers, roots, mirrored, g.graph_label());
  const auto& ids = space.graph().ids;
  BlockGraph bg;
  for (const Index id : adj.ids) bg.set_node(*ids[id]);
  for (std::size_t e = 0; e < adj.edges.size(); ++e) {
    (void)bg.set_edge(*ids[adj.ids[adj.edges[e].first]], *ids[adj.ids[adj.edges[e].second]], adj.separations[e]);
  }
  return bg;
}

CoordinateTable horizontal_compaction(const LayoutGraph& g, const Layers& layering, const RootTable& root,
                                      const std::vector<std::string>& members, bool mirrored) {
  IdSpace space(g);
  const IndexLayers layers = space.layers(layering);
  std::vector<Index> member_indices;
  for (const auto& v : members) member_indices.push_back(space.index(v));
  const std::vector<Index> roots = root_indices(space, root);
  const detail::Coordinates xs =
      detail::compact(space.graph(), layers, roots, member_indices, mirrored, g.graph_label());
  CoordinateTable out;
  for (const Index k : xs.keys) out.insert(*space.graph().ids[k], xs.x[k]);
  return out;
}

}  // namespace layered_layout::layout::position::bk
