// Price alerts: one all-mids update of 500 coins against 1,000 armed alerts (reading the frame,
// the market pulse, the snapshot and the evaluation), the evaluation alone with its allocations,
// and one refresh of an alerts panel of 200 alerts and of a terminal of 2,000 entries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <hl_wss_allmids/all_mids.hpp>
#include <json_io/read.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <testkit/temp_dir.hpp>

#include "counting_new.hpp"

namespace {

namespace ad = quillmarch::alerts_data;

// A configuration directory of its own for the whole run.
const testkit::TempDir& config_dir() {
  static testkit::TempDir* dir = [] {
    auto* d = new testkit::TempDir("qm-alerts-bench");
    ::setenv("LOCALAPPDATA", d->path().c_str(), 1);
    std::filesystem::create_directories(d->path() / "quillmarch");
    return d;
  }();
  return *dir;
}

std::string coin(int i) { return "C" + std::to_string(i); }

// {"mids":{"C0":"1234.5",...}} with 500 coins.
std::string mids_frame() {
  std::string s = "{\"mids\":{";
  for (int i = 0; i < 500; ++i) {
    if (i) s += ',';
    s += "\"" + coin(i) + "\":\"" + std::to_string(1000 + i) + "." + std::to_string(i % 100) + "\"";
  }
  return s + "}}";
}

// 1,000 armed alerts over the 500 coins, none of which fires at the frame's mids: written as
// the file once and loaded, as at a start.
ad::AlertBook armed_book() {
  ad::AlertBook book;
  for (int i = 0; i < 1000; ++i) {
    const bool up = i % 2 == 0;
    ad::Alert a;
    a.id = static_cast<std::uint64_t>(i + 1);
    a.coin = coin(i % 500);
    a.op = i % 4 < 2 ? (up ? ad::AlertOp::Above : ad::AlertOp::Below)
                     : (up ? ad::AlertOp::AtOrAbove : ad::AlertOp::AtOrBelow);
    a.price = up ? 1e9 : 1;
    book.alerts.push_back(std::move(a));
  }
  book.next_id = 1000;
  return book;
}

std::filesystem::path book_file() { return config_dir().path() / "quillmarch" / "alerts.json"; }

// A store of the armed book: its file written once, then read by a new store, as at a start.
std::unique_ptr<ad::AlertStore> armed_store() {
  ad::AlertStore(book_file()).save_json(armed_book().to_json());
  return std::make_unique<ad::AlertStore>(book_file());
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_AllMidsUpdate(benchmark::State& state) {
  const auto store = armed_store();
  const std::string frame = mids_frame();
  std::vector<double> us;
  us.reserve(200'000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto mids = json_io::from_text<hl_wss_allmids::AllMids>(frame);
    store->handle_all_mids(hl_common::Network::Mainnet, mids->mids);
    benchmark::DoNotOptimize(mids);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!store->take_triggered().empty()) state.SkipWithError("an alert fired");
  report_percentiles(state, us);
  state.SetLabel("target: p99 under 300 us");
}
BENCHMARK(BM_AllMidsUpdate)->Unit(benchmark::kMicrosecond);

// The same update already read: what the engine adds to the feed's own reading.
void BM_AllMidsHandleOnly(benchmark::State& state) {
  const auto store = armed_store();
  const auto mids = json_io::from_text<hl_wss_allmids::AllMids>(mids_frame());
  std::vector<double> us;
  us.reserve(200'000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    store->handle_all_mids(hl_common::Network::Mainnet, mids->mids);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_AllMidsHandleOnly)->Unit(benchmark::kMicrosecond);

void BM_CheckNothingFires(benchmark::State& state) {
  ad::AlertBook book = armed_book();
  ad::MarketSnapshot snap;
  for (int i = 0; i < 500; ++i) snap.mids[coin(i)] = 1000 + i;
  long long allocs = 0;
  std::int64_t now = 1'700'000'000'000;
  std::vector<double> us;
  us.reserve(1'000'000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long long before = bench_alloc::count.load(std::memory_order_relaxed);
    auto fired = book.check(snap, ++now);
    allocs += bench_alloc::count.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(fired);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["allocs_per_check"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  report_percentiles(state, us);
  state.SetLabel("target: no allocation (allocs_per_check 0)");
}
BENCHMARK(BM_CheckNothingFires)->Unit(benchmark::kMicrosecond);

// One tick of the panel's own refresh timer, painted at once.
void refresh_once(QWidget* panel, QWidget* painted) {
  for (auto* timer : panel->findChildren<QTimer*>()) QMetaObject::invokeMethod(timer, "timeout");
  painted->repaint();
}

void BM_AlertsPanelRefresh200(benchmark::State& state) {
  qt_testing::app();
  // A book of its own: the 200 alerts alone.
  std::filesystem::remove(book_file());
  ad::AlertStore store(book_file());
  // A fresh book has every id free: the adds are never refused.
  for (int i = 0; i < 200; ++i)
    (void)store.add_full(coin(i), ad::AlertOp::Above, 100 + i, ad::AlertMetric::Price, std::nullopt, std::nullopt,
                         std::nullopt);
  std::unique_ptr<QWidget> panel(quillmarch::alerts_panel::make_panel({std::chrono::hours(1), {}, &store}));
  panel->resize(700, 4200);  // every row in view
  panel->show();
  auto* list = panel->findChild<QWidget*>("al-list");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    refresh_once(panel.get(), list);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_AlertsPanelRefresh200)->Unit(benchmark::kMicrosecond);

void BM_TerminalRefresh2000(benchmark::State& state) {
  qt_testing::app();
  namespace el = quillmarch::event_log;
  el::clear();
  for (int i = 0; i < 2000; ++i)
    el::push(static_cast<el::EventLevel>(i % 4), "alerts", "BTC ≥ 65000 → 触发（当前 " + std::to_string(i) + "）");
  std::unique_ptr<QWidget> panel(quillmarch::terminal_panel::make_panel({std::chrono::hours(1), {}}));
  panel->resize(700, 600);
  panel->show();
  auto* lines = panel->findChild<QWidget*>("terminal-lines");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    refresh_once(panel.get(), lines);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_TerminalRefresh2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
