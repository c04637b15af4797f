// The candlestick chart panel as a whole widget: a 1600 x 900 chart of 5,000 one-minute bars,
// 180 visible, the volume pane, the moving averages, legend and readout on.
//   pan drag       1,000 steps, event delivery to the end of the next paint   p99 < 8 ms, p50 < 4 ms
//   wheel zoom     1,000 steps, the same                                       p99 < 8 ms, p50 < 4 ms
//   wheel burst    100 wheel events in one frame                               one paint
//   memory         eight 900 x 600 charts, 5,000 bars, full seven-day stores   < 80 MB RSS
//                  (and what they hold once their window is hidden)
//   open / close   a chart opened and closed 100 times                         returns within 5 MB
// Run on one core: taskset -c 2 build/bench/kline_widget_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_canvas.hpp>
#include <quillmarch/kline_widget.hpp>

#include "fake_host.hpp"

namespace {

namespace kp = quillmarch::kline_panel;
namespace kw = quillmarch::kline_widget;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeStores;
using Canvas = quillmarch::kline_canvas::KlineCanvas;
constexpr std::int64_t kMin = 60'000;

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// Stores with every minute of the last seven days covered, as a chart left open for a week has.
std::unique_ptr<FakeStores> full_stores(std::int64_t now_ms, std::mt19937_64& rng) {
  auto stores = std::make_unique<FakeStores>();
  const std::int64_t now_min = now_ms / kMin * kMin;
  auto& cvd = stores->cvd_files["BTC"];
  auto& tape = stores->tape_files["BTC"];
  auto& liq = stores->liq_files["BTC"];
  auto& oi = stores->oi_files["BTC"];
  for (std::int64_t m = now_min - 10'079 * kMin; m <= now_min; m += kMin) {
    cvd.covered.insert(m);
    cvd.buckets[m] = static_cast<double>(rng() % 100) - 50;
    tape.covered.insert(m);
    tape.buckets[m] = {static_cast<std::uint32_t>(rng() % 50), static_cast<std::uint32_t>(rng() % 50)};
    liq.covered.insert(m);
    liq.buckets[m] = {1e6, 1.1e6, 12};
    oi.buckets[m] = 1e9 + static_cast<double>(rng() % 1000);
  }
  return stores;
}

struct Chart {
  FakeFeeds* feeds = nullptr;
  std::unique_ptr<kw::KlineChartPanel> panel;
  Canvas* canvas = nullptr;

  // `live`: the last bar is the current minute of the wall clock, so the volume pane projects it.
  Chart(int w, int h, std::size_t n, bool stores_full, QWidget* host = nullptr, QPoint at = {}, bool live = false) {
    qt_testing::app();
    std::mt19937_64 rng{7};
    const std::int64_t now =
        live
            ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count()
            : 1'700'000'000'000;
    auto f = std::make_unique<FakeFeeds>();
    feeds = f.get();
    auto stores = stores_full ? full_stores(now, rng) : std::make_unique<FakeStores>();
    FakeStores* files = stores.get();
    panel = std::make_unique<kw::KlineChartPanel>(std::move(f), std::move(stores));
    // The panel holds what it loaded; real stores keep no copy of the files.
    files->cvd_files.clear();
    files->tape_files.clear();
    files->liq_files.clear();
    files->oi_files.clear();
    if (host) {
      panel->setParent(host);
      panel->move(at);
    }
    panel->resize(w, h);
    panel->show();
    std::vector<kp::KlineBar> bars;
    bars.reserve(n);
    double p = 100;
    const std::int64_t first = now / kMin * kMin - static_cast<std::int64_t>(n - 1) * kMin;
    for (std::size_t i = 0; i < n; ++i) {
      const double next = p + (static_cast<double>(rng() % 200) - 100) / 100;
      bars.push_back(
          {first + static_cast<std::int64_t>(i) * kMin, p, std::max(p, next) + 0.3, std::min(p, next) - 0.3, next, 10});
      p = next;
    }
    panel->set_interval("1m");
    const auto& sub = FakeFeeds::live(feeds->candle_subs);
    sub.sink(sub.coin, sub.interval, kp::CandleSnapshot{std::move(bars), first});
    canvas = panel->findChild<Canvas*>(QStringLiteral("kline-chart-interaction"));
    settle();
  }
  std::uint64_t paints() const { return canvas->counters().full_paints + canvas->counters().pointer_paints; }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Runs the event loop until a new frame was painted and handed to the screen.
  void until_painted(std::uint64_t before) {
    for (int i = 0; i < 1000 && paints() == before; ++i) QApplication::processEvents();
    QApplication::processEvents();
  }
};

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
}

void put_percentiles(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = pct(ms, 0.5);
  state.counters["p99_ms"] = pct(ms, 0.99);
  state.SetLabel("targets: p99 < 8 ms, p50 < 4 ms");
}

void BM_PanDrag(benchmark::State& state) {
  Chart ch(1600, 900, 5'000, false);
  const double y = ch.canvas->height() / 3.0;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(800, y), QPointF(800, y), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(ch.canvas, &press);
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const double x = 800 + (i++ % 200 < 100 ? i % 100 : 100 - i % 100) * 3.0;
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    const auto before = ch.paints();
    const auto t0 = std::chrono::steady_clock::now();
    QApplication::sendEvent(ch.canvas, &move);
    ch.until_painted(before);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  put_percentiles(state, ms);
}
BENCHMARK(BM_PanDrag)->Iterations(1'000)->Unit(benchmark::kMillisecond);

void BM_WheelZoom(benchmark::State& state) {
  Chart ch(1600, 900, 5'000, false);
  const QPointF at(800, ch.canvas->height() / 3.0);
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    // Zooms in and out in turns so the view stays near 180 bars.
    const int dy = (i++ / 5) % 2 == 0 ? 120 : -120;
    QWheelEvent wheel(at, at, QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    const auto before = ch.paints();
    const auto t0 = std::chrono::steady_clock::now();
    QApplication::sendEvent(ch.canvas, &wheel);
    ch.until_painted(before);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  put_percentiles(state, ms);
}
BENCHMARK(BM_WheelZoom)->Iterations(1'000)->Unit(benchmark::kMillisecond);

void BM_WheelBurst(benchmark::State& state) {
  Chart ch(1600, 900, 5'000, false);
  const QPointF at(800, ch.canvas->height() / 3.0);
  std::uint64_t paints = 0;
  for (auto _ : state) {
    const auto before = ch.paints();
    for (int k = 0; k < 100; ++k) {
      QWheelEvent wheel(at, at, QPoint(), QPoint(0, (k / 10) % 2 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(ch.canvas, &wheel);
    }
    ch.settle();
    paints = ch.paints() - before;
  }
  state.counters["paints_per_burst"] = static_cast<double>(paints);
  state.SetLabel("target: 1 paint");
}
BENCHMARK(BM_WheelBurst)->Iterations(20)->Unit(benchmark::kMillisecond);

// The regions' upkeep on its own (readout, legend, toolbar, rail, status, overlays, settings
// check), as after every pointer move.
void BM_RegionSync(benchmark::State& state) {
  Chart ch(1600, 900, 5'000, false);
  auto& m = ch.panel->model();
  std::size_t i = 0;
  for (auto _ : state) {
    m.hovered_bar = 4'800 + i++ % 180;
    ch.panel->sync_now();
  }
}
BENCHMARK(BM_RegionSync)->Unit(benchmark::kMicrosecond);

void BM_EightChartsMemory(benchmark::State& state) {
  for (auto _ : state) {
    qt_testing::app();
    // The first chart of the process also loads fonts, styles and the platform's buffers.
    const bool live = state.range(0) == 2;
    { Chart warm(900, 600, 5'000, state.range(0) != 0, nullptr, {}, live); }
    QApplication::processEvents();
    // The charts sit in one window, as panels of a workspace do (one back buffer for all).
    QWidget window;
    window.resize(3600, 1200);
    window.show();
    QApplication::processEvents();
    const double before = rss_mb();
    std::vector<std::unique_ptr<Chart>> charts;
    for (int i = 0; i < 8; ++i)
      charts.push_back(std::make_unique<Chart>(900, 600, 5'000, state.range(0) != 0, &window,
                                               QPoint(i % 4 * 900, i / 4 * 600), live));
    for (auto& c : charts) c->settle();
    state.counters["added_MB"] = rss_mb() - before;
    // The window hidden (its tab left): the charts let go of their images. The allocator keeps
    // freed pages until asked to give them back.
    window.hide();
    for (auto& c : charts) c->settle();
    malloc_trim(0);
    state.counters["hidden_MB"] = rss_mb() - before;
  }
  state.SetLabel("target: added_MB < 80 MB");
}
// Argument 1: full stores; 2: the same on live bars (the current minute, which the volume pane
// projects); 0: empty stores. Run one per process (freed memory stays with it):
//   --benchmark_filter=Memory/0
BENCHMARK(BM_EightChartsMemory)->Arg(1)->Arg(2)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenClose100(benchmark::State& state) {
  for (auto _ : state) {
    { Chart warm(900, 600, 5'000, true); }
    QApplication::processEvents();
    const double before = rss_mb();
    for (int i = 0; i < 100; ++i) {
      Chart c(900, 600, 5'000, true);
      c.settle();
    }
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    state.counters["retained_MB"] = rss_mb() - before;
  }
  state.SetLabel("target: < 5 MB");
}
BENCHMARK(BM_OpenClose100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
