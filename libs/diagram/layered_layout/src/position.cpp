#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <layered_layout/position.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout::position {
namespace bk {
namespace {

// Key that sorts floats by their IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::size_t order_of(const LayoutGraph& g, const std::string& id) {
  const GraphNode* n = g.node(id);
  return (n && n->order) ? *n->order : 0;
}
bool is_dummy(const LayoutGraph& g, const std::string& id) {
  const GraphNode* n = g.node(id);
  return n && n->dummy.has_value();
}

// Marks every non-inner segment that crosses an inner segment (one between two
// dummies), so the alignment leaves it alone.
ConflictTable find_type_1_conflicts(const LayoutGraph& g, const Layers& layering) {
  ConflictTable conflicts;
  const std::vector<std::string>* prev = nullptr;
  for (const auto& layer : layering) {
    if (layer.empty()) continue;
    if (!prev) {
      prev = &layer;
      continue;
    }
    std::size_t k0 = 0;
    std::size_t scan_pos = 0;
    const std::size_t prev_len = prev->size();
    const std::string& last = layer.back();
    for (std::size_t i = 0; i < layer.size(); ++i) {
      const std::string& v = layer[i];
      std::optional<std::string> w;
      if (is_dummy(g, v)) {
        if (auto preds = g.predecessors(v)) {
          for (const auto& p : *preds) {
            if (is_dummy(g, p)) {
              w = p;
              break;
            }
          }
        }
      }
      std::size_t k1 = 0;
      if (w) {
        k1 = order_of(g, *w);
      } else if (v == last) {
        k1 = prev_len;
      } else {
        continue;
      }
      for (std::size_t s_idx = scan_pos; s_idx <= i; ++s_idx) {
        const std::string& s = layer[s_idx];
        auto preds = g.predecessors(s);
        if (!preds) continue;
        for (const auto& u : *preds) {
          const std::size_t u_pos = order_of(g, u);
          if ((u_pos < k0 || u_pos > k1) && !(is_dummy(g, u) && is_dummy(g, s))) add_conflict(conflicts, u, s);
        }
      }
      scan_pos = i + 1;
      k0 = k1;
    }
    prev = &layer;
  }
  return conflicts;
}

std::pair<float, float> min_max(const CoordinateTable& t) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const auto& [k, x] : t) {
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  return {lo, hi};
}

bool same_table(const CoordinateTable& a, const CoordinateTable& b) {
  if (a.size() != b.size()) return false;
  auto ib = b.begin();
  for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !(ia->second == ib->second)) return false;
  }
  return true;
}

void align_coordinates(CandidateTables& candidates, const CoordinateTable& reference) {
  const auto [ref_min, ref_max] = min_max(reference);
  for (auto& [name, table] : candidates) {
    if (same_table(table, reference)) continue;
    const auto [lo, hi] = min_max(table);
    const float shift = name.size() == 2 && name[1] == 'l' ? ref_min - lo : ref_max - hi;
    if (shift != 0.0f) {
      for (auto& [k, x] : table) x += shift;
    }
  }
}

}  // namespace

const CoordinateTable& find_smallest_width_alignment(const LayoutGraph& g, const CandidateTables& candidates) {
  const CoordinateTable* best = nullptr;
  double best_width = 0.0;
  for (const auto& [name, table] : candidates) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (const auto& [v, x] : table) {
      const GraphNode* n = g.node(v);
      const float half = (n ? n->width : 0.0f) * 0.5f;
      hi = std::fmax(hi, static_cast<double>(x + half));
      lo = std::fmin(lo, static_cast<double>(x - half));
    }
    const double width = hi - lo;
    if (!best || total_order_key(width) < total_order_key(best_width)) {
      best = &table;
      best_width = width;
    }
  }
  static const CoordinateTable kEmpty;
  return best ? *best : kEmpty;
}

CoordinateTable balance(const CandidateTables& candidates, std::optional<std::string> alignment) {
  const CoordinateTable* ul = candidates.get("ul");
  if (!ul) return {};
  CoordinateTable result = *ul;
  for (auto& [v, x] : result) {
    if (alignment) {
      const CoordinateTable* chosen = candidates.get(*alignment);
      const float* value = chosen ? chosen->get(v) : nullptr;
      x = value ? *value : 0.0f;
      continue;
    }
    std::vector<float> values;
    values.reserve(candidates.size());
    for (const auto& [name, table] : candidates) {
      const float* value = table.get(v);
      values.push_back(value ? *value : std::numeric_limits<float>::infinity());
    }
    std::stable_sort(values.begin(), values.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    if (values.size() > 2) {
      x = (values[1] + values[2]) * 0.5f;
    } else if (values.size() == 2) {
      x = (values[1] + 0.0f) * 0.5f;
    } else {
      x = 0.0f;
    }
  }
  return result;
}

CoordinateTable position_x(const LayoutGraph& g) {
  const util::LayerMatrix layering = util::build_layer_matrix(g);
  const bool any = std::any_of(layering.begin(), layering.end(), [](const auto& l) { return !l.empty(); });
  if (!any) return {};

  ConflictTable conflicts = find_type_1_conflicts(g, layering);
  ConflictTable type2 = find_type_2_conflicts(g, layering);
  for (auto& [key, set] : type2) conflicts.insert(key, set);

  CandidateTables candidates;
  for (const char vert : {'u', 'd'}) {
    Layers base = layering;
    NeighborFn neighbors;
    if (vert == 'u') {
      neighbors = [&g](const std::string& v) { return g.predecessors(v); };
    } else {
      std::reverse(base.begin(), base.end());
      neighbors = [&g](const std::string& v) { return g.successors(v); };
    }
    for (const char horiz : {'l', 'r'}) {
      Layers layers = base;
      if (horiz == 'r') {
        for (auto& layer : layers) std::reverse(layer.begin(), layer.end());
      }
      Alignment aligned = vertical_alignment(g, layers, conflicts, neighbors);
      CoordinateTable xs = horizontal_compaction(g, layers, aligned.root, aligned.members, horiz == 'r');
      if (horiz == 'r') {
        for (auto& [k, x] : xs) x = -x;
      }
      candidates.insert(std::string{vert, horiz}, std::move(xs));
    }
  }

  const CoordinateTable reference = find_smallest_width_alignment(g, candidates);
  align_coordinates(candidates, reference);
  return balance(candidates, g.graph_label().alignment);
}

}  // namespace bk

namespace {

// The graph without clusters, as `util::as_non_compound_graph` gives it, but with only
// what placing reads: the node fields below, the graph label and bare edges. Copying
// whole node and edge records (points, proxies, border tables) was most of the cost.
LayoutGraph placement_graph(const LayoutGraph& g) {
  LayoutGraph flat(graph::GraphOption{true, true, false});
  flat.set_graph_label(g.graph_label());
  for (const auto& [id, node] : g.node_labels()) {
    if (!g.children(id).empty()) continue;
    GraphNode lean;
    lean.width = node.width;
    lean.height = node.height;
    lean.rank = node.rank;
    lean.order = node.order;
    lean.dummy = node.dummy;
    lean.label_position = node.label_position;
    lean.border_side = node.border_side;
    flat.set_node(id, std::move(lean));
  }
  for (const auto& [edge_id, e] : g.edge_objects()) {
    (void)edge_id;
    (void)flat.set_edge(e.v, e.w, std::nullopt,
                        e.name ? std::optional<std::string_view>(*e.name) : std::optional<std::string_view>());
  }
  return flat;
}

}  // namespace

void position(LayoutGraph& g) {
  const LayoutGraph flat = placement_graph(g);
  const util::LayerMatrix layering = util::build_layer_matrix(flat);
  const float rank_sep = flat.graph_label().rank_separation.value_or(0.0f);
  ordered_hashmap::OrderedHashMap<std::string, float> ys;
  float top = 0.0f;
  for (const auto& layer : layering) {
    std::int32_t height = 0;
    bool first = true;
    for (const auto& v : layer) {
      const GraphNode* n = flat.node(v);
      const std::int32_t h = util::saturating_cast<std::int32_t>(n ? n->height : 0.0f);
      height = first ? h : std::max(height, h);
      first = false;
    }
    for (const auto& v : layer) ys.insert(v, top + static_cast<float>(height) / 2.0f);
    top = top + (rank_sep + static_cast<float>(height));
  }

  const bk::CoordinateTable xs = bk::position_x(flat);
  for (const auto& [v, x] : xs) {
    if (GraphNode* n = g.node_mut(v)) {
      n->x = x;
      const float* y = ys.get(v);
      n->y = y ? *y : 0.0f;
    }
  }
}

}  // namespace layered_layout::layout::position
