// Every built-in of the indicator scripts, each called in an endless loop over 1,500, 100,000
// and 1,000,000 bars: the time of a run that spends its whole step budget (or stops at another
// limit) on that one built-in. Each built-in charges the steps of the work it does, so every
// such run ends about as soon as a loop of plain statements does, whatever the bar count.
// Run it pinned: taskset -c N build/bench/script_builtins_bench
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include <log_sink/log_sink.hpp>
#include <quillmarch/indicator_script.hpp>

#include "pin.hpp"
#include "script_bench_bars.hpp"

namespace {

namespace is = quillmarch::indicator_script;

const bool kPinned = bench_pin::pin_to_one_core();

using script_bench::Bars;

// A 64 KiB text and a 64-element array, for the built-ins that do not read the bars.
#define TEXT "let s = \"abcdefgh\"; for i in 0..13 { s += s; } "

struct Case {
  const char* name;
  const char* script;
};

const Case kCases[] = {
    {"sma(close, 1)", "loop { sma(close, 1); }"},
    {"sma(close, 20)", "loop { sma(close, 20); }"},
    {"sma(close, 5000)", "loop { sma(close, 5000); }"},
    {"stdev(close, 2)", "loop { stdev(close, 2); }"},
    {"stdev(close, 5000)", "loop { stdev(close, 5000); }"},
    {"highest(high, 1)", "loop { highest(high, 1); }"},
    {"highest(high, 5000)", "loop { highest(high, 5000); }"},
    {"lowest(low, 1)", "loop { lowest(low, 1); }"},
    {"lowest(low, 5000)", "loop { lowest(low, 5000); }"},
    {"ema(close, 1)", "loop { ema(close, 1); }"},
    {"ema(close, 5000)", "loop { ema(close, 5000); }"},
    {"rsi(close, 1)", "loop { rsi(close, 1); }"},
    {"rsi(close, 5000)", "loop { rsi(close, 5000); }"},
    {"sma of ints", "let c = close.map(|v| v.to_int()); loop { sma(c, 1); }"},
    {"plot", "loop { plot(\"c\", close); }"},
    {"print(close)", "loop { print(close); }"},
    {"debug(close)", "loop { debug(close); }"},
    {"print(text)", TEXT "loop { print(s); }"},
    {"len(close)", "loop { len(close); }"},
    {"len(text)", TEXT "loop { len(s); }"},
    {"is_empty(text)", TEXT "loop { is_empty(s); }"},
    {"push", "let a = []; loop { a.push(1.5); }"},
    {"push to a copy", "loop { let c = close; c.push(1.5); }"},
    {"pop of a copy", "loop { let c = close; c.pop(); }"},
    {"map", "loop { close.map(|v| v); }"},
    {"filter", "loop { close.filter(|v| true); }"},
    {"reduce", "loop { close.reduce(|p, v| v, 0.0); }"},
    {"contains(close)", "loop { close.contains(-1.0); }"},
    {"contains(text)", TEXT "loop { s.contains(\"abcdefghz\"); }"},
    {"contains(map)", "let m = #{a: 1}; loop { m.contains(\"a\"); }"},
    {"abs", "loop { abs(-1.5); }"},
    {"sqrt", "loop { sqrt(2.0); }"},
    {"exp", "loop { exp(2.0); }"},
    {"ln", "loop { ln(2.0); }"},
    {"log", "loop { log(2.0, 3.0); }"},
    {"floor", "loop { floor(2.5); }"},
    {"ceil", "loop { ceil(2.5); }"},
    {"round", "loop { round(2.5); }"},
    {"min", "loop { min(2.5, 1); }"},
    {"max", "loop { max(2.5, 1); }"},
    {"to_float", "loop { to_float(2); }"},
    {"to_int", "loop { to_int(2.5); }"},
    {"is_nan", "loop { is_nan(2.5); }"},
    {"is_finite", "loop { is_finite(2.5); }"},
    {"call", "let f = |v| v; loop { f.call(1); }"},
    {"plain statements", "let i = 0; loop { i += 1; }"},
};

void BM_BuiltinSpendsTheBudget(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const Bars bars(static_cast<std::size_t>(state.range(1)));
  // debug() lines are dropped: the bench times the engine, not a log.
  log_sink::set_sink([](log_sink::Level, std::string_view, std::string_view) {});
  for (auto _ : state) {
    auto out = is::run(c.script, bars.inputs());
    if (out) state.SkipWithError("the script did not stop at a limit");
    benchmark::DoNotOptimize(out);
  }
  log_sink::set_sink({});
  state.SetLabel(std::string(c.name) + (kPinned ? "" : " (not pinned)") + "; target: under 150 ms");
}
BENCHMARK(BM_BuiltinSpendsTheBudget)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kCases)) - 1, 1),
                   {1'500, 100'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
