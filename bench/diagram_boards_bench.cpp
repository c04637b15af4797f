// C4, block, mind map and kanban diagrams through the entry: an ordinary diagram of each kind
// and the largest input each accepts. Targets: an ordinary diagram under 10 ms on one core,
// the largest accepted under one second.
//
// Besides the timings, `diagram_boards_bench --peak-memory` renders each input once in a child
// process and prints that process's peak resident size.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "diagram_bench_main.hpp"

namespace {

using namespace mermaid_to_svg;

std::string num(std::size_t i) { return std::to_string(i); }

// `elements` shapes spread over `boundaries` boundaries, and `rels` relations between them.
// `pad` lengthens every description and relation label.
std::string c4(std::size_t elements, std::size_t boundaries, std::size_t rels, std::size_t pad = 0) {
  static constexpr const char* kMacros[] = {"Person", "System", "Container", "ContainerDb", "System_Ext", "Component"};
  const std::string extra(pad, 'w');
  std::string t = "C4Container\ntitle Trading desk\n";
  const std::size_t per = elements / boundaries;
  for (std::size_t b = 0; b < boundaries; ++b) {
    t += "System_Boundary(b" + num(b) + ", \"Boundary " + num(b) + "\") {\n";
    for (std::size_t e = b * per; e < (b + 1) * per; ++e) {
      t += std::string(kMacros[e % 6]) + "(e" + num(e) + ", \"Element " + num(e) + "\", \"Tech\", \"Does thing " +
           num(e) + " " + extra + "\")\n";
    }
    t += "}\n";
  }
  for (std::size_t r = 0; r < rels; ++r) {
    t += "Rel(e" + num((r * 7) % elements) + ", e" + num((r * 13 + 1) % elements) + ", \"Calls " + num(r) + " " +
         extra + "\", \"HTTPS\")\n";
  }
  return t;
}

std::string blocks(std::size_t count, std::size_t columns, std::size_t edges, std::size_t pad = 0) {
  const std::string extra(pad, 'w');
  std::string t = "block-beta\ncolumns " + num(columns) + "\n";
  for (std::size_t i = 0; i < count; ++i) t += "b" + num(i) + "[\"Block " + num(i) + " " + extra + "\"]\n";
  for (std::size_t e = 0; e < edges; ++e) t += "b" + num((e * 7) % count) + " --> b" + num((e * 31 + 1) % count) + "\n";
  return t;
}

// A balanced mind map: the root, then each node's children four at a time.
std::string mindmap(std::size_t nodes, std::size_t pad = 0) {
  const std::string extra(pad, 'w');
  std::vector<std::size_t> depth(nodes, 0);
  std::vector<std::vector<std::size_t>> children(nodes);
  for (std::size_t i = 1; i < nodes; ++i) {
    const std::size_t parent = (i - 1) / 4;
    depth[i] = depth[parent] + 1;
    children[parent].push_back(i);
  }
  std::string t = "mindmap\n";
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t n = stack.back();
    stack.pop_back();
    t += std::string(2 * depth[n] + 2, ' ') + (n == 0 ? "root((Plan))" : "Idea " + num(n) + " " + extra) + "\n";
    for (auto c = children[n].rbegin(); c != children[n].rend(); ++c) stack.push_back(*c);
  }
  return t;
}

// One node per level, as many levels as the limits allow.
std::string mindmap_deepest() {
  std::string t = "mindmap\n";
  for (std::size_t i = 0; i < limits::kMaxNodes && t.size() + i + 2 <= limits::kMaxInputBytes; ++i) {
    t += std::string(i, ' ') + "n\n";
  }
  return t;
}

std::string kanban(std::size_t columns, std::size_t cards, std::size_t pad = 0) {
  const std::string extra(pad, 'w');
  std::string t = "kanban\n";
  for (std::size_t c = 0; c < columns; ++c) {
    t += "col" + num(c) + "[Column " + num(c) + "]\n";
    for (std::size_t k = 0; k < cards; ++k) {
      t += "  card" + num(c) + "_" + num(k) + "[Card " + num(k) + " " + extra + "]";
      if (k % 3 == 0) t += "@{ assigned: 'dev" + num(k) + "', priority: 'High', ticket: T-" + num(k) + " }";
      t += "\n";
    }
  }
  return t;
}

// Pads `make(pad)` to just under the input limit.
std::string largest(const std::function<std::string(std::size_t)>& make) {
  const std::size_t base = make(0).size();
  const std::size_t grown = make(1).size() - base;  // bytes per unit of padding
  const std::size_t pad = (limits::kMaxInputBytes - base - 1024) / grown;
  return make(pad);
}

const diagram_bench::Cases& cases() {
  static const diagram_bench::Cases kCases = {
      {"c4_200_elements_20_boundaries_300_rels", [] { return c4(200, 20, 300); }},
      {"c4_largest",
       [] {
         return largest([](std::size_t pad) {
           // The element count includes the diagram's own outer boundary.
           return c4((limits::kMaxNodes - 21) / 20 * 20, 20, limits::kMaxEdges, pad);
         });
       }},
      {"block_1000_in_10_columns_1000_edges", [] { return blocks(1000, 10, 1000); }},
      {"block_largest",
       [] { return largest([](std::size_t pad) { return blocks(limits::kMaxNodes, 10, limits::kMaxEdges, pad); }); }},
      // The node limit (1,000) refuses larger maps and boards.
      {"mindmap_1000_nodes", [] { return mindmap(limits::kMaxNodes); }},
      {"mindmap_deepest", mindmap_deepest},
      {"mindmap_largest", [] { return largest([](std::size_t pad) { return mindmap(limits::kMaxNodes, pad); }); }},
      {"kanban_20_columns_49_cards", [] { return kanban(20, 49); }},
      {"kanban_largest", [] { return largest([](std::size_t pad) { return kanban(20, 49, pad); }); }},
  };
  return kCases;
}

}  // namespace

int main(int argc, char** argv) { return diagram_bench::main(argc, argv, cases(), "target: under 10 ms on one core"); }
