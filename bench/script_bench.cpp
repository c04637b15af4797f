// The indicator script engine: the editor's sample over 5,000 and 100,000 bars (with the peak
// memory of a process doing one run over 100,000), an endless loop reaching the operation
// limit, and the parsing of a 500-line script.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <quillmarch/indicator_script.hpp>
#include <script_lang/engine.hpp>

#include "script_bench_bars.hpp"

namespace {

namespace is = quillmarch::indicator_script;

const std::string kSample{is::SAMPLE_SCRIPT};

using script_bench::Bars;

void BM_SampleScript(benchmark::State& state) {
  const Bars bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = is::run(kSample, bars.inputs());
    if (!out || out->plots.size() != 3) state.SkipWithError("the sample failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel("target: under 3 ms at 5,000 bars, under 60 ms at 100,000");
}
BENCHMARK(BM_SampleScript)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The peak resident memory of a fresh process that makes the bars and runs the sample once.
void BM_SamplePeakMemory100k(benchmark::State& state) {
  long peak_kb = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      const Bars bars(100'000);
      auto out = is::run(kSample, bars.inputs());
      _exit(out ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child failed");
    peak_kb = usage.ru_maxrss;
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.SetLabel("target: peak under 50 MB");
}
BENCHMARK(BM_SamplePeakMemory100k)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EndlessLoopHitsTheLimit(benchmark::State& state) {
  const Bars bars(100);
  for (auto _ : state) {
    auto out = is::run("let i = 0; loop { i += 1; }", bars.inputs());
    if (out || !std::holds_alternative<is::ScriptError::TooManyOperations>(out.error().error))
      state.SkipWithError("the loop did not stop at the limit");
  }
  state.SetLabel("target: under 500 ms");
}
BENCHMARK(BM_EndlessLoopHitsTheLimit)->Unit(benchmark::kMillisecond);

// Walks over values that share their parts (text, equality, contains) and copies of large
// maps: each is charged by its work, so it ends at the operation or string limit about as soon
// as the endless loop does.
void BM_WalksHitTheLimit(benchmark::State& state) {
  static const char* const scripts[] = {
      "let a = []; for i in 0..200 { a = [a, a]; } print(a);",
      "let m = #{}; for i in 0..200 { m = #{x: m, y: m}; } debug(m);",
      "let a = []; let b = [1]; b.pop(); for i in 0..60 { a = [a, a]; b = [b, b]; } print(a == b);",
      "let a = #{}; let b = #{}; for i in 0..60 { a = #{x: a, y: a}; b = #{x: b, y: b}; } print(a == b);",
      "let a = []; let b = [1]; b.pop(); for i in 0..60 { a = [a, a]; b = [b, b]; } print([a].contains(b));",
      "let m = #{}; for i in 0..100000 { m[\"k\" + i] = i; } loop { let c = m; c.x = 1; }",
      "let a = []; for i in 0..500000 { a.push(i); } loop { let c = a; c.push(1); }",
      "let s = \"\"; for i in 0..50000 { s += \"ab\"; } loop { let t = s; t += \"x\"; }",
  };
  const Bars bars(100);
  const char* src = scripts[state.range(0)];
  for (auto _ : state) {
    auto out = is::run(src, bars.inputs());
    if (out) state.SkipWithError("the script did not stop at a limit");
  }
  state.SetLabel("target: under 500 ms");
}
BENCHMARK(BM_WalksHitTheLimit)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

std::string five_hundred_lines() {
  std::string s =
      "fn band(xs, p, k) {\n  let m = sma(xs, p);\n  let d = stdev(xs, p);\n"
      "  m.map(|v, i| v + k * d[i])\n}\n";
  for (int i = 0; s.size() < 1 || std::count(s.begin(), s.end(), '\n') < 500; ++i) {
    const std::string k = std::to_string(i);
    s += "let a" + k + " = if " + k + " % 2 == 0 { ema(close, " + k + " + 2) } else { rsi(close, 14) };\n";
    s += "let b" + k + " = a" + k + ".map(|v, j| if is_nan(v) { 0.0 } else { v * 1.5 + " + k + ".0 });\n";
    s += "for x in [1, 2, 3] { if x > " + k + " { break; } } // comment " + k + "\n";
    s += "let c" + k + " = #{name: \"line " + k + "\", width: " + k + ", tags: [\"a\", \"b\"]};\n";
  }
  return s;
}

void BM_Parse500Lines(benchmark::State& state) {
  const std::string src = five_hundred_lines();
  script_lang::Engine engine;
  for (auto _ : state) {
    auto prog = engine.compile(src);
    if (!prog) state.SkipWithError(prog.error().text().c_str());
    benchmark::DoNotOptimize(prog);
  }
  state.counters["bytes"] = static_cast<double>(src.size());
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_Parse500Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
