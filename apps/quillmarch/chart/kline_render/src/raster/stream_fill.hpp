#pragma once
// A large chart image filled with its background past the processor's caches.
//
// A 3840x2160 image is 33 MB, about the size of the whole last-level cache. QImage::fill writes
// it with ordinary stores: each cache line is first read from memory (to own it), then written
// back when it is evicted, and by the time the first layer paints the top rows again the fill
// has already pushed them out. Written with non-temporal stores, the lines go to memory once
// and nothing is read. On the busy chart's 4K full paint (bench/kline_render_bench's
// BM_FullPaintImage4K, the background filled as the canvas and the kept frame fill theirs) the
// fill went from about 2.2 ms to 1.5 ms and the frame's p50 down by 0.5-0.8 ms (frames filled
// either way taken in turn in one run, on a loaded machine; 14.6 ms to 14.1 ms, the medians of
// five runs of each taken in turn). Writing the top rows last with ordinary stores, to find them
// in the cache, took longer. A 1920x1080 image (8 MB) stays in the cache after an ordinary fill,
// and the layers read it from there (streaming it took 0.3 ms more): it is left to Qt.
//
// The pixel written is the one QImage::fill writes (asked from Qt on a one-pixel image of the
// same format), so the image's bytes are the same either way.
//
// Included by qpainter_sink.cpp and, through stream_rows.hpp, paint_over.cpp only (see
// README.md): the code is in an anonymous namespace.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QColor>
#include <QImage>

#include "../simd.hpp"

namespace quillmarch::kline_render {
namespace {

// Images from this size on are streamed (a 1920x1080 one, 8 MB, is left to Qt).
constexpr qsizetype kStreamFillFrom = qsizetype{16} << 20;

// The pixel QImage::fill writes for the colour into an image of the format (asked from Qt on a
// one-pixel image).
inline std::uint32_t fill_pixel(QImage::Format format, const QColor& colour) {
  QImage one(1, 1, format);
  one.fill(colour);
  std::uint32_t v = 0;
  std::memcpy(&v, one.constBits(), sizeof v);
  return v;
}

#if defined(QM_KLINE_X86)
// `n` pixels of `px` set to `v`: plain stores up to the first 16-byte boundary and after the
// last, non-temporal ones between.
inline void stream_row(std::uint32_t* px, std::size_t n, std::uint32_t v) {
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(px + i) & 15) != 0; ++i) px[i] = v;
  const __m128i v4 = _mm_set1_epi32(static_cast<int>(v));
  for (; i + 4 <= n; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(px + i), v4);
  for (; i < n; ++i) px[i] = v;
}
#endif

// Fills `img` as img.fill(colour) does. Returns false, having written nothing, where it leaves
// the fill to Qt (a small image, another format, another processor).
inline bool stream_fill(QImage& img, const QColor& colour) {
#if defined(QM_KLINE_X86)
  const QImage::Format format = img.format();
  if (img.sizeInBytes() < kStreamFillFrom || img.bytesPerLine() % 4 != 0 ||
      (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
       format != QImage::Format_RGB32))
    return false;
  const std::uint32_t v = fill_pixel(format, colour);
  const auto w = static_cast<std::size_t>(img.width());
  const auto words = static_cast<std::size_t>(img.bytesPerLine() / 4);
  auto* const bits = reinterpret_cast<std::uint32_t*>(img.bits());  // detaches, as fill() does
  if (words == w) {
    stream_row(bits, w * static_cast<std::size_t>(img.height()), v);
  } else {
    for (int y = 0; y < img.height(); ++y) stream_row(bits + static_cast<std::size_t>(y) * words, w, v);
  }
  _mm_sfence();  // the streamed lines reach memory before anything reads them
  return true;
#else
  (void)img;
  (void)colour;
  return false;
#endif
}

}  // namespace
}  // namespace quillmarch::kline_render
