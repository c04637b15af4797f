#pragma once
// The popovers' large drop shadow as an image: each layer is the box moved by its offset,
// grown by its spread (shrunk when negative), blurred with a Gaussian of half its blur radius
// and filled black at its opacity; the layers are laid over each other.
#include <array>
#include <span>

#include <QImage>
#include <QMargins>
#include <QSize>

namespace quillmarch::popover {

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

}  // namespace quillmarch::popover
