/*
 * Draws a square grid as one-unit-thick fills sent to the sink, row by row from the top, with
 * opacity fading out downwards.
 */
#include <quillmarch/workspace_grid.hpp>

#include <algorithm>

namespace quillmarch::workspace {

void paint_grid(float x, float y, float width, float height, bool plain_backdrop, GridSink& sink) {
  if (plain_backdrop || width <= 1.0f || height <= 1.0f) return;
  const int rows = static_cast<int>(height / kGridCell);
  const int cols = static_cast<int>(width / kGridCell);
  const float fade = kGridFadeEnd * height;
  for (int i = 0; i <= rows; ++i) {
    const float row_y = static_cast<float>(i) * kGridCell;
    const float t = std::min(row_y / fade, 1.0f);
    // Smoothstep fade: at t = 0.5 the curve gives 0.25 * 2 = 0.5, so the row has half of
    // kGridTopAlpha.
    const float alpha = kGridTopAlpha * (1.0f - t * t * (3.0f - 2.0f * t));
    // Alpha only falls with y: no later row is drawn either.
    if (alpha < kGridMinAlpha) break;
    sink.fill(x, y + row_y, width, 1.0f, alpha);
    for (int j = 0; j <= cols; ++j) sink.fill(x + static_cast<float>(j) * kGridCell, y + row_y, 1.0f, kGridCell, alpha);
  }
}

}  // namespace quillmarch::workspace
