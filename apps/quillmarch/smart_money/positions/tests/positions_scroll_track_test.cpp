/*
 * Checks the scroll arithmetic of the panel's long lists with plain numbers and no window. The
 * viewport and content heights give the track metrics, or nothing when there is no track to show;
 * the indicator's rectangles and the press rule are then worked out from those metrics. Paging
 * takes the same measure and is the one step here that changes state, by moving the list's offset.
 * Row windows and list ids are checked apart from that chain.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/scroll_track.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::ListMeasure;
using pos::ListScroll;
using pos::RowWindow;

constexpr float kTrackNan = std::numeric_limits<float>::quiet_NaN();

TEST(PositionsScrollTrack, Metrics) {
  struct None {
    const char* name;
    std::optional<ListMeasure> measure;
  };
  const None none[] = {
      {"never laid out", std::nullopt},
      {"viewport 8 px", ListMeasure{8, 1000}},
      {"content = viewport", ListMeasure{100, 100}},
      {"content shorter", ListMeasure{100, 60}},
      {"NaN viewport", ListMeasure{kTrackNan, 1000}},
      {"NaN content", ListMeasure{100, kTrackNan}},
  };
  // With no metrics there is no track at all, so callers have to check the optional before using
  // it. NaN must be turned away too, or it would spread into every position.
  for (const None& c : none) EXPECT_FALSE(pos::uniform_scroll_track_metrics(c.measure, 0)) << c.name;

  struct Case {
    const char* name;
    ListMeasure measure;
    double offset;
    float scrolled, thumb, thumb_top, thumb_inner;
  };
  const Case cases[] = {
      {"100 over 10,000 at the top", {100, 10'000}, 0, 0, 48, 4, 40},
      {"100 over 10,000 at the end", {100, 10'000}, 9'900, 9'900, 48, 56, 40},
      {"halfway", {100, 10'000}, 4'950, 4'950, 48, 30, 40},
      {"offset past the end clamps", {100, 10'000}, 50'000, 9'900, 48, 56, 40},
      {"negative offset clamps", {100, 10'000}, -30, 0, 48, 4, 40},
      {"large thumb", {400, 800}, 200, 200, 200, 104, 192},
      {"viewport under the minimum thumb", {20, 30}, 0, 0, 20, 4, 12},
  };
  // The thumb is viewport² / content, but at least 48 and at most the viewport: 100 over 10,000
  // gives 1, raised to 48, and 400 over 800 gives 200. Its top is 4 plus the scrolled share of the
  // free travel, so halfway is 4 + 0.5 × 52 = 30. The inner length leaves out 4 px at each end.
  for (const Case& c : cases) {
    const auto m = pos::uniform_scroll_track_metrics(c.measure, c.offset);
    ASSERT_TRUE(m) << c.name;
    EXPECT_FLOAT_EQ(m->max_scroll, c.measure.content - c.measure.viewport) << c.name;
    EXPECT_FLOAT_EQ(m->scrolled, c.scrolled) << c.name;
    EXPECT_FLOAT_EQ(m->thumb, c.thumb) << c.name;
    EXPECT_FLOAT_EQ(m->thumb_top, c.thumb_top) << c.name;
    EXPECT_FLOAT_EQ(m->thumb_inner, c.thumb_inner) << c.name;
  }

  // The indicator sits 4 px inside the frame, 6 px from its right, 4 px wide.
  const auto m = *pos::uniform_scroll_track_metrics(ListMeasure{100, 10'000}, 9'900);
  const auto thumb = pos::indicator_thumb(m);
  // The offset is counted from the start of the track, not of the frame: 56 - 4 = 52. The drawing
  // step adds the 4 px back.
  EXPECT_FLOAT_EQ(thumb.offset, 52);
  EXPECT_FLOAT_EQ(thumb.length, 40);
  const auto g = pos::green_scroll_indicator(thumb.offset, thumb.length, 300, 100);
  EXPECT_EQ(g.track, (pos::IndicatorRect{290, 4, 4, 92}));
  // Scrolled to the end, the thumb stops at 56 + 40 = 96, exactly where the track does (4 + 92).
  EXPECT_EQ(g.thumb, (pos::IndicatorRect{290, 56, 4, 40}));
  EXPECT_FLOAT_EQ(g.track_alpha, 0.22F);
  EXPECT_FLOAT_EQ(g.thumb_alpha, 0.95F);
}

TEST(PositionsScrollTrack, VisibleRows) {
  struct Case {
    const char* name;
    std::size_t count;
    float row, viewport;
    double offset;
    RowWindow window;
  };
  const Case cases[] = {
      {"top", 100'000, 24, 100, 0, {0, 5}},
      {"part rows at both ends", 100'000, 24, 100, 30, {1, 6}},
      {"row boundary", 100'000, 24, 96, 48, {2, 6}},
      {"last rows", 100'000, 24, 100, 24.0 * 100'000 - 100, {99'995, 100'000}},
      {"past the end", 10, 24, 100, 1e9, {10, 10}},
      {"short list", 3, 24, 100, 0, {0, 3}},
      {"empty", 0, 24, 100, 0, {0, 0}},
      {"no row height", 10, 0, 100, 0, {0, 0}},
      {"NaN offset reads as the top", 10, 24, 100, std::nan(""), {0, 5}},
  };
  // The window is half-open and counts rows that are only partly visible: at offset 30 the first
  // is floor(30 / 24) = 1 and the end is ceil(130 / 24) = 6. Both ends stop at the row count, so
  // past the end the window is empty, and a row height of 0 gives no rows rather than a division
  // by zero.
  for (const Case& c : cases) EXPECT_EQ(pos::visible_rows(c.count, c.row, c.viewport, c.offset), c.window) << c.name;
}

TEST(PositionsScrollTrack, PagingTowardAPress) {
  const ListMeasure measure{100, 10'000};
  // Without a track nothing moves.
  ListScroll flat{0};
  const auto none = pos::page_uniform_scroll_toward(flat, ListMeasure{100, 80}, 90);
  EXPECT_FALSE(none.moved);
  // Reached is true even though nothing moved, so a caller that repeats until it is reached stops
  // at once.
  EXPECT_TRUE(none.reached);
  EXPECT_EQ(none.distance, 0);

  // A press at the bottom targets the end: one page (viewport − 24) a step until it is reached.
  ListScroll handle{0};
  auto step = pos::page_uniform_scroll_toward(handle, measure, 100);
  EXPECT_TRUE(step.moved);
  EXPECT_FALSE(step.reached);
  // The distance is the offset after the step, not the length of the step; the upward case below
  // moves 50 px and reports 4,950.
  EXPECT_FLOAT_EQ(step.distance, 76);
  EXPECT_DOUBLE_EQ(handle.offset_px, 76);
  int steps = 1;
  // The limit makes a target that is never reached fail the count below instead of hanging the
  // test.
  while (!step.reached && steps < 1000) {
    step = pos::page_uniform_scroll_toward(handle, measure, 100);
    ++steps;
  }
  EXPECT_EQ(steps, 131);  // ceil(9900 / 76)
  // The last step covers only the 20 px left after 130 pages of 76, and reports moved and reached
  // together. Only the next press reports no move.
  EXPECT_TRUE(step.moved);
  EXPECT_FLOAT_EQ(step.distance, 9'900);
  step = pos::page_uniform_scroll_toward(handle, measure, 100);
  EXPECT_FALSE(step.moved);
  EXPECT_TRUE(step.reached);

  // Upward toward the middle (press at 50: 9900 × 26 / 52 = 4950), the last step stops on it.
  handle.offset_px = 5'000;
  // The target puts the thumb's middle under the press, hence 50 less half of 48. It is 50 px
  // away, less than a page, so one step lands on it instead of passing it.
  step = pos::page_uniform_scroll_toward(handle, measure, 50);
  EXPECT_TRUE(step.moved);
  EXPECT_TRUE(step.reached);
  EXPECT_FLOAT_EQ(step.distance, 4'950);

  // Within half a pixel of the target: not moved, reached, the handle untouched.
  handle.offset_px = 4'950.3;
  step = pos::page_uniform_scroll_toward(handle, measure, 50);
  EXPECT_FALSE(step.moved);
  EXPECT_TRUE(step.reached);
  // Snapping the last 0.3 px would make a finished scroll report movement again.
  EXPECT_DOUBLE_EQ(handle.offset_px, 4'950.3);
}

TEST(PositionsScrollTrack, FillTrackPressRule) {
  const auto m = pos::uniform_scroll_track_metrics(ListMeasure{100, 10'000}, 0);  // thumb 4 .. 44
  struct Case {
    const char* name;
    float x, y, width;
    bool pages;
  };
  const Case cases[] = {
      {"track below the thumb", 295, 80, 300, true}, {"left edge of the strip", 284, 80, 300, true},
      {"left of the strip", 283.5F, 80, 300, false}, {"right edge", 300, 80, 300, true},
      {"on the thumb", 295, 20, 300, false},         {"thumb's ends", 295, 44, 300, false},
      {"above the thumb", 295, 2, 300, true},        {"below the list", 295, 101, 300, false},
      {"above the list", 295, -1, 300, false},       {"narrow list: whole width is track", 0, 80, 10, true},
  };
  // The strip is the right-hand 16 px, so at width 300 it starts at 284, edge included. A list
  // narrower than that has its strip start at 0. The thumb's ends belong to the thumb, and a press
  // at 44 does not page.
  for (const Case& c : cases) EXPECT_EQ(pos::fill_track_press_pages(m, c.x, c.y, c.width), c.pages) << c.name;
  EXPECT_FALSE(pos::fill_track_press_pages(std::nullopt, 295, 80, 300));
}

TEST(PositionsScrollTrack, ListIds) {
  const char* suffixes[] = {"positions", "open-orders", "active-twap",     "historical-orders",
                            "fills",     "funding",     "position-history"};
  // The names follow the tabs' numeric values, so reordering the enum breaks this loop. Assets has
  // no suffix.
  for (std::uint8_t i = 0; i < 7; ++i) {
    EXPECT_EQ(pos::virtual_list_suffix(static_cast<pos::SmartMoneyTab>(i)), suffixes[i]);
  }
  EXPECT_EQ(pos::virtual_list_suffix(pos::SmartMoneyTab::Assets), "");
  EXPECT_EQ(pos::virtual_list_frame_id("fills"), "sm-virtual-list-frame-fills");
  EXPECT_EQ(pos::virtual_scrollbar_id("fills"), "sm-virtual-scrollbar-fills");
}

}  // namespace
