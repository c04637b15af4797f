#pragma once
// The chart painter's sink onto a QPainter (Qt code only).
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

 private:
  QPainter& painter_;
};

}  // namespace quillmarch::kline_render
