// The frame-time overlay's costs: a paint timer with the switch off and on (eight threads
// timing at once), the statistics over a full ring, a label refresh, and the resident memory
// across 100,000 overlay renders in a real offscreen window.
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>
#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/frame_hud_overlay.hpp>

namespace fh = quillmarch::frame_hud;

namespace {

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<float> ring_samples() {
  std::mt19937 rng(7);
  std::normal_distribution<float> d(16.7f, 2.0f);
  std::vector<float> v(fh::FrameHud::kRing);
  for (float& x : v) x = std::max(0.1f, d(rng));
  return v;
}

void BM_PaintTimerOff(benchmark::State& state) {
  fh::set_enabled(false);
  for (auto _ : state) {
    fh::PaintTimer t("kline");
    benchmark::DoNotOptimize(&t);
  }
  state.SetLabel("target: under 50 ns");
}
BENCHMARK(BM_PaintTimerOff);

void BM_PaintTimerOn(benchmark::State& state) {
  if (state.thread_index() == 0) {
    fh::take_paint_totals();
    fh::set_enabled(true);
  }
  static const char* const labels[] = {
      "kline",       "kline_render",       "footprint",    "footprint_render", "orderbook_render",
      "dom_heatmap", "dom_heatmap_render", "trades_render"};
  const char* label = labels[state.thread_index() % 8];
  for (auto _ : state) {
    fh::PaintTimer t(label);
    benchmark::DoNotOptimize(&t);
  }
  if (state.thread_index() == 0) fh::set_enabled(false);
  state.SetLabel("target: under 200 ns with 8 threads timing at once");
}
BENCHMARK(BM_PaintTimerOn)->Threads(1)->Threads(8)->UseRealTime();

void BM_Stats4096(benchmark::State& state) {
  const std::vector<float> v = ring_samples();
  for (auto _ : state) benchmark::DoNotOptimize(fh::stats(v));
  state.SetLabel("target: under 100 us");
}
BENCHMARK(BM_Stats4096)->Unit(benchmark::kMicrosecond);

// A render that recomputes the label over a full ring (every render here is 250 ms apart).
void BM_LabelRefresh(benchmark::State& state) {
  fh::Clock::time_point t{};
  fh::FrameHud hud([&t] { return t; });
  fh::set_enabled(true);
  for (std::size_t i = 0; i < fh::FrameHud::kRing; ++i) {
    t += std::chrono::microseconds(16700);
    hud.render_on();
  }
  for (auto _ : state) {
    t += std::chrono::milliseconds(250);
    hud.render_on();
    benchmark::DoNotOptimize(hud.label().data());
  }
  fh::set_enabled(false);
}
BENCHMARK(BM_LabelRefresh)->Unit(benchmark::kMicrosecond);

// 100,000 renders of the overlay in a real window; the counters give the resident memory
// (KiB) before, after the first half and after all of them, and the growth.
void BM_OverlayRenders100k(benchmark::State& state) {
  qt_testing::app();
  QWidget window;
  window.resize(800, 500);
  QWidget* overlay = fh::overlay(&window);
  window.show();
  QApplication::processEvents();
  fh::set_enabled(true);
  fh::sync_overlays();
  long before = 0, mid = 0, after = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) overlay->repaint();  // warm up: fonts, backing store
    before = resident_kib();
    for (int i = 0; i < 50000; ++i) overlay->repaint();
    mid = resident_kib();
    for (int i = 0; i < 50000; ++i) overlay->repaint();
    after = resident_kib();
  }
  // Switched off without another render: the run writes no report.
  fh::set_enabled(false);
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_mid_kib"] = static_cast<double>(mid);
  state.counters["rss_after_kib"] = static_cast<double>(after);
  state.counters["rss_growth_kib"] = static_cast<double>(after - before);
  state.SetLabel("target: resident memory flat");
}
BENCHMARK(BM_OverlayRenders100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
