#pragma once
// Drop shadows as images (the popovers' large shadow, the canvas panels' shadow): each layer is
// the box moved by its offset, grown by its spread (shrunk when negative), blurred with a
// Gaussian of half its blur radius and filled black at its opacity; the layers are laid over
// each other.
#include <array>
#include <span>

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QSize>

class QPainter;

namespace ui_baseui {

struct ShadowLayer {
  int dx = 0;
  int dy = 0;
  int blur = 0;
  int spread = 0;
  float alpha = 0;
};

// Two black layers at 10 %: 10 px down with 15 px blur and −3 px spread, and 4 px down with
// 6 px blur and −4 px spread.
inline constexpr std::array<ShadowLayer, 2> kLargeShadow{{{0, 10, 15, -3, 0.1F}, {0, 4, 6, -4, 0.1F}}};

// How far the layers reach past the box on each side (never below 0).
QMargins shadow_reach(std::span<const ShadowLayer> layers);

// The shadow of a `box` (logical px) with corners of `radius`, on an image of the box grown by
// `shadow_reach` at `dpr` (premultiplied ARGB, black with the shadow's alpha), the box's top
// left at (reach.left, reach.top). Made on a popover's first paint, inside its opening: the
// plain way (`exact_gaussian`: a Gaussian blur of the whole box, which the test holds this to)
// took about 40 ms for the calendar's 544 x 284 px. So the Gaussian is approximated by three
// box blurs, as web renderers draw shadows (a cost that does not grow with the blur), on a box
// just large enough to show its corners, whose middle row and column are then repeated: about
// 1.5 ms.
QImage drop_shadow_image(QSize box, double radius, std::span<const ShadowLayer> layers, double dpr,
                         bool exact_gaussian = false);

// The same shadow drawn at any box size from one small image, for shadows that follow boxes
// being resized and repainted often (the canvas panels): a shadow's image past its corners only
// repeats its middle column and row, so boxes whose lengths differ there share one tile, and
// nothing is blurred again when a box changes size. `drop_shadow_image` is drawn this way.
struct ShadowTile {
  QImage image;   // the template box's shadow, device pixels (device pixel ratio 1)
  QPoint middle;  // the device column and row repeated to widen and heighten it
};

// The device size of the shadow image of `box` (the box grown by `shadow_reach`).
QSize shadow_device_size(QSize box, std::span<const ShadowLayer> layers, double dpr);
// The box whose tile draws the shadow of `box`: `box` itself when it is too small to have a
// middle to repeat; boxes with one template box share a tile.
QSize shadow_template_box(QSize box, double radius, std::span<const ShadowLayer> layers, double dpr);
ShadowTile shadow_tile(QSize template_box, double radius, std::span<const ShadowLayer> layers, double dpr);
// Draws `tile` as a shadow image of `device_size` whose top left lands at `at`, on a painter
// whose coordinates are device pixels. `skip_middle` leaves out the repeated middle, which lies
// under the box, clear of its corners: for a box that paints itself opaque there.
void draw_shadow_tile(QPainter& p, const ShadowTile& tile, QSize device_size, QPoint at, bool skip_middle = false);

}  // namespace ui_baseui
