#pragma once
// A chart image written once from its background and a few rows worked out beforehand.
//
// The session bands are the first layer painted over the background, and they cover whole rows
// of the price pane alike: but for the few rows their labels take and the pane's last row (cut
// by its bottom), every band row comes out the same. Filled and then blended band by band, a 4K
// image's band rows (about 1,300 of its 2,160) are written by the fill, read back from memory by
// the bands and written again. Written here once, each row from the background, from a strip
// painted with the labels, from the plain band row or the pane's last row, and past the caches
// for a large image as stream_fill does, they are stored once and never read.
//
// On the busy chart's 4K full paint (bench/kline_render_bench, on this workplace's shared
// machine, the builds before and after taken in turn on one core, six runs of each) the fill and
// the session bands went from 3.4-3.8 ms (1.5 ms and 1.9-2.2 ms, BM_Layers/1/1) to 2.0-2.1 ms
// (its fill_sessions: the write as long as the fill's, and 0.5 ms painting the strip and the
// plain rows), and BM_FullPaintImage4K's p50 from 12.8-14.7 ms to 11.9-13.8 ms, about 1 ms less
// in each pair: the layers after them pay a little back, finding the pane's rows in memory
// rather than in the cache. Ordinary stores for the band rows, to leave them in the cache for
// those layers, took 0.5-1.3 ms more a frame (each line is then read from memory before it is
// written). A small image (1920x1080) is written with ordinary stores, as Qt's fill writes it.
//
// Each row written is a copy of pixels painted by the sink or of the background pixel
// QImage::fill writes (asked from Qt on a one-pixel image, as stream_fill asks it).
//
// Included by paint_over.cpp only: the code is in an anonymous namespace.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QImage>

#include "../simd.hpp"
#include "stream_fill.hpp"

namespace quillmarch::kline_render {
namespace {

// The rows of an image, top to bottom: the background above `strip_top`, the strip's rows, the
// plain row, the last row at `bottom - 1`, and the background from `bottom` on.
struct RowPlan {
  std::uint32_t background = 0;
  int strip_top = 0, strip_rows = 0;
  const std::uint32_t* strip = nullptr;  // strip_rows rows of the image's width
  qsizetype strip_words = 0;             // from one of them to the next
  const std::uint32_t* plain = nullptr;  // rows of the image's width
  const std::uint32_t* last = nullptr;
  int bottom = 0;
};

#if defined(QM_KLINE_X86)
// `n` pixels of `src` copied to `px`: plain stores up to the first 16-byte boundary and after the
// last, non-temporal ones between.
inline void stream_copy_row(std::uint32_t* px, const std::uint32_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(px + i) & 15) != 0; ++i) px[i] = src[i];
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    _mm_stream_si128(reinterpret_cast<__m128i*>(px + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(px + i + 4), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(px + i + 8), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(px + i + 12), d);
  }
  for (; i + 4 <= n; i += 4)
    _mm_stream_si128(reinterpret_cast<__m128i*>(px + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  for (; i < n; ++i) px[i] = src[i];
}
#endif

// Writes every row of `img` (a 32-bit image) as the plan says; only each row's pixels, not the
// padding after them.
inline void write_rows(QImage& img, const RowPlan& plan) {
  const auto w = static_cast<std::size_t>(img.width());
  const auto words = static_cast<std::size_t>(img.bytesPerLine() / 4);
  auto* const bits = reinterpret_cast<std::uint32_t*>(img.bits());  // detaches, as fill() does
  const int h = img.height();
  const auto source = [&](int y) -> const std::uint32_t* {
    if (y < plan.strip_top) return nullptr;
    if (y < plan.strip_top + plan.strip_rows)
      return plan.strip + static_cast<qsizetype>(y - plan.strip_top) * plan.strip_words;
    return y < plan.bottom - 1 ? plan.plain : y == plan.bottom - 1 ? plan.last : nullptr;
  };
#if defined(QM_KLINE_X86)
  if (img.sizeInBytes() >= kStreamFillFrom) {
    for (int y = 0; y < h; ++y) {
      std::uint32_t* const row = bits + static_cast<std::size_t>(y) * words;
      if (const std::uint32_t* src = source(y))
        stream_copy_row(row, src, w);
      else
        stream_row(row, w, plan.background);
    }
    _mm_sfence();  // the streamed lines reach memory before anything reads them
    return;
  }
#endif
  for (int y = 0; y < h; ++y) {
    std::uint32_t* const row = bits + static_cast<std::size_t>(y) * words;
    if (const std::uint32_t* src = source(y))
      std::memcpy(row, src, w * sizeof(std::uint32_t));
    else
      std::fill_n(row, w, plan.background);
  }
}

}  // namespace
}  // namespace quillmarch::kline_render
