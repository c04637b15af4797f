// The chart canvas's frame: one frame build (and, for the widget, its paint) after each kind of
// change a live chart sees. 5,000 of 100,000 one-minute bars are shown (or 1,500 daily bars),
// with full order-flow stores (seven days of minutes) and 20,000 orders of a tracked wallet.
//   pointer-only frame   hover moved: every cache is reused            target < 1 ms
//   trade batch          a batch reaches the stores: flow series again  target < 3 ms
//   live close           indicators, TD and VWAP recomputed              target < 5 ms
//   marker grouping      the overlay is invalidated (each mark change)   target < 5 ms
//   widget hover         1920x1080 canvas, crosshair-only repaint        target p99 < 2 ms
//                        (also on a live chart, whose volume pane reads the clock)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_canvas.hpp>
#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace {

namespace kp = quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr std::int64_t kMin = 60'000;

struct Chart {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  std::unique_ptr<kp::KlinePanel> panel;
  std::mt19937_64 rng{7};

  // `live`: the host's clock is the wall clock's, so the last bar is the current one and the
  // volume pane projects it (its pane layers are painted again as the clock moves).
  Chart(const char* interval, std::size_t n, float visible, std::uint8_t style, bool compare, bool live = false) {
    if (live)
      host.wall =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    const std::int64_t now_min = host.wall / kMin * kMin;
    // Full stores: every minute of the last seven days covered, with data in each.
    auto& cvd = stores.cvd_files["BTC"];
    auto& tape = stores.tape_files["BTC"];
    auto& liq = stores.liq_files["BTC"];
    auto& oi = stores.oi_files["BTC"];
    for (std::int64_t m = now_min - 10'079 * kMin; m <= now_min; m += kMin) {
      cvd.covered.insert(m);
      cvd.buckets[m] = static_cast<double>(rng() % 100) - 50;
      tape.covered.insert(m);
      tape.buckets[m] = {static_cast<std::uint32_t>(rng() % 50), static_cast<std::uint32_t>(rng() % 50)};
      liq.covered.insert(m);
      liq.buckets[m] = {1e6, 1.1e6, 12};
      oi.buckets[m] = 1e9 + static_cast<double>(rng() % 1000);
    }
    for (int i = 0; i < 400; ++i) tape.large_trades.push_back({now_min - i * kMin, 100, 5e5, i % 2 == 0});
    panel = std::make_unique<kp::KlinePanel>(host, feeds, stores, "BTC", interval);
    const std::int64_t iv = panel->interval_ms;
    std::vector<kp::KlineBar> bars;
    bars.reserve(n);
    double p = 100;
    // A live chart's last bar opened half its interval ago (to the minute), whatever the time
    // of day: in the first tenth of a bar the projection is capped and reads no clock.
    const std::int64_t last_open = live ? now_min - iv / 2 / kMin * kMin : now_min / iv * iv;
    const std::int64_t first = last_open - static_cast<std::int64_t>(n - 1) * iv;
    for (std::size_t i = 0; i < n; ++i) {
      const double next = p + (static_cast<double>(rng() % 200) - 100) / 100;
      bars.push_back(
          {first + static_cast<std::int64_t>(i) * iv, p, std::max(p, next) + 0.3, std::min(p, next) - 0.3, next, 10});
      p = next;
    }
    const auto& sub = FakeFeeds::live(feeds.candle_subs);
    sub.sink("BTC", interval, kp::CandleSnapshot{bars, bars.front().open_time_ms});
    panel->visible_bars = visible;
    panel->pin_to_latest();
    panel->style = style;
    panel->mark_price = bars.back().close;
    if (compare) {
      panel->compare_coin = "ETH";
      auto series = std::make_shared<std::map<std::int64_t, double>>();
      for (const auto& b : bars) (*series)[b.open_time_ms] = b.close * 20;
      panel->compare_series = series;
    }
    // A wallet's 20,000 orders and 300 rounds over the shown bars.
    std::map<std::string, std::vector<quillmarch::kline_overlay::Order>> orders;
    static const char* kDirs[] = {"开多", "加仓(多)", "减仓(多)", "平多", "开空", "平空"};
    for (int i = 0; i < 20'000; ++i) {
      quillmarch::kline_overlay::Order o;
      o.coin = "BTC";
      o.time = static_cast<std::uint64_t>(bars[rng() % n].open_time_ms + static_cast<std::int64_t>(rng() % 60'000));
      o.oid = static_cast<std::uint64_t>(i);
      o.direction = kDirs[rng() % 6];
      o.px = 100 + static_cast<double>(rng() % 1000) / 100;
      o.sz = 0.1 + static_cast<double>(rng() % 100) / 10;
      orders["BTC"].push_back(std::move(o));
    }
    std::vector<quillmarch::kline_overlay::Round> rounds(300);
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      auto& r = rounds[i];
      r.coin = "BTC";
      r.opened_at_ms = static_cast<std::uint64_t>(bars[rng() % (n / 2)].open_time_ms);
      r.closed_at_ms = *r.opened_at_ms + static_cast<std::uint64_t>(iv) * (1 + rng() % 500);
      r.entry_px = 100;
      r.exit_px = 101;
      r.is_long = i % 2 == 0;
    }
    panel->set_smart_money_overlay({"0xabc", "bench", std::move(rounds), std::move(orders), std::nullopt});
    frame();  // every cache warm
  }

  std::unique_ptr<kp::ChartFrame> frame() { return panel->build_frame(panel->indicator_set(), nullptr); }
};

void BM_PointerOnlyFrame(benchmark::State& state) {
  const auto style = static_cast<std::uint8_t>(state.range(0));
  Chart ch("1m", 100'000, 5'000, style, state.range(1) != 0);
  std::size_t i = 0;
  for (auto _ : state) {
    ch.panel->hovered_bar = 95'000 + (i % 4'000);
    ch.panel->hover_point = kp::Point{100 + static_cast<float>(i % 1'000), 300};
    ++i;
    benchmark::DoNotOptimize(ch.frame());
  }
  state.SetLabel("target: under 1 ms");
}
// style 0 candles, 1 Heikin-Ashi; second argument: the compare overlay on.
BENCHMARK(BM_PointerOnlyFrame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

void BM_TradeBatchFrame(benchmark::State& state) {
  const bool daily = state.range(0) != 0;
  Chart ch(daily ? "1d" : "1m", daily ? 1'500 : 100'000, daily ? 180 : 5'000, 0, false);
  std::uint64_t tid = 1;
  for (auto _ : state) {
    std::vector<hl_wss_trades::Trade> batch;
    for (int k = 0; k < 20; ++k, ++tid)
      batch.push_back(
          {"BTC", k % 2 ? "B" : "A", "100.5", "0.3", static_cast<std::uint64_t>(ch.host.wall), tid, "", {}});
    ch.panel->apply_trades("BTC", batch);
    benchmark::DoNotOptimize(ch.frame());
  }
  state.SetLabel("target: under 3 ms");
}
BENCHMARK(BM_TradeBatchFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LiveCloseFrame(benchmark::State& state) {
  Chart ch("1m", 100'000, 5'000, 0, false);
  double d = 0;
  for (auto _ : state) {
    auto last = ch.panel->candles->back();
    last.close += (d += 0.01);
    const auto& sub = FakeFeeds::live(ch.feeds.candle_subs);
    sub.sink("BTC", "1m", kp::CandleUpdate{{last}});
    benchmark::DoNotOptimize(ch.frame());
  }
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_LiveCloseFrame)->Unit(benchmark::kMicrosecond);

void BM_MarkerGrouping(benchmark::State& state) {
  Chart ch("1m", 100'000, 5'000, 0, false);
  for (auto _ : state) {
    ch.panel->invalidate_smart_money_visuals();
    benchmark::DoNotOptimize(ch.frame());
  }
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_MarkerGrouping)->Unit(benchmark::kMicrosecond);

// The canvas filling a 1920x1080 window, shown, with its first frame flushed.
struct ShownCanvas {
  QWidget top;
  quillmarch::kline_canvas::KlineCanvas* canvas = nullptr;
  explicit ShownCanvas(kp::KlinePanel& panel) {
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas = new quillmarch::kline_canvas::KlineCanvas(panel);
    layout->addWidget(canvas);
    top.resize(1920, 1080);
    top.show();
    QApplication::processEvents();
    canvas->flush();
  }
};

// The `p` quantile of the times (the entry at that fraction of them, sorted); 0 for none.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// The widget: each iteration moves only the pointer and flushes one frame (build, crosshair
// repaint, the dirty strips handed to Qt). Reports the 99th percentile over the iterations:
// 1,000 of them, so that it is the tenth-worst move rather than the worst of a hundred; the
// first move (the first readout texts of the session) is reported on its own.
void widget_hover(benchmark::State& state, const char* interval, bool live) {
  qt_testing::app();
  Chart ch(interval, 100'000, static_cast<float>(state.range(0)), 0, false, live);
  ShownCanvas shown(*ch.panel);
  auto* canvas = shown.canvas;
  std::vector<double> ms, build_ms;
  std::size_t i = 0;
  for (auto _ : state) {
    ch.panel->hover_point = kp::Point{200 + static_cast<float>(i % 1'500), 200 + static_cast<float>(i % 500)};
    ch.panel->hovered_bar = ch.panel->hovered_bar_at(ch.panel->hover_point->x);
    ++i;
    const auto t0 = std::chrono::steady_clock::now();
    canvas->flush();
    build_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    QApplication::processEvents();  // the partial repaint itself
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["first_ms"] = ms.empty() ? 0.0 : ms.front();
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["median_ms"] = percentile(ms, 0.5);
  // The frame build and the painting into the widget's picture, without Qt's repaint.
  state.counters["flush_p99_ms"] = percentile(build_ms, 0.99);
  state.counters["flush_median_ms"] = percentile(build_ms, 0.5);
  state.counters["full_paints"] = static_cast<double>(canvas->counters().full_paints);
  state.SetLabel("target: p99_ms under 2");
}
void BM_WidgetHover(benchmark::State& state) { widget_hover(state, "1m", false); }
// The same on a live chart: the clock moves the volume pane's projection between moves. Hourly
// bars, the live one half an hour old, so that the run stays within the live bar (a minute bar
// may close during it, and then nothing projects). Its bars' volumes are equal, so the
// projection sets the pane's scale and every bar's top moves with the clock.
void BM_WidgetHoverLive(benchmark::State& state) { widget_hover(state, "1h", true); }
// Argument: bars shown (the 5,000 of the targets, and a default-width view of 180).
BENCHMARK(BM_WidgetHoverLive)->Arg(5'000)->Unit(benchmark::kMicrosecond)->Iterations(1'000);
BENCHMARK(BM_WidgetHover)->Arg(5'000)->Arg(180)->Unit(benchmark::kMicrosecond)->Iterations(1'000);

// The widget after a live close: the last bar's close moves (as each trade moves it), and the
// canvas flushes one frame (build, the kept frame made again, the dirty region handed to Qt).
// Reports the median and the 99th percentile of the flush alone and with Qt's repaint.
void BM_WidgetLiveClose(benchmark::State& state) {
  qt_testing::app();
  // Arg 1: a live chart (hourly bars, the last one half an hour old: the volume pane projects
  // it, reading the clock).
  const bool live = state.range(1) != 0;
  const char* interval = live ? "1h" : "1m";
  Chart ch(interval, 100'000, static_cast<float>(state.range(0)), 0, false, live);
  ShownCanvas shown(*ch.panel);
  auto* canvas = shown.canvas;
  std::vector<double> ms, flush_ms;
  double d = 0;
  for (auto _ : state) {
    auto last = ch.panel->candles->back();
    // A few cents up and down around the bar's own close: the price scale stays as it is.
    last.close += (d = d > 0 ? -0.02 : 0.02);
    FakeFeeds::live(ch.feeds.candle_subs).sink("BTC", interval, kp::CandleUpdate{{last}});
    const auto t0 = std::chrono::steady_clock::now();
    canvas->flush();
    flush_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    QApplication::processEvents();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["flush_median_ms"] = percentile(flush_ms, 0.5);
  state.counters["flush_p99_ms"] = percentile(flush_ms, 0.99);
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["change_paints"] = static_cast<double>(canvas->counters().change_paints);
  state.counters["full_paints"] = static_cast<double>(canvas->counters().full_paints);
}
BENCHMARK(BM_WidgetLiveClose)->Args({5'000, 0})->Args({5'000, 1})->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
