// The chart's per-paint and per-edit computations: TD Sequential, Heikin-Ashi and compare
// over 5,000 and 100,000 bars, the time-price profile over 5,000 bars at 200 rows, projecting
// and hit-testing 500 drawings, and the drawings.json load and save round trip.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <quillmarch/kline_compare.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_draw.hpp>
#include <quillmarch/kline_style.hpp>
#include <quillmarch/kline_td_sequential.hpp>
#include <quillmarch/kline_tpo.hpp>

namespace {

using quillmarch::kline_data::KlineBar;
namespace kd = quillmarch::kline_draw;

// Being 64-bit, it makes products with bar counts 64-bit too.
constexpr std::int64_t kMinute = 60'000;

// A random walk of one-minute candles.
std::vector<KlineBar> walk(std::size_t n, std::uint32_t seed) {
  // The fixed seed gives the same bars on each run with the same standard library, so timings of
  // two runs compare like with like.
  std::mt19937 rng(seed);
  std::normal_distribution<double> step(0, 0.5);
  std::vector<KlineBar> bars;
  bars.reserve(n);
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    // Each bar opens at the previous close, so the series has no gaps.
    price += step(rng);
    const double close = price;
    // The absolute values keep high at or above both open and close, and low at or below them.
    // With open 100 and draws of +0.4, -0.3 and +0.2, the close is 100.4, the high 100.7 and the
    // low 99.8.
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    bars.push_back({static_cast<std::int64_t>(i) * kMinute, open, high, low, close, 10});
  }
  return bars;
}

void BM_TdSequential(benchmark::State& state) {
  const auto bars = walk(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::kline_td_sequential::calculate(bars));
  state.SetLabel("target: under 2 ms at 100,000 bars");
}
BENCHMARK(BM_TdSequential)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_HeikinAshi(benchmark::State& state) {
  const auto bars = walk(static_cast<std::size_t>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::kline_style::heiken_ashi(bars));
  state.SetLabel("target: under 2 ms at 100,000 bars");
}
BENCHMARK(BM_HeikinAshi)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_Compare(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto bars = walk(n, 3);
  const auto other_bars = walk(n, 4);
  std::vector<std::int64_t> times;
  std::vector<double> closes;
  for (const auto& b : bars) {
    times.push_back(b.open_time_ms);
    closes.push_back(b.close);
  }
  std::map<std::int64_t, double> other;
  // Leaves holes in the other series, so compare also meets times without a match. After each
  // multiple of 50 the step is 2, which skips 1, 51, 101 and so on: 5,000 bars leave 4,900
  // entries. The times that remain match exactly, since both walks start at 0 and step by a
  // minute.
  for (std::size_t i = 0; i < n; i += (i % 50 == 0 ? 2 : 1)) other[other_bars[i].open_time_ms] = other_bars[i].close;
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::kline_compare::compare(times, closes, other, n / 10));
  state.SetLabel("target: under 2 ms at 100,000 bars");
}
BENCHMARK(BM_Compare)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_Tpo(benchmark::State& state) {
  const auto bars = walk(5'000, 5);
  // The price range is found before the timed loop and covers every bar's low and high, so no bar
  // falls outside the range given to compute.
  double lo = bars[0].low;
  double hi = bars[0].high;
  for (const auto& b : bars) {
    lo = std::min(lo, b.low);
    hi = std::max(hi, b.high);
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::kline_tpo::compute(bars, 200, lo, hi));
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_Tpo)->Unit(benchmark::kMicrosecond);

// 500 drawings of every kind, ten of them 2,000-point brush paths.
std::vector<kd::Drawing> drawings(std::uint32_t seed, std::size_t count, std::size_t paths) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> time(0, 5'000 * kMinute);
  std::uniform_real_distribution<double> price(80, 120);
  // Each call draws a new time and price from the shared generator. Braces evaluate their
  // arguments left to right, so the time is drawn first and the seed gives the same drawings
  // whatever the compiler's order for ordinary call arguments.
  auto anchor = [&] { return kd::Anchor{time(rng), price(rng)}; };
  auto shape = [&](std::size_t i) -> kd::Shape {
    // The first `paths` entries are brush paths, and only the rest go through the switch. For 500
    // drawings with 10 paths that leaves 49 of each of the ten other kinds.
    if (i < paths) {
      kd::Path p;
      for (int k = 0; k < 2'000; ++k) p.pts.push_back(anchor());
      return p;
    }
    switch (i % 10) {
      case 0: return kd::HLine{price(rng)};
      case 1: return kd::VLine{time(rng)};
      case 2: return kd::Trend{anchor(), anchor()};
      case 3: return kd::Ray{anchor(), anchor()};
      case 4: return kd::Arrow{anchor(), anchor()};
      case 5: return kd::Rect{anchor(), anchor()};
      case 6: return kd::Measure{anchor(), anchor()};
      case 7: return kd::Fib{anchor(), anchor()};
      case 8: return kd::Channel{anchor(), anchor(), 1.5};
      default: return kd::Text{anchor(), "备注 note"};
    }
  };
  std::vector<kd::Drawing> out;
  // The first field counts from 1, so it is unique within one list, and the last cycles through 0
  // to 3.
  for (std::size_t i = 0; i < count; ++i) out.push_back({i + 1, shape(i), static_cast<std::uint8_t>(i % 4)});
  return out;
}

void BM_ProjectAndHit(benchmark::State& state) {
  const auto list = drawings(6, 500, 10);
  const kd::TimeAxis time{0, kMinute, 0.3, 53, 2.5f};
  const kd::PriceAxis price{120, 40, 6, 700};
  const kd::Point pointer{-500, -500};  // misses everything, so every drawing is tested
  for (auto _ : state) {
    std::size_t hits = 0;
    // Goes from the last drawing to the first without stopping at a hit, so each pass covers the
    // full list. The paths stand at the front of the list and are reached last; their 20,000
    // points far outnumber the anchors of the other 490 drawings.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      // Projection is repeated on every pass, so the figure is for projecting and testing
      // together.
      const auto screen = kd::project(it->shape, time, price, 53, 1200);
      if (kd::hit(screen, pointer)) ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel("target: under 0.5 ms");
}
BENCHMARK(BM_ProjectAndHit)->Unit(benchmark::kMicrosecond);

// A configuration directory of its own holding drawings.json of 100 markets with 20
// drawings each, ten of them 2,000-point brush paths.
struct BookDir {
  std::filesystem::path dir;
  kd::DrawingBook book;
  BookDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. On
    // failure it returns null and dir stays empty.
    char tmpl[] = "/tmp/qm-kline-bench-XXXXXX";
    if (const char* d = ::mkdtemp(tmpl)) dir = d;
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    // The subdirectory is made before save_book writes drawings.json into it.
    std::filesystem::create_directories(dir / "quillmarch");
    // Each market has its own seed, and markets 0 to 9 get one path each: 2,000 drawings in all,
    // ten of them paths.
    for (int m = 0; m < 100; ++m) book["COIN" + std::to_string(m)] = drawings(7 + m, 20, m < 10 ? 1 : 0);
    kd::save_book(book);
  }
  ~BookDir() {
    // An empty dir means that no temporary directory was made, so there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// One edit as the chart makes it: load the book, change one market, save the whole book.
void BM_LoadAndSaveBook(benchmark::State& state) {
  BookDir files;
  // Read before the loop, so it is the size of the file before any edit.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(files.dir / "quillmarch" / "drawings.json"));
  for (auto _ : state) {
    auto loaded = kd::load_book();
    // Each pass saves over the file that the next one loads, so the added lines build up during a
    // run. They stay small beside the 20,000 path points.
    loaded["COIN0"].push_back({999, kd::HLine{100}, 0});
    kd::save_book(loaded);
  }
  state.SetLabel("target: round trip under 30 ms");
}
BENCHMARK(BM_LoadAndSaveBook)->Unit(benchmark::kMillisecond);

// The two halves: reading and parsing, and serialising alone (no disk).
void BM_LoadBook(benchmark::State& state) {
  // Must outlive the loop: its destructor deletes the file that load_book reads.
  BookDir files;
  for (auto _ : state) benchmark::DoNotOptimize(kd::load_book());
}
BENCHMARK(BM_LoadBook)->Unit(benchmark::kMillisecond);

void BM_BookToJson(benchmark::State& state) {
  BookDir files;
  // Works from the book kept in memory; the file written during setup is not read here.
  for (auto _ : state) benchmark::DoNotOptimize(kd::book_to_json(files.book));
}
BENCHMARK(BM_BookToJson)->Unit(benchmark::kMillisecond);

}  // namespace

// The generated main also reads the library's flags, so --benchmark_filter=BM_Tpo runs that one
// benchmark alone.
BENCHMARK_MAIN();
