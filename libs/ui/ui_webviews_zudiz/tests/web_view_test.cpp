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

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <qt_testing/qt_testing.hpp>
#include <qt_testing/web_engine_exit.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using ui_webviews_zudiz::WebView;
using ui_webviews_zudiz::WebViewEvent;
namespace ev = ui_webviews_zudiz::event;

using qt_testing::wait_until;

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

// The part of the browser that takes the user's input, once it exists.
QWidget* input_of(WebView& view) {
  auto* browser = qobject_cast<QWebEngineView*>(view.native());
  return browser ? browser->focusProxy() : nullptr;
}

// A click of the user's in the middle of the page.
void click(WebView& view) {
  QWidget* input = input_of(view);
  ASSERT_TRUE(input);
  QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(input->width() / 2, input->height() / 2));
}

// Clicks until the page says it took a click (a page just shown may not take input yet), then
// waits for `done`, however slow the machine.
bool click_until(WebView& view, const std::function<bool()>& clicked, const std::function<bool()>& done) {
  for (int i = 0; i < 40 && !clicked(); ++i) {
    if (QWidget* input = input_of(view)) {
      QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(input->width() / 2, input->height() / 2));
    }
    wait_until(clicked, 750);
  }
  return clicked() && wait_until(done, 30000);
}

// The browser's own address of the page shown (with the view's inner host).
QUrl native_url(WebView& view) {
  auto* browser = qobject_cast<QWebEngineView*>(view.native());
  return browser ? browser->page()->url() : QUrl();
}

// Lets the browser run for a while, for things that must not happen.
void settle(int ms) {
  wait_until([] { return false; }, ms);
}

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

// A view whose pages get no bridge: no `window.ipc`, and a message posted by hand to the
// page's own origin is refused. Its title still comes through.
TEST(WebView, PagesWithoutTheBridgeCannotPost) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html",
             page("No bridge",
                  "document.title = 'ipc:' + typeof window.ipc;"
                  "var x = new XMLHttpRequest(); x.open('POST', location.origin + '/?forged', false);"
                  "try { x.send(); } catch (e) {} document.title += ' post:' + x.status;"));
  Window win;
  auto* view = new WebView;
  view->options().page_bridge = false;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("ipc:undefined post:0"); })) << [&] {
    std::string titles;
    for (const auto& t : rec.all<ev::TitleChanged>()) titles += t.title + "|";
    return titles;
  }();
  view->evaluate_script("fetch(location.origin + '/?late', {method: 'POST'}).catch(function () {});");
  settle(300);
  EXPECT_TRUE(rec.all<ev::Ipc>().empty());
}

// A dark view gives its pages the dark colour scheme from their first paint; a plain view
// leaves pages as they are, and a page's own colours are kept in both.
TEST(WebView, DarkAppearanceReachesThePageBeforeItsScriptsRun) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html",
             "<!doctype html><html><head><style>body { color: rgb(1, 2, 3); }</style><script>"
             "document.title = 'early:' + getComputedStyle(document.documentElement).colorScheme;"
             "window.addEventListener('load', function () { document.title += ' body:' + "
             "getComputedStyle(document.body).color; });</script></head><body>x</body></html>");
  Window win;
  auto* dark = new WebView;
  dark->options().dark_appearance = true;
  dark->serve(dir.path(), "index.html");
  auto* plain = new WebView;
  plain->serve(dir.path(), "index.html");
  Recorder dark_rec(*dark);
  Recorder plain_rec(*plain);
  win.hold(dark);
  win.hold(plain);
  const auto titles = [](const Recorder& r) {
    std::string out;
    for (const auto& t : r.all<ev::TitleChanged>()) out += t.title + "|";
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return dark_rec.has_title("early:dark body:rgb(1, 2, 3)"); })) << titles(dark_rec);
  ASSERT_TRUE(wait_until([&] { return plain_rec.has_title("early:normal body:rgb(1, 2, 3)"); })) << titles(plain_rec);

  // Behind a page that sets no background: the engine's white under the plain scheme, whose
  // unstyled text is black, although the view's own background is dark; the view's background
  // under the dark scheme, whose unstyled text is light.
  const auto backdrop = [](WebView& v) {
    auto* browser = qobject_cast<QWebEngineView*>(v.native());
    return browser ? browser->page()->backgroundColor() : QColor();
  };
  ASSERT_LT(plain->options().background.l, 0.25f);
  EXPECT_EQ(backdrop(*plain), QColor(Qt::white));
  const QColor dark_back = backdrop(*dark);
  EXPECT_EQ(dark_back.alpha(), 255);
  EXPECT_LT(dark_back.lightness(), 64);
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
  // Long enough that a loaded machine still sees the new browser before its page arrives.
  slow.delay = std::chrono::milliseconds(2500);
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

TEST(WebView, WindowsOpenOnlyFromTheUsersInputOnePerInput) {
  qt_testing::app();
  testkit::TempDir dir;
  // A click anywhere runs what the test put in `window.onUser`.
  write_file(dir.path() / "index.html",
             "<!doctype html><title>Opener</title><body style='margin:0'>"
             "<div style='position:fixed;inset:0' onclick='window.onUser && window.onUser()'></div></body>");
  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Opener") && input_of(*view); }));
  auto browser_windows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      n += w->isVisible() && w->inherits("QWebEngineView");
    }
    return n;
  };
  const int before = browser_windows();

  // Without the user: neither an event nor a window, however many the page asks for.
  view->evaluate_script(
      "for (var i = 0; i < 15; ++i) { window.open('https://example.invalid/' + i);"
      " window.open('about:blank', '', 'width=300,height=200'); } document.title = 'asked';");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("asked"); }));
  settle(500);
  EXPECT_TRUE(rec.all<ev::NewWindowRequested>().empty());
  EXPECT_EQ(browser_windows(), before);

  // One click, fifteen asks: one event.
  view->evaluate_script(
      "window.onUser = function () { for (var i = 0; i < 15; ++i) window.open('https://example.invalid/' + i); };"
      "document.title = 'armed';");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("armed"); }));
  click(*view);
  ASSERT_TRUE(wait_until([&] { return !rec.all<ev::NewWindowRequested>().empty(); }));
  settle(500);
  ASSERT_EQ(rec.all<ev::NewWindowRequested>().size(), 1u);
  EXPECT_EQ(rec.all<ev::NewWindowRequested>().front().url, "https://example.invalid/0");
  EXPECT_EQ(browser_windows(), before);

  // A window with a size is the browser's own, also one for one click.
  view->evaluate_script(
      "window.onUser = function () { for (var i = 0; i < 15; ++i) window.open('about:blank', '', "
      "'width=300,height=200'); }; document.title = 'armed sized';");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("armed sized"); }));
  click(*view);
  ASSERT_TRUE(wait_until([&] { return browser_windows() == before + 1; }));
  settle(500);
  EXPECT_EQ(browser_windows(), before + 1);
  EXPECT_EQ(rec.all<ev::NewWindowRequested>().size(), 1u);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QWebEngineView")) w->close();
  }
}

// Tries the clipboard the ways a page can: paste into a text field, the asynchronous reader,
// and a copy of its own text. Reports "clip:<pasted>|<read>|<copied>" as its title.
constexpr const char* kClipboardProbe =
    "var t = document.createElement('textarea'); document.body.appendChild(t); t.focus();"
    "var pasted = document.execCommand('paste') ? t.value : '';"
    "t.value = 'attacker-address'; t.select(); var copied = document.execCommand('copy');"
    "var done = function (read) { document.title = 'clip:' + pasted + '|' + read + '|' + copied; };"
    "try { navigator.clipboard.readText().then(done, function () { done(''); }); } catch (e) { done(''); }";

TEST(WebView, OnlyTheApplicationsOwnPagesReachTheClipboard) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Own"));
  testkit::HttpServer server;
  testkit::HttpReply remote;
  remote.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  remote.body = page("Remote");
  server.reply_to("GET", "/remote.html", remote);

  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Own"); }));

  // A remote page, loaded after an own one, neither reads nor replaces what the user copied.
  QGuiApplication::clipboard()->setText("wallet-0xUSER");
  view->load_url(server.url() + "/remote.html");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Remote"); }));
  view->evaluate_script(kClipboardProbe);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& t : rec.all<ev::TitleChanged>()) {
      if (t.title.starts_with("clip:")) return true;
    }
    return false;
  }));
  EXPECT_EQ(rec.all<ev::TitleChanged>().back().title, "clip:||false");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "wallet-0xUSER");

  // The application's own page keeps the clipboard, once it has loaded.
  const std::size_t loads = rec.all<ev::PageLoadFinished>().size();
  view->load_url("zudiz://localhost/index.html");
  ASSERT_TRUE(wait_until([&] {
    return rec.all<ev::TitleChanged>().back().title == "Own" && rec.all<ev::PageLoadFinished>().size() > loads;
  }));
  view->evaluate_script(kClipboardProbe);
  ASSERT_TRUE(wait_until([&] { return rec.all<ev::TitleChanged>().back().title.starts_with("clip:wallet"); }));
  EXPECT_TRUE(rec.all<ev::TitleChanged>().back().title.ends_with("|true"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "attacker-address");
}

TEST(WebView, RedirectsNeverLeadIntoTheScheme) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Own"));
  write_file(dir.path() / "beacon.html", page("Beacon", "window.ipc.postMessage('beacon:' + location.search);"));
  testkit::HttpServer server;
  std::atomic<int> redirects{0};
  std::string target;  // set before the redirect is asked for
  std::mutex target_mutex;
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target != "/redir") return std::nullopt;
    ++redirects;
    std::lock_guard lock(target_mutex);
    testkit::HttpReply reply;
    reply.status = 302;
    reply.headers = {{"Location", target}};
    return reply;
  });

  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Own"); }));
  // The attacker knows the view's inner address.
  QUrl beacon = native_url(*view);
  beacon.setPath("/beacon.html");
  beacon.setQuery("attacker=1");
  {
    std::lock_guard lock(target_mutex);
    target = beacon.toString().toStdString();
  }
  view->load_url(server.url() + "/redir");
  ASSERT_TRUE(wait_until([&] { return redirects.load() > 0; }));
  settle(1500);
  EXPECT_FALSE(rec.has_title("Beacon"));
  EXPECT_FALSE(rec.has_ipc("beacon:?attacker=1"));

  // The page itself, opened by the application, still talks.
  view->load_url("zudiz://localhost/beacon.html?own=1");
  EXPECT_TRUE(wait_until([&] { return rec.has_ipc("beacon:?own=1"); }));
}

TEST(WebView, OutsideAddressesMustBeHttp) {
  struct Case {
    const char* url;
    bool loadable;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"zudiz://localhost/index.html", false},
      {"zudiz://v1/beacon.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>1</script>", false},
      {"about:blank", false},
      {"http://", false},
      {"http:///path", false},
      {"", false},
      {"ftp://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_webviews_zudiz::is_outside_url_loadable(c.url), c.loadable) << c.url;

  qt_testing::app();
  WebView view;
  view.html("<p>x</p>");
  EXPECT_FALSE(view.load_outside_url("zudiz://localhost/index.html"));
  EXPECT_TRUE(std::holds_alternative<ui_webviews_zudiz::SourceHtml>(view.source()));
  EXPECT_TRUE(view.load_outside_url("https://example.com/"));
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(view.source()).url, "https://example.com/");
}

TEST(WebView, DownloadsStayInTheirFolderAndNeedTheUser) {
  qt_testing::app();
  testkit::TempDir dir;
  const auto downloads = dir.path() / "home" / "Downloads";
  QWebEngineProfile::defaultProfile()->setDownloadPath(QString::fromStdString(downloads.string()));
  write_file(downloads / "victim.txt", "old");
  testkit::HttpServer server;
  const auto html = [](std::string body) {
    testkit::HttpReply r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = std::move(body);
    return r;
  };
  // A full-page link, so that a click anywhere follows it. It follows the first click only, and
  // names it in the title: a test that clicks again, not yet knowing the first one was taken,
  // must not start a second download.
  const auto link = [](const std::string& title, const std::string& attrs) {
    return "<!doctype html><body style='margin:0'><a id=a " + attrs +
           " onclick=\"if (this.dataset.taken) return false; this.dataset.taken = 1; document.title = '" + title +
           " clicked';\" style='display:block;position:fixed;inset:0'>x</a><script>document.title = '" + title +
           "';</script></body>";
  };
  server.reply_to("GET", "/auto.html",
                  html(link("Auto", "href='/file.bin' download='auto.txt'") +
                       "<script>document.getElementById('a').click(); document.title = 'clicked';</script>"));
  server.reply_to("GET", "/named.html", html(link("Named", "href='/file.bin' download='../../escape/evil.desktop'")));
  server.reply_to("GET", "/disposition.html", html(link("Disposition", "href='/attachment'")));
  server.reply_to("GET", "/file.bin", testkit::HttpReply::text("payload"));
  testkit::HttpReply attachment = testkit::HttpReply::text("victim");
  attachment.headers.emplace_back("Content-Disposition", "attachment; filename=\"../../victim.txt\"");
  server.reply_to("GET", "/attachment", attachment);

  Window win;
  auto* view = new WebView;
  view->load_url(server.url() + "/auto.html");
  Recorder rec(*view);
  win.hold(view);
  auto downloads_done = [&] { return rec.all<ev::DownloadCompleted>(); };

  // Started by the page's own script: refused, nothing written.
  ASSERT_TRUE(wait_until([&] { return !downloads_done().empty(); }));
  EXPECT_FALSE(downloads_done()[0].success);
  EXPECT_FALSE(downloads_done()[0].path);
  EXPECT_FALSE(std::filesystem::exists(downloads / "auto.txt"));

  // Clicked by the user: saved under its plain name in the download folder.
  view->load_url(server.url() + "/named.html");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Named") && input_of(*view); }));
  ASSERT_TRUE(click_until(
      *view, [&] { return rec.has_title("Named clicked"); }, [&] { return downloads_done().size() == 2; }));
  EXPECT_TRUE(downloads_done()[1].success);
  EXPECT_EQ(downloads_done()[1].path, (downloads / "evil.desktop").string());
  std::ifstream saved(downloads / "evil.desktop");
  std::string text;
  saved >> text;
  EXPECT_EQ(text, "payload");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / "escape"));

  // A server's name leading out of the folder, over a file that is there: a new file beside it.
  view->load_url(server.url() + "/disposition.html");
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Disposition"); }));
  ASSERT_TRUE(click_until(
      *view, [&] { return rec.has_title("Disposition clicked"); }, [&] { return downloads_done().size() == 3; }));
  EXPECT_TRUE(downloads_done()[2].success);
  EXPECT_EQ(downloads_done()[2].path, (downloads / "victim (1).txt").string());
  std::ifstream old(downloads / "victim.txt");
  old >> text;
  EXPECT_EQ(text, "old");
  std::ifstream fresh(downloads / "victim (1).txt");
  fresh >> text;
  EXPECT_EQ(text, "victim");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "victim.txt"));

  // The application's own load of a file is the user's doing.
  view->load_url(server.url() + "/attachment");
  ASSERT_TRUE(wait_until([&] { return downloads_done().size() == 4; }));
  EXPECT_TRUE(downloads_done()[3].success);
  EXPECT_EQ(downloads_done()[3].path, (downloads / "victim (2).txt").string());
}

// The peak resident memory of this process since the last reset, in bytes.
std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(WebView, LargeFilesAreServedInPieces) {
  qt_testing::app();
  testkit::TempDir dir;
  write_file(dir.path() / "index.html", page("Own"));
  // A sparse file: it takes no disk space, and reads as zeros.
  constexpr std::uintmax_t kSize = 256ull * 1024 * 1024 + 7;
  { std::ofstream(dir.path() / "big.bin"); }
  std::filesystem::resize_file(dir.path() / "big.bin", kSize);
  write_file(dir.path() / "small.txt", "0123456789");

  Window win;
  auto* view = new WebView;
  view->serve(dir.path(), "index.html");
  Recorder rec(*view);
  win.hold(view);
  ASSERT_TRUE(wait_until([&] { return rec.has_title("Own"); }));
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count
  const std::size_t before = peak_memory();
  // The page's engine has no fetch() for the scheme: XMLHttpRequest it is.
  view->evaluate_script(
      "var x = new XMLHttpRequest(); x.open('GET', 'big.bin'); x.responseType = 'arraybuffer';"
      "x.onload = function () { window.ipc.postMessage('big:' + x.response.byteLength); }; x.send();"
      "var y = new XMLHttpRequest(); y.open('GET', 'small.txt'); y.setRequestHeader('Range', 'bytes=3-5');"
      "y.onload = function () { window.ipc.postMessage('range:' + y.status + ':' + y.responseText); }; y.send();");
  const std::string size = std::to_string(kSize);
  ASSERT_TRUE(wait_until([&] { return rec.has_ipc("big:" + size); }, 120000));
  EXPECT_TRUE(wait_until([&] { return rec.has_ipc("range:206:345"); }));
  // Whole, the file would have been held at least once; in pieces it never is. A second sample
  // below the first counts as no growth, not as a difference wrapped round.
  const std::size_t after = peak_memory();
  EXPECT_LT(after > before ? after - before : 0, kSize / 4);
}
