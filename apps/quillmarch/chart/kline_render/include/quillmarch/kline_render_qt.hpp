#pragma once
// The chart painter's sink onto a QPainter (Qt code only).
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QSize>

#include <quillmarch/kline_render.hpp>

class QPainter;

namespace quillmarch::kline_render {

// Draws with antialiasing in the label font "Binance PLEX". Dash lengths are given in
// pixels and converted to Qt's pattern, which counts in pen widths. Fonts, their metrics and
// converted colours are made once per sink and reused for the frame. Into a premultiplied
// 32-bit image drawn untransformed (but for a translation) and unclipped, rectangles, round
// boxes, small convex polygons and wide solid lines are blended straight into the pixels, and
// a run of rectangles may be held until the next shape of another kind, flush() or the end of
// the sink: draw through the painter itself only after flush(). The painter's device, clip,
// transform, opacity and composition mode are read once, when the sink is made (which also
// turns antialiasing on): set them before making it, and change none of them, nor
// antialiasing, while it lives.
class QPainterSink final : public PaintSink {
 public:
  explicit QPainterSink(QPainter& painter);
  ~QPainterSink() override;  // flushes
  // Blends the rectangles still held.
  void flush();
  QPainterSink(const QPainterSink&) = delete;
  QPainterSink& operator=(const QPainterSink&) = delete;
  float measure(std::string_view s, float size) override;

 protected:
  void do_rect(RectF r, Colour c, float radius) override;
  void do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) override;
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override;
  void do_fill(std::span<const PointF> pts, Colour c) override;
  void do_triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette) override;
  void do_text(std::string_view s, Colour c, float x, float y, float size) override;
  void do_hatch(RectF r, Colour c, float line_width, float period) override;

 private:
  struct Cache;
  // do_rect's shapes that are not held: rounded, or drawn by the painter.
  [[gnu::noinline]] void rounded_or_through_qt(RectF r, Colour c, float radius);
  QPainter& painter_;
  std::unique_ptr<Cache> cache_;
};

// A new ARGB32-premultiplied image of the size for the chart to paint into (its pixels not yet
// set, as QImage(size, format) leaves them). Its rows start on cache lines (a QImage's own
// start 16 bytes past one, so a 16-pixel tile row or strip reads two lines where one would do),
// and a row of a whole number of eight cache lines (a 1920, 2560 or 3840 pixel wide one) is
// made one line longer: otherwise the sixteen rows of a line's tile or a bar's strip fall into
// two to four of the first-level cache's 64 sets and push one another out. A large one starts
// on a 2 MiB page, so that all of it can be moved onto such pages. On the busy 4K chart the two
// take about 2 ms off a full paint of 13-15 ms. Its pixels are any QImage's: only its
// bytesPerLine() may be longer than its width needs.
QImage chart_image(QSize size);

// Fills `img` with `colour`, byte for byte as img.fill(colour) does; a large image (a 4K one) is
// written past the processor's caches, which costs a full paint into it less. The chart's
// background goes in with this before a sink is made on the image.
void fill_background(QImage& img, const QColor& colour);

// fill_background(img, background), then paint_chart(input, sink, env) through a QPainterSink
// made on a QPainter on img: the same bytes. Into an image filled past the caches (a 4K one) at
// one device pixel a pixel, the session bands are written together with the background, each
// row once (otherwise a 4K frame's band rows are filled, read back from memory and written
// again); otherwise the image is filled and painted as above.
void paint_chart_over(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env);

// The crosshair-only repaint. keep() paints the kept and pane layers of a frame once; paint()
// then makes each following frame from a copy of those pixels with only the pointer layers
// painted over them, which gives exactly the pixels of a full paint_chart onto an image of the
// same size filled with the same background. When the clock moves the sub-panes' live volume
// projection, paint() first repaints the pane layers over the kept ones. Valid only while the
// input differs from the kept one in nothing but `cursor`, `hovered_bar` and the clock: any
// other change (bars, view, book, overlays, skin) needs keep() again. Coordinates are the
// input's, unchanged. When the target handed to paint() is the image it made last time, left
// unwritten since, only the parts where the shapes reading the pointer were or are painted are
// made again: from the kept pixels, with only the shapes of the pointer layers that reach them.
//
// The scratch image in which marked tiles are made again holds nothing from one paint to the
// next, so every KeptFrame of a thread shares one, as large as the largest of them: eight
// charts hold one scratch instead of eight. It goes once no KeptFrame of the thread keeps a
// frame. A KeptFrame is used on one thread only. Of the kept layers alone only the rows the
// pane layers may touch are held, and only while the pane layers read the clock: otherwise
// nothing paints the panes again over them. When the clock moves the projection, only the
// tiles where the shapes reading the clock come out different are made again, and the next
// frame on screen takes them as it takes the pointer's.
class KeptFrame {
 public:
  KeptFrame();
  KeptFrame(const KeptFrame&) = delete;
  KeptFrame& operator=(const KeptFrame&) = delete;
  ~KeptFrame();

  // Which tiles of the image a paint touched, and which pixel rows of each: a tile's entry in
  // `marked` holds one bit a pixel row (bit k: the tile's row k), zero for an untouched tile.
  struct Tiles {
    static constexpr int kW = 32, kH = 8;
    int cols = 0, rows = 0;
    std::vector<std::uint8_t> marked;
    void reset(QSize size);
    // Marks the pixel rows the box meets in the tiles it meets; any part outside the image is
    // ignored.
    void mark(float x0, float y0, float x1, float y1);
    // The tile columns [first, last] that mark() sets for a box from x0 to x1 (first > last:
    // none).
    std::pair<int, int> columns(float x0, float x1) const;
    // Whether any pixel row the box meets is marked in a tile it meets.
    bool touches(float x0, float y0, float x1, float y1) const;
    bool any() const;
    // The first and past-the-last marked pixel rows [top, bottom) ({0, 0}: none).
    std::pair<int, int> pixel_rows() const;
  };

  // Paints the kept and pane layers of the input onto a new image of the size filled with
  // background.
  void keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background);
  // keep() for an input that may differ from the kept one in a few shapes only (a trade or a
  // book moving the last bar, the averages' ends, the price tag): the kept and pane layers'
  // shapes are recorded and compared, each with the one at its place in the kept frame, and
  // only the pixels where they may come out different are made again, from the background up
  // with every shape reaching them; the next paint() copies only their tiles. The pixels are
  // those keep() makes. True when made so; false when it kept the whole frame instead (nothing
  // recorded yet, another size or background, the panes' clock reading started or ended, or
  // so much changed that a whole keep costs less).
  bool keep_changes(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background);
  // Makes target the kept pixels with the input's pointer layers over them, reusing target's
  // buffer when it already has the kept size and format. Times the paint under "kline" for the
  // frame-time overlay. False, and target untouched, when nothing is kept.
  bool paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target);
  // Where the last paint() changed its target, when it made only the marked tiles again (their
  // union, in image pixels, with those the clock moved); none when it made the whole image (or
  // nothing yet).
  std::optional<QRegion> changed() const;
  void clear();
  bool has_kept() const { return !kept_.isNull(); }
  const QImage& kept() const { return kept_; }

  struct ClockShapes;
  struct KeptShapes;

 private:
  void paint_panes(const ChartPaintInput& input, const PaintEnv& env);
  // The pane layers under the input's clock, made again only where the shapes reading the
  // clock differ from those kept; otherwise as paint_panes.
  void move_panes_with_clock(const ChartPaintInput& input, const PaintEnv& env);
  // Records the shapes reading the clock as kept_ now holds them (while the pane layers read it).
  void record_clock_shapes(const ChartPaintInput& input, const PaintEnv& env);
  // The rows [top, bottom) of the image the input's pane layers may touch ({0, 0}: none).
  std::pair<int, int> pane_rows(const ChartPaintInput& input, const PaintEnv& env);

  QImage base_;  // the kept layers' rows from band_top_ the panes may touch
  int band_top_ = 0;
  bool band_ = false;             // kept while the pane layers read the clock: base_ is held
  QColor background_;             // what keep() filled with
  QImage kept_;                   // base_ with the pane layers
  bool holds_scratch_ = false;    // counted among the users of the thread's shared scratch
  std::optional<double> key_;     // the pane layers' clock key
  Tiles tiles_;                   // what the last paint()'s pointer-reading shapes touched
  Tiles now_;                     // what this paint()'s touch; then the tiles made again
  qint64 target_key_ = 0;         // the cache key of the image the last paint() made
  std::uint64_t kept_gen_ = 0;    // one more each time kept_ is painted other than by tiles
  std::uint64_t target_gen_ = 0;  // kept_gen_ when the last paint() made its target
  Tiles moved_;                   // kept_'s tiles the clock made again since the last paint()
  bool any_moved_ = false;
  std::unique_ptr<ClockShapes> clock_;  // the shapes reading the clock, as kept_ holds them
  std::unique_ptr<KeptShapes> shapes_;  // the kept (and pane) layers' shapes, as kept_ holds them
  // Records shapes_ from the input kept_ now holds.
  void record_kept_shapes(const ChartPaintInput& input, const PaintEnv& env);
  bool tiles_only_ = false;  // the last paint() made only now_'s tiles again
};

}  // namespace quillmarch::kline_render
