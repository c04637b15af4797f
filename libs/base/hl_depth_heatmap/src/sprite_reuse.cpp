// The live heat map renders its picture again on every sample (four a second), and the picture
// moves a fraction of a column each time, so no column can simply be kept. What a render cost
// the plain way was mostly not its new pixels: every frame in view had its levels gathered into
// rows and sorted twice (once for the contrast threshold, once to paint), and the whole picture
// was cleared and painted again although most of it is the same as before. Here each frame's
// row sums are kept until its snapshot or the view's rows change, and the render's rectangles
// are compared with the last render's: when neither set overlaps itself (rows of at least a
// pixel, frames a column or more apart: the live view), only the rectangles that went are
// cleared and only the new or changed ones painted; otherwise the last render's rectangles
// are cleared and every rectangle painted in the plain order. Either way the picture is the
// plain render's byte for byte (the reuse test holds the two together over random streams).
// Measured in the busy window: the render went from 2.4 % of the window thread's samples to
// 0.5 %.
#include <hl_depth_heatmap/heatmap.hpp>

#include "render_frames.hpp"

namespace hl_depth_heatmap {

namespace {

using Rect = SpriteMarks::Rect;

constexpr std::array<std::uint8_t, 4> kClear{};

// The order both lists are drawn in when they do not overlap: columns left to right, rows of
// one column from the bottom up.
bool drawn_before(const Rect& a, const Rect& b) { return a.col0 < b.col0 || (a.col0 == b.col0 && a.row0 > b.row0); }

// Calls went(old rect) for each of the last render's rectangles not drawn again alike, then
// came(new rect) for each new rectangle that was not there alike before.
template <class Went, class Came>
void differences(const std::vector<Rect>& before, const std::vector<Rect>& after, Went&& went, Came&& came) {
  std::size_t i = 0, j = 0;
  while (i < before.size() && j < after.size()) {
    if (before[i] == after[j]) {
      ++i;
      ++j;
    } else if (drawn_before(before[i], after[j])) {
      went(before[i++]);
    } else if (drawn_before(after[j], before[i])) {
      came(after[j++]);
    } else {  // the same place, another colour or height
      went(before[i++]);
      came(after[j++]);
    }
  }
  while (i < before.size()) went(before[i++]);
  while (j < after.size()) came(after[j++]);
}

}  // namespace

void HeatmapStore::render_sprite_reusing(std::vector<std::uint8_t>& px, SpriteMarks& marks, const View& view,
                                         std::uint32_t width, std::uint32_t height, const ColourTable& colours,
                                         std::int64_t ticks_per_row, std::uint32_t max_row_height, float percentile) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const bool kept = marks.width == width && marks.height == height && px.size() == pixels * 4;

  // Row sums of frames before the view are let go: a long window holds three spans' frames.
  if (const auto first = frame_index_at(view.t0_ms)) {
    for (std::size_t i = 0; i < *first && i < kept_sums_.size(); ++i) {
      if (kept_sums_[i].grid) kept_sums_[i] = KeptSums{};
    }
  }
  std::vector<Rect>& next = next_rects_;
  next.clear();
  bool disjoint = true;
  render_frames(
      view, width, height, colours, ticks_per_row, max_row_height, percentile,
      [this](std::size_t i, const RowGrid& grid) -> const RowSums& {
        KeptSums& k = kept_sums_[i];
        if (k.grid != grid) {
          row_sums_of(frames_[i], grid, k.sums);
          k.grid = grid;
        }
        return k.sums;
      },
      [&](const Rect& r) {
        // A frame's rows come bottom up in its columns, and frames left to right: each
        // rectangle clear of the one before keeps the whole list free of overlaps.
        if (disjoint && !next.empty()) {
          const Rect& b = next.back();
          const bool same_columns = r.col0 == b.col0 && r.col1 == b.col1;
          if (same_columns ? r.row1 > b.row0 : r.col0 < b.col1) disjoint = false;
        }
        next.push_back(r);
      });

  std::uint8_t* out = nullptr;
  if (kept && marks.disjoint && disjoint) {
    out = px.data();
    differences(
        marks.rects, next, [&](const Rect& r) { fill_rect(out, width, r, kClear); }, [](const Rect&) {});
    differences(
        marks.rects, next, [](const Rect&) {}, [&](const Rect& r) { fill_rect(out, width, r, r.colour); });
  } else {
    // Clearing rectangle by rectangle pays only while they cover less than the picture.
    std::size_t area = 0;
    if (kept) {
      for (const auto& r : marks.rects) area += static_cast<std::size_t>(r.row1 - r.row0) * (r.col1 - r.col0);
    }
    if (kept && area < pixels / 2) {
      for (const auto& r : marks.rects) fill_rect(px.data(), width, r, kClear);
    } else {
      px.assign(pixels * 4, 0);
    }
    out = px.data();
    for (const auto& r : next) fill_rect(out, width, r, r.colour);
  }
  marks.width = width;
  marks.height = height;
  marks.disjoint = disjoint;
  marks.rects.swap(next);  // the last list's memory serves the next render
}

}  // namespace hl_depth_heatmap
