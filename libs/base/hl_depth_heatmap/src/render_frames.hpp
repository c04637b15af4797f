/*
 * Walks the frames in view up to twice: once to derive a contrast threshold from a histogram of
 * colour indices, then to turn the remaining row sums into pixel rectangles. The caller supplies
 * the row sums and receives the rectangles, so it decides whether sums are kept and when pixels
 * are written. Rectangles arrive frame by frame in time order, and bottom up within a frame when
 * the sums ascend by row. The threshold is remembered in the store, so one render influences the
 * next.
 */
#pragma once
// The sprite render both ways share (the plain one into cleared bytes, and the one reusing the
// last picture's bytes and row sums): the contrast threshold and each frame's coloured rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <hl_depth_heatmap/heatmap.hpp>

namespace hl_depth_heatmap {

namespace render_detail {

// Just below 2^53, so a double holds every whole number up to it exactly and the cast to a 64-bit
// integer fits.
inline constexpr double kMaxTickIndex = 9e15;

// floor(a / b) for b > 0.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Plain division truncates toward zero, which would put ticks -3 to 3 in one row of 4. Here -1 /
  // 4 gives -1, so every row spans the same number of ticks.
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace render_detail

template <class Sums, class Fill>
void HeatmapStore::render_frames(const View& view, std::uint32_t width, std::uint32_t height,
                                 const ColourTable& colours, std::int64_t ticks_per_row, std::uint32_t max_row_height,
                                 float percentile, Sums&& sums, Fill&& fill) {
  using render_detail::floor_div;
  using render_detail::kMaxTickIndex;
  // Checking for frames here is what allows the unchecked dereference of frame_index_at below, and
  // a positive peak allows its inverse. These early returns leave the threshold memory untouched.
  if (width == 0 || height == 0 || !(peak_ > 0) || frames_.empty()) return;
  const std::int64_t tpr = std::max<std::int64_t>(ticks_per_row, 1);
  const double tick = tick_;
  if (!(tick > 0) || !std::isfinite(tick)) return;
  const double lo_t = std::trunc(view.price_low / tick);
  const double hi_t = std::trunc(view.price_high / tick);
  if (!std::isfinite(lo_t) || !std::isfinite(hi_t) || std::fabs(lo_t) > kMaxTickIndex ||
      std::fabs(hi_t) > kMaxTickIndex) {
    return;  // a view that no tick index can describe shows nothing
  }
  const RowGrid grid{tpr, floor_div(static_cast<std::int64_t>(lo_t), tpr),
                     floor_div(static_cast<std::int64_t>(hi_t), tpr)};

  // This frame may begin before the view; its rectangle is then cut at the left edge.
  const std::size_t first = *frame_index_at(view.t0_ms);
  const double span = static_cast<double>(std::max<std::int64_t>(view.t1_ms - view.t0_ms, 1));
  const float inv_peak = static_cast<float>(1.0 / peak_);

  // Half the peak gives 127.5, so index 127. Several levels summed in a row can exceed the peak,
  // hence the clamp.
  auto colour_index = [&](double sum) {
    const float intensity = std::clamp(static_cast<float>(sum) * inv_peak, 0.0f, 1.0f);
    return std::min<int>(static_cast<int>(std::floor(intensity * 255.0f)), 255);
  };

  float threshold = 0;
  if (percentile > 0.001f) {
    std::array<std::uint64_t, 256> hist{};
    std::uint64_t n = 0;
    for (std::size_t i = first; i < frames_.size() && frames_[i].ts_ms <= view.t1_ms; ++i) {
      for (const auto& [row, sum] : sums(i, grid)) {
        if (sum > 0) {
          ++hist[static_cast<std::size_t>(colour_index(sum))];
          ++n;
        }
      }
    }
    if (n > 0) {
      // With four sums in bins 25, 127, 255 and 255 and a percentile of 0.5 the target is 2,
      // reached at bin 127. A target of 0 is met at bin 0 and hides nothing.
      const auto target =
          static_cast<std::uint64_t>(std::floor(static_cast<double>(percentile) * static_cast<double>(n)));
      std::uint64_t running = 0;
      for (std::size_t k = 0; k < 256; ++k) {
        running += hist[k];
        if (running >= target) {
          threshold = static_cast<float>(k) / 255.0f;
          break;
        }
      }
    }
  }
  // Moves 15 % of the way per render while the percentile stays the same: from 0.4 toward 0.6
  // gives 0.43.
  if (threshold_memory_ && std::fabs(threshold_memory_->first - percentile) < 1e-6f) {
    threshold = threshold * 0.15f + threshold_memory_->second * 0.85f;
  }
  threshold_memory_ = std::make_pair(percentile, threshold);

  const double price_span = std::max(view.price_high - view.price_low, std::numeric_limits<double>::epsilon());
  double row_h = static_cast<double>(view.plot_height) * (tick / price_span) * static_cast<double>(tpr);
  // The outer bound keeps rows one pixel high even when max_row_height is 0.
  row_h = std::max(std::min(std::max(row_h, 1.0), static_cast<double>(max_row_height)), 1.0);
  const double col_w = std::max(static_cast<double>(width) * static_cast<double>(interval_) / span, 1.0);
  const double plot_w = view.plot_width;
  const double plot_h = view.plot_height;
  const auto row_px = static_cast<std::int64_t>(row_h);

  for (std::size_t i = first; i < frames_.size() && frames_[i].ts_ms <= view.t1_ms; ++i) {
    const HeatmapFrame& f = frames_[i];
    const double x0 = plot_w * static_cast<double>(f.ts_ms - view.t0_ms) / span;
    double x1 = x0 + std::trunc(col_w);
    // Stretches a frame to the start of the next one in view, so a gap between samples shows the
    // earlier book. The last frame in view gets only its nominal width.
    if (i + 1 < frames_.size() && frames_[i + 1].ts_ms <= view.t1_ms) {
      x1 = std::max(x1, plot_w * static_cast<double>(frames_[i + 1].ts_ms - view.t0_ms) / span);
    }
    if (!(x0 < width) || !(x1 > 0)) continue;
    const auto c0 = static_cast<std::int64_t>(std::min(std::max(x0, 0.0), static_cast<double>(width)));
    // The bound of 1e18 keeps the cast within 64 bits before the column is cut to the picture.
    const auto c1 = std::min<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(std::min(x1, 1e18)), 0),
                                           static_cast<std::int64_t>(width));
    if (c0 >= c1) continue;
    for (const auto& [row, sum] : sums(i, grid)) {
      if (!(sum > 0)) continue;
      if (std::clamp(static_cast<float>(sum) * inv_peak, 0.0f, 1.0f) < threshold) continue;
      const auto& colour = colours[static_cast<std::size_t>(colour_index(sum))];
      if (colour[3] == 0) continue;
      // The top edge sits at the row's highest tick: row 50 of 4 ticks covers 200 to 203 and is
      // placed by 203.
      const double y = plot_h * (view.price_high - tick * static_cast<double>((row + 1) * tpr - 1)) / price_span;
      if (!(y >= 0) || !(y < height)) continue;
      const auto r0 = static_cast<std::int64_t>(y);
      const std::int64_t r1 = std::min<std::int64_t>(r0 + row_px, height);
      fill(SpriteMarks::Rect{static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(r1),
                             static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(c1), colour});
    }
  }
}

// The rectangle's pixels set to one colour, four bytes at a time.
inline void fill_rect(std::uint8_t* px, std::uint32_t width, const SpriteMarks::Rect& r,
                      const std::array<std::uint8_t, 4>& colour) {
  // Copying the bytes through memcpy keeps their order on any machine and needs no alignment of
  // px. Bounds are not checked here; render_frames has already cut the rectangle to the picture.
  std::uint32_t value;
  std::memcpy(&value, colour.data(), sizeof value);
  for (std::uint32_t yy = r.row0; yy < r.row1; ++yy) {
    std::uint8_t* p = px + (static_cast<std::size_t>(yy) * width + r.col0) * 4;
    for (std::uint32_t xx = r.col0; xx < r.col1; ++xx, p += 4) std::memcpy(p, &value, sizeof value);
  }
}

}  // namespace hl_depth_heatmap
