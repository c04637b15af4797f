// The positions panel's frame on one core, offscreen, at 1600 x 900: a fills list of 100,000
// rows of thirteen cells repainted after each three-row scroll step (the drawn rows move, only
// those coming into view are built and painted) and repainted whole; one step of the track
// hold with its repaint (a page is the view less 24 px, so nearly every row is new); opening
// the date calendar in the history toolbar (the popup restyled, shown and painted with its
// shadow), as it was left and after another range was picked, and the open calendar moved on
// by a month; and a repaint of the panel when nothing changed, for an empty wallet and, on the
// fills and positions tabs, for a wallet of 100,000 fills, 20,000 rounds and 5,000 historical
// orders (the state handed to the frame and the paint that follows; the body comes from the
// body cache, and of a list only the rows in view are ever built). p50 and p99 per step.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>

#include "../apps/quillmarch/smart_money/positions_view/src/body_view.hpp"
#include "../apps/quillmarch/smart_money/positions_view/src/frame_view.hpp"
#include "../apps/quillmarch/smart_money/positions_view/src/virtual_list.hpp"
#include "pin.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace ap = quillmarch::smart_money::address_prefs;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

QApplication& app() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return qt_testing::app();
}

// A fills row as the fills table will have it: thirteen cells, the last flexible.
std::size_t rows_built = 0;

pos::RowLook fill_row(std::size_t i) {
  ++rows_built;
  pos::RowLook r;
  r.name = "sm-fill-order-row";
  r.clickable = true;
  r.cells = {pos::text_cell("03-07 09:05", pos::Tone::Muted, 96),
             pos::text_cell(i % 3 ? "BTC" : "ETH", pos::Tone::Text, 82),
             pos::text_cell(i % 2 ? "买入" : "卖出", i % 2 ? pos::Tone::Up : pos::Tone::Down, 56),
             pos::text_cell("97,512.5000", pos::Tone::Text, 96),
             pos::text_cell("0.0150 BTC", pos::Tone::Text, 110),
             pos::text_cell("1,462.69", pos::Tone::Text, 96),
             pos::text_cell(i % 5 ? "+12.40" : "-3.10", i % 5 ? pos::Tone::Up : pos::Tone::Down, 86),
             pos::text_cell("0.6581", pos::Tone::Muted, 78),
             pos::text_cell("是", pos::Tone::Muted, 56),
             pos::text_cell(std::to_string(1'000'000 + i), pos::Tone::Muted, 110),
             pos::text_cell("Close Long", pos::Tone::Text, 96),
             pos::text_cell("-", pos::Tone::Muted, 64),
             pos::flexible_text_cell("0x" + std::to_string(0xabcdef00 + i), pos::Tone::Muted, 120)};
  return r;
}

struct ListFixture {
  std::unique_ptr<pos::VirtualList> list;
  QImage image{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
  ListFixture() {
    app();
    list = std::make_unique<pos::VirtualList>("fills");
    list->set_rows(100'000, pos::kRowHeightPx, fill_row);
    list->resize(kWidth, kHeight);
    list->show();
    QApplication::processEvents();
  }
  // Through the caller's painter, as the backing store's paint would: no scratch image.
  void repaint() {
    QPainter painter(&image);
    list->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
};

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// A scroll step as the window shows it: the drawn rows move, the rows coming into view, the
// scrollbar and the indicator strip are painted (the update is flushed at once).
void BM_FillsListRepaintAfterScrollStep(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  ListFixture f;
  std::vector<double> ms;
  double offset = 0;
  rows_built = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    offset = offset > 2'000'000 ? 0 : offset + 3 * pos::kRowHeightPx;
    f.list->set_offset(offset);
    QApplication::sendPostedEvents(f.list.get(), QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["rows_built_per_step"] =
      static_cast<double>(rows_built) / static_cast<double>(std::max<std::size_t>(ms.size(), 1));
  report_percentiles(state, ms);
  state.SetLabel("target: p99 under 2 ms");
}
BENCHMARK(BM_FillsListRepaintAfterScrollStep)->Unit(benchmark::kMillisecond);

// Every row in view painted again (a resize, a skin change, new rows).
void BM_FillsListFullRepaint(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  ListFixture f;
  std::vector<double> ms;
  double offset = 0;
  for (auto _ : state) {
    offset = offset > 2'000'000 ? 0 : offset + 3 * pos::kRowHeightPx;
    f.list->set_offset(offset);
    const auto t0 = Clock::now();
    f.repaint();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["rows_painted"] = static_cast<double>(f.list->painted_rows());
  report_percentiles(state, ms);
}
BENCHMARK(BM_FillsListFullRepaint)->Unit(benchmark::kMillisecond);

// One repeat of the hold: the timer's callback pages the list once, then the list repaints.
void BM_TrackHoldStep(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  ListFixture f;
  std::function<void()> pending;
  f.list->enable_track_hold([&pending](std::uint64_t, std::function<void()> fn) {
    pending = std::move(fn);
    return std::make_shared<int>(0);
  });
  std::vector<double> ms;
  const auto press = [&] {
    f.list->set_offset(0);
    QWidget* target = f.list->childAt(QPoint(kWidth - 3, kHeight - 4));
    if (!target) target = f.list.get();
    QMouseEvent local(QEvent::MouseButtonPress, target->mapFrom(f.list.get(), QPointF(kWidth - 3, kHeight - 4)),
                      f.list->mapToGlobal(QPointF(kWidth - 3, kHeight - 4)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &local);
  };
  press();
  for (auto _ : state) {
    if (!pending) {
      state.PauseTiming();
      press();
      state.ResumeTiming();
    }
    const auto t0 = Clock::now();
    auto fn = std::move(pending);
    pending = nullptr;
    fn();
    QApplication::sendPostedEvents(f.list.get(), QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report_percentiles(state, ms);
  state.SetLabel("target: under 1 ms of main-thread work");
}
BENCHMARK(BM_TrackHoldStep)->Unit(benchmark::kMillisecond);

namespace data = quillmarch::smart_money::data;

// A long-lived wallet: 100,000 fills over ten coins and two years, 20,000 rounds, 5,000
// historical orders and ten open positions.
data::SmartMoneySnapshot big_wallet(const std::string& address) {
  constexpr std::uint64_t kEnd = 1'700'000'000'000;
  constexpr std::uint64_t kSpan = 2ULL * 365 * 86'400'000;
  data::SmartMoneySnapshot s;
  s.address = address;
  s.perp_dexes = {""};
  const char* coins[] = {"BTC", "ETH", "SOL", "HYPE", "ARB", "DOGE", "AVAX", "LINK", "SUI", "INJ"};
  for (std::size_t c = 0; c < 10; ++c) {
    data::PositionSnapshot p;
    p.coin = coins[c];
    p.size = c % 2 ? 1.5 : -2.25;
    p.entry_px = 100 + c;
    p.mark_px = 101 + c;
    p.position_value = 150 + c;
    p.unrealized_pnl = c % 3 ? 4.5 : -2;
    p.funding_rate = 0.0001;
    p.leverage_value = 10 + c;
    p.liquidation_px = 50 + c;
    p.margin_used = 15;
    s.positions[p.coin] = p;
  }
  for (std::uint64_t i = 0; i < 100'000; ++i) {
    data::CompactFill f;
    f.coin = coins[i % 10];
    f.side = i % 2 ? "B" : "A";
    f.dir = i % 2 ? "Open Long" : "Close Long";
    f.time_ms = kEnd - kSpan + kSpan * i / 100'000;
    f.px = 100 + static_cast<double>(i % 97);
    f.sz = 0.5 + static_cast<double>(i % 7);
    f.start_position = static_cast<double>(i % 11);
    f.closed_pnl = i % 2 ? 0 : 1.25;
    f.fee = 0.02;
    f.oid = 1'000'000 + i / 3;
    f.tid = 5'000'000 + i;
    f.crossed = i % 4 == 0;
    s.fill_ids.insert(f.tid);
    s.fills.emplace(f.tid, std::move(f));
  }
  data::reindex_fills_by_coin(s);
  s.raw_fill_count = 100'000;
  s.account.first_order_ms = kEnd - kSpan;
  s.account.last_order_ms = kEnd;
  s.rounds.reserve(20'000);
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    data::RoundTrip r;
    r.coin = coins[i % 10];
    r.opened_at_ms = kEnd - kSpan + kSpan * i / 20'000;
    r.closed_at_ms = *r.opened_at_ms + 3'600'000;
    r.size = 2;
    r.entry_px = 100;
    r.exit_px = 101;
    r.entry_notional = 200;
    r.pnl = i % 3 ? 2 : -1;
    r.fees = 0.1;
    r.fill_count = 5;
    r.order_count = 2;
    r.order_ids = {1'000'000 + i * 5 / 3, 1'000'001 + i * 5 / 3};
    r.is_long = i % 2 == 0;
    s.rounds.push_back(std::move(r));
  }
  s.rounds.edit().back().closed_at_ms.reset();
  s.rounds.edit().back().is_open = true;
  for (std::uint64_t i = 0; i < 5'000; ++i) {
    data::SmartHistoricalOrder o;
    o.coin = coins[i % 10];
    o.side_label = i % 2 ? "买入" : "卖出";
    o.type_label = i % 5 ? "限价" : "市价";
    o.status_label = "完全成交";
    o.order_time_ms = o.time_ms = kEnd - kSpan + kSpan * i / 5'000;
    o.oid = 1'000'000 + i * 20;
    o.size = 1;
    o.price = 100;
    s.historical_orders.push_back(std::move(o));
  }
  return s;
}

// A positions panel on the fills tab with a loaded (empty) wallet and the Custom range.
struct PanelFixture {
  std::filesystem::path dir;
  std::vector<::channel::Sender<quillmarch::smart_money::SnapshotMessage>> fetches;
  std::vector<quillmarch::smart_money::live::UpdateSender> streams;
  std::unique_ptr<pos::SmartMoneyPositionsPanel> panel;
  explicit PanelFixture(bool big = false) {
    app();
    char tmpl[] = "/tmp/qm-positions-frame-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    const std::string wallet = "0x2222222222222222222222222222222222222222";
    (void)ap::save_to(dir / "book.json", {quillmarch::smart_money::data::SmartAddress::make(wallet, "two")}, wallet);
    pos::PanelSources s;
    s.book_path = dir / "book.json";
    s.fetch = [this](const std::string&, const std::string&, const auto&, bool) {
      auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::SnapshotMessage>();
      fetches.push_back(tx);
      return std::move(rx);
    };
    s.subscribe = [this](const std::string&, const std::vector<std::string>&, auto) {
      auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
      streams.push_back(tx);
      return std::move(rx);
    };
    panel = std::make_unique<pos::SmartMoneyPositionsPanel>(s);
    panel->resize(kWidth, kHeight);
    panel->show();
    qt_testing::wait_until([&] { return !fetches.empty(); });
    quillmarch::smart_money::data::SmartMoneySnapshot snap;
    snap.address = wallet;
    snap.perp_dexes = {""};
    if (big) snap = big_wallet(wallet);
    fetches.back().send({wallet, std::move(snap)});
    qt_testing::wait_until([&] { return panel->model().state().load_state == pos::PositionsLoadState::Loaded; });
    panel->model().select_tab(pos::SmartMoneyTab::Fills);
    if (!big) panel->model().set_time_range(pos::PositionsTimeRange::Custom);
    QApplication::processEvents();
  }
  ~PanelFixture() {
    panel.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Counts the paints of the calendar's popup window.
struct PaintCounter : QObject {
  std::size_t paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Opens the calendar and paints it (the window's expose and the updates handled at once); ms
// taken. The popup's paints are counted, so that a run shows the paint was inside.
double open_calendar(pos::SmartMoneyPositionsPanel& panel) {
  const auto t0 = Clock::now();
  panel.model().toggle_date_calendar();  // opens: the popup is shown
  QApplication::processEvents();         // exposed and painted
  QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Openings of the calendar as it was left; the counter `first_open_ms` is the panel's first
// opening, which makes the popup's widgets and its shadow.
void BM_OpenDateCalendar(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  PanelFixture f;
  PaintCounter counter;
  f.panel->findChild<QWidget*>("sm-date-range-picker-popup")->installEventFilter(&counter);
  const double first = open_calendar(*f.panel);
  f.panel->model().toggle_date_calendar();
  QApplication::processEvents();
  std::vector<double> ms;
  std::size_t paints = 0;
  for (auto _ : state) {
    const std::size_t before = counter.paints;
    ms.push_back(open_calendar(*f.panel));
    paints += counter.paints - before;
    state.PauseTiming();
    f.panel->model().toggle_date_calendar();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["first_open_ms"] = first;
  state.counters["popup_paints_per_opening"] =
      static_cast<double>(paints) / static_cast<double>(std::max<std::size_t>(ms.size(), 1));
  report_percentiles(state, ms);
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_OpenDateCalendar)->Unit(benchmark::kMillisecond);

// Openings after another range was picked each time (the last 7 or 90 days): other months,
// titles and inks.
void BM_OpenDateCalendarAfterAnotherRange(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  PanelFixture f;
  const auto presets = pos::calendar_presets(f.panel->model().today());
  std::vector<double> ms;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& preset = presets[n++ % 2 == 0 ? 0 : 2];
    f.panel->model().select_calendar_preset(preset.start, preset.end);
    QApplication::processEvents();
    state.ResumeTiming();
    ms.push_back(open_calendar(*f.panel));
    state.PauseTiming();
    f.panel->model().toggle_date_calendar();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  report_percentiles(state, ms);
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_OpenDateCalendarAfterAnotherRange)->Unit(benchmark::kMillisecond);

// The open calendar moved on by a month (the next-month button): both grids show other days,
// restyled and painted (the updates flushed at once).
void BM_CalendarNextMonth(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  PanelFixture f;
  (void)open_calendar(*f.panel);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.panel->model().move_date_calendar(1);
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_CalendarNextMonth)->Unit(benchmark::kMillisecond);

void BM_PanelRepaintNothingChanged(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  PanelFixture f;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.panel->show_state();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report_percentiles(state, ms);
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_PanelRepaintNothingChanged)->Unit(benchmark::kMicrosecond);

// The big wallet on a tab: the state handed to the frame again with nothing changed, and the
// paint that follows (flushed at once). Counters: bodies built per repaint (0: the cache's),
// the first table's rows and how many of them the tab's first paint built.
void repaint_big_wallet(benchmark::State& state, pos::SmartMoneyTab tab) {
  bench_pin::pin_to_one_core();
  PanelFixture f(true);
  f.panel->model().select_tab(tab);
  QApplication::processEvents();
  double rows = 0, built = 0;
  const auto drawn = f.panel->frame().body_view().tables();
  if (!drawn.empty() && drawn.front().rows) {
    pos::VirtualList* list = drawn.front().rows;
    list->repaint();
    rows = static_cast<double>(list->row_count());
    built = static_cast<double>(list->painted_rows());
  }
  const std::uint64_t bodies = f.panel->frame().body_cache().builds();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.panel->show_state();
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["bodies_built_per_repaint"] = static_cast<double>(f.panel->frame().body_cache().builds() - bodies) /
                                               static_cast<double>(std::max<std::size_t>(ms.size(), 1));
  state.counters["rows_in_list"] = rows;
  state.counters["rows_built_on_first_paint"] = built;
  report_percentiles(state, ms);
}

void BM_BigWalletRepaintNothingChangedFills(benchmark::State& state) {
  repaint_big_wallet(state, pos::SmartMoneyTab::Fills);
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_BigWalletRepaintNothingChangedFills)->Unit(benchmark::kMicrosecond);

void BM_BigWalletRepaintNothingChangedPositions(benchmark::State& state) {
  repaint_big_wallet(state, pos::SmartMoneyTab::Positions);
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_BigWalletRepaintNothingChangedPositions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
