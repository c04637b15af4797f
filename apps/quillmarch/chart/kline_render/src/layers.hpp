#pragma once
// The layers of one chart frame, shared between the painter's source files.
#include <cstdint>
#include <optional>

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
// A sub-pane's body (headers, grid, bars, lines, axes) reads neither the cursor nor the
// hovered bar; its readout follows the hovered bar and is painted apart, after every body.
enum class PanePart : std::uint8_t { Body, Readout };
void paint_sub_panes(const Frame& f, PanePart part);
// The volume the live bar is projected to reach by the clock, when the input asks for it and
// the bar is between a second and its interval old.
std::optional<double> live_volume_projection(const ChartPaintInput& in, const PaintEnv& env, std::int64_t interval_ms);
void paint_drawings(const Frame& f);
void paint_crosshair(const Frame& f);
// Percent change of `p` from the base `r`. A base that is zero or not a number gives 0, so the
// labels read "+0.0%" rather than "+nan%" or "-inf%".
double pct_from(double p, double r);
void paint_bubbles(const Frame& f);
void paint_depth_overlay(const Frame& f);

}  // namespace quillmarch::kline_render
