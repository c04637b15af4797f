/*
 * Opens a shell with two windows, clicks the language switch in one of them and checks that both
 * repaint and show the new texts. Each window gets a panel and is recorded as a Shown entry, which
 * the checks before and after the click walk through. An event filter counts paints, so a widget
 * that merely holds the right data without being drawn again still fails. Locale, layout and panel
 * constructor outlive the test body's objects, so they are set before the shell is built and reset
 * after it is gone.
 */
#include <cstdlib>
#include <map>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/status.hpp>
#include <ui_floating/widgets.hpp>
#include <ui_tab_popout/window.hpp>

namespace ab = quillmarch::address_bar;
namespace tbv = quillmarch::top_bar_view;
namespace sh = quillmarch::shell_hooks;
namespace ws = quillmarch::workspace;
using quillmarch::panels::PanelKind;

namespace {

// A panel whose status strip shows a catalogue text, set again on every redraw.
class CatalogueStatusPanel : public ws::Panel {
 public:
  CatalogueStatusPanel() : ws::Panel(PanelKind::Quote) { show_status(); }
  // Looks the text up again, so the status follows the locale in force at the redraw and not the
  // one the panel was constructed under.
  void redraw_texts() override { show_status(); }

 private:
  void show_status() { set_status(ui_floating::status::PanelStatus{quillmarch::t("side_quote")}); }
};

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  void watch(QWidget* w) {
    w->installEventFilter(this);
    counts[w] = 0;
  }
  void reset() {
    // Zeroes the counts in place, so the watched widgets stay registered and their filters stay
    // installed.
    for (auto& [w, n] : counts) n = 0;
  }
  std::map<QObject*, int> counts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++counts[watched];
    // Returning false lets the event go on to the widget, which therefore still paints as usual
    // while being counted.
    return false;
  }
};

void settle() {
  // Handling one event can post others, for example an update that leads to a paint, so several
  // rounds are run.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

QString panel_title(ws::TradingWorkspace& w, ws::PanelId id) {
  auto* frame = w.canvas_widget()->findChild<QWidget*>(QStringLiteral("panel-%1").arg(id));
  // A missing frame gives an empty title, so the caller's comparison fails with a readable message
  // instead of dereferencing null.
  if (frame == nullptr) return {};
  for (auto* label : frame->findChildren<QLabel*>())
    if (!label->text().isEmpty()) return label->text();
  return {};
}

// The chip the strip shows now (replaced chips linger hidden until they are deleted).
QWidget* tab_chip(ui_tab_popout::BrowserWindow* w, std::uint64_t tab) {
  for (auto* c : w->findChildren<QWidget*>(QStringLiteral("chip-%1").arg(tab)))
    if (c->isVisible()) return c;
  return nullptr;
}

// What the checks need for one window; the shared pointer keeps the workspace alive until the
// checks are done.
struct Shown {
  ui_tab_popout::BrowserWindow* window;
  std::uint64_t tab;
  std::shared_ptr<ws::TradingWorkspace> workspace;
  ws::PanelId panel;
};

}  // namespace

// One click on the language switch redraws every window at once: in both windows the tab
// labels and sidebar entries are drawn again (they read their labels as they draw), the panel
// titles and the status strips hold the new language's texts, and so does each window's bar.
TEST(WindowRedraw, LanguageSwitchRedrawsEveryWidgetOfEveryWindowAtOnce) {
  qt_testing::app();
  testkit::TempDir tmp("qm-redraw");
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  // Fixes the starting language, so that a single click leads to "en" and the Chinese texts
  // expected before it are known.
  quillmarch::set_locale("zh-CN");
  // Must come before open_at_cascade, which is to build its Quote panels with this constructor.
  ws::set_panel_constructor(PanelKind::Quote, [] { return new CatalogueStatusPanel; });
  {
    auto ctx = std::make_shared<sh::Context>();
    auto cfg = std::make_shared<ui_tab_popout::Config>(sh::build_config(ctx, sh::default_tab_titles()));
    auto services = std::make_shared<ab::KnowsNothingServices>();
    // The lambda holds its own reference to the services, so they live as long as the config; the
    // bars share them, but each carries its own window's id.
    cfg->header_view = [services](ui_tab_popout::BrowserWindow& w) -> QWidget* {
      tbv::BarDeps d;
      d.services = services;
      d.rate_used = [] { return 0u; };
      d.rate_official = []() -> std::optional<bool> { return true; };
      d.window_id = w.window_id();
      return tbv::make_address_bar(std::move(d));
    };
    ui_tab_popout::Shell shell(cfg);
    ASSERT_NE(shell.open_main_window(), nullptr);
    settle();
    // The second tab moves into a window of its own.
    auto& state = shell.state();
    // The ids are copied out before the pop-out changes the window list; at(1) needs a first
    // window with at least two tabs.
    const auto first_window = state.windows.at(0).id;
    const auto moved_tab = state.windows.at(0).tabs.at(1).id;
    const auto second_window = shell.do_pop_out(first_window, moved_tab);
    ASSERT_TRUE(second_window);
    settle();

    std::vector<Shown> shown;
    PaintCounter paints;
    for (auto wid : {first_window, *second_window}) {
      const auto* w = state.win(wid);
      ASSERT_NE(w, nullptr);
      const auto tab = w->tabs.at(w->active).id;
      auto handle = ctx->focus_bus.workspace(tab);
      ASSERT_TRUE(handle);
      // The workspace is reached through a handle that must be locked, and the lock can come back
      // empty, hence the second assertion.
      auto workspace = handle->lock();
      ASSERT_TRUE(workspace);
      const auto panel = workspace->open_at_cascade(PanelKind::Quote);
      workspace->process_canvas_events();
      shown.push_back({shell.window(wid), tab, workspace, panel});
    }
    settle();
    for (const auto& s : shown) {
      ASSERT_NE(s.window, nullptr);
      ASSERT_NE(tab_chip(s.window, s.tab), nullptr);
      paints.watch(tab_chip(s.window, s.tab));
      ASSERT_NE(s.window->findChild<QWidget*>("quote"), nullptr);
      paints.watch(s.window->findChild<QWidget*>("quote"));
      EXPECT_EQ(panel_title(*s.workspace, s.panel), "行情报价");
      EXPECT_EQ(s.workspace->panel(s.panel)->status_text(), "报价");
    }
    settle();
    // Paints caused by opening and showing the widgets are dropped here, so a count above 0
    // afterwards can only come from the click or later.
    paints.reset();

    // Only the first window's button is clicked; the second window has to change without any input
    // of its own.
    auto* lang = shown[0].window->findChild<QToolButton*>("lang-toggle");
    ASSERT_NE(lang, nullptr);
    QTest::mouseClick(lang, Qt::LeftButton);
    settle();

    EXPECT_EQ(quillmarch::locale(), "en");
    for (const auto& s : shown) {
      const std::string which = "window " + std::to_string(s.window->window_id());
      // The chip is looked up afresh and must be the very widget watched before: a replacement has
      // no entry in the map, reads as 0 and fails.
      EXPECT_GT(paints.counts[tab_chip(s.window, s.tab)], 0) << which;
      EXPECT_GT(paints.counts[s.window->findChild<QWidget*>("quote")], 0) << which;
      EXPECT_EQ(panel_title(*s.workspace, s.panel), "Quote") << which;
      EXPECT_EQ(s.workspace->panel(s.panel)->status_text(), "Quote") << which;
      EXPECT_EQ(s.window->findChild<QToolButton*>("lang-toggle")->text(), "中") << which;
    }
    EXPECT_EQ(shell.label("tab_market_watch"), "Market Watch");
    EXPECT_EQ(shell.label("side_quote"), "Quote");
  }
  // The inner block has ended, so the shell and the workspaces held by the test are released
  // before the constructor is taken away.
  ws::set_panel_constructor(PanelKind::Quote, nullptr);
  quillmarch::set_locale("zh-CN");
  quillmarch::layout::detail::reset_for_tests();
  // Deferred deletions are not carried out by plain processEvents calls made outside a running
  // event loop, so they are flushed explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
