// The web bridge demo: the push script's exact text, the merge of the candle feed, the page's
// messages with their warnings, the page file, and the real page in the engine through "zudiz"
// (the start-up script, "ready" bringing the bars, ping and interval buttons).
#include <filesystem>
#include <QApplication>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <qt_testing/web_engine_exit.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/web_demo_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>

namespace {

namespace wd = quillmarch::web_demo_panel;
namespace kd = quillmarch::kline_data;
namespace ev = ui_webviews_zudiz::event;
namespace fs = std::filesystem;

// A static initialiser, so the engine is prepared before any test body or `SetUp` runs and hence
// before `qt_testing::app()` is called there. The comma expression only supplies a value to store.
const bool kDemoEnginePrepared = (ui_webviews_zudiz::prepare_web_engine(), true);

// The limit is in milliseconds, 20 seconds by default. With a predicate that is never true it
// serves as a plain delay.
bool demo_wait(const std::function<bool()>& done, int ms = 20000) { return qt_testing::wait_until(done, ms); }

// Open equals close, with the high and low 10 above and below, so the open time and the close are
// enough to tell bars apart.
kd::KlineBar bar(std::int64_t t, double close) { return {t, close, close + 10, close - 10, close, 0.5}; }

// Bars one minute apart from time 0 with closes rising by 1: `series(3)` opens at 0, 60000 and
// 120000 and closes at 97000, 97001 and 97002.
std::vector<kd::KlineBar> series(std::size_t n) {
  std::vector<kd::KlineBar> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(bar(static_cast<std::int64_t>(i) * 60000, 97000.0 + i));
  return out;
}

TEST(WebDemoScripts, StartupScriptAndPushScript) {
  EXPECT_EQ(wd::kStartupScript.size(), 75u);
  EXPECT_EQ(wd::kStartupScript, R"(window.quillmarch = { app: "quillmarch", bridge: "zudiz:// + window.ipc" };)");

  // The second bar holds the awkward values: 1e21 and 1e-7 tempt a formatter into an exponent, and
  // the zero volume must print as a bare 0.
  const std::vector<kd::KlineBar> bars = {{1700000000000, 97000.0, 97010.5, 96990.25, 97000.0, 0.5},
                                          {1700000060000, 0.1, 1e21, 1e-7, -2.5, 0}};
  EXPECT_EQ(wd::bar_array(bars),
            "[[1700000000000,97000,97010.5,96990.25,97000,0.5],"
            "[1700000060000,0.1,1000000000000000000000,0.0000001,-2.5,0]]");
  EXPECT_EQ(
      wd::push_script("15m", std::span(bars).first(1)),
      R"(window.onKlines && window.onKlines({"coin":"BTC","interval":"15m","bars":[[1700000000000,97000,97010.5,96990.25,97000,0.5]]}))");
  EXPECT_EQ(wd::bar_array({}), "[]");

  // Only the newest 240 bars go; fewer go whole.
  const auto many = series(1000);
  // The expected text is built with `bar_array`, whose format is pinned above, so this checks the
  // choice of bars and the wrapping.
  EXPECT_EQ(wd::push_script("1m", many), R"(window.onKlines && window.onKlines({"coin":"BTC","interval":"1m","bars":)" +
                                             wd::bar_array(std::span(many).last(240)) + "})");
  const auto few = series(3);
  EXPECT_EQ(wd::push_script("1m", few),
            R"(window.onKlines && window.onKlines({"coin":"BTC","interval":"1m","bars":)" + wd::bar_array(few) + "})");

  // Each of the two characters takes three bytes in UTF-8, so a cut by bytes would fail here.
  EXPECT_EQ(wd::first_chars("价格abc", 2), "价格");
  EXPECT_EQ(wd::first_chars("ab", 5), "ab");

  const std::string page(wd::page_html());
  EXPECT_NE(page.find("<title>quillmarch · guise:// + IPC 桥测试页</title>"), std::string::npos);
  // Looks for the attributes that would load or link another resource.
  EXPECT_EQ(page.find("src="), std::string::npos);  // nothing from outside
  EXPECT_EQ(page.find("href="), std::string::npos);
}

// A demo over a feed the test plays, with its warnings recorded.
class WebDemo : public ::testing::Test {
 protected:
  testkit::TempDir tmp{"qm-webdemo"};
  std::vector<std::string> started;
  // The sending end of the newest feed only: each new start overwrites it, which drops the sender
  // before it.
  std::optional<channel::Sender<kd::KlineFeedMsg>> feed;
  std::vector<std::tuple<std::string, std::string, std::string>> warnings;

  void SetUp() override {
    // The application object must exist before a test body makes its first widget. The locale is
    // fixed because the tests compare translated toast text, and the configuration directory is
    // moved into the temporary folder.
    qt_testing::app();
    quillmarch::set_locale("zh-CN");
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("LOCALAPPDATA"); }

  // The callbacks capture the fixture, which outlives the panels, as those are locals of the test
  // bodies.
  wd::Options options() {
    wd::Options o;
    o.stream = [this](const std::string& interval) {
      started.push_back(interval);
      auto [tx, rx] = channel::unbounded<kd::KlineFeedMsg>();
      feed = std::move(tx);
      // The explicit move is needed: `rx` is a structured binding, which a return statement does
      // not move from by itself.
      return std::move(rx);
    };
    o.warn = [this](std::string_view m, std::string_view f, std::string v) {
      warnings.emplace_back(std::string(m), std::string(f), std::move(v));
    };
    return o;
  }
  // Needs a panel made beforehand, since `feed` is empty until a stream has started. The interval
  // is only a label on the message; it always travels through the newest feed.
  void play(const std::string& interval, kd::KlineMsg msg) {
    (void)feed->try_send(kd::KlineFeedMsg{"BTC", interval, std::move(msg)});
    // The drain hands messages over through posted events, so the loop has to turn before the
    // panel has seen them; a few rounds let follow-up events run too.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

TEST_F(WebDemo, WritesItsPageAtEveryCreation) {
  const fs::path page = tmp / "quillmarch" / "webdemo" / "index.html";
  {
    wd::WebDemoPanel panel(nullptr, 1, options());
    EXPECT_EQ(testkit::read_file(page), wd::page_html());
    EXPECT_EQ(panel.web_view()->serve_dir(), tmp / "quillmarch" / "webdemo");
    EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(panel.web_view()->source()).url, "zudiz://localhost/index.html");
    EXPECT_EQ(panel.web_view()->options().init_script, std::string(wd::kStartupScript));
    EXPECT_TRUE(panel.web_view()->options().page_bridge);
    EXPECT_EQ(panel.web_view()->options().data_dir, tmp / "quillmarch" / "webview_data");
    // Construction opens exactly one feed.
    EXPECT_EQ(started, std::vector<std::string>{"1m"});
  }
  testkit::write_file(page, "old");
  wd::WebDemoPanel again(nullptr, 2, options());
  // The stale text was replaced, so an existing file is overwritten and not kept.
  EXPECT_EQ(testkit::read_file(page), wd::page_html());
  EXPECT_TRUE(warnings.empty());

  // A page folder that cannot be made: one warning, and the tab still opens.
  fs::remove_all(tmp / "quillmarch" / "webdemo");
  // A plain file stands where the folder should be, so the page cannot be written beneath it.
  testkit::write_file(tmp / "quillmarch" / "webdemo", "a file in the way");
  wd::WebDemoPanel blocked(nullptr, 3, options());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(std::get<0>(warnings[0]), "webdemo 页面落盘失败（面板将显示加载底稿）");
  EXPECT_EQ(std::get<1>(warnings[0]), "error");
  // Shows that the constructor ran on after the failed write.
  EXPECT_EQ(blocked.interval(), "1m");
}

TEST_F(WebDemo, MergesTheFeedAndPushesTheNewestBars) {
  wd::WebDemoPanel panel(nullptr, 4, options());
  panel.push_bars();
  EXPECT_EQ(panel.push_count(), 0u);  // nothing to push yet

  play("1m", kd::History{series(3), 0});
  ASSERT_EQ(panel.bars().size(), 3u);
  EXPECT_EQ(panel.push_count(), 1u);
  EXPECT_EQ(panel.last_push(), wd::push_script("1m", series(3)));

  // The last bar's open time replaces it; a later one is added; an older one changes nothing
  // but the bars are pushed all the same.
  play("1m", kd::Update{{bar(120000, 1.0)}});
  // `series(3)` ends at 120000, so a bar with that open time takes the last one's place.
  EXPECT_EQ(panel.bars().back(), bar(120000, 1.0));
  play("1m", kd::Update{{bar(180000, 2.0)}});
  // 180000 is later than the last open time, so it becomes the fourth bar.
  EXPECT_EQ(panel.bars().size(), 4u);
  play("1m", kd::Update{{bar(0, 3.0)}});
  EXPECT_EQ(panel.bars().size(), 4u);
  // The update at time 0 carried a close of 3, yet the first bar still has its own 97000.
  EXPECT_EQ(panel.bars().front(), series(3).front());
  // One push for the snapshot and one for each of the three updates, including the one that
  // changed nothing.
  EXPECT_EQ(panel.push_count(), 4u);

  play("1m", kd::Error{"socket closed"});
  play("1m", kd::Connected{});
  EXPECT_EQ(panel.bars().size(), 4u);
  EXPECT_EQ(panel.push_count(), 4u);
  // The single warning belongs to the error; `Connected` adds none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], std::make_tuple(std::string("webdemo K线流错误（自动重连中）"), std::string("error"),
                                         std::string("socket closed")));

  // A message of a replaced feed is ignored.
  panel.apply("5m", kd::History{series(10), 0});
  EXPECT_EQ(panel.bars().size(), 4u);

  // With 1000 bars only the newest 240 go.
  play("1m", kd::History{series(1000), 0});
  // Held in a named vector because the span below must point into living storage. The bars from
  // earlier steps open at 180000 or before, far outside the last 240, which begin at index 760.
  const auto thousand = series(1000);
  EXPECT_EQ(panel.last_push(), wd::push_script("1m", std::span(thousand).last(240)));
}

TEST_F(WebDemo, PageMessages) {
  wd::WebDemoPanel panel(nullptr, 5, options());
  play("1m", kd::History{series(2), 0});
  // Counts are compared with this starting value, so the test does not depend on how many pushes
  // the snapshot caused.
  const std::size_t pushed = panel.push_count();

  panel.on_page_message(R"({"cmd":"ready"})");
  EXPECT_EQ(panel.push_count(), pushed + 1);

  // A reference to the global manager's live list, which other tests also add to; hence the
  // comparison with `before` and not with a fixed size.
  const auto& toasts = ui_baseui::ToastManager::global().state().toasts;
  const std::size_t before = toasts.size();
  panel.on_page_message(R"({"cmd":"ping"})");
  ASSERT_EQ(toasts.size(), before + 1);
  // The newest toast is expected at the front.
  EXPECT_EQ(toasts.front().title, "pong —— 页面消息已送达应用界面层");
  EXPECT_EQ(toasts.front().kind, ui_baseui::ToastKind::Success);

  // Interval names: a known other one restarts the feed (bars cleared until its snapshot).
  for (const char* ignored :
       {R"({"cmd":"interval","value":"1m"})", R"({"cmd":"interval","value":"2m"})",
        R"({"cmd":"interval","value":"2d"})", R"({"cmd":"interval","value":5})", R"({"cmd":"interval"})"})
    panel.on_page_message(ignored);
  // The current interval, two unknown names, a number and a missing value: none opened a second
  // feed.
  EXPECT_EQ(started, std::vector<std::string>{"1m"});
  EXPECT_EQ(panel.bars().size(), 2u);
  panel.on_page_message(R"({"cmd":"interval","value":"2h"})");
  EXPECT_EQ(panel.interval(), "2h");
  EXPECT_TRUE(panel.bars().empty());
  panel.on_page_message(R"({"cmd":"interval","value":"1M"})");
  // "1M" is taken as an interval of its own, so names are told apart by case.
  EXPECT_EQ(started, (std::vector<std::string>{"1m", "2h", "1M"}));
  // Refused interval values are silent; warnings are kept for malformed JSON and unknown commands.
  EXPECT_TRUE(warnings.empty());

  // Malformed messages and unknown commands: one warning each, nothing else changes.
  const std::string long_text(1000, 'x');
  // Each row pairs a body with its one expected warning. The two rows with 1000 characters check
  // that the raw body and the command name are both cut to 256.
  const std::pair<std::string, std::tuple<std::string, std::string, std::string>> bad[] = {
      {"not json", {"webdemo 上行消息不是合法 JSON", "raw", "not json"}},
      {long_text, {"webdemo 上行消息不是合法 JSON", "raw", long_text.substr(0, 256)}},
      {R"({"cmd":"hello"})", {"webdemo 未知上行命令", "other", "hello"}},
      {R"({"x":1})", {"webdemo 未知上行命令", "other", ""}},
      {R"({"cmd":5})", {"webdemo 未知上行命令", "other", ""}},
      {R"(["ping"])", {"webdemo 未知上行命令", "other", ""}},
      {R"({"cmd":")" + long_text + R"("})", {"webdemo 未知上行命令", "other", long_text.substr(0, 256)}},
  };
  for (const auto& [body, warning] : bad) {
    // Cleared for each row so that the count of one applies to that body alone.
    warnings.clear();
    panel.on_page_message(body);
    ASSERT_EQ(warnings.size(), 1u) << body;
    EXPECT_EQ(warnings[0], warning) << body;
  }
  EXPECT_EQ(panel.interval(), "1M");
  // Still the three starts from the valid intervals above.
  EXPECT_EQ(started.size(), 3u);
}

TEST_F(WebDemo, ThePageRunsOverTheBridgeInTheEngine) {
  QWidget window;
  window.resize(900, 600);
  // Parented to the window, which deletes it.
  auto* panel = new wd::WebDemoPanel(nullptr, 6, options(), &window);
  panel->resize(900, 600);
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  QObject::connect(panel->web_view(), &ui_webviews_zudiz::WebView::web_view_event, panel,
                   [&](const ui_webviews_zudiz::WebViewEvent& e) {
                     if (auto* t = std::get_if<ev::TitleChanged>(&e)) titles.push_back(t->title);
                     if (auto* m = std::get_if<ev::Ipc>(&e)) messages.push_back(m->message);
                   });
  // The snapshot comes before the page has loaded: its "ready" brings the bars.
  play("1m", kd::History{series(3), 0});
  window.show();
  ASSERT_TRUE(
      demo_wait([&] { return std::find(messages.begin(), messages.end(), R"({"cmd":"ready"})") != messages.end(); }));
  // Evaluating a script gives the test no result, so the probe writes its findings into the
  // document title, which returns as a `TitleChanged` event. The canvas part looks at each pixel's
  // alpha byte (offsets 3, 7, 11 and so on) and reports "drawn" if one is not zero.
  const char* probe =
      "document.title = [document.getElementById('coin').textContent, document.getElementById('bridge').textContent,"
      " document.getElementById('status').textContent, document.querySelector('.btn.active').textContent,"
      " (function () { var c = document.getElementById('cv'), d = c.getContext('2d').getImageData(0, 0, c.width,"
      " c.height).data, n = 0; for (var i = 3; i < d.length; i += 4) if (d[i]) ++n; return n ? 'drawn' : 'blank'; })()"
      "].join('|');";
  const std::string want = "BTC · 1m|bridge: zudiz:// + window.ipc|bars: 3\u3000最新 97002|1m|drawn";
  // The probe is repeated because the push that answers "ready" arrives at its own time. Until
  // then no button is active, so the probe throws and leaves the title alone. The inner 100 ms
  // wait lets the title event come in.
  ASSERT_TRUE(demo_wait([&] {
    panel->web_view()->evaluate_script(probe);
    demo_wait([] { return false; }, 100);
    return !titles.empty() && titles.back() == want;
  })) << (titles.empty() ? "" : titles.back());

  // The page's buttons reach the panel.
  const auto& toasts = ui_baseui::ToastManager::global().state().toasts;
  const std::size_t before = toasts.size();
  panel->web_view()->evaluate_script("document.getElementById('ping').click();");
  ASSERT_TRUE(demo_wait([&] { return toasts.size() > before; }));
  EXPECT_EQ(toasts.front().title, "pong —— 页面消息已送达应用界面层");
  // Finds the button by its label, so the click takes the same path as a user's: page, posted
  // message, panel.
  panel->web_view()->evaluate_script(
      "Array.prototype.forEach.call(document.querySelectorAll('#intervals .btn'), function (b) {"
      " if (b.textContent === '5m') b.click(); });");
  ASSERT_TRUE(demo_wait([&] { return panel->interval() == "5m"; }));
  EXPECT_EQ(started.back(), "5m");
  // Must follow the wait above: while the panel was still on "1m", `apply` would have ignored this
  // snapshot. It is also what moves the page's heading and active button to "5m".
  play("5m", kd::History{series(1), 0});
  ASSERT_TRUE(demo_wait([&] {
    panel->web_view()->evaluate_script(probe);
    demo_wait([] { return false; }, 100);
    return !titles.empty() &&
           titles.back() == "BTC · 5m|bridge: zudiz:// + window.ipc|bars: 1\u3000最新 97000|5m|drawn";
  })) << (titles.empty() ? "" : titles.back());
}

}  // namespace
