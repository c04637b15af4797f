#pragma once
// The layers of one chart frame, shared between the painter's source files.
#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {

struct Frame {
  const ChartPaintInput& in;
  const ChartGeometry& g;
  PaintSink& sink;
  const PaintEnv& env;
};

void paint_sessions(const Frame& f);
void paint_price_overlays(const Frame& f);
void paint_td_marks(const Frame& f);
void paint_profiles(const Frame& f);
void paint_rays(const Frame& f);
void paint_smart_money(const Frame& f);
void paint_sub_panes(const Frame& f);
void paint_drawings(const Frame& f);
void paint_crosshair(const Frame& f);
void paint_bubbles(const Frame& f);
void paint_depth_overlay(const Frame& f);

}  // namespace quillmarch::kline_render
