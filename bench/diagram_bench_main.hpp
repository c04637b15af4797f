// The driver the diagram benchmarks share: each named case renders its text through
// render_mermaid_to_svg; "--peak-memory" renders every case once in a child process and prints
// the child's peak resident size instead.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "pin.hpp"

namespace diagram_bench {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] inline const bool kOnOneCore = bench_pin::pin_to_one_core();

using Cases = std::vector<std::pair<std::string, std::function<std::string()>>>;

inline void render(benchmark::State& state, const std::string& text, const std::string& target) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto svg = mermaid_to_svg::render_mermaid_to_svg(text);
    if (!svg) {
      state.SkipWithError(svg.error().to_string().c_str());
      break;
    }
    bytes = svg->size();
    benchmark::DoNotOptimize(svg);
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["svg_bytes"] = static_cast<double>(bytes);
  state.SetLabel(target);
}

inline int peak_memory(const Cases& cases) {
  for (const auto& [name, make] : cases) {
    const std::string text = make();
    const pid_t child = fork();
    if (child == 0) {
      const auto svg = mermaid_to_svg::render_mermaid_to_svg(text);
      _exit(svg ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("%-40s input %8zu bytes  peak RSS %6ld KiB  %s\n", name.c_str(), text.size(), usage.ru_maxrss,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "drawn" : "REFUSED");
  }
  return 0;
}

// `ordinary_target` is the target of an ordinary diagram; the largest and worst accepted
// inputs share one.
inline int main(int argc, char** argv, const Cases& cases, const std::string& ordinary_target) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peak-memory") == 0) return peak_memory(cases);
  }
  for (const auto& [name, make] : cases) {
    const bool limit = name.find("largest") != std::string::npos || name.find("worst") != std::string::npos;
    const std::string target = limit ? "target: under 1 s" : ordinary_target;
    benchmark::RegisterBenchmark(name.c_str(), render, make(), target)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace diagram_bench
