// Diagram renderer: parse, layout, SVG and all three for a 200-node flowchart (300 edges, a
// fifth labelled, 10 subgraphs, back edges), a 1,000-node chain, a 100-state diagram, the
// largest accepted graph (1,000 nodes in 20 ranks of 50, 1,900 edges) and the largest
// accepted text (one node with a label of nearly 1 MiB). Run one benchmark per process
// (--benchmark_filter) to read its peak memory from the peak_rss_kib counter, and with
// --benchmark_repetitions=N --benchmark_report_aggregates_only=true for medians.
// Raster draws the 200-node flowchart's SVG into pixels at scale 2 as the Markdown view does,
// and Logo one coin icon into its 40 x 40 square.
#include <random>
#include <stdexcept>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <mermaid_to_svg/layout.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/parser.hpp>
#include <mermaid_to_svg/svg_renderer.hpp>
#include <quillmarch/market_logo.hpp>
#include <ui_markdown/raster.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

using namespace mermaid_to_svg;

std::string id(int i) { return "n" + std::to_string(i); }

// Nodes in `groups` subgraphs of equal size, edges mostly forward with every tenth one
// pointing back, every fifth labelled.
std::string flowchart(int nodes, int edges, int groups, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string t = "flowchart TD\n";
  const int per_group = groups > 0 ? nodes / groups : 0;
  for (int g = 0; g < groups; ++g) {
    t += "subgraph g" + std::to_string(g) + "[Group " + std::to_string(g) + "]\n";
    for (int i = g * per_group; i < (g + 1) * per_group; ++i) t += id(i) + "[Step " + std::to_string(i) + "]\n";
    t += "end\n";
  }
  for (int i = groups * per_group; i < nodes; ++i) t += id(i) + "(Node " + std::to_string(i) + ")\n";
  std::uniform_int_distribution<int> span(1, 12);
  for (int e = 0; e < edges; ++e) {
    const int a = static_cast<int>(rng() % static_cast<std::uint32_t>(nodes));
    int b = (a + span(rng)) % nodes;
    if (e % 10 == 9) b = std::max(0, a - span(rng));  // against the flow
    t += id(a) + (e % 5 == 0 ? " -->|label " + std::to_string(e) + "| " : " --> ") + id(b) + "\n";
  }
  return t;
}

std::string chain(int n) {
  std::string t = "graph LR\n";
  for (int i = 0; i + 1 < n; ++i) t += id(i) + " --> " + id(i + 1) + "\n";
  return t;
}

// `ranks` ranks of `width` nodes, each node with `per` edges to random nodes of the next rank.
std::string grid(int ranks, int width, int per) {
  std::mt19937 rng(3);
  std::string t = "flowchart TD\n";
  int e = 0;
  for (int r = 0; r + 1 < ranks; ++r) {
    for (int c = 0; c < width; ++c) {
      for (int k = 0; k < per; ++k, ++e) {
        const int to = (r + 1) * width + static_cast<int>(rng() % static_cast<std::uint32_t>(width));
        t += id(r * width + c) + (e % 5 == 0 ? " -->|label| " : " --> ") + id(to) + "\n";
      }
    }
  }
  return t;
}

std::string big_label() {
  std::string t = "graph TD\nA[";
  while (t.size() < (1 << 20) - 16) t += "word" + std::to_string(t.size() % 97) + " ";
  return t + "]\n";
}

std::string states(int n) {
  std::string t = "stateDiagram-v2\n[*] --> s0\n";
  for (int i = 0; i + 1 < n; ++i) {
    t += "s" + std::to_string(i) + " --> s" + std::to_string(i + 1) + " : go " + std::to_string(i) + "\n";
    if (i % 7 == 6) t += "s" + std::to_string(i) + " --> s" + std::to_string(i - 5) + " : retry\n";
  }
  t += "s" + std::to_string(n - 1) + " --> [*]\n";
  return t;
}

void peak_memory(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_kib"] = static_cast<double>(u.ru_maxrss);
}

const std::string& input(int which) {
  static const std::string kInputs[] = {
      flowchart(200, 300, 10, 7), chain(1000), states(100), grid(20, 50, 2), big_label(), flowchart(200, 300, 0, 7),
      flowchart(30, 40, 3, 7)};
  return kInputs[which];
}

void Parse(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  const bool is_state = text.starts_with("stateDiagram");
  for (auto _ : state) {
    auto g = is_state ? state_diagram::parse_state_diagram(text) : parser::parse_mermaid(text);
    benchmark::DoNotOptimize(g);
  }
  peak_memory(state);
}

ast::FlowchartGraph parsed(const std::string& text) {
  auto g = text.starts_with("stateDiagram") ? state_diagram::parse_state_diagram(text) : parser::parse_mermaid(text);
  if (!g) throw std::runtime_error(g.error().to_string());
  return *g;
}

void Layout(benchmark::State& state) {
  const auto graph = parsed(input(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto r = layout::compute_layout(graph);
    benchmark::DoNotOptimize(r);
  }
  peak_memory(state);
}

void Svg(benchmark::State& state) {
  const auto r = layout::compute_layout(parsed(input(static_cast<int>(state.range(0)))));
  const auto theme = theme::MermaidTheme::light();
  for (auto _ : state) {
    auto svg = svg_renderer::render(r, theme);
    benchmark::DoNotOptimize(svg);
  }
  peak_memory(state);
}

void All(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto svg = render_mermaid_to_svg(text);
    if (!svg) {
      state.SkipWithError(svg.error().to_string().c_str());
      break;
    }
    bytes = svg->size();
    benchmark::DoNotOptimize(svg);
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
  state.counters["input_bytes"] = static_cast<double>(text.size());
  peak_memory(state);
  if (state.range(0) == 0) state.SetLabel("target: under 50 ms on one core");
}

// Arguments: the input and the scale in hundredths.
void Raster(benchmark::State& state) {
  const auto svg = render_mermaid_to_svg(input(static_cast<int>(state.range(0))));
  if (!svg) throw std::runtime_error(svg.error().to_string());
  const float scale = static_cast<float>(state.range(1)) / 100;
  (void)ui_markdown::raster::rasterize_svg(*svg, scale);  // the font set is made once per process
  bool drawn = false;
  for (auto _ : state) {
    auto image = ui_markdown::raster::rasterize_svg(*svg, scale);
    drawn = image.has_value();
    benchmark::DoNotOptimize(image);
  }
  // Not drawn: more than 8192 pixels on a side at this scale (the view shows the source).
  state.counters["drawn"] = drawn ? 1 : 0;
  peak_memory(state);
  if (state.range(0) == 0 && state.range(1) == 200) state.SetLabel("target: under 30 ms");
}

// A coin icon of the usual make: a filled circle, a path and a letter.
void Logo(benchmark::State& state) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><g fill="none">)"
      R"(<circle cx="16" cy="16" r="16" fill="#F7931A"/><path fill="#FFF" d="M23.189 14.02c.314-2.096-1.283-3.223-3.465)"
      R"(-3.975l.708-2.84-1.728-.43-.69 2.765c-.454-.114-.92-.22-1.385-.326l.695-2.783L15.596 6l-.708 2.839c-.376-.086)"
      R"(-.746-.17-1.104-.26l.002-.009-2.384-.595-.46 1.846s1.283.294 1.256.312c.7.175.826.638.805 1.006l-.806 3.235c.048)"
      R"(.012.11.03.18.057l-.183-.045-1.13 4.532c-.086.212-.303.531-.793.41.018.025-1.256-.313-1.256-.313l-.858 1.978 2.25)"
      R"(.561c.418.105.828.215 1.231.318l-.715 2.872 1.727.43.708-2.84c.472.127.93.245 1.378.357l-.706 2.828 1.728.43.715)"
      R"(-2.866c2.948.558 5.164.333 6.097-2.333.752-2.146-.037-3.385-1.588-4.192 1.13-.26 1.98-1.003 2.207-2.538z"/>)"
      R"(<text x="16" y="30" font-size="6" fill="#fff" text-anchor="middle">BTC</text></g></svg>)";
  (void)quillmarch::market_logo::rasterize_svg(svg, 40);
  for (auto _ : state) {
    auto image = quillmarch::market_logo::rasterize_svg(svg, 40);
    if (!image) {
      state.SkipWithError("not drawn");
      break;
    }
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel("target: under 1 ms");
}

// 0: 200-node flowchart, 1: 1,000-node chain, 2: 100-state diagram, 3: largest accepted
// graph, 4: largest accepted text (5 and 6 for Raster only).
BENCHMARK(Parse)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Layout)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Svg)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(All)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
// The 200-node flowchart at 2x (too large: refused), the same flowchart without subgraphs at
// 1x, the 100-state diagram and a 30-node flowchart at 2x.
BENCHMARK(Raster)->Args({0, 200})->Args({5, 100})->Args({2, 200})->Args({6, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(Logo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
