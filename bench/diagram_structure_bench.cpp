// Class, entity-relationship and requirement diagrams through the entry (parse, layered layout
// and SVG): a diagram of 100 boxes and 150 links per kind, and the largest each accepts.
// Targets: a 100-box diagram under 50 ms on one core, the largest accepted under one second.
//
// Besides the timings, `diagram_structure_bench --peak-memory` renders each input once in a
// child process and prints that process's peak resident size.
#include <string>

#include <benchmark/benchmark.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "diagram_bench_main.hpp"

namespace {

using namespace mermaid_to_svg;

std::string num(std::size_t i) { return std::to_string(i); }

// Box `i` of `boxes` linked forward to a box in the next tenth of the list, so links span one
// rank at most where they can; every third link carries a label.
std::pair<std::size_t, std::size_t> link(std::size_t l, std::size_t boxes) {
  const std::size_t layer = boxes / 10;
  const std::size_t from = l % (boxes - layer);
  const std::size_t to = (from / layer + 1) * layer + (l * 37) % layer;
  return {from, to < boxes ? to : boxes - 1};
}

std::string classes(std::size_t boxes, std::size_t members, std::size_t links) {
  std::string t = "classDiagram\n";
  for (std::size_t c = 0; c < boxes; ++c) {
    t += "class Class" + num(c) + " {\n";
    for (std::size_t m = 0; m < members; ++m) {
      t += m % 2 == 0 ? "+String field" + num(m) + "\n" : "+method" + num(m) + "(int x) bool\n";
    }
    t += "}\n";
  }
  constexpr const char* kArrows[] = {"-->", "<|--", "*--", "o--", "..>", "..|>", "--", ".."};
  for (std::size_t l = 0; l < links; ++l) {
    const auto [from, to] = link(l, boxes);
    t += "Class" + num(from) + " " + kArrows[l % 8] + " Class" + num(to) + (l % 3 == 0 ? " : uses " + num(l) : "") +
         "\n";
  }
  return t;
}

std::string entities(std::size_t boxes, std::size_t attributes, std::size_t links) {
  std::string t = "erDiagram\n";
  for (std::size_t e = 0; e < boxes; ++e) {
    t += "ENTITY" + num(e) + " {\n";
    for (std::size_t a = 0; a < attributes; ++a)
      t += (a % 2 ? "int " : "string ") + std::string("attr") + num(a) + "\n";
    t += "}\n";
  }
  constexpr const char* kSpecs[] = {"||--o{", "}|..|{", "|o--||", "}o--o|"};
  for (std::size_t l = 0; l < links; ++l) {
    const auto [from, to] = link(l, boxes);
    t += "ENTITY" + num(from) + " " + kSpecs[l % 4] + " ENTITY" + num(to) + (l % 3 == 0 ? " : has" : "") + "\n";
  }
  return t;
}

// Requirement links always carry their type as a label; a third use "contains".
std::string requirements(std::size_t boxes, std::size_t links) {
  std::string t = "requirementDiagram\n";
  for (std::size_t r = 0; r < boxes; ++r) {
    if (r % 4 == 3) {
      t += "element e" + num(r) + " {\ntype: simulation\ndocRef: docs/e" + num(r) + "\n}\n";
    } else {
      t += "requirement e" + num(r) + " {\nid: " + num(r) + "\ntext: the system shall do thing " + num(r) +
           "\nrisk: high\nverifymethod: test\n}\n";
    }
  }
  for (std::size_t l = 0; l < links; ++l) {
    const auto [from, to] = link(l, boxes);
    t += "e" + num(from) + (l % 3 == 0 ? " - contains -> e" : " - satisfies -> e") + num(to) + "\n";
  }
  return t;
}

// The most layout work the size check lets through: a labelled chain of every box, and long
// labelled links from near its start to near its end up to the estimate's limit.
std::string class_longest_links() {
  std::string t = "classDiagram\n";
  const std::size_t boxes = limits::kMaxNodes;
  for (std::size_t i = 0; i + 1 < boxes; ++i) t += "C" + num(i) + " --> C" + num(i + 1) + " : next\n";
  const std::size_t long_links = (limits::kMaxLayoutCells - boxes) / (boxes - 2);
  for (std::size_t l = 0; l < long_links; ++l) t += "C" + num(l) + " --> C" + num(boxes - 1 - l) + " : skip\n";
  return t;
}

// Every box joined to the next and, up to the link limit, to the one three further on: many
// links crossing each rank.
std::string class_braided() {
  std::string t = "classDiagram\n";
  const std::size_t boxes = limits::kMaxNodes;
  for (std::size_t i = 0; i + 1 < boxes; ++i) t += "C" + num(i) + " --> C" + num(i + 1) + "\n";
  for (std::size_t l = 0; l + boxes - 1 < limits::kMaxEdges; ++l) {
    const std::size_t from = l % (boxes - 3);
    t += "C" + num(from) + " --> C" + num(from + 3) + (l % 3 == 0 ? " : x\n" : "\n");
  }
  return t;
}

const diagram_bench::Cases& cases() {
  using limits::kMaxEdges;
  using limits::kMaxNodes;
  static const diagram_bench::Cases kCases = {
      {"class_100_classes_150_links", [] { return classes(100, 5, 150); }},
      {"class_largest", [] { return classes(kMaxNodes, 2, kMaxEdges); }},
      {"class_longest_links", class_longest_links},
      {"class_braided", class_braided},
      {"er_100_entities_150_links", [] { return entities(100, 6, 150); }},
      {"er_largest", [] { return entities(kMaxNodes, 2, kMaxEdges); }},
      {"requirement_100_150_links", [] { return requirements(100, 150); }},
      {"requirement_largest", [] { return requirements(kMaxNodes, kMaxEdges); }},
  };
  return kCases;
}

}  // namespace

int main(int argc, char** argv) { return diagram_bench::main(argc, argv, cases(), "target: under 50 ms on one core"); }
