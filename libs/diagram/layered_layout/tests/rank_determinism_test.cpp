// Ranks of fixed pseudo-random graphs, recorded once and compared exactly: the
// rankers' tie-breaks (node, edge and tree-edge order) decide every rank, so any change
// in how the exchange loop or the tight-tree growth walks the graph shows up here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <layered_layout/feasible_tree.hpp>
#include <layered_layout/network_simplex.hpp>
#include <layered_layout/rank.hpp>

namespace {

using namespace layered_layout;
namespace rank = layered_layout::layout::rank;

// splitmix64: the same numbers on every platform and standard library.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Shape {
  const char* what;
  std::uint64_t seed;
  std::size_t nodes;
  std::size_t edges;
  std::size_t components = 1;  // edges stay inside one of this many node groups
  std::size_t back_edges = 0;  // edges against the node order (cycles)
  bool preset_ranks = false;   // some nodes start with a rank
  float huge_min_length = 0;   // when set, some edges get this minimum length
};

// Node ids of varying length and first letter, inserted in a shuffled order, so byte
// order, insertion order and index order all differ.
LayoutGraph make_graph(const Shape& s) {
  Rng rng{s.seed};
  std::vector<std::string> ids;
  const char* letters = "abnxz";
  for (std::size_t i = 0; i < s.nodes; ++i) {
    ids.push_back(std::string(1, letters[rng.below(5)]) + std::to_string(i * 7 % 1000 + rng.below(3) * 1000));
  }
  std::vector<std::size_t> insert_order(s.nodes);
  for (std::size_t i = 0; i < s.nodes; ++i) insert_order[i] = i;
  for (std::size_t i = s.nodes; i > 1; --i) std::swap(insert_order[i - 1], insert_order[rng.below(i)]);

  LayoutGraph g(graph::GraphOption{true, true, false});
  for (std::size_t i : insert_order) {
    GraphNode n;
    if (s.preset_ranks && rng.below(4) == 0) n.rank = static_cast<std::int32_t>(rng.below(7)) - 3;
    g.set_node(ids[i], n);
  }
  const float weights[] = {1, 1, 1, 2, 0.5f, 0, 3};
  const float min_lengths[] = {1, 1, 1, 2, 1.5f, 0.4f, 0};
  const std::size_t group = (s.nodes + s.components - 1) / s.components;
  for (std::size_t k = 0; k < s.edges + s.back_edges; ++k) {
    const std::size_t c = rng.below(s.components);
    const std::size_t lo = c * group;
    const std::size_t hi = std::min(s.nodes, lo + group);
    std::size_t a = lo + rng.below(hi - lo);
    std::size_t b = lo + rng.below(hi - lo);
    if (a == b) continue;
    if ((a > b) != (k >= s.edges)) std::swap(a, b);
    GraphEdge e;
    e.weight = weights[rng.below(7)];
    e.min_length = min_lengths[rng.below(7)];
    if (s.huge_min_length > 0 && rng.below(3) == 0) e.min_length = s.huge_min_length;
    // Now and then a parallel edge (named, so it is a distinct edge).
    std::optional<std::string> name;
    if (rng.below(10) == 0) name = "p" + std::to_string(k);
    (void)g.set_edge(ids[a], ids[b], e, name ? std::optional<std::string_view>(*name) : std::nullopt);
  }
  return g;
}

std::string ranks_text(const LayoutGraph& g) {
  std::string out;
  for (const auto& [id, n] : g.node_labels()) {
    out += id;
    out += '=';
    out += n.rank ? std::to_string(*n.rank) : std::string("-");
    out += ' ';
  }
  return out;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

const Shape kShapes[] = {
    {"small dag", 1, 12, 18},
    {"dag 40", 2, 40, 60},
    {"dag 120", 3, 120, 180},
    {"sparse dag 200", 4, 200, 200},
    {"dense dag 60", 5, 60, 240},
    {"three components", 6, 90, 130, 3},
    {"with cycles", 7, 50, 70, 1, 8},
    {"preset ranks and cycles", 8, 40, 50, 1, 5, true},
    {"huge minimum lengths", 9, 30, 45, 1, 0, false, 1.5e9f},
    {"huge minimum lengths, more edges", 10, 60, 120, 1, 0, false, 9e8f},
    {"dag 400", 11, 400, 600},
    // Minimum lengths near the 32-bit limit pin ranks there, so the tight tree stops
    // short of its component.
    {"saturating ranks", 12, 30, 60, 1, 0, false, 2.1e9f},
    {"saturating ranks, exchanges", 19, 30, 60, 1, 0, false, 2.1e9f},
};

struct Recorded {
  const char* what;
  std::uint64_t network_simplex_hash;
  std::uint64_t exchanges;
  std::uint64_t tight_tree_hash;
};

const Recorded kRecorded[] = {
    {"small dag", 0xd84b5069a73ab97aull, 1, 0x8877f8ab807adeffull},
    {"dag 40", 0x7db6aed3988b1193ull, 6, 0xaafec08583e7b131ull},
    {"dag 120", 0xa55e326385b60332ull, 82, 0x66190e64ee2921a5ull},
    {"sparse dag 200", 0xfb7f045994c1a264ull, 36, 0xda5ea71800e3e024ull},
    {"dense dag 60", 0xd13654c34e851bfeull, 19, 0xefe462a8ae047b50ull},
    {"three components", 0xef663b2eb9e118d4ull, 4, 0xe10c5c1f9b2a1a2eull},
    {"with cycles", 0x69171acd4b059611ull, 13, 0xd6248ecdd0486938ull},
    {"preset ranks and cycles", 0xaf70620949ebe8b9ull, 4, 0xd0e0384178ca3ce2ull},
    {"huge minimum lengths", 0x87dec084b593bfd9ull, 6, 0xad26e117639fee3full},
    {"huge minimum lengths, more edges", 0x7b3ea597b35b771dull, 23, 0xbaf1fb0be21b4409ull},
    {"dag 400", 0x482d935948bfd427ull, 402, 0xc306457bd58ec9b5ull},
    {"saturating ranks", 0xa16b8463adfe8a40ull, 0, 0xda95021772d0f3c4ull},
    {"saturating ranks, exchanges", 0xf825fdec9d77b0e3ull, 9, 0xe256ea5b2422d6bbull},
};

TEST(RankDeterminism, RecordedRanks) {
  for (const auto& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    LayoutGraph simplex_graph = make_graph(shape);
    const std::uint64_t before = rank::network_simplex_exchange_count();
    rank::network_simplex(simplex_graph);
    const std::uint64_t exchanges = rank::network_simplex_exchange_count() - before;

    LayoutGraph tight_graph = make_graph(shape);
    tight_graph.graph_label_mut().rank_method = "tight-tree";
    rank::rank(tight_graph);

    const std::string simplex_text = ranks_text(simplex_graph);
    const std::string tight_text = ranks_text(tight_graph);
    const Recorded* recorded = nullptr;
    for (const auto& r : kRecorded) {
      if (std::string(r.what) == shape.what) recorded = &r;
    }
    if (!recorded) {
      ADD_FAILURE() << "{\"" << shape.what << "\", 0x" << std::hex << fnv1a(simplex_text) << "ull, " << std::dec
                    << exchanges << ", 0x" << std::hex << fnv1a(tight_text) << "ull},";
      continue;
    }
    EXPECT_EQ(fnv1a(simplex_text), recorded->network_simplex_hash) << simplex_text;
    EXPECT_EQ(exchanges, recorded->exchanges);
    EXPECT_EQ(fnv1a(tight_text), recorded->tight_tree_hash) << tight_text;
  }
}

}  // namespace
