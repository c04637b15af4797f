/*
 * Drives the canvas, the status rules and the text selection directly, with no window. The fixture
 * places the canvas origin at (100, 50) and records the events; pointer positions include that
 * origin while panel bounds do not, which is why the tests write sums such as 100 + 310. Gestures
 * run as start, move and release, and the resulting bounds are compared with values worked out by
 * hand. Tests that set the origin to (0, 0) can use the same numbers for both.
 */
#include <gtest/gtest.h>

#include <ui_floating/canvas.hpp>
#include <ui_floating/selectable_text.hpp>
#include <ui_floating/status.hpp>

namespace ui_floating {
namespace {

struct Recorder {
  std::vector<CanvasEvent> events;
  int repaints = 0;
  // Both callbacks capture this, so the recorder must stay at the same address for as long as the
  // canvas can call them.
  void attach(Canvas& c) {
    c.subscribe([this](const CanvasEvent& e) { events.push_back(e); });
    c.on_repaint = [this] { ++repaints; };
  }
};

// The 200 by 120 minimum is the floor that the resize test runs into. Some tests pass smaller
// bounds on purpose, as they look at snapping rather than size.
PanelSpec desc(Bounds b, std::string title = "p", std::uint8_t group = 0) {
  PanelSpec s;
  s.bounds = b;
  s.min_size = {200, 120};
  s.title = std::move(title);
  s.group = group;
  s.closable = true;
  return s;
}

struct CanvasFixture : ::testing::Test {
  Canvas c;
  Recorder rec;
  void SetUp() override {
    rec.attach(c);
    c.set_origin({100, 50});
  }
  // Dereferences the slot unchecked, so the id must belong to a panel that is still on the canvas.
  Bounds bounds(PanelId id) { return c.slot(id)->bounds; }
  void measure(float w, float h) { c.update_viewport_size(w, h); }
};

// Ids are not reused: after 1 is removed the next panel gets 2. Removing the unknown id 77 adds no
// event to the expected list.
TEST_F(CanvasFixture, IdsAndEvents) {
  EXPECT_EQ(c.add(desc({0, 0, 300, 200})), 0u);
  EXPECT_EQ(c.add(desc({0, 0, 300, 200})), 1u);
  c.remove(1);
  EXPECT_EQ(c.add(desc({0, 0, 300, 200})), 2u);
  c.remove(77);
  const std::vector<CanvasEvent> want{event::PanelAdded{0},   event::LayoutChanged{}, event::PanelAdded{1},
                                      event::LayoutChanged{}, event::PanelRemoved{1}, event::LayoutChanged{},
                                      event::PanelAdded{2},   event::LayoutChanged{}};
  EXPECT_EQ(rec.events, want);
  c.set_group(0, 2);
  // Setting the same group again and naming an unknown panel are both silent, so the three calls
  // add a single event.
  c.set_group(0, 2);
  c.set_group(9, 1);
  EXPECT_EQ(rec.events.back(), CanvasEvent(event::GroupChanged{0, 2}));
  EXPECT_EQ(rec.events.size(), want.size() + 1);
  EXPECT_EQ(c.group_of(0), std::optional<std::uint8_t>(2));
  EXPECT_EQ(c.group_of(9), std::nullopt);
}

TEST_F(CanvasFixture, StackingByPressAndFront) {
  c.add(desc({0, 0, 300, 200}));
  c.add(desc({100, 100, 300, 200}));
  c.bring_to_front_at({100 + 50, 50 + 50});  // only panel 0 is there
  EXPECT_EQ(c.panel_slots().back().id, 0u);
  c.bring_to_front_at({100 + 150, 50 + 150});  // both: the topmost (0) stays
  EXPECT_EQ(c.panel_slots().back().id, 0u);
  c.bring_to_front(1);
  EXPECT_EQ(c.panel_slots().back().id, 1u);
  // The snapshot lists panels from bottom to top, so with panel 1 raised, panel 0 comes first.
  auto snap = c.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].id, 0u);
}

// Snapping works from both sides of an edge: a gap of 7.9 and an overlap of 7 both land on 300,
// while a gap of exactly 8 stays at 308.
TEST_F(CanvasFixture, SnapsWithinEightButNotAtEight) {
  struct Case {
    float left_gap;  // distance of the moved panel's left edge from the other's right edge
    float want_x;
  };
  const Case cases[] = {{7.9f, 300}, {8.0f, 308}, {-7.0f, 300}};
  for (const auto& k : cases) {
    Canvas cv;
    cv.set_origin({0, 0});
    cv.add(desc({0, 100, 300, 200}));
    PanelId m = cv.add(desc({500, 400, 200, 150}));
    cv.start_move(m, {510, 410});
    // The panel starts at x 500, so this pointer shift puts its left edge at 300 + left_gap before
    // snapping. A gap of 7.9 asks for 307.9.
    cv.on_drag_move(m, {510 + (300 + k.left_gap - 500), 410});
    EXPECT_FLOAT_EQ(cv.slot(m)->bounds.x, k.want_x) << k.left_gap;
    EXPECT_FLOAT_EQ(cv.slot(m)->bounds.y, 400);
  }
}

TEST_F(CanvasFixture, EdgeSnapAndTopClamp) {
  PanelId id = c.add(desc({300, 300, 200, 150}));
  c.start_move(id, {100 + 310, 50 + 310});
  // The top is held at 0, but the left side may leave the canvas: -50 is too far from the edge to
  // snap.
  c.on_drag_move(id, {100 + 310 - 350, 50 + 310 - 350});  // to (-50, -50)
  EXPECT_EQ(bounds(id), (Bounds{-50, 0, 200, 150}));
  // The shift counts from the press, not from the last clamped position: 300 - 295 = 5 and 300 -
  // 200 = 100.
  c.on_drag_move(id, {100 + 310 - 295, 50 + 310 - 200});  // to (5, 100): snaps to the left edge
  EXPECT_EQ(bounds(id), (Bounds{0, 100, 200, 150}));
}

// The choice goes by stacking order, not by distance. The other panels lie well below the moved
// one, so edges attract even where the panels share no vertical range.
TEST_F(CanvasFixture, FirstSlotOfferingASnapWins) {
  c.set_origin({0, 0});
  c.add(desc({0, 500, 306, 50}));  // right edge 306: 6 px away
  c.add(desc({0, 700, 301, 50}));  // right edge 301: 1 px away, later in stacking order
  PanelId m = c.add(desc({600, 200, 100, 100}));
  c.start_move(m, {600, 200});
  c.on_drag_move(m, {300, 200});
  EXPECT_FLOAT_EQ(bounds(m).x, 306);
}

TEST_F(CanvasFixture, ResizeKeepsOppositeCornerAndMinimum) {
  PanelId id = c.add(desc({100, 100, 400, 300}));
  c.start_resize(id, ResizeEdge::TopLeft, {200, 150});
  // The drag asks for 50 by 50, and the minimum makes it 200 by 120. The bottom right corner stays
  // at (500, 400), so the origin becomes (500 - 200, 400 - 120).
  c.on_resize_move(id, {200 + 350, 150 + 250});
  EXPECT_EQ(bounds(id), (Bounds{300, 280, 200, 120}));
  // Measured from the press again, so having hit the minimum leaves no trace: the size is 400 + 10
  // by 300 + 20.
  c.on_resize_move(id, {200 - 10, 150 - 20});
  EXPECT_EQ(bounds(id), (Bounds{90, 80, 410, 320}));
  c.release();
  c.start_resize(id, ResizeEdge::Right, {0, 0});
  // A right edge takes the horizontal shift alone, 410 + 50 = 460; the 999 is ignored.
  c.on_resize_move(id, {50, 999});
  EXPECT_EQ(bounds(id), (Bounds{90, 80, 460, 320}));
  c.release();
  EXPECT_EQ(rec.events.back(), CanvasEvent(event::LayoutChanged{}));
}

TEST_F(CanvasFixture, MoveFollowsTheIdNotTheSlotIndex) {
  PanelId a = c.add(desc({0, 0, 200, 150}));
  PanelId b = c.add(desc({500, 0, 200, 150}));
  PanelId d = c.add(desc({0, 400, 200, 150}));
  c.start_move(a, {100 + 10, 50 + 10});  // a goes on top: index 2
  c.remove(a);                           // now d sits at index 1, b at 0
  // The moved panel is gone, so this must do nothing. A stored slot index would now hit one of the
  // two panels left.
  c.on_drag_move(a, {100 + 300, 50 + 300});
  EXPECT_EQ(bounds(b), (Bounds{500, 0, 200, 150}));
  EXPECT_EQ(bounds(d), (Bounds{0, 400, 200, 150}));

  // Raising another panel mid-move changes indices; the moved panel is still the one moved.
  c.start_move(b, {100 + 510, 50 + 10});
  c.bring_to_front(d);
  c.on_drag_move(b, {100 + 610, 50 + 210});
  EXPECT_EQ(bounds(b), (Bounds{600, 200, 200, 150}));
  EXPECT_EQ(bounds(d), (Bounds{0, 400, 200, 150}));
  c.release();

  c.start_resize(d, ResizeEdge::Bottom, {0, 0});
  c.bring_to_front(b);
  c.on_resize_move(d, {0, 100});
  EXPECT_EQ(bounds(d), (Bounds{0, 400, 200, 250}));
  EXPECT_EQ(bounds(b), (Bounds{600, 200, 200, 150}));
  // The same rule holds for a resize: once its panel is removed, further moves must not reach the
  // panel that remains.
  c.remove(d);
  c.on_resize_move(d, {0, 300});
  EXPECT_EQ(bounds(b), (Bounds{600, 200, 200, 150}));
}

// Four steps make a cycle: all the free space, full width at the old top and height, full height
// at the old left and width, then the starting bounds.
TEST_F(CanvasFixture, FillCycleWithNoOtherPanels) {
  measure(1000, 600);
  PanelId id = c.add(desc({100, 100, 300, 200}));
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 1000, 600}));
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 100, 1000, 200}));
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{100, 0, 300, 600}));
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{100, 100, 300, 200}));
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 1000, 600})) << "the cycle starts over";
}

TEST_F(CanvasFixture, FillRestartsAfterAChangeAndSurvivesRaising) {
  measure(1000, 600);
  PanelId other = c.add(desc({600, 0, 400, 600}));
  PanelId id = c.add(desc({100, 100, 300, 200}));
  // The other panel begins at x 600, so the free space to fill is 600 wide instead of the whole
  // 1000.
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 600, 600}));
  c.bring_to_front(other);  // slot indices swap; the memory follows the panel
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 100, 600, 200}));
  c.start_resize(id, ResizeEdge::Right, {0, 0});
  c.on_resize_move(id, {-50, 0});
  c.release();
  c.fill_available_space(id);  // changed in between: phase 0 again
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 600, 600}));
  // This panel already takes up everything its neighbour leaves free, so its bounds come out
  // unchanged.
  c.fill_available_space(other);  // another panel starts at phase 0
  EXPECT_EQ(bounds(other), (Bounds{600, 0, 400, 600}));
}

TEST_F(CanvasFixture, FillMovesACoveredPanelIntoFreeSpaceFirst) {
  measure(1000, 600);
  c.add(desc({0, 0, 500, 600}));
  // The centre is (250, 200), inside the panel that covers x 0 to 500, so the fill has to start
  // from the free right half.
  PanelId id = c.add(desc({100, 100, 300, 200}));  // centre under the other panel
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{500, 0, 500, 600}));
  c.fill_available_space(id);  // stretch across from the relocated anchor (500, 0, 300, 200)
  EXPECT_EQ(bounds(id), (Bounds{500, 0, 500, 200}));
  c.fill_available_space(id);
  c.fill_available_space(id);
  // The cycle closes on the relocated anchor with the old size, not on the covered spot at (100,
  // 100).
  EXPECT_EQ(bounds(id), (Bounds{500, 0, 300, 200}));
}

// The largest area wins. In the L case 700 by 300 gives 210000 against 200000 for the 1000 by 200
// strip below; in the tie both gaps are 400 by 100. A full or zero-sized viewport has no result.
TEST(MaxEmptyRect, Cases) {
  EXPECT_EQ(max_empty_rect_global({}, {1000, 600}), (std::optional<Bounds>(Bounds{0, 0, 1000, 600})));
  EXPECT_EQ(max_empty_rect_global({{0, 0, 1000, 600}}, {1000, 600}), std::nullopt);
  EXPECT_EQ(max_empty_rect_global({{0, 0, 400, 600}}, {1000, 600}), (std::optional<Bounds>(Bounds{400, 0, 600, 600})));
  // An L of two panels: the free area right of the top one beats the strip below.
  EXPECT_EQ(max_empty_rect_global({{0, 0, 300, 300}, {0, 300, 1000, 100}}, {1000, 600}),
            (std::optional<Bounds>(Bounds{300, 0, 700, 300})));
  // Ties keep the earliest candidate (lowest top, then leftmost gap).
  EXPECT_EQ(max_empty_rect_global({{400, 0, 200, 100}}, {1000, 100}), (std::optional<Bounds>(Bounds{0, 0, 400, 100})));
  EXPECT_EQ(max_empty_rect_global({}, {0, 0}), std::nullopt);
}

TEST_F(CanvasFixture, RescaleRules) {
  Canvas cv;
  // Each axis scales on its own: 2000 into 1000 halves x and width, while 500 fits into 600 and
  // stays. The panel's minimum width of 200 does not stop it from shrinking to 100.
  cv.add(desc({1800, 100, 200, 400}));  // reaches x 2000, y 500
  EXPECT_TRUE(cv.update_viewport_size(1000, 600));
  EXPECT_EQ(cv.panel_slots()[0].bounds, (Bounds{900, 100, 100, 400}));
  // A change of half a pixel is ignored, and the stored size keeps its old value too.
  EXPECT_FALSE(cv.update_viewport_size(1000.5f, 599.5f));
  EXPECT_EQ(cv.viewport_size(), (Size{1000, 600}));
  EXPECT_TRUE(cv.update_viewport_size(500, 600));
  EXPECT_EQ(cv.panel_slots()[0].bounds, (Bounds{450, 100, 50, 400}));
  EXPECT_FALSE(cv.update_viewport_size(1, 900));

  Canvas fits;
  fits.add(desc({0, 0, 200, 200}));
  EXPECT_FALSE(fits.update_viewport_size(1000, 600)) << "fitting panels are never enlarged";

  Canvas saved;
  // A saved viewport stands in for the measured size until the first measurement. The layout is
  // then scaled from it, here by half on both axes, and the saved value is dropped so that it
  // applies once.
  saved.saved_viewport = Size{2000, 1200};
  EXPECT_EQ(saved.viewport_size(), (Size{2000, 1200}));
  saved.add(desc({1000, 600, 1000, 600}));
  EXPECT_TRUE(saved.update_viewport_size(1000, 600));
  EXPECT_EQ(saved.panel_slots()[0].bounds, (Bounds{500, 300, 500, 300}));
  EXPECT_FALSE(saved.saved_viewport);

  Canvas empty;
  // False means that no panel was rescaled; the new size is stored all the same.
  EXPECT_FALSE(empty.update_viewport_size(800, 600));
  EXPECT_EQ(empty.viewport_size(), (Size{800, 600}));
}

TEST_F(CanvasFixture, RescaleForgetsTheFillCycle) {
  measure(1000, 600);
  PanelId id = c.add(desc({100, 100, 300, 200}));
  c.fill_available_space(id);
  measure(1000, 800);  // full-viewport panel: height scales to 800
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 1000, 800}));
  // A cycle that had been kept would go on to the full-width step here and shrink the height.
  c.fill_available_space(id);
  EXPECT_EQ(bounds(id), (Bounds{0, 0, 1000, 800})) << "phase 0 again, not a stretch";
}

TEST_F(CanvasFixture, DropPanelCentresUnderPointer) {
  DragPanel p{"panel_quote", [] { return std::make_shared<int>(3); }, {400, 300}};
  // The hover point is (500, 200) on the canvas. Half the width of 400 is taken off x, giving 300,
  // but y moves up by just 17, to 183, so the pointer ends near the top of the panel.
  c.set_drop_hover({100 + 500, 50 + 200});
  PanelId id = c.handle_drop_panel(p);
  const PanelSlot* s = c.slot(id);
  EXPECT_EQ(s->bounds, (Bounds{300, 183, 400, 300}));
  EXPECT_EQ(s->group, 99);
  EXPECT_EQ(s->min_size, (Size{200, 120}));
  EXPECT_TRUE(s->closable);
  EXPECT_FALSE(s->has_settings);
  EXPECT_TRUE(s->view);
  PanelId id2 = c.handle_drop_panel(p);  // hover forgotten: clamped at 0
  EXPECT_EQ(c.slot(id2)->bounds, (Bounds{0, 0, 400, 300}));
  EXPECT_EQ(rec.events.back(), CanvasEvent(event::LayoutChanged{}));
}

// A link drag hands the source's group to the panel it is dropped on. A move of 5 px is still
// pending, and releasing then changes no group.
TEST_F(CanvasFixture, LinkDragAssignsGroupOnlyWhenActive) {
  c.set_origin({0, 0});
  PanelId src = c.add(desc({0, 0, 200, 200}, "a", 2));
  PanelId low = c.add(desc({300, 0, 300, 300}, "b", 0));
  PanelId high = c.add(desc({400, 0, 300, 300}, "c", 1));
  c.start_link_drag(src, {10, 10});
  c.link_drag_move({15, 10});  // 5 px
  EXPECT_EQ(c.link_state(), LinkState::Pending);
  c.release();
  EXPECT_EQ(c.link_state(), LinkState::None);
  EXPECT_EQ(c.group_of(low), std::optional<std::uint8_t>(0));

  c.start_link_drag(src, {10, 10});
  // The anchor follows from the source panel's corner at (0, 0), not from the press at (10, 10).
  EXPECT_EQ(c.link_anchor(), (Point{14, 17}));
  c.link_drag_move({450, 100});  // over both low and high
  EXPECT_EQ(c.link_state(), LinkState::Active);
  // Both panels under the pointer light up, although the drop goes to the upper one; the source
  // itself stays unlit.
  EXPECT_TRUE(c.link_target_lit(*c.slot(low)));
  EXPECT_TRUE(c.link_target_lit(*c.slot(high)));
  EXPECT_FALSE(c.link_target_lit(*c.slot(src)));
  c.handle_link_drag_drop();
  EXPECT_EQ(c.group_of(high), std::optional<std::uint8_t>(2)) << "the upper panel takes it";
  EXPECT_EQ(c.group_of(low), std::optional<std::uint8_t>(0));

  c.start_link_drag(src, {10, 10});
  c.link_drag_move({900, 500});  // empty canvas
  c.release();
  EXPECT_EQ(c.group_of(low), std::optional<std::uint8_t>(0));

  // Released over the source itself with nothing beneath: nothing changes.
  c.start_link_drag(src, {10, 10});
  c.link_drag_move({100, 100});
  c.release();
  EXPECT_EQ(c.group_of(src), std::optional<std::uint8_t>(2));
}

TEST_F(CanvasFixture, GroupMenuAndButtons) {
  PanelId a = c.add(desc({0, 0, 200, 200}));
  c.toggle_menu(a);
  EXPECT_TRUE(c.menu_open());
  c.toggle_menu(a);
  EXPECT_FALSE(c.menu_open());
  c.toggle_menu(a);
  c.bring_to_front_at({5000, 5000});
  EXPECT_FALSE(c.menu_open()) << "a press on the bare canvas closes it";
  c.toggle_menu(a);
  c.choose_group(a, 3);
  EXPECT_FALSE(c.menu_open());
  EXPECT_EQ(c.group_of(a), std::optional<std::uint8_t>(3));
  // Pressing refresh raises the flag along with the event, and the flag stays up until
  // set_refreshing clears it.
  c.press_refresh(a);
  EXPECT_TRUE(c.is_refreshing(a));
  EXPECT_EQ(rec.events.back(), CanvasEvent(event::RefreshRequested{a}));
  c.set_refreshing(a, false);
  EXPECT_FALSE(c.is_refreshing(a));
  c.press_settings(a);
  EXPECT_EQ(rec.events.back(), CanvasEvent(event::SettingsRequested{a}));
}

// An unknown group such as 7 is labelled like group 0. Group 99 has a label of its own but shares
// the colour of unknown groups.
TEST(Labels, GroupsAndEdges) {
  EXPECT_STREQ(group_label(0), "N");
  EXPECT_STREQ(group_label(99), "L");
  EXPECT_STREQ(group_label(7), "N");
  EXPECT_STREQ(group_label(2), "2");
  CanvasTheme t;
  EXPECT_EQ(group_colour(t, 7), t.group_other);
  EXPECT_EQ(group_colour(t, 99), t.group_other);
  EXPECT_STREQ(edge_name(ResizeEdge::BottomLeft), "BottomLeft");
}

TEST(Status, VisibilityAndTones) {
  using namespace status;
  EXPECT_FALSE(status_visible(std::nullopt));
  EXPECT_FALSE(status_visible(PanelStatus{"   ", Tone::Live}));
  // A no-break space, an ideographic space and a tab: trimming ASCII blanks alone would leave the
  // first two and show a strip that looks empty.
  EXPECT_FALSE(status_visible(PanelStatus{"\u00a0\u3000\t", Tone::Live})) << "White_Space, not only ASCII";
  EXPECT_TRUE(status_visible(PanelStatus{"x", Tone::Live}));
  EXPECT_EQ(tone_colour(Tone::Muted), tone_colour(Tone::Busy));
  EXPECT_NE(tone_colour(Tone::Live), tone_colour(Tone::Failed));
}

TEST(SelectableText, DragSelectAllCopy) {
  using selectable_text::SelectableTextState;
  SelectableTextState s;
  s.set_text("hello world");
  s.press(8);
  // Dragging left of the anchor swaps the ends, so the range is 2 to 8 and not 8 to 2.
  s.drag_to(2);
  EXPECT_EQ(s.start, 2u);
  EXPECT_EQ(s.end, 8u);
  EXPECT_EQ(s.selected(), std::optional<std::string>("llo wo"));
  s.release();
  EXPECT_FALSE(s.drag_to(0)) << "no longer selecting";
  // Still refused, as there was no new press; select_all works without one.
  s.drag_to(99);
  s.select_all();
  EXPECT_EQ(s.selected(), std::optional<std::string>("hello world"));
  // Two characters of three bytes each, so the valid offsets are 0, 3 and 6. The new text also
  // clears the earlier selection.
  EXPECT_TRUE(s.set_text("\u4f60\u597d"));
  EXPECT_EQ(s.selected(), std::nullopt);
  s.press(1);  // inside the first character
  s.drag_to(3);
  EXPECT_EQ(s.selected(), std::nullopt) << "not a character boundary";
  s.press(3);
  s.drag_to(6);
  EXPECT_EQ(s.selected(), std::optional<std::string>("\u597d"));
  EXPECT_FALSE(s.set_text("\u4f60\u597d"));
}

TEST(SelectableText, HighlightRectangles) {
  using selectable_text::highlight_rects;
  const Bounds b{0, 0, 300, 60};
  EXPECT_EQ(highlight_rects({10, 0}, {50, 0}, 20, b).size(), 1u);
  EXPECT_EQ(highlight_rects({10, 0}, {50, 20}, 20, b).size(), 2u);
  auto three = highlight_rects({10, 0}, {50, 40}, 20, b);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1], (Bounds{0, 20, 300, 20}));
  EXPECT_EQ(three[2], (Bounds{0, 40, 50, 20}));
}

}  // namespace
}  // namespace ui_floating
