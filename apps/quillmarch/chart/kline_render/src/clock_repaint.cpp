// Repainting only what the clock moves in the pane layers (and, the same way, what a live
// update changes in every layer: KeptFrame::keep_changes).
//
// While the volume pane projects the live bar it reads the clock, and a hover a millisecond
// after the last frame sees another projection. Painting all pane layers again for it, and
// then copying the whole frame, made a live chart's hover cost 3.9-4.6 ms (median; p99
// 5.4-6.3 ms) against 0.6-0.8 ms on one that is not live (bench/kline_canvas_bench
// WidgetHoverLive and WidgetHover). What the clock moves is little: when the projection does
// not raise the pane's scale, only its marker; when it does, the top (and bottom) row of each
// bar, by a fraction of a pixel, and then only where that changes the row's coverage level.
// So the shapes that read the clock are recorded at both clocks and compared, and only the
// pixels where they can differ are made again: marked to the pixel (with 5,000 bars whose tops
// move together, a move changes the level of a hundred or so bars' top pixels, in one or two
// rows), with every pane shape that covers one of them blended again over the kept layers'
// pixels, rectangles cut to the marked rows. Marked by tile rows instead, every bar under them
// was blended again and all of their pixels copied (about a quarter of a live move). Cutting leaves
// every pixel as the whole rectangle gives it: the image's rectangle path covers a pixel by its
// column's share times its row's, rounded to one of 255 levels, so a row covered whole by two
// rectangles of the same columns gets the same pixels from both, and a rectangle cut at a pixel
// row gives the rows it keeps what the whole one gives them. kline_render_kept_frame_test holds
// every frame made this way to a full paint at the same clock, pixel for pixel, and the marks
// to every pixel the rectangle path paints otherwise.
#include "clock_repaint.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace quillmarch::kline_render::clock_repaint {
namespace {

using Shape = ShapeList::Shape;
using Kind = ShapeList::Kind;
using Tiles = KeptFrame::Tiles;

bool same_shape(const ShapeList& la, const Shape& a, const ShapeList& lb, const Shape& b) {
  if (a.kind != b.kind || !(a.c == b.c) || a.r.x != b.r.x || a.r.y != b.r.y || a.r.w != b.r.w || a.r.h != b.r.h ||
      a.a != b.a || a.b != b.b || a.count != b.count || a.dash_count != b.dash_count)
    return false;
  switch (a.kind) {
    case Kind::Stroke:
    case Kind::Fill:
      for (std::uint32_t i = 0; i < a.count; ++i) {
        const PointF p = la.points[a.from + i], q = lb.points[b.from + i];
        if (p.x != q.x || p.y != q.y) return false;
      }
      for (std::uint32_t i = 0; i < a.dash_count; ++i)
        if (la.dashes[a.dash_from + i] != lb.dashes[b.dash_from + i]) return false;
      return true;
    case Kind::Text: return la.bytes.compare(a.from, a.count, lb.bytes, b.from, b.count) == 0;
    case Kind::Rect:
    case Kind::Hatch: return true;
  }
  return false;
}

void mark(PixelMarks& tiles, const Box& b) { tiles.mark(b); }

void mark_shape(const ShapeList& l, const Shape& s, PixelMarks& tiles) {
  switch (s.kind) {
    case Kind::Rect: mark(tiles, rect_box(s.r)); return;
    case Kind::Hatch: mark(tiles, hatch_box(s.r, s.a)); return;
    case Kind::Text: mark(tiles, text_box(s.r.x, s.r.y, s.r.w, s.r.h)); return;
    case Kind::Stroke:
      for (std::uint32_t i = 1; i < s.count; ++i)
        mark(tiles, segment_box(l.points[s.from + i - 1], l.points[s.from + i], s.a));
      return;
    case Kind::Fill: mark(tiles, fill_box(l.points.data() + s.from, s.count)); return;
  }
}

// floor() and ceil() of a coordinate that is not negative.
int floor_of(double v) { return static_cast<int>(v); }
int ceil_of(double v) {
  const int t = static_cast<int>(v);
  return t + (static_cast<double>(t) < v);
}
double share(double lo, double hi, int i) { return std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i)); }
int level(double cover) { return static_cast<int>(std::clamp(cover, 0.0, 1.0) * 255 + 0.5); }

// A square rectangle's rows as the image's rectangle path covers them: clipped to the image,
// each pixel takes the colour scaled by its column's share times its row's, rounded to the
// nearest of 255 levels.
struct Rows {
  double y0, y1;
  int iy0 = 0, iy1 = 0;
  Rows(const RectF& r, double height)
      : y0(std::max(static_cast<double>(r.y), 0.0)),
        y1(std::min(static_cast<double>(r.y) + static_cast<double>(r.h), height)) {
    if (y1 > y0) iy0 = floor_of(y0), iy1 = ceil_of(y1);
  }
  bool empty() const { return !(y1 > y0); }
  // The share of row y the rectangle covers (-1: the row is not drawn).
  double at(int y) const { return y < iy0 || y >= iy1 ? -1 : share(y0, y1, y); }
};

// Of two square rectangles over the same columns in the same colour, marks the pixels that
// come out different: only rows at an edge that moved can, and of those the ones whose share
// differs, and in them the first, middle or last columns whose level differs with it (a row
// drawn by one of the two only: all its columns). An edge that moved from p to q (clipped to
// the image) can change only rows floor(min) to ceil(max) - 1: a row above both is drawn by
// neither, one below both tops and above both bottoms is covered whole by both, and one below
// both bottoms is drawn by neither.
void mark_rows_that_differ(PixelMarks& marks, const RectF& a, const RectF& b, QSize image) {
  const double x0 = std::max(static_cast<double>(a.x), 0.0);
  const double x1 = std::min(static_cast<double>(a.x) + static_cast<double>(a.w), static_cast<double>(image.width()));
  if (!(x1 > x0)) return;  // outside the image: neither draws
  const double height = image.height();
  const Rows ra(a, height), rb(b, height);
  if (ra.empty() || rb.empty()) {
    marks.mark(rect_box(a));
    marks.mark(rect_box(b));
    return;
  }
  const int ix0 = floor_of(x0), ix1 = ceil_of(x1);
  // Marking twice marks nothing more, so a row whose columns are all marked already needs no
  // look at its levels.
  struct Span {
    int from = 0, to = 0;  // rows [from, to) still to look at
  };
  const auto rows_of = [&](double p, double q) {
    Span s;
    if (p == q) return s;
    s.from = floor_of(std::min(p, q)), s.to = ceil_of(std::max(p, q));
    while (s.from < s.to && marks.all(s.from, ix0, ix1)) ++s.from;
    while (s.to > s.from && marks.all(s.to - 1, ix0, ix1)) --s.to;
    return s;
  };
  const Span top = rows_of(ra.y0, rb.y0), bottom = rows_of(ra.y1, rb.y1);
  if (top.from == top.to && bottom.from == bottom.to) return;
  const double left = share(x0, x1, ix0), right = ix1 - 1 > ix0 ? share(x0, x1, ix1 - 1) : 0;
  for (const Span& span : {top, bottom})
    for (int y = span.from; y < span.to; ++y) {
      const double sa = ra.at(y), sb = rb.at(y);
      if (sa == sb) continue;
      if (sa < 0 || sb < 0) {
        marks.mark(ix0, ix1, y);
        continue;
      }
      // The first column's level, the middle ones', the last one's (compared one by one: built
      // as arrays and compared whole, the compiler stored them and read them back at another
      // width, a stall for every row looked at).
      if (level(left * sa) != level(left * sb)) marks.mark(ix0, ix0 + 1, y);
      if (ix1 - ix0 > 2 && level(sa) != level(sb)) marks.mark(ix0 + 1, ix1 - 1, y);
      if (ix1 - 1 > ix0 && level(right * sa) != level(right * sb)) marks.mark(ix1 - 1, ix1, y);
    }
}

// Of two square rectangles over the same columns whose bottoms are the same and whose tops lie
// in one pixel row, all in the image (a bar on a live move, its top moved by a fraction of a
// pixel): whether that row, the only one they can differ in, comes out the same, as
// mark_rows_that_differ() finds it. Told at a few operations, without marking: on a live move
// nearly every one of 5,000 bars is such a pair, and a hundred or so differ. False also when
// the pair is not of that kind.
bool top_row_alike(const RectF& a, const RectF& b, QSize image) {
  const double ta = a.y, tb = b.y;
  const double ba = ta + static_cast<double>(a.h), bb = tb + static_cast<double>(b.h);
  if (!(ba == bb && ta >= 0 && tb >= 0 && ta < ba && tb < bb && ba <= image.height())) return false;
  const int y = floor_of(ta);
  if (floor_of(tb) != y) return false;
  const double x0 = std::max(static_cast<double>(a.x), 0.0);
  const double x1 = std::min(static_cast<double>(a.x) + static_cast<double>(a.w), static_cast<double>(image.width()));
  if (!(x1 > x0)) return true;  // outside the image: neither draws
  const double row_end = std::min(ba, y + 1.0);
  const double sa = row_end - ta, sb = row_end - tb;
  const int ix0 = floor_of(x0), ix1 = ceil_of(x1);
  const double left = share(x0, x1, ix0), right = ix1 - 1 > ix0 ? share(x0, x1, ix1 - 1) : 0;
  return level(left * sa) == level(left * sb) && (ix1 - ix0 <= 2 || level(sa) == level(sb)) &&
         level(right * sa) == level(right * sb);
}

// Whether a rectangle handed to a sink at (y, h) reaches the device as exactly [top, bottom):
// the sink's guard makes its size again from the two ends in floats, and the rectangle path
// takes the bottom as y + size in doubles.
bool lands_at(float y, float h, double top, double bottom) {
  const float end = y + h;
  const float size = end - y;
  return static_cast<double>(y) == top && static_cast<double>(y) + static_cast<double>(size) == bottom;
}

// Two lines of the same look and as many points (a live update moves the averages' last
// points): a pixel of a solid line takes its cover from the segments reaching it and the joins at
// their inner points, each given by its own ends alone, so only the pixels a segment with a moved
// end reaches, where it was and where it is, may differ (a join lies within the boxes of both its
// segments). A dashed line's dashes after a moved point shift along it: every segment from the
// first moved point on.
void mark_strokes_that_differ(const ShapeList& la, const Shape& a, const ShapeList& lb, const Shape& b,
                              PixelMarks& tiles) {
  const PointF* p = la.points.data() + a.from;
  const PointF* q = lb.points.data() + b.from;
  const auto moved = [&](std::uint32_t i) { return p[i].x != q[i].x || p[i].y != q[i].y; };
  bool dashes_differ = false;
  for (std::uint32_t i = 0; i < a.dash_count; ++i)
    dashes_differ |= la.dashes[a.dash_from + i] != lb.dashes[b.dash_from + i];
  bool after = dashes_differ;  // every segment from here on
  for (std::uint32_t i = 1; i < a.count; ++i) {
    if (a.dash_count > 0 && moved(i - 1)) after = true;
    if (after || moved(i - 1) || moved(i)) {
      mark(tiles, segment_box(p[i - 1], p[i], a.a));
      mark(tiles, segment_box(q[i - 1], q[i], b.a));
    }
  }
}

// Two shapes at the same place of two paints.
void mark_difference(const ShapeList& la, const Shape& a, const ShapeList& lb, const Shape& b, PixelMarks& tiles,
                     QSize image) {
  if (same_shape(la, a, lb, b)) return;
  if (a.kind == Kind::Stroke && b.kind == Kind::Stroke && a.c == b.c && a.a == b.a && a.count == b.count &&
      a.dash_count == b.dash_count) {
    mark_strokes_that_differ(la, a, lb, b, tiles);
    return;
  }
  if (a.kind == Kind::Rect && b.kind == Kind::Rect && a.a == 0 && b.a == 0 && a.c == b.c && a.r.x == b.r.x &&
      a.r.w == b.r.w) {
    // The same columns in the same colour: only rows at an edge that moved may differ.
    mark_rows_that_differ(tiles, a.r, b.r, image);
    return;
  }
  mark_shape(la, a, tiles);
  mark_shape(lb, b, tiles);
}

}  // namespace

void PixelMarks::reset(QSize size) {
  if (size.width() != width_ || size.height() != height_) {
    width_ = std::max(size.width(), 0), height_ = std::max(size.height(), 0);
    words_ = static_cast<std::size_t>(width_ + 63) / 64;
    bits_.assign(words_ * static_cast<std::size_t>(height_), 0);
    listed_.assign(static_cast<std::size_t>(height_), 0);
    rows_.clear();
    return;
  }
  for (const int y : rows_) {
    std::fill_n(row_to_mark(y), words_, std::uint64_t{0});
    listed_[static_cast<std::size_t>(y)] = 0;
  }
  rows_.clear();
}

void PixelMarks::mark(int x0, int x1, int y) {
  x0 = std::max(x0, 0), x1 = std::min(x1, width_);
  if (x1 <= x0 || y < 0 || y >= height_) return;
  list(y);
  std::uint64_t* bits = row_to_mark(y);
  const int w0 = x0 / 64, w1 = (x1 - 1) / 64;
  const std::uint64_t first = ~std::uint64_t{0} << (x0 % 64);
  const std::uint64_t last = ~std::uint64_t{0} >> (63 - (x1 - 1) % 64);
  if (w0 == w1) {
    bits[w0] |= first & last;
    return;
  }
  bits[w0] |= first;
  for (int w = w0 + 1; w < w1; ++w) bits[w] = ~std::uint64_t{0};
  bits[w1] |= last;
}

void PixelMarks::mark(const Box& b) {
  // Compared as floats first: a shape's bounds may lie far outside the image.
  if (!(b.x1 >= 0 && b.y1 >= 0 && b.x0 < static_cast<float>(width_) && b.y0 < static_cast<float>(height_))) return;
  const int x0 = static_cast<int>(std::max(b.x0, 0.f)), x1 = static_cast<int>(std::min(b.x1, 1e9f)) + 1;
  const int y0 = static_cast<int>(std::max(b.y0, 0.f)),
            y1 = std::min(static_cast<int>(std::min(b.y1, 1e9f)), height_ - 1);
  for (int y = y0; y <= y1; ++y) mark(x0, x1, y);
}

bool PixelMarks::all(int y, int x0, int x1) const {
  if (y < 0 || y >= height_ || !listed_[static_cast<std::size_t>(y)]) return false;
  x0 = std::max(x0, 0), x1 = std::min(x1, width_);
  if (x1 <= x0) return false;
  const std::uint64_t* bits = row(y);
  const int w0 = x0 / 64, w1 = (x1 - 1) / 64;
  const std::uint64_t first = ~std::uint64_t{0} << (x0 % 64);
  const std::uint64_t last = ~std::uint64_t{0} >> (63 - (x1 - 1) % 64);
  if (w0 == w1) return (bits[w0] & first & last) == (first & last);
  if ((bits[w0] & first) != first || (bits[w1] & last) != last) return false;
  for (int w = w0 + 1; w < w1; ++w)
    if (bits[w] != ~std::uint64_t{0}) return false;
  return true;
}

void PixelMarks::to_tiles(Tiles& tiles) const {
  static_assert(64 % Tiles::kW == 0, "a word holds whole tile columns");
  constexpr int kPerWord = 64 / Tiles::kW;
  constexpr std::uint64_t kTile = (std::uint64_t{1} << Tiles::kW) - 1;
  for (const int y : rows_) {
    std::uint8_t* marked = tiles.marked.data() + static_cast<std::size_t>(y / Tiles::kH) * tiles.cols;
    const auto bit = static_cast<std::uint8_t>(1u << (y % Tiles::kH));
    const std::uint64_t* bits = row(y);
    for (std::size_t w = 0; w < words_; ++w) {
      if (!bits[w]) continue;
      for (int k = 0; k < kPerWord; ++k)
        if (bits[w] >> (k * Tiles::kW) & kTile) marked[static_cast<int>(w) * kPerWord + k] |= bit;
    }
  }
}

bool PixelMarks::same(const PixelMarks& other) const {
  return width_ == other.width_ && height_ == other.height_ && bits_ == other.bits_;
}

Box fill_box(const PointF* pts, std::size_t n) {
  float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (std::size_t i = 0; i < n; ++i)
    x0 = std::min(x0, pts[i].x), y0 = std::min(y0, pts[i].y), x1 = std::max(x1, pts[i].x), y1 = std::max(y1, pts[i].y);
  return padded(x0, y0, x1, y1, 0);
}

void ShapeList::clear() {
  shapes.clear();
  points.clear();
  dashes.clear();
  bytes.clear();
}

void ShapeLog::compared() {
  const std::size_t i = out_.shapes.size() - 1;
  if (before_ && i < before_->shapes.size())
    mark_difference(*before_, before_->shapes[i], out_, out_.shapes[i], *marks_, image_);
}

void ShapeLog::finish() {
  if (!before_) return;
  for (std::size_t i = out_.shapes.size(); i < before_->shapes.size(); ++i)
    mark_shape(*before_, before_->shapes[i], *marks_);
}

void ShapeLog::do_rect(RectF r, Colour c, float radius) {
  out_.shapes.push_back({.kind = Kind::Rect, .c = c, .r = r, .a = radius});
  compared();
}

void ShapeLog::do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) {
  std::size_t i = out_.shapes.size();
  for (const PaletteRect& p : rs) {
    // Written in place: a shape made on the stack and copied in was stored in pieces and read
    // back whole, a stall on every bar of the run.
    Shape& recorded = out_.shapes.emplace_back();
    recorded.c = palette[p.colour];
    recorded.r = p.r;
    if (before_ && i < before_->shapes.size()) {
      // compared() in line for the thousands of bars a run holds: a square rectangle is the
      // same shape as an earlier square one of the same colour and place (as same_shape()
      // finds), and of the same colour and columns differs only in rows at its ends.
      const Shape& was = before_->shapes[i];
      const Shape& now = out_.shapes.back();
      if (was.kind == Kind::Rect && was.a == 0 && was.c == now.c && was.r.x == now.r.x && was.r.w == now.r.w) {
        if (!(was.r.y == now.r.y && was.r.h == now.r.h) && !top_row_alike(was.r, now.r, image_))
          mark_rows_that_differ(*marks_, was.r, now.r, image_);
      } else {
        mark_difference(*before_, was, out_, now, *marks_, image_);
      }
    }
    ++i;
  }
}

void ShapeLog::do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  Shape s{.kind = Kind::Stroke, .c = c, .a = width};
  s.from = static_cast<std::uint32_t>(out_.points.size());
  s.count = static_cast<std::uint32_t>(pts.size());
  s.dash_from = static_cast<std::uint32_t>(out_.dashes.size());
  s.dash_count = static_cast<std::uint32_t>(dash.size());
  out_.points.insert(out_.points.end(), pts.begin(), pts.end());
  out_.dashes.insert(out_.dashes.end(), dash.begin(), dash.end());
  out_.shapes.push_back(s);
  compared();
}

void ShapeLog::do_fill(std::span<const PointF> pts, Colour c) {
  Shape s{.kind = Kind::Fill, .c = c};
  s.from = static_cast<std::uint32_t>(out_.points.size());
  s.count = static_cast<std::uint32_t>(pts.size());
  out_.points.insert(out_.points.end(), pts.begin(), pts.end());
  out_.shapes.push_back(s);
  compared();
}

void ShapeLog::do_text(std::string_view s, Colour c, float x, float y, float size) {
  Shape t{.kind = Kind::Text, .c = c, .r = {x, y, measurer_.measure(s, size), size}};
  t.from = static_cast<std::uint32_t>(out_.bytes.size());
  t.count = static_cast<std::uint32_t>(s.size());
  out_.bytes.append(s);
  out_.shapes.push_back(t);
  compared();
}

void ShapeLog::do_hatch(RectF r, Colour c, float line_width, float period) {
  out_.shapes.push_back({.kind = Kind::Hatch, .c = c, .r = r, .a = line_width, .b = period});
  compared();
}

void mark_differences(const ShapeList& before, const ShapeList& after, PixelMarks& tiles, QSize image) {
  const std::size_t n = std::min(before.shapes.size(), after.shapes.size());
  for (std::size_t i = 0; i < n; ++i) mark_difference(before, before.shapes[i], after, after.shapes[i], tiles, image);
  for (std::size_t i = n; i < before.shapes.size(); ++i) mark_shape(before, before.shapes[i], tiles);
  for (std::size_t i = n; i < after.shapes.size(); ++i) mark_shape(after, after.shapes[i], tiles);
}

TileClipSink::TileClipSink(PaintSink& inner, const Tiles& tiles, const PixelMarks& marks)
    : inner_(inner), tiles_(tiles), words_(std::max((tiles.rows * Tiles::kH + 63) / 64, 1)), width_(marks.width()) {
  static_assert(64 % Tiles::kH == 0, "a tile's rows lie in one word");
  columns_.assign(static_cast<std::size_t>(tiles.cols) * static_cast<std::size_t>(words_), 0);
  extents_.assign(static_cast<std::size_t>(marks.width()), Extent{});
  for (const int y : marks.rows()) {
    const std::uint64_t* bits = marks.row(y);
    for (std::size_t w = 0; w < marks.words(); ++w)
      for (std::uint64_t m = bits[w]; m; m &= m - 1) {
        Extent& e = extents_[w * 64 + static_cast<std::size_t>(std::countr_zero(m))];
        e.first = std::min(e.first, y), e.last = std::max(e.last, y);
      }
  }
  // Few tiles are marked: eight entries at a time are passed over while none is.
  const std::uint8_t* const marked = tiles.marked.data();
  const std::size_t n = tiles.marked.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (std::uint64_t eight = 0; i + 8 <= n && (std::memcpy(&eight, marked + i, 8), eight == 0)) {
      i += 7;
      continue;
    }
    const std::uint64_t bits = marked[i];
    if (!bits) continue;
    const int row = static_cast<int>(i / static_cast<std::size_t>(tiles.cols));
    const int col = static_cast<int>(i % static_cast<std::size_t>(tiles.cols));
    const int y = row * Tiles::kH;
    columns_[static_cast<std::size_t>(col * words_ + y / 64)] |= bits << (y % 64);
  }
}

TileClipSink::Extent TileClipSink::marked_under(const RectF& r) const {
  // The sink's guard keeps coordinates finite and within its band.
  const double x0 = std::max(static_cast<double>(r.x), 0.0);
  const double x1 = std::min(static_cast<double>(r.x) + static_cast<double>(r.w), static_cast<double>(width_));
  Extent e;
  if (!(x1 > x0)) return e;  // outside the image: not drawn
  for (int x = floor_of(x0), end = ceil_of(x1); x < end; ++x) {
    e.first = std::min(e.first, extents_[static_cast<std::size_t>(x)].first);
    e.last = std::max(e.last, extents_[static_cast<std::size_t>(x)].last);
  }
  return e;
}

bool TileClipSink::cut(RectF r, Extent rows) {
  const Box b = rect_box(r);
  // Compared as floats first: a shape's bounds may lie far outside the image.
  const int height = tiles_.rows * Tiles::kH;
  if (!(b.x1 >= 0 && b.y1 >= 0 && b.x0 < static_cast<float>(tiles_.cols * Tiles::kW) &&
        b.y0 < static_cast<float>(height)))
    return true;
  // Of its rows, those from the first marked in its pixel columns to the last: a tall bar's
  // hundreds of rows are mostly not marked.
  const int r0 = std::max(static_cast<int>(std::max(b.y0, 0.f)), rows.first);
  const int r1 = std::min({static_cast<int>(std::min(b.y1, 1e9f)), height - 1, rows.last});
  // The tile columns the rectangle may touch; each run of pixel rows marked in any of them gets
  // the rectangle's part over its rows.
  const int c0 = static_cast<int>(std::max(b.x0, 0.f)) / Tiles::kW;
  const int c1 = std::min(static_cast<int>(std::min(b.x1, 1e9f)) / Tiles::kW, tiles_.cols - 1);
  // The rows marked in any of those columns, from row y on, as the low bits of a word (the
  // rows past the word's end as zeros).
  const auto marked_from = [&](int y) {
    std::uint64_t any = 0;
    for (int col = c0; col <= c1; ++col) any |= columns_[static_cast<std::size_t>(col * words_ + y / 64)];
    return any >> (y % 64);
  };
  const double top = r.y, bottom = static_cast<double>(r.y) + static_cast<double>(r.h);
  const std::size_t first = pieces_.size();
  for (int row = r0; row <= r1;) {
    const std::uint64_t any = marked_from(row);
    if (any == 0) {  // none marked in the rest of the word
      row = (row / 64 + 1) * 64;
      continue;
    }
    row += std::countr_zero(any);
    if (row > r1) break;
    // The run's end: a word at a time while it reaches the end of one.
    int end = row;
    for (;;) {
      const int n = std::countr_one(marked_from(end));
      end += n;
      if (n == 0 || end % 64 != 0 || end > r1) break;
    }
    end = std::min(end, r1 + 1);
    // Cut only on a side where the run ends inside the rectangle.
    const double from = std::max(top, static_cast<double>(row));
    const double to = std::min(bottom, static_cast<double>(end));
    row = end;
    if (!(to > from)) continue;
    const float y = from == top ? r.y : static_cast<float>(from);
    const float h = static_cast<float>(to - static_cast<double>(y));
    if (!lands_at(y, h, from, to)) {
      pieces_.resize(first);
      return false;
    }
    pieces_.push_back({r.x, y, r.w, h});
  }
  return true;
}

void TileClipSink::do_rect(RectF r, Colour c, float radius) {
  if (radius != 0) {
    if (touches(rect_box(r))) inner_.rect(r, c, radius);
    return;
  }
  // A rectangle covering no marked pixel is not drawn.
  const Extent rows = marked_under(r);
  if (rows.first > rows.last) return;
  pieces_.clear();
  if (!cut(r, rows)) {
    // Not to be had exactly in floats: the whole rectangle, as a plain cull would.
    if (touches(rect_box(r))) inner_.rect(r, c, 0);
    return;
  }
  for (const RectF& p : pieces_) inner_.rect(p, c, 0);
}

void TileClipSink::do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) {
  run_.clear();
  for (const PaletteRect& p : rs) {
    const Extent rows = marked_under(p.r);
    if (rows.first > rows.last) continue;
    pieces_.clear();
    if (!cut(p.r, rows)) {
      if (touches(rect_box(p.r))) run_.push_back(p);
      continue;
    }
    for (const RectF& piece : pieces_) run_.push_back({piece, p.colour});
  }
  if (!run_.empty()) inner_.rects(run_, palette);
}

void TileClipSink::do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  // Segment i runs from pts[i - 1] to pts[i]. A solid line's pixel takes its cover from the
  // segments reaching it and the joins at their inner points, each given by its own ends (see
  // mark_strokes_that_differ), so a part of the line from a segment reaching a marked tile row to
  // another, with one more segment on either side (its end points keep their joins), gives every
  // marked pixel its segments reach what the whole line gives it. Parts whose reaching segments'
  // boxes lie apart share no marked pixel and are stroked on their own; parts whose boxes meet
  // are one part, so that a pixel is still blended once. A live update moves an average's last
  // point and the price line across the pane: a few segments at each crossing, not the 5,000.
  parts_.clear();
  const auto meet = [](const Box& a, const Box& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
  };
  bool any = false;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Box b = segment_box(pts[i - 1], pts[i], width);
    if (!touches(b)) continue;
    any = true;
    if (!dash.empty()) break;  // the dashes' phase runs from the line's start: drawn whole
    // A segment joins the part it follows on, or any part its box meets (with every part after
    // that one).
    std::size_t k = parts_.size();
    if (k > 0 && parts_.back().last + 1 == i) k = k - 1;
    for (std::size_t j = 0; j < parts_.size() && j < k; ++j)
      if (meet(parts_[j].box, b)) k = j;
    if (k == parts_.size()) {
      parts_.push_back({i, i, b});
      continue;
    }
    Part& into = parts_[k];
    for (std::size_t j = k + 1; j < parts_.size(); ++j)
      into.box = {std::min(into.box.x0, parts_[j].box.x0), std::min(into.box.y0, parts_[j].box.y0),
                  std::max(into.box.x1, parts_[j].box.x1), std::max(into.box.y1, parts_[j].box.y1)};
    parts_.resize(k + 1);
    into.last = i;
    into.box = {std::min(into.box.x0, b.x0), std::min(into.box.y0, b.y0), std::max(into.box.x1, b.x1),
                std::max(into.box.y1, b.y1)};
    // A part grown may now meet the one before it.
    while (parts_.size() >= 2 && meet(parts_[parts_.size() - 2].box, parts_.back().box)) {
      Part& before = parts_[parts_.size() - 2];
      const Part& after = parts_.back();
      before.last = after.last;
      before.box = {std::min(before.box.x0, after.box.x0), std::min(before.box.y0, after.box.y0),
                    std::max(before.box.x1, after.box.x1), std::max(before.box.y1, after.box.y1)};
      parts_.pop_back();
    }
  }
  if (!any) return;
  if (!dash.empty()) {
    inner_.stroke(pts, c, width, dash);
    return;
  }
  for (const auto& [first, last, box] : parts_) {
    const std::size_t from = first >= 2 ? first - 2 : 0, to = std::min(last + 1, pts.size() - 1);
    inner_.stroke(pts.subspan(from, to - from + 1), c, width, dash);
  }
}

void TileClipSink::do_fill(std::span<const PointF> pts, Colour c) {
  if (touches(fill_box(pts.data(), pts.size()))) inner_.fill(pts, c);
}

void TileClipSink::do_text(std::string_view s, Colour c, float x, float y, float size) {
  if (touches(text_box(x, y, inner_.measure(s, size), size))) inner_.text(s, c, x, y, size);
}

void TileClipSink::do_hatch(RectF r, Colour c, float line_width, float period) {
  if (touches(hatch_box(r, line_width))) inner_.hatch(r, c, line_width, period);
}

}  // namespace quillmarch::kline_render::clock_repaint
