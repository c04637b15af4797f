// Packet, sankey, quadrant, XY and radar charts through the entry: an ordinary chart of each
// kind and the largest input each accepts. Targets: an ordinary chart under 5 ms on one core,
// the largest accepted under one second.
//
// Besides the timings, `diagram_charts_bench --peak-memory` renders each input once in a child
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

// 300 nodes in 10 layers of 30; 1,000 links, each from one layer to a later one.
std::string sankey_ordinary() {
  std::string t = "sankey-beta\n";
  for (std::size_t l = 0; l < 1000; ++l) {
    const std::size_t from = (l * 7) % 270;
    const std::size_t to = from + 30 + (l * 13) % (300 - from - 30 > 0 ? 300 - from - 30 : 1);
    t += "node " + num(from) + ",node " + num(to < 300 ? to : 299) + "," + num(1 + l % 17) + ".5\n";
  }
  return t;
}

// A chain written from its end: every depth pass moves one step.
std::string sankey_reversed_chain(std::size_t nodes) {
  std::string t = "sankey-beta\n";
  for (std::size_t i = nodes - 1; i > 0; --i) t += "n" + num(i - 1) + ",n" + num(i) + ",1\n";
  return t;
}

// The largest accepted: the reversed chain of the most nodes, then links up to the limit.
std::string sankey_largest() {
  std::string t = sankey_reversed_chain(limits::kMaxNodes);
  for (std::size_t l = limits::kMaxNodes - 1; l < limits::kMaxEdges; ++l) {
    t += "n" + num(l % 500) + ",n" + num(500 + l % 500) + ",2\n";
  }
  return t;
}

std::string quadrant(std::size_t points) {
  std::string t = "quadrantChart\ntitle Reach\nx-axis Low --> High\ny-axis Low --> High\nquadrant-1 Expand\n";
  for (std::size_t i = 0; i < points; ++i) {
    t += "Point " + num(i) + ": [0." + num(i % 997) + ", 0." + num((i * 31) % 991) + "]\n";
  }
  return t;
}

std::string xychart(std::size_t series, std::size_t values) {
  std::string t = "xychart-beta\ntitle Sales\nx-axis Day [";
  for (std::size_t i = 0; i < values; ++i) t += (i ? ", d" : "d") + num(i);
  t += "]\ny-axis Revenue\n";
  for (std::size_t s = 0; s < series; ++s) {
    t += "line [";
    for (std::size_t i = 0; i < values; ++i) t += (i ? ", " : "") + num((i * (s + 3)) % 1000) + ".25";
    t += "]\n";
  }
  return t;
}

// The largest XY input: one series of as many values as the input allows.
std::string xychart_largest() {
  std::string t = "xychart-beta\nline [";
  while (t.size() + 8 < limits::kMaxInputBytes) t += num(t.size() % 1000) + ",";
  t += "1]\n";
  return t;
}

std::string radar(std::size_t axes, std::size_t curves) {
  std::string t = "radar-beta\naxis ";
  for (std::size_t a = 0; a < axes; ++a) t += (a ? ", A" : "A") + num(a);
  t += "\n";
  for (std::size_t c = 0; c < curves; ++c) {
    t += "curve c" + num(c) + "{";
    for (std::size_t a = 0; a < axes; ++a) t += (a ? ", " : "") + num((a * 7 + c * 3) % 10);
    t += "}\n";
  }
  return t;
}

// The largest radar input: about 90,000 axes and one curve over them, just under the input
// limit.
std::string radar_largest() { return radar(90000, 1); }

std::string packet(std::size_t blocks, std::size_t bits) {
  std::string t = "packet-beta\ntitle Frame\n";
  for (std::size_t b = 0; b < blocks; ++b) {
    t += num(b * bits) + "-" + num(b * bits + bits - 1) + ": \"Field " + num(b) + "\"\n";
  }
  return t;
}

// The largest packet diagram: one-bit blocks filling every allowed row.
std::string packet_largest() {
  std::string t = "packet-beta\n";
  for (std::size_t b = 0; b < limits::kMaxPacketRows * 32; ++b) t += num(b) + ": b\n";
  return t;
}

const diagram_bench::Cases& cases() {
  static const diagram_bench::Cases kCases = {
      {"sankey_300_nodes_1000_links", sankey_ordinary},
      {"sankey_reversed_chain_1000", [] { return sankey_reversed_chain(limits::kMaxNodes); }},
      {"sankey_largest", sankey_largest},
      {"quadrant_1000_points", [] { return quadrant(1000); }},
      {"quadrant_largest",
       [] {
         std::string t = quadrant(0);
         for (std::size_t i = 0; t.size() + 32 < limits::kMaxInputBytes; ++i) t += "p" + num(i) + ": [0.5, 0.25]\n";
         return t;
       }},
      {"xy_10_series_1000_values", [] { return xychart(10, 1000); }},
      {"xy_largest", xychart_largest},
      {"radar_36_axes_20_curves", [] { return radar(36, 20); }},
      {"radar_largest", radar_largest},
      {"packet_1000_blocks", [] { return packet(1000, 8); }},
      {"packet_largest", packet_largest},
  };
  return kCases;
}

}  // namespace

int main(int argc, char** argv) { return diagram_bench::main(argc, argv, cases(), "target: under 5 ms on one core"); }
