// Sequence diagrams and pie charts: parse, layout and SVG of a 100-message diagram between
// 10 participants (notes, nested fragments, activations, autonumber), all three through the
// entry for it, for a 12-slice pie and for the largest accepted sequence diagram (1,000
// participants, 20,000 messages each spanning every gap). Target: the 100-message diagram
// under 1 ms on one core.
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/pie_diagram.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

using namespace mermaid_to_svg;

// Declarations and messages both take their ids from here, so they match: p(3) is "p3".
std::string p(int i) { return "p" + std::to_string(i); }

std::string hundred_messages() {
  std::string t = "sequenceDiagram\ntitle Order routing\nautonumber\n";
  for (int i = 0; i < 10; ++i) t += "participant " + p(i) + " as Service " + std::to_string(i) + "\n";
  for (int m = 0; m < 100; ++m) {
    // Sender and receiver are never the same participant: that would need 6m to end in 7, and 6m
    // is even. Message 0 goes from p0 to p3, message 1 from p1 to p0.
    const int a = m % 10;
    const int b = (m * 7 + 3) % 10;
    // Fragments repeat every 20 messages. The loop opens before message 0, the alt before message
    // 5 and its else before message 10; the alt closes after message 15 and the loop after message
    // 19. Each opening needs its end, so these remainders have to change together.
    if (m % 20 == 0) t += "loop batch " + std::to_string(m) + "\n";
    if (m % 20 == 5) t += "alt accepted\n";
    if (m % 20 == 10) t += "else rejected\n";
    // Each third message activates its receiver with "+", and the deactivate line that follows
    // closes it again, so no activation stays open.
    t += p(a) + (m % 3 == 0 ? "->>+" : "-->>") + p(b) + ": request number " + std::to_string(m) + "\n";
    if (m % 3 == 0) t += "deactivate " + p(b) + "\n";
    if (m % 10 == 4) t += "Note over " + p(a) + "," + p(b) + ": checked\n";
    if (m % 20 == 15) t += "end\n";
    if (m % 20 == 19) t += "end\n";
  }
  return t;
}

std::string largest() {
  // Taken from the library's own limits, so the diagram stays the largest accepted one if they
  // change.
  const int n = static_cast<int>(limits::kMaxParticipants);
  std::string t = "sequenceDiagram\n";
  for (int i = 0; i < n; ++i) t += "participant " + p(i) + "\n";
  // All participants are declared first, in order, so p0 and the last one stand at the two ends
  // and each message crosses all the gaps between them.
  for (std::size_t m = 0; m < limits::kMaxSequenceEvents; ++m) t += "p0->>" + p(n - 1) + ": m\n";
  return t;
}

std::string pie12() {
  std::string t = "pie showData\ntitle Portfolio\n";
  // Slices run from 5.5 to 38.5 in steps of 3.
  for (int i = 0; i < 12; ++i) t += "\"Coin " + std::to_string(i) + "\" : " + std::to_string(5 + i * 3) + ".5\n";
  return t;
}

const std::string& input(int which) {
  // Both texts are built on the first call and kept, so the returned reference stays valid. which
  // must be 0 or 1, as it is not checked; callers fetch the text before their timed loop.
  static const std::string kInputs[] = {hundred_messages(), largest()};
  return kInputs[which];
}

sequence_diagram::SequenceDiagram parsed(const std::string& text) {
  auto d = sequence_diagram::parse_sequence_diagram(text);
  // Throws on a parse error, so the layout and SVG benchmarks never go on with a missing diagram.
  if (!d) throw std::runtime_error(d.error().to_string());
  return *d;
}

void SequenceParse(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = sequence_diagram::parse_sequence_diagram(text);
    benchmark::DoNotOptimize(d);
  }
}

void SequenceLayout(benchmark::State& state) {
  const auto d = parsed(input(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto l = sequence_diagram::layout_sequence_diagram(d);
    benchmark::DoNotOptimize(l);
  }
}

void SequenceSvg(benchmark::State& state) {
  const auto d = parsed(input(static_cast<int>(state.range(0))));
  // Diagram, layout and theme are made once outside the loop, so only the writing of the SVG is
  // timed.
  const auto l = sequence_diagram::layout_sequence_diagram(d);
  const auto theme = theme::MermaidTheme::light();
  for (auto _ : state) {
    auto svg = sequence_diagram::write_sequence_svg(d, l, theme);
    benchmark::DoNotOptimize(svg);
  }
}

void EntryAll(benchmark::State& state, const std::string& text) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto svg = render_mermaid_to_svg(text);
    if (!svg) {
      state.SkipWithError(svg.error().to_string().c_str());
      // Leaves the loop at the first failure; bytes then keeps the last good size, or 0 if there
      // was none.
      break;
    }
    bytes = svg->size();
    benchmark::DoNotOptimize(svg);
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

void SequenceAll(benchmark::State& state) {
  EntryAll(state, input(static_cast<int>(state.range(0))));
  // The target applies to the 100-message diagram only, so the largest one gets no label.
  if (state.range(0) == 0) state.SetLabel("target: under 1 ms on one core");
}

// The temporary text lives until EntryAll returns, so passing it by reference holds for the whole
// run.
void PieAll(benchmark::State& state) { EntryAll(state, pie12()); }

// 0: 100 messages between 10 participants, 1: the largest accepted diagram.
BENCHMARK(SequenceParse)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SequenceLayout)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SequenceSvg)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SequenceAll)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PieAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
