// The report tab: which report a new tab shows, `open` finding or making the tab, visibility
// following the active tab, links leaving the page, the open-request receiver, the approval
// card above the web view, and written reports drawn in the real web engine.
#include <filesystem>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWebEngineView>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <qt_testing/web_engine_exit.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/report_panel.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_tab_popout/window.hpp>
#include <ui_webviews_zudiz/web_view.hpp>
#include <vorn_mcp/report.hpp>

namespace {

namespace rp = quillmarch::report_panel;
namespace rh = quillmarch::report_host;
namespace sh = quillmarch::shell_hooks;
namespace ev = ui_webviews_zudiz::event;
namespace bj = boost::json;

// The comma expression runs the call while globals are initialised, before main and so before any
// SetUp makes the application object; Qt WebEngine wants its preparation done by then.
const bool kEnginePrepared = (ui_webviews_zudiz::prepare_web_engine(), true);

using qt_testing::wait_until;

// A report number is the whole text between the lower-case prefix and ".html", read as an unsigned
// 64-bit decimal with one optional plus sign. The last two cases sit on the boundary:
// 18446744073709551615 is the largest value and is kept, one more gives no number instead of
// wrapping to 0.
TEST(ReportNames, NumbersAndTheNewest) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"report-9.html", 9},
      {"report-10.html", 10},
      {"report-+12.html", 12},
      {"report-.html", std::nullopt},
      {"report-abc.html", std::nullopt},
      {"report--3.html", std::nullopt},
      {"report-1.htm", std::nullopt},
      {"REPORT-1.html", std::nullopt},
      {"report-+.html", std::nullopt},
      {"report-18446744073709551616.html", std::nullopt},
      {"report-18446744073709551615.html", 18446744073709551615ULL},
  };
  for (const auto& [name, n] : cases) EXPECT_EQ(rp::report_number(name), n) << name;

  testkit::TempDir dir{"qm-report-names"};
  // A folder that does not exist and one without reports both answer "none", not an error.
  EXPECT_FALSE(rp::newest_report(dir / "missing"));
  EXPECT_FALSE(rp::newest_report(dir.path()));
  // The order must be by number: as text "report-9.html" sorts after "report-10.html". The
  // upper-case name carries the highest number, 99, but does not count as a report.
  for (const char* n : {"report-9.html", "report-10.html", "report-abc.html", "REPORT-99.html"})
    testkit::write_file(dir / n, "x");
  EXPECT_EQ(rp::newest_report(dir.path()), "report-10.html");
  // 12 beats 10, and the name comes back as it stands on disk, plus sign included, since it is
  // used to find the file.
  testkit::write_file(dir / "report-+12.html", "x");
  EXPECT_EQ(rp::newest_report(dir.path()), "report-+12.html");
}

// Each test gets its own Cells, with a temporary report folder and a browser callback that only
// records. Tests build their panels or shell on these cells, so no real browser is started.
class ReportTab : public ::testing::Test {
 protected:
  testkit::TempDir tmp{"qm-report-tab"};
  // Initialised from tmp, so it has to stay declared after it.
  std::filesystem::path reports = tmp / "reports";
  std::shared_ptr<rp::Cells> cells = std::make_shared<rp::Cells>();
  std::vector<std::string> opened;
  // When set, open_browser returns this text as its error.
  std::optional<std::string> open_failure;

  // config_dir() looks at LOCALAPPDATA first, so pointing it at the temporary folder keeps a test
  // away from the user's own settings.
  void SetUp() override {
    // Qt needs the application object before the first widget is made, and the tests make widgets
    // straight away.
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
    std::filesystem::create_directories(reports);
    // Both callbacks hold a bare pointer to the fixture, so they may be called only while the test
    // is alive.
    cells->report_dir = [this] { return std::expected<std::filesystem::path, std::string>(reports); };
    cells->open_browser = [this](const std::optional<std::string>&,
                                 const std::string& url) -> std::expected<void, std::string> {
      // Recorded before the failure is looked at, so a URL that could not be opened still counts
      // as an attempt.
      opened.push_back(url);
      if (open_failure) return std::unexpected(*open_failure);
      return {};
    };
  }
  // The variable belongs to the whole process; left set, it would name a folder that is gone once
  // this fixture ends.
  void TearDown() override { ::unsetenv("LOCALAPPDATA"); }
};

// The page's scheme follows the skin the panel was made under: dark for the two dark skins.
TEST_F(ReportTab, DarkAppearanceFollowsTheSkin) {
  // The skin index is shared by the whole process, so it is kept here and put back at the end. The
  // loop uses EXPECT, not ASSERT, because a failed ASSERT would return before the restore.
  const unsigned before = quillmarch::skin::current_index();
  for (unsigned i = 0; i < quillmarch::skin::kSkinCount; ++i) {
    quillmarch::skin::set_current_index(i);
    rp::ReportPanel panel(cells, 1);
    EXPECT_EQ(panel.web_view()->options().dark_appearance, quillmarch::skin::kSkins[i].dark) << i;
  }
  quillmarch::skin::set_current_index(before);
}

TEST_F(ReportTab, WhatANewPanelShows) {
  testkit::write_file(reports / "report-5.html", "<p>5</p>");
  testkit::write_file(reports / "report-7.html", "<p>7</p>");
  {
    // The inner block ends this panel's life early, so that the lookup after it can show that a
    // destroyed panel is no longer found under its id.
    rp::ReportPanel newest(cells, 1);
    // Nothing is pending, so the highest number wins: 7 over 5.
    EXPECT_EQ(newest.current(), "report-7.html");
    EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(newest.web_view()->source()).url,
              "zudiz://localhost/report-7.html");
    EXPECT_EQ(newest.web_view()->serve_dir(), reports);
    // With the bridge off a report's script has no channel to the program; the engine test below
    // sees the same from inside the page as "ipc:undefined".
    EXPECT_FALSE(newest.web_view()->options().page_bridge);
    EXPECT_EQ(rp::panel_of(1), &newest);
  }
  EXPECT_EQ(rp::panel_of(1), nullptr);
  // A pending name goes before the newest report: 5 is shown although 7 exists.
  cells->pending = "report-5.html";
  rp::ReportPanel pending(cells, 2);
  EXPECT_EQ(pending.current(), "report-5.html");
  cells->pending = "report-6.html";  // gone: the empty page, the folder still served
  rp::ReportPanel missing(cells, 3);
  // A pending report that is gone does not fall back to report 7; the user asked for a certain one
  // and gets the empty page instead.
  EXPECT_FALSE(missing.current());
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceHtml>(missing.web_view()->source()).html, rp::empty_page());
  EXPECT_EQ(missing.web_view()->serve_dir(), reports);
  // A panel that started on the empty page can still be sent to a report later.
  missing.show_report("report-7.html");
  EXPECT_EQ(missing.current(), "report-7.html");
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(missing.web_view()->source()).url,
            "zudiz://localhost/report-7.html");
}

TEST_F(ReportTab, LinksLeaveOnlyForTheWeb) {
  rp::ReportPanel panel(cells, 4);
  panel.on_web_event(ev::NewWindowRequested{"https://example.com/a?b"});
  panel.on_web_event(ev::NewWindowRequested{"file:///etc/passwd"});
  panel.on_web_event(ev::NewWindowRequested{"zudiz://localhost/report-1.html"});
  panel.on_web_event(ev::NewWindowRequested{"javascript:alert(1)"});
  // Of the four requests just one went out. Local files, the panel's own scheme and script URLs
  // are dropped without reaching open_browser.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a?b"});
  open_failure = "打开浏览器失败：none";
  panel.on_web_event(ev::NewWindowRequested{"http://example.com/"});  // a warning only
  // The count of two shows that plain http is passed on as well, and that the failing browser was
  // really asked.
  EXPECT_EQ(opened.size(), 2u);
}

// A running shell with the application's hooks and an extra overlay standing for the approval
// card.
struct RunningShell {
  // Shared with the configuration built from it in the constructor.
  std::shared_ptr<sh::Context> ctx = std::make_shared<sh::Context>();
  std::unique_ptr<ui_tab_popout::Shell> shell;
  // QPointer turns null when Qt deletes the card together with its window, so a test can tell a
  // dead card from a live one.
  std::vector<QPointer<QWidget>> overlays;

  explicit RunningShell(std::vector<std::string> tabs) {
    auto cfg = std::make_shared<ui_tab_popout::Config>(sh::build_config(ctx, std::move(tabs)));
    // Appended after the overlays that build_config supplies. The callback stores into this
    // object, so the shell must not outlive it.
    cfg->overlay_views.push_back([this](ui_tab_popout::BrowserWindow& w) -> QWidget* {
      // The window is the parent and owns the card; the list above only watches it.
      auto* card = new QLabel("approval", &w);
      card->setObjectName("test-approval-card");
      card->setGeometry(10, 10, 100, 40);
      overlays.push_back(card);
      return card;
    });
    shell = std::make_unique<ui_tab_popout::Shell>(cfg);
    shell->open_main_window();
    settle();
  }
  // The shell goes first by hand, while the overlay list and the context its callbacks use still
  // exist.
  ~RunningShell() { shell.reset(); }
  void settle() {
    // Handling one event may post another, so a single pass is not enough. The fixed count also
    // ends when events keep coming; work that waits on a timer or another process needs wait_until
    // instead.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // Needs at least one open window.
  ui_tab_popout::WinState& first() { return shell->state().windows.front(); }
};

TEST_F(ReportTab, OpenFindsOrMakesTheTabAndVisibilityFollowsIt) {
  // The view is registered before the shell starts, and the cells learn of the shell only once it
  // exists.
  rp::register_tab_view(cells);
  RunningShell run({"tab_market_watch", "tab_smart_money"});
  cells->shell = run.shell.get();
  testkit::write_file(reports / "report-5.html", "<p>5</p>");
  testkit::write_file(reports / "report-7.html", "<p>7</p>");
  // Report 5 is asked for while 7 is the newest, so the later check can tell a request from the
  // default choice.
  ASSERT_TRUE(rp::open(*run.shell, *cells, "report-5.html"));
  run.settle();
  auto& w = run.first();
  // Two starting tabs plus the new one, which is appended at index 2 and brought to the front.
  ASSERT_EQ(w.tabs.size(), 3u);
  EXPECT_EQ(w.tabs[2].title, "tab_report");
  EXPECT_EQ(w.active, 2u);
  EXPECT_EQ(run.shell->label(w.tabs[2].title), "Chart Report");
  rp::ReportPanel* panel = nullptr;
  // Panels are found by tab id, and the panel may come into being later than its tab, hence the
  // wait.
  ASSERT_TRUE(wait_until([&] { return (panel = rp::panel_of(w.tabs[2].id)) != nullptr; }));
  EXPECT_EQ(panel->current(), "report-5.html");  // the requested one, not the newest
  EXPECT_TRUE(panel->web_visible());

  // Another tab in front hides the web view; back again shows it.
  run.shell->activate_tab(w.tabs[0].id, false);
  run.shell->notify();
  run.settle();
  EXPECT_FALSE(panel->web_visible());
  run.shell->activate_tab(w.tabs[2].id, false);
  run.shell->notify();
  run.settle();
  EXPECT_TRUE(panel->web_visible());

  // A second report goes to the same tab.
  ASSERT_TRUE(rp::open(*run.shell, *cells, "report-7.html"));
  run.settle();
  // Still three tabs, and the panel pointer taken earlier now shows report 7: the page was changed
  // in place, not rebuilt.
  EXPECT_EQ(w.tabs.size(), 3u);
  EXPECT_EQ(panel->current(), "report-7.html");
  // The pending name stays set after the panel has taken it up.
  EXPECT_EQ(cells->pending, "report-7.html");

  // The approval card stays above the browser once it stands.
  auto* card = run.overlays.front().data();
  ASSERT_TRUE(card);
  // The native view is null until the browser has been created, and the stacking check needs it.
  ASSERT_TRUE(wait_until([&] { return panel->web_view()->native() != nullptr; }));
  // Qt keeps sibling widgets in stacking order, later children being drawn on top, so a higher
  // index means nearer to the viewer.
  auto stacking = [&] {
    const auto& kids = card->parentWidget()->children();
    return std::pair{kids.indexOf(card), kids.indexOf(panel->web_view()->native())};
  };
  ASSERT_TRUE(wait_until(
      [&] {
        auto [c, n] = stacking();
        // indexOf gives -1 for a widget that is not yet a child here. Without the first test a
        // card at index 0 would pass against -1 before the browser is in place.
        return n >= 0 && c > n;
      },
      5000));
}

TEST_F(ReportTab, NoWindowMeansNoTab) {
  RunningShell run({"tab_market_watch"});
  // The shell keeps running without a window, so open has nowhere to put a tab.
  run.shell->state().windows.clear();
  EXPECT_FALSE(rp::open(*run.shell, *cells, "report-1.html"));
  // The name is noted even though open fails.
  EXPECT_EQ(cells->pending, "report-1.html");
}

TEST_F(ReportTab, ReceiverAnswersRequests) {
  rp::register_tab_view(cells);
  RunningShell run({"tab_market_watch"});
  cells->shell = run.shell.get();
  testkit::write_file(reports / "report-3.html", "<p>3</p>");
  rh::Sources sources;
  sources.open_browser = [](const std::optional<std::string>&, const std::string&) -> std::expected<void, std::string> {
    return {};
  };
  // The two ends of one channel: requests made on the host are answered by whatever installs the
  // receiver.
  auto [host, receiver] = rh::QuillmarchReportHost::channel(std::nullopt, sources);
  // Copied out first, because the receiver is moved into the cells on the next line.
  auto ready = receiver.ready;
  cells->receiver = std::move(receiver);
  rp::install(cells);
  EXPECT_TRUE(ready->load());
  // Installing takes the receiver out of the cells, so the second call finds nothing left to
  // install.
  EXPECT_FALSE(cells->receiver);
  rp::install(cells);  // once only
  std::optional<std::expected<vorn_mcp::modules::report::ReportOpenedIn, vorn_mcp::modules::common::ToolFailure>> where;
  // The answer may come after this call returns and is written into a local, so the test waits for
  // it before going on.
  host->open_report(reports / "report-3.html", [&](auto r) { where = std::move(r); });
  ASSERT_TRUE(wait_until([&] { return where.has_value(); }));
  // One star opens the optional (an answer came), the second the expected (it was a success).
  ASSERT_TRUE(*where);
  EXPECT_EQ(**where, vorn_mcp::modules::report::ReportOpenedIn::InApp);
  ASSERT_EQ(run.first().tabs.size(), 2u);
  EXPECT_EQ(run.first().tabs[1].title, "tab_report");
}

// ---- written reports in the real web engine ---------------------------------------------------

std::string report_doc(int charts) {
  std::string blocks;
  for (int i = 0; i < charts; ++i) {
    // The fixed blocks that follow start with a comma of their own, so at least one chart is
    // needed for the text to be valid JSON.
    if (i) blocks += ",";
    blocks += R"({"kind":"chart","caption":"c)" + std::to_string(i) +
              R"(","data_ref":"btc","quarnel":{"semantic_types":{"time":"DateTime","close":"Price"},)"
              R"("field_display_names":{"time":"时间","close":"收盘"},"chart_spec":{"chartType":"Line Chart",)"
              R"("encodings":{"x":"time","y":"close"}}}})";
  }
  // Besides the charts: a chart and a table on data that does not exist, a table cut to 3 rows,
  // and text holding a closing script tag and raw markup. In a raw literal the \n stays a JSON
  // escape, which the parser turns into a line feed.
  return R"({"title":"BTC <报告> & more","pages":[{"id":"p1","title":"行情","blocks":[)" + blocks +
         R"(,{"kind":"chart","data_ref":"gone","quarnel":{"semantic_types":{},"chart_spec":{"chartType":"Bar Chart","encodings":{"x":"a","y":"b"}}}},)"
         R"({"kind":"table","data_ref":"btc","columns":["time","close"],"limit":3},)"
         R"({"kind":"table","data_ref":"nowhere","columns":[]},{"kind":"text","body":"## 结论\n- **上涨** `close`\n</script><b>x</b>"}]},)"
         R"({"id":"p2","title":"附录","blocks":[{"kind":"text","body":"end"}]}]})";
}

// Writes a report of `charts` line charts (plus a chart and a table on missing data) as the
// tool would, and returns its file name.
std::string write_report(const std::filesystem::path& dir, int charts) {
  auto doc = vorn_mcp::modules::report::doc::read_report_doc(bj::parse(report_doc(charts)));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  vorn_mcp::modules::report::Datasets data;
  // 200 rows one hour apart (3600000 ms). The price climbs in steps of 150.5 from 60000 to 62408
  // at i = 16, then starts again at i = 17, so the lines are never flat.
  bj::array rows;
  for (int i = 0; i < 200; ++i) {
    bj::object r;
    r["time"] = 1735689600000LL + i * 3600000LL;
    r["close"] = 60000.0 + (i % 17) * 150.5;
    rows.push_back(std::move(r));
  }
  // Only "btc" is supplied; "gone" and "nowhere" stay without data so that their blocks draw error
  // boxes.
  data["btc"] = std::move(rows);
  // Changes the document from the data, so it has to come before render.
  vorn_mcp::modules::report::auto_domain(*doc, data);
  // A fixed time keeps the page from depending on the clock.
  doc->generated_at = 1735689600000LL;
  auto html = vorn_mcp::modules::report::render(*doc, data);
  EXPECT_TRUE(html);
  testkit::write_file(dir / "report-42.html", *html);
  return "report-42.html";
}

// The page's state as a title: "svg:<charts drawn> err:<error boxes> js:<errors> table:<rows>".
constexpr const char* kProbe =
    "document.title = 'svg:' + document.querySelectorAll('figure.chart .canvas svg').length +"
    " ' err:' + document.querySelectorAll('.err').length + ' js:' + (window.__errors || []).length +"
    " ' rows:' + document.querySelectorAll('table.data tbody tr').length +"
    " ' ipc:' + typeof window.ipc + ' h3:' + document.querySelectorAll('.body h3').length +"
    " ' bad:' + document.querySelectorAll('.body b').length;";

TEST_F(ReportTab, WrittenReportDrawsInTheEngine) {
  const std::string name = write_report(reports, 3);
  // Set before the panel is made, since the panel picks its report when it is constructed.
  cells->pending = name;
  cells->web_size = std::pair{900, 700};
  QWidget window;
  window.resize(900, 700);
  // Owned by the window through Qt's parent link, so there is no delete.
  auto* panel = new rp::ReportPanel(cells, 77, &window);
  panel->resize(900, 700);
  // Set before the window is shown, so that errors raised while the page loads are collected too,
  // including those from its content security policy.
  panel->web_view()->options().init_script =
      "window.__errors = []; window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); "
      "});"
      "document.addEventListener('securitypolicyviolation', function (e) { window.__errors.push('csp:' + "
      "e.violatedDirective); });";
  std::vector<std::string> titles;
  QObject::connect(panel->web_view(), &ui_webviews_zudiz::WebView::web_view_event, panel,
                   [&](const ui_webviews_zudiz::WebViewEvent& e) {
                     if (auto* t = std::get_if<ev::TitleChanged>(&e)) titles.push_back(t->title);
                   });
  window.show();
  // The page's own title shows that it has loaded. The angle brackets and the ampersand of "BTC
  // <报告> & more" do not appear in it.
  ASSERT_TRUE(
      wait_until([&] { return std::find(titles.begin(), titles.end(), "BTC 报告 more") != titles.end(); }, 30000))
      << (titles.empty() ? "" : titles.back());
  // Three drawn charts; two error boxes for the chart and the table without data; three of the 200
  // rows because of the limit; one h3 from the "##" line; and no b element, so the raw markup
  // stayed text.
  const std::string want = "svg:3 err:2 js:0 rows:3 ipc:undefined h3:1 bad:0";
  // The page builds once its libraries are in; the probe is asked again until it matches.
  QElapsedTimer waited;
  waited.start();
  // Ends on a match or at the deadline; in the second case the check below prints the last state
  // seen.
  while (waited.elapsed() < 30000 && (titles.empty() || titles.back() != want)) {
    panel->web_view()->evaluate_script(kProbe);
    // A condition that is never true makes this a 300 ms pause in which the title event can
    // arrive.
    wait_until([] { return false; }, 300);
  }
  EXPECT_EQ(titles.back(), want);

  // PageDown past the last page stays on it; the buttons mark the current page.
  const char* nav =
      "for (var i = 0; i < 3; ++i) document.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown'}));"
      "var b = document.querySelectorAll('#nav button');"
      "document.title = 'nav:' + b.length + ' ' + b[0].getAttribute('aria-current') + ' ' + "
      "b[1].getAttribute('aria-current')"
      " + ' ' + b[1].title;";
  // Three PageDown keys on two pages: the first button ends as "false", the second as "true" with
  // the title "2. 附录".
  panel->web_view()->evaluate_script(nav);
  EXPECT_TRUE(wait_until([&] { return titles.back() == "nav:2 false true 2. 附录"; }, 5000)) << titles.back();
}

}  // namespace

namespace {

// A narrower window redraws every chart for the new width (after the page's pause).
TEST_F(ReportTab, ResizeRedrawsTheCharts) {
  cells->pending = write_report(reports, 2);
  QWidget window;
  window.resize(1000, 700);
  auto* panel = new rp::ReportPanel(cells, 78, &window);
  panel->resize(1000, 700);
  std::vector<std::string> titles;
  QObject::connect(panel->web_view(), &ui_webviews_zudiz::WebView::web_view_event, panel,
                   [&](const ui_webviews_zudiz::WebViewEvent& e) {
                     if (auto* t = std::get_if<ev::TitleChanged>(&e)) titles.push_back(t->title);
                   });
  window.show();
  const char* probe =
      "var s = document.querySelectorAll('figure.chart .canvas svg');"
      "document.title = 'n:' + s.length + ' w:' + (s.length ? s[0].getAttribute('width') : '-');";
  // Asks the page for the width of its first chart, the answer coming back as a title. Gives -1
  // until both charts are drawn. The prefix "n:2 w:" is six characters long, so "n:2 w:640" leaves
  // "640"; the "-" for no charts never reaches stoi, as it comes with n:0.
  auto width_now = [&]() -> int {
    panel->web_view()->evaluate_script(probe);
    wait_until([] { return false; }, 200);
    if (titles.empty() || !titles.back().starts_with("n:2 w:")) return -1;
    return std::stoi(titles.back().substr(6));
  };
  int before = -1;
  ASSERT_TRUE(wait_until([&] { return (before = width_now()) > 0; }, 30000));
  // No layout ties the panel to the window, so each is resized by itself.
  window.resize(700, 700);
  panel->resize(700, 700);
  int after = before;
  // The test for a positive width matters: while the charts are being redrawn width_now may give
  // -1, which is also less than the old width.
  ASSERT_TRUE(wait_until([&] { return (after = width_now()) > 0 && after < before; }, 10000)) << before << " " << after;
}

}  // namespace
