#pragma once
// The chart painter's sink onto a QPainter (Qt code only).
#include <QColor>
#include <QImage>
#include <QSize>

#include <quillmarch/kline_render.hpp>

class QPainter;

namespace quillmarch::kline_render {

// Draws with antialiasing in the label font "Binance PLEX". Dash lengths are given in
// pixels and converted to Qt's pattern, which counts in pen widths.
class QPainterSink final : public PaintSink {
 public:
  explicit QPainterSink(QPainter& painter);
  float measure(std::string_view s, float size) override;

 protected:
  void do_rect(RectF r, Colour c, float radius) override;
  void do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) override;
  void do_fill(std::span<const PointF> pts, Colour c) override;
  void do_text(std::string_view s, Colour c, float x, float y, float size) override;
  void do_hatch(RectF r, Colour c, float line_width, float period) override;

 private:
  QPainter& painter_;
};

// The crosshair-only repaint. keep() paints the kept layers of a frame once; paint() then
// makes each following frame from a copy of those pixels with only the pointer layers painted
// over them, which gives exactly the pixels of a full paint_chart onto an image of the same
// size filled with the same background. Valid only while the input differs from the kept one
// in nothing but `cursor` and `hovered_bar` (and the clock, which only the pointer layers
// read): any other change (bars, view, book, overlays, skin) needs keep() again. Coordinates
// are the input's, unchanged.
class KeptFrame {
 public:
  // Paints the kept layers of the input onto a new image of the size filled with background.
  void keep(const ChartPaintInput& input, const PaintEnv& env, QSize size, QColor background);
  // Makes target the kept pixels with the input's pointer layers over them, reusing target's
  // buffer when it already has the kept size and format. Times the paint under "kline" for the
  // frame-time overlay. False, and target untouched, when nothing is kept.
  bool paint(const ChartPaintInput& input, const PaintEnv& env, QImage& target) const;
  void clear() { kept_ = QImage(); }
  bool has_kept() const { return !kept_.isNull(); }
  const QImage& kept() const { return kept_; }

 private:
  QImage kept_;
};

}  // namespace quillmarch::kline_render
