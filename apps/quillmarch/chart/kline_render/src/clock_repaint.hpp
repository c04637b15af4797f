#pragma once
// What the clock moves in the pane layers, or a live update in any layer, found and made again
// alone (see clock_repaint.cpp, and KeptFrame::keep_changes).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render::clock_repaint {

// A tile's entry in KeptFrame::Tiles::marked holds one bit for each of its pixel rows (bit k:
// its k-th row from the top): a tile is marked when its entry is not zero. mark() sets the pixel
// rows floor(y0) to floor(y1) of a box, touches() looks at those rows, pixel_rows() gives the
// marked rows' exact extent. What the clock moves is marked to the pixel (PixelMarks), and its
// tiles are worked out from those.

// The box a shape may touch: its bounds widened for antialiasing, line width and (for texts)
// glyphs reaching past the line box. The tile repaints mark and cull with these.
struct Box {
  float x0, y0, x1, y1;
};
inline Box padded(float x0, float y0, float x1, float y1, float pad) {
  pad += 2;  // antialiased edges
  return {x0 - pad, y0 - pad, x1 + pad, y1 + pad};
}
inline Box rect_box(RectF r) { return padded(r.x, r.y, r.x + r.w, r.y + r.h, 0); }
inline Box text_box(float x, float y, float width, float size) { return padded(x, y, x + width, y + size, size); }
inline Box hatch_box(RectF r, float line_width) { return padded(r.x, r.y, r.x + r.w, r.y + r.h, line_width); }
inline Box segment_box(PointF a, PointF b, float width) {
  return padded(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), width / 2);
}
Box fill_box(const PointF* pts, std::size_t n);

// The pixels two paints of the shapes reading the clock may leave different, exactly to the
// pixel: per pixel row of the image a bitset of its columns. A live move changes the levels of
// a hundred or so bars' top pixels; marked by tiles, every bar under a marked tile row was
// blended again (5,000 on a dense chart, about a quarter of a live move), marked by pixel
// only the few under a changed pixel are. Only the rows marked since the last reset are
// cleared by the next one.
class PixelMarks {
 public:
  void reset(QSize size);
  // Columns [x0, x1) of row y, clipped to the image.
  void mark(int x0, int x1, int y);
  // What Tiles::mark marks of a box, to the pixel: rows floor(y0) to floor(y1), columns
  // floor(x0) to floor(x1), clipped to the image.
  void mark(const Box& b);
  // Whether every column of [x0, x1) (within the image) of row y is marked.
  bool all(int y, int x0, int x1) const;
  int width() const { return width_; }
  int height() const { return height_; }
  // The rows holding a mark, in no order; a row's bits, a 64-bit word per 64 columns (bit k of
  // word w: column 64 w + k).
  const std::vector<int>& rows() const { return rows_; }
  const std::uint64_t* row(int y) const { return bits_.data() + static_cast<std::size_t>(y) * words_; }
  std::size_t words() const { return words_; }
  // The first and past-the-last marked rows [top, bottom) ({0, 0}: none), as the tiles'
  // pixel_rows() gives them.
  std::pair<int, int> row_span() const {
    if (rows_.empty()) return {0, 0};
    const auto [lo, hi] = std::minmax_element(rows_.begin(), rows_.end());
    return {*lo, *hi + 1};
  }
  // Sets, in tiles reset to the same size, the pixel rows of each tile holding a marked pixel.
  void to_tiles(KeptFrame::Tiles& tiles) const;
  // The same pixels marked.
  bool same(const PixelMarks& other) const;

 private:
  std::uint64_t* row_to_mark(int y) { return bits_.data() + static_cast<std::size_t>(y) * words_; }
  void list(int y) {
    if (!listed_[static_cast<std::size_t>(y)]) listed_[static_cast<std::size_t>(y)] = 1, rows_.push_back(y);
  }
  int width_ = 0, height_ = 0;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint8_t> listed_;  // per row: in rows_
  std::vector<int> rows_;
};

// The shapes a paint handed its sink, as they reached it (guarded), in order; texts with their
// measured width.
struct ShapeList {
  enum class Kind : std::uint8_t { Rect, Stroke, Fill, Text, Hatch };
  struct Shape {
    Kind kind = Kind::Rect;
    Colour c;
    RectF r;                            // Rect, Hatch: the rectangle; Text: x, y, measured width, size
    float a = 0;                        // Rect: radius; Stroke: width; Hatch: line width
    float b = 0;                        // Hatch: period
    std::uint32_t from = 0, count = 0;  // Stroke, Fill: points; Text: bytes
    std::uint32_t dash_from = 0, dash_count = 0;
  };
  std::vector<Shape> shapes;
  std::vector<PointF> points;
  std::vector<float> dashes;
  std::string bytes;
  void clear();
};

// Records into a list; texts are measured by `measurer`. Made with the list of an earlier
// paint, it also marks what mark_differences(before, out) marks, each shape as it is recorded:
// one pass over the shapes while they are in cache, instead of a second one after the paint
// (with 5,000 bars that pass cost about as much as the recording, in cache misses).
class ShapeLog final : public PaintSink {
 public:
  ShapeLog(PaintSink& measurer, ShapeList& out) : measurer_(measurer), out_(out) { out_.clear(); }
  ShapeLog(PaintSink& measurer, ShapeList& out, const ShapeList& before, PixelMarks& marks, QSize image)
      : measurer_(measurer), out_(out), before_(&before), marks_(&marks), image_(image) {
    out_.clear();
  }
  // Comparing: marks the earlier paint's shapes past the last of this one's. Call it once the
  // paint has ended.
  void finish();
  float measure(std::string_view s, float size) override { return measurer_.measure(s, size); }

 protected:
  void do_rect(RectF r, Colour c, float radius) override;
  void do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) override;
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override;
  void do_fill(std::span<const PointF> pts, Colour c) override;
  void do_text(std::string_view s, Colour c, float x, float y, float size) override;
  void do_hatch(RectF r, Colour c, float line_width, float period) override;

 private:
  // Comparing: the shape just recorded with the earlier one at its place.
  void compared();
  PaintSink& measurer_;
  ShapeList& out_;
  const ShapeList* before_ = nullptr;
  PixelMarks* marks_ = nullptr;
  QSize image_;
};

// Marks every pixel the two paints may leave different when each is painted into an image of
// the size over the same pixels among the same other shapes: shapes are compared in order, and
// where two differ the pixels their boxes may touch are marked; of two square rectangles that
// differ only in their top or bottom edge, only the pixels there whose level the image's
// rectangle path gives differently.
void mark_differences(const ShapeList& before, const ShapeList& after, PixelMarks& marks, QSize image);

// Hands the other sink only the shapes that may touch a marked pixel: square rectangles that
// cover one, cut to the runs of marked rows they cross (each pixel of those rows gets what the
// whole rectangle gives it; pixels of those rows left unmarked may come out otherwise and are
// not to be taken), a solid line in the parts of it that reach a marked tile row (see
// do_stroke), every other shape whole when it may touch a marked tile row. `tiles` are the
// marks' to_tiles().
class TileClipSink final : public PaintSink {
 public:
  TileClipSink(PaintSink& inner, const KeptFrame::Tiles& tiles, const PixelMarks& marks);
  float measure(std::string_view s, float size) override { return inner_.measure(s, size); }

 protected:
  void do_rect(RectF r, Colour c, float radius) override;
  void do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) override;
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override;
  void do_fill(std::span<const PointF> pts, Colour c) override;
  void do_text(std::string_view s, Colour c, float x, float y, float size) override;
  void do_hatch(RectF r, Colour c, float line_width, float period) override;

 private:
  bool touches(const Box& b) const { return tiles_.touches(b.x0, b.y0, b.x1, b.y1); }
  struct Extent {
    int first = 1 << 30, last = -1;  // the first and the last marked pixel row (none: first > last)
  };
  // The first and the last marked row in the pixel columns the image's rectangle path gives a
  // square rectangle: told in line, since nearly every bar of a run covers no marked pixel.
  inline Extent marked_under(const RectF& r) const;
  // The parts of a square rectangle whose columns hold marked rows `rows` to draw, appended to
  // pieces_; false when it is to be drawn whole (its cut would not land exactly on the rows).
  bool cut(RectF r, Extent rows);
  PaintSink& inner_;
  const KeptFrame::Tiles& tiles_;
  int words_ = 1;                       // 64-bit words of a column's marked rows
  std::vector<std::uint64_t> columns_;  // per tile column, its marked pixel rows as bits
  std::vector<Extent> extents_;         // per pixel column
  int width_ = 0;
  std::vector<RectF> pieces_;
  std::vector<PaletteRect> run_;
  // A line's parts stroked on their own (do_stroke): the first and the last segment of each that
  // reaches a marked row, and the union of those segments' boxes.
  struct Part {
    std::size_t first, last;
    Box box;
  };
  std::vector<Part> parts_;
};

}  // namespace quillmarch::kline_render::clock_repaint
