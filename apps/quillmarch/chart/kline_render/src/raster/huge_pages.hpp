#pragma once
// A large image painted again kept on 2 MiB memory pages.
//
// A 3840x2160 chart image is 33 MB on some 8,100 pages of 4 KiB, and the direct paths walk it
// down its columns: a bar strip reads one cache line a row, a line's tile sixteen rows, a
// session band whole rows one after another, each row on pages of its own. Nearly every row
// read then misses the processor's cache of page addresses and waits for a page walk (longer
// still in a virtual machine). On 2 MiB pages the busy chart's 4K full paint
// (bench/kline_render_bench's BM_FullPaintImage4K) took about a tenth less on a busy machine
// (p50 15.3-16.0 ms became 14.2-14.5 ms), the lines' tiles, the session bands and the fill
// before them gaining most.
//
// Moving an image's pages costs about one such frame, so only an image that a sink is made on
// again (the same image data, seen by an earlier sink) is moved, once; an image made anew for
// each frame is left as it is. Only the whole 2 MiB pages inside the buffer are asked for, and
// the kernel copies the pixels over: the image's contents stay as they are. A refusal (an older
// kernel, memory too fragmented, a buffer the kernel cannot move) leaves the pages as they were.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <QImage>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && (defined(__x86_64__) || defined(__aarch64__))
#define QM_KLINE_HUGE_PAGES 1
#endif

namespace quillmarch::kline_render {
namespace {

#if defined(QM_KLINE_HUGE_PAGES)
// The kernel's synchronous move onto huge pages (since Linux 6.1); the C library's header may
// not name it yet. Its number is the same on x86-64 and ARM64.
#if defined(MADV_COLLAPSE)
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif
#endif

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Smaller images gain too little for the move: a 1920x1080 one is about four such pages.
constexpr std::uintptr_t kHugeFrom = 4 * kHugePage;

// The whole huge pages inside [at, at + bytes): their first address and their length in bytes
// (0 when there are none).
struct HugeSpan {
  std::uintptr_t at = 0, bytes = 0;
};
inline HugeSpan huge_span(std::uintptr_t at, std::uintptr_t bytes) {
  const std::uintptr_t lo = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t hi = (at + bytes) & ~(kHugePage - 1);
  return hi > lo ? HugeSpan{lo, hi - lo} : HugeSpan{};
}

// What the sink asks, once for each sink made on `img`. Returns whether the image's pages were
// asked to move now.
inline bool keep_on_huge_pages(const QImage& img) {
#if defined(QM_KLINE_HUGE_PAGES)
  const auto bytes = static_cast<std::uintptr_t>(img.sizeInBytes());
  if (bytes < kHugeFrom) return false;
  // The image data's serial number (the key's upper half; the lower counts its detaches) and
  // where its pixels lie: a new image has a new number even where the old one's memory is reused.
  struct Seen {
    qint64 serial = -1;
    std::uintptr_t at = 0, bytes = 0;
    bool moved = false;
  };
  thread_local std::array<Seen, 16> seen;  // a workspace of several charts, each with a few images
  thread_local std::size_t next = 0;
  const qint64 serial = img.cacheKey() >> 32;
  const auto at = reinterpret_cast<std::uintptr_t>(img.constBits());
  for (Seen& s : seen)
    if (s.serial == serial && s.at == at && s.bytes == bytes) {
      if (s.moved) return false;
      s.moved = true;
      const HugeSpan span = huge_span(at, bytes);
      if (span.bytes == 0) return false;
      auto* const p = reinterpret_cast<void*>(span.at);
      if (madvise(p, span.bytes, MADV_HUGEPAGE) != 0) return false;
      // A page the kernel could not take just then (EAGAIN) is tried once more.
      if (madvise(p, span.bytes, kCollapse) != 0 && errno == EAGAIN) (void)madvise(p, span.bytes, kCollapse);
      return true;
    }
  seen[next] = Seen{serial, at, bytes, false};
  next = (next + 1) % seen.size();
#else
  (void)img;
#endif
  return false;
}

}  // namespace
}  // namespace quillmarch::kline_render
