#pragma once
// The chart painted over its background with the session bands written together with it.
#include <cstdint>

#include <QColor>
#include <QImage>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {

// Which layers go over the background: the kept ones (paint_kept_layers) or all (paint_chart).
enum class LayersOver : std::uint8_t { Kept, All };

// fill_background(img, background), then the layers through one QPainterSink on a QPainter on
// img: the same bytes. Returns whether the background and the session bands were written
// together (fill_with_sessions, for an image large enough to be filled past the caches);
// otherwise the image was filled and every layer painted over it.
bool paint_over(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env,
                LayersOver layers);

// Makes img exactly fill_background(img, background) followed by paint_sessions through a
// QPainterSink on img, writing each pixel once, where that is shown to hold: the sessions shown
// over some bars, a premultiplied image at one device pixel a pixel, the price pane's top inside
// the image and the pane tall enough that the rows under the labels are plain band rows (checked
// on the pixels). False, img untouched, otherwise.
bool fill_with_sessions(QImage& img, const QColor& background, const ChartPaintInput& input, const PaintEnv& env);

}  // namespace quillmarch::kline_render
