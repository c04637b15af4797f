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

// Finds the tiles each shape may touch: its bounds, widened for antialiasing, line width and
// (for texts) glyphs reaching past the line box. Marking, it marks them and draws nothing (the
// other sink only measures texts); culling, it hands the other sink only the shapes that may
// touch a marked tile, whole.
class TileSink final : public PaintSink {
 public:
  enum class Mode : std::uint8_t { Mark, Cull };
  TileSink(PaintSink& inner, KeptFrame::Tiles& tiles, Mode mode) : inner_(inner), tiles_(tiles), mode_(mode) {}
  float measure(std::string_view s, float size) override { return inner_.measure(s, size); }

 protected:
  void do_rect(RectF r, Colour c, float radius) override {
    if (hit(r.x, r.y, r.x + r.w, r.y + r.h, 0)) inner_.rect(r, c, radius);
  }
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override {
    bool any = false;
    for (std::size_t i = 1; i < pts.size() && !any; ++i)
      any = hit(std::min(pts[i - 1].x, pts[i].x), std::min(pts[i - 1].y, pts[i].y), std::max(pts[i - 1].x, pts[i].x),
                std::max(pts[i - 1].y, pts[i].y), width / 2);
    if (any) inner_.stroke(pts, c, width, dash);
  }
  void do_fill(std::span<const PointF> pts, Colour c) override {
    float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const PointF& p : pts)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    if (hit(x0, y0, x1, y1, 0)) inner_.fill(pts, c);
  }
  void do_text(std::string_view s, Colour c, float x, float y, float size) override {
    if (hit(x, y, x + inner_.measure(s, size), y + size, size)) inner_.text(s, c, x, y, size);
  }
  void do_hatch(RectF r, Colour c, float line_width, float period) override {
    if (hit(r.x, r.y, r.x + r.w, r.y + r.h, line_width)) inner_.hatch(r, c, line_width, period);
  }

 private:
  // Marking: marks the box and says no; culling: whether the box meets a marked tile.
  bool hit(float x0, float y0, float x1, float y1, float pad) {
    pad += 2;  // antialiased edges
    if (mode_ == Mode::Cull) return tiles_.touches(x0 - pad, y0 - pad, x1 + pad, y1 + pad);
    tiles_.mark(x0 - pad, y0 - pad, x1 + pad, y1 + pad);
    return false;
  }

  PaintSink& inner_;
  KeptFrame::Tiles& tiles_;
  Mode mode_;
};

// Copies the marked tiles of one image into another of the same shape, a run of neighbouring
// tiles at a time.
void copy_tiles(const QImage& from_image, QImage& to_image, const KeptFrame::Tiles& tiles) {
  using Tiles = KeptFrame::Tiles;
  const int w = from_image.width(), h = from_image.height();
  const qsizetype line = from_image.bytesPerLine();
  const uchar* from = from_image.constBits();
  uchar* to = to_image.bits();
  for (int r = 0; r < tiles.rows; ++r) {
    const std::uint8_t* marked =
        tiles.marked.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(tiles.cols);
    for (int c = 0; c < tiles.cols;) {
      if (!marked[c]) {
        ++c;
        continue;
      }
      int e = c;
      while (e < tiles.cols && marked[e]) ++e;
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

bool KeptFrame::Tiles::touches(float x0, float y0, float x1, float y1) const {
  if (!(x1 >= 0 && y1 >= 0 && x0 < static_cast<float>(cols * kW) && y0 < static_cast<float>(rows * kH))) return false;
  const int c0 = static_cast<int>(std::max(x0, 0.f)) / kW, r0 = static_cast<int>(std::max(y0, 0.f)) / kH;
  const int c1 = std::min(static_cast<int>(std::min(x1, 1e9f)) / kW, cols - 1);
  const int r1 = std::min(static_cast<int>(std::min(y1, 1e9f)) / kH, rows - 1);
  for (int r = r0; r <= r1; ++r) {
    const auto row = marked.begin() + static_cast<std::ptrdiff_t>(r) * cols;
    if (std::find(row + c0, row + c1 + 1, std::uint8_t{1}) != row + c1 + 1) return true;
  }
  return false;
}

void KeptFrame::keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background) {
  // The last kept image's buffer is painted over when nobody else holds it: a new one of a few
  // megabytes costs its page faults on every full repaint (a pan or zoom repaints in full).
  if (base_.size() != size || base_.format() != QImage::Format_ARGB32_Premultiplied || !base_.isDetached())
    base_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  base_.fill(background);
  // Made (and its pages touched) here rather than on the pointer moves, which should cost only
  // their paint.
  if (scratch_.size() != size || scratch_.format() != base_.format() || !scratch_.isDetached()) {
    scratch_ = QImage(size, base_.format());
    scratch_.fill(0);
  }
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

bool KeptFrame::paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target) {
  if (kept_.isNull()) return false;
  const frame_hud::PaintTimer timer("kline");
  // The clock moved the live volume projection: the pane layers are redone over the kept ones.
  if (pane_clock_key(input, env) != key_) paint_panes(input, env);
  // When target still holds this object's last frame over the same kept pixels (nothing has
  // written to it since: a write changes its cache key), it differs from this frame only where
  // the shapes reading the pointer were painted then or are painted now; otherwise the whole
  // image is made.
  const bool untouched = !target.isNull() && target.cacheKey() == target_key_ && kept_.cacheKey() == kept_key_ &&
                         target.size() == kept_.size() && target.format() == kept_.format() &&
                         target.bytesPerLine() == kept_.bytesPerLine() && target.isDetached();
  if (!untouched) {
    copy_pixels(kept_, target);
    QPainter painter(&target);
    QPainterSink sink(painter);
    paint_pointer_layers(input, sink, env);
    tiles_.reset(kept_.size());
    TileSink mark(sink, tiles_, TileSink::Mode::Mark);
    paint_pointer_reading_shapes(input, mark, env);
  } else {
    // The marked tiles are made in a scratch image, from the kept pixels with every shape of
    // the pointer layers that reaches them (a shape is drawn whole: what it paints outside
    // them there is never copied), then copied into target.
    if (scratch_.size() != kept_.size() || scratch_.format() != kept_.format() || !scratch_.isDetached())
      scratch_ = QImage(kept_.size(), kept_.format());
    {
      QPainter painter(&scratch_);
      QPainterSink sink(painter);
      now_.reset(kept_.size());
      TileSink mark(sink, now_, TileSink::Mode::Mark);
      paint_pointer_reading_shapes(input, mark, env);
      std::swap(tiles_, now_);  // tiles_: this frame's; now_: the last frame's, then both
      for (std::size_t i = 0; i < now_.marked.size(); ++i) now_.marked[i] |= tiles_.marked[i];
      copy_tiles(kept_, scratch_, now_);
      TileSink cull(sink, now_, TileSink::Mode::Cull);
      paint_pointer_layers(input, cull, env);
    }
    copy_tiles(scratch_, target, now_);
  }
  target_key_ = target.cacheKey();
  kept_key_ = kept_.cacheKey();
  return true;
}

}  // namespace quillmarch::kline_render
