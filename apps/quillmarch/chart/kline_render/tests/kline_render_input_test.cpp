/*
 * Checks that a default-constructed ChartPaintInput has no bars or drawings, shows the grid and
 * leaves the three tested overlays off.
 */
#include <gtest/gtest.h>

#include <quillmarch/kline_render_input.hpp>

namespace quillmarch::kline_render {
namespace {

TEST(KlineRenderInput, DefaultsPaintTheGridWithNoOverlays) {
  ChartPaintInput in;
  EXPECT_TRUE(in.bars.empty());
  EXPECT_TRUE(in.show_grid);
  EXPECT_FALSE(in.show_vp || in.show_tpo || in.show_sessions);
  EXPECT_EQ(in.drawings, nullptr);
}

}  // namespace
}  // namespace quillmarch::kline_render
