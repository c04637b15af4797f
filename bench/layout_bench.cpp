// Median time of the layered layout on chains, random DAGs, a complete bipartite
// graph and nested clusters. Run with --benchmark_repetitions=N
// --benchmark_report_aggregates_only=true for medians.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <layered_layout/layout.hpp>
#include <layered_layout/network_simplex.hpp>
#include <layered_layout/order.hpp>

namespace {

using layered_layout::GraphEdge;
using layered_layout::GraphNode;
using layered_layout::LayoutGraph;

// Every leaf gets this one size, so the benchmarks differ in the shape of the graph and not in its
// boxes. Clusters are set with a plain GraphNode instead.
GraphNode box(float w = 40.0f, float h = 20.0f) {
  GraphNode n;
  n.width = w;
  n.height = h;
  return n;
}

std::string id(int i) { return "n" + std::to_string(i); }

// The longest path runs through all n nodes. With n of 0 or 1 the edge loop does not run.
LayoutGraph make_chain(int n) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  for (int i = 0; i < n; ++i) g.set_node(id(i), box());
  for (int i = 0; i + 1 < n; ++i) (void)g.set_edge(id(i), id(i + 1), GraphEdge{});
  return g;
}

// n nodes and about n edges per node pair picked forward in a fixed random order,
// so the graph is acyclic; average degree 2 means n edges in total.
LayoutGraph make_random_dag(int n, std::uint32_t seed) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  for (int i = 0; i < n; ++i) g.set_node(id(i), box());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  int added = 0;
  // Only accepted edges count, so the loop ends with exactly n distinct ones. That needs n(n-1)/2
  // to be at least n, so n must be 3 or more.
  while (added < n) {
    int a = pick(rng);
    int b = pick(rng);
    if (a == b) continue;
    // Edges run from the lower number to the higher: a draw of 7 and 3 becomes 3 to 7. This rules
    // out cycles, and lets the check below catch a pair drawn in either order.
    if (a > b) std::swap(a, b);
    if (g.has_edge(id(a), id(b))) continue;
    GraphEdge e;
    if (added % 5 == 0) {  // some labelled edges
      e.width = 30.0f;
      e.height = 12.0f;
    }
    (void)g.set_edge(id(a), id(b), e);
    ++added;
  }
  return g;
}

// Nodes 0 to a-1 form one side and a to a+b-1 the other. With 20 and 20 that is 40 nodes and 400
// edges.
LayoutGraph make_bipartite(int a, int b) {
  LayoutGraph g(graph::GraphOption{true, true, false});
  for (int i = 0; i < a + b; ++i) g.set_node(id(i), box());
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < b; ++j) (void)g.set_edge(id(i), id(a + j), GraphEdge{});
  }
  return g;
}

// Clusters nested `depth` deep: each level holds a few leaves joined in a chain and
// the next cluster; edges also cross cluster borders.
LayoutGraph make_nested(int depth) {
  LayoutGraph g(graph::GraphOption{true, true, true});
  int next = 0;
  std::string parent;
  std::vector<std::string> leaves;
  for (int level = 0; level < depth; ++level) {
    const std::string cluster = "c" + std::to_string(level);
    g.set_node(cluster, GraphNode{});
    if (!parent.empty()) (void)g.set_parent(cluster, parent);
    for (int k = 0; k < 4; ++k) {
      const std::string leaf = id(next++);
      g.set_node(leaf, box());
      (void)g.set_parent(leaf, cluster);
      // The previous leaf is still at the back here. The chain stops at the cluster's border: n0
      // to n3 are joined, n3 and n4 are not.
      if (k > 0) (void)g.set_edge(leaves.back(), leaf, GraphEdge{});
      leaves.push_back(leaf);
    }
    parent = cluster;
  }
  // This node stays outside the clusters, and its two edges close a cycle through the leaves: at
  // depth 1, n4, n0, n1, n2, n3, n4. Depth must be at least 1, as front and back need a leaf.
  const std::string outside = id(next++);
  g.set_node(outside, box());
  (void)g.set_edge(outside, leaves.front(), GraphEdge{});
  (void)g.set_edge(leaves.back(), outside, GraphEdge{});
  // Clusters hold four leaves, so a step of five crosses a border. Depth 1 gets no such edge,
  // depth 2 gets n0 to n5.
  for (std::size_t i = 0; i + 5 < leaves.size(); i += 3) (void)g.set_edge(leaves[i], leaves[i + 5], GraphEdge{});
  return g;
}

// Both counters keep running across benchmarks, so their values from before the loop are
// subtracted and the rest is averaged per layout.
void run(benchmark::State& state, const LayoutGraph& input) {
  const auto sweeps_before = layered_layout::layout::order::sweep_count();
  const auto exchanges_before = layered_layout::layout::rank::network_simplex_exchange_count();
  std::int64_t runs = 0;
  for (auto _ : state) {
    // Each pass lays out a fresh copy of the input; the copying is part of the measured time.
    LayoutGraph g = input;
    layered_layout::layout::layout(g);
    benchmark::DoNotOptimize(g.graph_label().width);
    ++runs;
  }
  if (runs > 0) {
    state.counters["sweeps"] =
        static_cast<double>(layered_layout::layout::order::sweep_count() - sweeps_before) / static_cast<double>(runs);
    state.counters["ns_exchanges"] =
        static_cast<double>(layered_layout::layout::rank::network_simplex_exchange_count() - exchanges_before) /
        static_cast<double>(runs);
  }
}

void BM_Chain(benchmark::State& state) { run(state, make_chain(static_cast<int>(state.range(0)))); }
// The fixed seed gives the same graph on each repetition. It is built before run starts timing.
void BM_RandomDag(benchmark::State& state) { run(state, make_random_dag(static_cast<int>(state.range(0)), 20261216)); }
void BM_Bipartite(benchmark::State& state) { run(state, make_bipartite(20, 20)); }
void BM_Nested(benchmark::State& state) { run(state, make_nested(static_cast<int>(state.range(0)))); }

BENCHMARK(BM_Chain)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomDag)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bipartite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nested)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
