/*
 * Checks the rules for tabs, layout and dragging without opening a window. Tests seed an AppState,
 * change it through its methods and compare ids, order, active index and the use counts of views.
 * Seeding gives the first window id 1 and its tabs ids from 1 with markers from 'A', and the
 * literal numbers throughout rely on that. The drag tests replace pointer and displays with fakes
 * and advance the drag by hand: set a position, poll, release the button, poll again.
 */
#include <gtest/gtest.h>

#include <ui_tab_popout/drag.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/state.hpp>

namespace ui_tab_popout {
namespace {

// Gives "t1" to "tn", distinct titles for tests that need many tabs.
std::vector<std::string> titles(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("t" + std::to_string(i + 1));
  return v;
}

// Joins the one-character markers in tab order, so a whole strip compares as one string.
std::string markers(const WinState& w) {
  std::string s;
  for (const auto& t : w.tabs) s += t.marker;
  return s;
}

// Tab order as ids; titles and markers may change, ids stay with their tab.
std::vector<TabId> ids(const WinState& w) {
  std::vector<TabId> v;
  for (const auto& t : w.tabs) v.push_back(t.id);
  return v;
}

TEST(Seeding, MarkersIdsAndCounters) {
  AppState s = AppState::new_seeded(titles(28));
  ASSERT_EQ(s.windows.size(), 1u);
  const WinState& w = s.windows[0];
  EXPECT_EQ(w.id, 1u);
  EXPECT_EQ(s.next_window_id, 2u);
  // The alphabet runs out after 26 tabs, so the 27th and 28th share '#'.
  EXPECT_EQ(markers(w), "ABCDEFGHIJKLMNOPQRSTUVWXYZ##");
  EXPECT_EQ(w.tabs.front().id, 1u);
  EXPECT_EQ(w.tabs.back().id, 28u);
  EXPECT_FALSE(w.tabs[0].fresh);
  auto [added, id] = s.new_tab(1);
  EXPECT_TRUE(added);
  EXPECT_EQ(id, 29u);
  EXPECT_EQ(s.windows[0].tabs.back().marker, '#');
  EXPECT_TRUE(s.windows[0].tabs.back().fresh);
  // The active field is an index, not an id: the 29th tab has id 29 and index 28.
  EXPECT_EQ(s.windows[0].active, 28u);
}

TEST(NewTab, LowestFreeLetterAndUnknownWindow) {
  AppState s = AppState::new_seeded({"a", "b", "c"});
  // Frees 'B' while 'C' stays in use, so the new marker has to fill the gap instead of following
  // the highest letter.
  s.close_tab(1, 2);
  auto [added, id] = s.new_tab(1);
  EXPECT_TRUE(added);
  EXPECT_EQ(s.windows[0].tabs.back().marker, 'B');
  auto [added2, id2] = s.new_tab(77);
  EXPECT_FALSE(added2);
  // Ids are not reused: after closing tab 2 the new tab gets 4, and the failed call reports 5, the
  // id the next real tab will take.
  EXPECT_EQ(id2, id + 1);
  EXPECT_EQ(s.next_tab_id, id + 1) << "a missing window does not consume an id";
  EXPECT_EQ(s.windows[0].tabs.back().title, "\u65b0\u6807\u7b7e");
}

TEST(NewTab, ZThenHash) {
  AppState s = AppState::new_seeded(titles(25));  // A..Y
  s.new_tab(1);
  EXPECT_EQ(s.windows[0].tabs.back().marker, 'Z');
  s.new_tab(1);
  EXPECT_EQ(s.windows[0].tabs.back().marker, '#');
}

TEST(TakeTab, ActiveIndexFollowsTable) {
  // Here active is an index and close is an id, on tabs 1, 2, 3. In the second row tab 2 is active
  // at index 1; closing tab 1 leaves 2, 3 and the index stays 1, so tab 3 becomes active.
  struct Case {
    std::size_t active;
    TabId close;
    std::size_t want_active;
    TabId want_active_id;
  };
  const Case cases[] = {
      {2, 3, 1, 2},  // closing the active last tab activates its left neighbour
      {1, 1, 1, 3},  // closing left of the active keeps the index: now the next tab
      {0, 1, 0, 2},  // closing the active first tab activates its right neighbour
      {0, 3, 0, 1},
  };
  for (const auto& c : cases) {
    AppState s = AppState::new_seeded({"A", "B", "C"});
    s.windows[0].active = c.active;
    // Gives the doomed tab a chip rectangle and a running rename, to show below that closing
    // clears both.
    s.windows[0].set_chip_bounds(c.close, Rect{1, 2, 3, 4});
    s.renaming = Renaming{1, c.close};
    s.close_tab(1, c.close);
    EXPECT_EQ(s.windows[0].active, c.want_active) << c.active << "/" << c.close;
    EXPECT_EQ(s.windows[0].tabs[s.windows[0].active].id, c.want_active_id);
    EXPECT_EQ(s.windows[0].chip_of(c.close), nullptr);
    EXPECT_FALSE(s.renaming);
  }
}

TEST(ReopenStack, EvictsOldestAt25AndRestoresIdentity) {
  AppState s = AppState::new_seeded(titles(26));
  // The use count tells who still holds the view: back at 1, this local pointer is the sole owner.
  auto view = std::make_shared<int>(7);
  s.set_tab_content(1, 1, view);
  // Closes one tab more than the stack's 25 places. The window is empty afterwards but still
  // exists, so the reopen calls below have a target.
  for (TabId id = 1; id <= 26; ++id) EXPECT_TRUE(s.close_tab_recoverable(1, id));
  EXPECT_EQ(s.closed.size(), 25u);
  EXPECT_EQ(s.closed.front().tab.id, 2u) << "tab 1 was evicted with its view";
  EXPECT_EQ(view.use_count(), 1);
  int reopened = 0;
  while (s.reopen_last_closed_tab(1)) ++reopened;
  EXPECT_EQ(reopened, 25);
  // An unknown tab and an unknown window are both refused.
  EXPECT_FALSE(s.close_tab_recoverable(1, 999));
  EXPECT_FALSE(s.close_tab_recoverable(9, 2));
}

TEST(ReopenStack, TargetsAndMarkers) {
  AppState s = AppState::new_seeded({"A", "B", "C"});
  auto content = std::make_shared<int>(1);
  s.set_tab_content(1, 2, content);
  ASSERT_TRUE(s.close_tab_recoverable(1, 2));  // B at index 1
  // This plain close does not go onto the stack; otherwise tab 3 would be the first to come back.
  s.close_tab(1, 3);                           // now [A]
  s.new_tab(1);                                // gets marker B
  auto r = s.reopen_last_closed_tab(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::pair<WindowId, TabId>{1, 2}));
  const WinState& w = s.windows[0];
  // Tab 2 returns to its old index 1, between tab 1 and the newer tab 4, and becomes active. Tab 4
  // holds 'B' by now, so the lowest free letter is 'C'.
  EXPECT_EQ(ids(w), (std::vector<TabId>{1, 2, 4}));
  EXPECT_EQ(w.active, 1u);
  EXPECT_EQ(w.tabs[1].marker, 'C') << "its letter was taken meanwhile";
  // The same view object comes back, so a reopened tab does not lose its contents.
  EXPECT_EQ(w.tabs[1].content, content);

  // Closed in a window that has gone: back at the end of the current window.
  auto w2 = s.pop_out(4, 1);
  // pop_out() takes the tab before the window, the reverse of close_tab(). Closing that window's
  // only tab then leaves it empty for remove_empty_windows() to drop.
  ASSERT_TRUE(w2);
  ASSERT_TRUE(s.close_tab_recoverable(*w2, 4));
  s.remove_empty_windows();
  auto r2 = s.reopen_last_closed_tab(1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->first, 1u);
  EXPECT_EQ(s.windows[0].tabs.back().id, 4u);

  // Stored index beyond the tab count goes to the end.
  AppState t = AppState::new_seeded({"A", "B", "C"});
  // Tab 3 is stored with index 2, but once tab 2 has gone just one tab is left, so it is appended.
  t.close_tab_recoverable(1, 3);
  t.close_tab(1, 2);
  t.reopen_last_closed_tab(1);
  EXPECT_EQ(ids(t.windows[0]), (std::vector<TabId>{1, 3}));

  // Nothing has been closed here, so there is nothing to return.
  AppState empty = AppState::new_seeded({"A"});
  EXPECT_FALSE(empty.reopen_last_closed_tab(1));
}

// A reopen without a window to go to must fail without using up the entry, which stays available
// for later.
TEST(ReopenStack, NoWindowsLeavesStack) {
  AppState s = AppState::new_seeded({"A"});
  s.close_tab_recoverable(1, 1);
  s.remove_empty_windows();
  EXPECT_FALSE(s.reopen_last_closed_tab(1));
  EXPECT_EQ(s.closed.size(), 1u);
}

// A window that goes takes its tabs with it: the reopen stack keeps only the tabs closed one
// by one, which a window's worth would otherwise push out.
TEST(CloseWindow, TabsDoNotGoToTheReopenStack) {
  AppState s = AppState::new_seeded({"A", "B", "C"});
  // Puts tab 3 on the stack as the one entry that has to survive the window's removal.
  ASSERT_TRUE(s.close_tab_recoverable(1, 3));
  ASSERT_EQ(s.closed.size(), 1u);
  auto w2 = *s.pop_out(2, 1);
  s.win(w2)->handle = 42;
  s.new_tab(w2);  // tab 4
  auto view = std::make_shared<int>(5);
  s.set_tab_content(w2, 2, view);
  // The rename runs in the window about to go, so it has to end with it.
  s.renaming = Renaming{w2, 4};
  EXPECT_TRUE(s.remove_windows_gone({w2}));
  EXPECT_EQ(s.win(w2), nullptr);
  EXPECT_FALSE(s.renaming);
  ASSERT_EQ(s.closed.size(), 1u);
  EXPECT_EQ(s.closed.back().tab.id, 3u);
  EXPECT_EQ(view.use_count(), 1) << "the window's views are released with it";
  // A second removal reports no change. BrowserWindow::closeEvent() relies on this result to
  // decide whether to notify.
  EXPECT_FALSE(s.remove_windows_gone({w2}));
}

TEST(Mutators, UnknownIdsDoNothing) {
  AppState s = AppState::new_seeded({"A", "B"});
  s.set_active(1, 99);
  s.set_active(9, 2);
  EXPECT_EQ(s.windows[0].active, 0u);
  // The second argument is a tab id: tab 2 sits at index 1.
  s.set_active(1, 2);
  EXPECT_EQ(s.windows[0].active, 1u);
  auto v = std::make_shared<int>(1);
  s.set_tab_content(1, 99, v);
  // A view offered to an unknown tab is not kept, so the count stays at 1.
  EXPECT_EQ(v.use_count(), 1);
  s.set_tab_content(1, 1, v);
  // This way of renaming drops the stored view so that it gets built again, unlike finish_rename()
  // in the window, which changes the title alone.
  s.rename_tab_and_rebuild(1, 1, "x");
  EXPECT_EQ(s.windows[0].tabs[0].title, "x");
  EXPECT_FALSE(s.windows[0].tabs[0].content);
  // Has no expectation of its own; the call just has to return without harm.
  s.rename_tab_and_rebuild(1, 99, "y");
  EXPECT_FALSE(s.pop_out(99, 1));
  EXPECT_FALSE(s.take_tab(3, 1));
}

TEST(Reorder, ByPointerAgainstChipCentres) {
  // The wanted orders match counting the other chips whose centre lies left of x. For tab 1 at 160
  // the others have centres 150 and 250; one is passed, so it lands at index 1 and gives 2, 1, 3.
  // For tab 3 at 50 none is passed and it comes first.
  struct Case {
    TabId tab;
    float x;
    std::vector<TabId> want;
  };
  // chips of 100 px at x = 0, 100, 200: centres 50, 150, 250
  const Case cases[] = {
      {2, 150, {1, 2, 3}},                       // on its own chip
      {2, 151, {1, 2, 3}}, {1, 999, {2, 3, 1}},  // past the right end: last
      {3, 10, {3, 1, 2}},                        // left of the first centre: first
      {3, 50, {3, 1, 2}},                        // exactly on a centre is not left of it
      {1, 160, {2, 1, 3}},
  };
  for (const auto& c : cases) {
    AppState s = AppState::new_seeded({"A", "B", "C"});
    for (TabId id = 1; id <= 3; ++id) s.windows[0].set_chip_bounds(id, Rect{100.0f * (id - 1), 0, 100, 34});
    s.reorder_within_window(1, c.tab, c.x);
    EXPECT_EQ(ids(s.windows[0]), c.want) << c.tab << "@" << c.x;
    // The moved tab ends up active, wherever it lands.
    EXPECT_EQ(s.windows[0].tabs[s.windows[0].active].id, c.tab);
  }
}

TEST(MoveTab, MissingTargetPutsItBack) {
  AppState s = AppState::new_seeded({"A", "B"});
  // Window 7 does not exist. The tab is not lost but returns to its source window, at the end and
  // active, hence 2, 1 instead of the old order.
  s.move_tab(1, 1, 7, 0);
  EXPECT_EQ(ids(s.windows[0]), (std::vector<TabId>{2, 1}));
  EXPECT_EQ(s.windows[0].active, 1u);
  auto w2 = *s.pop_out(2, 1);
  // With a real target the index counts: 0 puts tab 1 before tab 2.
  s.move_tab(1, 1, w2, 0);
  EXPECT_EQ(ids(*s.win(w2)), (std::vector<TabId>{1, 2}));
}

TEST(PrivateTabClaim, RenamesOnceAndActivates) {
  AppState s = AppState::new_seeded({"A", "B"});
  s.set_tab_content(1, 2, std::make_shared<int>(1));
  EXPECT_TRUE(s.claim_private_tab(2));
  EXPECT_EQ(s.windows[0].tabs[1].title, "MCP \u00b7 Workspace");
  // The old view is dropped on claiming, so that it is built again for the renamed tab.
  EXPECT_FALSE(s.windows[0].tabs[1].content);
  EXPECT_EQ(s.windows[0].active, 1u);
  // The rename comes before set_tab_content(), since it would clear a view set earlier.
  s.rename_tab_and_rebuild(1, 1, "MCP \u00b7 Mine");
  s.set_tab_content(1, 1, std::make_shared<int>(2));
  EXPECT_TRUE(s.claim_private_tab(1));
  EXPECT_EQ(s.windows[0].tabs[0].title, "MCP \u00b7 Mine");
  EXPECT_TRUE(s.windows[0].tabs[0].content) << "already private: only activated";
  EXPECT_FALSE(s.claim_private_tab(55));
}

TEST(PlaceOnDisplay, ClampsIntoTheDisplayUnderThePointer) {
  // Two displays side by side, the second starting at x 1440, so global and display-relative
  // results differ there.
  const std::vector<Rect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  // The pointer picks the display and desired is then clamped into it. A 600 x 400 window wanted
  // at 1400, 880 goes to 1440 - 600 = 840 and 900 - 400 = 500. With relative set, the display's
  // origin is taken off: 3359 is held to 2760, and less 1440 gives 1320. A window larger than the
  // display starts at its origin, and a pointer outside both displays leaves the position as it
  // was.
  struct Case {
    bool relative;
    Point pointer, desired;
    Size size;
    Placement want;
  };
  const Case cases[] = {
      {false, {5000, 5000}, {10, 20}, {100, 100}, {std::nullopt, {10, 20}}},
      {false, {100, 100}, {1400, 880}, {600, 400}, {0, {840, 500}}},
      {false, {100, 100}, {-50, -50}, {600, 400}, {0, {0, 0}}},
      {false, {100, 100}, {100, 100}, {2000, 2000}, {0, {0, 0}}},
      {true, {1500, 10}, {1500, 10}, {600, 400}, {1, {60, 10}}},
      {true, {3359, 10}, {3359, 1000}, {600, 400}, {1, {1320, 680}}},
      {false, {1440, 0}, {1440, 0}, {10, 10}, {1, {1440, 0}}},  // right edge belongs to the next display
  };
  for (const auto& c : cases) EXPECT_EQ(place_on_display(displays, c.relative, c.pointer, c.desired, c.size), c.want);
}

TEST(ChipLayout, WidthsAndOverflow) {
  // Unfrozen widths stay between 150 and 220, and overflow begins where the share would drop below
  // 150. A frozen width replaces the width alone: five tabs keep overflow off at 200 px and six
  // keep it on at 180 px, as in the unfrozen rows.
  struct Case {
    float w;
    std::size_t n;
    std::optional<float> frozen;
    float want_width;
    bool want_overflow;
  };
  const Case cases[] = {
      {1000, 0, {}, 220, false}, {1000, 3, {}, 220, false},     {1000, 5, {}, 176.4f, false}, {1000, 6, {}, 150, true},
      {-20, 1, {}, 150, true},   {1000, 5, 200.0f, 200, false}, {1000, 6, 180.0f, 180, true},
  };
  for (const auto& c : cases) {
    auto l = chip_layout(c.w, c.n, c.frozen);
    // The shared width is a rounded float, so it is compared with a tolerance.
    EXPECT_NEAR(l.width, c.want_width, 1e-3) << c.w << "/" << c.n;
    EXPECT_EQ(l.overflow, c.want_overflow) << c.w << "/" << c.n;
  }
  EXPECT_EQ(scroll_container_width(1000), 846);
}

TEST(WindowActions, NextPreviousNumbered) {
  // With one tab or none there is nowhere to go, so no index comes back.
  EXPECT_EQ(next_tab_index(0, 1), std::nullopt);
  EXPECT_EQ(previous_tab_index(0, 0), std::nullopt);
  EXPECT_EQ(next_tab_index(2, 3), std::optional<std::size_t>(0));
  EXPECT_EQ(previous_tab_index(2, 3), std::optional<std::size_t>(1));
  EXPECT_EQ(previous_tab_index(0, 3), std::optional<std::size_t>(2));
  // 9 stands for the last tab, however few there are, while 4 with three tabs finds nothing.
  EXPECT_EQ(numbered_tab_index(9, 0, 3), std::optional<std::size_t>(2));
  EXPECT_EQ(numbered_tab_index(9, 2, 3), std::nullopt) << "already active";
  EXPECT_EQ(numbered_tab_index(4, 0, 3), std::nullopt);
  EXPECT_EQ(numbered_tab_index(1, 0, 3), std::nullopt);
  EXPECT_EQ(numbered_tab_index(2, 0, 3), std::optional<std::size_t>(1));
  EXPECT_EQ(numbered_tab_index(9, 0, 0), std::nullopt);
  // A step of one in the second argument shifts the origin by 28 px on both axes, from 196, 212 to
  // 224, 240, so popped-out windows do not cover each other exactly.
  EXPECT_EQ(popout_origin({100, 100}, 2), (Point{196, 212}));
  EXPECT_EQ(popout_origin({100, 100}, 3), (Point{224, 240}));
}

TEST(WindowRules, SidebarFullscreenWheelScroll) {
  EXPECT_EQ(clamp_sidebar_width(100), 160);
  EXPECT_EQ(clamp_sidebar_width(900), 480);
  // The result is fed back in, because the answer depends on the last one: x 5 opens the controls,
  // x 150 keeps them open and x 300 closes them.
  bool shown = false;
  shown = fullscreen_controls_after(shown, true, {5, 300});
  EXPECT_TRUE(shown);
  shown = fullscreen_controls_after(shown, true, {150, 500});
  EXPECT_TRUE(shown);
  shown = fullscreen_controls_after(shown, true, {300, 500});
  EXPECT_FALSE(shown);
  shown = fullscreen_controls_after(shown, true, {300, 40});
  EXPECT_FALSE(shown);
  // Outside full screen the controls go away even with the pointer in the corner.
  EXPECT_FALSE(fullscreen_controls_after(true, false, {1, 1}));
  // Wheel lines count 40 px each, so 3 lines give 120; pixel deltas such as the 25 below pass
  // through unscaled.
  EXPECT_EQ(wheel_to_horizontal(0, 3, true), std::optional<float>(120));
  EXPECT_EQ(wheel_to_horizontal(0, -3, true), std::optional<float>(-120));
  // A gesture that is mainly horizontal already needs no conversion.
  EXPECT_EQ(wheel_to_horizontal(10, 2, false), std::nullopt);
  EXPECT_EQ(wheel_to_horizontal(1, 25, false), std::optional<float>(25));
  // chip beyond the right edge, beyond the left edge, inside
  EXPECT_EQ(scroll_into_view(0, 100, 500, 450, 600), -100);
  // The chip starts at 40, which is 60 short of the left edge at 100, so the offset rises from
  // -300 to -240. In the call before, the right end at 600 passes 500 by 100, hence -100.
  EXPECT_EQ(scroll_into_view(-300, 100, 500, 40, 190), -240);
  EXPECT_EQ(scroll_into_view(-30, 100, 500, 200, 350), -30);
}

TEST(DropMarker, BeforeChipOrAfterLast) {
  AppState s = AppState::new_seeded({"A", "B"});
  WinState& w = s.windows[0];
  // No chip has been measured yet, so there is no place to draw a marker.
  EXPECT_EQ(drop_marker(w, 0), std::nullopt);
  w.set_chip_bounds(1, {100, 2, 150, 34});
  w.set_chip_bounds(2, {254, 2, 150, 34});
  // The chips are 4 px apart and the marker is 2 px wide, centred in the gap: it starts 3 px
  // before the first chip, at 97, or 1 px after the last one ends, at 404 + 1 = 405.
  EXPECT_EQ(drop_marker(w, 0), (std::optional<Rect>(Rect{97, 2, 2, 34})));
  EXPECT_EQ(drop_marker(w, 2), (std::optional<Rect>(Rect{405, 2, 2, 34})));
}

TEST(Rename, Decisions) {
  AppState s = AppState::new_seeded({"A", "B"});
  // Moves "B" to a second window, to show that titles are compared across windows.
  s.pop_out(2, 1);
  EXPECT_EQ(rename_result(s, 1, 1, "  New  "), std::optional<std::string>("New"));
  EXPECT_EQ(rename_result(s, 1, 1, "   "), std::nullopt);
  // Trimming covers Unicode white space too, not just ASCII blanks.
  EXPECT_EQ(rename_result(s, 1, 1, "\u3000\u2003New\u00a0\u2028"), std::optional<std::string>("New"));
  EXPECT_EQ(rename_result(s, 1, 1, "\u0085\u00a0"), std::nullopt) << "White_Space only";
  EXPECT_EQ(rename_result(s, 1, 1, "B"), std::nullopt) << "title of a tab in another window";
  // Keeping the old title counts as no rename.
  EXPECT_EQ(rename_result(s, 1, 1, "A"), std::nullopt);
  EXPECT_EQ(rename_result(s, 1, 1, "b"), std::optional<std::string>("b")) << "case counts";
  EXPECT_EQ(rename_result(s, 5, 5, "X"), std::optional<std::string>("X")) << "missing: empty old title";
}

TEST(Chrome, FallbackChain) {
  // With the last argument false the given text is returned, even though the "en" table has an
  // entry for this key.
  EXPECT_EQ(chrome_in("en", "new_tab", "\u65b0\u6807\u7b7e", false), "\u65b0\u6807\u7b7e");
  EXPECT_EQ(chrome_in("en", "new_tab", "\u65b0\u6807\u7b7e", true), "New Tab");
  EXPECT_EQ(chrome_in("zh-CN", "new_tab", "x", true), "\u65b0\u6807\u7b7e");
  // A longer language tag falls back to the "zh-CN" entries.
  EXPECT_EQ(chrome_in("zh-CN-x-test", "menu_close", "x", true), "\u5173\u95ed\u7a97\u53e3");
  // An unknown language falls back to English, and a key unknown there too comes back as itself.
  EXPECT_EQ(chrome_in("fr", "new_tab", "x", true), "New Tab");
  EXPECT_EQ(chrome_in("fr", "nope", "x", true), "nope");
}

TEST(DefaultWindowSize, Rules) {
  struct Case {
    std::optional<Size> configured, display;
    Size want;
  };
  // Without a configured size the result is 0.618 of the display, at least 640 x 420: 1440 x 900
  // gives 889.92 x 556.2, while 800 x 600 would give 494.4 x 370.8 and is raised on both sides. A
  // configured size is taken as it is, even below that minimum. With neither, the numbers equal
  // 0.618 of 1920 x 1080.
  const Case cases[] = {
      {{}, Size{1440, 900}, {889.92f, 556.2f}},
      {{}, Size{800, 600}, {640, 420}},
      {{}, Size{1000, 600}, {640, 420}},
      {{}, Size{2000, 600}, {1236, 420}},
      {Size{300, 200}, Size{2000, 2000}, {300, 200}},
      {{}, {}, {1186.56f, 667.44f}},
  };
  for (const auto& c : cases) {
    Size s = resolve_default_window_size(c.configured, c.display);
    EXPECT_NEAR(s.width, c.want.width, 1e-2);
    EXPECT_NEAR(s.height, c.want.height, 1e-2);
  }
}

// A scripted pointer for the drag poll.
struct FakePointer : PointerSource {
  Point p;
  // Starts pressed, as in a drag under way; a test sets it to false to drop at the current
  // position.
  bool down = true;
  Point position() override { return p; }
  bool left_button_down() override { return down; }
};
struct FakeDisplays : DisplaySource {
  // One display with id 7, a number that shows up again in the bounds of new windows.
  std::vector<Display> list{{7, {0, 0, 1440, 900}}};
  std::vector<Display> displays() override { return list; }
};

struct DragFixture : ::testing::Test {
  AppState s = AppState::new_seeded({"A", "B", "C"});
  FakePointer ptr;
  FakeDisplays disp;
  // Filled in by poll_drag() when the button is released; the tests read it afterwards.
  std::optional<DropOutcome> drop;
  void SetUp() override {
    WinState& w = s.windows[0];
    w.handle = 100;
    w.strip_bounds = {0, 0, 800, 38};
    // The chips start at 60, 160 and 260, so their centres are 110, 210 and 310, inside a strip
    // that spans 0 to 800 and is 38 high.
    for (TabId id = 1; id <= 3; ++id) w.set_chip_bounds(id, Rect{60.0f + 100.0f * (id - 1), 2, 100, 34});
  }
  // 600 x 400 is the size a window gets when a tab is dropped outside the strips.
  PollResult poll() { return poll_drag(s, ptr, disp, Size{600, 400}, drop); }
};

TEST_F(DragFixture, ThresholdIsManhattanAndStrictlyAboveSix) {
  begin_drag(s, 2, 1, {150, 20});
  // 3 + 3 = 6 does not pass the limit, so the drag stays inactive and releasing the button counts
  // as a click.
  ptr.p = {153, 23};  // exactly 6
  EXPECT_EQ(poll().step, PollStep::Continue);
  EXPECT_FALSE(s.drag->active);
  ptr.down = false;
  EXPECT_EQ(poll().step, PollStep::Dropped);
  EXPECT_EQ(drop->kind, DropOutcome::Kind::Click);
  EXPECT_EQ(ids(s.windows[0]), (std::vector<TabId>{1, 2, 3}));
  EXPECT_FALSE(s.drag);
  // The drop has cleared the drag, so a further poll has nothing left to do.
  EXPECT_EQ(poll().step, PollStep::Ended);
}

TEST_F(DragFixture, HintFollowsStripAndReorderOnDrop) {
  begin_drag(s, 2, 1, {150, 20});
  // 3.5 + 3 = 6.5 is just above the limit and makes the drag active.
  ptr.p = {153.5f, 23};
  EXPECT_TRUE(poll().changed);
  EXPECT_TRUE(s.drag->active);
  // x 70 lies left of the first centre at 110, so the hint names index 0 of window 1.
  ptr.p = {70, 20};
  EXPECT_TRUE(poll().changed);
  EXPECT_EQ(s.drop_hint, (std::optional<DropHint>(DropHint{1, 0})));
  EXPECT_FALSE(poll().changed) << "same hint notifies nothing";
  ptr.p = {70, 200};  // below the strip
  EXPECT_TRUE(poll().changed);
  EXPECT_FALSE(s.drop_hint);
  // Back on the strip the hint returns, and releasing there moves tab 2 to the front.
  ptr.p = {70, 20};
  poll();
  ptr.down = false;
  poll();
  EXPECT_EQ(drop->kind, DropOutcome::Kind::Reorder);
  EXPECT_EQ(ids(s.windows[0]), (std::vector<TabId>{2, 1, 3}));
  EXPECT_FALSE(s.drop_hint);
}

TEST_F(DragFixture, OnlyTabIntoOtherWindowRemovesSource) {
  auto w2 = *s.pop_out(3, 1);
  // The reference is taken after pop_out(), which adds a window and could invalidate an earlier
  // one.
  WinState& second = *s.win(w2);
  second.handle = 200;
  second.strip_bounds = {1000, 500, 400, 38};
  begin_drag(s, 3, w2, {1100, 510});
  ptr.p = {50, 10};  // on window 1's strip, left of every chip
  poll();
  ptr.down = false;
  poll();
  EXPECT_EQ(drop->kind, DropOutcome::Kind::Move);
  EXPECT_EQ(drop->target, std::optional<WindowId>(1));
  // The source window lost its only tab, so it leaves the state and its native handle is listed
  // for closing.
  EXPECT_EQ(drop->close, (std::vector<NativeHandle>{200}));
  EXPECT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(ids(s.windows[0]), (std::vector<TabId>{3, 1, 2}));
}

TEST_F(DragFixture, OverlappingStripsLaterWindowWins) {
  auto w2 = *s.pop_out(3, 1);
  // Gives both windows the same strip rectangle, so that their order decides who gets the tab.
  s.win(w2)->strip_bounds = {0, 0, 800, 38};
  begin_drag(s, 1, 1, {100, 20});
  ptr.p = {700, 20};
  poll();
  poll();
  ASSERT_TRUE(s.drop_hint);
  EXPECT_EQ(s.drop_hint->window, w2);
  ptr.down = false;
  poll();
  // No chip of the second window has a recorded rectangle, so the tab goes to the end.
  EXPECT_EQ(ids(*s.win(w2)), (std::vector<TabId>{3, 1}));
}

TEST_F(DragFixture, DesktopDropOpensWindowAtPointerInsideDisplay) {
  begin_drag(s, 1, 1, {100, 20});
  ptr.p = {1300, 800};
  poll();
  ptr.down = false;
  poll();
  ASSERT_EQ(drop->kind, DropOutcome::Kind::NewWindow);
  ASSERT_TRUE(drop->new_window);
  EXPECT_EQ(*drop->new_window, 2u);
  // The pointer is at 1300, 800, but the window has to fit the display: 1440 - 600 = 840 and 900 -
  // 400 = 500.
  EXPECT_EQ(drop->new_window_bounds, (std::optional<Bounds>(Bounds{{840, 500}, {600, 400}, 7})));
  // Tabs 2 and 3 are still in the source window, so nothing is closed.
  EXPECT_TRUE(drop->close.empty());
  EXPECT_EQ(ids(*s.win(2)), (std::vector<TabId>{1}));

  // The only tab of a window dragged to another window's content area: a new window
  // replaces the old one.
  s.win(2)->handle = 300;
  begin_drag(s, 1, 2, {900, 510});
  // The button is still up from the previous drop and has to be pressed again for a new drag.
  ptr.down = true;
  ptr.p = {400, 300};  // window 1's content, below its strip
  poll();
  ptr.down = false;
  poll();
  EXPECT_EQ(drop->kind, DropOutcome::Kind::NewWindow);
  EXPECT_EQ(drop->close, (std::vector<NativeHandle>{300}));
  // Window 2 is gone and its replacement gets id 3, as window ids are not reused.
  EXPECT_EQ(s.win(2), nullptr);
  EXPECT_TRUE(s.win(3));

  // Without displays there is nothing to clamp to: the window opens at the pointer, even at
  // negative coordinates, and names no display.
  disp.list.clear();
  begin_drag(s, 2, 1, {100, 20});
  ptr.down = true;
  ptr.p = {-500, -40};
  poll();
  ptr.down = false;
  poll();
  EXPECT_EQ(drop->new_window_bounds, (std::optional<Bounds>(Bounds{{-500, -40}, {600, 400}, std::nullopt})));
}

}  // namespace
}  // namespace ui_tab_popout
