#pragma once
// The list's rows painted straight into the window's pixels, one part to paint at a time.
//
// Painting rows onto the window through the widget's painter means painting under the paint
// event's clip, onto a device that is the widget rather than an image, and there the chart
// sink cannot blend its shapes and cached glyphs into the pixels itself: every cell text goes
// through QPainter::drawStaticText (36 % of a fills track hold step at 1600 x 900) and the
// background through the raster engine's fills (large ones handed to a thread pool). Here
// each part to paint is taken as an image over the very pixels of the window's backing image
// (no copy): nothing clips inside it and its edges are the part's, so the sink takes its
// direct paths (QPainter::drawStaticText falls to 13 % of a hold step, only for texts seen for
// the first time) and the background is written at once. A full repaint of 38 rows of
// thirteen cells went from 4.7-5.2 ms to 3.0-4.3 ms (p50, interleaved runs on a loaded host).
// Where the painter's device is not such an image (a scaled or rotated painter, another
// format) the plain way is used. The pixels are the plain way's: a test renders the list both
// ways, into both formats, and compares the images pixel by pixel.
#include <functional>

class QColor;
class QPainter;
class QRegion;

namespace quillmarch::smart_money::positions {

// Paints `dirty` (widget coordinates) of the widget `p` paints: each of its rectangles filled
// with `background`, then `paint` draws into an image over just that rectangle's pixels,
// translated so that it draws in widget coordinates. False, with nothing painted, when the
// painter's device cannot be taken so.
bool paint_rows_in_place(QPainter& p, const QRegion& dirty, const QColor& background,
                         const std::function<void(QPainter&, const QRegion&)>& paint);

}  // namespace quillmarch::smart_money::positions
