/*
 * Exercises a tabbed-window shell end to end: each fixture fills a Config, builds a Shell around a
 * fake pointer and a fake display, and opens one main window. The tests then act through key
 * clicks, buttons, synthetic mouse and wheel events or direct calls, and compare the window model
 * in `shell->state()` with what the widgets show. The Config object is shared with the Shell, so
 * callbacks replaced in the middle of a test take effect. Much of the window work reaches the
 * widgets through posted events, so `processEvents()` usually stands between an action and its
 * checks.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>

namespace ui_tab_popout {
namespace {

using qt_testing::app;

// Stands in for the mouse during tab drags. The shell reads it when polled, so a test sets `p` and
// `down` first and then calls `poll_drag_once()`.
struct ScriptedPointer : PointerSource {
  Point p;
  bool down = false;
  Point position() override { return p; }
  bool left_button_down() override { return down; }
};
// A single 1920 x 1080 display at the origin keeps the expected window positions independent of
// the machine's real screens.
struct OneDisplay : DisplaySource {
  std::vector<Display> displays() override { return {{0, {0, 0, 1920, 1080}}}; }
};

struct ShellFixture : ::testing::Test {
  std::shared_ptr<Config> cfg;
  std::unique_ptr<Shell> shell;
  // Not owned: the shell takes the pointer source over in SetUp, so this must not be used after
  // `shell` is reset.
  ScriptedPointer* pointer = nullptr;
  // Counts calls of `build_tab_content`, which is how the tests tell a fresh build from a reused
  // view.
  int built = 0;
  // One entry per rename callback, as (tab id, old title, new title).
  std::vector<std::tuple<TabId, std::string, std::string>> renames;
  BrowserWindow* main = nullptr;

  void SetUp() override {
    // The QApplication has to exist before the first widget is created.
    app();
    cfg = std::make_shared<Config>();
    // These three tabs get the ids 1, 2 and 3 in this order, and the main window gets id 1; the
    // tests use those numbers directly.
    cfg->initial_tab_titles = {"alpha", "beta", "gamma"};
    cfg->sidebar_items = {{"panel_kline", "kline", "candlestick-chart"}, {"panel_quote", "quote", "activity"}};
    cfg->build_tab_content = [this](const Tab& t, BrowserWindow&) {
      ++built;
      auto* l = new QLabel(QString::fromStdString(t.title));
      // The name carries the tab id rather than the title, so a view can still be found after its
      // tab is renamed or moved to another window.
      l->setObjectName(QString("content-%1").arg(t.id));
      return l;
    };
    cfg->on_tab_renamed = [this](TabId id, const std::string& o, const std::string& n) {
      renames.emplace_back(id, o, n);
    };
    cfg->default_window_size = Size{1000, 600};
    cfg->popout_window_size = Size{600, 400};
    auto ptr = std::make_unique<ScriptedPointer>();
    // Taken before the move below, which leaves `ptr` empty.
    pointer = ptr.get();
    shell = std::make_unique<Shell>(cfg, std::move(ptr), std::make_unique<OneDisplay>());
    main = shell->open_main_window();
    ASSERT_NE(main, nullptr);
    // Qt ties keyboard focus and window shortcuts to the active window, so the key clicks need
    // `main` to be active.
    QApplication::setActiveWindow(main);
    main->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The shell goes while the fixture is still whole, because the config callbacks capture
    // `this`. The event pass after it keeps leftover events out of the next test.
    shell.reset();
    QApplication::processEvents();
  }
  // Dereferences without a check, so the window must still exist. For a closed window
  // `state().win()` gives null; tests that expect this call it directly.
  const WinState& win(WindowId id = 1) { return *shell->state().win(id); }
  std::vector<TabId> ids(WindowId id = 1) {
    std::vector<TabId> v;
    for (const auto& t : win(id).tabs) v.push_back(t.id);
    return v;
  }
  void key(int k, Qt::KeyboardModifiers m = Qt::ControlModifier) {
    QTest::keyClick(main, static_cast<Qt::Key>(k), m);
    QApplication::processEvents();
  }
  // Views of inactive tabs stay in the content area as hidden children, so visibility is what
  // picks out the current one. Null when no label is visible.
  QWidget* shown_content() {
    for (QLabel* l : main->content_area()->findChildren<QLabel*>())
      if (l->isVisible()) return l;
    return nullptr;
  }
};

TEST_F(ShellFixture, KeyBindingsDriveTheTabs) {
  EXPECT_EQ(built, 1) << "only the active tab's content is built";
  key(Qt::Key_T);
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 2, 3, 4}));
  EXPECT_EQ(win().active, 3u);
  EXPECT_EQ(win().tabs[3].title, "\u65b0\u6807\u7b7e");
  key(Qt::Key_Tab);
  EXPECT_EQ(win().active, 0u) << "next wraps around";
  // Shift+Tab reaches Qt as Key_Backtab, not as Key_Tab with Shift. From index 0 the step back
  // wraps to index 3.
  key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(win().active, 3u);
  key(Qt::Key_2);
  EXPECT_EQ(win().active, 1u);
  // There is no ninth tab: Ctrl+9 lands on the last of the four, index 3.
  key(Qt::Key_9);
  EXPECT_EQ(win().active, 3u);
  key(Qt::Key_W);
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 2, 3}));
  EXPECT_EQ(shell->state().closed.size(), 1u);
  // The reopened tab comes back with its old id 4, at its old place, and active; a new tab would
  // have had another id.
  key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 2, 3, 4}));
  EXPECT_EQ(win().active, 3u);
  key(Qt::Key_B);
  EXPECT_FALSE(main->sidebar_expanded());
}

TEST_F(ShellFixture, ContentIsBuiltOnceAndSurvivesCloseAndReopen) {
  QWidget* first = shown_content();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "content-1");
  // Takes a position counted from 1, not an index: 2 activates the tab at index 1, whose content
  // is built now for the first time.
  main->activate_number(2);
  EXPECT_EQ(built, 2);
  main->activate_number(1);
  EXPECT_EQ(built, 2) << "kept after the first build";
  EXPECT_EQ(shown_content(), first);
  main->close_active_tab();
  QApplication::processEvents();
  QPointer<QWidget> kept = first;
  main->reopen_closed_tab();
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 2, 3}));
  EXPECT_EQ(shown_content(), kept.data()) << "the reopened tab has its old view";
}

// Closing a window, from the shell or by the window manager, does not put its tabs on the
// recently-closed stack: a tab closed before stays the one that reopens.
TEST_F(ShellFixture, ClosingAWindowLeavesTheReopenStackAlone) {
  main->activate_number(2);  // build content for tab 2
  // The pop-out position is derived from the source window's origin, so that origin is pinned
  // first: 100 + 40 + 56 = 196 and 100 + 56 + 56 = 212.
  main->move(100, 100);
  auto second = shell->do_pop_out(1, 2);
  ASSERT_TRUE(second);
  QApplication::processEvents();
  BrowserWindow* w2 = shell->window(*second);
  ASSERT_NE(w2, nullptr);
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 3}));
  EXPECT_EQ(ids(*second), (std::vector<TabId>{2}));
  // A pop-out of the only window asks for origin + (40 + 28 n, 56 + 28 n) with n = 2.
  EXPECT_EQ(w2->pos(), QPoint(196, 212));
  // A QPointer turns null once the widget is destroyed, which the check after the close relies on.
  // Finding the label here also shows that the view built in the main window moved along with its
  // tab.
  QPointer<QWidget> content2 = shell->window(*second)->content_area()->findChild<QLabel*>("content-2");
  ASSERT_TRUE(content2);
  auto third = shell->do_pop_out(1, 3);
  ASSERT_TRUE(third);
  QApplication::processEvents();
  main->new_tab();
  QApplication::processEvents();
  // The main window is down to tab 1 plus the new one, so the last id is the new tab's.
  const TabId closed_one = ids().back();
  shell->close_tab(1, closed_one);
  ASSERT_EQ(shell->state().closed.size(), 1u);

  w2->close_window();  // the traffic-light close and "Close Window"
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(shell->state().win(*second), nullptr);
  EXPECT_FALSE(content2) << "its view goes with the window";

  // `QWidget::close()` delivers a close event, the same path a close from the window manager
  // takes.
  shell->window(*third)->close();  // closed by the window manager
  QApplication::processEvents();
  EXPECT_EQ(shell->state().win(*third), nullptr);

  // Had the two windows pushed their tabs, the stack would hold three entries with tab 3 on top,
  // and the reopen below would bring back the wrong one.
  ASSERT_EQ(shell->state().closed.size(), 1u);
  EXPECT_EQ(shell->state().closed.back().tab.id, closed_one);
  main->reopen_closed_tab();
  EXPECT_EQ(ids().back(), closed_one);
}

TEST_F(ShellFixture, PopOutOfTheOnlyTabLeavesTheSourceOpen) {
  auto w2 = shell->do_pop_out(1, 1);
  QApplication::processEvents();
  // Tab 1 is the only tab of the second window. Popping it out leaves that window open with an
  // empty tab list, unlike closing a last tab with its close button.
  auto w3 = shell->do_pop_out(*w2, 1);
  QApplication::processEvents();
  ASSERT_TRUE(w3);
  EXPECT_NE(shell->window(*w2), nullptr);
  EXPECT_TRUE(win(*w2).tabs.empty());
}

TEST_F(ShellFixture, RenameTrimsRejectsDuplicatesAndCommitsOnce) {
  main->start_rename(1);
  QLineEdit* input = main->rename_input();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->text(), "alpha");
  // The blanks around the title are dropped before it is stored and before the callback sees it.
  input->setText("  Delta  ");
  QTest::keyClick(input, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(win().tabs[0].title, "Delta");
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0], std::make_tuple(TabId{1}, std::string("alpha"), std::string("Delta")));
  EXPECT_FALSE(shell->state().renaming);

  main->start_rename(1);
  main->rename_input()->setText("beta");  // another tab's title
  // A title that another tab already has is refused: the tab stays "Delta" and no callback runs,
  // which the count at the end of the test confirms.
  main->finish_rename(1, main->rename_input()->text().toStdString());
  EXPECT_EQ(win().tabs[0].title, "Delta");

  main->start_rename(1);
  main->rename_input()->setText("Epsilon");
  QTest::keyClick(main->rename_input(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(win().tabs[0].title, "Delta");
  EXPECT_FALSE(main->renaming());
  // Still the single entry from the first rename, so neither the duplicate nor the Escape reported
  // anything.
  EXPECT_EQ(renames.size(), 1u);
}

TEST_F(ShellFixture, DraggingATabToTheDesktopOpensAWindowThere) {
  // Fills in `strip_bounds`, from which the drag coordinates below are computed, so it has to come
  // first.
  main->record_bounds();
  const Rect strip = win().strip_bounds;
  ASSERT_GT(strip.width, 0);
  // The tab id comes first and the window id second, the reverse of `do_pop_out` and `close_tab`.
  shell->start_drag(2, 1, Point{strip.x + 100, strip.y + 10});
  pointer->down = true;
  pointer->p = Point{strip.x + 110, strip.y + 10};
  // The first poll sees the button held and 10 px of travel, which turns the press into an active
  // drag. Only then does a poll with the button up count as a drop.
  shell->poll_drag_once();
  EXPECT_TRUE(shell->drag_became_active());
  pointer->p = Point{1500, 900};
  pointer->down = false;
  shell->poll_drag_once();
  QApplication::processEvents();
  ASSERT_EQ(shell->state().windows.size(), 2u);
  const WindowId nw = shell->state().windows.back().id;
  BrowserWindow* w = shell->window(nw);
  ASSERT_NE(w, nullptr);
  // A 600 x 400 pop-out fits on the display with its left edge at most at 1920 - 600 = 1320 and
  // its top at most at 1080 - 400 = 680.
  EXPECT_EQ(w->pos(), QPoint(1320, 680)) << "pushed inside the display";
  EXPECT_EQ(ids(nw), (std::vector<TabId>{2}));
}

TEST_F(ShellFixture, SidebarClicksToggleAndResize) {
  EXPECT_EQ(main->active_module(), "kline");
  // Buttons carry the item's second field as their object name, the same string `active_module()`
  // returns.
  auto* quote = main->findChild<QAbstractButton*>("quote");
  ASSERT_NE(quote, nullptr);
  quote->click();
  EXPECT_EQ(main->active_module(), "quote");
  auto* handle = main->findChild<QWidget*>("sidebar-resize");
  ASSERT_NE(handle, nullptr);
  const QPoint at = handle->mapFromGlobal(main->mapToGlobal(QPoint(100, 200)));
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 2));
  // A move reports no button of its own; the held left button goes in the `buttons` argument,
  // which marks this as a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(main->mapToGlobal(QPoint(100, 200))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);  // the handle rebuilds the sidebar while it is dragged
  // The pointer is at x = 100 in the window, but the sidebar does not get narrower than 160. The
  // next move, to x = 900, stops at 480.
  EXPECT_EQ(main->sidebar_width(), 160);
  QMouseEvent far(QEvent::MouseMove, QPointF(900, 5), QPointF(main->mapToGlobal(QPoint(900, 200))), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &far);
  EXPECT_EQ(main->sidebar_width(), 480);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2, 2));
  auto* toggle = main->findChild<QAbstractButton*>("sidebar-toggle");
  toggle->click();
  EXPECT_FALSE(main->sidebar_expanded());
  EXPECT_EQ(main->findChild<QWidget*>("sidebar")->width(), 40);
  EXPECT_FALSE(handle->isVisible());
  toggle->click();
  EXPECT_EQ(main->findChild<QWidget*>("sidebar")->width(), 480) << "expanding restores the width";
}

// A shown 1000 x 700 window whose sidebar has 27 rows, more than its height holds.
struct Sidebar : ::testing::Test {
  std::unique_ptr<Shell> shell;
  BrowserWindow* w = nullptr;
  QWidget* sidebar = nullptr;
  QScrollArea* area = nullptr;
  void SetUp() override {
    app();
    auto cfg = std::make_shared<Config>();
    cfg->initial_tab_titles = {"alpha"};
    // 27 rows of 36 px need 972 px, more than the whole 700 px window.
    for (int i = 0; i < 27; ++i)
      cfg->sidebar_items.push_back({"item " + std::to_string(i), "item-" + std::to_string(i), "activity"});
    cfg->build_tab_content = [](const Tab&, BrowserWindow&) { return new QLabel("x"); };
    cfg->default_window_size = Size{1000, 700};
    shell = std::make_unique<Shell>(cfg, std::make_unique<ScriptedPointer>(), std::make_unique<OneDisplay>());
    w = shell->open_main_window();
    ASSERT_NE(w, nullptr);
    w->show();
    QApplication::processEvents();
    sidebar = w->findChild<QWidget*>("sidebar");
    area = w->findChild<QScrollArea*>("sidebar-items");
    ASSERT_TRUE(sidebar && area);
  }
};

// More rows than the window's height holds: the item rows scroll, every row keeps its 36 px
// and the toggle row stays whole at the bottom.
TEST_F(Sidebar, ManyItemsScrollAndKeepTheirHeight) {
  ASSERT_LT(sidebar->height(), 27 * 36);
  QWidget* list = area->widget();
  for (int i = 0; i < 27; ++i) {
    auto* row = w->findChild<QAbstractButton*>(QString("item-%1").arg(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->height(), 36) << i;
    // Measured inside the scrolled list, so the scroll position does not matter. Row 26 starts at
    // 936, which leaves no gaps between rows.
    EXPECT_EQ(row->mapTo(list, QPoint(0, 0)).y(), 36 * i) << i;
  }
  auto* toggle = w->findChild<QAbstractButton*>("sidebar-toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->height(), 36);
  EXPECT_LE(toggle->mapTo(sidebar, QPoint(0, toggle->height())).y(), sidebar->height());
  EXPECT_GE(toggle->mapTo(sidebar, QPoint(0, 0)).y(), area->height());
  QScrollBar* bar = area->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), 27 * 36 - area->viewport()->height());
  // An angle delta of -120 is one notch of a common wheel, turned towards the user, which scrolls
  // down.
  QWheelEvent wheel(QPointF(10, 10), area->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area->viewport(), &wheel);
  EXPECT_GT(bar->value(), 0);
}

// Rows that do not fit show a thin bar over their right end, left of the resize handle: it
// follows the wheel, moves the rows when dragged, reaches the last row, keeps to the edge of the
// collapsed sidebar, and goes away once every row fits.
TEST_F(Sidebar, ThinBarWhileTheRowsDoNotFit) {
  auto* bar = w->findChild<QScrollBar*>("sidebar-scroll-bar");
  auto* handle = w->findChild<QWidget*>("sidebar-resize");
  ASSERT_TRUE(bar && handle);
  QScrollBar* inner = area->verticalScrollBar();
  ASSERT_GT(inner->maximum(), 0);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), inner->maximum());
  EXPECT_EQ(bar->pageStep(), area->viewport()->height());
  EXPECT_LE(bar->width(), 6);
  EXPECT_EQ(bar->geometry().top(), area->geometry().top());
  EXPECT_EQ(bar->geometry().bottom(), area->geometry().bottom());
  EXPECT_FALSE(bar->geometry().intersects(handle->geometry())) << "the handle would take the bar's presses";
  // `QRect::right()` is the last column inside the rectangle, hence the + 1. With the handle at
  // 150 the bar would end in column 148, leaving column 149 free between them.
  EXPECT_EQ(bar->geometry().right() + 1, handle->geometry().left() - 1);
  EXPECT_EQ(area->viewport()->width(), sidebar->width() - 1) << "the rows keep their width";

  // The wheel scrolls the rows; the bar follows.
  QWheelEvent wheel(QPointF(20, 10), area->viewport()->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area->viewport(), &wheel);
  ASSERT_GT(inner->value(), 0);
  EXPECT_EQ(bar->value(), inner->value());

  // Its thumb dragged to the end brings the last row wholly into view.
  QStyleOptionSlider opt;
  // `QScrollBar::initStyleOption()` is protected, so the option is filled by hand. Range, page
  // step and value must match the bar, or the style would report the thumb somewhere else and the
  // press would miss it.
  opt.initFrom(bar);
  opt.subControls = QStyle::SC_All;
  opt.orientation = Qt::Vertical;
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
  ASSERT_FALSE(thumb.isEmpty());
  QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
  // 200 px past the end of the bar is more travel than the thumb has, so it stops at the maximum
  // whatever its length.
  QTest::mouseMove(bar, QPoint(thumb.center().x(), bar->height() + 200));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.center().x(), bar->height() + 200));
  EXPECT_EQ(inner->value(), inner->maximum());
  auto* last = w->findChild<QAbstractButton*>("item-26");
  ASSERT_NE(last, nullptr);
  // At the maximum, 972 minus the viewport height, the last row starts 36 px above the viewport's
  // lower edge and ends exactly on it.
  const int last_top = last->mapTo(area->viewport(), QPoint(0, 0)).y();
  EXPECT_GE(last_top, 0);
  EXPECT_LE(last_top + last->height(), area->viewport()->height());

  // Collapsed: no handle, the bar keeps to the sidebar's edge.
  w->toggle_sidebar();
  QApplication::processEvents();
  ASSERT_EQ(sidebar->width(), 40);
  EXPECT_TRUE(bar->isVisible());
  // With no handle the bar stops one pixel short of the edge: its last column is 38 in a sidebar
  // 40 wide.
  EXPECT_EQ(bar->geometry().right() + 1, sidebar->width() - 1);
  w->toggle_sidebar();

  // Every row fits: no bar.
  w->resize(1000, 1200);
  QApplication::processEvents();
  ASSERT_EQ(inner->maximum(), 0);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(ShellFixture, OverflowingStripScrollsTheActiveTabIntoView) {
  for (int i = 0; i < 7; ++i) main->new_tab();  // 10 tabs in a 1000 px window
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_TRUE(main->overflowing());
  // Ten chips of 150 px need 1500 px, more than the 1000 px window, so the strip has to scroll.
  EXPECT_EQ(main->chip_width(), 150);
  EXPECT_LT(main->scroll_offset(), 0) << "the new last tab was scrolled into view";
  main->activate_number(1);
  QApplication::processEvents();
  EXPECT_EQ(main->scroll_offset(), 0);
  // `qt_scrollarea_viewport` is the object name Qt itself gives a scroll area's viewport.
  auto* viewport = main->findChild<QWidget*>("tabs-scroll")->findChild<QWidget*>("qt_scrollarea_viewport");
  ASSERT_NE(viewport, nullptr);
  QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  // A vertical wheel moves the strip sideways by 40 px per line; at 3 lines a notch the offset
  // becomes -120. Offsets are zero or negative, with 0 showing the first tab.
  EXPECT_EQ(main->scroll_offset(), -40 * QApplication::wheelScrollLines());
  main->scroll_by(kScrollStep);
  EXPECT_EQ(main->scroll_offset(), 0) << "held between 0 and the overflow";
}

TEST_F(ShellFixture, CloseButtonFreezesWidthAndClosesAnEmptiedWindow) {
  // Read before the click, because the two remaining tabs must keep the width that three had.
  const float before = main->chip_width();
  auto* close = main->findChild<QAbstractButton*>("close-2");
  ASSERT_NE(close, nullptr);
  close->click();
  QApplication::processEvents();
  EXPECT_EQ(ids(), (std::vector<TabId>{1, 3}));
  EXPECT_EQ(main->frozen_chip_width(), std::optional<float>(before));
  main->new_tab();
  EXPECT_FALSE(main->frozen_chip_width()) << "the new-tab action thaws the width";

  auto w2 = shell->do_pop_out(1, 3);
  QApplication::processEvents();
  // The window may be destroyed by the close, so it is held through a QPointer; the last check
  // accepts either a deleted or a hidden window.
  QPointer<BrowserWindow> second = shell->window(*w2);
  ASSERT_TRUE(second);
  auto* only = second->findChild<QAbstractButton*>("close-3");
  ASSERT_NE(only, nullptr);
  only->click();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(shell->state().win(*w2), nullptr);
  EXPECT_TRUE(second.isNull() || !second->isVisible()) << "its native window is closed";
}

TEST_F(ShellFixture, ActivateTabAndChromeTexts) {
  // An id that no tab has is reported with false.
  EXPECT_FALSE(shell->activate_tab(99, true));
  EXPECT_TRUE(shell->activate_tab(3, true));
  // Tab id 3 sits at index 2; `active` is an index, not an id.
  EXPECT_EQ(win().active, 2u);
  std::string locale = "en";
  // Captures the local by reference, so assigning `locale` later changes the answer. The callback
  // is cleared at the end of the test because the shell outlives this string.
  cfg->locale = [&locale] { return locale; };
  // Without a label resolver the second argument comes back as it is, even though the locale is
  // "en".
  EXPECT_EQ(shell->chrome("new_tab", "\u65b0\u6807\u7b7e"), "\u65b0\u6807\u7b7e") << "no label resolver";
  cfg->label_resolver = [](std::string_view t) { return std::string(t); };
  EXPECT_EQ(shell->chrome("new_tab", "\u65b0\u6807\u7b7e"), "New Tab");
  // A locale without texts of its own gets the English ones, not the fallback argument.
  locale = "fr";
  EXPECT_EQ(shell->chrome("menu_popout", "x"), "Pop Out Window");
  locale = "zh-CN";
  EXPECT_EQ(shell->chrome("menu_rename", "x"), "\u91cd\u547d\u540d");
  cfg->locale = nullptr;
  EXPECT_EQ(shell->chrome("new_tab", "x"), "New Tab") << "no locale reads as en";
}

TEST_F(ShellFixture, ResolversComeFromTheConfig) {
  EXPECT_EQ(shell->label("alpha"), "alpha");
  EXPECT_TRUE(shell->palette().dark);
  // Set after the shell was built, yet it takes effect because the shell reads the shared config
  // on each call. Titles it does not know come back unchanged.
  cfg->label_resolver = [](std::string_view t) { return t == "alpha" ? std::string("Alpha") : std::string(t); };
  cfg->palette_resolver = [] {
    Palette p;
    p.dark = false;
    return p;
  };
  EXPECT_EQ(shell->label("alpha"), "Alpha");
  EXPECT_EQ(shell->label("beta"), "beta");
  EXPECT_FALSE(shell->palette().dark) << "asked afresh on every call";
}

}  // namespace
}  // namespace ui_tab_popout
