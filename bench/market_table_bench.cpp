// The market table's hot path: a 1,000-coin fast-context update over 710 perpetual and 400
// spot rows, applied, filtered, sorted and the visible part of a 1,400 × 900 table painted.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <QImage>

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/market_table_view.hpp>
#include <ui_table/table_view.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

namespace mt = quillmarch::market_table;
namespace md = quillmarch::market_data;

md::MarketRows universe() {
  md::MarketRows rows;
  for (int i = 0; i < 710; ++i) {
    md::MarketRow r;
    r.name = i < 600 ? "C" + std::to_string(i) : "xyz:K" + std::to_string(i);
    r.provider = "vorn";
    r.mark = 1 + i;
    r.oracle = r.mark;
    r.day_volume = (i * 7919) % 1000003;
    r.open_interest = i;
    r.funding = 0.00001 * (i % 7 - 3);
    r.max_leverage = 20;
    r.sz_decimals = 2;
    rows.push_back(r);
  }
  for (int i = 0; i < 400; ++i) {
    md::MarketRow r;
    r.name = "S" + std::to_string(i) + "/USDC";
    r.kind = md::MarketKind::Spot;
    r.mark = 1;
    rows.push_back(r);
  }
  return rows;
}

struct Sources : mt::MarketTableSources {
  mt::TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) override {
    done(universe());
    return nullptr;
  }
  mt::TaskHandle market_updates(std::function<void(md::MarketWsUpdate)>, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  void invalidate_universe() override {}
  mt::TaskHandle request_icons(const std::vector<std::string>&, int, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  bool logo_loaded(std::string_view) override { return true; }
};

md::MarketWsUpdate fast_update(int round) {
  auto m = std::make_shared<md::FastAssetCtxMap>();
  for (int i = 0; i < 1000; ++i) {
    const std::string px = std::to_string(1 + i + (round % 5) * 0.01);
    (*m)["C" + std::to_string(i)].markPx = json_io::JsonValue(boost::json::value(px));
  }
  md::MarketWsUpdate u;
  u.kind = md::UpdateKind::Fast;
  u.fast = m;
  return u;
}

enum class Variant { Volume, Name, Search };

void run(benchmark::State& state, Variant variant) {
  qt_testing::app();
  static const auto dir = std::filesystem::temp_directory_path() / "qm_market_table_bench";
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  quillmarch::config::detail::reset_store_for_tests();
  mt::MarketTableView view(std::make_unique<Sources>());
  view.resize(1400, 960);
  view.render();
  auto* table = view.findChild<ui_table::TableView*>("market-table");
  table->resize(1400, 900);
  auto& model = view.model();
  if (variant == Variant::Name) model.table()->sort_requested(2, ui_table::Sort::Ascending);
  if (variant == Variant::Search) model.set_filter("c1");
  std::vector<md::MarketWsUpdate> updates;
  for (int i = 0; i < 5; ++i) updates.push_back(fast_update(i));
  QImage img(1400, 900, QImage::Format_ARGB32_Premultiplied);
  int round = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    model.apply_ws_update(updates[round++ % 5]);
    view.render();
    table->render(&img);
    benchmark::DoNotOptimize(img.constBits());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Median and p99 of single rounds, in milliseconds.
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}

void BM_UpdateSortByVolumeAndPaint(benchmark::State& s) {
  run(s, Variant::Volume);
  s.SetLabel("target: median under 4 ms on one core, p99 stated");
}
void BM_UpdateSortByNameAndPaint(benchmark::State& s) { run(s, Variant::Name); }
void BM_UpdateWithSearchAndPaint(benchmark::State& s) { run(s, Variant::Search); }

BENCHMARK(BM_UpdateSortByVolumeAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSortByNameAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateWithSearchAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
