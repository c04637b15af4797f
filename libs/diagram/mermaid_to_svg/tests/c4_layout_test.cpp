// C4 diagrams: element sizes, rows of four, boundary blocks and the exit points of lines.
#include <gtest/gtest.h>

#include <mermaid_to_svg/c4_diagram.hpp>

namespace {

using namespace mermaid_to_svg::c4_diagram;

C4Diagram laid_out(std::string_view text, std::pair<double, double>* extent = nullptr) {
  auto d = parse_c4_diagram(text);
  EXPECT_TRUE(d);
  if (!d) return {};
  const auto e = layout_c4_diagram(*d);
  if (extent) *extent = e;
  return *d;
}

}  // namespace

TEST(MermaidC4Layout, OnePersonInTheGlobalArea) {
  C4Shape p{"p", "person", "Bob", "", "", "global"};
  C4Bounds b;
  b.start_x = b.stop_x = b.next_start_x = b.next_stop_x = 50;
  b.start_y = b.stop_y = b.next_start_y = b.next_stop_y = 10;
  EXPECT_DOUBLE_EQ(layout_shapes_in_bounds(b, {&p}), 264);
  EXPECT_EQ(p.width, 216);
  EXPECT_EQ(p.height, 104);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 110);
  EXPECT_DOUBLE_EQ(b.stop_x, 366);
}

TEST(MermaidC4Layout, ElementSizesFromTexts) {
  const struct {
    const char* line;
    double width, height;
  } cases[] = {
      {"Container(c, L, Java, Desc)", 216, 56 + 21 + 36},
      {"System(s, 0123456789012345678901234567890123456789)", 40 * 16 * 0.6 + 20, 60},
      {"System(s, S, 一二三四五六七八九十一二三四五六七八九十)", 60 * 14 * 0.6 + 20, 92},
      {"Component(c, C, 0123456789012345678901234567890123456789)", 42 * 14 * 0.6 + 20, 77},
      {"Person_Ext(p)", 216, 104},
  };
  for (const auto& c : cases) {
    const C4Diagram d = laid_out(std::string("C4Context\n") + c.line);
    ASSERT_EQ(d.shapes.size(), 1u) << c.line;
    EXPECT_DOUBLE_EQ(d.shapes[0].width, c.width) << c.line;
    EXPECT_DOUBLE_EQ(d.shapes[0].height, c.height) << c.line;
  }
}

TEST(MermaidC4Layout, RowsWrapAtFourOrAtTheWidthLimit) {
  const C4Diagram d = laid_out("C4Context\nSystem(a, A)\nSystem(b, B)\nSystem(c, C)\nSystem(d, D)\nSystem(e, E)\n");
  ASSERT_EQ(d.shapes.size(), 5u);
  EXPECT_EQ(d.shapes[0].x, 100);
  EXPECT_EQ(d.shapes[1].x, 100 + 216 + 100);
  // The third would end past 800: it opens the second row; the fifth the third row.
  EXPECT_EQ(d.shapes[2].x, 100);
  EXPECT_EQ(d.shapes[2].y, 110 + 60 + 100);
  EXPECT_EQ(d.shapes[3].x, 416);
  EXPECT_EQ(d.shapes[4].x, 100);
  EXPECT_EQ(d.shapes[4].y, 270 + 60 + 100);
  // Four narrow slots are the limit even when they would fit.
  C4Bounds wide;
  wide.width_limit = 1e9;
  std::vector<C4Shape> s(5, C4Shape{"x", "system", "", "", "", "global"});
  std::vector<C4Shape*> ptrs;
  for (auto& e : s) ptrs.push_back(&e);
  layout_shapes_in_bounds(wide, ptrs);
  EXPECT_EQ(s[3].y, 100);
  EXPECT_EQ(s[4].x, 50);
  EXPECT_EQ(s[4].y, 60 + 100 + 100);
}

TEST(MermaidC4Layout, BoundariesStackBelowTopLevel) {
  std::pair<double, double> extent;
  const C4Diagram d = laid_out(
      "C4Container\nPerson(p, P)\nSystem_Boundary(empty, E) {\n}\nSystem_Boundary(b, B) {\nContainer(c, C)\n}\n",
      &extent);
  ASSERT_EQ(d.boundaries.size(), 3u);
  EXPECT_EQ(d.boundaries[1].width, 0);  // no elements of its own: not placed
  const C4Boundary& b = d.boundaries[2];
  // Global area stops at y 264; the block starts 40 lower, the element 100 below that.
  EXPECT_EQ(d.shapes[1].x, 150);
  EXPECT_EQ(d.shapes[1].y, 404);
  EXPECT_EQ(b.x, 100);
  EXPECT_EQ(b.y, 274);
  EXPECT_EQ(b.width, 150 + 216 + 50 - 100);
  EXPECT_EQ(b.height, 404 + 60 + 50 - 304 + 30);
  EXPECT_EQ(extent.first, 150 + 216 + 50 + 50);
  EXPECT_EQ(extent.second, 404 + 60 + 50 + 50);
}

TEST(MermaidC4Layout, ExitPoints) {
  using P = std::pair<double, double>;
  const struct {
    double tx, ty;
    P point;
  } cases[] = {
      {0, 0, {50, 25}},                        // the corner itself: the centre
      {0, 300, {50, 50}},                      // straight below the corner: middle of the bottom edge
      {0, -300, {50, 0}},                      // straight above
      {300, 0, {100, 25}},                     // to the right
      {-300, 0, {0, 25}},                      // to the left
      {400, 100, {100, 25 + 100 * 0.25 / 2}},  // shallow, down right
      {100, 400, {50 + 0.25 * 50 / 2, 50}},    // steep, down right
      {-400, -100, {0, 25 - 100 * 0.25 / 2}},  // shallow, up left
      {-100, 400, {50 - 0.25 * 50 / 2, 50}},   // steep, down left
      {100, -400, {50 + 0.25 * 50 / 2, 0}},    // steep, up right
  };
  for (const auto& c : cases) {
    const P p = get_intersect_point(0, 0, 100, 50, c.tx, c.ty);
    EXPECT_DOUBLE_EQ(p.first, c.point.first) << c.tx << "," << c.ty;
    EXPECT_DOUBLE_EQ(p.second, c.point.second) << c.tx << "," << c.ty;
  }
}
