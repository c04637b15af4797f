// The crosshair-only repaint: the kept layers' pixels are copied, not repainted, and only
// where the pointer layers painted over them the frame before.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include <QPainter>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "clock_repaint.hpp"
#include "layers.hpp"
#include "paint_over.hpp"

namespace quillmarch::kline_render {
namespace {

namespace cr = clock_repaint;

// Makes target a copy of source (a chart_image()), into target's own buffer when it has the
// same shape and is not shared (a plain copy of the bytes, no format conversion); otherwise into
// a new chart_image(), whose rows are as long as the source's, so that the next frame finds
// target of the same shape again.
void copy_pixels(const QImage& source, QImage& target) {
  const auto same_shape = [&] {
    return target.size() == source.size() && target.format() == source.format() &&
           target.bytesPerLine() == source.bytesPerLine() && target.isDetached();
  };
  if (!same_shape()) target = chart_image(source.size());
  if (same_shape())
    std::memcpy(target.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
  else
    target = source.copy();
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
    if (hit(cr::rect_box(r))) inner_.rect(r, c, radius);
  }
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override {
    bool any = false;
    for (std::size_t i = 1; i < pts.size() && !any; ++i) any = hit(cr::segment_box(pts[i - 1], pts[i], width));
    if (any) inner_.stroke(pts, c, width, dash);
  }
  void do_fill(std::span<const PointF> pts, Colour c) override {
    if (hit(cr::fill_box(pts.data(), pts.size()))) inner_.fill(pts, c);
  }
  void do_text(std::string_view s, Colour c, float x, float y, float size) override {
    if (hit(cr::text_box(x, y, inner_.measure(s, size), size))) inner_.text(s, c, x, y, size);
  }
  void do_hatch(RectF r, Colour c, float line_width, float period) override {
    if (hit(cr::hatch_box(r, line_width))) inner_.hatch(r, c, line_width, period);
  }

 private:
  // Marking: marks the box and says no; culling: whether the box meets a marked row.
  bool hit(const cr::Box& b) {
    if (mode_ == Mode::Cull) return tiles_.touches(b.x0, b.y0, b.x1, b.y1);
    tiles_.mark(b.x0, b.y0, b.x1, b.y1);
    return false;
  }

  PaintSink& inner_;
  KeptFrame::Tiles& tiles_;
  Mode mode_;
};

// Copies the marked pixel rows of one image into another at the same places, over a run of
// neighbouring tiles with the same rows marked at a time. The tiles cover the smaller of the
// two images; the other may be larger. Row y of the source image holds row from_top + y of the
// picture (a band of it).
void copy_tiles(const QImage& from_image, QImage& to_image, const KeptFrame::Tiles& tiles, int from_top = 0) {
  using Tiles = KeptFrame::Tiles;
  const int w = std::min(from_image.width(), to_image.width());
  const int h = std::min(from_top + from_image.height(), to_image.height());
  const qsizetype from_line = from_image.bytesPerLine(), to_line = to_image.bytesPerLine();
  const uchar* from = from_image.constBits();
  uchar* to = to_image.bits();
  for (int r = 0; r < tiles.rows; ++r) {
    const std::uint8_t* marked =
        tiles.marked.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(tiles.cols);
    for (int c = 0; c < tiles.cols;) {
      const std::uint8_t bits = marked[c];
      if (!bits) {
        ++c;
        continue;
      }
      int e = c;
      while (e < tiles.cols && marked[e] == bits) ++e;
      const int x0 = c * Tiles::kW, x1 = std::min(e * Tiles::kW, w);
      const auto bytes = static_cast<std::size_t>(x1 - x0) * 4;
      const qsizetype x = static_cast<qsizetype>(x0) * 4;
      for (int k = 0; k < Tiles::kH; ++k) {
        const int y = r * Tiles::kH + k;
        if (!(bits >> k & 1) || y < from_top || y >= h) continue;
        std::memcpy(to + y * to_line + x, from + (y - from_top) * from_line + x, bytes);
      }
      c = e;
    }
  }
}

// Copies the marked pixels of one image into another at the same places, a run of marked
// columns of a row at a time. Row y of the source image holds row from_top + y of the marks
// (a band of them); rows outside it are left alone.
// Copies the marked pixels (image row y) from row y - from_top of from_image to row y - to_top
// of to_image, where both rows exist.
void copy_marked(const QImage& from_image, QImage& to_image, const cr::PixelMarks& marks, int from_top = 0,
                 int to_top = 0) {
  const int w = std::min({from_image.width(), to_image.width(), marks.width()});
  const int top = std::max(from_top, to_top);
  const int h = std::min(from_top + from_image.height(), to_top + to_image.height());
  const uchar* from = from_image.constBits();
  uchar* to = to_image.bits();
  const qsizetype from_line = from_image.bytesPerLine(), to_line = to_image.bytesPerLine();
  for (const int y : marks.rows()) {
    if (y < top || y >= h) continue;
    const std::uint64_t* bits = marks.row(y);
    uchar* to_row = to + (y - to_top) * to_line;
    const uchar* from_row = from + (y - from_top) * from_line;
    for (int x = 0; x < w;) {
      // The next marked column from x, then the end of its run.
      const auto word = static_cast<std::size_t>(x / 64);
      const std::uint64_t ahead = bits[word] >> (x % 64);
      if (!ahead) {
        x = static_cast<int>(word + 1) * 64;
        continue;
      }
      x += std::countr_zero(ahead);
      int end = x;
      while (end < w) {
        const int in_word = 64 - end % 64;
        const std::uint64_t unmarked = ~(bits[static_cast<std::size_t>(end / 64)] >> (end % 64));
        const int n = std::min(std::countr_zero(unmarked), in_word);
        end += n;
        if (n < in_word) break;
      }
      end = std::min(end, w);
      std::memcpy(to_row + static_cast<qsizetype>(x) * 4, from_row + static_cast<qsizetype>(x) * 4,
                  static_cast<std::size_t>(end - x) * 4);
      x = end;
    }
  }
}

// The pixel marks of the clock's moves: held only within a move, so every KeptFrame of a
// thread shares them.
thread_local cr::PixelMarks t_clock_marks;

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

// The env with its clock read once: a frame's key, pane layers and stored key all see the same
// instant.
PaintEnv clock_read_once(const PaintEnv& env) {
  PaintEnv once = env;
  if (env.now_ms) once.now_ms = [now = env.now_ms()] { return now; };
  return once;
}

// The expanded volume panes.
int volume_panes(const ChartPaintInput& input) {
  const kline_layout::PaneLayout layout = kline_layout::compute(input.panes, input.bounds.h);
  int n = 0;
  for (std::size_t k = 0; k < std::min(input.panes.size(), layout.panes.size()); ++k)
    n += layout.panes[k].expanded && layout.panes[k].kind == kline_layout::SubPaneKind::Volume;
  return n;
}

// Exactly one expanded volume pane: the shapes reading the clock are one run of the pane
// layers' shapes, so comparing them in order compares their places among the rest.
bool one_clock_pane(const ChartPaintInput& input) { return volume_panes(input) == 1; }

}  // namespace

struct KeptFrame::ClockShapes {
  cr::ShapeList kept, now;  // as kept_ holds them; under the clock of this paint
  Tiles differ;
  bool valid = false;
  std::optional<double> median;  // the kept bars' volume_median() (none: no volume pane)
};

// The kept and pane layers' shapes as kept_ holds them, for keep_changes(); the pane layers'
// only while none of them reads the clock (otherwise they are painted again whole).
struct KeptFrame::KeptShapes {
  cr::ShapeList kept, now;
  cr::ShapeList panes, panes_now;
  // The pointer layers' shapes at the last keep: those that do not read the pointer (the book's
  // depth, the trade bubbles) change only with the input, and where they did, paint() makes
  // the tiles again as it does the pointer's.
  cr::ShapeList pointer, pointer_now;
  cr::PixelMarks pointer_marks;
  Tiles changed;
  bool valid = false;
};

KeptFrame::KeptFrame() : clock_(std::make_unique<ClockShapes>()), shapes_(std::make_unique<KeptShapes>()) {}
KeptFrame::~KeptFrame() { clear(); }

std::optional<QRegion> KeptFrame::changed() const {
  if (!tiles_only_ || kept_.isNull()) return std::nullopt;
  // One rectangle per run of marked tiles in a row, over the rows marked in any of them (the
  // others in between hold the pixels already on screen): a rectangle per run of equal marks
  // would be exact, but would split a row's run wherever two tiles' marks differ. QRegion
  // joins the rows.
  std::vector<QRect> rects;
  const int w = kept_.width(), h = kept_.height();
  for (int r = 0; r < now_.rows; ++r) {
    const std::uint8_t* marked = now_.marked.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(now_.cols);
    for (int c = 0; c < now_.cols;) {
      if (!marked[c]) {
        ++c;
        continue;
      }
      std::uint8_t bits = 0;
      int e = c;
      while (e < now_.cols && marked[e]) bits |= marked[e++];
      const int x0 = c * Tiles::kW, y0 = r * Tiles::kH + std::countr_zero(bits);
      const int y1 = std::min(r * Tiles::kH + Tiles::kH - std::countl_zero(bits), h);
      if (y1 > y0) rects.emplace_back(x0, y0, std::min(e * Tiles::kW, w) - x0, y1 - y0);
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
  clock_->median.reset();
  target_key_ = 0;
  ++kept_gen_;
  clock_->valid = false;
  clock_->kept.clear();
  clock_->now.clear();
  shapes_->valid = false;
  any_moved_ = false;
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

namespace {

// The bits of a tile's pixel rows first..last (0 <= first <= last < kH).
std::uint8_t row_bits(int first, int last) {
  return static_cast<std::uint8_t>((0xFFu >> (KeptFrame::Tiles::kH - 1 - last)) & (0xFFu << first));
}

// The pixel rows [first, last] a box from y0 to y1 meets within `rows` tile rows (first > last:
// none).
std::pair<int, int> pixel_span(float y0, float y1, int rows) {
  using Tiles = KeptFrame::Tiles;
  // Compared as floats first: a shape's bounds may lie far outside the image.
  if (!(y1 >= 0 && y0 < static_cast<float>(rows * Tiles::kH))) return {0, -1};
  return {static_cast<int>(std::max(y0, 0.f)), std::min(static_cast<int>(std::min(y1, 1e9f)), rows * Tiles::kH - 1)};
}

}  // namespace

std::pair<int, int> KeptFrame::Tiles::columns(float x0, float x1) const {
  // Compared as floats first: a shape's bounds may lie far outside the image.
  if (!(x1 >= 0 && x0 < static_cast<float>(cols * kW))) return {0, -1};
  return {static_cast<int>(std::max(x0, 0.f)) / kW, std::min(static_cast<int>(std::min(x1, 1e9f)) / kW, cols - 1)};
}

void KeptFrame::Tiles::mark(float x0, float y0, float x1, float y1) {
  const auto [y_first, y_last] = pixel_span(y0, y1, rows);
  if (y_first > y_last) return;
  const auto [c0, c1] = columns(x0, x1);
  for (int r = y_first / kH; r <= y_last / kH; ++r) {
    const std::uint8_t bits = row_bits(r == y_first / kH ? y_first % kH : 0, r == y_last / kH ? y_last % kH : kH - 1);
    std::uint8_t* row = marked.data() + static_cast<std::ptrdiff_t>(r) * cols;
    for (int c = c0; c <= c1; ++c) row[c] |= bits;
  }
}

bool KeptFrame::Tiles::any() const {
  return std::any_of(marked.begin(), marked.end(), [](std::uint8_t m) { return m != 0; });
}

std::pair<int, int> KeptFrame::Tiles::pixel_rows() const {
  int top = -1, bottom = -1;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* row = marked.data() + static_cast<std::ptrdiff_t>(r) * cols;
    std::uint8_t bits = 0;
    for (int c = 0; c < cols; ++c) bits |= row[c];
    if (!bits) continue;
    if (top < 0) top = r * kH + std::countr_zero(bits);
    bottom = r * kH + kH - std::countl_zero(bits);
  }
  if (top < 0) return {0, 0};
  return {top, bottom};
}

bool KeptFrame::Tiles::touches(float x0, float y0, float x1, float y1) const {
  const auto [y_first, y_last] = pixel_span(y0, y1, rows);
  if (y_first > y_last) return false;
  const auto [c0, c1] = columns(x0, x1);
  for (int r = y_first / kH; r <= y_last / kH; ++r) {
    const std::uint8_t bits = row_bits(r == y_first / kH ? y_first % kH : 0, r == y_last / kH ? y_last % kH : kH - 1);
    const std::uint8_t* row = marked.data() + static_cast<std::ptrdiff_t>(r) * cols;
    for (int c = c0; c <= c1; ++c)
      if (row[c] & bits) return true;
  }
  return false;
}

void KeptFrame::keep(const ChartPaintInput& input, const PaintEnv& any_env, QSize size, QColor background) {
  const PaintEnv env = clock_read_once(any_env);
  // The volume pane's median depends on the bars alone, which stay as kept until the next
  // keep: worked out here once instead of twice on each move the clock makes.
  clock_->median = std::nullopt;
  if (!input.bars.empty() && volume_panes(input) > 0) clock_->median = volume_median(input.bars);
  background_ = background;
  ++kept_gen_;
  shapes_->valid = false;
  moved_.reset(size);
  any_moved_ = false;
  // The last kept image's buffer is painted over when nobody else holds it: a new one of a few
  // megabytes costs its page faults on every full repaint (a pan or zoom repaints in full).
  if (kept_.size() != size || kept_.format() != QImage::Format_ARGB32_Premultiplied || !kept_.isDetached())
    kept_ = chart_image(size);
  // Made (and its pages touched) here rather than on the pointer moves, which should cost only
  // their paint.
  if (!holds_scratch_) {
    holds_scratch_ = true;
    ++t_scratch.users;
  }
  scratch_at_least(size);
  paint_over(kept_, background, input, env, LayersOver::Kept);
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
  {
    QPainter painter(&kept_);
    QPainterSink sink(painter);
    paint_pane_layers(input, sink, env, clock_->median);
  }
  record_clock_shapes(input, env);
}

void KeptFrame::record_kept_shapes(const ChartPaintInput& input, const PaintEnv& env) {
  KeptShapes& shapes = *shapes_;
  QPainter painter(&kept_);
  QPainterSink measurer(painter);  // for the texts' widths only
  {
    cr::ShapeLog log(measurer, shapes.kept);
    paint_kept_layers(input, log, env);
  }
  shapes.panes.clear();
  if (!band_) {
    cr::ShapeLog log(measurer, shapes.panes);
    paint_pane_layers(input, log, env, clock_->median);
  }
  {
    cr::ShapeLog log(measurer, shapes.pointer);
    paint_pointer_layers(input, log, env);
  }
  shapes.valid = true;
}

bool KeptFrame::keep_changes(const ChartPaintInput& input, const PaintEnv& any_env, QSize size, QColor background) {
  const PaintEnv env = clock_read_once(any_env);
  KeptShapes& shapes = *shapes_;
  const bool reads_clock = pane_clock_key(input, env).has_value();
  if (!shapes.valid || kept_.isNull() || kept_.size() != size || background != background_ || reads_clock != band_ ||
      !kept_.isDetached()) {
    keep(input, env, size, background);
    record_kept_shapes(input, env);
    return false;
  }
  std::optional<double> median;
  if (!input.bars.empty() && volume_panes(input) > 0) median = volume_median(input.bars);
  // Each shape compared with the kept one at its place as it is recorded (see clock_repaint.hpp).
  cr::PixelMarks& marks = t_clock_marks;
  marks.reset(size);
  {
    QPainter painter(&kept_);
    QPainterSink measurer(painter);
    {
      cr::ShapeLog log(measurer, shapes.now, shapes.kept, marks, size);
      paint_kept_layers(input, log, env);
      log.finish();
    }
    shapes.panes_now.clear();
    if (!band_) {
      cr::ShapeLog log(measurer, shapes.panes_now, shapes.panes, marks, size);
      paint_pane_layers(input, log, env, median);
      log.finish();
    }
    shapes.pointer_marks.reset(size);
    cr::ShapeLog log(measurer, shapes.pointer_now, shapes.pointer, shapes.pointer_marks, size);
    paint_pointer_layers(input, log, env);
    log.finish();
  }
  std::swap(shapes.pointer, shapes.pointer_now);
  std::size_t marked = 0;
  for (const int y : marks.rows())
    for (std::size_t w = 0; w < marks.words(); ++w) marked += static_cast<std::size_t>(std::popcount(marks.row(y)[w]));
  // Past a third of the image, blending its shapes again over the marked pixels alone costs
  // about what painting them all does.
  if (marked * 3 > static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height())) {
    keep(input, env, size, background);
    std::swap(shapes.kept, shapes.now);
    std::swap(shapes.panes, shapes.panes_now);
    shapes.valid = true;
    return false;
  }
  clock_->median = median;
  std::swap(shapes.kept, shapes.now);
  std::swap(shapes.panes, shapes.panes_now);
  if (marked > 0) {
    Tiles& changed = shapes.changed;
    changed.reset(size);
    marks.to_tiles(changed);
    // The marked pixels made from the background up in the scratch image, with every shape of
    // the layers reaching them, then copied into the kept image (and the held pane rows).
    QImage& scratch = scratch_at_least(size);
    {
      QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
      fill_background(one, background);
      const std::uint32_t bg = *reinterpret_cast<const std::uint32_t*>(one.constBits());
      const int w = std::min(scratch.width(), size.width());
      for (const int y : marks.rows()) {
        auto* row = reinterpret_cast<std::uint32_t*>(scratch.scanLine(y));
        const std::uint64_t* bits = marks.row(y);
        for (std::size_t k = 0; k < marks.words(); ++k)
          for (std::uint64_t b = bits[k]; b; b &= b - 1) {
            const int x = static_cast<int>(k * 64) + std::countr_zero(b);
            if (x < w) row[x] = bg;
          }
      }
    }
    {
      QPainter painter(&scratch);
      QPainterSink sink(painter);
      cr::TileClipSink clip(sink, changed, marks);
      paint_kept_layers(input, clip, env);
      if (!band_) paint_pane_layers(input, clip, env, median);
    }
    copy_marked(scratch, kept_, marks);
    if (band_ && !base_.isNull()) copy_marked(scratch, base_, marks, 0, band_top_);
    if (!band_) {
      for (std::size_t i = 0; i < changed.marked.size(); ++i) moved_.marked[i] |= changed.marked[i];
      any_moved_ = true;
    }
  }
  if (!band_ && !shapes.pointer_marks.rows().empty()) {
    Tiles& changed = shapes.changed;
    changed.reset(size);
    shapes.pointer_marks.to_tiles(changed);
    for (std::size_t i = 0; i < changed.marked.size(); ++i) moved_.marked[i] |= changed.marked[i];
    any_moved_ = true;
  }
  // While the panes read the clock they go again whole over the kept layers' rows held for them
  // (and the next paint() makes the whole frame).
  if (band_) paint_panes(input, env);
  if (!shapes_->valid) record_kept_shapes(input, env);  // paint_panes kept the whole frame
  return true;
}

void KeptFrame::record_clock_shapes(const ChartPaintInput& input, const PaintEnv& env) {
  clock_->valid = band_ && one_clock_pane(input);
  if (!clock_->valid) return;
  QPainter painter(&kept_);
  QPainterSink measurer(painter);  // for the texts' widths only
  cr::ShapeLog log(measurer, clock_->kept);
  paint_clock_reading_shapes(input, log, env, clock_->median);
}

void KeptFrame::move_panes_with_clock(const ChartPaintInput& input, const PaintEnv& env) {
  if (!clock_->valid) {
    paint_panes(input, env);
    return;
  }
  Tiles& differ = clock_->differ;
  cr::PixelMarks& marks = t_clock_marks;
  marks.reset(kept_.size());
  {
    QPainter painter(&kept_);
    QPainterSink measurer(painter);
    cr::ShapeLog log(measurer, clock_->now, clock_->kept, marks, kept_.size());
    paint_clock_reading_shapes(input, log, env, clock_->median);
    log.finish();
  }
  differ.reset(kept_.size());
  marks.to_tiles(differ);
  const auto [top, rows_end] = marks.row_span();
  const int bottom = std::min(rows_end, kept_.height());
  if (bottom > top && (base_.isNull() || top < band_top_ || bottom > band_top_ + base_.height())) {
    // The clock moved shapes into rows whose kept pixels are not held.
    paint_panes(input, env);
    return;
  }
  key_ = pane_clock_key(input, env);
  std::swap(clock_->kept, clock_->now);
  if (bottom <= top) return;  // the same pixels
  // The differing pixels are made in the scratch image from the kept layers' pixels with every
  // pane shape that reaches them, then copied into the kept image; the next frame on screen
  // takes their tiles with the pointer's.
  QImage& scratch = scratch_at_least(kept_.size());
  copy_marked(base_, scratch, marks, band_top_);
  {
    QPainter painter(&scratch);
    QPainterSink sink(painter);
    cr::TileClipSink clip(sink, differ, marks);
    paint_pane_layers(input, clip, env, clock_->median);
  }
  copy_marked(scratch, kept_, marks);
  for (std::size_t i = 0; i < differ.marked.size(); ++i) moved_.marked[i] |= differ.marked[i];
  any_moved_ = true;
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
    paint_pane_layers(input, mark, env, clock_->median);
  }
  // Whole tile rows: a shape the clock moves a row or two past the rows it had still finds its
  // kept pixels held.
  const auto [first, end] = rows.pixel_rows();
  const int top = first / Tiles::kH * Tiles::kH;
  const int bottom = std::min((end + Tiles::kH - 1) / Tiles::kH * Tiles::kH, kept_.height());
  if (bottom <= top) return {0, 0};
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
    paint_pane_layers(input, sink, env, clock_->median);
  }
  key_ = pane_clock_key(input, env);
  ++kept_gen_;
  record_clock_shapes(input, env);
}

bool KeptFrame::paint(const ChartPaintInput& input, const PaintEnv& any_env, QImage& target) {
  if (kept_.isNull()) return false;
  const frame_hud::PaintTimer timer("kline");
  const PaintEnv env = clock_read_once(any_env);
  // The clock moved the live volume projection: the pane layers are redone where it shows.
  if (pane_clock_key(input, env) != key_) move_panes_with_clock(input, env);
  // When target still holds this object's last frame over the same kept pixels (nothing has
  // written to it since: a write changes its cache key), it differs from this frame only where
  // the shapes reading the pointer were painted then or are painted now; otherwise the whole
  // image is made.
  const bool untouched = !target.isNull() && target.cacheKey() == target_key_ && kept_gen_ == target_gen_ &&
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
      if (any_moved_)
        for (std::size_t i = 0; i < now_.marked.size(); ++i) now_.marked[i] |= moved_.marked[i];
      copy_tiles(kept_, scratch, now_);
      TileSink cull(sink, now_, TileSink::Mode::Cull);
      paint_pointer_layers(input, cull, env);
    }
    copy_tiles(scratch, target, now_);
  }
  if (any_moved_) std::fill(moved_.marked.begin(), moved_.marked.end(), std::uint8_t{0});
  any_moved_ = false;
  target_key_ = target.cacheKey();
  target_gen_ = kept_gen_;
  return true;
}

}  // namespace quillmarch::kline_render
