#pragma once
// Rectangles filled with a repeated hatch tile.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QImage>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"
#include "blend.hpp"
#include "direct_image.hpp"

namespace quillmarch::kline_render {
namespace {

// Fills a rectangle with a square tile repeated from the device's origin (the painter's
// translation), straight into the image: each pixel takes its tile pixel scaled by the share of
// it the rectangle covers, as Qt's antialiased textured fill does. False, with nothing drawn,
// for a translation by a fraction of a pixel.
bool hatch_direct(const DirectImage& img, RectF r, const QImage& tile) {
  if (img.dx != std::floor(img.dx) || img.dy != std::floor(img.dy) ||
      tile.format() != QImage::Format_ARGB32_Premultiplied)
    return false;
  const int p = tile.width();
  if (p <= 0 || tile.height() != p) return false;
  const double x0 = std::max(r.x + img.dx, 0.0),
               x1 = std::min(static_cast<double>(r.x) + r.w + img.dx, static_cast<double>(img.w));
  const double y0 = std::max(r.y + img.dy, 0.0),
               y1 = std::min(static_cast<double>(r.y) + r.h + img.dy, static_cast<double>(img.h));
  if (!(x1 > x0) || !(y1 > y0)) return true;
  const int ix0 = static_cast<int>(std::floor(x0)), ix1 = static_cast<int>(std::ceil(x1));
  const int iy0 = static_cast<int>(std::floor(y0)), iy1 = static_cast<int>(std::ceil(y1));
  const auto ox = static_cast<int>(img.dx), oy = static_cast<int>(img.dy);
  const auto share = [](double lo, double hi, int i) {
    return std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
  };
  const auto level = [](double cover) { return static_cast<std::uint32_t>(std::clamp(cover, 0.0, 1.0) * 255 + 0.5); };
  const auto wrap = [p](int v) { return ((v % p) + p) % p; };
  const auto put = [](std::uint32_t& px, std::uint32_t s, std::uint32_t c) {
    if (s && c) blend(px, c == 255 ? s : byte_mul(s, c));
  };
  const double left = share(x0, x1, ix0), right = ix1 - 1 > ix0 ? share(x0, x1, ix1 - 1) : 0;
  for (int y = iy0; y < iy1; ++y) {
    const double cy = share(y0, y1, y);
    const std::uint32_t row_c = level(cy);
    const auto* src = reinterpret_cast<const std::uint32_t*>(tile.constScanLine(wrap(y - oy)));
    std::uint32_t* row = img.bits + static_cast<qsizetype>(y) * img.words_per_line;
    put(row[ix0], src[wrap(ix0 - ox)], level(left * cy));
    if (ix1 - 1 <= ix0) continue;
    // Between the edge columns, only the tile's inked columns, a period apart.
    const int from = ix0 + 1, to = ix1 - 1, phase = wrap(from - ox);
    for (int t = 0; t < p; ++t) {
      const std::uint32_t ink = src[t];
      if (!ink) continue;
      const std::uint32_t scaled = row_c == 255 ? ink : byte_mul(ink, row_c);
      if (!scaled) continue;
      for (int x = from + (t - phase + p) % p; x < to; x += p) blend(row[x], scaled);
    }
    put(row[ix1 - 1], src[wrap(ix1 - 1 - ox)], level(right * cy));
  }
  return true;
}

}  // namespace
}  // namespace quillmarch::kline_render
