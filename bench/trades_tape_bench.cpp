// Market panels under load: the trades tape fed 2,000 trades a second from the loopback server
// through the trades stream (main-thread share, apply time per batch, repaints per frame,
// memory), a paint of 80 tape rows, a liquidation insert into a full store, and the
// observed-positions list of 800 addresses of 10 positions built, sorted and painted.
//
// QM_TAPE_BENCH_SECONDS sets the length of the streamed run (default 30).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/liquidations_data.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/position_panel_view.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <testkit/ws_server.hpp>

namespace tp = quillmarch::trades_panel;

namespace {

// User plus system time of the calling thread alone (RUSAGE_THREAD). Called on the main thread
// before and after a run, the difference leaves out what other threads in the process spend, such
// as those serving the socket.
double thread_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages, so it is multiplied by the page size.
// With 4,096-byte pages, 25,600 resident pages give 100 MiB.
double rss_mib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Builds one trades message of n trades with consecutive ids from first_tid. Side, size and time
// all derive from the id: id 21 is odd, so its side is "B", its size 0.021000 and its time 21 ms
// after the base. The price is the same for every trade.
std::string frame(std::uint64_t first_tid, int n) {
  std::string s = R"({"channel":"trades","data":[)";
  for (int i = 0; i < n; ++i) {
    const std::uint64_t tid = first_tid + static_cast<std::uint64_t>(i);
    if (i) s += ',';
    s += R"({"coin":"BTC","side":")" + std::string(tid % 2 ? "B" : "A") + R"(","px":"64000.5","sz":")" +
         std::to_string(0.001 * static_cast<double>(tid % 5000)) + R"(","time":)" +
         std::to_string(1'700'000'000'000 + tid) + R"(,"tid":)" + std::to_string(tid) + R"(,"users":[]})";
  }
  return s + "]}";
}

// Counts the wake-ups the tape applies and times each.
struct TimedSource : tp::TradesSource {
  // The source that does the work; it must be set before trades() is called, since the call is
  // forwarded to it untested.
  std::shared_ptr<tp::TradesSource> inner;
  std::vector<double> apply_us;      // wall time (includes being preempted on a busy machine)
  std::vector<double> apply_cpu_us;  // the main thread's own time
  // Counts messages, not wake-ups: one batch can carry several. The streamed run compares this
  // with the number of frames sent to know when it has received everything.
  std::size_t messages = 0;
  tp::TaskHandle trades(const std::string& coin, Sink sink) override {
    // The wrapper captures this, so the TimedSource must outlive the subscription it hands out. It
    // adds up the batch size first, because the batch is moved into the real sink afterwards.
    return inner->trades(coin, [this, sink = std::move(sink)](std::vector<tp::TradesMsg> batch) {
      messages += batch.size();
      QElapsedTimer t;
      t.start();
      timespec c0{}, c1{};
      // The CPU clock is read innermost, right around the sink call, so the timer set-up and the
      // vector appends stay out of that figure.
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      sink(std::move(batch));
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      apply_us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
      apply_cpu_us.push_back((c1.tv_sec - c0.tv_sec) * 1e6 + (c1.tv_nsec - c0.tv_nsec) / 1e3);
    });
  }
};

// Watches the canvas from outside. Returning false lets each event go on to the widget, so
// counting doesn't stop it from painting.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_TapeStreamed(benchmark::State& state) {
  qt_testing::app();
  const char* env = std::getenv("QM_TAPE_BENCH_SECONDS");
  // A value that isn't a number reads as 0 through atoi and is raised to 1, so the run has at
  // least 100 frames.
  const int seconds = env ? std::max(1, std::atoi(env)) : 30;
  // 100 frames a second of 20 trades each make the 2,000 trades a second; the default 30 seconds
  // give 3,000 frames.
  constexpr int kPerFrame = 20, kFramesPerSecond = 100;
  const int frames = seconds * kFramesPerSecond;
  for (auto _ : state) {
    testkit::WsServer server;
    testkit::WsScript script;
    // Nothing is streamed until the client has sent one message, so no frame goes out ahead of it.
    // Frame 0 then holds ids 1 to 20, frame 1 ids 21 to 40, and so on: no id repeats across the
    // run.
    script.wait_for_messages(1);
    for (int f = 0; f < frames; ++f)
      script.send_text(frame(static_cast<std::uint64_t>(f) * kPerFrame + 1, kPerFrame))
          .pause(std::chrono::milliseconds(1000 / kFramesPerSecond));
    server.script(0, std::move(script));
    // The endpoints are process-wide settings, so they are pointed at the loopback server before
    // the live source and the view exist, and put back at the end of the iteration.
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
    auto source = std::make_shared<TimedSource>();
    // Work handed to this function is queued to the application object's thread and runs only
    // while an event loop does, which is why the run needs loop.exec() below.
    source->inner = tp::live_source(
        [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); });
    // The sound callback does nothing, so cues add no cost. The view is declared after the source
    // and is therefore destroyed before it.
    tp::TradesPanelView view(source, [](quillmarch::sound::CueKind, std::uint8_t) {});
    view.resize(420, 600);
    view.show();
    PaintCounter counter;
    view.row_list()->canvas()->installEventFilter(&counter);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = thread_cpu_s();
    double rss_early = 0;
    // The event loop sleeps between wake-ups, as the program's does; a check every 100 ms ends it.
    QEventLoop loop;
    QTimer check;
    // 0 means the early reading is not taken yet. It is taken at the first tick past 5 seconds, so
    // a run that ends sooner reports 0. The loop ends once one message per frame has arrived, or
    // 10 seconds past the planned length: after 40 seconds for a 30-second run, so that lost
    // frames cannot hang it.
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (rss_early == 0 && wall.elapsed() > 5000) rss_early = rss_mib();
      if (source->messages >= static_cast<std::size_t>(frames) || wall.elapsed() > (seconds + 10) * 1000) loop.quit();
    });
    check.start(100);
    loop.exec();
    const double cpu = thread_cpu_s() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;
    // Sorted copies are used for the percentiles. The index is cut to a whole number: 3,000
    // samples give 0.99 * 2,999 = 2,969.01, so element 2,969. An empty list reports 0 instead of
    // being indexed.
    auto us = source->apply_us;
    std::sort(us.begin(), us.end());
    const double p99 = us.empty() ? 0 : us[static_cast<std::size_t>(0.99 * (us.size() - 1))];
    // Share of one core: 1.5 s of CPU over 30 s of wall time gives 5.
    state.counters["main_thread_pct"] = 100.0 * cpu / elapsed;
    state.counters["apply_p99_us"] = p99;
    state.counters["apply_p50_us"] = us.empty() ? 0 : us[us.size() / 2];
    auto cpu_us = source->apply_cpu_us;
    std::sort(cpu_us.begin(), cpu_us.end());
    state.counters["apply_cpu_p99_us"] =
        cpu_us.empty() ? 0 : cpu_us[static_cast<std::size_t>(0.99 * (cpu_us.size() - 1))];
    state.counters["apply_cpu_p50_us"] = cpu_us.empty() ? 0 : cpu_us[cpu_us.size() / 2];
    // Fewer wake-ups than frames means that some batches carried more than one message.
    state.counters["wakeups"] = static_cast<double>(us.size());
    state.counters["frames"] = static_cast<double>(source->messages);
    state.counters["paints"] = counter.paints;
    state.counters["rss_early_mib"] = rss_early;
    state.counters["rss_end_mib"] = rss_mib();
    hl_common::reset_endpoints();
  }
  state.SetLabel("target: main thread under 10 % of a core, at most one repaint a frame, memory flat");
}
// One iteration is already the whole stream. Wall time is used because the main thread sleeps for
// much of it.
BENCHMARK(BM_TapeStreamed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One wake-up of 20 new trades into a full tape, with its row rebuild.
void BM_TapeApplyBatch(benchmark::State& state) {
  qt_testing::app();
  // Keeps the sink the view subscribes with, so the benchmark can call it directly with no network
  // or event loop. The handle it returns is a placeholder that owns no task.
  struct Source : tp::TradesSource {
    Sink sink;
    tp::TaskHandle trades(const std::string&, Sink s) override {
      sink = std::move(s);
      return std::make_shared<int>();
    }
  };
  auto source = std::make_shared<Source>();
  tp::TradesPanelView view(source, [](quillmarch::sound::CueKind, std::uint8_t) {});
  std::uint64_t tid = 1;
  // The id counter lives outside the lambda and keeps growing, so each batch holds 20 ids the tape
  // has not seen before.
  const auto batch = [&] {
    std::vector<hl_wss_trades::Trade> trades;
    for (int i = 0; i < 20; ++i, ++tid)
      trades.push_back({"BTC", tid % 2 ? "B" : "A", "64000.5", "0.25", 1'700'000'000'000 + tid, tid, "", {}});
    return std::vector<tp::TradesMsg>{tp::TradesMsg{"BTC", std::move(trades)}};
  };
  // Puts 100 trades, ids 1 to 100, into the tape before timing starts. The sink must already be
  // set here, which relies on the view having subscribed while it was being built.
  for (int i = 0; i < 5; ++i) source->sink(batch());
  for (auto _ : state) {
    state.PauseTiming();
    // Building the strings of a batch is kept out of the timing; only the sink call is measured.
    auto b = batch();
    state.ResumeTiming();
    source->sink(std::move(b));
  }
  state.SetLabel("target: p99 under 50 us a batch");
}
BENCHMARK(BM_TapeApplyBatch)->Unit(benchmark::kMicrosecond);

void BM_TapePaint80Rows(benchmark::State& state) {
  qt_testing::app();
  struct Source : tp::TradesSource {
    Sink sink;
    tp::TaskHandle trades(const std::string&, Sink s) override {
      sink = std::move(s);
      return std::make_shared<int>();
    }
  };
  auto source = std::make_shared<Source>();
  tp::TradesPanelView view(source, [](quillmarch::sound::CueKind, std::uint8_t) {});
  // 80 rows of 18 px make 1,440 px, and 200 px more are left for the rest of the panel. The canvas
  // is then resized to exactly the 80 rows.
  view.resize(420, 80 * 18 + 200);
  std::vector<hl_wss_trades::Trade> trades;
  for (std::uint64_t t = 1; t <= 80; ++t)
    trades.push_back({"BTC", t % 2 ? "B" : "A", "64000.5", std::to_string(t * 0.5), 1'700'000'000'000 + t, t, "", {}});
  source->sink({tp::TradesMsg{"BTC", trades}});
  QWidget* canvas = view.row_list()->canvas();
  canvas->resize(420, 80 * 18);
  QImage img(canvas->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    // Empty render flags leave out the window background and child widgets that the default flags
    // would draw, so the time is the canvas's own painting.
    canvas->render(&img, QPoint(), QRegion(canvas->rect()), QWidget::RenderFlags());
  }
  // Shows how many rows the last paint drew; a figure under 80 would mean that the time is for
  // less work than the name says.
  state.counters["rows_painted"] = view.row_list()->last_painted();
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_TapePaint80Rows)->Unit(benchmark::kMicrosecond);

void BM_LiqInsertIntoFullStore(benchmark::State& state) {
  namespace ld = quillmarch::liquidations_data;
  ld::LiqStore store;
  std::uint64_t time = 1'700'000'000'000;
  auto make = [&](std::uint64_t i) {
    ld::LiqRow r;
    // 38 zeros and a two-digit number from 10 to 99 always make 40 digits. The addresses repeat
    // every 90 rows, by which time the row time has moved on by 900 seconds.
    r.user = "0x" + std::string(38, '0') + std::to_string(10 + i % 90);
    r.coin = "BTC";
    r.px = "64000";
    r.time = time + i * 10'000;  // 10 s apart: never merged
    r.notional = 50'000;
    return r;
  };
  // The same counter fills the store and then feeds the timed loop, so every timed row is later
  // than all those stored before it.
  std::uint64_t i = 0;
  for (; i < ld::LiqStore::kMaxRows; ++i) store.insert(make(i));
  for (auto _ : state) {
    state.PauseTiming();
    auto r = make(i++);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.insert(std::move(r)));
  }
  state.SetLabel("target: under 20 us");
}
BENCHMARK(BM_LiqInsertIntoFullStore)->Unit(benchmark::kMicrosecond);

void BM_ObservedListBuildSortPaint(benchmark::State& state) {
  qt_testing::app();
  namespace pp = quillmarch::position_panel;
  namespace pi = quillmarch::position_index;
  struct Source : pp::PosSource {
    Sink sink;
    pp::TaskHandle index(Sink s) override {
      sink = std::move(s);
      return std::make_shared<int>();
    }
  };
  auto source = std::make_shared<Source>();
  pp::PositionPanelView view(source);
  view.resize(640, 600);
  std::vector<pp::IndexMsg> msgs;
  for (int a = 0; a < 800; ++a) {
    std::vector<pi::ObservedPosition> ps;
    for (int k = 0; k < 10; ++k) {
      pi::ObservedPosition p;
      p.address = "0x" + std::to_string(1'000'000 + a) + std::string(32, 'a');
      p.coin = "C" + std::to_string(k);
      p.size = k % 2 ? 1 : -1;
      // The two multipliers scatter the values so that the sort doesn't get its input in order:
      // a=1, k=0 gives 8,919, while a=0, k=1 gives 105,729. The largest product sum, 7,269,842,
      // fits an int.
      p.position_value = 1000.0 + ((a * 7919 + k * 104729) % 1'000'000);
      p.liquidation_px = 1.5 * k;
      p.leverage = 10;
      ps.push_back(std::move(p));
    }
    // Braces evaluate from left to right, so the address is read from the first position before
    // the vector is moved away. The count runs from 1 to 800, the last message being 800 of 800.
    msgs.push_back(pi::Address{ps.front().address, std::move(ps), static_cast<std::size_t>(a + 1), 800});
  }
  // All 800 addresses go in as one batch before timing; the loop then measures only the rebuild
  // and the paint of this unchanging set.
  source->sink(std::move(msgs));
  QWidget* canvas = view.row_list()->canvas();
  QImage img(640, 600, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.sync();  // the list rebuilt from the map, sorted, cut and turned into row values
    img.fill(Qt::transparent);
    canvas->render(&img, QPoint(), QRegion(0, 0, 640, 600), QWidget::RenderFlags());
  }
  state.counters["rows"] = static_cast<double>(view.row_views().size());
  state.SetLabel("target: under 3 ms");
}
BENCHMARK(BM_ObservedListBuildSortPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
