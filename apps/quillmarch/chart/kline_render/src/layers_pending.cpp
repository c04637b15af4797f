// Layers whose painting is not built yet paint nothing.
#include "layers.hpp"

namespace quillmarch::kline_render {

void paint_drawings(const Frame&) {}

}  // namespace quillmarch::kline_render
