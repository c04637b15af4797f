// The Markdown view and the web view under load: a streamed answer of 50 KB arriving in 2,500
// pieces (each piece followed by the view's update, as when every token is shown), a whole
// document of 200 KB loaded at once, and an idle web view over 1,000 passes of its pump, which
// must cause no repaint.
#include <string>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_markdown/view.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

namespace {

ui_markdown_core::MarkdownTheme theme() {
  ui_markdown_core::MarkdownTheme t;
  t.dark = true;
  t.text = {230, 230, 230, 255};
  t.muted = {140, 140, 140, 255};
  t.background = {18, 18, 18, 255};
  t.surface = {36, 36, 36, 255};
  t.accent = {240, 185, 11, 255};
  t.line = {60, 60, 60, 255};
  return t;
}

// An answer of the usual shape: headings, paragraphs with hard breaks, lists, code and tables.
std::string answer(std::size_t bytes) {
  static const std::string block =
      "## Funding and open interest\n\n"
      "BTC funding stays **positive** at 0.0100% per hour while open interest rises;  \n"
      "the last three sessions show `longs` adding into strength.\n\n"
      "- Bid depth within 1%: 12.4M\n- Ask depth within 1%: 9.8M\n- Imbalance: +11.7%\n\n"
      "```python\nratio = bids / asks  \nprint(round(ratio, 3))\n```\n\n"
      "| coin | price | change |\n|---|---|---|\n| BTC | 97,412.0 | +1.2% |\n| ETH | 3,611.5 | -0.4% |\n\n";
  std::string out;
  while (out.size() < bytes) out += block;
  out.resize(bytes);
  return out;
}

void BM_StreamedAnswer(benchmark::State& state) {
  qt_testing::app();
  const std::string text = answer(50 * 1024);
  constexpr std::size_t kPieces = 2500;
  const std::size_t step = (text.size() + kPieces - 1) / kPieces;
  for (auto _ : state) {
    ui_markdown::MarkdownDocView view(theme());
    view.resize(600, 400);
    for (std::size_t at = 0; at < text.size(); at += step) {
      view.append(std::string_view(text).substr(at, step));
      view.render(1.0f);
    }
    view.finish();
    view.render(1.0f);
    benchmark::DoNotOptimize(view.stream().segments().size());
  }
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kMillisecond);

// The same 50 KB answer with three diagrams in it (a flowchart, a state diagram and a
// sequence diagram), each laid out, drawn and rasterised once its block is complete.
void BM_StreamedAnswerWithDiagrams(benchmark::State& state) {
  qt_testing::app();
  static const std::string diagrams[] = {
      "```mermaid\ngraph TD\nA[Order book] -->|depth| B{Imbalance}\nB -->|bids| C[Long bias]\n"
      "B -->|asks| D[Short bias]\nC --> E[Size]\nD --> E\nE --> F((Enter))\n```\n\n",
      "```mermaid\nstateDiagram-v2\n[*] --> Flat\nFlat --> Long : buy\nFlat --> Short : sell\n"
      "Long --> Flat : close\nShort --> Flat : close\nLong --> [*]\n```\n\n",
      "```mermaid\nsequenceDiagram\nTrader->>Terminal: place order\nTerminal->>Exchange: signed action\n"
      "Exchange-->>Terminal: resting\nNote right of Exchange: matched later\nTerminal-->>Trader: filled\n```\n\n",
  };
  std::string text = answer(50 * 1024);
  // Each diagram goes in at the start of a section, a quarter, half and three quarters in.
  for (int k = 2; k >= 0; --k) {
    text.insert(text.find("## Funding", text.size() * static_cast<std::size_t>(k + 1) / 4), diagrams[k]);
  }
  constexpr std::size_t kPieces = 2500;
  const std::size_t step = (text.size() + kPieces - 1) / kPieces;
  for (auto _ : state) {
    ui_markdown::MarkdownDocView view(theme());
    view.resize(600, 400);
    for (std::size_t at = 0; at < text.size(); at += step) {
      view.append(std::string_view(text).substr(at, step));
      view.render(2.0f);
    }
    view.finish();
    view.render(2.0f);
    benchmark::DoNotOptimize(view.stream().segments().size());
  }
  state.SetLabel("target: under 1 s");
}
BENCHMARK(BM_StreamedAnswerWithDiagrams)->Unit(benchmark::kMillisecond);

void BM_SetSource200KB(benchmark::State& state) {
  qt_testing::app();
  const std::string text = answer(200 * 1024);
  ui_markdown::MarkdownDocView view(theme());
  view.resize(600, 400);
  for (auto _ : state) {
    view.set_source(text);
    view.render(1.0f);
    benchmark::DoNotOptimize(view.stream().segments().size());
  }
}
BENCHMARK(BM_SetSource200KB)->Unit(benchmark::kMillisecond);

// Counts the paints of one widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void run_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_IdleWebViewPump(benchmark::State& state) {
  qt_testing::app();
  QWidget window;
  new QVBoxLayout(&window);
  auto* view = new ui_webviews_zudiz::WebView;
  view->html("<!doctype html><title>idle</title><p>idle</p>");
  window.layout()->addWidget(view);
  window.resize(640, 480);
  window.show();
  // Let the browser come up and the page settle before counting.
  QElapsedTimer t;
  t.start();
  while (!view->native() && t.elapsed() < 15000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  run_for(2000);
  PaintCounter counter;
  view->installEventFilter(&counter);
  constexpr int kPasses = 1000;
  for (auto _ : state) run_for(kPasses * 16);
  state.counters["pump_passes"] = kPasses;
  state.counters["repaints"] = counter.paints;
  state.SetLabel("target: no repaint (repaints 0)");
}
BENCHMARK(BM_IdleWebViewPump)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

#include "doc_views_bench_hostile.inc"

int main(int argc, char** argv) {
  ui_webviews_zudiz::prepare_web_engine();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
