// A busy trading window's canvas: 13 panels, 12 of them order books fed by 16 book streams at
// 10 updates a second each and one a trade tape at 200 trades a second, left running for a few
// seconds on the window system in use (run it under Xvfb or on the offscreen platform). What is
// measured is the process's CPU time over the wall time, in % of one core, with the panels'
// shadow as the canvas draws it (`cached`) and, beside it in the same run, with Qt's drop-shadow
// effect the panels carried before (`effect`: 24 px blur radius, 8 px down, black at 90), which
// renders and blurs the whole panel at every update, and with no shadow at all (`none`, the
// floor: what the views and the window system cost). It pins itself to the core it starts on.
// view_paints_per_s is the views' paint events a second (a variant painting fewer would look cheaper),
// and core_check_ms is the median time of a fixed check run on that core just before and just after
// each window (core_check.hpp): above its free-core time the whole run was slowed by the host.
// The `held` variants keep the core from going idle between updates (bench_core::CoreHold), so
// that the figure is the window's work on a core at its full speed, not the host's wake-ups.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_floating/widgets.hpp>

#include "core_check.hpp"
#include "pin.hpp"

namespace {

// Its figures are in % of one core: it runs on the one it starts on (Qt's thread pool too).
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The views' paint events, counted to show that the variants paint the same updates.
std::uint64_t view_paints = 0;

// A book ladder: 24 levels a side of price, size and a depth bar, drawn afresh at each update.
class BookLadder : public QWidget {
 public:
  explicit BookLadder(std::uint32_t seed) : rng_(seed) { setAutoFillBackground(false); }
  void tick() {
    mid_ += std::uniform_real_distribution<double>(-0.5, 0.5)(rng_);
    for (double& s : sizes_) s = std::uniform_real_distribution<double>(0.01, 40.0)(rng_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ++view_paints;
    QPainter p(this);
    p.fillRect(rect(), QColor(22, 25, 32));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    const int row = 15;
    const int rows = std::min<int>(height() / row, static_cast<int>(sizes_.size()));
    for (int i = 0; i < rows; ++i) {
      const bool ask = i < rows / 2;
      const double price = ask ? mid_ + (rows / 2 - i) * 0.5 : mid_ - (i - rows / 2 + 1) * 0.5;
      const double size = sizes_[static_cast<std::size_t>(i)];
      const QRect r(0, i * row, width(), row);
      const int bar = static_cast<int>(size / 40.0 * width());
      p.fillRect(QRect(width() - bar, r.top(), bar, row), ask ? QColor(120, 30, 40, 90) : QColor(30, 120, 60, 90));
      p.setPen(ask ? QColor(230, 90, 100) : QColor(90, 210, 130));
      p.drawText(r.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::number(price, 'f', 1));
      p.setPen(QColor(200, 200, 210));
      p.drawText(r.adjusted(0, 0, -6, 0), Qt::AlignVCenter | Qt::AlignRight, QString::number(size, 'f', 4));
    }
  }

 private:
  std::mt19937 rng_;
  double mid_ = 95000;
  std::array<double, 48> sizes_{};
};

// A trade tape: the latest trades first, one row each.
class TradeTape : public QWidget {
 public:
  void add(double price, double size, bool buy) {
    trades_.push_front({price, size, buy});
    if (trades_.size() > 64) trades_.pop_back();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ++view_paints;
    QPainter p(this);
    p.fillRect(rect(), QColor(22, 25, 32));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    const int row = 15;
    int y = 0;
    for (const Trade& t : trades_) {
      if (y >= height()) break;
      const QRect r(0, y, width(), row);
      p.setPen(t.buy ? QColor(90, 210, 130) : QColor(230, 90, 100));
      p.drawText(r.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::number(t.price, 'f', 1));
      p.setPen(QColor(200, 200, 210));
      p.drawText(r.adjusted(0, 0, -6, 0), Qt::AlignVCenter | Qt::AlignRight, QString::number(t.size, 'f', 4));
      y += row;
    }
  }

 private:
  struct Trade {
    double price, size;
    bool buy;
  };
  std::deque<Trade> trades_;
};

enum class Shadow { Cached, Effect, None };

struct BusyWindow {
  explicit BusyWindow(Shadow shadow) {
    const bool effect = shadow == Shadow::Effect;
    ui_floating::CanvasTheme theme;
    theme.shadow = shadow == Shadow::Cached;
    canvas = std::make_unique<ui_floating::CanvasWidget>(theme);
    canvas->canvas().cache_views = true;
    canvas->resize(1800, 1000);
    canvas->show();
    // A 5 x 3 grid less two cells: 12 books and the tape.
    for (int i = 0; i < 13; ++i) {
      ui_floating::PanelSpec s;
      s.bounds = {static_cast<float>(10 + (i % 5) * 356), static_cast<float>(10 + (i / 5) * 330), 340, 315};
      s.min_size = {200, 120};
      s.title = i == 12 ? "panel_trades" : "panel_order_book";
      s.closable = true;
      s.has_settings = true;
      QWidget* view = nullptr;
      if (i == 12) {
        tape = new TradeTape;
        view = tape;
      } else {
        books.push_back(new BookLadder(static_cast<std::uint32_t>(i + 1)));
        view = books.back();
      }
      s.view = ui_floating::wrap_view(view);
      const ui_floating::PanelId id = canvas->canvas().add(std::move(s));
      if (effect) {
        auto* frame = canvas->findChild<QWidget*>(QString("panel-%1").arg(id));
        auto* e = new QGraphicsDropShadowEffect(frame);
        e->setBlurRadius(24);
        e->setOffset(0, 8);
        e->setColor(QColor(0, 0, 0, 90));
        frame->setGraphicsEffect(e);
      }
    }
  }
  std::unique_ptr<ui_floating::CanvasWidget> canvas;
  std::vector<BookLadder*> books;
  TradeTape* tape = nullptr;
};

struct WindowRun {
  double cpu_pct = 0;
  double paints_per_s = 0;  // the views' paint events
  double core_check_ms = 0;
};

// Runs the window for `seconds`: 16 book streams at 10 Hz (streams 13..16 land on books 1..4
// a second time), 200 trades a second delivered in batches of 2 every 10 ms.
WindowRun run_window(Shadow shadow, double seconds) {
  WindowRun out;
  bench_core::CoreCheck core;
  BusyWindow w(shadow);
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<QTimer>> timers;
  for (int stream = 0; stream < 16; ++stream) {
    auto t = std::make_unique<QTimer>();
    t->setTimerType(Qt::PreciseTimer);
    t->setInterval(100);
    BookLadder* book = w.books[static_cast<std::size_t>(stream % 12)];
    QObject::connect(t.get(), &QTimer::timeout, [book] { book->tick(); });
    // Streams spread over the 100 ms.
    QTimer::singleShot(stream * 6, t.get(), [p = t.get()] { p->start(); });
    timers.push_back(std::move(t));
  }
  auto trades = std::make_unique<QTimer>();
  trades->setTimerType(Qt::PreciseTimer);
  trades->setInterval(10);
  QObject::connect(trades.get(), &QTimer::timeout, [&] {
    for (int i = 0; i < 2; ++i)
      w.tape->add(95000 + std::uniform_real_distribution<double>(-5, 5)(rng),
                  std::uniform_real_distribution<double>(0.001, 2)(rng), rng() % 2 == 0);
  });
  trades->start();
  const auto run_for = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  run_for(500);  // settle: first paints, shadows made
  core.sample();
  const double cpu0 = process_cpu_seconds();
  const std::uint64_t paints0 = view_paints;
  QElapsedTimer wall;
  wall.start();
  run_for(static_cast<int>(seconds * 1000));
  const double cpu = process_cpu_seconds() - cpu0;
  const double wall_s = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  out.cpu_pct = cpu / wall_s * 100.0;
  out.paints_per_s = static_cast<double>(view_paints - paints0) / wall_s;
  core.sample();
  out.core_check_ms = core.median_ms();
  return out;
}

// One window a run.
void BM_BusyWindow(benchmark::State& st) {
  qt_testing::app();
  const auto shadow = static_cast<Shadow>(st.range(0));
  const bool hold = st.range(1) != 0;
  WindowRun run;
  for (auto _ : st) {
    std::optional<bench_core::CoreHold> held;
    if (hold) {
      held.emplace();
      if (!held->held()) {
        st.SkipWithError("the core could not be held");
        return;
      }
    }
    run = run_window(shadow, 5.0);
  }
  st.counters["cpu_pct_of_core"] = run.cpu_pct;
  st.counters["view_paints_per_s"] = run.paints_per_s;
  st.counters["core_check_ms"] = run.core_check_ms;
  std::string label = shadow == Shadow::Cached ? "cached" : shadow == Shadow::Effect ? "effect" : "none";
  if (hold) label += ", held";
  st.SetLabel(label);
}
BENCHMARK(BM_BusyWindow)
    ->Args({static_cast<int>(Shadow::Effect), 0})
    ->Args({static_cast<int>(Shadow::Cached), 0})
    ->Args({static_cast<int>(Shadow::None), 0})
    ->Args({static_cast<int>(Shadow::Cached), 1})
    ->Args({static_cast<int>(Shadow::None), 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->Repetitions(2);

}  // namespace

BENCHMARK_MAIN();
