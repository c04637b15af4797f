// The workspace grid through a recording sink: which rows and segments are filled and at which
// alpha, for the sizes where the rules change.
#include <gtest/gtest.h>

#include <vector>

#include <quillmarch/workspace_grid.hpp>

namespace {

namespace ws = quillmarch::workspace;

struct Rect {
  float x, y, w, h, alpha;
};
struct Recorder final : ws::GridSink {
  std::vector<Rect> rects;
  void fill(float x, float y, float w, float h, float alpha) override { rects.push_back({x, y, w, h, alpha}); }
  std::vector<float> row_ys() const {
    std::vector<float> ys;
    for (const auto& r : rects)
      if (r.h == 1.0f) ys.push_back(r.y);
    return ys;
  }
};

TEST(WorkspaceGrid, NothingInPlainSkinsOrDegenerateAreas) {
  const struct {
    float w, h;
    bool plain;
  } cases[] = {{800, 600, true}, {1, 600, false}, {800, 1, false}, {0, 0, false}, {0.5f, 900, false}};
  for (const auto& c : cases) {
    Recorder r;
    ws::paint_grid(0, 0, c.w, c.h, c.plain, r);
    EXPECT_TRUE(r.rects.empty()) << c.w << "x" << c.h;
  }
}

TEST(WorkspaceGrid, RowsForSmallAndTallAreas) {
  {  // 30 px high: only the top line and its segments, at the full alpha, from the origin.
    Recorder r;
    ws::paint_grid(10, 20, 100, 30, false, r);
    ASSERT_EQ(r.rects.size(), 1u + 3u);  // the line, then cols = 2: segments 0, 1, 2
    EXPECT_EQ(r.row_ys(), (std::vector<float>{20}));
    EXPECT_FLOAT_EQ(r.rects[0].x, 10);
    EXPECT_FLOAT_EQ(r.rects[0].w, 100);
    for (const auto& x : r.rects) EXPECT_FLOAT_EQ(x.alpha, 0.05f);
    EXPECT_FLOAT_EQ(r.rects[3].x, 10 + 68);
    EXPECT_FLOAT_EQ(r.rects[3].h, 34);
  }
  {  // 34 x 34: rows = cols = 1; the line at 34 has alpha 0 and is not drawn.
    Recorder r;
    ws::paint_grid(0, 0, 34, 34, false, r);
    EXPECT_EQ(r.row_ys(), (std::vector<float>{0}));
    EXPECT_EQ(r.rects.size(), 3u);
  }
  {  // 340 px: rows 0 to 8 with falling alpha; 306 and 340 are not drawn.
    Recorder r;
    ws::paint_grid(0, 0, 200, 340, false, r);
    EXPECT_EQ(r.row_ys(), (std::vector<float>{0, 34, 68, 102, 136, 170, 204, 238, 272}));
    float last = 1;
    for (const auto& x : r.rects)
      if (x.h == 1.0f) {
        EXPECT_LT(x.alpha, last);
        EXPECT_GE(x.alpha, 0.003f);
        last = x.alpha;
      }
  }
}

TEST(WorkspaceGrid, RectangleCountStaysWithinItsBound) {
  for (const auto& [w, h] : std::vector<std::pair<float, float>>{{3840, 2160}, {35, 35}, {1000, 68}}) {
    Recorder r;
    ws::paint_grid(0, 0, w, h, false, r);
    const auto rows = static_cast<std::size_t>(h / 34), cols = static_cast<std::size_t>(w / 34);
    EXPECT_LE(r.rects.size(), (rows + 1) * (cols + 2));
    EXPECT_FALSE(r.rects.empty());
  }
}

}  // namespace
