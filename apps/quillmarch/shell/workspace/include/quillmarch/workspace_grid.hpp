#pragma once
// The faint square grid a workspace paints over its backdrop and under its panels, fading out
// towards the bottom. The painter allocates nothing and hands every rectangle to a sink.

namespace quillmarch::workspace {

inline constexpr float kGridCell = 34.0f;
inline constexpr float kGridTopAlpha = 0.05f;
inline constexpr float kGridFadeEnd = 0.95f;  // of the height, where the alpha reaches zero
inline constexpr float kGridMinAlpha = 0.003f;

class GridSink {
 public:
  virtual ~GridSink() = default;
  // A plain filled rectangle in the grid colour at `alpha`.
  virtual void fill(float x, float y, float w, float h, float alpha) = 0;
};

// Nothing in a skin with a plain backdrop or over an area 1 px wide or high or less; at most
// (rows + 1) × (cols + 2) rectangles otherwise.
void paint_grid(float x, float y, float width, float height, bool plain_backdrop, GridSink& sink);

}  // namespace quillmarch::workspace
