// Depth heat map under load. Live: one paint of the heat-map canvas at 1200 × 800 from a full
// live store (720 frames of 20 levels a side, 2,000 trades) for the 60 s and 180 s spans, once
// with the picture rendered again every paint and once with the cached picture and a moving
// pointer; and a new sample every 250 ms with the paint after it (the picture rendered again
// for the moved view). Replay of one recorded hour (3,600 frames at 1 a second, 50,000 trades): entering,
// scrubbing first to last in 300 moves (seek, rebuild, paint) and a 16× playback tick. Each
// reports its p99 and the resident memory before and after.
//
// Run offscreen (QT_QPA_PLATFORM=offscreen), pinned to one core (taskset -c N) for steady figures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/dom_heatmap_panel.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <testkit/temp_dir.hpp>

namespace dh = quillmarch::dom_heatmap_panel;
namespace hr = quillmarch::dom_heatmap_render;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

double rss_mib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1];
}

// Runs `step` and adds its wall time in milliseconds to `ms`.
template <class Step>
void time_into(std::vector<double>& ms, Step&& step) {
  const auto t0 = std::chrono::steady_clock::now();
  step();
  ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

void report_times(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["median_ms"] = percentile(ms, 0.5);
}

class BenchHost : public dh::HeatmapHost {
 public:
  std::int64_t now = kNow;
  void repaint() override {}
  std::int64_t now_ms() override { return now; }
  dh::TaskHandle every(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
};

class NoSources : public dh::HeatmapSources {
 public:
  dh::TaskHandle book(const std::string&, BookSink) override { return nullptr; }
  dh::TaskHandle trades(const std::string&, TradesSink) override { return nullptr; }
};

std::vector<hl_depth_heatmap::PriceLevel> side(double best, double step, int seq) {
  std::vector<hl_depth_heatmap::PriceLevel> out;
  for (int i = 0; i < 20; ++i) out.push_back({best + step * i, 1.0 + ((seq * 7 + i * 13) % 50)});
  return out;
}

// One paint of the canvas into the image, as the chart area paints it.
void paint(dh::DomHeatmapPanel& m, QImage& img, const hr::Env& env) {
  img.fill(Qt::black);
  QPainter p(&img);
  quillmarch::kline_render::QPainterSink sink(p);
  const auto f = m.frame();
  const auto in = m.paint_input(f);
  hr::paint_heatmap(sink, env, in, {0, 0, static_cast<float>(img.width()), static_cast<float>(img.height())},
                    [&p](hr::SpritePicture& pic, quillmarch::kline_render::RectF r) {
                      if (!pic.native)
                        pic.native = std::make_shared<QImage>(
                            static_cast<const uchar*>(pic.bgra.data()), static_cast<int>(pic.width),
                            static_cast<int>(pic.height), static_cast<qsizetype>(pic.width) * 4, QImage::Format_ARGB32);
                      p.drawImage(QRectF(r.x, r.y, r.w, r.h), *static_cast<const QImage*>(pic.native.get()));
                    });
}

hr::Env bench_env() {
  const auto e = quillmarch::kline_render::current_env();
  return {e.colours, e.text};
}

std::shared_ptr<dh::DomHeatmapPanel> live_panel(std::shared_ptr<BenchHost> host) {
  auto m = dh::DomHeatmapPanel::create(host, std::make_shared<NoSources>());
  m->store = std::make_shared<hr::Guarded<hl_depth_heatmap::HeatmapStore>>(0.1, 250, 180'000);
  for (int i = 0; i < 720; ++i) {
    const double mid = 65'000 + 5 * std::sin(i / 40.0);
    m->store->value.push_snapshot(kNow - (719 - i) * 250, side(mid - 0.05, -0.1, i), side(mid + 0.05, 0.1, i));
  }
  for (int i = 0; i < 2000; ++i)
    m->trades->value.push({kNow - 180'000 + i * 90, 65'000.0 + (i % 20) * 0.1, 0.01 + (i % 97) * 0.05, i % 2 == 0});
  m->book->value = hr::Book{side(64'999.95, -0.1, 1), side(65'000.05, 0.1, 1)};
  m->has_data = true;
  m->seen_version = m->store->value.pushes();
  *m->chart_bounds = {0, 0, 1200 - 72 - 152, 800 - 18};
  return m;
}

// The live panel over a span, painted once into the bench's 1200 x 800 image.
struct LiveRig {
  explicit LiveRig(std::int64_t span_ms) {
    m->span_ms = span_ms;
    paint(*m, img, env);
  }
  void paint_once() { paint(*m, img, env); }
  bool app_made = (qt_testing::app(), true);  // before the panel and its image
  std::shared_ptr<BenchHost> host = std::make_shared<BenchHost>();
  std::shared_ptr<dh::DomHeatmapPanel> m = live_panel(host);
  QImage img{1200, 800, QImage::Format_ARGB32_Premultiplied};
  hr::Env env = bench_env();
};

void BM_LivePaint(benchmark::State& state) {
  const bool cached = state.range(1) != 0;
  LiveRig rig(state.range(0));
  auto& m = rig.m;
  const double rss0 = rss_mib();
  std::vector<double> ms;
  int step = 0;
  for (auto _ : state) {
    if (cached)
      m->hover = hr::PointF{100.0f + static_cast<float>(step % 800), 300.0f + static_cast<float>(step % 200)};
    else
      m->sprite_cache->reset();
    ++step;
    time_into(ms, [&] { rig.paint_once(); });
  }
  report_times(state, ms);
  state.counters["rss_growth_mib"] = rss_mib() - rss0;
  state.SetLabel(cached ? "target: p99 under 4 ms (cached picture)"
                        : "target: p99 under 12 ms (picture rendered again)");
}
BENCHMARK(BM_LivePaint)
    ->ArgsProduct({{60'000, 180'000}, {0, 1}})
    ->ArgNames({"span", "cached"})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

// The live panel as the window runs it: a sample every 250 ms, and the paint after it, whose
// picture is rendered again for the new sample and the view moved on by one bucket.
void BM_LiveSample(benchmark::State& state) {
  LiveRig rig(state.range(0));
  auto& m = rig.m;
  auto& host = rig.host;
  std::vector<double> ms;
  int step = 0;
  for (auto _ : state) {
    host->now += 250;
    ++step;
    const double mid = 65'000 + 5 * std::sin(step / 40.0);
    {
      std::lock_guard lock(m->store->mutex);
      m->store->value.push_snapshot(host->now, side(mid - 0.05, -0.1, step), side(mid + 0.05, 0.1, step));
    }
    time_into(ms, [&] { rig.paint_once(); });
  }
  report_times(state, ms);
}
BENCHMARK(BM_LiveSample)->Arg(60'000)->Arg(180'000)->ArgName("span")->Iterations(1000)->Unit(benchmark::kMillisecond);

// One recorded hour of BTC at one frame a second with 50,000 trades.
struct Recording {
  testkit::TempDir dir{"qm-heatmap-bench"};
  std::int64_t first = kNow - 3'600'000;
  Recording() {
    auto db = quillmarch::depth_store::DepthDb::open_at(dir / "depth.db");
    if (!db) std::abort();
    std::vector<std::pair<std::string, quillmarch::depth_store::DepthFrame>> frames;
    for (int i = 0; i < 3600; ++i) {
      quillmarch::depth_store::DepthFrame f;
      f.ts_ms = first + i * 1000;
      f.tick_size = 0.1;
      const double mid = 65'000 + 20 * std::sin(i / 300.0);
      f.mid = mid;
      f.bids = side(mid - 0.05, -0.1, i);
      f.asks = side(mid + 0.05, 0.1, i);
      frames.emplace_back("BTC", std::move(f));
    }
    if (!db->insert_batch(frames)) std::abort();
    std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> trades;
    for (int i = 0; i < 50'000; ++i) {
      quillmarch::depth_store::TradeIngest t;
      t.tid = i + 1;
      t.ts_ms = first + static_cast<std::int64_t>(i) * 72;
      t.px = 65'000 + (i % 40) * 0.1;
      t.sz = 0.01 + (i % 97) * 0.05;
      t.buy = i % 2 == 0;
      trades.emplace_back("BTC", t);
    }
    if (!db->insert_trades(trades)) std::abort();
  }
  static Recording& get() {
    static Recording r;
    return r;
  }
};

std::shared_ptr<dh::DomHeatmapPanel> replay_panel(std::shared_ptr<BenchHost> host) {
  dh::PanelOptions opts;
  opts.depth_db = Recording::get().dir / "depth.db";
  auto m = dh::DomHeatmapPanel::create(host, std::make_shared<NoSources>(), opts);
  *m->chart_bounds = {0, 0, 1200 - 72 - 152, 800 - 18};
  return m;
}

void BM_ReplayEnter(benchmark::State& state) {
  qt_testing::app();
  auto host = std::make_shared<BenchHost>();
  auto m = replay_panel(host);
  std::vector<double> ms;
  for (auto _ : state) {
    time_into(ms, [&] { m->toggle_replay(); });
    if (!m->replay) state.SkipWithError("no replay");
    m->toggle_replay();
  }
  report_times(state, ms);
  state.SetLabel("target: under 200 ms");
}
BENCHMARK(BM_ReplayEnter)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReplayScrub(benchmark::State& state) {
  qt_testing::app();
  auto host = std::make_shared<BenchHost>();
  auto m = replay_panel(host);
  m->toggle_replay();
  QImage img(1200, 800, QImage::Format_ARGB32_Premultiplied);
  const auto env = bench_env();
  *m->scrub_bounds = {0, 300};
  const double rss0 = rss_mib();
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i <= 300; ++i) {
      time_into(ms, [&] {
        if (i == 0)
          m->scrub_press(0);
        else
          m->scrub_move(static_cast<float>(i), true);
        paint(*m, img, env);
      });
    }
    m->scrub_release();
  }
  report_times(state, ms);
  state.counters["rss_growth_mib"] = rss_mib() - rss0;
  state.SetLabel("target: p99 under 25 ms a step, memory flat");
}
BENCHMARK(BM_ReplayScrub)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Replay16xTick(benchmark::State& state) {
  qt_testing::app();
  auto host = std::make_shared<BenchHost>();
  auto m = replay_panel(host);
  m->toggle_replay();
  m->replay->speed = 16;
  std::vector<double> ms;
  for (auto _ : state) {
    if (!m->replay->playing) m->toggle_play();  // from the start again at the end
    time_into(ms, [&] { m->advance_replay(); });
  }
  report_times(state, ms);
  state.SetLabel("target: under 10 ms");
}
BENCHMARK(BM_Replay16xTick)->Iterations(900)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
