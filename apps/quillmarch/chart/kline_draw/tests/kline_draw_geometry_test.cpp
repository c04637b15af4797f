/*
 * Checks the path from stored shapes to the screen and back to edits. Shapes hold times and
 * prices; project turns them into screen coordinates through a time axis and a price axis, and hit
 * and measure_labels work on that projected form. The later tests change shapes directly with
 * translate and move_handle and create them with new_shape. Most cases share one pair of axes with
 * round scales, so the expected coordinates can be worked out by hand. Several tests use the ends
 * of the 64-bit time range, where plain subtraction or addition would overflow.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_draw.hpp>

namespace {

using namespace quillmarch::kline_draw;
using DrawPoint = quillmarch::kline_draw::Point;

// The two ends of the time range, used where a difference or sum would not fit in 64 bits.
constexpr std::int64_t kGeomMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// x(t) = 10 * (t / 1000 + 0.5); y(p) = 2 * (100 - p); the plot spans x 0..400, y 0..200.
const TimeAxis kTime{0, 1000, 0, 0, 10};
// A price span of 100 over a height of 200 gives two units per price step, with price 100 at the
// top. Price 90 therefore lies at y = 20.
const PriceAxis kPrice{100, 100, 0, 200};
constexpr float kLeft = 0;
constexpr float kRight = 400;

// Projects with the shared axes. Tests that need another bar interval call project themselves.
ScreenShape proj(const Shape& s) { return project(s, kTime, kPrice, kLeft, kRight); }

// EXPECT_FLOAT_EQ allows a few units in the last place, as projected points come from rounded
// float arithmetic.
void expect_point(DrawPoint p, float x, float y) {
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
}

TEST(KlineDrawGeometry, AxesMapInThirtyTwoBitFloats) {
  // The third value is subtracted from the half-slot offset, and the fourth is the left edge. Time
  // 1250 is 2.5 intervals after 1000, so the slot is 2.5 + 0.5 - 0.25 = 2.75 and x is 80.5.
  const TimeAxis t{1'000, 100, 0.25, 53, 10};
  EXPECT_FLOAT_EQ(x_of(t, 1'000), 53 + 10 * 0.25f);
  EXPECT_FLOAT_EQ(x_of(t, 1'250), 53 + 10 * 2.75f);
  EXPECT_FLOAT_EQ(y_of(kPrice, 75), 50);
  EXPECT_FLOAT_EQ(y_of({100, 100, 6, 200}, 100), 6);
  // The time difference of the extreme times is exact, not wrapped.
  const TimeAxis wide{kGeomMin, 1, 0, 0, 1};
  // The true difference is 2^64 - 1, about 1.84e19. A wrapped 64-bit subtraction would give -1.
  EXPECT_GT(x_of(wide, kMax), 1.8e19f);
}

TEST(KlineDrawGeometry, ProjectionByVariant) {
  const Anchor a{1'000, 90};  // (15, 20)
  const Anchor b{3'000, 80};  // (35, 40)
  {
    const auto s = std::get<screen::HLine>(proj(HLine{50}));
    EXPECT_EQ(s.y, 100);
    EXPECT_EQ(s.x0, kLeft);
    EXPECT_EQ(s.x1, kRight);
  }
  {
    const auto s = std::get<screen::VLine>(proj(VLine{2'000}));
    EXPECT_EQ(s.x, 25);
    EXPECT_EQ(s.y0, 0);
    EXPECT_EQ(s.y1, 200);
  }
  {
    // Through b to the border: the bottom edge (t = 9) comes before the right one (t = 19.25).
    const auto s = std::get<screen::Ray>(proj(Ray{a, b}));
    // From (15, 20) by steps of (20, 20), nine steps reach y = 200 at x = 195.
    expect_point(s.end, 195, 200);
    // Flat: the right edge first.
    const auto flat = std::get<screen::Ray>(proj(Ray{a, {2'000, 89}}));
    // b projects to (25, 22), a step of (10, 2), so x reaches 400 after 38.5 steps.
    expect_point(flat.end, 400, 20 + 2 * 38.5f);
    const auto up = std::get<screen::Ray>(proj(Ray{a, {0, 95}}));  // to (5, 10): left edge at t = 1.5
    expect_point(up.end, 0, 5);
    // b beyond the border: ends at b. a equal to b: ends at b.
    const auto beyond = std::get<screen::Ray>(proj(Ray{a, {100'000, 90}}));
    expect_point(beyond.end, beyond.b.x, beyond.b.y);
    const auto same = std::get<screen::Ray>(proj(Ray{a, a}));
    expect_point(same.end, 15, 20);
  }
  {
    const auto s = std::get<screen::Arrow>(proj(Arrow{{1'000, 90}, {11'000, 90}}));  // (15,20) to (115,20)
    ASSERT_TRUE(s.has_head);
    // The barbs reach 10 units back from the tip at 25 degrees to the shaft: 10 cos 25° is
    // 9.063078 and 10 sin 25° is 4.226183.
    expect_point(s.barb1, 115 - 9.063078f, 20 - 4.226183f);
    expect_point(s.barb2, 115 - 9.063078f, 20 + 4.226183f);
    // With both anchors equal the shaft has no direction to set the barbs against.
    EXPECT_FALSE(std::get<screen::Arrow>(proj(Arrow{a, a})).has_head);
  }
  {
    const auto s = std::get<screen::Fib>(proj(Fib{{0, 100}, {0, 0}}));
    // Ratio 0 lies at b and ratio 1 at a. Here b is price 0 at y = 200, so each level is at 200 *
    // (1 - ratio), for example 152.8 for 0.236.
    const float ys[] = {200, 152.8f, 123.6f, 100, 76.4f, 42.8f, 0};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(s.levels[i].ratio, screen::kFibRatios[i]);
      EXPECT_NEAR(s.levels[i].y, ys[i], 1e-4);
    }
    EXPECT_EQ(s.left, kLeft);
    EXPECT_EQ(s.right, kRight);
  }
  {
    const auto s = std::get<screen::Channel>(proj(Channel{a, b, 5}));
    // An offset of 5 in price raises the parallel line by 10 units, and mid is the middle of that
    // raised line.
    expect_point(s.a2, 15, 10);
    expect_point(s.b2, 35, 30);
    expect_point(s.mid, 25, 20);
  }
  {
    // Empty text still has a box, 4 wide and 16 high, centred on the anchor's y of 20, so it can
    // be picked.
    const auto empty = std::get<screen::Text>(proj(Text{a, ""}));
    EXPECT_FLOAT_EQ(empty.right - empty.left, 4);
    EXPECT_FLOAT_EQ(empty.bottom - empty.top, 16);
    EXPECT_FLOAT_EQ(empty.top, 12);
    const auto mixed = std::get<screen::Text>(proj(Text{a, "ab中"}));
    // Width is estimated per character, not per byte: 6.05 for each Latin letter and 11 for the
    // Chinese one, scaled by 1.1, plus 4 of padding.
    EXPECT_FLOAT_EQ(mixed.right - mixed.left, 4 + 1.1f * (6.05f + 6.05f + 11.0f));
    EXPECT_EQ(mixed.text, "ab中");
  }
  {
    const auto s = std::get<screen::Path>(proj(Path{{a, b}}));
    ASSERT_EQ(s.pts.size(), 2u);
    expect_point(s.pts[1], 35, 40);
  }
}

TEST(KlineDrawGeometry, MeasureFiguresAndLabels) {
  // Bars of 15 minutes, so 5,400,000 ms is six bars.
  const TimeAxis quarter{0, 900'000, 0, 0, 10};
  const auto m =
      std::get<screen::Measure>(project(Measure{{0, 100}, {5'400'000, 101.25}}, quarter, kPrice, kLeft, kRight));
  EXPECT_EQ(m.change, 1.25);
  ASSERT_TRUE(m.percent);
  EXPECT_DOUBLE_EQ(*m.percent, 1.25);
  EXPECT_EQ(m.bars, 6);
  EXPECT_EQ(m.duration_ms, 5'400'000);
  const auto lines = measure_labels(m, "+1.250");
  EXPECT_EQ(lines[0], "+1.250  (+1.25%)");
  EXPECT_EQ(lines[1], "6 根 · 1h 30m");

  // Drawn right to left: bars and duration lose their sign, the change keeps it.
  const auto back =
      std::get<screen::Measure>(project(Measure{{5'400'000, 101.25}, {0, 100}}, quarter, kPrice, kLeft, kRight));
  EXPECT_EQ(back.bars, -6);
  // The percentage is relative to the first anchor, so the same span reads differently backwards:
  // -1.25 / 101.25 is -1.23%, not -1.25%.
  EXPECT_EQ(measure_labels(back, "-1.250")[0], "-1.250  (-1.23%)");
  EXPECT_EQ(measure_labels(back, "-1.250")[1], "6 根 · 1h 30m");

  // A zero, negative or infinite starting price gives no usable percentage, and the label shows a
  // dash in its place.
  for (double base : {0.0, -3.0, std::numeric_limits<double>::infinity()}) {
    const auto none = std::get<screen::Measure>(proj(Measure{{0, base}, {1'000, 5}}));
    EXPECT_FALSE(none.percent);
    EXPECT_EQ(measure_labels(none, "x")[0], "x  (—)");
  }
  // Halves of a bar round away from zero; an interval below 1 ms gives no bars.
  EXPECT_EQ(std::get<screen::Measure>(proj(Measure{{0, 1}, {2'500, 1}})).bars, 3);
  EXPECT_EQ(std::get<screen::Measure>(proj(Measure{{2'500, 1}, {0, 1}})).bars, -3);
  const TimeAxis zero{0, 0, 0, 0, 10};
  // An interval of 0 must not be used as a divisor.
  EXPECT_EQ(std::get<screen::Measure>(project(Measure{{0, 1}, {2'500, 1}}, zero, kPrice, 0, 1)).bars, 0);

  struct Row {
    std::int64_t ms;
    const char* text;
  };
  // Durations are cut, not rounded, and show at most two units: 59,999 ms is 59s, and 90,000 ms is
  // 1m with its seconds dropped. The sign is left out.
  const Row durations[] = {{0, "0s"},          {59'999, "59s"},       {90'000, "1m"},
                           {3'600'000, "1h"},  {5'400'000, "1h 30m"}, {86'399'999, "23h 59m"},
                           {86'400'000, "1d"}, {97'200'000, "1d 3h"}, {-97'200'000, "1d 3h"}};
  for (const auto& r : durations) {
    screen::Measure d;
    d.duration_ms = r.ms;
    EXPECT_EQ(measure_labels(d, "+0")[1], std::string("0 根 · ") + r.text) << r.ms;
  }

  // Times at the ends of the 64-bit range saturate instead of wrapping.
  const TimeAxis ms{0, 1, 0, 0, 1};
  const auto wide = std::get<screen::Measure>(project(Measure{{kGeomMin, 1}, {kMax, 1}}, ms, kPrice, 0, 1));
  // The real span is about twice kMax, so the stored duration stops at the limit.
  EXPECT_EQ(wide.duration_ms, kMax);
  EXPECT_EQ(wide.bars, kMax);
  const auto wide_back = std::get<screen::Measure>(project(Measure{{kMax, 1}, {kGeomMin, 1}}, ms, kPrice, 0, 1));
  EXPECT_EQ(wide_back.duration_ms, kGeomMin);
  EXPECT_EQ(wide_back.bars, kGeomMin);
  // The magnitude of the smallest value does not fit in a signed 64-bit integer, so the label
  // needs more than a plain negation. The prefix is 23 bytes: 19 digits, a space and a three-byte
  // character.
  EXPECT_EQ(measure_labels(wide_back, "+0")[1].substr(0, 23), "9223372036854775808 根");
}

TEST(KlineDrawGeometry, HitTestTolerancesAndHandleOrder) {
  const Anchor a{1'000, 90};  // (15, 20)
  const Anchor b{3'000, 80};  // (35, 40)
  struct Row {
    const char* what;
    Shape shape;
    DrawPoint pointer;
    std::optional<Handle> want;
  };
  // Lines are hit up to and including 6 units away, handles up to 8 on each axis. The handle at b
  // takes (43, 48), exactly 8 off both ways. For levels and axis lines the margins apply per axis:
  // (-6, 105) hits the fib level at y = 100 though its straight distance is about 7.8. In "a
  // before b" the pointer is exactly on b, yet A wins because it is tested first. Arrow barbs are
  // not targets, and neither is a rectangle's inside.
  const std::vector<Row> rows = {
      {"hline on", HLine{50}, {200, 106}, Handle::Body},
      {"hline off", HLine{50}, {200, 106.5f}, std::nullopt},
      {"hline past the edge", HLine{50}, {406, 100}, Handle::Body},
      {"hline beyond", HLine{50}, {406.5f, 100}, std::nullopt},
      {"vline", VLine{2'000}, {31, -6}, Handle::Body},
      {"vline below", VLine{2'000}, {25, 206.5f}, std::nullopt},
      {"handle corner", Trend{a, b}, {22, 27}, Handle::A},  // a square, not a circle
      {"handle b", Trend{a, b}, {43, 48}, Handle::B},
      {"handle outside", Trend{a, b}, {23.5f, 11}, std::nullopt},
      {"trend body", Trend{a, b}, {25 + 4, 30 - 4}, Handle::Body},
      {"a before b", Trend{a, {1'100, 90}}, {16, 20}, Handle::A},
      {"ray past b", Ray{a, b}, {100, 105}, Handle::Body},
      {"trend past b", Trend{a, b}, {55, 60}, std::nullopt},
      {"arrow barbs", Arrow{{1'000, 90}, {11'000, 90}}, {106, 29}, std::nullopt},
      {"rect edge", Rect{{1'000, 90}, {11'000, 40}}, {60, 125}, Handle::Body},
      {"rect inside", Rect{{1'000, 90}, {11'000, 40}}, {60, 70}, std::nullopt},
      {"measure diagonal", Measure{{1'000, 90}, {11'000, 40}}, {65, 70}, Handle::Body},
      {"fib level", Fib{{0, 100}, {0, 0}}, {-6, 105}, Handle::Body},
      {"fib beyond plot", Fib{{0, 100}, {0, 0}}, {-6.5f, 100}, std::nullopt},
      {"fib between levels", Fib{{0, 100}, {0, 0}}, {200, 112}, std::nullopt},
      {"channel offset", Channel{a, b, 5}, {30, 25}, Handle::Offset},
      {"channel parallel", Channel{a, b, 5}, {45, 42}, std::nullopt},
      {"channel parallel near", Channel{{1'000, 90}, {11'000, 90}, 5}, {80, 14}, Handle::Body},
      {"text box", Text{a, "ab"}, {15 + 4 + 1.1f * 12.1f + 6, 20 + 8 + 6}, Handle::Body},
      {"text beyond", Text{a, "ab"}, {9, 20}, Handle::Body},
      {"text far", Text{a, "ab"}, {8.5f, 20}, std::nullopt},
      {"path none", Path{}, {15, 20}, std::nullopt},
      {"path one", Path{{a}}, {19, 24}, Handle::Body},
      {"path one far", Path{{a}}, {20, 24}, std::nullopt},
      {"path segment", Path{{a, b, {5'000, 90}}}, {45, 34}, Handle::Body},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // hit works on the projected shape, so its tolerances are in screen units whatever the axis
    // scale.
    EXPECT_EQ(hit(proj(r.shape), r.pointer), r.want);
  }
}

TEST(KlineDrawGeometry, SegmentDistanceAndBoxEdges) {
  // Both ends coincide, so the result is the distance to that one point, 5 by the 3-4-5 triangle.
  EXPECT_FLOAT_EQ(dist_point_seg({3, 4}, {0, 0}, {0, 0}), 5);
  EXPECT_FLOAT_EQ(dist_point_seg({5, 3}, {0, 0}, {10, 0}), 3);
  EXPECT_FLOAT_EQ(dist_point_seg({-3, 4}, {0, 0}, {10, 0}), 5);  // clamped to the start
  EXPECT_FLOAT_EQ(dist_point_seg({13, 4}, {0, 0}, {10, 0}), 5);
  EXPECT_TRUE(box_edges_hit({50, 6}, {0, 0}, {100, 100}));
  // The corners come in reverse order here and must work just as well.
  EXPECT_TRUE(box_edges_hit({94, 50}, {100, 100}, {0, 0}));
  EXPECT_FALSE(box_edges_hit({50, 50}, {0, 0}, {100, 100}));
  EXPECT_FALSE(box_edges_hit({50, 106.5f}, {0, 0}, {100, 100}));
}

// Each row moves by 500 ms and 2.5 in price. HLine and VLine take the one part they have, and the
// channel's offset of 3 is relative to its main line, so it stays.
TEST(KlineDrawGeometry, TranslateMovesEveryAnchor) {
  const Anchor a{1'000, 10};
  const Anchor b{2'000, 20};
  struct Row {
    Shape before;
    Shape after;
  };
  const std::vector<Row> rows = {
      {HLine{10}, HLine{12.5}},
      {VLine{1'000}, VLine{1'500}},
      {Trend{a, b}, Trend{{1'500, 12.5}, {2'500, 22.5}}},
      {Measure{a, b}, Measure{{1'500, 12.5}, {2'500, 22.5}}},
      {Channel{a, b, 3}, Channel{{1'500, 12.5}, {2'500, 22.5}, 3}},
      {Text{a, "t"}, Text{{1'500, 12.5}, "t"}},
      {Path{{a, b}}, Path{{{1'500, 12.5}, {2'500, 22.5}}}},
  };
  for (const auto& r : rows) {
    Shape s = r.before;
    s.translate(500, 2.5);
    EXPECT_EQ(s, r.after) << r.before.kind_name();
  }
  Shape far = VLine{kMax - 1};
  // The sum would pass the largest time, so it stops there.
  far.translate(kMax, 0);
  EXPECT_EQ(far, Shape(VLine{kMax}));
  Shape early = Trend{{kGeomMin + 1, 1}, {0, 1}};
  early.translate(kGeomMin, 0);
  // The first anchor saturates, while the second lands on the smallest time exactly. The two
  // started at different times and now share one, so saturation can change a shape's extent.
  EXPECT_EQ(early, Shape(Trend{{kGeomMin, 1}, {kGeomMin, 1}}));
}

TEST(KlineDrawGeometry, MoveHandleByVariant) {
  const Anchor a{0, 100};
  const Anchor b{1'000, 200};
  // The target's time and price differ from every anchor, so a result shows which of the two was
  // applied.
  const Anchor to{700, 7};
  struct Row {
    const char* what;
    Shape before;
    Handle handle;
    Shape after;
  };
  // The upright channel has both anchors at time 0, where the main line has no single price, so
  // its offset of 1 is kept.
  const std::vector<Row> rows = {
      {"hline", HLine{1}, Handle::A, HLine{7}},
      {"vline", VLine{1}, Handle::Offset, VLine{700}},
      {"trend b", Trend{a, b}, Handle::B, Trend{a, to}},
      {"trend a", Fib{a, b}, Handle::A, Fib{to, b}},
      {"trend body", Rect{a, b}, Handle::Body, Rect{to, b}},
      {"trend offset", Trend{a, b}, Handle::Offset, Trend{a, b}},
      {"channel a", Channel{a, b, 1}, Handle::A, Channel{to, b, 1}},
      {"channel b", Channel{a, b, 1}, Handle::B, Channel{a, to, 1}},
      // The main line is at 170 at t = 700: the parallel line goes through 7.
      {"channel offset", Channel{a, b, 1}, Handle::Offset, Channel{a, b, 7 - 170.0}},
      {"channel body", Channel{a, b, 1}, Handle::Body, Channel{a, b, 7 - 170.0}},
      {"channel upright", Channel{a, {0, 200}, 1}, Handle::Offset, Channel{a, {0, 200}, 1}},
      {"text", Text{a, "t"}, Handle::A, Text{a, "t"}},
      {"path", Path{{a}}, Handle::Body, Path{{a}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Shape s = r.before;
    s.move_handle(r.handle, to.time_ms, to.price);
    EXPECT_EQ(s, r.after);
  }
  // Times across the whole range: the differences are exact.
  Shape wide = Channel{{kGeomMin, 0}, {kMax, 10}, 0};
  wide.move_handle(Handle::Offset, 0, 5);
  // The main line rises from 0 to 10 over the full range, so at time 0 it is at about 5, the
  // pointer's price, and the offset comes out near zero.
  EXPECT_NEAR(std::get<Channel>(wide).offset, 0, 1e-9);
}

// Time 5 and price 6 differ, so the HLine and VLine rows also show that each takes the right
// coordinate.
TEST(KlineDrawGeometry, ToolsStartTheirShapes) {
  const Anchor at{5, 6};
  EXPECT_FALSE(new_shape(Tool::Cursor, at));
  EXPECT_FALSE(new_shape(Tool::Text, at));
  EXPECT_FALSE(new_shape(Tool::Eraser, at));
  EXPECT_EQ(new_shape(Tool::HLine, at), Shape(HLine{6}));
  EXPECT_EQ(new_shape(Tool::VLine, at), Shape(VLine{5}));
  EXPECT_EQ(new_shape(Tool::Trend, at), Shape(Trend{at, at}));
  EXPECT_EQ(new_shape(Tool::Measure, at), Shape(Measure{at, at}));
  EXPECT_EQ(new_shape(Tool::Channel, at), Shape(Channel{at, at, 0}));
  EXPECT_EQ(new_shape(Tool::Brush, at), Shape(Path{{at}}));
  EXPECT_EQ(text_key(Tool::Cursor), "draw_tool_cursor");
  EXPECT_EQ(text_key(Tool::Eraser), "draw_tool_eraser");
  EXPECT_EQ(glyph(Tool::Channel), "▱");
  // Runs over every entry of kTools to check the common ten-character prefix of the text keys.
  for (auto t : kTools) EXPECT_EQ(text_key(t).substr(0, 10), "draw_tool_");
}

}  // namespace
