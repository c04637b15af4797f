// The chart painter on one core, offscreen, into a 1920x1080 ARGB32 premultiplied image (and
// into a 3840x2160 one, as on a 4K screen), each made by chart_image() as the canvas's kept
// frame makes its image: a full paint of a busy reference chart (5,000 visible 1m bars in each
// style, grid, sessions, four MAs, VWAP, compare, two script plots, TD marks, volume profile or
// TPO, 10 rays, 20 drawings, 40 rounds, 5,000 markers, volume and MACD panes, 200 book levels a
// side, a cursor), the same into the recording sink, a crosshair move (only cursor and hovered
// bar change) through the kept-layer repaint, the full paint layer by layer, and the 4K paint
// into one band of rows at a time. Each frame is timed on its own; p50_ms and p99_ms are the
// frame percentiles, rss_growth_kb the resident-size change over the run, and free_p50_ms and
// free_p99_ms the same over the frames painted on a free core (at full speed, see core_check.hpp,
// and not taken by another thread). The full paints go through paint_chart_over (the
// background and the session bands written together, as the canvas's kept frame writes them).
// With KLINE_BENCH_FRAMES=<prefix> set, each timed run also writes <prefix>.<n> (n counting the
// runs from 0): one line a frame, its wall and processor milliseconds, page faults, context
// switches and the core check's milliseconds; BM_Layers writes <prefix>.layers (its last run),
// each frame's fill and layer times (what a slow frame's time went to).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "../apps/quillmarch/chart/kline_render/src/layers.hpp"
#include "../apps/quillmarch/chart/kline_render/src/paint_over.hpp"
#include "../apps/quillmarch/chart/kline_render/src/simd.hpp"
#include "../apps/quillmarch/chart/kline_render/tests/reference_chart.hpp"
#include "core_check.hpp"
#include "counting_new.hpp"
#include "pin.hpp"

namespace {

namespace kr = quillmarch::kline_render;

const QColor kBackground(18, 22, 30);

long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// This thread's processor time in milliseconds.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A frame with a core check (core_check.hpp) on either side of it taking more than this times
// the run's fastest tenth of checks was painted on a slowed core.
constexpr double kSlowedCore = 1.15;

// Runs `frame` once per benchmark iteration, timing each call, and reports the percentiles of
// the wall time and, for runs on a shared machine, of the thread's processor time (which leaves
// out the time other programs held the core), and the wall-time percentiles of the frames painted
// on a free core: at full speed, and not taken by another thread during the frame (free_p50_ms,
// free_p99_ms; slowed_frames counts the others, core_check_ms is the check's median).
template <class F>
void timed_frames(benchmark::State& state, F&& frame) {
  bench_core::CoreCheck core;
  std::vector<double> check;
  check.reserve(static_cast<std::size_t>(state.max_iterations));
  std::vector<double> ms, cpu;
  std::vector<long> faults, switches, taken;  // taken: involuntary switches (another thread had the core)
  faults.reserve(static_cast<std::size_t>(state.max_iterations));
  switches.reserve(static_cast<std::size_t>(state.max_iterations));
  taken.reserve(static_cast<std::size_t>(state.max_iterations));
  ms.reserve(static_cast<std::size_t>(state.max_iterations));
  cpu.reserve(static_cast<std::size_t>(state.max_iterations));
  frame(0);  // warm caches (fonts, glyphs) outside the figures
  const long rss_before = rss_kb();
  // check[i] just before frame i, check[i + 1] just after it.
  const auto time_check = [&] { check.push_back(core.time_ms()); };
  time_check();
  std::size_t k = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    rusage u0{};
    getrusage(RUSAGE_THREAD, &u0);
    frame(++k);
    cpu.push_back(cpu_ms() - c0);
    rusage u1{};
    getrusage(RUSAGE_THREAD, &u1);
    faults.push_back(u1.ru_minflt - u0.ru_minflt);
    switches.push_back(u1.ru_nivcsw - u0.ru_nivcsw + u1.ru_nvcsw - u0.ru_nvcsw);
    taken.push_back(u1.ru_nivcsw - u0.ru_nivcsw);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    time_check();
  }
  const long rss_after = rss_kb();
  if (const char* out = std::getenv("KLINE_BENCH_FRAMES")) {
    static int runs = 0;  // one file a run, numbered in the order they ran
    std::ofstream f(std::string(out) + "." + std::to_string(runs++), std::ios::trunc);
    for (std::size_t i = 0; i < ms.size(); ++i)
      f << ms[i] << ' ' << cpu[i] << ' ' << faults[i] << ' ' << switches[i] << ' ' << check[i + 1] << '\n';
  }
  const auto pct = [](std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  std::vector<double> free_ms;
  {
    std::vector<double> sorted = check;
    const double fastest = pct(sorted, 0.10);
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (check[i] <= kSlowedCore * fastest && check[i + 1] <= kSlowedCore * fastest && taken[i] == 0)
        free_ms.push_back(ms[i]);
    state.counters["core_check_ms"] = pct(sorted, 0.50);
  }
  state.counters["slowed_frames"] = static_cast<double>(ms.size() - free_ms.size());
  if (!free_ms.empty()) {
    state.counters["free_p50_ms"] = pct(free_ms, 0.50);
    state.counters["free_p99_ms"] = pct(free_ms, 0.99);
  }
  state.counters["p50_ms"] = pct(ms, 0.50);
  state.counters["p99_ms"] = pct(ms, 0.99);
  state.counters["cpu_p50_ms"] = pct(cpu, 0.50);
  state.counters["cpu_p99_ms"] = pct(cpu, 0.99);
  state.counters["rss_growth_kb"] = static_cast<double>(rss_after - rss_before);
}

// Cursor positions swept over the main pane and the sub-panes.
kr::PointF cursor_at(std::size_t k) {
  return {53.f + static_cast<float>((k * 37) % 1790), 20.f + static_cast<float>((k * 53) % 1030)};
}

// Arg 0: style (0 candles, 1 Heikin-Ashi, 2 line, 3 area); arg 1: 1 for TPO instead of VP.
void BM_FullPaintImage(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000, state.range(1) != 0);
  chart.in.style = static_cast<std::uint8_t>(state.range(0));
  const kr::PaintEnv env = kr::reference::env();
  QImage img = kr::chart_image({1920, 1080});
  timed_frames(state, [&](std::size_t) { kr::paint_chart_over(img, kBackground, chart.in, env); });
  state.SetLabel("target: p99 under 8 ms");
}
BENCHMARK(BM_FullPaintImage)
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({0, 1})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);
// Flat memory: the candle chart painted 10,000 times into one image.
BENCHMARK(BM_FullPaintImage)
    ->Args({0, 0})
    ->Iterations(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Name("BM_FullPaintImage_10k");

// The same busy chart filling a 3840x2160 image, as on a 4K screen: one frame at 60 Hz there.
// Arg 0: style, as above.
void BM_FullPaintImage4K(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  chart.in.style = static_cast<std::uint8_t>(state.range(0));
  chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  QImage img = kr::chart_image({3840, 2160});
  timed_frames(state, [&](std::size_t) { kr::paint_chart_over(img, kBackground, chart.in, env); });
  state.SetLabel("target: p99 under 16 ms");
}
BENCHMARK(BM_FullPaintImage4K)->Arg(0)->Iterations(500)->Unit(benchmark::kMillisecond);

// The same 4K frame through the plain paths a processor without AVX2 takes (the painter's
// vector paths turned off for the run, as kline_render_dispatch_test.cpp turns them off).
void BM_FullPaintImage4KPlain(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  QImage img = kr::chart_image({3840, 2160});
#if defined(QM_KLINE_X86)
  const bool avx = kr::simd::kAvx, avx2 = kr::simd::kAvx2;
  kr::simd::kAvx = kr::simd::kAvx2 = false;
#endif
  timed_frames(state, [&](std::size_t) { kr::paint_chart_over(img, kBackground, chart.in, env); });
#if defined(QM_KLINE_X86)
  kr::simd::kAvx = avx, kr::simd::kAvx2 = avx2;
#endif
}
BENCHMARK(BM_FullPaintImage4KPlain)->Iterations(200)->Unit(benchmark::kMillisecond);

// What chart_image() saves: the 4K full paint into a plain QImage(3840, 2160) and into a
// chart_image() of that size, the two taken in turn frame by frame in one run (plain_p50_ms and
// plain_p99_ms, chart_p50_ms and chart_p99_ms).
void BM_ChartImage4K(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  QImage imgs[2] = {QImage(3840, 2160, QImage::Format_ARGB32_Premultiplied), kr::chart_image({3840, 2160})};
  for (QImage& img : imgs) kr::paint_chart_over(img, kBackground, chart.in, env);  // pages touched, moved
  std::vector<double> ms[2];
  std::size_t k = 0;
  for (auto _ : state) {
    const std::size_t which = k++ % 2;
    const auto t0 = std::chrono::steady_clock::now();
    kr::paint_chart_over(imgs[which], kBackground, chart.in, env);
    ms[which].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const char* names[2] = {"plain", "chart"};
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<double>& v = ms[i];
    std::sort(v.begin(), v.end());
    state.counters[std::string(names[i]) + "_p50_ms"] = v[v.size() / 2];
    state.counters[std::string(names[i]) + "_p99_ms"] = v[v.size() * 99 / 100];
  }
}
BENCHMARK(BM_ChartImage4K)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The busy 4K chart painted into one band of its rows: an image of the 4K width and `rows`
// rows, the painter moved up by the band's `top`, filled and painted whole, as painting a frame
// band by band (each band staying in the cache) would paint each band. Beside the whole frame
// painted the same way (2160 rows from 0), it tells what painting in bands would save in memory
// traffic against what it costs to walk every layer's shapes once a band (16 rows from 4000, below
// the chart: that walk alone, no shape in view). Arg 0: rows; arg 1: top.
void BM_Band(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  const auto rows = static_cast<int>(state.range(0));
  const auto top = static_cast<double>(state.range(1));
  QImage img = kr::chart_image({3840, rows});
  timed_frames(state, [&](std::size_t) {
    kr::fill_background(img, kBackground);
    QPainter p(&img);
    p.translate(0, -top);
    kr::QPainterSink sink(p);
    kr::paint_chart(chart.in, sink, env);
  });
}
BENCHMARK(BM_Band)
    ->Args({540, 0})
    ->Args({540, 540})
    ->Args({540, 1080})
    ->Args({540, 1620})
    ->Args({2160, 0})
    ->Args({16, 4000})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

void BM_FullPaintRecording(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  kr::reference::Chart chart(5000);
  const kr::PaintEnv env = kr::reference::env();
  timed_frames(state, [&](std::size_t) {
    kr::RecordingSink sink;
    kr::paint_chart(chart.in, sink, env);
    benchmark::DoNotOptimize(sink.ops.data());
  });
}
BENCHMARK(BM_FullPaintRecording)->Iterations(1000)->Unit(benchmark::kMillisecond);

// A crosshair move: the kept and pane layers painted once, then each frame, for a new cursor and
// hovered bar, makes again from them the parts of the image where the readouts and the
// crosshair were or are, with the pointer layers' shapes that reach those parts.
void BM_CrosshairMove(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  const kr::PaintEnv env = kr::reference::env();
  kr::KeptFrame kept;
  kept.keep(chart.in, env, {1920, 1080}, kBackground);
  QImage out;
  const kr::ChartGeometry g = kr::chart_geometry(chart.in);
  timed_frames(state, [&](std::size_t k) {
    kr::ChartPaintInput in = chart.in;
    in.cursor = cursor_at(k);
    in.hovered_bar = static_cast<std::size_t>(std::max((in.cursor->x - g.plot_left) / g.spacing, 0.f));
    kept.paint(in, env, out);
  });
  state.SetLabel("target: p99 under 2 ms, pixels as a full paint");
}
BENCHMARK(BM_CrosshairMove)->Iterations(1000)->Unit(benchmark::kMillisecond);

// What keep() costs when anything but the pointer changed.
void BM_KeepLayers(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  const kr::PaintEnv env = kr::reference::env();
  kr::KeptFrame kept;
  timed_frames(state, [&](std::size_t) { kept.keep(chart.in, env, {1920, 1080}, kBackground); });
}
BENCHMARK(BM_KeepLayers)->Iterations(200)->Unit(benchmark::kMillisecond);

// A live update (the last bar's close moved as a trade moves it: the candle, the averages' ends,
// the price tag, the panes' last bars) kept and painted over the last frame, as the canvas does:
// arg 1 through KeptFrame::keep (every layer painted again), through keep_changes (only the
// pixels the changed shapes reach made again, and only their tiles copied into the frame). Arg 0:
// 1 for the 4K image.
void BM_LiveUpdate(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  const bool k4 = state.range(0) != 0, changes = state.range(1) != 0;
  const QSize size = k4 ? QSize(3840, 2160) : QSize(1920, 1080);
  chart.in.bounds = {0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
  const kr::PaintEnv env = kr::reference::env();
  // The two closes taken in turn, within the bar's range (the scale stays), and the averages of
  // each worked out beforehand: only the painting is timed.
  std::vector<double> closes;
  for (const auto& b : chart.bars) closes.push_back(b.close);
  const std::array<std::size_t, 4> periods{7, 25, 99, 200};
  const double close[2] = {chart.bars.back().close, chart.bars.back().close + 1.5};
  quillmarch::kline_indicators::IndicatorSet averages[2];
  for (int i = 0; i < 2; ++i) {
    closes.back() = close[i];
    quillmarch::kline_indicators::indicator_set(closes, periods, averages[i]);
  }
  kr::KeptFrame kept;
  QImage out;
  timed_frames(state, [&](std::size_t k) {
    auto& last = chart.bars.back();
    last.close = close[k % 2];
    chart.in.indicators = &averages[k % 2];
    chart.in.live_price = last.close;
    if (changes)
      kept.keep_changes(chart.in, env, size, kBackground);
    else
      kept.keep(chart.in, env, size, kBackground);
    kept.paint(chart.in, env, out);
  });
}
BENCHMARK(BM_LiveUpdate)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(300)->Unit(benchmark::kMillisecond);

// Where a full paint's time goes: the fill, the layers of the price pane, the sub-panes and the
// pointer, each timed on its own (the median over the frames, in ms, as one counter a layer;
// into the 4K image, also the 99th percentile as <layer>_p99). What is left of a full paint is
// the grid, the frame lines, the main series and the axes. Arg 0: 1 for the 4K image; arg 1: 0
// for the kept layers (paint_kept_layers, all of them) as one. Layer by layer into the 4K image,
// every other frame writes the background and the session bands together (fill_with_sessions, as
// the full paints into it do), timed as fill_sessions, instead of the fill and the sessions
// layer; the frame files mark a time a frame did not take with "-".
void BM_Layers(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  kr::reference::Chart chart(5000);
  const bool k4 = state.range(0) != 0;
  if (k4) chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  QImage img = kr::chart_image(k4 ? QSize(3840, 2160) : QSize(1920, 1080));
  const kr::ChartGeometry g = kr::chart_geometry(chart.in);
  using Layer = void (*)(const kr::Frame&);
  struct Named {
    const char* name;
    Layer fn;
  };
  std::vector<Named> layers;
  if (state.range(1) != 0)
    layers = {{"sessions", kr::paint_sessions}, {"overlays", kr::paint_price_overlays},
              {"td", kr::paint_td_marks},       {"profiles", kr::paint_profiles},
              {"rays", kr::paint_rays},         {"smart_money", kr::paint_smart_money}};
  else
    layers = {{"kept", [](const kr::Frame& f) { kr::paint_kept_layers(f.in, f.sink, f.env); }}};
  layers.insert(layers.end(), {{"panes", [](const kr::Frame& f) { kr::paint_sub_panes(f, kr::PanePart::Body); }},
                               {"readouts", [](const kr::Frame& f) { kr::paint_sub_panes(f, kr::PanePart::Readout); }},
                               {"drawings", kr::paint_drawings},
                               {"crosshair", kr::paint_crosshair},
                               {"bubbles", kr::paint_bubbles},
                               {"depth", kr::paint_depth_overlay}});
  const auto since = [](std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  const bool in_turn = state.range(1) != 0 && k4;
  constexpr double kNotTaken = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> ms(layers.size());
  std::vector<double> fill_ms, together_ms;
  std::size_t frame = 0;
  for (auto _ : state) {
    const bool together = in_turn && frame++ % 2 == 1;
    const auto f0 = std::chrono::steady_clock::now();
    if (together) {
      if (!kr::fill_with_sessions(img, kBackground, chart.in, env)) {
        state.SkipWithError("the background and the session bands were not written together");
        break;
      }
      together_ms.push_back(since(f0));
      fill_ms.push_back(kNotTaken);
    } else {
      kr::fill_background(img, kBackground);
      fill_ms.push_back(since(f0));
      together_ms.push_back(kNotTaken);
    }
    QPainter p(&img);
    kr::QPainterSink sink(p);
    const kr::Frame f{chart.in, g, sink, env};
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (together && layers[i].fn == &kr::paint_sessions) {
        ms[i].push_back(kNotTaken);
        continue;
      }
      const auto t0 = std::chrono::steady_clock::now();
      layers[i].fn(f);
      sink.flush();
      ms[i].push_back(since(t0));
    }
  }
  if (const char* out = std::getenv("KLINE_BENCH_FRAMES")) {
    // One line a frame: the fill's time, then each layer's, in the order of the first line.
    std::ofstream file(std::string(out) + ".layers", std::ios::trunc);
    const auto put = [&file](double v) {
      if (std::isnan(v))
        file << '-';
      else
        file << v;
    };
    file << "fill";
    if (in_turn) file << " fill_sessions";
    for (const Named& l : layers) file << ' ' << l.name;
    file << '\n';
    for (std::size_t k = 0; k < fill_ms.size(); ++k) {
      put(fill_ms[k]);
      if (in_turn) file << ' ', put(together_ms[k]);
      for (const auto& v : ms) file << ' ', put(v[k]);
      file << '\n';
    }
  }
  const auto count = [&](const std::string& name, std::vector<double> v) {
    std::erase_if(v, [](double t) { return std::isnan(t); });
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters[name] = v[v.size() / 2];
    if (k4) state.counters[name + "_p99"] = v[v.size() * 99 / 100];
  };
  count("fill", fill_ms);
  if (in_turn) count("fill_sessions", together_ms);
  for (std::size_t i = 0; i < layers.size(); ++i) count(layers[i].name, ms[i]);
}
BENCHMARK(BM_Layers)->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(200)->Unit(benchmark::kMillisecond);

// A sink that takes every shape and draws none: what a layer costs beside its pixels.
class DroppingSink final : public kr::PaintSink {
 public:
  float measure(std::string_view s, float size) override { return static_cast<float>(s.size()) * size * 0.55f; }

 protected:
  void do_rect(kr::RectF r, kr::Colour, float) override { benchmark::DoNotOptimize(r); }
  void do_rects(std::span<const kr::PaletteRect> rs, std::span<const kr::Colour>) override {
    benchmark::DoNotOptimize(rs.data());
  }
  void do_stroke(std::span<const kr::PointF> pts, kr::Colour, float, std::span<const float>) override {
    benchmark::DoNotOptimize(pts.data());
  }
  void do_fill(std::span<const kr::PointF> pts, kr::Colour) override { benchmark::DoNotOptimize(pts.data()); }
  void do_triangles(std::span<const kr::PaletteTriangle> ts, std::span<const kr::Colour>) override {
    benchmark::DoNotOptimize(ts.data());
  }
  void do_text(std::string_view s, kr::Colour, float, float, float) override { benchmark::DoNotOptimize(s.data()); }
  void do_hatch(kr::RectF r, kr::Colour, float, float) override { benchmark::DoNotOptimize(r); }
};

// What of a 4K frame's layers is not their pixels: each layer of the busy chart handed to a sink
// that drops every shape (the layer's own arithmetic, its allocations and the sink's guard of
// each shape), timed on its own (the median over the frames, in ms, as one counter a layer),
// and the allocations each layer made in the last frame (<layer>_allocs). Beside BM_Layers/1/1
// it tells how much of a layer working its shapes out again each frame (rather than once per
// change of the data or the view) could save at most.
void BM_LayerShapes(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  kr::reference::Chart chart(5000);
  chart.in.bounds = {0, 0, 3840, 2160};
  const kr::PaintEnv env = kr::reference::env();
  const kr::ChartGeometry g = kr::chart_geometry(chart.in);
  using Layer = void (*)(const kr::Frame&);
  struct Named {
    const char* name;
    Layer fn;
  };
  const Named layers[] = {{"sessions", kr::paint_sessions},
                          {"overlays", kr::paint_price_overlays},
                          {"td", kr::paint_td_marks},
                          {"profiles", kr::paint_profiles},
                          {"rays", kr::paint_rays},
                          {"smart_money", kr::paint_smart_money},
                          {"panes", [](const kr::Frame& f) { kr::paint_sub_panes(f, kr::PanePart::Body); }},
                          {"drawings", kr::paint_drawings},
                          {"bubbles", kr::paint_bubbles},
                          {"depth", kr::paint_depth_overlay}};
  constexpr std::size_t kLayers = std::size(layers);
  std::vector<double> ms[kLayers];
  std::uint64_t allocs[kLayers] = {};
  DroppingSink sink;
  const kr::Frame f{chart.in, g, sink, env};
  for (auto _ : state)
    for (std::size_t i = 0; i < kLayers; ++i) {
      const std::uint64_t a0 = bench_alloc::count.load(std::memory_order_relaxed);
      const auto t0 = std::chrono::steady_clock::now();
      layers[i].fn(f);
      ms[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      allocs[i] = bench_alloc::count.load(std::memory_order_relaxed) - a0;
    }
  for (std::size_t i = 0; i < kLayers; ++i) {
    std::vector<double>& v = ms[i];
    std::sort(v.begin(), v.end());
    state.counters[layers[i].name] = v[v.size() / 2];
    state.counters[std::string(layers[i].name) + "_allocs"] = static_cast<double>(allocs[i]);
  }
}
BENCHMARK(BM_LayerShapes)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
