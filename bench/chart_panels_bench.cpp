// The Renko and tick/volume bar panels under load (run pinned to one core, e.g. taskset -c 2):
// Renko sizing and brick building over 1,500 and 100,000 candles; a tick-bar reload of 500,000
// recorded trades (the database read the worker does, and the apply on the UI thread); a
// 100-trade live batch on 500,000 held trades; a kind change on them; and each painter at
// 1200 x 700.
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/kline_renko.hpp>
#include <quillmarch/nontime_panel.hpp>
#include <quillmarch/renko_panel.hpp>
#include <testkit/temp_dir.hpp>

namespace np = quillmarch::nontime_panel;
namespace nb = quillmarch::nontime_bars;
namespace rp = quillmarch::renko_panel;
namespace kr = quillmarch::kline_render;
using quillmarch::kline_data::KlineBar;

namespace {

constexpr std::int64_t kNow = 1'700'000'040'000;
constexpr std::size_t kTrades = 500'000;

std::vector<KlineBar> walk_candles(std::size_t n) {
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0, 40);
  std::vector<KlineBar> out;
  double px = 60'000;
  for (std::size_t i = 0; i < n; ++i) {
    const double o = px;
    px += step(rng);
    out.push_back({static_cast<std::int64_t>(i) * 900'000, o, std::max(o, px) + 20, std::min(o, px) - 20, px, 3});
  }
  return out;
}

void BM_RenkoSizeAndBuild(benchmark::State& state) {
  const auto candles = walk_candles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto box = quillmarch::kline_renko::box_size(candles);
    auto bricks = quillmarch::kline_renko::build(std::span(candles).first(candles.size() - 1), *box);
    benchmark::DoNotOptimize(bricks.data());
  }
  state.SetLabel("target: under 0.2 ms at 1,500 candles, under 10 ms at 100,000");
}
BENCHMARK(BM_RenkoSizeAndBuild)->Arg(1'500)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 500,000 trades over the four hours before kNow, with one unrecorded stretch. Prices walk
// (a few dollars per bar of 100 trades) or, with `noise`, jump anywhere in a 200-dollar band so
// that every bar spans the whole plot (the painter's worst case).
std::vector<nb::Trade> recorded_trades(bool noise = false) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> band(59'900, 60'100), sz(0.001, 2);
  std::normal_distribution<double> drift(0, 0.5);
  double walk = 60'000;
  auto px = [&](std::mt19937& r) { return noise ? band(r) : (walk += drift(r)); };
  std::vector<nb::Trade> out;
  const std::int64_t from = kNow - np::kWindowMs;
  const double step = static_cast<double>(np::kWindowMs - 600'000) / kTrades;
  for (std::size_t i = 0; i < kTrades; ++i) {
    auto t = from + static_cast<std::int64_t>(static_cast<double>(i) * step);
    if (t >= from + 3'600'000) t += 600'000;  // ten unrecorded minutes after the first hour
    out.push_back({i + 1, t, px(rng), sz(rng), i % 2 == 0});
  }
  return out;
}

struct Db {
  testkit::TempDir dir;
  std::filesystem::path path = dir.path() / "depth.db";
  Db() {
    auto db = quillmarch::depth_store::DepthDb::open_at(path);
    std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> rows;
    for (const auto& t : recorded_trades())
      rows.push_back(
          {"BTC",
           {std::nullopt, std::nullopt, static_cast<std::int64_t>(t.tid), t.time_ms, t.price, t.size, t.is_buy}});
    (void)db->insert_trades(rows);
  }
};

void BM_NonTimeReadRecorded(benchmark::State& state) {
  static Db db;
  for (auto _ : state) {
    auto r = np::read_recorded(db.path, "BTC", kNow - np::kWindowMs, kNow);
    if (r.trades.size() != kTrades) state.SkipWithError("short read");
    benchmark::DoNotOptimize(r.trades.data());
  }
  state.SetLabel("target: under 1 s on the worker");
}
BENCHMARK(BM_NonTimeReadRecorded)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Host : np::NonTimeHost {
  void repaint() override {}
  std::int64_t now_ms() override { return kNow; }
  bool enrolled(const std::string&) override { return true; }
};
struct Records : np::RecordSource {
  std::function<void(np::Recorded)> done;
  np::TaskHandle load(const std::string&, std::int64_t, std::int64_t, std::function<void(np::Recorded)> d) override {
    done = std::move(d);
    return std::make_shared<int>(0);
  }
};
struct NoTrades : np::TradeSource {
  np::TaskHandle trades(const std::string&, Sink) override { return nullptr; }
};

np::Recorded recorded(bool noise = false) {
  np::Recorded r;
  r.trades = recorded_trades(noise);
  r.horizon = r.trades.front().time_ms;
  const std::int64_t from = kNow - np::kWindowMs;
  r.gaps = {{from + 3'600'000 + 60'000, from + 3'600'000 + 600'000}};
  return r;
}

// A panel holding the 500,000 recorded trades.
struct Loaded {
  std::shared_ptr<Records> records = std::make_shared<Records>();
  std::shared_ptr<np::NonTimePanel> panel =
      np::NonTimePanel::create(std::make_shared<Host>(), records, std::make_shared<NoTrades>());
  explicit Loaded(bool noise = false) { records->done(recorded(noise)); }
};

void BM_NonTimeApplyReload(benchmark::State& state) {
  const np::Recorded r = recorded();
  for (auto _ : state) {
    state.PauseTiming();
    auto records = std::make_shared<Records>();
    auto panel = np::NonTimePanel::create(std::make_shared<Host>(), records, std::make_shared<NoTrades>());
    np::Recorded copy = r;
    state.ResumeTiming();
    records->done(std::move(copy));
    benchmark::DoNotOptimize(panel->bars().closed.data());
    state.PauseTiming();
    panel.reset();
    state.ResumeTiming();
  }
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_NonTimeApplyReload)->Unit(benchmark::kMillisecond);

hl_wss_trades::Trade wire(std::uint64_t tid, std::int64_t time) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = tid % 2 ? "B" : "A";
  t.px = "60000.5";
  t.sz = "0.0125";
  t.time = static_cast<std::uint64_t>(time);
  t.tid = tid;
  return t;
}

void BM_NonTimeLiveBatch(benchmark::State& state) {
  Loaded l;
  std::uint64_t tid = 10'000'000;
  std::int64_t time = kNow;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<hl_wss_trades::Trade> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(wire(++tid, ++time));
    std::vector<np::TradesMsg> msgs;
    msgs.push_back({"BTC", std::move(batch)});
    state.ResumeTiming();
    l.panel->apply_batch(std::move(msgs));
  }
  state.counters["held"] = static_cast<double>(l.panel->held().size());
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_NonTimeLiveBatch)->Unit(benchmark::kMicrosecond)->Iterations(5'000);

void BM_NonTimeKindChange(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) l.panel->step_kind();
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_NonTimeKindChange)->Unit(benchmark::kMillisecond);

void BM_PaintBricks(benchmark::State& state) {
  qt_testing::app();
  const auto candles = walk_candles(100'000);
  const auto bricks = quillmarch::kline_renko::build(candles, 10);
  QImage image(1200, 700, QImage::Format_ARGB32_Premultiplied);
  const auto colours = kr::skin_colours(0);
  image.fill(Qt::black);  // painted over again each round: the cost is the painter's alone
  for (auto _ : state) {
    QPainter p(&image);
    kr::QPainterSink sink(p);
    rp::paint_bricks(sink, colours, bricks, true, 1, 10, {0, 0, 1200, 700});
  }
  state.counters["bricks"] = static_cast<double>(bricks.size());
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_PaintBricks)->Unit(benchmark::kMicrosecond);

void BM_PaintBars(benchmark::State& state) {
  qt_testing::app();
  Loaded l(state.range(0) == 1);
  for (int i = 0; i < 4; ++i) l.panel->step_kind();  // 100 trades a bar: 5,000 bars held, 260 shown
  QImage image(1200, 700, QImage::Format_ARGB32_Premultiplied);
  const auto colours = kr::skin_colours(0);
  image.fill(Qt::black);  // painted over again each round: the cost is the painter's alone
  for (auto _ : state) {
    QPainter p(&image);
    kr::QPainterSink sink(p);
    np::paint_bars(sink, colours, l.panel->bars(), 1, {0, 0, 1200, 700});
  }
  state.counters["bars"] = static_cast<double>(l.panel->bars().closed.size());
  state.SetLabel("target: under 1 ms");
}
// 0: walking prices; 1: every bar spanning the plot.
BENCHMARK(BM_PaintBars)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
