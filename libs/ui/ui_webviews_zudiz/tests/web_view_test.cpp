#include <gtest/gtest.h>

#include <ui_webviews_zudiz/web_view.hpp>

namespace {

// The browser needs its scheme and switches before the application object exists.
const bool kEnginePrepared = (ui_webviews_zudiz::prepare_web_engine(), true);

}  // namespace

TEST(WebViewEngine, SandboxAndGpuSwitchesKeepWhatTheUserSet) {
  using ui_webviews_zudiz::engine_environment;
  using Env = ui_webviews_zudiz::EngineEnvironment;
  struct Case {
    bool root, gpu;
    Env user, expected;
  };
  const Case cases[] = {
      {false, true, {}, {}},
      {true, true, {}, {"1", "--disable-gpu"}},
      {false, false, {}, {std::nullopt, "--disable-gpu"}},
      {true, false, {"0", std::nullopt}, {"0", "--disable-gpu"}},
      {true, true, {std::nullopt, "--lang=de"}, {"1", "--lang=de --disable-gpu"}},
      {true, false, {std::nullopt, "--enable-gpu-rasterization"}, {"1", "--enable-gpu-rasterization"}},
      {false, false, {std::nullopt, "--use-gl=egl"}, {std::nullopt, "--use-gl=egl"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_environment(c.root, c.gpu, c.user), c.expected) << c.root << c.gpu;
  }
  EXPECT_TRUE(kEnginePrepared);
}

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <qt_testing/qt_testing.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using ui_webviews_zudiz::WebView;
using ui_webviews_zudiz::WebViewEvent;
namespace ev = ui_webviews_zudiz::event;

// Runs the event loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reads an address from a page: resolves to the text, or "failed".
constexpr const char* kGetScript =
    "function get(u) { return new Promise(function (ok) { var x = new XMLHttpRequest();"
    " x.onload = function () { ok(x.status === 200 ? x.responseText : 'failed'); };"
    " x.onerror = function () { ok('failed'); }; try { x.open('GET', u); x.send(); } catch (e) { ok('failed'); } }); }";

// A page that names itself in its title and reports through the bridge once loaded.
std::string page(const std::string& title, const std::string& script = "") {
  return "<!doctype html><html><head><title>" + title + "</title></head><body><p>" + title + "</p><script>" + script +
         "</script></body></html>";
}

// Everything one view reports, in order.
struct Recorder {
  std::vector<WebViewEvent> events;
  explicit Recorder(WebView& v) {
    QObject::connect(&v, &WebView::web_view_event, &v, [this](const WebViewEvent& e) { events.push_back(e); });
  }
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* x = std::get_if<T>(&e)) out.push_back(*x);
    }
    return out;
  }
  bool has_title(const std::string& t) const {
    for (const auto& e : all<ev::TitleChanged>()) {
      if (e.title == t) return true;
    }
    return false;
  }
  bool has_ipc(const std::string& m) const {
    for (const auto& e : all<ev::Ipc>()) {
      if (e.message == m) return true;
    }
    return false;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& e : all<ev::UrlChanged>()) out.push_back(e.url);
    return out;
  }
};

// A shown top-level window holding widgets one above the other.
struct Window {
  QWidget widget;
  explicit Window(int w = 640, int h = 480) {
    new QVBoxLayout(&widget);
    widget.resize(w, h);
  }
  void hold(QWidget* child) {
    widget.layout()->addWidget(child);
    widget.show();
  }
};

}  // namespace

TEST(WebView, ServedFolderPageLoadsItsFilesAndTalksThroughTheBridge) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(
      dir.path() / "index.html",
      page("Local page", std::string(kGetScript) + "get('data/info.json').then(t => window.ipc.postMessage('json:' + "
                                                   "JSON.parse(t).answer));"));
  write_file(dir.path() / "data/info.json", R"({"answer": 42})");
  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "//index.html");
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(view->source()).url, "zudiz://localhost/index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_ipc("json:42") && !rec.urls().empty(); }));
  EXPECT_TRUE(rec.has_title("Local page"));
  EXPECT_EQ(rec.urls(), std::vector<std::string>{"zudiz://localhost/index.html"});
  EXPECT_FALSE(rec.all<ev::PageLoadStarted>().empty());
  EXPECT_FALSE(rec.all<ev::PageLoadFinished>().empty());

  // The browser sits on the widget's place in the window.
  ASSERT_TRUE(view->native());
  EXPECT_EQ(view->native()->parentWidget(), &win.widget);
  EXPECT_TRUE(wait_until([&] { return view->native()->geometry() == view->geometry(); }));

  // A script sent once the browser exists runs in the page.
  view->evaluate_script("window.ipc.postMessage('from script')");
  EXPECT_TRUE(wait_until([&] { return rec.has_ipc("from script"); }));

  // A missing file and a path leaving the folder are not found.
  write_file(dir.path() / "../outside.txt", "secret");
  view->evaluate_script(std::string(kGetScript) +
                        "Promise.all(['missing.txt', '../outside.txt', '%2e%2e/outside.txt', 'data/info.json'].map("
                        "get)).then(s => window.ipc.postMessage('paths:' + s.join(',')));");
  EXPECT_TRUE(wait_until([&] { return rec.has_ipc("paths:failed,failed,failed,{\"answer\": 42}"); }));

  // A file of several megabytes arrives whole.
  write_file(dir.path() / "data/big.txt", std::string(5 * 1024 * 1024 + 3, 'x'));
  view->evaluate_script(std::string(kGetScript) +
                        "get('data/big.txt').then(t => window.ipc.postMessage('big:' + t.length));");
  EXPECT_TRUE(wait_until([&] { return rec.has_ipc("big:" + std::to_string(5 * 1024 * 1024 + 3)); }, 30000));
}

TEST(WebView, ViewsSharingAProfileServeTheirOwnFolders) {
  qt_testing::app();
  testkit::TempDir dir;
  Window win;
  std::vector<WebView*> views;
  std::vector<std::unique_ptr<Recorder>> recs;
  // Two in the default profile and two sharing one data folder.
  for (int i = 0; i < 4; ++i) {
    const auto folder = dir.path() / ("site" + std::to_string(i));
    write_file(folder / "index.html", page("site " + std::to_string(i)));
    auto* v = new WebView;
    v->serve(folder, "index.html");
    if (i >= 2) v->options().data_dir = dir.path() / "webdata";
    recs.push_back(std::make_unique<Recorder>(*v));
    views.push_back(v);
    win.hold(v);
  }
  ASSERT_TRUE(wait_until([&] {
    for (int i = 0; i < 4; ++i) {
      if (!recs[i]->has_title("site " + std::to_string(i))) return false;
    }
    return true;
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(recs[i]->all<ev::TitleChanged>().back().title, "site " + std::to_string(i));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "webdata"));
}

TEST(WebView, HtmlTextIsNeitherCappedNorReportedAsAnAddress) {
  qt_testing::app();
  Window win;
  // Well above the 2 MB that a data: address can carry, and a small one that uses the bridge.
  std::string rows;
  for (int i = 0; i < 3 * 1024; ++i) rows += "<div>" + std::string(1024, 'x') + "</div>";
  std::string big = page("Big page",
                         "document.title = 'len:' + Array.prototype.reduce.call(document.querySelectorAll('div'), "
                         "function (n, d) { return n + d.textContent.length; }, 0);");
  big.insert(big.find("<script>"), rows);
  auto* large = new WebView;
  large->html(big);
  auto* small = new WebView;
  small->html(page("Small page", "window.ipc.postMessage('small says hi');"));
  Recorder large_rec(*large), small_rec(*small);
  win.hold(large);
  win.hold(small);
  ASSERT_TRUE(wait_until([&] { return large_rec.has_title("len:" + std::to_string(3 * 1024 * 1024)); }, 60000))
      << large_rec.all<ev::TitleChanged>().back().title;
  ASSERT_TRUE(wait_until([&] { return small_rec.has_ipc("small says hi"); }));
  EXPECT_TRUE(small_rec.has_title("Small page"));
  // Give the address poll time to run: nothing is reported for a page made from text.
  wait_until([] { return false; }, 300);
  EXPECT_TRUE(large_rec.urls().empty());
  EXPECT_TRUE(small_rec.urls().empty());
  EXPECT_TRUE(std::holds_alternative<ui_webviews_zudiz::SourceHtml>(large->source()));
}

TEST(WebView, RemotePagesGetNeitherTheBridgeNorTheFolder) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Local page"));
  write_file(dir.path() / "secret.txt", "secret");
  testkit::HttpServer server;
  // The remote page tries the bridge, then every address of a served folder it can guess.
  const std::string probe =
      std::string(kGetScript) +
      "window.ipc.postMessage('remote message');"
      "for (var i = 1; i < 100; ++i) { try { var x = new XMLHttpRequest();"
      " x.open('POST', 'zudiz://v' + i + '/?forged', false); x.send(); } catch (e) {} }"
      "var urls = ['zudiz://localhost/secret.txt'];"
      "for (var i = 1; i < 100; ++i) urls.push('zudiz://v' + i + '/secret.txt');"
      "Promise.all(urls.map(get)).then(s => { document.title = s.includes('secret') ? 'leaked' : 'all blocked'; });";
  testkit::HttpReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = page("Remote", probe);
  server.reply_to("GET", "/remote.html", reply);

  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Local page"); }));
  const std::string remote = server.url() + "/remote.html";
  view->load_url(remote);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("all blocked") || rec.has_title("leaked"); }));
  EXPECT_TRUE(rec.has_title("all blocked"));
  EXPECT_FALSE(rec.has_ipc("remote message"));
  EXPECT_FALSE(rec.has_ipc("forged"));
  ASSERT_TRUE(wait_until([&] { return !rec.urls().empty() && rec.urls().back() == remote; }));
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(view->source()).url, remote);
}

TEST(WebView, CommandsBeforeTheBrowserExists) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("First"));
  write_file(dir.path() / "second.html", page("Second"));
  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  // Sent before the view is first painted: the script is lost, the address is kept.
  view->evaluate_script("window.ipc.postMessage('lost')");
  view->load_url("zudiz://localhost/second.html");
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(view->source()).url, "zudiz://localhost/second.html");
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Second") && !rec.urls().empty(); }));
  EXPECT_FALSE(rec.has_title("First"));
  EXPECT_EQ(rec.urls(), std::vector<std::string>{"zudiz://localhost/second.html"});
  view->evaluate_script("window.ipc.postMessage('kept')");
  ASSERT_TRUE(wait_until([&] { return rec.has_ipc("kept"); }));
  EXPECT_FALSE(rec.has_ipc("lost"));
}

TEST(WebView, HiddenUntilLoadedInEachWindowItIsMadeIn) {
  qt_testing::app();
  testkit::HttpServer server;
  testkit::HttpReply slow;
  slow.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  slow.body = page("Slow page");
  slow.delay = std::chrono::milliseconds(800);
  server.reply_to("GET", "/slow.html", slow);
  const std::string url = server.url() + "/slow.html";

  Window first;
  auto* view = new WebView;
  view->options().hide_until_loaded = true;
  view->load_url(url);
  Recorder rec(*view);
  first.hold(view);
  ASSERT_TRUE(wait_until([&] { return view->native() != nullptr; }));
  EXPECT_FALSE(view->native()->isVisible());
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Slow page") && view->native()->isVisible(); }));
  ASSERT_TRUE(wait_until([&] { return rec.urls().size() == 1; }));

  // Moved to another window: a new browser there, hidden again until it reports, and the
  // current address reported again.
  Window second;
  QWidget* old_native = view->native();
  second.hold(view);
  ASSERT_TRUE(wait_until([&] { return view->native() && view->native() != old_native; }));
  EXPECT_EQ(view->native()->parentWidget(), &second.widget);
  EXPECT_FALSE(view->native()->isVisible());
  ASSERT_TRUE(wait_until([&] { return view->native()->isVisible(); }));
  ASSERT_TRUE(wait_until([&] { return rec.urls().size() == 2; }));
  EXPECT_EQ(rec.urls(), (std::vector<std::string>{url, url}));
}

TEST(WebView, HideStandsOnlyWhileTheWidgetIsNotPainted) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Page"));
  Window first;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  first.hold(view);
  ASSERT_TRUE(wait_until([&] { return view->native() && view->native()->isVisible() && rec.has_title("Page"); }));

  // Its tab goes to the background: the widget is no longer painted, the browser stays hidden.
  view->hide();
  view->set_visible(false);
  ASSERT_TRUE(wait_until([&] { return !view->native()->isVisible(); }));
  wait_until([] { return false; }, 200);
  EXPECT_FALSE(view->native()->isVisible());
  // Painted again: the hide is undone.
  view->show();
  ASSERT_TRUE(wait_until([&] { return view->native()->isVisible(); }));

  // Hidden, then shown in another window: made hidden there, and it stays so although painted.
  view->hide();
  view->set_visible(false);
  ASSERT_TRUE(wait_until([&] { return !view->native()->isVisible(); }));
  Window second;
  QWidget* old_native = view->native();
  second.hold(view);
  view->show();
  ASSERT_TRUE(wait_until([&] { return view->native() && view->native() != old_native; }));
  view->update();
  wait_until([] { return false; }, 300);
  EXPECT_FALSE(view->native()->isVisible());
  view->set_visible(true);
  ASSERT_TRUE(wait_until([&] { return view->native()->isVisible(); }));
}

TEST(WebView, FailedCreationIsRetriedOnlyInAnotherWindow) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "not-a-folder", "x");
  const std::string prefix = "ui_webviews_zudiz: failed to create webview: ";
  auto failures = [&](const std::string& err) {
    int n = 0;
    for (auto at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) ++n;
    return n;
  };
  Window first;
  auto* view = new WebView;
  view->options().data_dir = dir.path() / "not-a-folder";
  view->html(page("Never"));
  Recorder rec(*view);
  testing::internal::CaptureStderr();
  first.hold(view);
  wait_until([] { return false; }, 300);
  view->update();
  wait_until([] { return false; }, 300);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures(err), 1) << err;
  EXPECT_EQ(view->native(), nullptr);
  EXPECT_TRUE(rec.events.empty());

  testing::internal::CaptureStderr();
  Window second;
  second.hold(view);
  wait_until([] { return false; }, 300);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures(err), 1) << err;
  EXPECT_EQ(view->native(), nullptr);
}

TEST(WebView, NewWindowRequestsWithoutASizeBecomeEvents) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Opener"));
  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Opener"); }));
  auto browser_windows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      n += w->isVisible() && w->inherits("QWebEngineView");
    }
    return n;
  };
  const int before = browser_windows();
  view->evaluate_script("window.open('https://example.invalid/a')");
  ASSERT_TRUE(wait_until([&] { return !rec.all<ev::NewWindowRequested>().empty(); }));
  EXPECT_EQ(rec.all<ev::NewWindowRequested>().front().url, "https://example.invalid/a");
  EXPECT_EQ(browser_windows(), before);

  view->evaluate_script("window.open('about:blank', '', 'width=300,height=200')");
  ASSERT_TRUE(wait_until([&] { return browser_windows() == before + 1; }));
  EXPECT_EQ(rec.all<ev::NewWindowRequested>().size(), 1u);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QWebEngineView")) w->close();
  }
}
