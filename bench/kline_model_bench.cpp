// The chart model's per-frame work: the indicator set and session VWAP over 5,000 and
// 100,000 bars, one frame's view mappings, framing a time range and a burst of wheel steps;
// and a batch of live trades into the chart's order-flow stores, with the heap allocations it
// makes per trade (this program's operator new counts them).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_indicators.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/kline_vwap.hpp>

#include "counting_new.hpp"
#include "quiet_chart_feeds.hpp"

namespace {

using quillmarch::kline_data::KlineBar;
namespace kp = quillmarch::kline_panel;
namespace ki = quillmarch::kline_indicators;

constexpr std::int64_t kMinute = 60'000;

std::vector<KlineBar> walk(std::size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<double> step(0, 0.5);
  std::vector<KlineBar> bars;
  bars.reserve(n);
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    price += step(rng);
    bars.push_back({static_cast<std::int64_t>(i) * kMinute, open, std::max(open, price) + 0.1,
                    std::min(open, price) - 0.1, price, 1 + std::abs(step(rng))});
  }
  return bars;
}

struct NullHost : kp::ChartHost {
  int frames = 0;
  void request_next_frame(std::function<void()>) override { ++frames; }
  void repaint() override {}
  kp::TaskHandle start_timer(std::int64_t, std::function<void()>) override { return nullptr; }
  std::int64_t wall_ms() override { return 0; }
  std::int64_t monotonic_ms() override { return 0; }
};

struct NullStores : kp::ChartStores {
  quillmarch::kline_cvd::CvdStore load_cvd(std::string_view, std::int64_t) override { return {}; }
  quillmarch::chart_tape::TapeStore load_tape(std::string_view, std::int64_t) override { return {}; }
  quillmarch::chart_book::LiquidityStore load_liquidity(std::string_view) override { return {}; }
  quillmarch::kline_oi::OiStore load_oi(std::string_view) override { return {}; }
  void save_cvd(std::string_view, quillmarch::kline_cvd::CvdStore&) override {}
  void save_tape(std::string_view, const quillmarch::chart_tape::TapeStore&) override {}
  void save_liquidity(std::string_view, const quillmarch::chart_book::LiquidityStore&) override {}
  void save_oi(std::string_view, quillmarch::kline_oi::OiStore&) override {}
  std::vector<quillmarch::kline_draw::Drawing> load_drawings(std::string_view) override { return {}; }
};

// The chart's cache keeps its series and recomputes into them: no fresh memory per candle.
void BM_IndicatorSetAndVwap(benchmark::State& state) {
  const auto bars = walk(static_cast<std::size_t>(state.range(0)));
  std::vector<double> closes;
  for (const auto& b : bars) closes.push_back(b.close);
  ki::IndicatorSet set;
  quillmarch::kline_vwap::VwapBands vwap;
  const std::size_t periods[4] = {7, 25, 99, 200};
  for (auto _ : state) {
    ki::indicator_set(closes, std::span<const std::size_t, 4>(periods), set);
    benchmark::DoNotOptimize(quillmarch::kline_vwap::session_vwap(bars, kMinute, vwap));
    benchmark::DoNotOptimize(set);
  }
  state.SetLabel("target: under 3 ms at 100,000 bars, 0.2 ms at 5,000");
}
BENCHMARK(BM_IndicatorSetAndVwap)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The same returning fresh series each time.
void BM_IndicatorSetAndVwapFresh(benchmark::State& state) {
  const auto bars = walk(static_cast<std::size_t>(state.range(0)));
  std::vector<double> closes;
  for (const auto& b : bars) closes.push_back(b.close);
  const std::size_t periods[4] = {7, 25, 99, 200};
  for (auto _ : state) {
    ki::IndicatorSet set;
    for (int i = 0; i < 4; ++i) set.ma[i] = ki::sma_series(closes, periods[i]);
    auto macd = ki::macd_series(closes, 12, 26, 9);
    set.rsi = ki::rsi_series(closes, 14);
    auto vwap = quillmarch::kline_vwap::session_vwap(bars, kMinute);
    benchmark::DoNotOptimize(set);
    benchmark::DoNotOptimize(macd);
    benchmark::DoNotOptimize(vwap);
  }
}
BENCHMARK(BM_IndicatorSetAndVwapFresh)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

struct Panel {
  NullHost host;
  chart_feeds_testing::QuietChartFeeds history;
  NullStores stores;
  kp::KlinePanel panel{host, history, stores, "BTC", "1m"};
  Panel() {
    panel.candles = std::make_shared<const std::vector<KlineBar>>(walk(100'000));
    panel.price_range = kp::PriceRange{90, 110};
    panel.chart_bounds = kp::Bounds{0, 0, 1600, 900};
    panel.pin_to_latest();
  }
};

// One frame's view work: clamp, the axes (with the pane layout), the hovered bar and an anchor.
void BM_FrameViewWork(benchmark::State& state) {
  Panel p;
  const kp::Bounds bounds = *p.panel.chart_bounds;
  float x = 400;
  for (auto _ : state) {
    p.panel.sync_discrete_view();
    auto axes = p.panel.axes(bounds);
    auto hovered = p.panel.hovered_bar_at(x);
    auto anchor = p.panel.anchor_at(bounds, x, 300);
    benchmark::DoNotOptimize(axes);
    benchmark::DoNotOptimize(hovered);
    benchmark::DoNotOptimize(anchor);
    x = x > 1400 ? 60 : x + 1;
  }
  state.SetLabel("target: under 2 us, no allocation");
}
BENCHMARK(BM_FrameViewWork)->Unit(benchmark::kNanosecond);

void BM_SetVisibleWindowAround(benchmark::State& state) {
  Panel p;
  std::int64_t t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.panel.set_visible_window_around(t, t + 120 * kMinute));
    t = (t + 7919 * kMinute) % (100'000 * kMinute);
  }
  state.SetLabel("target: under 5 us on 100,000 bars");
}
BENCHMARK(BM_SetVisibleWindowAround)->Unit(benchmark::kNanosecond);

// 10,000 wheel steps before the next frame: numbers only, one next-frame request.
void BM_WheelBurst(benchmark::State& state) {
  Panel p;
  for (auto _ : state) {
    p.host.frames = 0;
    for (int i = 0; i < 10'000; ++i)
      p.panel.apply_and_queue_scroll_frame(
          {{800, 300}, i % 2 ? 3.0f : -3.0f, i % 3 ? 10.0f : -10.0f, i % 2 == 0, false});
    p.panel.frame_queued = false;  // the frame ran
    if (p.host.frames != 1) state.SkipWithError("more than one next-frame request");
  }
  state.SetLabel("target: 10,000 steps under 1 ms, one next frame asked");
}
BENCHMARK(BM_WheelBurst)->Unit(benchmark::kMicrosecond);

// A live candle on a 100,000-bar series: in place when only the panel holds the list, one
// copy when a painter holds it.
void BM_LiveUpdate(benchmark::State& state) {
  Panel p;
  const bool held = state.range(0) != 0;
  p.panel.apply("BTC", "1m", kp::CandleSnapshot{*p.panel.candles, 0});
  KlineBar last = p.panel.candles->back();
  for (auto _ : state) {
    kp::Bars painter;
    if (held) painter = p.panel.candles;
    last.close += 0.01;
    p.panel.apply("BTC", "1m", kp::CandleUpdate{{last}});
    benchmark::DoNotOptimize(painter);
  }
  state.SetLabel("target: O(1) when no painter holds the list, one copy when one does");
}
BENCHMARK(BM_LiveUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// One feed message of 20 trades into a chart whose tape window is full (2,000 notionals): the
// volume-delta and tape stores' ingest, the threshold asked per trade, the minute's coverage.
void BM_ApplyTrades(benchmark::State& state) {
  Panel p;
  std::mt19937 rng(11);
  std::vector<hl_wss_trades::Trade> batch(20);
  std::uint64_t tid = 0;
  const auto refill = [&] {
    for (auto& t : batch) {
      t.coin = "BTC";
      t.side = rng() % 2 ? "B" : "A";
      t.px = std::to_string(100 + static_cast<int>(rng() % 50)) + ".5";
      t.sz = rng() % 20 == 0 ? "40" : "0.25";
      t.time = 1'700'000'000'000ULL;
      t.tid = ++tid;
    }
  };
  for (int i = 0; i < 150; ++i) {  // the window full, the store past its first minute
    refill();
    p.panel.apply_trades("BTC", batch);
  }
  std::uint64_t allocations = 0, trades = 0;
  for (auto _ : state) {
    for (auto& t : batch) t.tid = ++tid;
    const std::uint64_t before = bench_alloc::count.load(std::memory_order_relaxed);
    p.panel.apply_trades("BTC", batch);
    allocations += bench_alloc::count.load(std::memory_order_relaxed) - before;
    trades += batch.size();
  }
  state.counters["allocs_per_trade"] = static_cast<double>(allocations) / static_cast<double>(trades);
  state.SetItemsProcessed(static_cast<std::int64_t>(trades));
  state.SetLabel("20 trades a message; target: no allocation per trade");
}
BENCHMARK(BM_ApplyTrades)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
