// The crosshair-only repaint: the kept layers' pixels are copied, not repainted.
#include <cstring>
#include <utility>

#include <QPainter>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {

void KeptFrame::keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  {
    QPainter painter(&image);
    QPainterSink sink(painter);
    paint_kept_layers(input, sink, env);
  }
  kept_ = std::move(image);
}

bool KeptFrame::paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target) const {
  if (kept_.isNull()) return false;
  const frame_hud::PaintTimer timer("kline");
  if (target.size() == kept_.size() && target.format() == kept_.format() &&
      target.bytesPerLine() == kept_.bytesPerLine() && target.isDetached()) {
    // Same buffer shape and not shared: copy into it rather than allocate a frame's worth.
    std::memcpy(target.bits(), kept_.constBits(), static_cast<std::size_t>(kept_.sizeInBytes()));
  } else {
    target = kept_.copy();
  }
  QPainter painter(&target);
  QPainterSink sink(painter);
  paint_pointer_layers(input, sink, env);
  return true;
}

}  // namespace quillmarch::kline_render
