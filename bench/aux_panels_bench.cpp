// The auxiliary panels under load. Each panel has its own section of helpers and benchmarks.
//
// News: a panel holding 1,000 items takes a realtime batch of 50 new rows (merged by id, sorted,
// the oldest dropped) and draws its frame. The news client's own throughput (rows through the
// WebSocket and the row reader) is in news_bench.
//
// Notes and the web bridge demo:
//  - notes listed: a folder of 2,000 notes read and sorted, and the notes panel's list shown
//    (listing and the rows that fit);
//  - a note shown: a 1 MB note opened by the notes panel until its first screen is laid out,
//    with the whole read and the longest hold of the UI thread as counters;
//  - a demo push: one live candle merged into 1,500 bars and the newest 240 written into the
//    page's script.
//
// Run offscreen (QT_QPA_PLATFORM=offscreen) and pinned to one core (taskset -c N).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/markdown_panel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/news_panel.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/notes_data.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/web_demo_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_markdown/view.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

// ---- news ----------------------------------------------------------------------------------

namespace news_bench {

namespace np = quillmarch::news_panel;
namespace sn = supabase_news;

// Timers and clocks moved on by hand, so a poll tick runs exactly when the benchmark says.
class HandClock final : public np::NewsHost {
 public:
  void repaint() override {}
  np::TaskHandle after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto p = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.push_back({now + delay.count(), p});
    return p;
  }
  std::int64_t monotonic_ms() override { return now; }
  std::int64_t wall_ms() override { return 1'735'700'000'000 + now; }
  void advance(std::int64_t ms) {
    now += ms;
    for (bool ran = true; ran;) {
      ran = false;
      for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].due > now) continue;
        auto fn = timers_[i].fn.lock();
        timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
        if (fn && *fn) {
          auto run = std::move(*fn);
          run();
        }
        ran = true;
        break;
      }
    }
  }
  std::int64_t now = 1'000'000;

 private:
  struct Timer {
    std::int64_t due;
    std::weak_ptr<std::function<void()>> fn;
  };
  std::vector<Timer> timers_;
};

// Pages answered at once; the realtime sender is kept for the benchmark to feed.
class BenchSource final : public np::NewsSource {
 public:
  void fetch_page(std::uint64_t, std::function<void(np::PageOutcome)> done) override {
    done(std::vector<sn::SupabaseMessage>{});
  }
  np::TaskHandle start_realtime(sn::EventSender events) override {
    sender = std::move(events);
    return std::make_shared<int>(0);
  }
  sn::EventSender sender;
};

sn::SupabaseMessage news_row(std::int64_t id) {
  static const char* kSymbols[] = {"BTC", "ETHUSDT", "SOL", "", "DOGE", "NWSBENCH"};
  sn::SupabaseMessage m;
  m.id = id;
  m.summary = "【ETF 净流入 " + std::to_string(id) + "】BTC 现货 ETF 今日净流入 3.2 亿美元，创两周新高，机构需求持续。";
  m.symbol = kSymbols[id % 6];
  m.tags = "#利好 #BTC #ETF #美股 #机构";
  m.ai_status = "done";
  char buf[40];
  const std::int64_t secs = id % 86'400;
  std::snprintf(buf, sizeof buf, "2025-01-02T%02lld:%02lld:%02lldZ", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  m.created_at = buf;
  return m;
}

void send_row(BenchSource& source, sn::SupabaseMessage row) {
  sn::RealtimeEvent event(std::in_place_type<sn::Row>, sn::Row{std::move(row)});
  source.sender.send(std::move(event));
}

void register_markets() {
  std::vector<quillmarch::market_data::MarketRow> rows;
  for (const char* coin : {"BTC", "ETH", "SOL", "DOGE"}) {
    quillmarch::market_data::MarketRow r;
    r.name = coin;
    r.provider = "vorn";
    rows.push_back(r);
  }
  // A coin only builder venues list: its cards resolve through the registry scan.
  for (int v = 0; v < 3; ++v) {
    quillmarch::market_data::MarketRow r;
    r.name = "v" + std::to_string(v) + ":NWSBENCH";
    r.provider = "v" + std::to_string(v);
    r.day_volume = 1000.0 * v;
    rows.push_back(r);
  }
  quillmarch::market_data::register_market_rows(rows);
}

// 1,000 items, then per iteration: a batch of 50 new rows through the poll, and one frame.
void BM_NewsBatchMergeSortDraw(benchmark::State& state) {
  qt_testing::app();
  register_markets();
  auto clock = std::make_shared<HandClock>();
  auto source = std::make_shared<BenchSource>();
  std::unique_ptr<quillmarch::workspace::Panel> panel(quillmarch::news_render::make_panel({source, clock}));
  panel->resize(400, 800);
  panel->show();
  auto model = quillmarch::news_render::model_of(panel.get());
  clock->advance(300);  // the first (empty) page
  std::int64_t next_id = 1;
  for (int i = 0; i < 1'000; ++i) send_row(*source, news_row(next_id++));
  clock->advance(500);
  if (model->items().size() != 1'000) state.SkipWithError("the list did not fill");
  QImage frame(panel->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<sn::SupabaseMessage> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(news_row(next_id++));
    state.ResumeTiming();
    for (auto& row : batch) send_row(*source, std::move(row));
    clock->advance(500);  // the poll takes the batch and applies it
    QPainter painter(&frame);
    panel->render(&painter);
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  if (model->items().size() != 1'000) state.SkipWithError("the list is not capped");
  state.SetItemsProcessed(state.iterations() * 50);
  state.SetLabel("target: under 8 ms");
}
BENCHMARK(BM_NewsBatchMergeSortDraw)->Unit(benchmark::kMillisecond);

}  // namespace news_bench

namespace {

// ---- notes and the web bridge demo --------------------------------------------------------

namespace nd = quillmarch::notes_data;
namespace mp = quillmarch::markdown_panel;
namespace wd = quillmarch::web_demo_panel;
namespace kd = quillmarch::kline_data;

// A notes folder of `count` notes with distinct times, and a few other files.
void fill_notes(const std::filesystem::path& dir, int count) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const auto p = dir / ("2026-03-07-笔记-" + std::to_string(i) + ".md");
    testkit::write_file(p, "# note\n");
    std::filesystem::last_write_time(p,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(count - i));
  }
  for (const char* other : {"a.txt", "b.md.tmp", "c.markdown"}) testkit::write_file(dir / other, "x");
}

void BM_NotesList2000(benchmark::State& state) {
  testkit::TempDir tmp{"qm-bench-notes"};
  fill_notes(tmp / "notes", 2000);
  for (auto _ : state) {
    auto notes = nd::list_notes(tmp / "notes");
    benchmark::DoNotOptimize(notes.data());
  }
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_NotesList2000)->Unit(benchmark::kMillisecond);

// The list toggle lists the folder again and lays out the rows; measured per showing.
void BM_NotesPanelList2000(benchmark::State& state) {
  qt_testing::app();
  testkit::TempDir tmp{"qm-bench-notes-panel"};
  fill_notes(tmp / "notes", 2000);
  mp::PanelOptions options;
  options.dir = tmp / "notes";
  mp::MarkdownPanel panel(std::move(options));
  panel.resize(480, 640);
  panel.show();
  for (auto _ : state) {
    panel.toggle_list();  // shown
    state.PauseTiming();
    panel.toggle_list();  // hidden again
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_NotesPanelList2000)->Unit(benchmark::kMillisecond);

// A note of about 1 MB in the usual shape: headings, lists, tables, code.
std::string big_note(std::size_t bytes) {
  static const std::string block =
      "## 复盘 BTC 多单\n\n"
      "入场 97,412，止损 96,800，**风险 0.5%**；加仓两次，`funding` 仍为正。\n\n"
      "- 计划：突破回踩\n- 执行：按计划\n  - [x] 止损已挂\n  - [ ] 移动止损\n\n"
      "| 币种 | 方向 | 备注 |\n|------|------|------|\n| BTC  | 多   | 42k 支撑 |\n\n"
      "> 纪律高于预测。\n\n"
      "```rust\nfn size(risk: f64, stop: f64) -> f64 { risk / stop }\n```\n\n";
  std::string out;
  while (out.size() < bytes) out += block;
  return out;
}

// The longest the event loop went without running a 1 ms timer.
class NoteStallMeter {
 public:
  NoteStallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    last_ = Clock::now();
    timer_.start();
  }
  void tick() {
    const auto now = Clock::now();
    worst_ = std::max(worst_, now - last_);
    last_ = now;
  }
  double worst_ms() const { return std::chrono::duration<double, std::milli>(worst_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  QTimer timer_;
  Clock::time_point last_;
  Clock::duration worst_{};
};

// Shown: from the open until the view's laid-out text fills the panel's first screen (the
// rest is read a slice at a time while the window stays live). The whole read and the longest
// hold of the UI thread are counters.
void BM_NoteShown1MB(benchmark::State& state) {
  qt_testing::app();
  testkit::TempDir tmp{"qm-bench-note-1mb"};
  std::filesystem::create_directories(tmp / "notes");
  const auto note = tmp / "notes" / "big.md";
  testkit::write_file(note, big_note(1 << 20));
  testkit::write_file(tmp / "notes" / "small.md", "# small\n");
  mp::PanelOptions options;
  options.dir = tmp / "notes";
  mp::MarkdownPanel panel(std::move(options));
  panel.resize(480, 800);
  panel.show();
  auto* scroll = panel.findChild<QScrollArea*>("md-scroll");
  auto settle = [&] {
    while (panel.doc_view()->reading() || panel.doc_view()->render_pending())
      QApplication::processEvents(QEventLoop::AllEvents, 1);
  };
  double all_read = 0, worst = 0;
  for (auto _ : state) {
    panel.open_path(tmp / "notes" / "small.md", false);
    settle();
    NoteStallMeter meter;
    const auto start = std::chrono::steady_clock::now();
    panel.open_path(note, false);
    const int screen = scroll->viewport()->height();
    while ((panel.doc_view()->reading() || panel.doc_view()->render_pending()) &&
           panel.doc_view()->childrenRect().bottom() < screen)
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto shown = std::chrono::steady_clock::now();
    settle();
    meter.tick();
    const auto read = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    all_read = std::max(all_read, std::chrono::duration<double, std::milli>(read - start).count());
    worst = std::max(worst, meter.worst_ms());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(note));
  state.counters["all_read_ms"] = all_read;
  state.counters["max_ui_stall_ms"] = worst;
  state.SetLabel("target: under 100 ms");
}
BENCHMARK(BM_NoteShown1MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DemoPush240(benchmark::State& state) {
  qt_testing::app();
  testkit::TempDir tmp{"qm-bench-webdemo"};
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  std::optional<channel::Sender<kd::KlineFeedMsg>> feed;
  wd::Options options;
  options.stream = [&](const std::string&) {
    auto [tx, rx] = channel::unbounded<kd::KlineFeedMsg>();
    feed = std::move(tx);
    return std::move(rx);
  };
  options.warn = [](std::string_view, std::string_view, std::string) {};
  wd::WebDemoPanel panel(nullptr, 1, std::move(options));
  std::vector<kd::KlineBar> history;
  for (int i = 0; i < 1500; ++i) {
    const double c = 97000.0 + (i % 97) * 12.5 + i * 0.01;
    history.push_back({static_cast<std::int64_t>(i) * 60000, c, c + 40.25, c - 38.5, c + 3.75, 12.345 + i});
  }
  panel.apply("1m", kd::History{history, 0});
  kd::KlineBar live = history.back();
  for (auto _ : state) {
    live.close += 0.5;
    live.volume += 0.001;
    panel.apply("1m", kd::Update{{live}});
  }
  state.counters["script_bytes"] = static_cast<double>(panel.last_push().size());
  // The pushed scripts queue for a page that never loads here; they go with the view.
  ::unsetenv("LOCALAPPDATA");
  state.SetLabel("target: under 2 ms");
}
BENCHMARK(BM_DemoPush240)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The demo's web view needs the engine's switches before the application exists.
  ui_webviews_zudiz::prepare_web_engine();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
