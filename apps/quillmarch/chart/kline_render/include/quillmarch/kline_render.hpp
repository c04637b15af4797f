#pragma once
// The candlestick chart painter. A frame is painted through a small sink (rectangles,
// stroked and filled paths, measured texts), so the layers are tested against a recording
// sink and drawn on screen through the QPainter sink of kline_render_qt.hpp. The painter
// keeps no state between frames.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_render_input.hpp>
#include <ui_geometry/hsla.hpp>

namespace quillmarch::kline_render {

using Colour = ui_geometry::Hsla;

// The colour with its alpha multiplied by k.
constexpr Colour at(Colour c, float k) { return {c.h, c.s, c.l, c.a * k}; }
inline constexpr Colour kWhite{0, 0, 1, 1};

// The standard RGB-to-HSL conversion of a skin colour's bytes.
Colour hsla_of_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Coordinates beyond this distance from the origin never reach a sink's device: shapes with a
// non-finite coordinate are dropped and the rest are clipped to the band.
inline constexpr float kGuardBand = 100'000.f;

// One of a run of filled rectangles: its colour is an index into the run's palette.
struct PaletteRect {
  RectF r;
  std::uint32_t colour = 0;
};

// One of a run of filled triangles: its colour is an index into the run's palette.
struct PaletteTriangle {
  std::array<PointF, 3> pts;
  std::uint32_t colour = 0;
};

// Where a frame goes. The public calls check their coordinates first (see kGuardBand) and
// hand the device only finite, bounded shapes.
class PaintSink {
 public:
  virtual ~PaintSink() = default;
  // A filled rectangle; radius > 0 rounds all four corners.
  void rect(RectF r, Colour c, float radius = 0);
  // Filled square-cornered rectangles, in order, each in palette[colour]: the same as rect() of
  // each, one call for the thousands a layer draws in a row. One whose colour index lies past
  // the palette is dropped.
  void rects(std::span<const PaletteRect> rs, std::span<const Colour> palette);
  // An open polyline of the given width; dash lengths alternate on/off, in pixels.
  void stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash = {});
  // A filled closed polygon.
  void fill(std::span<const PointF> pts, Colour c);
  // Filled triangles, in order, each in palette[colour]: the same as fill() of each, one call
  // for the thousands of markers a layer draws in a row. One whose colour index lies past the
  // palette is dropped.
  void triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette);
  // One line of text with its line box's top-left at (x, y); size is font size and line height.
  void text(std::string_view s, Colour c, float x, float y, float size);
  // The shaped width of one line of text at the size.
  virtual float measure(std::string_view s, float size) = 0;
  // The rectangle filled with parallel diagonal lines (rising to the right) of line_width,
  // one every `period` pixels along x, clipped to the rectangle. The lines keep one phase over
  // the whole device, so adjacent hatched rectangles of the same look join seamlessly.
  void hatch(RectF r, Colour c, float line_width, float period);

 protected:
  virtual void do_rect(RectF r, Colour c, float radius) = 0;
  // Rectangles as do_rect() takes them (radius 0), their colour indexes within the palette;
  // by default do_rect() of each.
  virtual void do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette);
  virtual void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) = 0;
  virtual void do_fill(std::span<const PointF> pts, Colour c) = 0;
  // Triangles as do_fill() takes them, their colour indexes within the palette; by default
  // do_fill() of each.
  virtual void do_triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette);
  virtual void do_text(std::string_view s, Colour c, float x, float y, float size) = 0;
  virtual void do_hatch(RectF r, Colour c, float line_width, float period) = 0;

 private:
  std::vector<PointF> scratch_;
  std::vector<std::size_t> run_ends_;
  std::vector<PaletteRect> rect_scratch_;
  std::vector<PaletteTriangle> triangle_scratch_;
};

// Gathers a layer's rectangles (RectRun) or triangles (TriangleRun) for PaintSink::rects() or
// triangles(), a few hundred at a time, handing them on in order when full and at flush().
// Flush before drawing anything else through the sink; the destructor flushes what is left.
// The palette must outlive the run.
template <class Shape, class Item, void (PaintSink::*Send)(std::span<const Item>, std::span<const Colour>)>
class PaletteRun {
 public:
  PaletteRun(PaintSink& sink, std::span<const Colour> palette) : sink_(sink), palette_(palette) {}
  ~PaletteRun() { flush(); }
  PaletteRun(const PaletteRun&) = delete;
  PaletteRun& operator=(const PaletteRun&) = delete;
  void add(const Shape& shape, std::uint32_t colour) {
    held_[n_++] = Item{shape, colour};
    if (n_ == held_.size()) flush();
  }
  void flush() {
    if (n_ > 0) (sink_.*Send)(std::span<const Item>(held_.data(), n_), palette_);
    n_ = 0;
  }

 private:
  PaintSink& sink_;
  std::span<const Colour> palette_;
  std::size_t n_ = 0;
  std::array<Item, 256> held_;
};
using RectRun = PaletteRun<RectF, PaletteRect, &PaintSink::rects>;
using TriangleRun = PaletteRun<std::array<PointF, 3>, PaletteTriangle, &PaintSink::triangles>;

// A sink that records every call, for tests. Text widths are estimated (medium scale scaled to
// the size), so layouts are reproducible without fonts.
class RecordingSink final : public PaintSink {
 public:
  enum class Kind : std::uint8_t { Rect, Stroke, Fill, Text, Hatch };
  struct Op {
    Kind kind = Kind::Rect;
    Colour colour;
    RectF rect;  // Rect: the rectangle; Text: x, y of the line box and w = measured width
    float radius = 0;
    float width = 0;  // Stroke width; Text: size
    std::vector<float> dash;
    std::vector<PointF> pts;
    std::string text;
    float period = 0;  // Hatch: line spacing (width holds the line width)
  };
  std::vector<Op> ops;

  float measure(std::string_view s, float size) override;
  std::vector<const Op*> texts() const;
  const Op* find_text(std::string_view s) const;

 protected:
  void do_rect(RectF r, Colour c, float radius) override;
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override;
  void do_fill(std::span<const PointF> pts, Colour c) override;
  void do_text(std::string_view s, Colour c, float x, float y, float size) override;
  void do_hatch(RectF r, Colour c, float line_width, float period) override;
};

// The skin's colour roles, read once at frame start.
struct SkinColours {
  Colour text, muted, up, down, gold, line, panel_bg, app_bg, accent;
  std::array<Colour, 6> series{};
};

// What a frame reads besides its input; tests inject their own.
struct PaintEnv {
  SkinColours colours;
  std::function<std::string(std::string_view key)> text;  // catalogue lookup
  std::function<std::int64_t()> now_ms;                   // wall clock, for projections
};

// The current skin's colours, the catalogue and the wall clock (main thread).
PaintEnv current_env();
SkinColours skin_colours(std::size_t skin_index);

// ---- text and line primitives ------------------------------------------------------------

// Each line of the text (split at '\n') at (x, y + i * size).
void paint_label(PaintSink& sink, std::string_view text, Colour c, float x, float y, float size);
// Each line ends at x_right.
void paint_label_right(PaintSink& sink, std::string_view text, Colour c, float x_right, float y, float size);
// Each line starts at x_left + max(box_width - line width, 0) / 2.
void paint_label_centered(PaintSink& sink, std::string_view text, Colour c, float x_left, float y, float box_width,
                          float size);
// "<size> · $<notional>" in compact numbers, right-aligned at (x - 4, y - 4.5), size 9.
void paint_depth_label(PaintSink& sink, Colour c, double notional, double size_value, float x, float y);
// One stroked path through the points; fewer than 2 points paint nothing. The list is
// consumed either way.
void paint_line_strip(PaintSink& sink, std::vector<PointF>&& points, Colour c, float width);

struct ClipRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
// Liang-Barsky: the part of the segment inside the rectangle, or none.
std::optional<std::array<PointF, 2>> clip_segment(const ClipRect& clip, PointF a, PointF b);
// The parts of an open polyline inside the rectangle, each segment cut by clip_segment: parts
// that stay connected form one run. The runs' points go to `out` one after the other, and
// `ends` gets the end of each run in `out` (runs of fewer than 2 points are left out). Both
// lists are cleared first.
void clip_polyline(const ClipRect& clip, std::span<const PointF> pts, std::vector<PointF>& out,
                   std::vector<std::size_t>& ends);
// Strokes the visible part of the segment, shifted by (dx, dy).
void paint_clipped_seg(PaintSink& sink, const ClipRect& clip, Colour c, float x1, float y1, float x2, float y2,
                       float dx, float dy, float width);
// A 1-pixel horizontal rule centred on y.
void hline(PaintSink& sink, Colour c, float x1, float x2, float y);
// 0 up, 1 down, 2 gold, 3 up at 0.7, 4 and above down at 0.7.
Colour ray_color(const SkinColours& colours, std::uint8_t kind);

// Box-sizing width estimates: per character below 128 / per other character.
enum class WidthScale : std::uint8_t { Small, Medium, Large };  // 4.95/9, 5.5/10, 6.05/11
float text_width_estimate(std::string_view text, WidthScale scale);

// ---- the frame ------------------------------------------------------------------------------

struct ChartGeometry {
  float ox = 0, oy = 0, w = 0, h = 0;
  float plot_left = 0, plot_w = 1, plot_right = 0;
  kline_layout::PaneLayout layout;
  float main_top = 0, main_h = 1, axis_top = 0;
  double span = 1, top_price = 0, bottom_price = 0;
  float spacing = 1, body_w = 1;
  std::int64_t interval_ms = 60'000;
  std::uint32_t rows = 3;

  // In line: the layers ask these for every bar.
  float y_of(double price) const {
    return static_cast<float>(static_cast<double>(oy) + (6.0 + main_h * (top_price - price) / span));
  }
  float bar_left(std::size_t i, float frac) const { return plot_left + spacing * (static_cast<float>(i) - frac); }
  float bar_centre(std::size_t i, float frac) const {
    return plot_left + spacing * (static_cast<float>(i) - frac + 0.5f);
  }
};
ChartGeometry chart_geometry(const ChartPaintInput& input);

// Paints one frame; an empty bar list paints nothing. The same as paint_kept_layers,
// paint_pane_layers and paint_pointer_layers in turn.
void paint_chart(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);

// The split behind the crosshair-only repaint. The kept layers (sessions and grid up to the
// last-price tags) read neither `cursor`, `hovered_bar` nor the clock. The pane layers (the
// sub-panes' headers, grid, bars, lines and axes) read no pointer field either, but the volume
// pane's live projection reads the clock; pane_clock_key is all they take from it, so equal
// keys give equal pane layers. The pointer layers are the sub-panes' readouts of the hovered
// bar, the crosshair, and everything painted over them (time axis, drawings, bubbles, depth
// overlay). A frame whose input differs from the kept one only in `cursor`, `hovered_bar` and
// the clock can therefore reuse the kept pixels, reuse the pane layers while the key holds, and
// repaint only the pointer layers.
void paint_kept_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);
void paint_pane_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);
void paint_pointer_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);
// Of the pointer layers, only the shapes that read `cursor` or `hovered_bar` (the readouts and
// the crosshair), in the same places: the rest of the pointer layers is the same for every
// pointer.
void paint_pointer_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);
std::optional<double> pane_clock_key(const ChartPaintInput& input, const PaintEnv& env);
// Of the pane layers, only what may read the clock: the content of each expanded volume pane
// (bars, projection, axes), as the pane layers paint it. The rest of the pane layers is the same
// at every clock.
void paint_clock_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);

// The canvas's paint callback: times one paint under the label "kline" for the frame-time
// overlay, with the visible bars first_index .. end_index of the two series (the caller
// guarantees first_index <= end_index <= both lengths).
void paint_frame(ChartPaintInput input, std::span<const kline_data::KlineBar> series,
                 std::span<const kline_data::KlineBar> drawn_series, std::size_t end_index, PaintSink& sink,
                 const PaintEnv& env);

}  // namespace quillmarch::kline_render
