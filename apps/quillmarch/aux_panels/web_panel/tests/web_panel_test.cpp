// Web tabs: the key and label rules, opening keyed tabs, and web panels in a running window
// shell loading loopback pages in the real engine (titles, visibility by the active tab,
// new-window requests as tabs, download toasts, the top bar's handle).
#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <qt_testing/web_engine_exit.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/web_panel.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_tab_popout/window.hpp>

namespace {

namespace wp = quillmarch::web_panel;
namespace sh = quillmarch::shell_hooks;
namespace ev = ui_webviews_zudiz::event;

// Runs during static initialisation, before a test creates the QApplication, because Qt WebEngine
// has to be set up before the application object. The comma expression turns the call into a value
// that a constant can hold.
const bool kWebEnginePrepared = (ui_webviews_zudiz::prepare_web_engine(), true);

// Gives false on timeout, so callers that depend on the condition assert the result. The long
// default leaves the real engine time to start and load.
bool wait_for(const std::function<bool()>& done, int ms = 20000) { return qt_testing::wait_until(done, ms); }

TEST(WebTabKeys, AddressesAndLabels) {
  EXPECT_EQ(wp::tab_url("tab_browser"), std::string(wp::kExchangeAppUrl));
  EXPECT_TRUE(wp::kExchangeAppUrl.starts_with("https://") && wp::kExchangeAppUrl.ends_with("/"));
  EXPECT_EQ(wp::tab_url("http://a.example/x"), "http://a.example/x");
  EXPECT_EQ(wp::tab_url("https://a.example"), "https://a.example");
  for (const char* none : {"HTTPS://a.example", "ftp://a.example", "tab_market_watch", "tab_webdemo", "", "https:/x"})
    EXPECT_EQ(wp::tab_url(none), std::nullopt) << none;

  const std::pair<const char*, const char*> labels[] = {
      {"https://a.example/path", "a.example"},
      {"https://a.example?q=1", "a.example"},
      {"https://a.example#top", "a.example"},
      {"http://a.example:8080", "a.example:8080"},
      {"no scheme here", "no scheme here"},
      {"https:///x", "https:///x"},
      {"x://h/y://z", "h"},
      {"", ""},
  };
  for (const auto& [address, label] : labels) EXPECT_EQ(wp::host_label(address), label) << address;

  // The trim also takes the ideographic space U+3000, not just ASCII blanks.
  const std::pair<const char*, std::optional<std::string>> typed[] = {
      {"  a.example/x  ", "https://a.example/x"},
      {"http://a.example", "http://a.example"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"\u3000example.com", "https://example.com"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, address] : typed) EXPECT_EQ(wp::typed_address(text), address) << text;

  // A saved path wins over the source address, and both kinds of separator cut it. With "/dl/"
  // nothing is left after the cut, and the name is "file", not the "c" of the source.
  EXPECT_EQ(wp::download_name("/home/u/Downloads/report.pdf", "https://x/y"), "report.pdf");
  EXPECT_EQ(wp::download_name("C:\\dl\\a.zip", "https://x/y"), "a.zip");
  EXPECT_EQ(wp::download_name(std::nullopt, "https://x/files/b.csv"), "b.csv");
  EXPECT_EQ(wp::download_name(std::nullopt, "https://x/"), "file");
  EXPECT_EQ(wp::download_name(std::string("/dl/"), "https://x/c"), "file");
}

TEST(WebTabKeys, OpenKeyedTabReusesTheTabOfThatKey) {
  auto state = ui_tab_popout::AppState::new_seeded({"tab_market_watch", "tab_browser"});
  const auto window = state.windows[0].id;
  // Puts the first tab in front, so that reaching index 1 below proves that open_keyed_tab
  // switched tabs.
  state.set_active(window, state.windows[0].tabs[0].id);
  EXPECT_TRUE(wp::open_keyed_tab(state, window, "tab_browser"));
  EXPECT_EQ(state.windows[0].tabs.size(), 2u);
  EXPECT_EQ(state.windows[0].active, 1u);
  // No tab has this key yet: one is added at index 2 and comes to the front. The second call with
  // the same key must leave the count at 3.
  EXPECT_TRUE(wp::open_keyed_tab(state, window, "tab_webdemo"));
  ASSERT_EQ(state.windows[0].tabs.size(), 3u);
  EXPECT_EQ(state.windows[0].tabs[2].title, "tab_webdemo");
  EXPECT_EQ(state.windows[0].active, 2u);
  EXPECT_TRUE(wp::open_keyed_tab(state, window, "tab_webdemo"));
  EXPECT_EQ(state.windows[0].tabs.size(), 3u);
  // The state has one window, so this id belongs to none and the call must fail even though the
  // key is open.
  EXPECT_FALSE(wp::open_keyed_tab(state, window + 7, "tab_browser"));
}

// A window shell with the application's hooks and the web tabs.
struct WebShell {
  std::shared_ptr<sh::Context> ctx = std::make_shared<sh::Context>();
  std::unique_ptr<ui_tab_popout::Shell> shell;

  // The hooks are installed before the configuration is built and the window opened, so the first
  // tabs already find them.
  explicit WebShell(std::vector<std::string> tabs) {
    wp::install();
    shell = std::make_unique<ui_tab_popout::Shell>(
        std::make_shared<ui_tab_popout::Config>(sh::build_config(ctx, std::move(tabs))));
    shell->open_main_window();
    settle();
  }
  ~WebShell() {
    // The shell goes first, while the hooks it was built with still stand. The hooks are global,
    // so they are then emptied for the next test.
    shell.reset();
    sh::set_web_tabs({});
  }
  static void settle() {
    // Handling one event can queue others, hence several rounds. This does not wait for time to
    // pass: page loads need wait_for.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  ui_tab_popout::WinState& first() { return shell->state().windows.front(); }
  // Opens `key` as the tools do and waits for its panel.
  wp::WebPanel* open(const std::string& key) {
    EXPECT_TRUE(wp::open_keyed_tab(shell->state(), first().id, key));
    // open_keyed_tab changes only the state; the notification makes the shell act on it and build
    // the content.
    shell->notify();
    wp::WebPanel* panel = nullptr;
    // Reused or new, the opened tab is the active one, so its id is read from there.
    const auto id = first().tabs[first().active].id;
    // The result is not checked here: on timeout the panel stays null, and the caller asserts on
    // that.
    wait_for([&] { return (panel = wp::panel_of(id)) != nullptr; }, 5000);
    return panel;
  }
};

class WebTabs : public ::testing::Test {
 protected:
  testkit::TempDir tmp{"qm-web-tabs"};
  testkit::HttpServer server;
  void SetUp() override {
    qt_testing::app();
    // The expected texts below are Chinese, so the locale is fixed for each test.
    quillmarch::set_locale("zh-CN");
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
    testkit::HttpReply page;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    page.body = "<!doctype html><title>loopback page</title><p>hi</p>";
    server.reply_to("GET", "/a", page);
    page.body = "<!doctype html><title>second page</title>";
    server.reply_to("GET", "/b", page);
  }
  void TearDown() override { ::unsetenv("LOCALAPPDATA"); }
  // The toast manager is global and may hold toasts of earlier tests, so compare with a count
  // taken beforehand.
  std::size_t toast_count() const { return ui_baseui::ToastManager::global().state().toasts.size(); }
  // The newest toast stands at the front. Call this only after a toast was added, since front()
  // needs a list that is not empty.
  const ui_baseui::Toast& last_toast() const { return ui_baseui::ToastManager::global().state().toasts.front(); }
};

TEST_F(WebTabs, AnAddressKeyShowsItsPageAndFollowsTheActiveTab) {
  WebShell run({"tab_market_watch"});
  const std::string key = server.url() + "/a";
  wp::WebPanel* panel = run.open(key);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(run.shell->label(key), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(panel->address(), key);
  EXPECT_EQ(panel->loading_text(), "正在加载 127.0.0.1:" + std::to_string(server.port()) + " …");
  EXPECT_EQ(panel->web_view()->options().data_dir, tmp / "quillmarch" / "webview_data");
  // The panel itself ignores title events, so a second listener collects them. The title comes
  // from the served HTML, which makes it proof that the page really loaded.
  std::vector<std::string> titles;
  QObject::connect(panel->web_view(), &ui_webviews_zudiz::WebView::web_view_event, panel,
                   [&](const ui_webviews_zudiz::WebViewEvent& e) {
                     if (auto* t = std::get_if<ev::TitleChanged>(&e)) titles.push_back(t->title);
                   });
  ASSERT_TRUE(wait_for([&] { return std::find(titles.begin(), titles.end(), "loopback page") != titles.end(); }));
  EXPECT_TRUE(panel->web_visible());

  // The top bar's handle: the address, navigation, and nothing once the tab has gone.
  auto handle = wp::browser_panel(panel->tab());
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->url(), key);
  // The first tab holds a workspace, not a web panel, so there is no handle for it.
  EXPECT_EQ(wp::browser_panel(run.first().tabs[0].id), nullptr);
  // The blanks around the address check that the handle goes through the same trimming as typed
  // text.
  handle->navigate("  " + server.url() + "/b ");
  // The title and the followed address arrive apart: the address is taken from the page a
  // little later.
  ASSERT_TRUE(wait_for([&] {
    return std::find(titles.begin(), titles.end(), "second page") != titles.end() &&
           handle->url() == server.url() + "/b";
  })) << handle->url();
  const std::string before = handle->url();
  handle->navigate("   ");
  EXPECT_EQ(handle->url(), before);

  // Another tab in front hides the native view; back again shows it.
  const auto web_tab = panel->tab();
  // Activating changes the state, notify() tells the panel, and settle() lets queued events run;
  // the visibility is read only after all three.
  run.shell->activate_tab(run.first().tabs[0].id, false);
  run.shell->notify();
  run.settle();
  EXPECT_FALSE(panel->web_visible());
  run.shell->activate_tab(web_tab, false);
  run.shell->notify();
  run.settle();
  EXPECT_TRUE(panel->web_visible());

  // The key is opened once per window.
  EXPECT_EQ(run.open(key), panel);
  EXPECT_EQ(run.first().tabs.size(), 2u);
}

TEST_F(WebTabs, TheBarsHandleOutlivesItsPanel) {
  // No shell is needed: the constructor registers the panel under the id, and browser_panel looks
  // only there.
  auto* panel = new wp::WebPanel(nullptr, 92, "https://a.example/");
  auto handle = wp::browser_panel(92);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->url(), "https://a.example/");
  // The destructor removes the map entry, so no new handle can be had, while the handle already
  // held turns null inside and answers with an empty address.
  delete panel;
  EXPECT_EQ(wp::browser_panel(92), nullptr);
  EXPECT_EQ(handle->url(), "");
  handle->navigate("a.example");  // nothing to reach: no effect
  handle->evaluate_script("1");
  handle->focus_host();
}

TEST_F(WebTabs, NavigationRulesAndTheAddressTheViewReports) {
  wp::WebPanel panel(nullptr, 91, "https://a.example/");
  panel.navigate(" b.example/x ");
  EXPECT_EQ(panel.address(), "https://b.example/x");
  // Reads the source that the view was given, so the test does not depend on the page loading.
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(panel.web_view()->source()).url, "https://b.example/x");
  // Typed text naming a file is the panel's address, but the view opens only web addresses.
  panel.navigate("file:///etc/passwd");
  EXPECT_EQ(panel.address(), "file:///etc/passwd");
  // The refused address leaves the view's earlier source in place, so the panel's address and the
  // view's source differ here.
  EXPECT_EQ(std::get<ui_webviews_zudiz::SourceUrl>(panel.web_view()->source()).url, "https://b.example/x");
  EXPECT_EQ(panel.loading_text(), "正在加载 file:///etc/passwd …");
  // The event is handed over directly, as if the view had followed a link.
  panel.on_web_event(ev::UrlChanged{"https://c.example/moved"});
  EXPECT_EQ(panel.address(), "https://c.example/moved");
  EXPECT_EQ(panel.findChild<QLabel*>("web-loading")->text(), "正在加载 c.example …");
  EXPECT_EQ(panel.findChild<QLabel*>("web-loading")->textFormat(), Qt::PlainText);
  // A language switch reaches the label at the next paint.
  quillmarch::set_locale("en");
  // Gives the panel an area to paint; render() then runs paintEvent, which fetches the label's
  // text in the new language.
  panel.resize(200, 100);
  QPixmap frame(panel.size());
  panel.render(&frame);  // a paint without showing the page
  EXPECT_EQ(panel.findChild<QLabel*>("web-loading")->text(), "Loading c.example …");
  // The locale is global, so it is put back after the switch.
  quillmarch::set_locale("zh-CN");
  // Without a shell new windows are dropped.
  panel.open_url_tab("https://d.example/");
}

TEST_F(WebTabs, NewWindowRequestsOpenTabsAndDownloadsAreToasted) {
  WebShell run({"tab_market_watch"});
  wp::WebPanel* panel = run.open(server.url() + "/a");
  ASSERT_NE(panel, nullptr);
  const std::string link = server.url() + "/b";
  panel->on_web_event(ev::NewWindowRequested{link});
  panel->on_web_event(ev::NewWindowRequested{link});  // not reused: a second tab
  for (const char* other : {"javascript:alert(1)", "file:///etc/passwd", "zudiz://localhost/x", "mailto:a@b.c"})
    panel->on_web_event(ev::NewWindowRequested{other});
  run.settle();
  // One seeded tab, the one opened above and two for the repeated link make 4; the refused
  // requests add nothing.
  ASSERT_EQ(run.first().tabs.size(), 4u);
  EXPECT_EQ(run.first().tabs[2].title, link);
  EXPECT_EQ(run.first().tabs[3].title, link);
  EXPECT_EQ(run.first().active, 3u);

  const std::size_t before = toast_count();
  // The name comes from the saved path, not from "a.csv" in the source, and its angle brackets
  // must reach the title unchanged.
  panel->on_web_event(ev::DownloadCompleted{"https://x/files/a.csv", std::string("/dl/saved <1>.csv"), true});
  ASSERT_EQ(toast_count(), before + 1);
  EXPECT_EQ(last_toast().title, "已下载：saved <1>.csv");
  EXPECT_EQ(last_toast().kind, ui_baseui::ToastKind::Success);
  // Without a saved path, the last segment of the source address is used.
  panel->on_web_event(ev::DownloadCompleted{"https://x/files/b.zip", std::nullopt, true});
  EXPECT_EQ(last_toast().title, "已下载：b.zip");
  // A failed download gives a fixed warning text without a name.
  panel->on_web_event(ev::DownloadCompleted{"https://x/c", std::nullopt, false});
  EXPECT_EQ(last_toast().title, "下载失败");
  EXPECT_EQ(last_toast().kind, ui_baseui::ToastKind::Warning);
}

}  // namespace
