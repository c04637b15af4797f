// The copilot panel's widgets and the workspace grid under load: a 1 MB answer streamed in
// 20,000 pieces with repaints coalesced the way the event pump makes them, a 500-entry
// transcript repainted, a second opening of the model picker, floods of tool calls and of
// reply text through the panel's event pump, and the grid over a 4K area.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_panel_view.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/workspace_grid.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_markdown/view.hpp>

#include "counting_new.hpp"

namespace {

namespace ap = quillmarch::ai_panel;
namespace apv = quillmarch::ai_panel_view;
namespace ev = quillmarch::ai_data::event;

// A private settings directory and keychain, no credentials: no agent is started.
struct Quiet {
  Quiet() {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    ::unsetenv("DEEPSEEK_API_KEY");
    quillmarch::config::detail::reset_store_for_tests();
    quillmarch::ai_credentials::set_keychain(std::make_shared<keychain::MemoryKeychain>());
  }
  testkit::TempDir dir;
};

// The agent check answers at once; nothing else of the core is replaced.
class Ready final : public ap::PanelHost {
 public:
  explicit Ready(ap::PanelHost& base) : base_(base) {}
  ap::Task every(std::chrono::milliseconds i, std::function<bool()> t) override { return base_.every(i, std::move(t)); }
  std::function<void(std::function<void()>)> poster() override { return base_.poster(); }
  void repaint() override { base_.repaint(); }
  std::expected<std::string, std::string> mcp_config_path() override { return std::string("/nonexistent"); }
  std::unique_ptr<ap::MarkdownDoc> new_markdown_doc(const ap::MarkdownTheme& t) override {
    return base_.new_markdown_doc(t);
  }
  std::expected<void, std::string> open_url(const std::string& u) override { return base_.open_url(u); }
  void copy_text(const std::string& s) override { base_.copy_text(s); }
  void toast_success(const std::string& s) override { base_.toast_success(s); }
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> d) override {
    base_.pick_files(std::move(d));
  }
  std::string ai_trading_mode() override { return base_.ai_trading_mode(); }
  void set_ai_trading_mode(std::string_view m) override { base_.set_ai_trading_mode(m); }
  std::optional<std::string> ai_reasoning_effort() override { return base_.ai_reasoning_effort(); }
  void set_ai_reasoning_effort(std::string_view e) override { base_.set_ai_reasoning_effort(e); }
  bool ai_fast() override { return base_.ai_fast(); }
  void set_ai_fast(bool on) override { base_.set_ai_fast(on); }
  channel::Receiver<quillmarch::ai_setup::SetupEvent> spawn_detect() override {
    auto [tx, rx] = channel::unbounded<quillmarch::ai_setup::SetupEvent>();
    tx.send(quillmarch::ai_setup::SetupEvent{std::string("(override)")});
    return std::move(rx);
  }

 private:
  ap::PanelHost& base_;
};

std::unique_ptr<apv::AiPanelView> ready_view() {
  apv::Options o;
  o.wrap_host = [](ap::PanelHost& base) { return std::make_unique<Ready>(base); };
  auto v = std::make_unique<apv::AiPanelView>(std::move(o));
  v->resize(520, 900);
  v->show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  v->model().needs_credentials = false;
  return v;
}

// An answer of the usual shape: headings, paragraphs, lists, code and tables.
const std::string kAnswerBlock =
    "## Funding and open interest\n\n"
    "BTC funding stays **positive** at 0.0100% per hour while open interest rises;  \n"
    "the last three sessions show `longs` adding into strength.\n\n"
    "- Bid depth within 1%: 12.4M\n- Ask depth within 1%: 9.8M\n- Imbalance: +11.7%\n\n"
    "```python\nratio = bids / asks\nprint(round(ratio, 3))\n```\n\n"
    "| coin | price | change |\n|---|---|---|\n| BTC | 97,412.0 | +1.2% |\n| ETH | 3,611.5 | -0.4% |\n\n";

// The answer's size in KiB is the argument (1024: the 1 MB target); always 20,000 pieces.
void BM_StreamedMegabyteAnswer(benchmark::State& state) {
  qt_testing::app();
  Quiet quiet;
  const std::size_t kPieces = 20000, kBytes = static_cast<std::size_t>(state.range(0)) << 10;
  std::string text;
  while (text.size() < kBytes) text += kAnswerBlock;
  text.resize(kBytes);
  const std::size_t step = kBytes / kPieces;
  std::size_t handed = 0;
  double all_read_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto v = ready_view();
    auto& c = v->model().active_conversation();
    c.chat.apply(ev::AgentStart{});
    c.chat.apply(ev::AssistantStart{});
    std::size_t sent = 0;
    for (std::size_t i = 0; i < kPieces; ++i) {
      const std::size_t n = i + 1 == kPieces ? kBytes - sent : step;
      c.chat.apply(ev::TextDelta{text.substr(sent, n)});
      sent += n;
      v->model().host().repaint();
      // The pump wakes for a burst of pieces: a repaint per 50 pieces.
      if (i % 50 == 49) QApplication::processEvents();
    }
    c.chat.apply(ev::AgentEnd{});
    v->render_now();
    handed = v->markdown_view(0)->source().size();
    state.counters["renders"] = v->render_count();
    // Text out of sight is read once the stream has ended (or paused), a slice at a turn of
    // the event loop: the time until all of it is read is a counter, not the figure.
    state.PauseTiming();
    while (v->markdown_view(0)->reading() || v->markdown_view(0)->render_pending())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    all_read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["bytes_handed"] = static_cast<double>(handed);
  state.counters["all_read_ms"] = all_read_ms;
  state.SetLabel("target: under 2 s with bytes_handed 1 MB (1,024 KiB case)");
}
BENCHMARK(BM_StreamedMegabyteAnswer)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same stream into a Markdown view alone in a scroll area, rendered as often: what of the
// panel's figure is the view's own.
void BM_ViewAloneStreamed(benchmark::State& state) {
  qt_testing::app();
  const std::size_t kPieces = 20000, kBytes = static_cast<std::size_t>(state.range(0)) << 10;
  std::string text;
  while (text.size() < kBytes) text += kAnswerBlock;
  text.resize(kBytes);
  const std::size_t step = kBytes / kPieces;
  for (auto _ : state) {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* view = new ui_markdown::MarkdownDocView(ap::MarkdownTheme{});
    layout->addWidget(view);
    layout->addStretch();
    area.setWidget(column);
    area.resize(520, 800);
    area.show();
    // The panel hands the view what arrived since its last repaint: 50 pieces at a time.
    for (std::size_t at = 0; at < kBytes; at += 50 * step) {
      view->append(std::string_view(text).substr(at, 50 * step));
      QApplication::processEvents();
    }
    view->finish();
    QApplication::processEvents();
    benchmark::DoNotOptimize(view->source().size());
  }
}
BENCHMARK(BM_ViewAloneStreamed)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Transcript500Repaint(benchmark::State& state) {
  qt_testing::app();
  Quiet quiet;
  auto v = ready_view();
  auto& c = v->model().active_conversation();
  for (int i = 0; i < 250; ++i) {
    c.chat.push_user("question " + std::to_string(i));
    c.chat.apply(ev::AgentStart{});
    c.chat.apply(ev::AssistantStart{});
    c.chat.apply(
        ev::TextDelta{"**answer** " + std::to_string(i) + " with a `code` span and a list:\n\n- one\n- two\n"});
    c.chat.apply(ev::AgentEnd{});
  }
  v->render_now();
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  for (auto _ : state) {
    // The last answer grows by a word, as while streaming.
    c.chat.entries.back().text += " more";
    v->render_now();
  }
  state.counters["entries"] = static_cast<double>(c.chat.entries.size());
  state.SetLabel("target: under 16 ms");
}
BENCHMARK(BM_Transcript500Repaint)->Unit(benchmark::kMillisecond);

void BM_SecondPickerOpening(benchmark::State& state) {
  qt_testing::app();
  Quiet quiet;
  auto v = ready_view();
  auto* pill = v->findChild<QToolButton*>("ai-model-pill");
  pill->click();
  for (auto _ : state) {
    if (auto* m = v->findChild<QMenu*>("ai-model-popover")) m->hide();
    pill->click();
  }
  if (auto* m = v->findChild<QMenu*>("ai-model-popover")) m->hide();
  state.counters["menus_built"] = v->menu_builds();
  state.SetLabel("target: builds no menu (menus_built 0)");
}
BENCHMARK(BM_SecondPickerOpening)->Unit(benchmark::kMicrosecond);

// What the agent's flood costs the event loop: the events are queued on the panel's pump at
// once, as a reader far ahead of the window would leave them, and the loop runs until the turn
// has settled and the answer's view has read its text. The figure is the longest turn of the
// loop (what input and a quit wait for at worst); the time to settle is a counter.
struct FloodFigures {
  double longest_turn_ms = 0;
  double settled_ms = 0;
  int turns = 0;
  double rss_settled_mb = 0;
  double rss_idle_mb = 0;   // after two more seconds of the loop running idle
  int idle_busy_turns = 0;  // turns of those two seconds that found work (timers aside)
};

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

FloodFigures run_flood(const std::function<void(channel::Sender<quillmarch::ai_data::TurnEvent>&)>& send) {
  auto v = ready_view();
  auto& c = v->model().active_conversation();
  auto [tx, rx] = channel::unbounded<quillmarch::ai_data::TurnEvent>();
  v->model().start_events(c.id, std::move(rx));
  c.chat.push_user("flood");
  c.chat.running = true;  // as a submit leaves it
  tx.send(ev::AgentStart{});
  tx.send(ev::UserMessage{"flood"});
  tx.send(ev::AssistantStart{});
  send(tx);
  tx.send(ev::AgentEnd{false});
  tx.send(ev::AgentSettled{});
  FloodFigures f;
  const auto start = std::chrono::steady_clock::now();
  const auto busy = [&] {
    if (c.chat.running || c.chat.turn_started_ms) return true;
    for (auto& [i, rec] : c.markdown_docs) {
      auto* md = v->markdown_view(i);
      if (md && (md->reading() || md->render_pending() || md->source().size() < c.chat.entries[i].text.size()))
        return true;
    }
    return false;
  };
  while (busy() && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
    const auto t0 = std::chrono::steady_clock::now();
    QApplication::processEvents(QEventLoop::AllEvents);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    f.longest_turn_ms = std::max(f.longest_turn_ms, ms);
    ++f.turns;
  }
  f.settled_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.rss_settled_mb = rss_mb();
  const int renders = v->render_count();
  const auto idle_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < idle_end) QApplication::processEvents(QEventLoop::AllEvents, 20);
  f.idle_busy_turns = v->render_count() - renders;
  f.rss_idle_mb = rss_mb();
  return f;
}

void report(benchmark::State& state, const FloodFigures& f) {
  state.counters["longest_turn_ms"] = f.longest_turn_ms;
  state.counters["settled_ms"] = f.settled_ms;
  state.counters["turns"] = f.turns;
  state.counters["rss_settled_mb"] = f.rss_settled_mb;
  state.counters["rss_idle_mb"] = f.rss_idle_mb;
  state.counters["idle_renders"] = f.idle_busy_turns;
}

// One reply holding this many tool calls (a start and an end line each).
void BM_ToolCallFlood(benchmark::State& state) {
  qt_testing::app();
  Quiet quiet;
  const auto calls = static_cast<int>(state.range(0));
  FloodFigures f;
  for (auto _ : state) {
    f = run_flood([&](auto& tx) {
      for (int i = 0; i < calls; ++i) {
        tx.send(ev::ToolStart{"list_dir", "call " + std::to_string(i)});
        tx.send(ev::ToolEnd{"list_dir", "", false});
      }
      tx.send(ev::TextDelta{"All listed."});
    });
  }
  report(state, f);
  state.SetLabel("target: longest_turn_ms under 50");
}
BENCHMARK(BM_ToolCallFlood)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One text reply of this many MiB, in pieces of 16 KiB.
void BM_LongReplyFlood(benchmark::State& state) {
  qt_testing::app();
  Quiet quiet;
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  std::string piece;
  while (piece.size() < (std::size_t{16} << 10)) piece += kAnswerBlock;
  piece.resize(std::size_t{16} << 10);
  FloodFigures f;
  for (auto _ : state) {
    f = run_flood([&](auto& tx) {
      for (std::size_t i = 0; i < mib * 64; ++i) tx.send(ev::TextDelta{piece});
    });
  }
  report(state, f);
  state.SetLabel("target: longest_turn_ms under 50");
}
BENCHMARK(BM_LongReplyFlood)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

struct CountingSink final : quillmarch::workspace::GridSink {
  std::size_t n = 0;
  float alpha_sum = 0;
  void fill(float, float, float, float, float alpha) override {
    ++n;
    alpha_sum += alpha;
  }
};

void BM_Grid4K(benchmark::State& state) {
  CountingSink sink;
  std::size_t allocations = 0;
  for (auto _ : state) {
    sink.n = 0;
    const std::size_t before = bench_alloc::count.load();
    quillmarch::workspace::paint_grid(0, 0, 3840, 2160, false, sink);
    allocations += bench_alloc::count.load() - before;
    benchmark::DoNotOptimize(sink.alpha_sum);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["rects"] = static_cast<double>(sink.n);
  state.counters["bound"] = (2160 / 34 + 1) * (3840 / 34 + 2);
  state.SetLabel("target: under 0.5 ms, rects at most bound, no allocation");
}
BENCHMARK(BM_Grid4K)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
