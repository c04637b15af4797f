/*
 * Orders the nodes of one layer, cluster by cluster. `sort_tree` visits nested clusters innermost
 * first and `sort_one` handles one of them: it sets the border dummies aside, takes barycenters
 * from the in-edges, blends in finished nested results, merges entries that break a constraint,
 * expands clusters into their members, sorts, and puts the borders back. These steps are templates
 * over a view, so the text-keyed graph and the compact index form share them. The functions in the
 * named namespaces at the end are the entry points, some for a single step.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>

#include <layered_layout/sort_subgraph.hpp>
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
  // Sorted runs of `width` items are merged in pairs and the width doubles: 5 items take passes at
  // 1, 2 and 4. Each pass fills the whole buffer, including a last run that has no partner, so the
  // swap loses no item.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        // The right head goes first only when strictly less, which keeps equal items in their
        // input order.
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

// Working state of one entry while constraints are resolved. `in_degree` counts the constraint
// tails still to be processed, and `incoming` collects those that have been. `i` is the smallest
// input position among the members, and `merged` marks an entry absorbed by another.
template <class Id>
struct ConflictEntry {
  std::vector<std::size_t> incoming;
  std::vector<std::size_t> outgoing;
  std::vector<Id> vs;
  std::optional<float> barycenter;
  std::optional<float> weight;
  std::size_t i = 0;
  std::int32_t in_degree = 0;
  bool merged = false;
};

// Folds `source` into `target`, its members in front because the constraint wants them first.
// Barycenters combine as a weighted mean: 2 with weight 1 and 4 with weight 3 give 14 / 4 = 3.5.
// When neither side has one, 0 / 0 yields a NaN, which still counts as a present barycenter when
// sorting.
template <class Id>
void merge_entries(ConflictEntry<Id>& target, ConflictEntry<Id>& source) {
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
  std::vector<Id> vs = std::move(source.vs);
  vs.insert(vs.end(), target.vs.begin(), target.vs.end());
  target.vs = std::move(vs);
  target.barycenter = sum / weight;
  target.weight = weight;
  target.i = std::min(target.i, source.i);
  source.merged = true;
}

// Merges entries that a constraint would put in the wrong order. `each_constraint(f)`
// calls f(tail, head) with the input positions of every constraint whose ends are
// both in the input, in constraint order.
template <class Entry, class Bary, class EachConstraint>
std::vector<Entry> resolve(const std::vector<Bary>& input, bool any_constraints, EachConstraint each_constraint) {
  using Id = decltype(Bary{}.v);
  std::vector<std::pair<std::size_t, std::size_t>> constraints;
  if (any_constraints)
    each_constraint([&constraints](std::size_t a, std::size_t b) { constraints.emplace_back(a, b); });
  if (constraints.empty()) {
    // Without constraints every entry is a source; they are processed from the last
    // index to the first and none merges.
    std::vector<Entry> out;
    out.reserve(input.size());
    for (std::size_t k = input.size(); k-- > 0;) {
      out.push_back(Entry{{input[k].v}, input[k].barycenter, input[k].weight, k});
    }
    return out;
  }
  std::vector<ConflictEntry<Id>> entries(input.size());
  for (std::size_t k = 0; k < input.size(); ++k) {
    entries[k].vs = {input[k].v};
    entries[k].barycenter = input[k].barycenter;
    entries[k].weight = input[k].weight;
    entries[k].i = k;
  }
  for (const auto& [a, b] : constraints) {
    // A pair visited twice raises the count twice but is also listed twice in `outgoing`, so the
    // count still comes down to zero.
    entries[b].in_degree += 1;
    entries[a].outgoing.push_back(b);
  }
  std::vector<std::size_t> sources;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].in_degree == 0) sources.push_back(k);
  }
  std::vector<std::size_t> processed;
  // Topological walk: an entry is taken up only after the tails of all its constraints. The
  // constraints must be free of cycles, since entries on a cycle never reach in-degree zero and
  // would be missing from the result.
  while (!sources.empty()) {
    const std::size_t s = sources.back();
    sources.pop_back();
    processed.push_back(s);
    const std::vector<std::size_t> incoming = entries[s].incoming;
    // Walking backwards while each merge prepends keeps the tails in recorded order: with a and b
    // incoming to s, the members become b s, then a b s.
    for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
      ConflictEntry<Id>& u = entries[*it];
      ConflictEntry<Id>& v = entries[s];
      if (u.merged) continue;
      // `u` has to come before `v`. Barycenters 3 and 5 already sort that way and stay apart; 5
      // and 3 would not, so they merge. Equal or absent values do not settle the order and merge
      // too. `v` changes with each merge, so the next tail is compared with the combined
      // barycenter.
      if (!u.barycenter || !v.barycenter || *u.barycenter >= *v.barycenter) merge_entries(v, u);
    }
    const std::vector<std::size_t> outgoing = entries[s].outgoing;
    for (const std::size_t w : outgoing) {
      entries[w].incoming.push_back(s);
      entries[w].in_degree -= 1;
      if (entries[w].in_degree == 0) sources.push_back(w);
    }
  }
  std::vector<Entry> out;
  out.reserve(processed.size());
  for (const std::size_t k : processed) {
    ConflictEntry<Id>& e = entries[k];
    // The members of a merged entry already sit in the entry that absorbed it.
    if (e.merged) continue;
    out.push_back(Entry{std::move(e.vs), e.barycenter, e.weight, e.i});
  }
  return out;
}

// Orders resolved entries by barycenter, putting the ones without one back at their
// index.
template <class Result, class Entry>
Result sort_entries(std::vector<Entry> entries, bool bias_right) {
  std::vector<Entry> sortable;
  std::vector<Entry> unsortable;
  for (auto& entry : entries) (entry.barycenter ? sortable : unsortable).push_back(std::move(entry));

  robust_stable_sort(sortable, [bias_right](const Entry& a, const Entry& b) {
    if (*a.barycenter < *b.barycenter) return true;
    if (*a.barycenter > *b.barycenter) return false;
    // The bias affects ties only: equal barycenters at positions 0 and 2 come out as 0, 2, or as
    // 2, 0 with `bias_right`.
    return bias_right ? a.i > b.i : a.i < b.i;
  });
  // Descending by index, so the next entry to place is at the back, where it can be popped
  // cheaply.
  std::stable_sort(unsortable.begin(), unsortable.end(), [](const Entry& a, const Entry& b) { return a.i > b.i; });

  decltype(Result{}.vs) vs;
  float sum = 0.0f;
  float weight = 0.0f;
  std::size_t index = 0;
  // Places entries without a barycenter once the output has reached their input index. Take a
  // (index 0, barycenter 5), b (index 1, none) and c (index 2, barycenter 1): c goes first and
  // moves `index` to 1, which lets b in, then a follows, giving c b a.
  auto place_unsortables = [&] {
    while (!unsortable.empty() && unsortable.back().i <= index) {
      const auto& last = unsortable.back();
      vs.insert(vs.end(), last.vs.begin(), last.vs.end());
      unsortable.pop_back();
      // An entry placed here advances the index by one, whatever its member count; a sortable
      // entry advances it by its number of members.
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
  Result result;
  result.vs = std::move(vs);
  // With no weight both fields stay empty, and a parent cluster then keeps its own barycenter for
  // this subgraph.
  if (weight != 0.0f) {
    result.barycenter = sum / weight;
    result.weight = weight;
  }
  return result;
}

// What sorting reads of a layer graph, over the graph container, by node id.
struct GraphView {
  using Id = std::string;
  using Result = SubgraphResult;
  using Results = ordered_hashmap::OrderedHashMap<std::string, SubgraphResult>;

  // The view holds references only, so both graphs must outlive it.
  const LayoutGraph& lg;
  const LayoutGraph& cg;

  Results make_results() const { return {}; }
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
  std::vector<ResolvedBaryEntry> resolve(const std::vector<barycenter::Barycenter>& input) const {
    return resolve_conflicts::resolve_conflicts(input, cg);
  }
};

// The same reads over the compact layer graph of the ordering sweeps, by node index.
struct CompactView {
  // The shared templates read these members by name and take the id type from `v`, so the names
  // have to match those of the text-keyed entry types.
  struct Bary {
    std::size_t v = 0;
    std::optional<float> barycenter;
    std::optional<float> weight;
  };
  // `resolve` fills this by position, so the order of the members matters.
  struct Entry {
    std::vector<std::size_t> vs;
    std::optional<float> barycenter;
    std::optional<float> weight;
    std::size_t i = 0;
  };
  using Id = std::size_t;
  using Result = detail::IndexedResult;
  // Results by node index.
  struct Results {
    std::vector<std::optional<Result>> slots;
    // The slots are sized once per sort and not resized later, so a pointer returned here stays
    // valid while other results are inserted.
    const Result* get(std::size_t v) const { return slots[v] ? &*slots[v] : nullptr; }
    bool contains_key(std::size_t v) const { return slots[v].has_value(); }
    void insert(std::size_t v, Result r) { slots[v] = std::move(r); }
  };

  const detail::CompactLayerGraph& lg;
  const detail::Constraints& cg;
  std::vector<std::size_t>& scratch;

  Results make_results() const { return Results{std::vector<std::optional<Result>>(lg.nodes.size())}; }
  const std::vector<std::size_t>& children(std::size_t v) const { return lg.nodes[v].children; }
  bool has_children(std::size_t v) const { return !lg.nodes[v].children.empty(); }
  void borders(std::size_t v, std::optional<std::size_t>& bl, std::optional<std::size_t>& br) const {
    bl = lg.nodes[v].border_left_index;
    br = lg.nodes[v].border_right_index;
  }
  std::optional<float> first_predecessor_order(std::size_t v) const {
    const auto& n = lg.nodes[v];
    if (n.in_edges.empty()) return std::nullopt;
    const auto& u = lg.nodes[n.in_edges.front().first];
    return u.order ? static_cast<float>(*u.order) : 0.0f;
  }
  std::vector<Bary> barycenters(const std::vector<std::size_t>& ids) const {
    std::vector<Bary> out;
    out.reserve(ids.size());
    for (const std::size_t v : ids) {
      const auto& n = lg.nodes[v];
      if (n.in_edges.empty()) {
        out.push_back(Bary{v, std::nullopt, std::nullopt});
        continue;
      }
      // Orders 1 and 3 with weights 1 and 3 give (1 + 9) / 4 = 2.5 with weight 4. The text-keyed
      // `barycenter` sums in the same way; a change to one has to be made in the other, or the two
      // views can order differently.
      double s = 0.0;
      double t = 0.0;
      for (const auto& [u, weight] : n.in_edges) {
        const auto& un = lg.nodes[u];
        const double w = static_cast<double>(weight);
        const double o = un.order ? static_cast<double>(*un.order) : 0.0;
        s += w * o;
        t += w;
      }
      // Weights that sum to zero make this 0 / 0, one source of the NaN barycenters that
      // `robust_stable_sort` has to cope with.
      out.push_back(Bary{v, static_cast<float>(s / t), static_cast<float>(t)});
    }
    return out;
  }
  std::vector<Entry> resolve(const std::vector<Bary>& input) const {
    constexpr std::size_t kNone = detail::CompactLayerGraph::kNoGlobal;
    // Input position by global index; a later duplicate wins, as in a keyed map.
    for (std::size_t k = 0; k < input.size(); ++k) {
      const std::size_t global = lg.nodes[input[k].v].global;
      if (global == kNone) continue;
      if (global >= scratch.size()) scratch.resize(global + 1, kNone);
      scratch[global] = k;
    }
    auto out = order::resolve<Entry>(input, !cg.edges().empty(), [&](auto&& visit) {
      for (const auto& [a, b] : cg.edges()) {
        // `scratch` reaches at least to the highest global index in the input, so an index past
        // its end cannot belong to the input.
        if (a >= scratch.size() || b >= scratch.size()) continue;
        // A slot still at `kNone` means that end of the constraint is not among the nodes being
        // sorted here.
        if (scratch[a] == kNone || scratch[b] == kNone) continue;
        visit(scratch[a], scratch[b]);
      }
    });
    // Only the slots written above are reset. This restores the state the next call relies on,
    // without a pass over the whole array; a slot left behind would make a later call see a node
    // it was not given.
    for (const auto& entry : input) {
      const std::size_t global = lg.nodes[entry.v].global;
      if (global != kNone) scratch[global] = kNone;
    }
    return out;
  }
};

// Children of `v` in the layer graph without the cluster's own border dummies.
template <class View>
std::vector<typename View::Id> movable_children(const View& lg, const typename View::Id& v,
                                                std::optional<typename View::Id>& bl,
                                                std::optional<typename View::Id>& br) {
  // This has to be a copy, because the compact view returns a reference to the graph's own child
  // list and the erase below must not change it.
  std::vector<typename View::Id> movable = lg.children(v);
  bl.reset();
  br.reset();
  lg.borders(v, bl, br);
  // The borders are removed only as a pair. `sort_one` puts them back under the same condition, so
  // the two tests must stay alike, or borders would be lost or doubled.
  if (bl && br) {
    std::erase_if(movable, [&](const typename View::Id& id) { return id == *bl || id == *br; });
  }
  return movable;
}

// Orders the subgraph `v` once the results of all its nested clusters are in `done`.
template <class View>
typename View::Result sort_one(const View& lg, const typename View::Id& v, bool bias_right,
                               const typename View::Results& done) {
  using Id = typename View::Id;
  using Result = typename View::Result;
  std::optional<Id> bl, br;
  const std::vector<Id> movable = movable_children(lg, v, bl, br);
  auto barycenters = lg.barycenters(movable);
  // Results of the nested clusters among the children, by id; they live in `done`.
  std::unordered_map<Id, const Result*> subgraphs;
  for (auto& entry : barycenters) {
    if (!lg.has_children(entry.v)) continue;
    const Result* sub_ptr = done.get(entry.v);
    if (!sub_ptr) continue;
    const Result& sub = *sub_ptr;
    subgraphs.insert_or_assign(entry.v, sub_ptr);
    if (sub.barycenter && sub.weight) {
      if (entry.barycenter && entry.weight) {
        // The cluster's own edges and its contents both count: nested barycenter 2 with weight 3
        // and own barycenter 4 with weight 1 give (6 + 4) / 4 = 2.5 with weight 4.
        entry.barycenter =
            (*sub.barycenter * *sub.weight + *entry.weight * *entry.barycenter) / (*sub.weight + *entry.weight);
        entry.weight = *sub.weight + *entry.weight;
      } else {
        entry.barycenter = sub.barycenter;
        entry.weight = sub.weight;
      }
    }
  }

  // Conflicts are resolved while a cluster is still a single id, as constraints are between
  // siblings. Expanding afterwards keeps its members together as one block.
  auto entries = lg.resolve(barycenters);
  if (!subgraphs.empty()) {
    for (auto& entry : entries) {
      std::vector<Id> expanded;
      for (auto& x : entry.vs) {
        // A cluster's id gives way to its sorted members, so the cluster node itself does not
        // appear in the result.
        if (auto sub = subgraphs.find(x); sub != subgraphs.end()) {
          expanded.insert(expanded.end(), sub->second->vs.begin(), sub->second->vs.end());
        } else {
          expanded.push_back(std::move(x));
        }
      }
      entry.vs = std::move(expanded);
    }
  }

  Result result = sort_entries<Result>(std::move(entries), bias_right);
  if (bl && br) {
    std::vector<Id> vs;
    vs.reserve(result.vs.size() + 2);
    vs.push_back(*bl);
    vs.insert(vs.end(), result.vs.begin(), result.vs.end());
    vs.push_back(*br);
    result.vs = std::move(vs);
    const std::optional<float> ol = lg.first_predecessor_order(*bl);
    const std::optional<float> orr = lg.first_predecessor_order(*br);
    // Each border's predecessor order joins the mean with weight 1: barycenter 3 with weight 2 and
    // orders 0 and 4 give (6 + 0 + 4) / 4 = 2.5 with weight 4. If either border has no
    // predecessor, the result is left as it was.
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
typename View::Result sort_tree(const View& lg, const typename View::Id& v, bool bias_right) {
  using Id = typename View::Id;
  typename View::Results done = lg.make_results();
  struct Frame {
    Id id;
    bool expanded;
  };
  std::vector<Frame> stack{{v, false}};
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    // On its second visit a cluster finds the nested clusters that were pushed above it finished,
    // with their results in `done`.
    if (frame.expanded) {
      if (!done.contains_key(frame.id)) done.insert(frame.id, sort_one(lg, frame.id, bias_right, done));
      continue;
    }
    stack.push_back({frame.id, true});
    std::optional<Id> bl, br;
    const std::vector<Id> movable = movable_children(lg, frame.id, bl, br);
    // Pushing in reverse means the first nested cluster is popped and sorted first. Children
    // without children of their own need no result and are not pushed.
    for (auto it = movable.rbegin(); it != movable.rend(); ++it) {
      if (lg.has_children(*it) && !done.contains_key(*it)) stack.push_back({*it, false});
    }
  }
  const typename View::Result* result = done.get(v);
  return result ? *result : typename View::Result{};
}

}  // namespace

namespace barycenter {
// A missing weight or order counts as 0, but a node without in-edges gets no barycenter at all, so
// `sort_entries` treats it as unsortable and places it by its index.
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
// Translates constraint ends from ids to input positions for the shared `resolve`. The index is
// built only if the constraint graph has edges. A repeated id keeps its last position, as in the
// compact view, and a constraint with an end outside the input is skipped.
std::vector<ResolvedBaryEntry> resolve_conflicts(const std::vector<barycenter::Barycenter>& input,
                                                 const LayoutGraph& cg) {
  const bool any = !cg.edge_labels().empty();
  std::unordered_map<std::string, std::size_t> index;
  if (any) {
    index.reserve(input.size());
    for (std::size_t k = 0; k < input.size(); ++k) index[input[k].v] = k;
  }
  return resolve<ResolvedBaryEntry>(input, any, [&](auto&& visit) {
    for (const auto& [edge_id, e] : cg.edge_objects()) {
      (void)edge_id;
      auto a = index.find(e.v);
      auto b = index.find(e.w);
      if (a == index.end() || b == index.end()) continue;
      visit(a->second, b->second);
    }
  });
}
}  // namespace resolve_conflicts

namespace sort {
SubgraphResult sort(const std::vector<ResolvedBaryEntry>& entries, bool bias_right) {
  // `sort_entries` consumes its argument, so the entries are copied here and the caller's list
  // stays intact.
  return sort_entries<SubgraphResult>(entries, bias_right);
}
}  // namespace sort

namespace sort_subgraph {
// Returns what lies below `v`, without `v` itself, and with nested clusters replaced by their
// ordered members.
SubgraphResult sort_subgraph(const LayoutGraph& lg, const std::string& v, const LayoutGraph& cg, bool bias_right) {
  return sort_tree(GraphView{lg, cg}, v, bias_right);
}
}  // namespace sort_subgraph

namespace detail {
IndexedResult sort_compact(const CompactLayerGraph& lg, const Constraints& cg, std::vector<std::size_t>& scratch,
                           bool bias_right) {
  // Without nodes `root_index` would point past the end of the list.
  if (lg.nodes.empty()) return {};
  return sort_tree(CompactView{lg, cg, scratch}, lg.root_index, bias_right);
}
}  // namespace detail

}  // namespace layered_layout::layout::order
