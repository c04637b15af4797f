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

// Copies the marked tiles of one image into another at the same places, a run of neighbouring
// tiles at a time. The tiles cover the smaller of the two images; the other may be larger.
void copy_tiles(const QImage& from_image, QImage& to_image, const KeptFrame::Tiles& tiles) {
  using Tiles = KeptFrame::Tiles;
  const int w = std::min(from_image.width(), to_image.width()), h = std::min(from_image.height(), to_image.height());
  const qsizetype from_line = from_image.bytesPerLine(), to_line = to_image.bytesPerLine();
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
        const qsizetype x = static_cast<qsizetype>(x0) * 4;
        std::memcpy(to + y * to_line + x, from + y * from_line + x, bytes);
      }
      c = e;
    }
  }
}

// The scratch image every KeptFrame of this thread shares, with the number of them that keep a
// frame; painting happens on one thread at a time per image, so each thread has its own.
struct SharedScratch {
  QImage image;
  int users = 0;
};
thread_local SharedScratch t_scratch;

// The shared scratch, at least `size` in both directions. A new one has its pages touched here
// (filled), so that the pointer moves after a keep pay only for their paint.
QImage& scratch_at_least(QSize size) {
  QImage& img = t_scratch.image;
  if (img.width() < size.width() || img.height() < size.height() ||
      img.format() != QImage::Format_ARGB32_Premultiplied || !img.isDetached()) {
    img = QImage(std::max(img.width(), size.width()), std::max(img.height(), size.height()),
                 QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
  }
  return img;
}

}  // namespace

std::optional<QRegion> KeptFrame::changed() const {
  if (!tiles_only_ || kept_.isNull()) return std::nullopt;
  // One rectangle per run of marked tiles in a row; QRegion joins the rows.
  std::vector<QRect> rects;
  const int w = kept_.width(), h = kept_.height();
  for (int r = 0; r < now_.rows; ++r) {
    const std::uint8_t* marked = now_.marked.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(now_.cols);
    for (int c = 0; c < now_.cols;) {
      if (!marked[c]) {
        ++c;
        continue;
      }
      int e = c;
      while (e < now_.cols && marked[e]) ++e;
      const int x0 = c * Tiles::kW, y0 = r * Tiles::kH;
      rects.emplace_back(x0, y0, std::min(e * Tiles::kW, w) - x0, std::min(y0 + Tiles::kH, h) - y0);
      c = e;
    }
  }
  QRegion region;
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

void KeptFrame::clear() {
  tiles_only_ = false;
  base_ = kept_ = QImage();
  key_.reset();
  target_key_ = kept_key_ = 0;
  if (holds_scratch_) {
    holds_scratch_ = false;
    if (--t_scratch.users == 0) t_scratch.image = QImage();
  }
}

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
  background_ = background;
  // The last kept image's buffer is painted over when nobody else holds it: a new one of a few
  // megabytes costs its page faults on every full repaint (a pan or zoom repaints in full).
  if (kept_.size() != size || kept_.format() != QImage::Format_ARGB32_Premultiplied || !kept_.isDetached())
    kept_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  kept_.fill(background);
  // Made (and its pages touched) here rather than on the pointer moves, which should cost only
  // their paint.
  if (!holds_scratch_) {
    holds_scratch_ = true;
    ++t_scratch.users;
  }
  scratch_at_least(size);
  {
    QPainter painter(&kept_);
    QPainterSink sink(painter);
    paint_kept_layers(input, sink, env);
  }
  key_ = pane_clock_key(input, env);
  // While the pane layers read the clock they are painted again whenever it moves them: the
  // kept layers' pixels of the rows they may touch are held to paint them over. Otherwise
  // nothing paints them again, and nothing is held.
  band_ = key_.has_value();
  base_ = QImage();
  band_top_ = 0;
  if (band_) {
    const auto [top, bottom] = pane_rows(input, env);
    if (bottom > top) base_ = kept_.copy(0, top, size.width(), bottom - top);
    band_top_ = top;
  }
  QPainter painter(&kept_);
  QPainterSink sink(painter);
  paint_pane_layers(input, sink, env);
}

std::pair<int, int> KeptFrame::pane_rows(const ChartPaintInput& input, const PaintEnv& env) {
  // Marked as the tile repaint marks the pointer layers: each shape's bounds, widened for
  // antialiasing, line width and glyphs; nothing is drawn.
  Tiles rows;
  rows.reset(kept_.size());
  {
    QPainter painter(&kept_);
    QPainterSink sink(painter);
    TileSink mark(sink, rows, TileSink::Mode::Mark);
    paint_pane_layers(input, mark, env);
  }
  int top = -1, bottom = -1;
  for (int r = 0; r < rows.rows; ++r) {
    const auto row = rows.marked.begin() + static_cast<std::ptrdiff_t>(r) * rows.cols;
    if (std::find(row, row + rows.cols, std::uint8_t{1}) == row + rows.cols) continue;
    if (top < 0) top = r * Tiles::kH;
    bottom = std::min((r + 1) * Tiles::kH, kept_.height());
  }
  if (top < 0) return {0, 0};
  return {top, bottom};
}

void KeptFrame::paint_panes(const ChartPaintInput& input, const PaintEnv& env) {
  // Kept without the pane rows held, or the panes now reach rows that are not held: all is
  // kept anew (the kept layers read no pointer field, so they come out the same).
  const auto [top, bottom] = band_ ? pane_rows(input, env) : std::pair{0, 1};
  if (!band_ || (bottom > top && (base_.isNull() || top < band_top_ || bottom > band_top_ + base_.height()))) {
    keep(input, env, kept_.size(), background_);
    return;
  }
  // Every pane shape painted since the keep lay in the held rows: they are the kept layers'
  // pixels again, and the pane layers go over them.
  if (!base_.isNull()) {
    const auto bytes = static_cast<std::size_t>(base_.bytesPerLine());
    uchar* to = kept_.bits();
    for (int y = 0; y < base_.height(); ++y)
      std::memcpy(to + static_cast<qsizetype>(band_top_ + y) * kept_.bytesPerLine(), base_.constScanLine(y), bytes);
  }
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
  tiles_only_ = untouched;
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
    QImage& scratch = scratch_at_least(kept_.size());
    {
      QPainter painter(&scratch);
      QPainterSink sink(painter);
      now_.reset(kept_.size());
      TileSink mark(sink, now_, TileSink::Mode::Mark);
      paint_pointer_reading_shapes(input, mark, env);
      std::swap(tiles_, now_);  // tiles_: this frame's; now_: the last frame's, then both
      for (std::size_t i = 0; i < now_.marked.size(); ++i) now_.marked[i] |= tiles_.marked[i];
      copy_tiles(kept_, scratch, now_);
      TileSink cull(sink, now_, TileSink::Mode::Cull);
      paint_pointer_layers(input, cull, env);
    }
    copy_tiles(scratch, target, now_);
  }
  target_key_ = target.cacheKey();
  kept_key_ = kept_.cacheKey();
  return true;
}

}  // namespace quillmarch::kline_render
