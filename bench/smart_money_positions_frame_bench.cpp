// The positions panel's frame on one core, offscreen, at 1600 x 900: a fills list of 100,000
// rows of thirteen cells repainted after each three-row scroll step (the drawn rows move, only
// those coming into view are built and painted) and repainted whole; one step of the track
// hold with its repaint (a page is the view less 24 px, so nearly every row is new); opening
// the date calendar in the history toolbar (the popup's content built, laid out, shown and
// painted); and a repaint of the panel when nothing changed. p50 and p99 per step.
#include <sched.h>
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
#include <quillmarch/smart_money/positions_panel.hpp>

#include "../apps/quillmarch/smart_money/positions_view/src/virtual_list.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace ap = quillmarch::smart_money::address_prefs;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

// The core the program starts on (pick one with taskset -c N).
void pin_to_one_core() {
  static const bool pinned = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
    return true;
  }();
  (void)pinned;
}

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
  pin_to_one_core();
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
}
BENCHMARK(BM_FillsListRepaintAfterScrollStep)->Unit(benchmark::kMillisecond);

// Every row in view painted again (a resize, a skin change, new rows).
void BM_FillsListFullRepaint(benchmark::State& state) {
  pin_to_one_core();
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
  pin_to_one_core();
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
}
BENCHMARK(BM_TrackHoldStep)->Unit(benchmark::kMillisecond);

// A positions panel on the fills tab with a loaded (empty) wallet and the Custom range.
struct PanelFixture {
  std::filesystem::path dir;
  std::vector<::channel::Sender<quillmarch::smart_money::SnapshotMessage>> fetches;
  std::vector<quillmarch::smart_money::live::UpdateSender> streams;
  std::unique_ptr<pos::SmartMoneyPositionsPanel> panel;
  PanelFixture() {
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
    fetches.back().send({wallet, std::move(snap)});
    qt_testing::wait_until([&] { return panel->model().state().load_state == pos::PositionsLoadState::Loaded; });
    panel->model().select_tab(pos::SmartMoneyTab::Fills);
    panel->model().set_time_range(pos::PositionsTimeRange::Custom);
    QApplication::processEvents();
  }
  ~PanelFixture() {
    panel.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_OpenDateCalendar(benchmark::State& state) {
  pin_to_one_core();
  PanelFixture f;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.panel->model().toggle_date_calendar();                         // opens: the popup is built, laid out and shown
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);  // and painted
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    state.PauseTiming();
    f.panel->model().toggle_date_calendar();
    QApplication::processEvents();  // the replaced content is deleted later
    state.ResumeTiming();
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_OpenDateCalendar)->Unit(benchmark::kMillisecond);

void BM_PanelRepaintNothingChanged(benchmark::State& state) {
  pin_to_one_core();
  PanelFixture f;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.panel->show_state();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_PanelRepaintNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
