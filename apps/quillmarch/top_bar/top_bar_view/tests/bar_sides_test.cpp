/*
 * Drives a shown address bar with simulated clicks and keys, then checks what arrives at a fake
 * browser panel, fake services, a seeded window state and the settings on disk. The bar reads the
 * window state through a callback and redraws when a test calls refresh, so a test changes the
 * state or the panel first and refreshes after. The config store, locale and toast list belong to
 * the process; the fixture resets the first two around each test, while toasts are compared with
 * an earlier count.
 */
#include <cstdlib>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/web_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_tab_popout/state.hpp>

namespace ab = quillmarch::address_bar;
namespace tbv = quillmarch::top_bar_view;
namespace cfg = quillmarch::config;

namespace {

// A browser tab's panel: navigation completes the address the way the real panel does.
class FakePanel : public ab::BrowserPanel {
 public:
  std::string address = "https://a.example/";
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  int focus_returns = 0;
  std::string url() const override { return address; }
  void navigate(std::string_view text) override {
    // Records the raw text before judging it, so a test sees exactly what the bar passed on, blank
    // text included.
    navigations.emplace_back(text);
    const auto b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return;
    const auto e = text.find_last_not_of(' ');
    const std::string trimmed(text.substr(b, e - b + 1));
    address = trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;
  }
  void evaluate_script(std::string_view script) override { scripts.emplace_back(script); }
  // Counts the times focus is handed back to the page, which the row press test compares before
  // and after.
  void focus_host() override { ++focus_returns; }
};

class FakeServices : public ab::KnowsNothingServices {
 public:
  // Shared with the bar, so a test that edits the address here plays the page navigating by
  // itself.
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  std::uint64_t browser_tab = 1;
  std::vector<std::string> toast_at_check;  // the newest toast's title at each check
  std::optional<std::string> staged;
  std::optional<ab::UpdateOutcome> manual;
  std::vector<ab::FiredAlert> alerts;
  std::shared_ptr<ab::BrowserPanel> browser_panel(std::uint64_t tab) const override {
    // Any other tab id gets no panel, which is how a workspace tab in front looks to the bar.
    return tab == browser_tab ? panel : nullptr;
  }
  void check_now() override {
    const auto& toasts = ui_baseui::ToastManager::global().state().toasts;
    // Captures the toast list at the moment of the check. An empty entry would mean the check
    // started before its toast was posted.
    toast_at_check.push_back(toasts.empty() ? std::string() : toasts.front().title);
  }
  // Taking empties the slot, so the same notice cannot be handed out twice. The two methods below
  // work alike.
  std::optional<std::string> take_staged_notice() override { return std::exchange(staged, std::nullopt); }
  std::optional<ab::UpdateOutcome> take_manual_result() override { return std::exchange(manual, std::nullopt); }
  std::vector<ab::FiredAlert> take_triggered_alerts() override { return std::exchange(alerts, {}); }
};

class BarSidesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Comes after the settings folder is pointed at the temporary directory, so the store is next
    // filled from there and not from an earlier test.
    cfg::detail::reset_store_for_tests();
    quillmarch::sound::detail::reset_for_tests();
    quillmarch::set_locale("zh-CN");
    // Window 1: the browser tab (id 1) in front, a workspace tab (id 2) behind it.
    state_ = ui_tab_popout::AppState::new_seeded({"tab_browser", "tab_market_watch"});
  }
  void TearDown() override {
    // Objects released with deleteLater wait for an event loop, and none is running here, so their
    // deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cfg::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
  }
  // Builds a bar for window 1 with a fixed clock and fixed rate figures, so no test depends on the
  // real time. The callbacks capture the fixture, so the bar must not outlive it. Passing false
  // leaves the shell state callback unset.
  std::unique_ptr<tbv::AddressBar> bar(bool with_state = true) {
    tbv::BarDeps d;
    d.services = services_;
    d.now_ms = [] { return std::int64_t{1797472800000}; };
    d.rate_used = [] { return 0u; };
    d.rate_official = []() -> std::optional<bool> { return true; };
    if (with_state) d.shell_state = [this] { return &state_; };
    d.window_id = 1;
    d.tabs_changed = [this] { ++tabs_changed_; };
    d.open_url = [this](std::string_view url) { opened_.emplace_back(url); };
    auto b = std::make_unique<tbv::AddressBar>(d);
    b->resize(1600, 38);
    b->show();
    return b;
  }
  static QLineEdit* input(QWidget& b) { return b.findChild<QLineEdit*>("omni-input"); }
  static std::size_t toast_count() { return ui_baseui::ToastManager::global().state().toasts.size(); }
  // Opens a menu through its button and returns the popover's menu.
  static QMenu* open_menu(QWidget& b, const char* button, const char* popover) {
    QTest::mouseClick(b.findChild<QToolButton*>(button), Qt::LeftButton);
    // A dismissed menu can stay a child until its deferred deletion is delivered, so the visible
    // one is picked rather than the first with the name.
    for (auto* m : b.findChildren<QMenu*>(popover))
      if (m->isVisible()) return m;
    return nullptr;
  }
  static void choose(QMenu* menu, const char* action) {
    QAction* a = menu->findChild<QAction*>(action);
    // A failed assertion here leaves only this helper; the calling test goes on to its own checks.
    ASSERT_NE(a, nullptr) << action;
    // Clicks the middle of the entry inside the menu, so the choice takes the same road as a
    // user's and also dismisses the menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    // Lets the dismissed menu really go, so callers can check that it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  testkit::TempDir tmp_;
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  ui_tab_popout::AppState state_;
  int tabs_changed_ = 0;
  std::vector<std::string> opened_;
};

}  // namespace

TEST_F(BarSidesTest, AddressInputFollowsTheBrowserTabUntilTheUserTypes) {
  auto b = bar();
  auto* in = input(*b);
  auto& panel = *services_->panel;
  EXPECT_EQ(in->text(), "https://a.example/");
  EXPECT_EQ(in->placeholderText(), "输入网址");
  EXPECT_TRUE(b->findChild<QToolButton*>("arrow-left")->isVisible());

  // Following: the page's own navigation shows on the next redraw.
  panel.address = "https://a.example/next";
  b->refresh();
  EXPECT_EQ(in->text(), "https://a.example/next");

  // Editing: typed text is left alone while the page moves on.
  in->setFocus();
  // The text ends in "nextx" below, so the key is added to the followed address and does not
  // replace it.
  QTest::keyClicks(in, "x");
  panel.address = "https://a.example/elsewhere";
  b->refresh();
  EXPECT_EQ(in->text(), "https://a.example/nextx");

  // Leaving the input returns it to the tab's address.
  QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
  QCoreApplication::sendEvent(in, &out);
  EXPECT_EQ(in->text(), "https://a.example/elsewhere");

  // Enter loads the typed text and the input follows the new address.
  in->selectAll();
  QTest::keyClicks(in, "b.example");
  QTest::keyClick(in, Qt::Key_Return);
  // The panel receives the text as typed; the scheme in the input's text comes from the panel's
  // completed address.
  EXPECT_EQ(panel.navigations.back(), "b.example");
  EXPECT_EQ(in->text(), "https://b.example");

  // A blank Enter changes nothing in the panel, and the input returns to its address.
  in->selectAll();
  QTest::keyClicks(in, "   ");
  QTest::keyClick(in, Qt::Key_Enter);
  // Checks the address and not the recorded calls, so it holds whether or not the bar passes the
  // blank text on.
  EXPECT_EQ(panel.address, "https://b.example");
  EXPECT_EQ(in->text(), "https://b.example");
}

TEST_F(BarSidesTest, AddressInputLeavesTheBrowserTabBehindAndIgnoresEditsWithoutOne) {
  auto b = bar();
  auto* in = input(*b);
  QTest::keyClicks(in, "typed");
  // The arguments are the window id and the tab id, not a position.
  state_.set_active(1, 2);  // a workspace comes to the front
  b->refresh();
  EXPECT_EQ(in->text(), "");  // the stale address (and the typing) goes, once
  EXPECT_EQ(in->placeholderText(), "交易对 / >AI / /命令 / ?新闻");
  EXPECT_FALSE(b->findChild<QToolButton*>("arrow-left")->isVisible());
  EXPECT_FALSE(b->findChild<QToolButton*>("arrow-right")->isVisible());

  QTest::keyClicks(in, "BTC");
  QTest::keyClick(in, Qt::Key_Return);
  b->refresh();
  // Clearing belongs to the moment the browser tab is left. A later refresh with the workspace
  // still in front must not wipe what was typed since.
  EXPECT_EQ(in->text(), "BTC");  // kept, and nothing navigated
  EXPECT_TRUE(services_->panel->navigations.empty());

  // No shell state yet: as if no browser tab were open, and the tab buttons do nothing.
  auto early = bar(false);
  EXPECT_EQ(input(*early)->text(), "");
  QTest::mouseClick(early->findChild<QToolButton*>("addr-browser"), Qt::LeftButton);
  EXPECT_EQ(tabs_changed_, 0);
}

TEST_F(BarSidesTest, BrowserControlsDriveThePanelAndRowPressesReturnFocus) {
  auto b = bar();
  auto& panel = *services_->panel;
  QTest::mouseClick(b->findChild<QToolButton*>("arrow-left"), Qt::LeftButton);
  QTest::mouseClick(b->findChild<QToolButton*>("arrow-right"), Qt::LeftButton);
  EXPECT_EQ(panel.scripts, (std::vector<std::string>{"history.back()", "history.forward()"}));

  // Read after the arrow clicks, so only the two presses below are counted.
  const int before = panel.focus_returns;
  QTest::mouseClick(b->findChild<QFrame*>("latency-pill"), Qt::LeftButton);
  QTest::mouseClick(b->findChild<QToolButton*>("home"), Qt::LeftButton);
  // Exactly one return for each press: neither a missed one nor a double one passes.
  EXPECT_EQ(panel.focus_returns, before + 2);
}

TEST_F(BarSidesTest, TabButtonsBringTheKeyedTabToTheFrontOrAddIt) {
  auto b = bar();
  state_.set_active(1, 2);
  QTest::mouseClick(b->findChild<QToolButton*>("addr-browser"), Qt::LeftButton);
  // The count stays at two, which shows that the tab was found by its key and not added again.
  EXPECT_EQ(state_.win(1)->tabs.size(), 2u);  // the existing browser tab came to the front
  // The active value is a position in the tab list: tab id 1 sits at 0, and the tab added below
  // lands at 2.
  EXPECT_EQ(state_.win(1)->active, 0u);
  EXPECT_EQ(input(*b)->text(), "https://a.example/");

  QTest::mouseClick(b->findChild<QToolButton*>("addr-webdemo"), Qt::LeftButton);
  const auto* w = state_.win(1);
  ASSERT_EQ(w->tabs.size(), 3u);
  EXPECT_EQ(w->tabs.back().title, "tab_webdemo");
  EXPECT_EQ(w->active, 2u);
  // One report for each button, whether the tab was brought forward or added.
  EXPECT_EQ(tabs_changed_, 2);
  // Window 99 does not exist, so the call reports failure.
  EXPECT_FALSE(quillmarch::web_panel::open_keyed_tab(state_, 99, "tab_browser"));
}

TEST_F(BarSidesTest, EveryWidgetHasItsIdAndClearedFlagsKeepTheFixedOnes) {
  // Starting from a fresh store, one toggle of each flag turns the optional items off. The first
  // list below must stay visible regardless.
  for (std::size_t i = 0; i < cfg::AddressBarVisibility::kCount; ++i) cfg::toggle_address_bar_item(i);
  auto b = bar();
  for (const char* id : {"addr-browser", "addr-webdemo", "home", "refresh-cw", "search", "pencil-sparkles",
                         "address-bar-settings", "settings-gear"}) {
    auto* w = b->findChild<QToolButton*>(id);
    ASSERT_NE(w, nullptr) << id;
    EXPECT_TRUE(w->isVisible()) << id;
  }
  EXPECT_TRUE(b->findChild<QFrame*>("address-box")->isVisible());
  for (const char* id : {"image", "circle-user", "newspaper", "layout-grid", "pin", "skin-toggle", "lang-toggle"}) {
    auto* w = b->findChild<QToolButton*>(id);
    // Hidden items are still children of the bar, so a lookup by id succeeds and only visibility
    // tells them apart.
    ASSERT_NE(w, nullptr) << id;
    EXPECT_FALSE(w->isVisible()) << id;
  }
  EXPECT_EQ(b->findChild<QToolButton*>("pencil-sparkles")->toolTip(), "AI 助手");
  EXPECT_EQ(b->findChild<QToolButton*>("address-bar-settings")->toolTip(), "地址栏显示设置");
}

TEST_F(BarSidesTest, VisibilityMenuIsBuiltPerOpeningAndSavesTheChoice) {
  auto b = bar();
  QMenu* first = open_menu(*b, "address-bar-settings", "address-bar-settings-popover");
  ASSERT_NE(first, nullptr);
  QStringList texts;
  // Separators are written as a bar sign, so the joined text checks the grouping as well as the
  // order.
  for (QAction* a : first->actions()) texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(texts.join(","),
            "数据栏,行情槽 1,行情槽 2,延迟,IP,时区与时间,限频,声音,MCP,|,右侧小组件,语言,截图 → AI,"
            "账号,快讯,通知,布局,换肤,窗口置顶");
  EXPECT_TRUE(first->findChild<QAction*>("latency")->isChecked());

  // While it stays open, asking again shows the same menu.
  EXPECT_EQ(open_menu(*b, "address-bar-settings", "address-bar-settings-popover"), first);

  // Becomes null by itself when the menu is destroyed, which a plain pointer could not show.
  QPointer<QMenu> gone = first;
  choose(first, "latency");
  EXPECT_TRUE(gone.isNull());  // dismissed and dropped
  EXPECT_FALSE(b->findChild<QFrame*>("latency-pill")->isVisible());

  // The language changes between two openings, so an English entry below proves that the menu was
  // built anew.
  quillmarch::set_locale("en");
  QMenu* second = open_menu(*b, "address-bar-settings", "address-bar-settings-popover");
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->findChild<QAction*>("latency")->isChecked());
  EXPECT_EQ(second->findChild<QAction*>("latency")->text(), "Latency");
  second->hide();

  cfg::detail::reset_store_for_tests();  // read back from the file
  // Index 2 is the latency flag just switched off; its neighbour at 3 shows that the choice
  // touched nothing beside it.
  EXPECT_FALSE(cfg::address_bar_visibility().flags[2]);
  EXPECT_TRUE(cfg::address_bar_visibility().flags[3]);
}

TEST_F(BarSidesTest, SettingsMenuChecksForUpdatesAfterTheToastAndOpensTheHelpPage) {
  auto b = bar();
  QMenu* menu = open_menu(*b, "settings-gear", "settings-gear-popover");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "检查更新");
  EXPECT_EQ(menu->actions()[1]->text(), "帮助与反馈");

  // Each choice posts its own toast first, then starts one check.
  const auto toasts = toast_count();
  choose(menu, "upd_check_menu");
  choose(open_menu(*b, "settings-gear", "settings-gear-popover"), "upd_check_menu");
  // Both entries hold the checking title, so each check ran after its toast was posted.
  EXPECT_EQ(services_->toast_at_check, (std::vector<std::string>{"正在检查更新…", "正在检查更新…"}));
  EXPECT_EQ(toast_count(), toasts + 2);
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.front().kind, ui_baseui::ToastKind::Info);

  // The help page opens without a toast; the next opening is in the new language.
  quillmarch::set_locale("en");
  menu = open_menu(*b, "settings-gear", "settings-gear-popover");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[1]->text(), "Help & feedback");
  choose(menu, "upd_help_menu");
  EXPECT_EQ(opened_, (std::vector<std::string>{std::string(tbv::kHelpPageUrl)}));
  // Still the two toasts from the update checks, so opening the help page added none.
  EXPECT_EQ(toast_count(), toasts + 2);
  // Chosen menus are not kept as hidden children of the bar.
  EXPECT_EQ(b->findChildren<QMenu*>().size(), 0);
}

TEST_F(BarSidesTest, NoticeTakesBecomeToastsOnce) {
  quillmarch::set_locale("en");
  services_->staged = "1.4.0";
  services_->manual = ab::UpdateOutcome{ab::UpdateOutcome::Kind::Failed, "timed out"};
  services_->alerts = {{"BTC", ab::FiredAlert::Condition::CrossUp, ab::FiredAlert::Metric::Price, 97123.456},
                       {"ETH", ab::FiredAlert::Condition::AtMost, ab::FiredAlert::Metric::Price, std::nullopt}};
  // The toasts come in a fixed order: the staged update, the manual result, then the alerts as
  // listed.
  const auto toasts = tbv::take_notice_toasts(*services_);
  ASSERT_EQ(toasts.size(), 4u);
  EXPECT_EQ(toasts[0].title, "Update v1.4.0 staged — restart to upgrade");
  EXPECT_EQ(toasts[0].kind, ui_baseui::ToastKind::Success);
  EXPECT_EQ(toasts[1].title, "Update check failed: timed out");
  EXPECT_EQ(toasts[1].kind, ui_baseui::ToastKind::Warning);
  // 97123.456 is shown as 97123.5, since prices from 10000 up get one decimal.
  EXPECT_EQ(toasts[2].title, "Alert: BTC ↗ target, now 97123.5");
  // An alert without a value still makes a toast, with nothing after the last word.
  EXPECT_EQ(toasts[3].title, "Alert: ETH ≤ target, now ");
  // The first call emptied all three slots, so a second one finds nothing to announce.
  EXPECT_TRUE(tbv::take_notice_toasts(*services_).empty());

  services_->manual = ab::UpdateOutcome{ab::UpdateOutcome::Kind::UpToDate, "0.9.1"};
  // Only the manual slot was refilled, so its toast is the first; at() throws if there is none.
  EXPECT_EQ(tbv::take_notice_toasts(*services_).at(0).title, "You're on the latest version (v0.9.1)");
  services_->manual = ab::UpdateOutcome{ab::UpdateOutcome::Kind::Disabled, ""};
  EXPECT_EQ(tbv::take_notice_toasts(*services_).at(0).title, "Updates are turned off in settings");
}

TEST(FiredAlertValueText, DecimalsFollowTheMetricAndMagnitude) {
  quillmarch::set_locale("en");
  using M = ab::FiredAlert::Metric;
  // Decimals are chosen before rounding: 9999.996 is below 10000, keeps two decimals and prints as
  // 10000.00. The sign does not count, so -250.5 is treated like 250.5. Below 1 four significant
  // digits remain, as in 0.01235. Percentages carry an explicit sign, and a tiny negative keeps
  // its minus even when it rounds to zero.
  const struct {
    M metric;
    double value;
    const char* text;
  } cases[] = {
      {M::Price, 10000, "10000.0"},
      {M::Price, 9999.996, "10000.00"},
      {M::Price, 123.456, "123.46"},
      {M::Price, 1.23456, "1.235"},
      {M::Price, 0.0123456, "0.01235"},
      {M::Price, 0.00123456, "0.001235"},
      {M::Price, -250.5, "-250.50"},
      {M::ChangePct, 1.234, "24h % +1.23%"},
      {M::ChangePct, -0.5, "24h % -0.50%"},
      {M::Funding, 0.0125, "funding +0.0125%"},
      {M::Funding, -0.00004, "funding -0.0000%"},
  };
  for (const auto& c : cases) {
    ab::FiredAlert a{"BTC", ab::FiredAlert::Condition::AtLeast, c.metric, c.value};
    // The value is added to the message because a failure inside the loop would not tell which row
    // it came from.
    EXPECT_EQ(tbv::fired_alert_value_text(a), c.text) << c.value;
  }
  // A value that is not a number gives empty text rather than a printed "nan".
  EXPECT_EQ(tbv::fired_alert_value_text(
                {"BTC", ab::FiredAlert::Condition::AtLeast, M::Price, std::numeric_limits<double>::quiet_NaN()}),
            "");
  // This test has no fixture to restore the language, so it does so itself for the tests that
  // follow.
  quillmarch::set_locale("zh-CN");
}
