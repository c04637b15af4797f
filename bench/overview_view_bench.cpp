// The overview panel's view on a wallet of 100,000 fills over 40 coins with 2,000 rounds:
// building one frame (the heat map's counting included), painting the whole panel into an image
// of 1280 x 1000 (median and 99th percentile), and the repaints of an idle panel whose history
// is synced over 10 s (none expected: only the backfilling chip animates).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/overview/frame.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "smart_money_bench_wallet.hpp"

namespace {

using smart_money_bench::coin_name;
using smart_money_bench::fill_of;
using smart_money_bench::kCoins;
using smart_money_bench::kSpotCoins;

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace ov = quillmarch::smart_money::overview;
namespace ap = quillmarch::smart_money::address_prefs;
using hl_common::types::Fill;

// Time in milliseconds given to the first fill. wallet() spaces the other fills from it and
// bench_now() is worked out from it too, so the data and the clock move together and the heat map
// covers the same days whenever the benchmark runs.
constexpr std::uint64_t kStart = 1'760'000'000'000;
const std::string kWallet = "0xabcdef0000000000000000000000000000000001";

// The static's initialiser runs the body once in the process, so the benchmarks that show a panel
// share one saved address book.
void private_config_dir() {
  static const bool done = [] {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qm-overview-bench-XXXXXX";
    // The last argument, 1, replaces a value already in the environment. This comes before
    // AddressPaths::current() is asked for, so the order of the two statements matters.
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("LOCALAPPDATA", dir, 1);
    (void)ap::save_to(ap::AddressPaths::current(), {data::SmartAddress::make(kWallet, "bench")}, kWallet);
    return true;
  }();
  (void)done;
}

// Fills a minute apart over about 70 days, so the heat map has many busy days.
const data::SmartMoneySnapshot& wallet() {
  // Built on the first call and kept. Callers reach it before their timed loop, so building
  // 100,000 fills does not enter the figures.
  static const data::SmartMoneySnapshot s = [] {
    std::vector<Fill> fills;
    fills.reserve(100'000);
    // Fills come in pairs on one coin, the flag true and then false: fills 0 and 1 go to coin 0,
    // fills 2 and 3 to coin 1. With 40 coins, coin 0 comes round again at fill 80, which gives
    // each coin 1,250 pairs.
    for (std::uint64_t i = 0; i < 100'000; ++i)
      fills.push_back(fill_of(i + 1, static_cast<int>((i / 2) % kCoins), i % 2 == 0, kStart + i * 60'000));
    auto snap = data::snapshot_from_cached_fills(kWallet, "bench", fills, false);
    for (int i = 0; i < kCoins; ++i) {
      data::PositionSnapshot p;
      p.coin = coin_name(i);
      p.size = 1;
      p.entry_px = 100;
      p.position_value = 101;
      snap.positions[p.coin] = p;
      // The last kSpotCoins coins keep their fills and get a position like the others, but lose
      // their entry in orders_by_coin, so the frame also meets coins that have no orders there.
      if (i >= kCoins - kSpotCoins) snap.orders_by_coin.erase(p.coin);
    }
    snap.perp_dexes = {""};
    // Runs after the positions and orders have been edited, so what it derives is based on the
    // final ones. The cut of the rounds follows it, as nothing later here rebuilds them.
    data::rebuild_snapshot_analytics(snap);
    // Only ever shortens the list: without the test, resize would pad a shorter one with empty
    // rounds.
    if (snap.rounds.size() > 2000) snap.rounds.resize(2000);
    // BM_IdleSyncedRepaints depends on this state, because a panel still backfilling animates its
    // chip and would repaint.
    snap.history_state = data::kHistoryComplete;
    return snap;
  }();
  return s;
}

// kStart plus 100,000 minutes, or 1,766,000,000,000: one minute after the time of the last fill,
// which is at kStart plus 99,999 minutes.
std::int64_t bench_now() { return static_cast<std::int64_t>(kStart + 100'000ULL * 60'000); }

void BM_BuildFrame(benchmark::State& state) {
  const auto& s = wallet();
  ov::OverviewPanelState st;
  st.address = kWallet;
  st.note = "bench";
  st.addresses = {data::SmartAddress::make(kWallet, "bench")};
  st.collapsed = false;
  const ov::DayNumber today = ov::today_of(bench_now());
  // The frame is also destroyed inside the loop, so the time covers building and freeing it.
  for (auto _ : state) {
    auto f = ov::build_frame(st, &s, today);
    benchmark::DoNotOptimize(f);
  }
  state.counters["fills"] = static_cast<double>(s.fills.size());
  // The sizes really used are reported beside the time; the rounds, for one, are capped at 2,000
  // but could be fewer.
  state.counters["rounds"] = static_cast<double>(s.rounds.size());
  state.counters["cards"] = static_cast<double>(s.coin_summaries.size());
  state.SetLabel("target: under 8 ms");
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMillisecond);

// The frame's parts on their own: the heat map (every order, fill and round counted), the
// cards, the rounds list.
void BM_FrameParts(benchmark::State& state) {
  const auto& s = wallet();
  ov::OverviewPanelState st;
  st.address = kWallet;
  const ov::DayNumber today = ov::today_of(bench_now());
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(ov::heat_map(s, std::nullopt, std::nullopt, today)); break;
      case 1: benchmark::DoNotOptimize(ov::coin_cards(s, st)); break;
      default: benchmark::DoNotOptimize(ov::rounds_view(s, std::nullopt, std::nullopt)); break;
    }
  }
}
// Registers three separate results, one for each part: 0 is the heat map, 1 the cards, and 2 falls
// to the switch's default, the rounds list.
BENCHMARK(BM_FrameParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A panel showing the wallet, its snapshot delivered through the fake engine.
std::unique_ptr<ov::SmartMoneyOverviewView> shown_panel() {
  // Qt needs the application object before any widget is constructed, so this comes first. The
  // address book and the icon source are also set up before the panel exists.
  qt_testing::app();
  private_config_dir();
  // Icons from a closed loopback port: the panel asks for its coins' logos, and a benchmark
  // reaches no outside host.
  cdn_symbol_icons::source::SourceOptions icons;
  icons.base_url = "http://127.0.0.1:9";
  quillmarch::market_logo::detail::reset_for_tests(icons);
  ov::OverviewSources src;
  // The message is already in the channel when the receiver is returned, so no fetching thread is
  // needed. The explicit move is there because a structured binding is not moved implicitly on
  // return.
  src.fetch = [](const std::string& address, const std::string&, const auto&, bool) {
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::SnapshotMessage>();
    tx.send({address, wallet()});
    return std::move(rx);
  };
  // Holds a sender for each subscription until the process ends. Otherwise the last one would go
  // when the lambda returns; this way the stream stays open and simply carries no update.
  static std::vector<live::UpdateSender> streams;
  src.subscribe = [](const std::string&, const std::vector<std::string>&, auto) {
    auto [tx, rx] = ::channel::unbounded<live::SharedUpdate>();
    streams.push_back(tx);
    return std::move(rx);
  };
  src.baseline_activity = [](const data::SmartMoneySnapshot&) {};
  src.observe_live_update = [](const std::string&, const live::LiveUpdate&) {};
  // A clock that stands still at the end of the wallet's data, so the panel's current day cannot
  // change during a run.
  src.wall_ms = [] { return bench_now(); };
  auto panel = std::make_unique<ov::SmartMoneyOverviewView>(src);
  panel->resize(1280, 1000);
  panel->show();
  QElapsedTimer t;
  // The snapshot reaches the model through the event loop, so events are processed until it is
  // there, for at most 30 s.
  t.start();
  while (!panel->model().snapshot() && t.elapsed() < 30'000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Further rounds let work queued by the snapshot's arrival, such as layout and first paints,
  // finish before a caller starts measuring.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  return panel;
}

void BM_PaintPanel(benchmark::State& state) {
  auto panel = shown_panel();
  QImage image(1280, 1000, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) {
    // Each iteration is timed separately because the library's own figure is a mean, from which no
    // median or percentile can be taken.
    const auto t0 = std::chrono::steady_clock::now();
    // render() is called with DrawChildren alone, which leaves out the panel's window background,
    // so the image is filled first or the previous frame would show through. The fill counts in
    // the time.
    image.fill(quillmarch::palette::panel_bg());
    {
      // The inner block ends the painter before the clock is read, so finishing the painting is
      // included.
      QPainter p(&image);
      panel->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(image.bits());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With the 200 iterations set below, the index is 200 * 99 / 100 = 198, the second slowest
    // frame; the median is entry 100.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  // When the variable names a file, the last frame painted is saved there, after the samples have
  // been taken.
  if (const char* shot = std::getenv("QM_OVERVIEW_BENCH_SHOT")) image.save(QString::fromUtf8(shot));
  state.SetLabel("target: median under 16 ms, p99 stated");
}
BENCHMARK(BM_PaintPanel)->Unit(benchmark::kMillisecond)->Iterations(200);

// Counts the paint events every widget of the panel receives.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  // Returning false lets the event go on to its widget, so counting does not suppress the
  // painting.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_IdleSyncedRepaints(benchmark::State& state) {
  auto panel = shown_panel();
  // Declared after the panel and so destroyed before it; Qt drops a destroyed object from the
  // filters of the widgets it watched.
  PaintCounter counter;
  // A filter sees only events sent to the object it is installed on. findChildren goes through all
  // levels but leaves out the panel itself, which is added on the next line.
  for (auto* w : panel->findChildren<QWidget*>()) w->installEventFilter(&counter);
  panel->installEventFilter(&counter);
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10'000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  state.counters["paints_in_10s"] = counter.paints;
  state.SetLabel("target: no repaint over 10 s");
}
// One iteration, because the count is not reset between iterations and would otherwise cover more
// than the 10 s its name states.
BENCHMARK(BM_IdleSyncedRepaints)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
