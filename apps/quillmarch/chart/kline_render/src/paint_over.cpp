// The chart's background and its session bands written into the image at once, the other
// layers then painted over them as usual (what that saves: raster/stream_rows.hpp).
//
// Why the bytes are those of the fill followed by the layers. Before the sessions, the first
// layer, the image is one colour, and every band and start edge spans exactly the price pane's
// rows, from main_top to main_top + main_h: each pixel row between those gets the same cover from
// each of them (the whole pixel, but in the first and the last row when those lie on a fraction),
// so a pixel gets the same blends in the same order as every other pixel of its column in a row
// of the same cover, but where a label lies. The layer, labels and all, is painted into a strip
// as wide as the image, holding the rows from a few above the pane's top to well below its
// labels, through a painter moved up by the strip's top: a whole number of rows, so every x stays
// as it was and every y keeps its fraction of a pixel. The rectangles and the labels add the
// painter's offset to a coordinate once, in doubles, and work from the sum: moved by a whole
// number that sum is exact, and so is every difference taken of two of them, so the covers, the
// rows and the glyphs' phases are the same. The strip's rows are then the image's rows as the
// layer leaves them. The pane's rows under the strip are the plain band row, and its last row,
// painted without the labels; the strip's last rows must equal the plain one and its rows above
// the pane the background, or the plain way is taken. The labels are one line a session start,
// 8 px high, 2 px under the pane's top: their glyphs reach a dozen rows at most.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QPainter>

#include <quillmarch/kline_render_qt.hpp>

#include "layers.hpp"
#include "paint_over.hpp"
#include "raster/stream_rows.hpp"

namespace quillmarch::kline_render {
namespace {

// The strip's rows above the pane, which must stay the background.
constexpr int kAboveRows = 8;
// The strip's rows of the pane: the labels' rows and plain ones under them.
constexpr int kStripPaneRows = 32;
// The strip's last rows, which must be the plain band row.
constexpr int kClearRows = 16;
// The pane's last rows, painted without the labels (in a row or two the rectangles take another
// path than in the image's many).
constexpr int kPlainRows = 4;
static_assert(kClearRows < kStripPaneRows && kPlainRows >= 2);

const std::uint32_t* row_pixels(const QImage& img, int y) {
  return reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
}

}  // namespace

bool fill_with_sessions(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env) {
  // A painter on an image of another pixel ratio is scaled, and the sink draws through Qt.
  if (!input.show_sessions || input.bars.empty() || img.isNull() ||
      img.format() != QImage::Format_ARGB32_Premultiplied || img.devicePixelRatio() != 1.0)
    return false;
  const ChartGeometry g = chart_geometry(input);
  // The pane's rows as the rectangles take them: from its top's row to the one its bottom lies in
  // (or the image's last).
  const double pane_top = g.main_top, pane_bottom = static_cast<double>(g.main_top) + g.main_h;
  const int h = img.height(), w = img.width();
  if (!(pane_top >= 0 && pane_top < h) || !(pane_bottom > pane_top)) return false;
  const int top = static_cast<int>(std::floor(pane_top));
  const int bottom = pane_bottom >= h ? h : static_cast<int>(std::ceil(pane_bottom));
  const int strip_top = std::max(0, top - kAboveRows), above = top - strip_top;
  const int strip_rows = above + kStripPaneRows, plain_top = bottom - kPlainRows;
  if (plain_top < strip_top + strip_rows) return false;  // too short a pane
  const QImage::Format format = img.format();

  // The image's rows from `first` on, `rows` of them, filled and painted by `layer`.
  const auto rows_painted = [&](int first, int rows, void (*layer)(const Frame&)) {
    QImage part(w, rows, format);
    part.fill(background);
    {
      QPainter p(&part);
      p.translate(0, -first);
      QPainterSink sink(p);
      layer(Frame{input, g, sink, env});
    }
    return part;
  };
  const QImage strip = rows_painted(strip_top, strip_rows, &paint_sessions);
  const QImage plain = rows_painted(plain_top, kPlainRows, &paint_session_bands);

  const std::uint32_t bg = fill_pixel(format, background);
  for (int y = 0; y < above; ++y) {
    const std::uint32_t* r = row_pixels(strip, y);
    if (std::any_of(r, r + w, [bg](std::uint32_t v) { return v != bg; })) return false;
  }
  const std::uint32_t* const band = row_pixels(plain, 0);
  const auto row_bytes = static_cast<std::size_t>(w) * sizeof(std::uint32_t);
  for (int y = strip_rows - kClearRows; y < strip_rows; ++y)
    if (std::memcmp(row_pixels(strip, y), band, row_bytes) != 0) return false;

  write_rows(img, RowPlan{bg, strip_top, strip_rows, row_pixels(strip, 0), strip.bytesPerLine() / 4, band,
                          row_pixels(plain, kPlainRows - 1), bottom});
  return true;
}

bool paint_over(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env,
                LayersOver layers) {
  // A smaller image (1920x1080, 8 MB) stays in the cache after the fill, and the bands blend
  // there for about what the strip and the plain rows cost to paint (the busy chart's fill and
  // sessions took 1.04 ms either way): it is filled and painted.
  const bool together = img.sizeInBytes() >= kStreamFillFrom && fill_with_sessions(img, background, input, env);
  if (!together) fill_background(img, background);
  QPainter p(&img);
  QPainterSink sink(p);
  if (together)
    paint_kept_layers_after_sessions(input, sink, env);
  else
    paint_kept_layers(input, sink, env);
  if (layers == LayersOver::All) {
    paint_pane_layers(input, sink, env);
    paint_pointer_layers(input, sink, env);
  }
  return together;
}

void paint_chart_over(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env) {
  paint_over(img, background, input, env, LayersOver::All);
}

}  // namespace quillmarch::kline_render
