// Price-pane overlays: session bands, moving averages, VWAP, compare line, script plots, TD
// marks, price rays and large-trade bubbles. The lines (moving averages, VWAP and its bands,
// compare line, script plots) are cut to the plot; the other overlays are not clipped.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "layers.hpp"
#include "line_points.hpp"
#include "simd.hpp"

namespace quillmarch::kline_render {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

struct Session {
  int from, to;
  float hue, sat;
  const char* label;
};
constexpr Session kSessions[] = {
    {0, 540, 0.638889f, 0.55f, "ASIA"}, {420, 960, 0.527778f, 0.60f, "LDN"}, {720, 1260, 0.105556f, 0.75f, "NY"}};

std::int64_t minute_of_day(std::int64_t open_ms) {
  // The same minute either way; from 1970 on, one division by the minute and one remainder.
  return open_ms >= 0 ? open_ms / 60'000 % 1440 : ((open_ms % kDayMs + kDayMs) % kDayMs) / 60'000;
}
constexpr bool in_session(const Session& s, std::int64_t minute) { return minute >= s.from && minute < s.to; }

// Which sessions each minute of the day lies in, bit k for kSessions[k].
constexpr std::array<std::uint8_t, 1440> kSessionsAt = [] {
  std::array<std::uint8_t, 1440> at{};
  for (std::size_t m = 0; m < at.size(); ++m)
    for (std::size_t k = 0; k < std::size(kSessions); ++k)
      at[m] |= static_cast<std::uint8_t>(in_session(kSessions[k], static_cast<std::int64_t>(m)) << k);
  return at;
}();

// Number of visible bars a full-series vector of this length covers.
std::size_t view_count(const Frame& f, std::size_t len) {
  const std::size_t end = std::min(len, f.in.first_index + f.in.bars.size());
  return end > f.in.first_index ? end - f.in.first_index : 0;
}

#if defined(QM_KLINE_X86)
// y_of() four prices a step.
__attribute__((target("avx"))) void ys_of_avx(const ChartGeometry& g, const double* v, float* out, std::size_t n) {
  const PriceYs ys(g);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, ys(v + i));
  for (; i < n; ++i) out[i] = g.y_of(v[i]);
}
#endif

// g.y_of(v[i]) into out[i] for each of the n prices: a line's divisions side by side rather
// than one for every point between the other work.
void ys_of(const ChartGeometry& g, const double* v, float* out, std::size_t n) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) {
    ys_of_avx(g, v, out, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = g.y_of(v[i]);
}

// What every line of the price pane shares: each visible bar's centre, each bar's UTC day (made
// when a line breaks across days), and a line's values, their y and its points, all sized once.
struct LineColumns {
  std::vector<float> x;
  std::vector<std::int64_t> day;
  std::vector<double> v;
  std::vector<float> y;
  std::vector<PointF> pts;
  // A line's parts inside the plot, when some of it lies outside.
  std::vector<PointF> cut;
  std::vector<std::size_t> cut_ends;

  explicit LineColumns(const Frame& f) : x(f.in.bars.size()), v(x.size()), y(x.size()), pts(x.size()) {
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = f.g.bar_centre(j, f.in.bar_frac);
  }
  const std::vector<std::int64_t>& days(const Frame& f) {
    if (day.empty() && !x.empty()) {
      day.resize(x.size());
      for (std::size_t j = 0; j < day.size(); ++j) {
        const std::int64_t t = f.in.bars[j].open_time_ms;
        day[j] = t >= 0 ? t / kDayMs : -((-t + kDayMs - 1) / kDayMs);
      }
    }
    return day;
  }
};

// The plot of the price pane: where its lines are drawn.
ClipRect plot_of(const ChartGeometry& g) { return {g.plot_left, g.main_top, g.plot_right, g.main_top + g.main_h}; }

// Strokes a line of the price pane cut to the plot. A value beyond the fitted range (a long
// average near the left edge, a VWAP band, the compare market's own move) would otherwise be
// drawn over the sub-panes' headers and the time axis. The cut is made on the line's points,
// so the sink draws it as any other line; a line wholly inside goes to it as it is.
void stroke_in_plot(const Frame& f, LineColumns& cols, std::span<const PointF> pts, Colour c, float width) {
  const ClipRect plot = plot_of(f.g);
  if (!leaves(plot, pts)) {
    f.sink.stroke(pts, c, width);
    return;
  }
  clip_polyline(plot, pts, cols.cut, cols.cut_ends);
  std::size_t from = 0;
  for (const std::size_t end : cols.cut_ends) {
    f.sink.stroke(std::span<const PointF>(cols.cut).subspan(from, end - from), c, width);
    from = end;
  }
}

// Strokes the runs of the k values v (a line's visible part) that are finite (and, with
// `day_break`, within one UTC day).
void broken_lines(const Frame& f, LineColumns& cols, const double* v, std::size_t k, Colour c, float width,
                  bool day_break = false) {
  const std::int64_t* days = day_break ? cols.days(f).data() : nullptr;
  float* const y = cols.y.data();
  const float* const x = cols.x.data();
  PointF* const pts = cols.pts.data();
  ys_of(f.g, v, y, k);
  for (std::size_t j = 0; j < k;) {
    if (!std::isfinite(v[j])) {
      ++j;
      continue;
    }
    std::size_t e = j + 1;
    if (days) {
      const std::int64_t day = days[j];
      while (e < k && std::isfinite(v[e]) && days[e] == day) ++e;
    } else {
      while (e < k && std::isfinite(v[e])) ++e;
    }
    if (e - j >= 2) {
      points_of(x + j, y + j, pts, e - j);
      stroke_in_plot(f, cols, std::span<const PointF>(pts, e - j), c, width);
    }
    j = e;
  }
}

// The visible part of an optional-valued line as values, NaN where none, in cols.v.
const double* values_of(const Frame& f, LineColumns& cols, std::span<const std::optional<double>> line, std::size_t k) {
  double* const v = cols.v.data();
  const std::optional<double>* const src = line.data() + f.in.first_index;
  for (std::size_t j = 0; j < k; ++j) v[j] = src[j] ? *src[j] : std::numeric_limits<double>::quiet_NaN();
  return v;
}

}  // namespace

namespace {

// paint_sessions, or (labels false) the bands and edges alone, the run handed on at the same
// points.
void paint_sessions_with(const Frame& f, bool labels) {
  const auto& g = f.g;
  // Each session's band colour, then its start's edge colour.
  constexpr std::size_t kCount = std::size(kSessions);
  std::array<Colour, 2 * kCount> palette;
  for (std::size_t k = 0; k < kCount; ++k) {
    palette[k] = Colour{kSessions[k].hue, kSessions[k].sat, 0.55f, 0.10f};
    palette[kCount + k] = at(palette[k], 0.5f);
  }
  RectRun run(f.sink, palette);
  // Each bar's minute of the day, worked out once (the divisions cost more than the rest).
  unsigned before = 0;  // the sessions of the bar before (none before the first)
  for (std::size_t i = 0; i < f.in.bars.size(); ++i) {
    const unsigned now = kSessionsAt[static_cast<std::size_t>(minute_of_day(f.in.bars[i].open_time_ms))];
    if (now == 0) {
      before = 0;
      continue;
    }
    const float left = g.bar_left(i, f.in.bar_frac);
    for (std::size_t k = 0; k < kCount; ++k) {
      if (!(now >> k & 1)) continue;
      run.add({left, g.main_top, g.spacing + 0.5f, g.main_h}, static_cast<std::uint32_t>(k));
      if (!(before >> k & 1)) {
        run.add({left - 0.5f, g.main_top, 1, g.main_h}, static_cast<std::uint32_t>(kCount + k));
        run.flush();
        if (labels)
          paint_label(f.sink, kSessions[k].label, at(f.env.colours.muted, 0.55f), left + 2, g.main_top + 2, 8);
      }
    }
    before = now;
  }
}

}  // namespace

void paint_sessions(const Frame& f) { paint_sessions_with(f, true); }
void paint_session_bands(const Frame& f) { paint_sessions_with(f, false); }

void paint_price_overlays(const Frame& f) {
  const auto& in = f.in;
  const auto& c = f.env.colours;
  LineColumns cols(f);
  if (in.indicators) {
    const Colour ma_colours[4] = {c.series[0], c.series[1], c.series[2], at(c.text, 0.72f)};
    for (std::size_t m = 0; m < 4; ++m) {
      if (!in.ma_visible[m]) continue;
      const auto& v = in.indicators->ma[m];
      const std::size_t k = view_count(f, v.size());
      if (k < 2) continue;
      // Every value's y, then the finite ones' points.
      const double* const vals = v.data() + in.first_index;
      float* const y = cols.y.data();
      const float* const x = cols.x.data();
      PointF* const pts = cols.pts.data();
      ys_of(f.g, vals, y, k);
      const std::size_t n = finite_points(vals, x, y, pts, k);
      if (n >= 2) stroke_in_plot(f, cols, std::span<const PointF>(pts, n), ma_colours[m], 1);
    }
  }
  if (in.vwap) {
    const Colour vc{0.513889f, 0.85f, 0.62f, 1};
    const std::vector<double>* passes[5] = {&in.vwap->upper2, &in.vwap->lower2, &in.vwap->upper1, &in.vwap->lower1,
                                            &in.vwap->vwap};
    const float alpha[5] = {0.18f, 0.18f, 0.30f, 0.30f, 1};
    const float width[5] = {1, 1, 1, 1, 1.6f};
    for (int p = 0; p < 5; ++p) {
      const auto& v = *passes[p];
      if (view_count(f, v.size()) < 2) continue;
      broken_lines(f, cols, v.data() + in.first_index, view_count(f, v.size()), at(vc, alpha[p]), width[p], true);
    }
  }
  if (!in.compare_line.empty()) {
    const std::size_t k = view_count(f, in.compare_line.size());
    if (k >= 2)
      broken_lines(f, cols, values_of(f, cols, in.compare_line, k), k, Colour{0.277778f, 0.75f, 0.62f, 1}, 1.4f);
  }
  const Colour plot_colours[4] = {c.series[0], c.series[1], c.series[2], c.accent};
  for (std::size_t n = 0; n < in.script_plots.size(); ++n) {
    const auto& plot = in.script_plots[n];
    const std::size_t idx = plot.color == 0 ? n % 4 : static_cast<std::size_t>(plot.color - 1) % 4;
    const std::size_t k = view_count(f, plot.values.size());
    if (k >= 2) broken_lines(f, cols, values_of(f, cols, plot.values, k), k, plot_colours[idx], 1.2f);
  }
}

void paint_td_marks(const Frame& f) {
  if (!f.in.td_marks) return;
  const auto& c = f.env.colours;
  const std::size_t first = f.in.first_index, count = f.in.bars.size();
  for (const auto& m : *f.in.td_marks) {
    if (m.index < first || m.index >= first + count) continue;
    const std::size_t j = m.index - first;
    const auto kind = static_cast<std::uint8_t>(m.kind);
    const bool countdown = kind >= 2;
    const bool buy = kind == 0 || kind == 2;
    const bool strong = m.perfected || countdown;
    const Colour col = at(buy ? c.up : c.down, strong ? 0.95f : 0.45f);
    const char* text = countdown ? "13" : "9";
    const float left = f.g.bar_left(j, f.in.bar_frac);
    const auto& bar = f.in.bars[j];
    if (buy) {
      const float y = f.g.y_of(bar.low) + 3;
      paint_label_centered(f.sink, text, col, left, y, f.g.spacing, 10);
      if (m.confirmed) paint_label_centered(f.sink, "▲", col, left, y + 11, f.g.spacing, 10);
    } else {
      const float y = f.g.y_of(bar.high) - 13;
      paint_label_centered(f.sink, text, col, left, y, f.g.spacing, 10);
      if (m.confirmed) paint_label_centered(f.sink, "▼", col, left, y - 11, f.g.spacing, 10);
    }
  }
}

void paint_rays(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  for (const auto& ray : f.in.rays) {
    const auto kind = static_cast<std::uint8_t>(ray.kind);
    const Colour col = ray_color(c, kind);
    if (!(ray.price >= g.bottom_price && ray.price <= g.top_price)) {
      if (kind != 2 || !std::isfinite(ray.price)) continue;
      const bool above = ray.price > g.top_price;
      const float y = above ? g.main_top + 6 : g.main_top + g.main_h - 6;
      f.sink.rect({g.plot_right + 2, y - 7, 66, 14}, col, 3);
      paint_label(f.sink, std::string(above ? "↑ " : "↓ ") + ray.label, c.app_bg, g.plot_right + 6, y - 6, 9);
      continue;
    }
    const float y = g.y_of(ray.price);
    if (kind <= 1) {
      f.sink.rect({g.plot_left, y - 0.5f, g.plot_w, 1}, col);
    } else {
      const bool dashed = kind == 3 || kind == 4;
      const float on = dashed ? 6 : 3, every = dashed ? 10 : 7;
      const float top = dashed ? y - 0.5f : y - 1, h = dashed ? 1 : 2;
      for (float x = g.plot_left; x < g.plot_right; x += every)
        f.sink.rect({x, top, std::min(on, g.plot_right - x), h}, col);
    }
    const float box_w = std::min(static_cast<float>(ray.label.size()) * 5.6f + 8, 112.f);
    f.sink.rect({g.plot_right + 2, y - 7, box_w, 14}, col, 3);
    paint_label(f.sink, ray.label, c.app_bg, g.plot_right + 6, y - 6, 9);
  }
}

void paint_bubbles(const Frame& f) {
  const auto& in = f.in;
  const auto& g = f.g;
  if (in.bubbles.empty()) return;
  const std::int64_t t0 = in.bars.front().open_time_ms;
  const std::int64_t iv = std::max<std::int64_t>(g.interval_ms, 1);
  double smax = 1e-9;
  for (const auto& b : in.bubbles) smax = std::max(smax, b.size);
  // The ring's directions, worked out once: a frame draws a few hundred rings.
  constexpr int kSteps = 24;
  static const auto unit = [] {
    std::array<std::pair<double, double>, kSteps + 1> u;
    for (int s = 0; s <= kSteps; ++s) {
      const double a = 2 * M_PI * s / kSteps;
      u[static_cast<std::size_t>(s)] = {std::cos(a), std::sin(a)};
    }
    return u;
  }();
  std::vector<PointF> ring;
  ring.reserve(kSteps + 1);
  for (const auto& b : in.bubbles) {
    if (t0 < 0 || b.time_ms < static_cast<std::uint64_t>(t0)) continue;
    const std::uint64_t d = b.time_ms - static_cast<std::uint64_t>(t0);
    if (d / static_cast<std::uint64_t>(iv) >= in.bars.size()) continue;
    const float y = g.y_of(b.price);
    if (!(y >= g.main_top && y <= g.main_top + g.main_h)) continue;
    const float r = static_cast<float>(std::min(std::sqrt(std::max(b.size, 0.0) / smax) * 9 + 3, 14.0));
    const float x = g.plot_left + g.spacing * static_cast<float>(static_cast<double>(d) / iv - in.bar_frac);
    const Colour col = b.buy ? f.env.colours.up : f.env.colours.down;
    f.sink.rect({x - r, y - r, 2 * r, 2 * r}, at(col, 0.22f), r);
    ring.clear();
    for (const auto& [cos_a, sin_a] : unit)
      ring.push_back({x + static_cast<float>(cos_a * (r - 0.5)), y + static_cast<float>(sin_a * (r - 0.5))});
    f.sink.stroke(ring, at(col, 0.85f), 1);
  }
}

}  // namespace quillmarch::kline_render
