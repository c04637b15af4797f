// The crosshair-only repaint: the kept layers' pixels are copied, not repainted, and only
// where the pointer layers painted over them the frame before.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <QPainter>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {
namespace {

// Makes target a copy of source, into target's own buffer when it has the same shape and is
// not shared (a plain copy of the bytes, no format conversion).
void copy_pixels(const QImage& source, QImage& target) {
  if (target.size() == source.size() && target.format() == source.format() &&
      target.bytesPerLine() == source.bytesPerLine() && target.isDetached()) {
    std::memcpy(target.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
  } else {
    target = source.copy();
  }
}

// Forwards every shape to another sink and marks the tiles it may touch: its bounds, widened
// for antialiasing, line width and (for texts) glyphs reaching past the line box.
class TileSink final : public PaintSink {
 public:
  TileSink(PaintSink& inner, KeptFrame::Tiles& tiles) : inner_(inner), tiles_(tiles) {}
  float measure(std::string_view s, float size) override { return inner_.measure(s, size); }

 protected:
  void do_rect(RectF r, Colour c, float radius) override {
    mark(r.x, r.y, r.x + r.w, r.y + r.h, 0);
    inner_.rect(r, c, radius);
  }
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override {
    for (std::size_t i = 1; i < pts.size(); ++i)
      mark(std::min(pts[i - 1].x, pts[i].x), std::min(pts[i - 1].y, pts[i].y), std::max(pts[i - 1].x, pts[i].x),
           std::max(pts[i - 1].y, pts[i].y), width / 2);
    inner_.stroke(pts, c, width, dash);
  }
  void do_fill(std::span<const PointF> pts, Colour c) override {
    float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const PointF& p : pts)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    mark(x0, y0, x1, y1, 0);
    inner_.fill(pts, c);
  }
  void do_text(std::string_view s, Colour c, float x, float y, float size) override {
    mark(x, y, x + inner_.measure(s, size), y + size, size);
    inner_.text(s, c, x, y, size);
  }
  void do_hatch(RectF r, Colour c, float line_width, float period) override {
    mark(r.x, r.y, r.x + r.w, r.y + r.h, line_width);
    inner_.hatch(r, c, line_width, period);
  }

 private:
  void mark(float x0, float y0, float x1, float y1, float pad) {
    pad += 2;  // antialiased edges
    tiles_.mark(x0 - pad, y0 - pad, x1 + pad, y1 + pad);
  }

  PaintSink& inner_;
  KeptFrame::Tiles& tiles_;
};

}  // namespace

void KeptFrame::Tiles::reset(QSize size) {
  cols = (size.width() + kW - 1) / kW;
  rows = (size.height() + kH - 1) / kH;
  marked.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), 0);
}

void KeptFrame::Tiles::mark(float x0, float y0, float x1, float y1) {
  // Compared as floats first: a shape's bounds may lie far outside the image.
  if (!(x1 >= 0 && y1 >= 0 && x0 < static_cast<float>(cols * kW) && y0 < static_cast<float>(rows * kH))) return;
  const int c0 = static_cast<int>(std::max(x0, 0.f)) / kW, r0 = static_cast<int>(std::max(y0, 0.f)) / kH;
  const int c1 = std::min(static_cast<int>(std::min(x1, 1e9f)) / kW, cols - 1);
  const int r1 = std::min(static_cast<int>(std::min(y1, 1e9f)) / kH, rows - 1);
  for (int r = r0; r <= r1; ++r)
    std::fill_n(marked.begin() + static_cast<std::ptrdiff_t>(r) * cols + c0, c1 - c0 + 1, std::uint8_t{1});
}

void KeptFrame::keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background) {
  // The last kept image's buffer is painted over when nobody else holds it: a new one of a few
  // megabytes costs its page faults on every full repaint (a pan or zoom repaints in full).
  if (base_.size() != size || base_.format() != QImage::Format_ARGB32_Premultiplied || !base_.isDetached())
    base_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  base_.fill(background);
  {
    QPainter painter(&base_);
    QPainterSink sink(painter);
    paint_kept_layers(input, sink, env);
  }
  paint_panes(input, env);
}

void KeptFrame::paint_panes(const ChartPaintInput& input, const PaintEnv& env) {
  copy_pixels(base_, kept_);
  {
    QPainter painter(&kept_);
    QPainterSink sink(painter);
    paint_pane_layers(input, sink, env);
  }
  key_ = pane_clock_key(input, env);
}

// Copies the marked tiles of kept_ into target, a run of neighbouring tiles at a time.
void KeptFrame::restore_tiles(QImage& target) const {
  const int w = kept_.width(), h = kept_.height();
  const qsizetype line = kept_.bytesPerLine();
  const uchar* from = kept_.constBits();
  uchar* to = target.bits();
  for (int r = 0; r < tiles_.rows; ++r) {
    const std::uint8_t* marked =
        tiles_.marked.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(tiles_.cols);
    for (int c = 0; c < tiles_.cols;) {
      if (!marked[c]) {
        ++c;
        continue;
      }
      int e = c;
      while (e < tiles_.cols && marked[e]) ++e;
      const int x0 = c * Tiles::kW, x1 = std::min(e * Tiles::kW, w);
      const auto bytes = static_cast<std::size_t>(x1 - x0) * 4;
      for (int y = r * Tiles::kH, y_end = std::min(y + Tiles::kH, h); y < y_end; ++y) {
        const qsizetype at = y * line + static_cast<qsizetype>(x0) * 4;
        std::memcpy(to + at, from + at, bytes);
      }
      c = e;
    }
  }
}

bool KeptFrame::paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target) {
  if (kept_.isNull()) return false;
  const frame_hud::PaintTimer timer("kline");
  // The clock moved the live volume projection: the pane layers are redone over the kept ones.
  if (pane_clock_key(input, env) != key_) paint_panes(input, env);
  // When target still holds this object's last frame over the same kept pixels (nothing has
  // written to it since: a write changes its cache key), only the tiles the pointer layers
  // painted are put back; otherwise the whole image is copied.
  const bool untouched = !target.isNull() && target.cacheKey() == target_key_ && kept_.cacheKey() == kept_key_ &&
                         target.size() == kept_.size() && target.format() == kept_.format() &&
                         target.bytesPerLine() == kept_.bytesPerLine() && target.isDetached();
  if (untouched)
    restore_tiles(target);
  else
    copy_pixels(kept_, target);
  tiles_.reset(kept_.size());
  {
    QPainter painter(&target);
    QPainterSink qt_sink(painter);
    TileSink sink(qt_sink, tiles_);
    paint_pointer_layers(input, sink, env);
  }
  target_key_ = target.cacheKey();
  kept_key_ = kept_.cacheKey();
  return true;
}

}  // namespace quillmarch::kline_render
