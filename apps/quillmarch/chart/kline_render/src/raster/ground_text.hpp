#pragma once
// Labels that Qt blends with a gamma correction, copied from Qt's own drawing of them over a
// plain ground.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.
//
// Why: over opaque pixels Qt blends the glyphs of some faces (the CJK fallback face among them)
// through a gamma table instead of plainly by their coverage, which the masks of glyph_text.hpp
// do not reproduce, so such a label ("买入", "卖出", "是" in the positions panel's lists) went
// through QPainter::drawStaticText every time: about 16 % of a page step of the fills list at
// 1600 x 900. What Qt leaves in a pixel is a function of the pixel, the pen's colour and the
// coverages landing there, and the coverages depend only on the label's top-left in 64ths of a
// pixel taken within its whole pixel. So where a label lands wholly on one opaque colour, the
// pixels Qt drew for it over that colour, at the same 64ths and in the same colour, are copied:
// taken once, by Qt, into a small image. A label whose box is not one colour there, or which
// Qt does not draw alike at two whole-pixel places, stays with Qt. kline_render_text_test.cpp
// holds labels drawn this way to Qt's own drawing.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRgba64>
#include <QStaticText>

#include "direct_image.hpp"
#include "glyph_text.hpp"

namespace quillmarch::kline_render {
namespace {

// Where a label set with its top-left's 64ths at (fx, fy) puts ink: the box of the pixels Qt
// draws into, relative to the top-left's whole pixel (w == 0: none).
const GroundBox* ground_box(LaidOut& laid, const QFont& font, QPainter::RenderHints hints, int fx, int fy) {
  for (const GroundBox& b : laid.ground_boxes)
    if (b.fx == fx && b.fy == fy) return b.usable ? &b : nullptr;
  if (laid.ground_boxes.size() >= kMaxGroundBoxes) return nullptr;  // a label that moves stays with Qt
  GroundBox& b = laid.ground_boxes.emplace_back();
  b.fx = static_cast<std::uint8_t>(fx), b.fy = static_cast<std::uint8_t>(fy);
  const QSizeF size = laid.text->size();
  const int margin = std::max(1, font.pixelSize()) + 8;
  const double wd = std::ceil(size.width()) + 2 * margin, hd = std::ceil(size.height()) + 2 * margin;
  if (!(wd * hd <= kMaxGroundArea)) return nullptr;
  const int w = static_cast<int>(wd), h = static_cast<int>(hd);
  // Opaque white over clear pixels: Qt blends plainly there, so every pixel it draws into is
  // left non-zero.
  QImage ink(w, h, QImage::Format_ARGB32_Premultiplied);
  ink.fill(0);
  {
    QPainter p(&ink);
    p.setRenderHints(hints);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawStaticText(QPointF(margin + fx / 64.0, margin + fy / 64.0), *laid.text);
  }
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(ink.constScanLine(y));
    for (int x = 0; x < w; ++x)
      if (row[x])
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  if (right >= 0) {
    if (left == 0 || top == 0 || right == w - 1 || bottom == h - 1) return nullptr;  // cut by the image
    b.dx = left - margin, b.dy = top - margin, b.w = right - left + 1, b.h = bottom - top + 1;
  }
  b.usable = true;
  return &b;
}

// Qt's drawing of the label over `ground` in `colour` at the box's 64ths, taken twice at
// places a few whole pixels apart and kept when both are the same and nothing was drawn
// outside the box; none otherwise.
const GroundLabel* ground_label(LaidOut& laid, TextCache& cache, const GroundBox& box, const QFont& font,
                                QPainter::RenderHints hints, const QColor& colour, std::uint32_t ground) {
  const QRgba64 c64 = colour.rgba64();
  for (const GroundLabel& g : laid.grounds)
    if (g.fx == box.fx && g.fy == box.fy && g.ground == ground && g.colour == c64) return g.usable ? &g : nullptr;
  GroundLabel made;
  made.colour = c64, made.ground = ground, made.fx = box.fx, made.fy = box.fy;
  // The label's whole pixel at (ox, oy) puts its box at (bl, bt), a margin in; both places
  // lie right of and below the image's origin, where a position's 64ths are its fraction's.
  constexpr int kMargin = 2, kShiftX = 3, kShiftY = 2;
  const int ox = std::max(0, kMargin - box.dx), oy = std::max(0, kMargin - box.dy);
  const int bl = ox + box.dx, bt = oy + box.dy;
  const int w = bl + box.w + kMargin + kShiftX, h = bt + box.h + kMargin + kShiftY;
  const auto drawn = [&](int sx, int sy) {
    QImage on(w, h, QImage::Format_ARGB32_Premultiplied);
    on.fill(ground);
    QPainter p(&on);
    p.setRenderHints(hints);
    p.setFont(font);
    p.setPen(colour);
    p.drawStaticText(QPointF(ox + sx + box.fx / 64.0, oy + sy + box.fy / 64.0), *laid.text);
    p.end();
    return on;
  };
  const QImage a = drawn(0, 0), b = drawn(kShiftX, kShiftY);
  bool same = true;
  made.pixels.resize(static_cast<std::size_t>(box.w) * static_cast<std::size_t>(box.h));
  for (int y = 0; y < h && same; ++y) {
    const auto* ra = reinterpret_cast<const std::uint32_t*>(a.constScanLine(y));
    const bool in_rows = y >= bt && y < bt + box.h;
    for (int x = 0; x < w; ++x) {
      const bool in_box = in_rows && x >= bl && x < bl + box.w;
      if (!in_box) {
        if (ra[x] != ground) same = false;
        continue;
      }
      const auto* rb = reinterpret_cast<const std::uint32_t*>(b.constScanLine(y + kShiftY));
      if (rb[x + kShiftX] != ra[x]) same = false;
      made.pixels[static_cast<std::size_t>(y - bt) * static_cast<std::size_t>(box.w) +
                  static_cast<std::size_t>(x - bl)] = ra[x];
    }
  }
  made.usable = same;
  if (!same) made.pixels.clear();
  cache.ground_bytes += made.pixels.size() * sizeof(std::uint32_t) + sizeof(GroundLabel);
  if (laid.grounds.size() < kMaxGrounds) {
    laid.grounds.push_back(std::move(made));
    return laid.grounds.back().usable ? &laid.grounds.back() : nullptr;
  }
  // Full: the oldest gives way.
  GroundLabel& slot = laid.grounds[laid.grounds_next];
  laid.grounds_next = static_cast<std::uint8_t>((laid.grounds_next + 1) % kMaxGrounds);
  cache.ground_bytes -= slot.pixels.size() * sizeof(std::uint32_t) + sizeof(GroundLabel);
  slot = std::move(made);
  return slot.usable ? &slot : nullptr;
}

// The label (its QStaticText made) copied into the image with the top-left of its line box at
// (x, y) in the painter's coordinates, as Qt draws it. False, having drawn nothing, where that
// is not shown to hold: the label's box outside the image or not all one opaque colour there,
// or Qt's drawing of it not taken.
bool draw_on_ground(const DirectImage& img, LaidOut& laid, TextCache& cache, const QFont& font,
                    QPainter::RenderHints hints, const QColor& colour, double x, double y) {
  const double tx = x + img.dx, ty = y + img.dy;
  constexpr double kFar = 1 << 20;
  if (!(tx >= 0 && ty >= 0 && tx < kFar && ty < kFar)) return false;
  const auto p = static_cast<std::int32_t>(tx * 64), q = static_cast<std::int32_t>(ty * 64);
  const GroundBox* box = ground_box(laid, font, hints, p & 63, q & 63);
  if (!box) return false;
  if (box->w == 0) return true;  // Qt draws nothing of it
  const int left = (p >> 6) + box->dx, top = (q >> 6) + box->dy;
  if (left < 0 || top < 0 || left + box->w > img.w || top + box->h > img.h) return false;
  std::uint32_t* first = img.bits + static_cast<qsizetype>(top) * img.words_per_line + left;
  const std::uint32_t ground = *first;
  if (ground < 0xff000000u) return false;
  for (int r = 0; r < box->h; ++r) {
    const std::uint32_t* row = first + static_cast<qsizetype>(r) * img.words_per_line;
    if (std::any_of(row, row + box->w, [ground](std::uint32_t v) { return v != ground; })) return false;
  }
  const GroundLabel* label = ground_label(laid, cache, *box, font, hints, colour, ground);
  if (!label) return false;
  const auto line_bytes = static_cast<std::size_t>(box->w) * sizeof(std::uint32_t);
  for (int r = 0; r < box->h; ++r)
    std::memcpy(first + static_cast<qsizetype>(r) * img.words_per_line,
                label->pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(box->w), line_bytes);
  ++cache.ground_drawn;
  return true;
}

}  // namespace
}  // namespace quillmarch::kline_render
