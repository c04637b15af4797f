// The auxiliary panels under load.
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
#include <filesystem>
#include <string>
#include <QApplication>
#include <QScrollArea>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/markdown_panel.hpp>
#include <quillmarch/notes_data.hpp>
#include <quillmarch/web_demo_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_markdown/view.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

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
