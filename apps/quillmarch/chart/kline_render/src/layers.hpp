#pragma once
// The layers of one chart frame, shared between the painter's source files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <quillmarch/kline_render.hpp>

#include "simd.hpp"

namespace quillmarch::kline_render {

struct Frame {
  const ChartPaintInput& in;
  const ChartGeometry& g;
  PaintSink& sink;
  const PaintEnv& env;
  // volume_median(in.bars), when the caller has it already (none: the volume pane works it out).
  std::optional<double> volume_median{};
};

// The median of the bars' volumes, as the volume pane's axis takes it (1e-9 for no bars). It
// reads no clock: the kept frame works it out once per keep and hands it to the pane paints.
double volume_median(std::span<const kline_data::KlineBar> bars);
// paint_pane_layers and paint_clock_reading_shapes with the volume pane's median handed in.
void paint_pane_layers(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env,
                       std::optional<double> volume_median);
void paint_clock_reading_shapes(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env,
                                std::optional<double> volume_median);

#if defined(QM_KLINE_X86)
// ChartGeometry::y_of() of four prices at once: the same operations in the same order, each
// correctly rounded, so the same floats.
struct PriceYs {
  __m256d oy, six, h, top, span;
  __attribute__((target("avx"))) explicit PriceYs(const ChartGeometry& g)
      : oy(_mm256_set1_pd(static_cast<double>(g.oy))),
        six(_mm256_set1_pd(6.0)),
        h(_mm256_set1_pd(static_cast<double>(g.main_h))),
        top(_mm256_set1_pd(g.top_price)),
        span(_mm256_set1_pd(g.span)) {}
  __attribute__((target("avx"))) __m128 operator()(const double* four) const {
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(h, _mm256_sub_pd(top, _mm256_loadu_pd(four))), span);
    return _mm256_cvtpd_ps(_mm256_add_pd(oy, _mm256_add_pd(six, q)));
  }
};
#endif

void paint_sessions(const Frame& f);
// The sessions' bands and start edges without their labels: the rows no label touches.
void paint_session_bands(const Frame& f);
// paint_kept_layers but for the sessions (already painted, as paint_sessions paints them).
void paint_kept_layers_after_sessions(const ChartPaintInput& input, PaintSink& sink, const PaintEnv& env);
void paint_price_overlays(const Frame& f);
void paint_td_marks(const Frame& f);
void paint_profiles(const Frame& f);
void paint_rays(const Frame& f);
void paint_smart_money(const Frame& f);
// A sub-pane's body (headers, grid, bars, lines, axes) reads neither the cursor nor the
// hovered bar; its readout follows the hovered bar and is painted apart, after every body.
// Clock: of the bodies only what may read the clock, the content of each expanded volume pane.
enum class PanePart : std::uint8_t { Body, Readout, Clock };
void paint_sub_panes(const Frame& f, PanePart part);
// The volume the live bar is projected to reach by the clock, when the input asks for it and
// the bar is between a second and its interval old.
std::optional<double> live_volume_projection(const ChartPaintInput& in, const PaintEnv& env, std::int64_t interval_ms);
void paint_drawings(const Frame& f);
void paint_crosshair(const Frame& f);
// "YYYY/MM/DD HH:MM" at UTC+8, by civil-date arithmetic: the crosshair's time tag and the
// drawings' time pills.
std::string utc8_stamp(std::int64_t ms);
// Percent change of `p` from the base `r`. A base that is zero or not a number gives 0, so the
// labels read "+0.0%" rather than "+nan%" or "-inf%".
double pct_from(double p, double r);
void paint_bubbles(const Frame& f);
void paint_depth_overlay(const Frame& f);

}  // namespace quillmarch::kline_render
