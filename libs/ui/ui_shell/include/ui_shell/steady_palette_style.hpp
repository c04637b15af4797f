#pragma once
// The application's style: the platform's own, handed one palette object per distinct set of
// colours.
//
// Qt 6.4's pixmap cache keeps a string key in its table after the pixmap under it is evicted,
// for as long as the process lives. The Fusion style caches what it draws under a key that
// holds the palette's cache key, and a widget under a style sheet is handed a fresh copy of its
// palette on every paint. So each repaint of such a button or scroll bar drew anew and left
// about 200 bytes behind for good. Handing the style below equal palettes as one object makes
// equal paints use equal keys: they find what they drew before and add nothing. The colours
// drawn are the same, so the pixels are too.
#include <cstddef>

class QStyle;

namespace ui_shell {

// A new style over `base` (the platform's default style when null); the caller owns it
// (QApplication::setStyle takes it). It holds at most `kSteadyPalettesHeld` palettes and
// starts again when a new one would pass that.
QStyle* make_steady_palette_style(QStyle* base = nullptr);
inline constexpr std::size_t kSteadyPalettesHeld = 256;

}  // namespace ui_shell
