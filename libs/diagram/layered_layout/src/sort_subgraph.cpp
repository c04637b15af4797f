#include <algorithm>
#include <unordered_map>
#include <utility>

#include <layered_layout/sort_subgraph.hpp>
#include <layered_layout/util.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>

#include "order_layer.hpp"

namespace layered_layout::layout::order {

using resolve_conflicts::ResolvedBaryEntry;
using sort_subgraph::SubgraphResult;

namespace {

// Stable bottom-up merge sort that stays well defined for any predicate. NaN
// barycenters make the barycenter order intransitive, which std::sort and
// std::stable_sort do not tolerate; a merge only ever compares the two heads, so it
// cannot read out of bounds or loop, and for a consistent order it gives the usual
// stable result.
template <class T, class Less>
void robust_stable_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        if (less(items[b], items[a])) {
          buffer[out++] = std::move(items[b++]);
        } else {
          buffer[out++] = std::move(items[a++]);
        }
      }
      while (a < mid) buffer[out++] = std::move(items[a++]);
      while (b < hi) buffer[out++] = std::move(items[b++]);
    }
    items.swap(buffer);
  }
}

struct ConflictEntry {
  std::vector<std::size_t> incoming;
  std::vector<std::size_t> outgoing;
  std::vector<std::string> vs;
  std::optional<float> barycenter;
  std::optional<float> weight;
  std::size_t i = 0;
  std::int32_t in_degree = 0;
  bool merged = false;
};

void merge_entries(ConflictEntry& target, ConflictEntry& source) {
  float sum = 0.0f;
  float weight = 0.0f;
  if (target.barycenter && target.weight) {
    sum += *target.barycenter * *target.weight;
    weight += *target.weight;
  }
  if (source.barycenter && source.weight) {
    sum += *source.barycenter * *source.weight;
    weight += *source.weight;
  }
  // A merged source is never read again, so its members move.
  std::vector<std::string> vs = std::move(source.vs);
  vs.insert(vs.end(), target.vs.begin(), target.vs.end());
  target.vs = std::move(vs);
  target.barycenter = sum / weight;
  target.weight = weight;
  target.i = std::min(target.i, source.i);
  source.merged = true;
}

// What sorting reads of a layer graph, over the graph container.
struct GraphView {
  const LayoutGraph& lg;
  std::vector<std::string> children(const std::string& v) const { return lg.children(v); }
  bool has_children(const std::string& v) const { return !lg.children(v).empty(); }
  void borders(const std::string& v, std::optional<std::string>& bl, std::optional<std::string>& br) const {
    if (const GraphNode* n = lg.node(v)) {
      bl = n->layer_border_left;
      br = n->layer_border_right;
    }
  }
  // Order of the first predecessor (0 when it has none); none without predecessors.
  std::optional<float> first_predecessor_order(const std::string& v) const {
    auto preds = lg.predecessors(v);
    if (!preds || preds->empty()) return std::nullopt;
    const GraphNode* n = lg.node(preds->front());
    return (n && n->order) ? static_cast<float>(*n->order) : 0.0f;
  }
  std::vector<barycenter::Barycenter> barycenters(const std::vector<std::string>& ids) const {
    return barycenter::barycenter(lg, ids);
  }
};

// The same reads over the compact layer graph of the ordering sweeps.
struct CompactView {
  const detail::CompactLayerGraph& lg;
  std::vector<std::string> children(const std::string& v) const {
    std::vector<std::string> out;
    if (const auto* n = lg.find(v)) {
      out.reserve(n->children.size());
      for (const std::size_t c : n->children) out.push_back(lg.nodes[c].id);
    }
    return out;
  }
  bool has_children(const std::string& v) const {
    const auto* n = lg.find(v);
    return n && !n->children.empty();
  }
  void borders(const std::string& v, std::optional<std::string>& bl, std::optional<std::string>& br) const {
    if (const auto* n = lg.find(v)) {
      bl = n->layer_border_left;
      br = n->layer_border_right;
    }
  }
  std::optional<float> first_predecessor_order(const std::string& v) const {
    const auto* n = lg.find(v);
    if (!n || n->in_edges.empty()) return std::nullopt;
    const auto& u = lg.nodes[n->in_edges.front().first];
    return u.order ? static_cast<float>(*u.order) : 0.0f;
  }
  std::vector<barycenter::Barycenter> barycenters(const std::vector<std::string>& ids) const {
    std::vector<barycenter::Barycenter> out;
    out.reserve(ids.size());
    for (const auto& v : ids) {
      const auto* n = lg.find(v);
      if (!n || n->in_edges.empty()) {
        out.push_back(barycenter::Barycenter{v, std::nullopt, std::nullopt});
        continue;
      }
      double s = 0.0;
      double t = 0.0;
      for (const auto& [u, weight] : n->in_edges) {
        const auto& un = lg.nodes[u];
        const double w = static_cast<double>(weight);
        const double o = un.order ? static_cast<double>(*un.order) : 0.0;
        s += w * o;
        t += w;
      }
      out.push_back(barycenter::Barycenter{v, static_cast<float>(s / t), static_cast<float>(t)});
    }
    return out;
  }
};

// Children of `v` in the layer graph without the cluster's own border dummies.
template <class View>
std::vector<std::string> movable_children(const View& lg, const std::string& v, std::optional<std::string>& bl,
                                          std::optional<std::string>& br) {
  std::vector<std::string> movable = lg.children(v);
  bl.reset();
  br.reset();
  lg.borders(v, bl, br);
  if (bl && br) {
    std::erase_if(movable, [&](const std::string& id) { return id == *bl || id == *br; });
  }
  return movable;
}

using Results = ordered_hashmap::OrderedHashMap<std::string, SubgraphResult>;

// Orders the subgraph `v` once the results of all its nested clusters are in `done`.
template <class View>
SubgraphResult sort_one(const View& lg, const std::string& v, const LayoutGraph& cg, bool bias_right,
                        const Results& done) {
  std::optional<std::string> bl, br;
  const std::vector<std::string> movable = movable_children(lg, v, bl, br);
  std::vector<barycenter::Barycenter> barycenters = lg.barycenters(movable);
  // Results of the nested clusters among the children, by id; they live in `done`.
  std::unordered_map<std::string, const SubgraphResult*> subgraphs;
  for (auto& entry : barycenters) {
    if (!lg.has_children(entry.v)) continue;
    const SubgraphResult* sub_ptr = done.get(entry.v);
    if (!sub_ptr) continue;
    const SubgraphResult& sub = *sub_ptr;
    subgraphs.insert_or_assign(entry.v, sub_ptr);
    if (sub.barycenter && sub.weight) {
      if (entry.barycenter && entry.weight) {
        entry.barycenter =
            (*sub.barycenter * *sub.weight + *entry.weight * *entry.barycenter) / (*sub.weight + *entry.weight);
        entry.weight = *sub.weight + *entry.weight;
      } else {
        entry.barycenter = sub.barycenter;
        entry.weight = sub.weight;
      }
    }
  }

  std::vector<ResolvedBaryEntry> entries = resolve_conflicts::resolve_conflicts(barycenters, cg);
  if (!subgraphs.empty()) {
    for (auto& entry : entries) {
      std::vector<std::string> expanded;
      for (auto& x : entry.vs) {
        if (auto sub = subgraphs.find(x); sub != subgraphs.end()) {
          expanded.insert(expanded.end(), sub->second->vs.begin(), sub->second->vs.end());
        } else {
          expanded.push_back(std::move(x));
        }
      }
      entry.vs = std::move(expanded);
    }
  }

  SubgraphResult result = sort::sort(entries, bias_right);
  if (bl && br) {
    std::vector<std::string> vs;
    vs.reserve(result.vs.size() + 2);
    vs.push_back(*bl);
    vs.insert(vs.end(), result.vs.begin(), result.vs.end());
    vs.push_back(*br);
    result.vs = std::move(vs);
    const std::optional<float> ol = lg.first_predecessor_order(*bl);
    const std::optional<float> orr = lg.first_predecessor_order(*br);
    if (ol && orr) {
      const float b = result.barycenter.value_or(0.0f);
      const float w = result.weight.value_or(0.0f);
      result.barycenter = (b * w + *ol + *orr) / (w + 2.0f);
      result.weight = w + 2.0f;
    }
  }
  return result;
}

// Nested clusters are ordered innermost first with an explicit stack, so deep nesting
// cannot exhaust the call stack. Each subgraph's result depends only on its own
// subtree, so computing them ahead of their parents changes nothing.
template <class View>
SubgraphResult sort_tree(const View& lg, const std::string& v, const LayoutGraph& cg, bool bias_right) {
  Results done;
  struct Frame {
    std::string id;
    bool expanded;
  };
  std::vector<Frame> stack{{v, false}};
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (frame.expanded) {
      if (!done.contains_key(frame.id)) done.insert(frame.id, sort_one(lg, frame.id, cg, bias_right, done));
      continue;
    }
    stack.push_back({frame.id, true});
    std::optional<std::string> bl, br;
    const std::vector<std::string> movable = movable_children(lg, frame.id, bl, br);
    for (auto it = movable.rbegin(); it != movable.rend(); ++it) {
      if (lg.has_children(*it) && !done.contains_key(*it)) stack.push_back({*it, false});
    }
  }
  const SubgraphResult* result = done.get(v);
  return result ? *result : SubgraphResult{};
}

}  // namespace

namespace barycenter {
std::vector<Barycenter> barycenter(const LayoutGraph& lg, const std::vector<std::string>& movable) {
  std::vector<Barycenter> out;
  out.reserve(movable.size());
  for (const auto& v : movable) {
    auto in = lg.in_edges(v);
    if (!in || in->empty()) {
      out.push_back(Barycenter{v, std::nullopt, std::nullopt});
      continue;
    }
    double s = 0.0;
    double t = 0.0;
    for (const auto& e : *in) {
      const GraphEdge* label = lg.edge_with_obj(e);
      const double w = (label && label->weight) ? static_cast<double>(*label->weight) : 0.0;
      const GraphNode* n = lg.node(e.v);
      const double o = (n && n->order) ? static_cast<double>(*n->order) : 0.0;
      s += w * o;
      t += w;
    }
    out.push_back(Barycenter{v, static_cast<float>(s / t), static_cast<float>(t)});
  }
  return out;
}
}  // namespace barycenter

namespace resolve_conflicts {
std::vector<ResolvedBaryEntry> resolve_conflicts(const std::vector<barycenter::Barycenter>& input,
                                                 const LayoutGraph& cg) {
  if (cg.edge_labels().empty()) {
    // Without constraints every entry is a source; they are processed from the last
    // index to the first and none merges.
    std::vector<ResolvedBaryEntry> out;
    out.reserve(input.size());
    for (std::size_t k = input.size(); k-- > 0;) {
      out.push_back(ResolvedBaryEntry{{input[k].v}, input[k].barycenter, input[k].weight, k});
    }
    return out;
  }
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(input.size());
  std::vector<ConflictEntry> entries(input.size());
  for (std::size_t k = 0; k < input.size(); ++k) {
    index[input[k].v] = k;
    entries[k].vs = {input[k].v};
    entries[k].barycenter = input[k].barycenter;
    entries[k].weight = input[k].weight;
    entries[k].i = k;
  }
  for (const auto& [edge_id, e] : cg.edge_objects()) {
    (void)edge_id;
    auto a = index.find(e.v);
    auto b = index.find(e.w);
    if (a == index.end() || b == index.end()) continue;
    entries[b->second].in_degree += 1;
    entries[a->second].outgoing.push_back(b->second);
  }
  std::vector<std::size_t> sources;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].in_degree == 0) sources.push_back(k);
  }
  std::vector<std::size_t> processed;
  while (!sources.empty()) {
    const std::size_t s = sources.back();
    sources.pop_back();
    processed.push_back(s);
    const std::vector<std::size_t> incoming = entries[s].incoming;
    for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
      ConflictEntry& u = entries[*it];
      ConflictEntry& v = entries[s];
      if (u.merged) continue;
      if (!u.barycenter || !v.barycenter || *u.barycenter >= *v.barycenter) merge_entries(v, u);
    }
    const std::vector<std::size_t> outgoing = entries[s].outgoing;
    for (const std::size_t w : outgoing) {
      entries[w].incoming.push_back(s);
      entries[w].in_degree -= 1;
      if (entries[w].in_degree == 0) sources.push_back(w);
    }
  }
  std::vector<ResolvedBaryEntry> out;
  out.reserve(processed.size());
  for (const std::size_t k : processed) {
    ConflictEntry& e = entries[k];
    if (e.merged) continue;
    out.push_back(ResolvedBaryEntry{std::move(e.vs), e.barycenter, e.weight, e.i});
  }
  return out;
}
}  // namespace resolve_conflicts

namespace sort {
SubgraphResult sort(const std::vector<ResolvedBaryEntry>& entries, bool bias_right) {
  auto parts = util::partition(entries, [](const ResolvedBaryEntry& e) { return e.barycenter.has_value(); });
  std::vector<ResolvedBaryEntry> sortable = std::move(parts.lhs);
  std::vector<ResolvedBaryEntry> unsortable = std::move(parts.rhs);

  robust_stable_sort(sortable, [bias_right](const ResolvedBaryEntry& a, const ResolvedBaryEntry& b) {
    if (*a.barycenter < *b.barycenter) return true;
    if (*a.barycenter > *b.barycenter) return false;
    return bias_right ? a.i > b.i : a.i < b.i;
  });
  std::stable_sort(unsortable.begin(), unsortable.end(),
                   [](const ResolvedBaryEntry& a, const ResolvedBaryEntry& b) { return a.i > b.i; });

  std::vector<std::string> vs;
  float sum = 0.0f;
  float weight = 0.0f;
  std::size_t index = 0;
  auto place_unsortables = [&] {
    while (!unsortable.empty() && unsortable.back().i <= index) {
      const auto& last = unsortable.back();
      vs.insert(vs.end(), last.vs.begin(), last.vs.end());
      unsortable.pop_back();
      index += 1;
    }
  };
  place_unsortables();
  for (const auto& entry : sortable) {
    vs.insert(vs.end(), entry.vs.begin(), entry.vs.end());
    index += entry.vs.size();
    sum += *entry.barycenter * entry.weight.value_or(0.0f);
    weight += entry.weight.value_or(0.0f);
    place_unsortables();
  }
  SubgraphResult result;
  result.vs = std::move(vs);
  if (weight != 0.0f) {
    result.barycenter = sum / weight;
    result.weight = weight;
  }
  return result;
}
}  // namespace sort

namespace sort_subgraph {
SubgraphResult sort_subgraph(const LayoutGraph& lg, const std::string& v, const LayoutGraph& cg, bool bias_right) {
  return sort_tree(GraphView{lg}, v, cg, bias_right);
}
}  // namespace sort_subgraph

namespace detail {
SubgraphResult sort_compact(const CompactLayerGraph& lg, const LayoutGraph& cg, bool bias_right) {
  return sort_tree(CompactView{lg}, lg.root, cg, bias_right);
}
}  // namespace detail

}  // namespace layered_layout::layout::order
