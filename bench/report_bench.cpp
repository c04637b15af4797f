// Chart reports: a whole render call over a host that answers at once with rows it made before
// the timed part (10 charts over 5 datasets of 10,000 rows, to the written file), the fill
// aggregation of 200,000 fills, and in the web engine a written report from load to its ten
// charts drawn and a resize redraw.
//
// Targets: render under 150 ms to the file; aggregation under 100 ms; load to ten charts drawn
// under 2 s; a resize redraw under 400 ms.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/report_host.hpp>
#include <quillmarch/report_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_webviews_zudiz/web_view.hpp>
#include <vorn_mcp/report.hpp>

namespace {

namespace rep = vorn_mcp::modules::report;
namespace bj = boost::json;

rep::Rows candles(int n, double base) {
  rep::Rows rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    bj::object r;
    r["time"] = 1700000000000LL + i * 60000LL;
    r["coin"] = "BTC";
    r["open"] = base + (i % 97);
    r["high"] = base + (i % 97) + 5;
    r["low"] = base + (i % 97) - 5;
    r["close"] = base + (i % 89);
    r["volume"] = 1.0 + (i % 13);
    rows.push_back(std::move(r));
  }
  return rows;
}

struct InstantHost : rep::ReportProvider {
  std::filesystem::path dir;
  // Rows made ahead, outside the timed part, by coin; each answer takes its set.
  std::map<std::string, rep::Rows> ready;
  static rep::Rows rows_for(const std::string& coin) {
    return candles(10'000, 60'000 + 100.0 * static_cast<double>(coin.size()));
  }
  void resolve(rep::doc::DatasetHandle h, mcp::CancellationToken, rep::ResolveDone done) override {
    const auto& coin = std::get<rep::doc::Candles>(h).coin;
    auto made = ready.extract(coin);
    done(made ? std::move(made.mapped()) : rows_for(coin));
  }
  std::optional<rep::MetricValue> metric(std::string_view, const rep::Datasets&) const override { return std::nullopt; }
  std::expected<std::filesystem::path, std::string> report_dir() const override { return dir; }
  void open_report(std::filesystem::path, rep::OpenDone done) override { done(rep::ReportOpenedIn::InApp); }
};

std::string ten_chart_args() {
  std::string datasets = "{", blocks;
  for (int d = 0; d < 5; ++d) {
    if (d) datasets += ",";
    datasets += "\"d" + std::to_string(d) + R"(":{"kind":"candles","coin":")" + std::string(d + 1, 'C') + "\"}";
  }
  datasets += "}";
  const char* types[] = {"Line Chart", "Candlestick Chart"};
  for (int c = 0; c < 10; ++c) {
    if (c) blocks += ",";
    const bool candle = c % 2 == 1;
    blocks +=
        R"({"kind":"chart","data_ref":"d)" + std::to_string(c % 5) +
        R"(","quarnel":{"semantic_types":{"time":"DateTime","open":"Price","high":"Price","low":"Price","close":"Price"},)"
        R"("field_display_names":{"time":"时间","open":"开","high":"高","low":"低","close":"收"},"chart_spec":{"chartType":")" +
        types[candle] + R"(","encodings":)" +
        (candle ? R"({"x":"time","open":"open","high":"high","low":"low","close":"close"})"
                : R"({"x":"time","y":"close"})") +
        "}}}";
  }
  return R"({"open":false,"doc":{"title":"bench","datasets":)" + datasets +
         R"(,"pages":[{"id":"p","title":"P","blocks":[)" + blocks + "]}]}}";
}

void BM_RenderTenChartsToFile(benchmark::State& state) {
  testkit::TempDir dir{"qm-report-bench"};
  auto host = std::make_shared<InstantHost>();
  host->dir = dir.path();
  rep::ReportModule module(host);
  const json_io::JsonValue args(bj::parse(ten_chart_args()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The host's own work, building 50,000 rows, is not the render's.
    state.PauseTiming();
    for (int d = 0; d < 5; ++d) {
      const std::string coin(d + 1, 'C');
      host->ready[coin] = InstantHost::rows_for(coin);
    }
    state.ResumeTiming();
    std::optional<mcp::CallToolResult> got;
    module.call_with("quillmarch_render_report", &args, mcp::CancellationToken{},
                     [&](mcp::CallToolResult r) { got = std::move(r); });
    state.PauseTiming();
    if (!got || got->is_error) state.SkipWithError("render failed");
    const auto path = got->structured_content->get().at("data").at("path").as_string();
    bytes = std::filesystem::file_size(std::string(path));
    std::filesystem::remove(std::string(path));
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel("target: under 150 ms to the file");
}
BENCHMARK(BM_RenderTenChartsToFile)->Unit(benchmark::kMillisecond);

// The parts of that call: building the page text alone, and the rows the host builds.
void BM_RenderPageOnly(benchmark::State& state) {
  auto args = bj::parse(ten_chart_args());
  auto doc = rep::doc::read_report_doc(args.at("doc"));
  rep::Datasets data;
  for (int d = 0; d < 5; ++d) data["d" + std::to_string(d)] = candles(10'000, 60'000 + 100.0 * (d + 1));
  for (auto _ : state) benchmark::DoNotOptimize(rep::render(*doc, data));
}
BENCHMARK(BM_RenderPageOnly)->Unit(benchmark::kMillisecond);

void BM_HostRows(benchmark::State& state) {
  for (auto _ : state)
    for (int d = 0; d < 5; ++d) benchmark::DoNotOptimize(candles(10'000, 60'000));
}
BENCHMARK(BM_HostRows)->Unit(benchmark::kMillisecond);

void BM_AggregateFills(benchmark::State& state) {
  std::vector<hl_common::types::Fill> fills(200'000);
  const char* coins[] = {"BTC", "ETH", "SOL", "xyz:SKHY", "HYPE", "DOGE", "kPEPE", "ARB"};
  for (std::size_t i = 0; i < fills.size(); ++i) {
    auto& f = fills[i];
    f.time = 1700000000000ULL + i * 37'000ULL;
    f.coin = coins[i % 8];
    f.side = i % 3 ? "B" : "A";
    f.px = "61234.5";
    f.sz = "0.0123";
    f.closedPnl = i % 5 ? "1.25" : "-3.5";
    f.fee = "0.0125";
    f.oid = i / 3;
    f.tid = i;
    f.crossed = i % 2;
  }
  const auto by = static_cast<rep::doc::AggBy>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::report_host::aggregate_fills(fills, by));
  state.SetLabel("target: under 100 ms");
}
BENCHMARK(BM_AggregateFills)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The page in the real engine: the time from the load to ten drawn charts, then of one resize
// redraw (the page waits 160 ms after the last resize event, which the figure includes).
// navigation_to_drawn_ms and resize_event_to_drawn_ms are the same two in the page's own clock:
// what the page itself takes, without the view starting up or the resize reaching the page.
//
// The machine may be busy, so a figure is the median over the runs, and a change to the page is
// judged against the page it replaces in the same minutes: REPORT_BENCH_SAVE=<file> keeps the
// page this build writes, and REPORT_BENCH_BASELINE=<file> loads such a saved page every second
// run (its medians are the base_* counters). REPORT_BENCH_PAGE_RUNS sets the number of runs.
int page_runs() {
  const char* runs = std::getenv("REPORT_BENCH_PAGE_RUNS");
  const int n = runs ? std::atoi(runs) : 0;
  return n > 0 ? n : 3;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct PageTimes {
  std::vector<double> scripts, load, resize;
  // In the page's own clock: from the start of its navigation to the ten charts drawn (the rest
  // of `load` is the view and its renderer starting), and from the resize event reaching the
  // page to the charts redrawn (the rest of `resize` is the event's way from the window).
  std::vector<double> load_in_page, resize_in_page;
};

void BM_PageLoadAndResize(benchmark::State& state) {
  qt_testing::app();
  testkit::TempDir dir{"qm-report-page-bench"};
  auto host = std::make_shared<InstantHost>();
  host->dir = dir.path();
  rep::ReportModule module(host);
  const json_io::JsonValue args(bj::parse(ten_chart_args()));
  std::optional<mcp::CallToolResult> got;
  module.call_with("quillmarch_render_report", &args, mcp::CancellationToken{},
                   [&](mcp::CallToolResult r) { got = std::move(r); });
  const std::filesystem::path file(std::string(got->structured_content->get().at("data").at("path").as_string()));
  if (const char* save = std::getenv("REPORT_BENCH_SAVE"))
    std::filesystem::copy_file(file, save, std::filesystem::copy_options::overwrite_existing);
  std::optional<std::string> baseline;
  if (const char* base = std::getenv("REPORT_BENCH_BASELINE")) {
    baseline = "report-1.html";
    std::filesystem::copy_file(base, dir.path() / *baseline, std::filesystem::copy_options::overwrite_existing);
  }
  PageTimes times[2];
  int run = 0;
  for (auto _ : state) {
    const bool base = baseline && run++ % 2 == 1;
    auto& out = times[base ? 1 : 0];
    auto cells = std::make_shared<quillmarch::report_panel::Cells>();
    cells->report_dir = [&] { return std::expected<std::filesystem::path, std::string>(dir.path()); };
    cells->pending = base ? *baseline : file.filename().string();
    QWidget window;
    window.resize(1000, 800);
    auto* panel = new quillmarch::report_panel::ReportPanel(cells, 1, &window);
    panel->resize(1000, 800);
    std::string title;
    QObject::connect(panel->web_view(), &ui_webviews_zudiz::WebView::web_view_event, panel,
                     [&](const ui_webviews_zudiz::WebViewEvent& e) {
                       if (auto* t = std::get_if<ui_webviews_zudiz::event::TitleChanged>(&e)) title = t->title;
                     });
    QElapsedTimer t;
    t.start();
    window.show();
    // A probe sets the title and tags it with its number. The next probe goes once the last one
    // has answered (or 100 ms after it, should a navigation have lost it): probes sent every few
    // milliseconds would queue up behind the page's long tasks and then run in a burst, taking
    // the page's main thread from the drawing that is being timed.
    int probe = 0;
    auto wait_for = [&](const std::string& script, const std::string& want, int limit_ms) {
      QElapsedTimer w;
      w.start();
      std::string tag;
      auto answered = [&] { return title.size() >= tag.size() && title.ends_with(tag); };
      while (w.elapsed() < limit_ms) {
        tag = "#" + std::to_string(++probe);
        panel->web_view()->evaluate_script(script + " document.title += '" + tag + "';");
        QElapsedTimer sent;
        sent.start();
        while (!answered() && sent.elapsed() < 100 && w.elapsed() < limit_ms)
          QApplication::processEvents(QEventLoop::AllEvents, 2);
        if (answered() && title == want + tag) return true;
        if (answered()) {
          QElapsedTimer step;
          step.start();
          while (step.elapsed() < 2) QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
      }
      return false;
    };
    // A number the page computes (rounded), or -1 when it has none or does not answer.
    auto read_number = [&](const std::string& expression) {
      const std::string tag = "#" + std::to_string(++probe);
      panel->web_view()->evaluate_script("(function () { var v = " + expression +
                                         "; document.title = 'n:' + (isFinite(v) ? Math.round(v) : -1) + '" + tag +
                                         "'; })();");
      QElapsedTimer w;
      w.start();
      while (!(title.starts_with("n:") && title.ends_with(tag)) && w.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
      return title.ends_with(tag) ? std::atof(title.c_str() + 2) : -1.0;
    };
    // How much of it is the file's arrival: the time until the page's libraries are in.
    if (!wait_for("document.title = 'q:' + typeof Quarnel;", "q:object", 30000)) state.SkipWithError("page not loaded");
    out.scripts.push_back(static_cast<double>(t.elapsed()));
    // A chart reaches the screen in the frame after the script that gives it its option, so a
    // step is done once its condition holds and the engine has drawn a frame since.
    auto drawn_after = [](const std::string& ready) {
      return "if (!window.qmStep && (" + ready +
             ")) { window.qmStep = 1; requestAnimationFrame(function () {"
             " setTimeout(function () { window.qmStep = 2; window.qmDrawnAt = performance.now(); }); }); }"
             "document.title = window.qmStep === 2 ? 'drawn' : 'waiting';";
    };
    // ECharts draws a long series in pieces over several frames; its scheduler says when it has
    // more to draw.
    const std::string all_drawn =
        "(function () { var boxes = document.querySelectorAll('figure.chart .canvas > div');"
        " if (boxes.length !== 10) return false;"
        " for (var i = 0; i < boxes.length; i++) { var c = echarts.getInstanceByDom(boxes[i]);"
        "  if (!c || c._scheduler.unfinished) return false; }"
        " return document.querySelectorAll('figure.chart svg').length === 10; })()";
    if (!wait_for(drawn_after(all_drawn), "drawn", 30000)) state.SkipWithError("charts not drawn");
    out.load.push_back(static_cast<double>(t.elapsed()));
    out.load_in_page.push_back(read_number("window.qmDrawnAt"));
    // A resize: the first chart's drawing changes width once redrawn.
    const std::string width = "document.querySelector('figure.chart svg').getAttribute('width')";
    // The page redraws 160 ms after the last resize event; it notes when that came.
    if (!wait_for("window.qmStep = 0; window.qmWidth = " + width +
                      "; window.addEventListener('resize', function () { window.qmResizedAt = performance.now(); });"
                      " document.title = 'resizing';",
                  "resizing", 5000))
      state.SkipWithError("page gone");
    t.restart();
    window.resize(700, 800);
    panel->resize(700, 800);
    if (!wait_for(drawn_after(width + " !== window.qmWidth && " + all_drawn), "drawn", 10000))
      state.SkipWithError("not redrawn");
    out.resize.push_back(static_cast<double>(t.elapsed()));
    out.resize_in_page.push_back(read_number("window.qmDrawnAt - window.qmResizedAt"));
  }
  state.counters["load_to_scripts_ms"] = median(times[0].scripts);
  state.counters["load_to_10_charts_ms"] = median(times[0].load);
  state.counters["resize_redraw_ms"] = median(times[0].resize);
  state.counters["navigation_to_drawn_ms"] = median(times[0].load_in_page);
  state.counters["resize_event_to_drawn_ms"] = median(times[0].resize_in_page);
  state.counters["best_load_ms"] =
      times[0].load.empty() ? 0 : *std::min_element(times[0].load.begin(), times[0].load.end());
  state.counters["best_resize_ms"] =
      times[0].resize.empty() ? 0 : *std::min_element(times[0].resize.begin(), times[0].resize.end());
  if (baseline) {
    state.counters["base_load_to_10_charts_ms"] = median(times[1].load);
    state.counters["base_resize_redraw_ms"] = median(times[1].resize);
  }
  state.SetLabel("target: load_to_10_charts_ms under 2000, resize_redraw_ms under 400");
}
BENCHMARK(BM_PageLoadAndResize)->Iterations(page_runs())->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ui_webviews_zudiz::prepare_web_engine();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
