/*
 * Checks the glue between the window shell and the application: tab and panel labels, the frame
 * HUD switches, long timers, sidebar clicks, saved tabs, skins and window size. Some tests call
 * the hook functions directly, with a bare Context where one is needed. Others start a
 * RunningShell, which builds a whole window from that same Context and from whatever the layout
 * store holds. Layout, config, event log, locale, toasts, web tab hooks, HUD flag and skin are
 * process-wide, and the fixture resets only the first four. A test that changes one of the others
 * has to put it back itself or measure against the value it found.
 */
#include <cstdlib>
#include <filesystem>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPixmapCache>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/frame_hud_overlay.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/keymap.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panels.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>
#include <ui_tab_popout/window.hpp>

namespace sh = quillmarch::shell_hooks;
namespace ws = quillmarch::workspace;
namespace lay = quillmarch::layout;
namespace el = quillmarch::event_log;
using quillmarch::panels::PanelKind;

namespace {

using qt_testing::app;

// Gives each test its own temporary directory for stored files and empty layout and config stores.
// Toasts, web tab hooks, skin and the HUD flag pass through SetUp untouched.
class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a running QApplication, so this comes before anything else.
    app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The resets follow the change of LOCALAPPDATA, so nothing held from an earlier directory
    // carries over into this test.
    lay::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    el::clear();
    // The expected texts below are mostly written out in Chinese, so the locale has to be fixed.
    // Tests that switch to "en" switch back before they end.
    quillmarch::set_locale("zh-CN");
  }
  // Runs while tmp_ still exists, because members are destroyed only after TearDown.
  void TearDown() override { lay::detail::reset_for_tests(); }
  testkit::TempDir tmp_{"qm-hooks"};
};

// The first and last rows are pinned because order matters: the scrolling test further down takes
// "audit" to be the bottom row.
TEST_F(Hooks, EverySidebarItemNamesAPanelKindAndHasAText) {
  const auto& rows = sh::sidebar_rows();
  EXPECT_EQ(rows.front().id, "markets");
  EXPECT_EQ(rows.back().id, "audit");
  for (const auto& r : rows) {
    EXPECT_NE(PanelKind::from_sidebar(r.id), PanelKind::None) << r.id;
    // A key without a text comes back as itself, so a result equal to the key means a missing
    // translation.
    EXPECT_NE(quillmarch::t(r.label_key), r.label_key) << r.label_key;
  }
}

TEST_F(Hooks, Labels) {
  // An address key is titled by the web tabs' host label, once they are there.
  EXPECT_EQ(sh::tab_label("https://app.hyperliquid.xyz/trade"), "https://app.hyperliquid.xyz/trade");
  // Only the third function, the host label, is filled in. The marker text "host of " shows that
  // the label came from it and that the whole address was passed.
  sh::set_web_tabs({{}, {}, [](std::string_view a) { return "host of " + std::string(a); }});
  EXPECT_EQ(sh::tab_label("https://app.hyperliquid.xyz/trade"), "host of https://app.hyperliquid.xyz/trade");
  EXPECT_EQ(sh::tab_label("tab_browser"), "浏览器");
  EXPECT_EQ(sh::tab_label("tab_market_watch"), "行情查看");
  // A title the user typed is no translation key and comes back unchanged.
  EXPECT_EQ(sh::tab_label("我的标签"), "我的标签");
  EXPECT_EQ(sh::panel_label("panel_kline"), quillmarch::t("panel_kline"));
  // The line above would also pass if both sides gave back the bare key. This one proves that
  // there is a real text.
  EXPECT_NE(sh::panel_label("panel_kline"), "panel_kline");
  EXPECT_EQ(sh::panel_label("no_such_key"), "no_such_key");

  // The window shell gets the tab label and palette resolvers and the locale in its Config.
  auto ctx = std::make_shared<sh::Context>();
  const ui_tab_popout::Config cfg = sh::build_config(ctx, {});
  ASSERT_TRUE(cfg.label_resolver && cfg.palette_resolver && cfg.locale);
  EXPECT_EQ(cfg.label_resolver("http://example.com:8080/x"), "host of http://example.com:8080/x");
  // Takes the process-wide host label away again. The first check of this test relies on no such
  // function being installed.
  sh::set_web_tabs({});
  EXPECT_EQ(cfg.label_resolver("tab_market_watch"), "行情查看");
  EXPECT_EQ(cfg.palette_resolver().accent, sh::chrome_palette().accent);
  EXPECT_EQ(cfg.locale(), "zh-CN");
  quillmarch::set_locale("en");
  EXPECT_EQ(cfg.locale(), "en") << "read at the time of the call";
  quillmarch::set_locale("zh-CN");

  // Each workspace canvas gets the panel label resolver.
  ui_tab_popout::Tab fresh{"t", 1, nullptr, 'A', std::nullopt, true};
  // tab_content hands out a raw pointer and the tab has no parent widget to give it, so the test
  // owns the view.
  std::unique_ptr<QWidget> v(sh::tab_content(*ctx, fresh));
  auto* view = dynamic_cast<ws::WorkspaceView*>(v.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->workspace()->canvas_widget()->label_of("panel_kline"), quillmarch::t("panel_kline"));
}

TEST_F(Hooks, FrameHudFromTheEnvironment) {
  // One setting of the two variables and what must follow from it. An absent value means unset,
  // which is not the same as empty: with the HUD on, an unset delay logs nothing more, while ""
  // logs a parse failure.
  struct Case {
    std::optional<std::string> hud, dump;
    bool on;
    std::optional<std::uint64_t> off_after;
    std::vector<std::string> log;
  };
  // Of the values here only "0" and an unset variable leave the HUD off; "yes" turns it on just as
  // "1" does. A bad delay is logged and dropped but does not keep the HUD from starting.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, std::nullopt, {}},
      {"0", std::nullopt, false, std::nullopt, {}},
      {"0", "100", false, std::nullopt, {"QUILLMARCH_FRAMEHUD_DUMP_MS 已设置但 QUILLMARCH_FRAMEHUD 未开启，已忽略"}},
      {"1", std::nullopt, true, std::nullopt, {"帧时 HUD 已由环境变量开启"}},
      {"1", "5000", true, 5000, {"帧时 HUD 已由环境变量开启", "帧时 HUD 定时关断已排程：5000 ms"}},
      {"1", "+7", true, 7, {"帧时 HUD 已由环境变量开启", "帧时 HUD 定时关断已排程：7 ms"}},
      {"yes",
       "-5",
       true,
       std::nullopt,
       {"帧时 HUD 已由环境变量开启", "QUILLMARCH_FRAMEHUD_DUMP_MS 解析失败（非合法毫秒数）：\"-5\"，已忽略"}},
      {"1",
       "",
       true,
       std::nullopt,
       {"帧时 HUD 已由环境变量开启", "QUILLMARCH_FRAMEHUD_DUMP_MS 解析失败（非合法毫秒数）：\"\"，已忽略"}},
  };
  for (const auto& c : cases) {
    // Log and flag start afresh for each case. Otherwise a HUD left on by the case before would
    // hide one that failed to start.
    el::clear();
    quillmarch::frame_hud::set_enabled(false);
    EXPECT_EQ(sh::frame_hud_from_env(c.hud, c.dump), c.off_after) << c.hud.value_or("-");
    EXPECT_EQ(quillmarch::frame_hud::enabled(), c.on);
    std::vector<std::string> log;
    for (const auto& e : el::snapshot()) log.push_back(e.text);
    EXPECT_EQ(log, c.log);
  }
  // The largest 64-bit value is still accepted. One more, on the next line, is refused instead of
  // wrapping round to 0.
  EXPECT_EQ(sh::parse_dump_ms("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(sh::parse_dump_ms("18446744073709551616"));
  EXPECT_FALSE(sh::parse_dump_ms("+"));
  EXPECT_FALSE(sh::parse_dump_ms("1.5"));
  // The flag is process-wide, so it is left off for the tests that follow.
  quillmarch::frame_hud::set_enabled(false);
}

// The switch-off delay as the variable reads: an optional "+" and digits, within 64 bits.
TEST_F(Hooks, FrameHudDumpDelayTable) {
  const std::string bad = "QUILLMARCH_FRAMEHUD_DUMP_MS 解析失败（非合法毫秒数）：";
  const struct {
    const char* dump;
    std::optional<std::uint64_t> off_after;
    std::string line;
  } cases[] = {
      {"+5", 5, "帧时 HUD 定时关断已排程：5 ms"},
      {"5", 5, "帧时 HUD 定时关断已排程：5 ms"},
      {"", std::nullopt, bad + "\"\"，已忽略"},
      {"+", std::nullopt, bad + "\"+\"，已忽略"},
      {"-1", std::nullopt, bad + "\"-1\"，已忽略"},
      {"5x", std::nullopt, bad + "\"5x\"，已忽略"},
      {"18446744073709551616", std::nullopt, bad + "\"18446744073709551616\"，已忽略"},
      {"4294967396", 4294967396ull, "帧时 HUD 定时关断已排程：4294967396 ms"},
  };
  for (const auto& c : cases) {
    // "00" stands beside "1" to show that the off value is compared as text, not as a number: "00"
    // switches the HUD on.
    for (const char* hud : {"1", "00"}) {
      el::clear();
      quillmarch::frame_hud::set_enabled(false);
      EXPECT_EQ(sh::frame_hud_from_env(std::string(hud), std::string(c.dump)), c.off_after) << c.dump;
      EXPECT_TRUE(quillmarch::frame_hud::enabled());
      const auto ev = el::snapshot();
      // Has to stop the test on failure, since both entries are read by index below.
      ASSERT_EQ(ev.size(), 2u) << c.dump;
      EXPECT_EQ(ev[0].text, "帧时 HUD 已由环境变量开启");
      EXPECT_EQ(ev[1].source, "framehud");
      EXPECT_EQ(ev[1].text, c.line);
    }
    // With the HUD off the delay is not judged at all: "+5" and "5x" both give the same single
    // line about being ignored, and no parse failure is logged.
    el::clear();
    EXPECT_EQ(sh::frame_hud_from_env(std::string("0"), std::string(c.dump)), std::nullopt);
    ASSERT_EQ(el::len(), 1u);
    EXPECT_EQ(el::snapshot()[0].text, "QUILLMARCH_FRAMEHUD_DUMP_MS 已设置但 QUILLMARCH_FRAMEHUD 未开启，已忽略");
  }
  quillmarch::frame_hud::set_enabled(false);
}

// A delay longer than a Qt timer holds is waited out in steps (a single timer would narrow
// 4294967396 ms to 100 ms); a short one still ends no earlier than asked.
TEST_F(Hooks, LongDelaysRunInStepsNeverEarly) {
  // A step is the delay itself, capped at 2147483647, the largest int. A wait of 4294967396 ms
  // therefore takes two full steps and a last one of 102 ms.
  EXPECT_EQ(sh::timer_step_ms(5), 5);
  EXPECT_EQ(sh::timer_step_ms(2147483647ull), 2147483647);
  EXPECT_EQ(sh::timer_step_ms(4294967396ull), 2147483647);
  EXPECT_EQ(sh::timer_step_ms(18446744073709551615ull), 2147483647);
  app();
  QElapsedTimer clock;
  clock.start();
  bool short_ran = false;
  // The long waits outlive the test (their timers stay pending), so they hold their flag.
  auto long_ran = std::make_shared<bool>(false);
  // The clock was started before this call, so the elapsed time checked below can fall short of 30
  // ms only if the timer fired early.
  sh::run_after(30, [&] { short_ran = true; });
  sh::run_after(4294967396ull, [long_ran] { *long_ran = true; });
  sh::run_after(18446744073709551615ull, [long_ran] { *long_ran = true; });
  QTRY_VERIFY_WITH_TIMEOUT(short_ran, 5000);
  EXPECT_GE(clock.elapsed(), 30);
  // Longer than the 100 ms that 4294967396 leaves when cut to 32 bits, so a narrowed timer would
  // have fired by now and set the flag.
  QTest::qWait(150);
  EXPECT_FALSE(*long_ran);
}

TEST_F(Hooks, SavedTabsLeaveMcpWorkspacesOut) {
  quillmarch::focus_bus::FocusBus bus;
  ui_tab_popout::AppState st = ui_tab_popout::AppState::new_seeded({"a", "b", "c"});
  ASSERT_EQ(st.windows.size(), 1u);
  const auto b_id = st.windows[0].tabs[1].id;
  // From here on tab "b" belongs to an agent and must not reach the stored list.
  ASSERT_TRUE(bus.claim_mcp_workspace(b_id, "agent"));
  // Points at "c". Once "b" is left out, "c" moves from place 2 to place 1, so the stored index
  // has to be 1.
  st.windows[0].active = 2;
  EXPECT_EQ(sh::tabs_to_save(st, bus), (sh::SavedTabs{{"a", "c"}, 1}));
  st.windows[0].active = 1;  // the private tab: the stored active value is 0
  EXPECT_EQ(sh::tabs_to_save(st, bus), (sh::SavedTabs{{"a", "c"}, 0}));

  // Starts empty, so nothing counts as saved yet and the pass has to write. The result is read
  // back through the layout store, not from this variable.
  std::optional<sh::SavedTabs> last;
  sh::layout_saver_pass(st, bus, last);
  auto saved = lay::saved_tabs();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first, (std::vector<std::string>{"a", "c"}));
}

TEST_F(Hooks, SidebarClickNeedsAFocusedWorkspace) {
  sh::Context ctx;
  // The manager is global and may still hold toasts of other tests, so only the front one, the
  // newest, is compared.
  auto& toasts = ui_baseui::ToastManager::global();
  EXPECT_FALSE(sh::sidebar_click(ctx, "audit"));
  ASSERT_FALSE(toasts.state().toasts.empty());
  EXPECT_EQ(toasts.state().toasts.front().title, quillmarch::t("toast_pick_first"));
  EXPECT_EQ(toasts.state().toasts.front().kind, ui_baseui::ToastKind::Warning);

  auto w = ws::TradingWorkspace::create(1, "x", true, ctx.focus_bus, ctx.link_hub);
  // The click adds its panel to whichever workspace the context's focus bus names, so the same
  // click that failed above succeeds after this.
  w->focus_self();
  EXPECT_TRUE(sh::sidebar_click(ctx, "audit"));
  EXPECT_EQ(w->canvas().snapshot().back().title, "panel_audit");
  EXPECT_EQ(toasts.state().toasts.front().title, quillmarch::t("toast_added", {{"name", quillmarch::t("side_audit")}}));
  EXPECT_EQ(toasts.state().toasts.front().kind, ui_baseui::ToastKind::Success);
  // An unknown id fails even though a workspace is focused.
  EXPECT_FALSE(sh::sidebar_click(ctx, "no-such-item"));
}

// Starts the window shell with the application's configuration.
struct RunningShell {
  // Declared before the shell, whose configuration is built from it, and kept here so that tests
  // can look at the focus bus and the drags. The window pointer below owns nothing and is good
  // only while the shell lives.
  std::shared_ptr<sh::Context> ctx = std::make_shared<sh::Context>();
  std::unique_ptr<ui_tab_popout::Shell> shell;
  ui_tab_popout::BrowserWindow* win = nullptr;

  RunningShell() {
    std::vector<std::string> tabs = sh::default_tab_titles();
    // Default titles are used when nothing is stored or the stored list is empty. Only the titles
    // are taken here; the stored active index is not passed on by this constructor.
    if (auto saved = lay::saved_tabs(); saved && !saved->first.empty()) tabs = saved->first;
    auto cfg = std::make_shared<ui_tab_popout::Config>(sh::build_config(ctx, tabs));
    shell = std::make_unique<ui_tab_popout::Shell>(cfg);
    win = shell->open_main_window();
    QApplication::processEvents();
  }
  // The shell goes first, while the context is still there.
  ~RunningShell() { shell.reset(); }
  // Gives null both when nothing has focus and when the focused workspace is already gone, because
  // the bus hands out a weak handle.
  std::shared_ptr<ws::TradingWorkspace> focused() const {
    auto h = ctx->focus_bus.get();
    return h ? h->lock() : nullptr;
  }
  void settle() {
    // Handling one event can post another, so a single pass may leave work behind.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

// Cuts a canvas down to the title and group of each panel, in snapshot order, so that two shells
// can be compared. Positions and sizes are left out.
std::vector<std::pair<std::string, int>> panel_list(const ws::TradingWorkspace& w) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& s : w.canvas().snapshot()) out.emplace_back(s.title, s.group);
  return out;
}

// Alt+0 in a running shell with a popped-out window: every window shows the overlay, and
// switching off writes one report per window that recorded frames.
TEST_F(Hooks, AltZeroShowsTheOverlayInEveryWindowAndOffWritesReports) {
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied into a string, because the pointer from getenv may no longer be valid once the
  // environment is changed.
  const std::optional<std::string> saved_tmp = old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
  const char* old_xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  quillmarch::frame_hud::set_enabled(false);
  {
    // The inner scope closes the shell before the environment is put back below.
    RunningShell run;
    ASSERT_NE(run.win, nullptr);
    auto& state = run.shell->state();
    // Moves the third tab into a window of its own, which makes the second window counted below.
    run.win->pop_out(state.windows[0].tabs[2].id);
    run.settle();
    std::vector<ui_tab_popout::BrowserWindow*> windows;
    // Top-level widgets also include menus and other popups, so the list is filtered by type and
    // visibility.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* bw = dynamic_cast<ui_tab_popout::BrowserWindow*>(top); bw && bw->isVisible()) windows.push_back(bw);
    ASSERT_EQ(windows.size(), 2u);
    el::clear();
    // Calls the toggle directly, without a key event, and hands it the function that redraws all
    // windows.
    quillmarch::keymap::toggle_frame_hud(&sh::redraw_every_window);
    std::vector<QWidget*> overlays;
    for (auto* w : windows) {
      auto* o = w->findChild<QWidget*>("quillmarch-frame-hud");
      ASSERT_NE(o, nullptr);
      EXPECT_TRUE(o->isVisible());
      // The overlay is a child of the window, so covering it fully means matching the window's
      // rectangle in its own coordinates.
      EXPECT_EQ(o->geometry(), w->rect());
      overlays.push_back(o);
    }
    // Paced frames arrive by themselves while the overlay is on.
    QTRY_VERIFY_WITH_TIMEOUT(quillmarch::frame_hud::overlay_state(overlays[0])->samples().size() >= 3, 5000);
    // Both windows need recorded frames before the switch-off, since a window without any writes
    // no report.
    QTRY_VERIFY_WITH_TIMEOUT(quillmarch::frame_hud::overlay_state(overlays[1])->samples().size() >= 3, 5000);
    quillmarch::keymap::toggle_frame_hud(&sh::redraw_every_window);
    // Waits until each overlay has a report under way, so that get() below is not called on an
    // empty result.
    for (auto* o : overlays) QTRY_VERIFY_WITH_TIMEOUT(quillmarch::frame_hud::last_report(o).valid(), 5000);
    for (auto* o : overlays) {
      const auto path = quillmarch::frame_hud::last_report(o).get();
      ASSERT_TRUE(path.has_value());
      // Reports land in a directory named after the user id, directly under TMPDIR: for user 1000
      // that is quillmarch-1000.
      EXPECT_EQ(path->parent_path(), tmp_.path() / ("quillmarch-" + std::to_string(::getuid())));
    }
    run.settle();
    for (auto* o : overlays) EXPECT_FALSE(o->isVisible());
    std::vector<std::string> log;
    for (const auto& e : el::snapshot()) log.push_back(e.text);
    // One entry for on, one for off and one for each of the two windows. More are allowed, as
    // other parts may log too.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "帧时 HUD 开（Alt+0 关；关断自动落盘场景报告）");
    EXPECT_EQ(log[1], "帧时 HUD 关");
    EXPECT_TRUE(log[2].starts_with("场景报告已落盘："));
  }
  saved_tmp ? ::setenv("TMPDIR", saved_tmp->c_str(), 1) : ::unsetenv("TMPDIR");
  // No else branch is needed: the variable was unset above and simply stays unset if it had no
  // value before.
  if (saved_xdg) ::setenv("XDG_RUNTIME_DIR", saved_xdg->c_str(), 1);
  quillmarch::frame_hud::set_enabled(false);
}

// The skin switch reaches every widget: the application palette that menus and inputs
// draw with (inside a window or a popup of their own), the font with the embedded fallback
// stack, a "toast_skin" toast, the stored setting, and the workspaces' canvas theme.
TEST_F(Hooks, SkinSwitchReachesMenusInputsToastAndWindows) {
  namespace skin = quillmarch::skin;
  skin::load_persisted();  // no stored skin: "Black"
  RunningShell run;
  ASSERT_NE(run.win, nullptr);
  // The input and the menu exist before the switch, so the checks cover widgets that must change
  // in place. The window owns the input, while the menu has no parent and is a popup of its own.
  auto* input = new QLineEdit(run.win);
  QMenu menu;
  menu.addAction("row");
  // Toasts of earlier tests may still be there, so the count is compared with this one and not
  // with 1.
  const std::size_t toasts_before = ui_baseui::ToastManager::global().state().toasts.size();

  // The three skins go round in a fixed order: from "Black" to index 0, Tidal, then to index 1,
  // Tidal Light, then back to "Black". The test makes three switches to end where it began.
  sh::switch_skin();
  run.settle();
  EXPECT_EQ(skin::current_index() % 3, 0u);
  EXPECT_EQ(quillmarch::config::skin_id(), std::optional<std::string>("tidal"));
  const QColor window_bg = quillmarch::palette::to_color(skin::kSkins[0].window_bg);
  const QColor text = quillmarch::palette::to_color(skin::kSkins[0].text);
  // Compares the 8-bit channels only. QColor's own comparison also looks at the colour model and
  // at finer channel values.
  auto same = [](const QColor& a, const QColor& b) { return a.rgba() == b.rgba(); };
  EXPECT_TRUE(same(QApplication::palette().color(QPalette::Window), window_bg));
  EXPECT_TRUE(same(input->palette().color(QPalette::Base), window_bg));
  EXPECT_TRUE(same(input->palette().color(QPalette::Text), text));
  EXPECT_TRUE(same(menu.palette().color(QPalette::Window), window_bg));
  // The order counts, because Qt tries the families from first to last for a glyph.
  EXPECT_EQ(QApplication::font().families(),
            (QStringList{"Binance PLEX", "HarmonyOS Sans SC", "MiSans", "Segoe UI Emoji"}));
  // A reference to the live list, so front() shows the newest toast after the second switch
  // without being fetched again.
  const auto& toasts = ui_baseui::ToastManager::global().state().toasts;
  ASSERT_EQ(toasts.size(), toasts_before + 1);
  EXPECT_EQ(toasts.front().title, "已切换皮肤：Tidal");
  EXPECT_EQ(toasts.front().kind, ui_baseui::ToastKind::Success);

  // The light skin turns the palette light; every workspace repaints with its canvas theme.
  sh::switch_skin();
  run.settle();
  EXPECT_TRUE(same(input->palette().color(QPalette::Base), quillmarch::palette::to_color(skin::kSkins[1].window_bg)));
  EXPECT_EQ(toasts.front().title, "已切换皮肤：Tidal Light");
  auto market = run.focused();
  ASSERT_TRUE(market);
  // Built after the switch, because the palette gives the colours of the skin in use at the time
  // of the call.
  const auto want = ui_floating::canvas_theme_from(quillmarch::palette::canvas_theme().colors, true);
  EXPECT_EQ(market->canvas().theme().panel_bg, want.panel_bg);
  EXPECT_EQ(market->canvas().theme().title_text, want.title_text);
  sh::switch_skin();  // back to "Black" for the other tests
  run.settle();
}

TEST_F(Hooks, WindowOpensTheDefaultWorkspacesAndTheLayoutSurvivesARestart) {
  // Lives outside the first shell's scope, so it can be compared with the panels of the second.
  std::vector<std::pair<std::string, int>> smart_before;
  {
    RunningShell run;
    ASSERT_NE(run.win, nullptr);
    ASSERT_EQ(run.shell->state().windows[0].tabs.size(), 3u);
    EXPECT_EQ(run.shell->state().windows[0].tabs[0].title, "tab_market_watch");
    EXPECT_EQ(run.win->minimumWidth(), 960);
    EXPECT_EQ(run.win->minimumHeight(), 680);
    // The pixmap cache, which style-sheet buttons fill with drawings never asked for again,
    // stays small.
    EXPECT_EQ(QPixmapCache::cacheLimit(), sh::kPixmapCacheKb);
    auto market = run.focused();
    ASSERT_TRUE(market);
    EXPECT_EQ(market->title(), "tab_market_watch");
    EXPECT_EQ(panel_list(*market),
              (std::vector<std::pair<std::string, int>>{
                  {"panel_market_table", 2}, {"panel_orderbook_live", 2}, {"panel_kline", 2}, {"panel_trades", 2}}));
    // The second tab builds its workspace when it becomes active.
    auto& state = run.shell->state();
    // The state is changed directly here, so notify() has to follow for the shell to act on it.
    state.set_active(state.windows[0].id, state.windows[0].tabs[1].id);
    run.shell->notify();
    run.settle();
    auto smart = run.focused();
    ASSERT_TRUE(smart);
    EXPECT_EQ(smart->title(), "tab_smart_money");
    EXPECT_EQ(smart->canvas().snapshot().size(), 4u);
    // The sidebar adds at the cascade place; alt-5 reaches the focused workspace's chart.
    EXPECT_TRUE(sh::sidebar_click(*run.ctx, "quote"));
    run.settle();
    // Taken after the sidebar click, so it holds the four default panels and the added quote
    // panel, five in all.
    smart_before = panel_list(*smart);
    EXPECT_EQ(smart_before.back(), (std::pair<std::string, int>{"panel_quote", 99}));
    EXPECT_EQ(smart->canvas().snapshot().back().bounds.x, 70);
    EXPECT_EQ(smart_before.size(), 5u);
    // Skipped in an ordinary run: a picture is saved only when this variable names a directory.
    if (const char* dir = std::getenv("QM_SCREENSHOT_DIR")) {
      run.win->resize(1500, 900);
      run.settle();
      run.win->grab().save(QString::fromStdString((std::filesystem::path(dir) / "quillmarch.png").string()));
    }
    // Runs while the shell is still alive and stores the tab list with 1 as the active index,
    // which the second shell must pick up.
    std::optional<sh::SavedTabs> last;
    sh::layout_saver_pass(state, run.ctx->focus_bus, last);
  }
  // Restart: the stored tabs, the smart tab's panels as they were (active tab stored as 1).
  lay::detail::reset_for_tests();
  RunningShell again;
  ASSERT_EQ(again.shell->state().windows[0].tabs.size(), 3u);
  // No tab is switched in this second run: the stored index alone has to make the smart tab
  // active, built and focused.
  auto smart = again.focused();
  ASSERT_TRUE(smart);
  EXPECT_EQ(smart->title(), "tab_smart_money");
  EXPECT_EQ(panel_list(*smart), smart_before);
}

}  // namespace

namespace {

TEST_F(Hooks, TabContentsRenameAndOwner) {
  sh::Context ctx;
  // Web tabs and the kinds of modules above the shell build their own views.
  sh::set_web_tabs({[](std::string_view key) -> std::optional<std::string> {
                      // Gives an address for keys that are web tabs. The empty result for other
                      // keys lets tab_content go on to the remaining kinds of tab.
                      if (key == "tab_browser") return "https://app.example/";
                      if (key.starts_with("https://")) return std::string(key);
                      return std::nullopt;
                    },
                    [](const ui_tab_popout::Tab&, const std::string& address) -> QWidget* {
                      auto* w = new QWidget;
                      // The object name carries the address, so the test can see which one reached
                      // the builder.
                      w->setObjectName(QString::fromStdString("web " + address));
                      return w;
                    },
                    {}});
  sh::set_tab_view("tab_report", [](const ui_tab_popout::Tab&) -> QWidget* { return new QWidget; });
  ui_tab_popout::Tab browser{"tab_browser", 1, nullptr, 'A', std::nullopt, false};
  ui_tab_popout::Tab web{"https://example.com", 2, nullptr, 'B', std::nullopt, false};
  ui_tab_popout::Tab report{"tab_report", 3, nullptr, 'C', std::nullopt, false};
  for (auto* t : {&browser, &web, &report}) {
    std::unique_ptr<QWidget> v(sh::tab_content(ctx, *t));
    EXPECT_EQ(dynamic_cast<ws::WorkspaceView*>(v.get()), nullptr) << t->title;
    // Views of this kind must not appear on the focus bus, or sidebar clicks could be aimed at a
    // tab that has no canvas.
    EXPECT_FALSE(ctx.focus_bus.workspace(t->id));
  }
  // The builder receives the resolved address, not the key "tab_browser".
  EXPECT_EQ(std::unique_ptr<QWidget>(sh::tab_content(ctx, browser))->objectName(), "web https://app.example/");
  // Both hooks outlive this test unless they are taken out. A null function removes the view
  // registered for "tab_report".
  sh::set_web_tabs({});
  sh::set_tab_view("tab_report", nullptr);
  ui_tab_popout::Tab fresh{"新标签", 4, nullptr, 'D', std::nullopt, true};
  std::unique_ptr<QWidget> v(sh::tab_content(ctx, fresh));
  auto* view = dynamic_cast<ws::WorkspaceView*>(v.get());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->workspace()->canvas().snapshot().empty());
  // Building the view is enough to give its workspace the focus; nothing here asks for it.
  ASSERT_TRUE(ctx.focus_bus.get());
  EXPECT_EQ(ctx.focus_bus.get()->lock(), view->workspace());

  // The canvas was empty, so a panel is added and stored first. Otherwise the rename would have no
  // entry to move.
  view->workspace()->add_panel(PanelKind::Quote, 1, std::nullopt, 0, 0, 300, 300);
  view->workspace()->persist_layout();
  // Stored panels are kept by tab title, so a rename has to move the entry. Afterwards the old
  // title has none and "mine" has the one panel.
  sh::tab_renamed(ctx, 4, "新标签", "mine");
  EXPECT_EQ(view->workspace()->title(), "mine");
  EXPECT_FALSE(lay::panels_for("新标签"));
  ASSERT_TRUE(lay::panels_for("mine"));
  EXPECT_EQ(lay::panels_for("mine")->size(), 1u);

  EXPECT_TRUE(sh::tab_is_users(ctx, 4));
  // The claim alone decides who owns a tab: no tab or workspace with id 9 is created in this test.
  ASSERT_TRUE(ctx.focus_bus.claim_mcp_workspace(9, "agent"));
  EXPECT_FALSE(sh::tab_is_users(ctx, 9));
}

TEST_F(Hooks, StoredActiveTabBeyondTheLastSelectsTheLast) {
  // Index 7 is out of range for two tabs, so the shell has to fall back to 1, the last.
  lay::set_tabs({"tab_market_watch", "other"}, 7);
  RunningShell run;
  const auto& w = run.shell->state().windows[0];
  ASSERT_EQ(w.tabs.size(), 2u);
  EXPECT_EQ(w.active, 1u);
}

}  // namespace

namespace {

// On a first start the main window takes 85 % of its screen's available area, never less
// than the smallest window; a stored size is kept as it is.
TEST_F(Hooks, FirstWindowTakesMostOfTheScreenUnlessASizeIsStored) {
  // Width and height are handled separately. For 1280 x 720, 85 % is 1088 x 612 and only the
  // height is raised, to 680. For 800 x 600 both are raised, and the window becomes larger than
  // the screen area.
  const struct {
    int w, h, want_w, want_h;
  } cases[] = {{1920, 1040, 1632, 884}, {1600, 860, 1360, 731}, {1280, 720, 1088, 680}, {800, 600, 960, 680}};
  for (const auto& c : cases) {
    EXPECT_EQ(sh::first_window_size(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
  {
    RunningShell run;
    // The size of the screen depends on where the test runs, so the expected size is worked out
    // from it.
    const QRect area = run.win->screen()->availableGeometry();
    const auto [w, h] = sh::first_window_size(area.width(), area.height());
    EXPECT_EQ(run.win->size(), QSize(w, h));
  }
  // The first shell is already gone here, so its window cannot replace the noted size before it is
  // written.
  lay::note_window_state(false, 1100, 760);
  lay::persist_window_size_if_changed();
  RunningShell again;
  EXPECT_EQ(again.win->size(), QSize(1100, 760));
}

}  // namespace

namespace {

// A sidebar label too long for its row ends in an ellipsis and carries its whole text as
// tooltip; labels that fit, every Chinese one among them, show whole and carry none. The
// sidebar keeps its width.
TEST_F(Hooks, SidebarLabelsThatDoNotFitAreElidedWithTheirWholeTextAsTooltip) {
  RunningShell run;
  EXPECT_EQ(run.win->findChild<QWidget*>("sidebar")->width(), 175);
  // Finds a row by its sidebar id, which is also its object name, and returns the tooltip it has
  // after being drawn.
  auto tip_of = [&run](const std::string& id) {
    auto* row = run.win->findChild<QWidget*>(QString::fromStdString(id));
    EXPECT_NE(row, nullptr) << id;
    // An ASSERT cannot be used in a function that returns a value, so a missing row gives a text
    // that no check expects.
    if (row == nullptr) return QString("missing");
    (void)row->grab();  // drawn as the window would draw it
    return row->toolTip();
  };
  for (const auto& r : sh::sidebar_rows()) {
    EXPECT_EQ(tip_of(std::string(r.id)), "") << r.id;
  }
  quillmarch::set_locale("en");
  EXPECT_EQ(tip_of("smart_signals"), "Smart Money Position Alerts");
  EXPECT_EQ(tip_of("markets"), "");
  // Back in Chinese the label fits again, and the tooltip set for the English text has to
  // disappear.
  quillmarch::set_locale("zh-CN");
  EXPECT_EQ(tip_of("smart_signals"), "");
}

}  // namespace

namespace {

// At the first window size the sidebar's rows do not all fit: its thin bar brings the last
// rows into reach, and a row scrolled into view still drags out, its press point taken where
// the row is shown.
TEST_F(Hooks, SidebarRowsBelowTheFoldScrollIntoReachAndStillDrag) {
  RunningShell run;
  run.win->show();
  run.settle();
  auto* area = run.win->findChild<QScrollArea*>("sidebar-items");
  auto* bar = run.win->findChild<QScrollBar*>("sidebar-scroll-bar");
  ASSERT_TRUE(area && bar);
  // Makes sure that the case under test exists: at 36 points a row, the list must be taller than
  // the visible part.
  ASSERT_LT(area->viewport()->height(), static_cast<int>(sh::sidebar_rows().size()) * 36);
  ASSERT_TRUE(bar->isVisible());
  bar->setValue(bar->maximum());
  auto* audit = run.win->findChild<QAbstractButton*>("audit");
  ASSERT_NE(audit, nullptr);
  // Measured against the viewport, so the scroll offset is included. The two checks below then
  // require the whole row to be in view.
  const QPoint shown = audit->mapTo(area->viewport(), QPoint(0, 0));
  ASSERT_GE(shown.y(), 0);
  ASSERT_LE(shown.y() + audit->height(), area->viewport()->height());

  auto ws = run.focused();
  ASSERT_NE(ws, nullptr);
  const std::size_t before = ws->canvas().snapshot().size();
  // Pressed, moved 5 points and released over the row: the audit panel opens at the cascade.
  QTest::mousePress(audit, Qt::LeftButton, {}, QPoint(20, 10));
  // The press point is kept in window coordinates. A value taken from the row's place in the
  // unscrolled list would be off by the distance scrolled.
  EXPECT_EQ(run.ctx->drags->sidebar.press_y, static_cast<float>(audit->mapTo(run.win, QPoint(20, 10)).y()));
  // Built by hand to describe a drag: no button changed with this event, while the left one is
  // held down.
  QMouseEvent mv(QEvent::MouseMove, QPointF(25, 10), audit->mapToGlobal(QPointF(25, 10)), Qt::NoButton, Qt::LeftButton,
                 {});
  QApplication::sendEvent(audit, &mv);
  QTest::mouseRelease(audit, Qt::LeftButton, {}, QPoint(25, 10));
  // Exactly one panel more: the press, the short move and the release together count as a single
  // action.
  ASSERT_EQ(ws->canvas().snapshot().size(), before + 1);
  EXPECT_EQ(ws->canvas().snapshot().back().title, "panel_audit");
}

}  // namespace
