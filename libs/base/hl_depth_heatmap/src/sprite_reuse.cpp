// The live heat map renders its picture again on every sample (four a second), and the picture
// moves a fraction of a column each time, so no column can simply be kept. What a render costs
// the plain way is mostly not its pixels: every frame in view has its levels gathered into rows
// and sorted twice (once for the contrast threshold, once to paint), and the whole picture is
// cleared although the levels colour a small part of it. Here each frame's row sums are kept
// until its snapshot or the view's rows change, and only the rectangles the last render
// coloured are cleared; the frames' pixels are then written as the plain render writes them,
// so the picture is the same byte for byte (the reuse tests hold it to the plain render).
#include <hl_depth_heatmap/heatmap.hpp>

#include "render_frames.hpp"

namespace hl_depth_heatmap {

void HeatmapStore::render_sprite_reusing(std::vector<std::uint8_t>& px, SpriteMarks& marks, const View& view,
                                         std::uint32_t width, std::uint32_t height, const ColourTable& colours,
                                         std::int64_t ticks_per_row, std::uint32_t max_row_height, float percentile) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  bool cleared = false;
  if (marks.width == width && marks.height == height && px.size() == pixels * 4) {
    // Clearing rectangle by rectangle pays only while they cover less than the picture.
    std::size_t area = 0;
    for (const auto& r : marks.rects) area += static_cast<std::size_t>(r.row1 - r.row0) * (r.col1 - r.col0);
    if (area < pixels / 2) {
      static constexpr std::array<std::uint8_t, 4> kClear{};
      for (const auto& r : marks.rects) fill_rect(px.data(), width, r, kClear);
      cleared = true;
    }
  }
  if (!cleared) px.assign(pixels * 4, 0);
  marks.width = width;
  marks.height = height;
  marks.rects.clear();

  // Row sums of frames before the view are let go: a long window holds three spans' frames.
  if (const auto first = frame_index_at(view.t0_ms)) {
    for (std::size_t i = 0; i < *first && i < kept_sums_.size(); ++i) {
      if (kept_sums_[i].grid) kept_sums_[i] = KeptSums{};
    }
  }
  render_frames(
      view, width, height, colours, ticks_per_row, max_row_height, percentile,
      [this](std::size_t i, const RowGrid& grid) -> const RowSums& {
        KeptSums& kept = kept_sums_[i];
        if (kept.grid != grid) {
          row_sums_of(frames_[i], grid, kept.sums);
          kept.grid = grid;
        }
        return kept.sums;
      },
      [&](const SpriteMarks::Rect& r, const std::array<std::uint8_t, 4>& colour) {
        fill_rect(px.data(), width, r, colour);
        marks.rects.push_back(r);
      });
}

}  // namespace hl_depth_heatmap
