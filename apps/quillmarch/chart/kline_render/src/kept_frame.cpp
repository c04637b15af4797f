// The crosshair-only repaint: the kept layers' pixels are copied, not repainted.
#include <cstring>
#include <utility>

#include <QPainter>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {
namespace {

// Makes target a copy of source, into target's own buffer when it has the same shape and is
// not shared (a plain copy of the bytes, no format conversion).
void copy_pixels(const QImage& source, QImage& target) {
  if (target.size() == source.size() && target.format() == source.format() &&
      target.bytesPerLine() == source.bytesPerLine() && target.isDetached()) {
    std::memcpy(target.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
  } else {
    target = source.copy();
  }
}

}  // namespace

void KeptFrame::keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  {
    QPainter painter(&image);
    QPainterSink sink(painter);
    paint_kept_layers(input, sink, env);
  }
  base_ = std::move(image);
  paint_panes(input, env);
}

void KeptFrame::paint_panes(const ChartPaintInput& input, const PaintEnv& env) {
  copy_pixels(base_, kept_);
  {
    QPainter painter(&kept_);
    QPainterSink sink(painter);
    paint_pane_layers(input, sink, env);
  }
  key_ = pane_clock_key(input, env);
}

bool KeptFrame::paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target) {
  if (kept_.isNull()) return false;
  const frame_hud::PaintTimer timer("kline");
  // The clock moved the live volume projection: the pane layers are redone over the kept ones.
  if (pane_clock_key(input, env) != key_) paint_panes(input, env);
  copy_pixels(kept_, target);
  QPainter painter(&target);
  QPainterSink sink(painter);
  paint_pointer_layers(input, sink, env);
  return true;
}

}  // namespace quillmarch::kline_render
