// Footprint panel under load. Three figures:
//  - frames: 2,000 trades a second arrive in ten batches a second for 120 s of trade time on
//    top of 199 closed bars of 40 rows; every frame applies the pending batch, snapshots all 200
//    bars and paints them with the crosshair and the tooltip into a 1920×1080 image. Reported:
//    frame time p50 / p99 / max and the resident memory after the first and the last 10 s.
//    The image is cleared before each frame outside the frame time (as Qt clears a widget's
//    back buffer before its paint event); the clear is reported on its own.
//  - widget frames: the same trades into the real panel (FootprintView, offscreen) with its chart
//    canvas 1920×1080: every frame applies the batch (the model repaints the view, which takes
//    its snapshot of the visible bars) and the canvas repaints at once with the crosshair and
//    the tooltip, through Qt's widget painting into the window's back buffer.
//  - recompute: one large-trade threshold recomputation over 600,000 notionals (five busy
//    minutes).
//  - backfill: 200,000 recorded trades (one hour window) read from a depth.db on another
//    thread, then ingested on this one.
//
// Run offscreen (QT_QPA_PLATFORM=offscreen) and pinned to one core (taskset -c N).
// QM_FOOTPRINT_BENCH_FRAMES shortens or lengthens the frames run (default 1,200: 120 s of
// trades); the resident size is also reported after every minute of trade time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/footprint_panel.hpp>
#include <quillmarch/footprint_view.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <testkit/temp_dir.hpp>

namespace fp = quillmarch::footprint_panel;
namespace fd = quillmarch::footprint_data;
namespace kr = quillmarch::kline_render;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kT0 = 1'700'000'000'000 - 1'700'000'000'000 % 3'600'000;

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

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// This thread's processor time in ms: with the machine loaded, a frame's wall time also holds
// the time other programs had the core.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct BenchHost : fp::FootprintHost {
  std::int64_t now = kT0;
  void repaint() override {}
  std::int64_t now_ms() override { return now; }
  fp::TaskHandle every(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
};

struct BenchSources : fp::FootprintSources {
  FeedSink sink;
  fp::TaskHandle feed(const std::string&, fp::Timeframe, FeedSink s) override {
    sink = std::move(s);
    return std::make_shared<int>(0);
  }
  fp::TaskHandle backfill(const std::string&, std::int64_t, BackfillSink) override { return nullptr; }
};

// Price of trade i: 40 rows of tick 2 around 100,000.
// Wall and processor time of whole frames, and wall time of their paints.
void report_frames(benchmark::State& state, const std::vector<double>& frames, const std::vector<double>& frames_cpu,
                   const std::vector<double>& paints) {
  state.counters["frame_p50_ms"] = percentile(frames, 0.50);
  state.counters["frame_p99_ms"] = percentile(frames, 0.99);
  state.counters["frame_max_ms"] = percentile(frames, 1.0);
  state.counters["frame_cpu_p50_ms"] = percentile(frames_cpu, 0.50);
  state.counters["frame_cpu_p99_ms"] = percentile(frames_cpu, 0.99);
  state.counters["paint_p50_ms"] = percentile(paints, 0.50);
  state.counters["paint_p99_ms"] = percentile(paints, 0.99);
}

double price_of(std::uint64_t i) { return 100'000 + 2.0 * static_cast<double>((i * 7919) % 40); }

// 199 closed bars of 40 rows before `start`, ingested as history.
void fill_history(fp::FootprintPanel& panel, std::int64_t start, std::uint64_t& tid) {
  panel.with_store([&](fd::FootprintStore& s) {
    std::vector<fd::FootprintTrade> hist;
    for (std::int64_t b = 0; b < 199; ++b)
      for (std::uint64_t r = 0; r < 40; ++r, ++tid)
        hist.push_back({tid, kT0 + b * 60'000 + static_cast<std::int64_t>(r), 100'000 + 2.0 * static_cast<double>(r),
                        0.1 + static_cast<double>(r % 5), r % 2 == 0});
    s.ingest_history(hist, start);
  });
}

std::vector<hl_wss_trades::Trade> batch_at(std::int64_t time, std::uint64_t& tid) {
  std::vector<hl_wss_trades::Trade> batch(200);
  for (auto& t : batch) {
    t.coin = "BTC";
    t.side = tid % 3 == 0 ? "A" : "B";
    t.px = std::to_string(price_of(tid));
    t.sz = "0.25";
    t.time = static_cast<std::uint64_t>(time);
    t.tid = tid++;
  }
  return batch;
}

void BM_FootprintFrames(benchmark::State& state) {
  qt_testing::app();
  const auto colours = kr::skin_colours(0);
  const fp::PaintContext ctx{&colours, true, [](std::string_view k) { return std::string(k); }, fp::local_utc_offset_s};
  for (auto _ : state) {
    auto host = std::make_shared<BenchHost>();
    auto sources = std::make_shared<BenchSources>();
    auto panel = fp::FootprintPanel::create(host, sources);
    // Seed at 100,000 (tick 2) and fill 199 closed bars of 40 rows.
    sources->sink({{"BTC", fp::Timeframe::M1,
                    fp::CandlesMsg{std::vector<quillmarch::kline_data::KlineBar>{{kT0, 1e5, 1e5, 1e5, 1e5, 1}}}}});
    const std::int64_t start = kT0 + 199 * 60'000;
    host->now = start;
    std::uint64_t tid = 1;
    fill_history(*panel, start, tid);

    QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const fp::Bounds bounds{0, 0, 1920, 1080};
    std::vector<double> frames, frames_cpu, applies, snaps, paints, fills;
    double rss_first = 0;
    const char* env = std::getenv("QM_FOOTPRINT_BENCH_FRAMES");
    const int kFrames = env ? std::max(std::atoi(env), 1) : 1'200;  // 120 s at ten a second
    for (int f = 0; f < kFrames; ++f) {
      auto batch = batch_at(start + f * 100, tid);
      host->now = start + f * 100;
      // A widget's back buffer is cleared by Qt before its paint event, so the clear is not
      // part of the footprint's frame; it is timed on its own.
      const auto tf = Clock::now();
      img.fill(Qt::black);
      fills.push_back(ms_since(tf));
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      sources->sink({{"BTC", fp::Timeframe::M1, fp::TradesMsg{std::move(batch)}}});
      applies.push_back(ms_since(t0));
      const auto t1 = Clock::now();
      const auto snap = panel->snapshot(200);
      snaps.push_back(ms_since(t1));
      const auto t2 = Clock::now();
      {
        QPainter p(&img);
        kr::QPainterSink sink(p);
        fp::paint_footprint(sink, ctx, snap, fp::Timeframe::M1, bounds, std::pair{960.f, 500.f},
                            {snap.y_min, snap.y_max});
      }
      paints.push_back(ms_since(t2));
      frames.push_back(ms_since(t0));
      frames_cpu.push_back(thread_cpu_ms() - c0);
      if (f == 99) rss_first = rss_mib();
      // The resident size every minute of trade time, to show where it levels off on longer runs.
      if ((f + 1) % 600 == 0) state.counters["rss_at_" + std::to_string((f + 1) / 10) + "s_mib"] = rss_mib();
    }
    state.counters["bars"] = static_cast<double>(panel->with_store([](auto& s) { return s.bars.size(); }));
    report_frames(state, frames, frames_cpu, paints);
    state.counters["apply_p50_ms"] = percentile(applies, 0.50);
    state.counters["snapshot_p50_ms"] = percentile(snaps, 0.50);
    state.counters["clear_p50_ms"] = percentile(fills, 0.50);
    state.counters["rss_after_10s_mib"] = rss_first;
    state.counters["rss_end_mib"] = rss_mib();
  }
  state.SetLabel("target: frame_p99_ms under 8 ms, memory flat");
}
BENCHMARK(BM_FootprintFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FootprintWidgetFrames(benchmark::State& state) {
  qt_testing::app();
  static std::int64_t now = kT0;
  quillmarch::feed_runtime::set_clock([] { return now; });
  for (auto _ : state) {
    auto sources = std::make_shared<BenchSources>();
    fp::FootprintView view(sources);
    now = kT0;
    sources->sink({{"BTC", fp::Timeframe::M1,
                    fp::CandlesMsg{std::vector<quillmarch::kline_data::KlineBar>{{kT0, 1e5, 1e5, 1e5, 1e5, 1}}}}});
    const std::int64_t start = kT0 + 199 * 60'000;
    now = start;
    std::uint64_t tid = 1;
    fill_history(view.model(), start, tid);
    view.sync();
    view.resize(1920, 1200);
    view.show();
    QCoreApplication::processEvents();
    QWidget* chart = view.chart();
    // Make the canvas itself 1920×1080.
    view.resize(1920, 1200 + (1080 - chart->height()));
    QCoreApplication::processEvents();
    view.model().move(960, 500);
    std::vector<double> frames, frames_cpu, paints;
    double rss_first = 0;
    const char* env = std::getenv("QM_FOOTPRINT_BENCH_FRAMES");
    const int kFrames = env ? std::max(std::atoi(env), 1) : 1'200;
    for (int f = 0; f < kFrames; ++f) {
      auto batch = batch_at(start + f * 100, tid);
      now = start + f * 100;
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      sources->sink({{"BTC", fp::Timeframe::M1, fp::TradesMsg{std::move(batch)}}});
      const auto t1 = Clock::now();
      chart->repaint();
      paints.push_back(ms_since(t1));
      frames.push_back(ms_since(t0));
      frames_cpu.push_back(thread_cpu_ms() - c0);
      QCoreApplication::processEvents();
      if (f == 99) rss_first = rss_mib();
    }
    state.counters["canvas_w"] = chart->width();
    state.counters["canvas_h"] = chart->height();
    state.counters["visible_bars"] = static_cast<double>(view.snap().bars.size());
    report_frames(state, frames, frames_cpu, paints);
    state.counters["rss_after_10s_mib"] = rss_first;
    state.counters["rss_end_mib"] = rss_mib();
  }
  quillmarch::feed_runtime::reset_clock();
  state.SetLabel("target: frame_p99_ms under 8 ms, memory flat");
}
BENCHMARK(BM_FootprintWidgetFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ThresholdRecompute(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Five busy minutes of notionals, all inside the window; the threshold is cached until
    // 30 s of trade time have passed.
    fd::LargeTradeTracker tracker;
    for (std::uint64_t i = 0; i < 600'000; ++i)
      tracker.push_and_classify(0, 1.0 + static_cast<double>((i * 7919) % 1000));
    state.ResumeTiming();
    benchmark::DoNotOptimize(tracker.push_and_classify(fd::LargeTradeTracker::kRecomputeMs, 500));
    state.counters["window"] = static_cast<double>(tracker.window_size());
  }
}
BENCHMARK(BM_ThresholdRecompute)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Backfill200k(benchmark::State& state) {
  testkit::TempDir dir;
  const auto path = dir / "depth.db";
  const std::int64_t now = kT0 + 3'600'000;
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(path);
    std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> rows;
    rows.reserve(200'000);
    for (std::int64_t i = 0; i < 200'000; ++i)
      rows.push_back({"BTC",
                      {std::nullopt, std::nullopt, i + 1, kT0 + i * 18, 100'000 + 20.0 * static_cast<double>(i % 60),
                       0.01 + static_cast<double>(i % 7), i % 2 == 0}});
    if (!db || !db->insert_trades(rows)) {
      state.SkipWithError("could not write depth.db");
      return;
    }
  }
  for (auto _ : state) {
    std::optional<fp::BackfillResult> result;
    const auto r0 = Clock::now();
    std::thread reader([&] { result = fp::read_backfill(path, "BTC", 21'600'000, now); });
    reader.join();
    const double read_ms = ms_since(r0);
    if (!result) {
      state.SkipWithError("read failed");
      return;
    }
    fd::FootprintStore store({"BTC", 20, 500, 0.7, fd::Timeframe::H1});
    std::vector<fd::FootprintTrade> trades;
    const auto i0 = Clock::now();
    trades.reserve(result->trades.size());
    for (const auto& r : result->trades)
      trades.push_back({static_cast<std::uint64_t>(r.tid), r.ts_ms, r.px, r.sz, r.buy});
    const auto n = store.ingest_history(trades, result->now_ms);
    state.counters["ingest_ms"] = ms_since(i0);
    state.counters["read_ms_worker"] = read_ms;
    state.counters["trades"] = static_cast<double>(n);
  }
  state.SetLabel("target: ingest_ms under 50 ms on the main thread");
}
BENCHMARK(BM_Backfill200k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
