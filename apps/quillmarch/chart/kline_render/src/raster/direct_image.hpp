#pragma once
// The painter's image as the direct paths draw into it, and when they may.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <cstdint>
#include <optional>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <quillmarch/kline_render_qt.hpp>

#include "../simd.hpp"

namespace quillmarch::kline_render {
namespace {

// Where a filled rectangle can be blended straight into the painter's image: a premultiplied
// 32-bit image on the raster engine, drawn without clipping, opacity or any transform but a
// translation, in source-over. The painter is asked once, when the sink is made: its state
// stays as it was while the sink lives.
struct DirectImage {
  std::uint32_t* bits = nullptr;
  qsizetype words_per_line = 0;
  int w = 0, h = 0;
  double dx = 0, dy = 0;
};

// The device half of that.
std::optional<DirectImage> direct_device(const QPainter& p) {
  QPaintDevice* device = p.device();
  const QPaintEngine* engine = p.paintEngine();
  if (!device || !engine || device->devType() != QInternal::Image || engine->type() != QPaintEngine::Raster)
    return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied || image->bytesPerLine() % 4 != 0) return std::nullopt;
  // The engine paints into this very buffer; constBits() never detaches it from under the engine.
  return DirectImage{reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image->constBits())),
                     image->bytesPerLine() / 4,
                     image->width(),
                     image->height(),
                     0,
                     0};
}

// The painter's state half, asked when the sink is made.
std::optional<DirectImage> direct_state(const QPainter& p, const std::optional<DirectImage>& device) {
  if (!device) return std::nullopt;
  if (p.hasClipping() || p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !p.testRenderHint(QPainter::Antialiasing))
    return std::nullopt;
  const QTransform& t = p.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return std::nullopt;
  DirectImage d = *device;
  d.dx = t.dx(), d.dy = t.dy();
  return d;
}

}  // namespace
}  // namespace quillmarch::kline_render
