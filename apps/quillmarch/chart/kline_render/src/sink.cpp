// The paint sink's coordinate guard, the recording sink, the colour conversion and the text
// and line primitives.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/palette.hpp>
#include <self_tick_lot/format.hpp>

#include "simd.hpp"

namespace quillmarch::kline_render {
namespace {

bool finite(PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool inside_band(PointF p) { return std::fabs(p.x) <= kGuardBand && std::fabs(p.y) <= kGuardBand; }

// Whether every point is finite, and whether every point lies inside the guard band: one pass
// without a call a point (a chart's lines have thousands).
struct Reach {
  bool finite, inside;
};
#if defined(QM_KLINE_X86)
// The same answers from the coordinates' magnitudes as unsigned integers, whose order is that
// of the floats (NaN above infinity above every finite float): the largest of them is finite
// and within the band exactly when every coordinate is. Four points a step.
__attribute__((target("avx2"))) Reach reach_avx2(std::span<const PointF> pts) {
  const __m256i abs_mask = _mm256_set1_epi32(0x7fffffff);
  __m256i most = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 4 <= pts.size(); i += 4)
    most = _mm256_max_epu32(
        most, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&pts[i].x)), abs_mask));
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4e));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xb1));
  std::uint32_t top = static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
  for (; i < pts.size(); ++i)
    top = std::max({top, std::bit_cast<std::uint32_t>(pts[i].x) & 0x7fffffffu,
                    std::bit_cast<std::uint32_t>(pts[i].y) & 0x7fffffffu});
  return {top <= std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max()),
          top <= std::bit_cast<std::uint32_t>(kGuardBand)};
}
#endif

Reach reach(std::span<const PointF> pts) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx2) return reach_avx2(pts);
#endif
  bool finite = true, inside = true;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Two points a register.
  static_assert(sizeof(PointF) == 2 * sizeof(float));
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 most = _mm_set1_ps(std::numeric_limits<float>::max()), band = _mm_set1_ps(kGuardBand);
  __m128 all_finite = _mm_castsi128_ps(_mm_set1_epi32(-1)), all_inside = all_finite;
  for (; i + 2 <= pts.size(); i += 2) {
    const __m128 v = _mm_and_ps(_mm_loadu_ps(&pts[i].x), abs_mask);
    all_finite = _mm_and_ps(all_finite, _mm_cmple_ps(v, most));
    all_inside = _mm_and_ps(all_inside, _mm_cmple_ps(v, band));
  }
  finite = _mm_movemask_ps(all_finite) == 0xf;
  inside = _mm_movemask_ps(all_inside) == 0xf;
#endif
  for (const PointF& p : pts.subspan(i)) {
    const float ax = std::fabs(p.x), ay = std::fabs(p.y);  // NaN fails every comparison
    finite &= (ax <= std::numeric_limits<float>::max()) & (ay <= std::numeric_limits<float>::max());
    inside &= (ax <= kGuardBand) & (ay <= kGuardBand);
  }
  return {finite, inside};
}
// Whether a triangle's corners are all finite and within the guard band (what reach() finds
// both of), in one test: NaN and infinity fail the comparison.
bool within_band(const std::array<PointF, 3>& pts) {
#if defined(__SSE2__)
  static_assert(sizeof(pts) == 6 * sizeof(float));
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), band = _mm_set1_ps(kGuardBand);
  const __m128 first = _mm_and_ps(_mm_loadu_ps(&pts[0].x), abs_mask);
  // The third corner in the low lanes, zeros above.
  const __m128 last = _mm_and_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&pts[2].x)), abs_mask);
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(first, band), _mm_cmple_ps(last, band))) == 0xf;
#else
  const Reach r = reach(pts);
  return r.finite && r.inside;
#endif
}
constexpr ClipRect kBand{-kGuardBand, -kGuardBand, kGuardBand, kGuardBand};

// Sutherland-Hodgman against one side of the guard band.
template <class Inside, class Cut>
void clip_side(std::vector<PointF>& poly, std::vector<PointF>& out, Inside inside, Cut cut) {
  out.clear();
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PointF cur = poly[i];
    const PointF prev = poly[(i + n - 1) % n];
    const bool ci = inside(cur), pi = inside(prev);
    if (ci) {
      if (!pi) out.push_back(cut(prev, cur));
      out.push_back(cur);
    } else if (pi) {
      out.push_back(cut(prev, cur));
    }
  }
  poly.swap(out);
}

PointF cut_x(PointF a, PointF b, float x) {
  const float t = (x - a.x) / (b.x - a.x);
  return {x, a.y + (b.y - a.y) * t};
}
PointF cut_y(PointF a, PointF b, float y) {
  const float t = (y - a.y) / (b.y - a.y);
  return {a.x + (b.x - a.x) * t, y};
}

// Bytes that start a character, split into those below 128 and the rest.
std::pair<std::size_t, std::size_t> char_counts(std::string_view s) {
  std::size_t ascii = 0, other = 0;
  for (const unsigned char b : s) {
    if (b < 0x80)
      ++ascii;
    else if ((b & 0xC0) != 0x80)
      ++other;
  }
  return {ascii, other};
}

template <class Place>
void paint_lines(PaintSink& sink, std::string_view text, Colour c, float y, float size, Place place) {
  std::size_t line = 0;
  while (true) {
    const std::size_t nl = text.find('\n');
    const std::string_view part = text.substr(0, nl);
    if (!part.empty()) sink.text(part, c, place(part), y + static_cast<float>(line) * size, size);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
    ++line;
  }
}

}  // namespace

Colour hsla_of_rgba(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, std::uint8_t a8) {
  const float r = r8 / 255.f, g = g8 / 255.f, b = b8 / 255.f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2;
  float h = 0, s = 0;
  if (mx != mn) {
    const float d = mx - mn;
    s = d / (1 - std::fabs(2 * l - 1));
    if (mx == r)
      h = (g - b) / d;
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
    if (h < 0) h += 1;
    if (h >= 1) h -= 1;
  }
  return {h, s, l, a8 / 255.f};
}

// ---- sink guard ------------------------------------------------------------------------------

namespace {

#if defined(__SSE2__)
static_assert(sizeof(RectF) == 4 * sizeof(float));
// Two of a rectangle's floats, as the calling convention hands them over in one register.
struct FloatPair {
  float a, b;
};
// The rectangle in one register, from the two it arrives in: storing them and loading the
// whole would wait on a store forwarding that fails.
[[gnu::always_inline]] inline __m128 packed(RectF r) {
  return _mm_castpd_ps(
      _mm_setr_pd(std::bit_cast<double>(FloatPair{r.x, r.y}), std::bit_cast<double>(FloatPair{r.w, r.h})));
}
#endif

// A rectangle as the device takes it: false for one to drop (a non-finite coordinate, or
// nothing left inside the guard band), else `out` is its part inside the band. `raw` is the
// rectangle in a register.
[[gnu::always_inline]] inline bool guarded(RectF r,
#if defined(__SSE2__)
                                           __m128 raw,
#endif
                                           RectF& out) {
#if defined(__SSE2__)
  // The common case, thousands a frame: every coordinate and size within half the band (NaN
  // fails the test), so the ends are within the band and nothing is clipped. The same results
  // as the full path below, from one test instead of a dozen.
  const __m128 v = _mm_and_ps(raw, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  if (_mm_movemask_ps(_mm_cmple_ps(v, _mm_set1_ps(kGuardBand / 2))) == 0xf) [[likely]] {
    // In the register: the ends (x + w, y + h), then the sizes (ends - x, ends - y).
    const __m128 ends = _mm_add_ps(raw, _mm_movehl_ps(raw, raw));
    if (_mm_movemask_ps(_mm_cmplt_ps(ends, raw)) & 3) return false;
    _mm_storeu_ps(&out.x, _mm_movelh_ps(raw, _mm_sub_ps(ends, raw)));
    return true;
  }
#endif
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) return false;
  const float x0 = std::max(r.x, -kGuardBand), y0 = std::max(r.y, -kGuardBand);
  const float x1 = std::min(r.x + r.w, kGuardBand), y1 = std::min(r.y + r.h, kGuardBand);
  if (x1 < x0 || y1 < y0) return false;
  out = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

}  // namespace

void PaintSink::rect(RectF r, Colour c, float radius) {
  RectF g;
#if defined(__SSE2__)
  if (!std::isfinite(radius) || !guarded(r, packed(r), g)) return;
#else
  if (!std::isfinite(radius) || !guarded(r, g)) return;
#endif
  do_rect(g, c, std::max(radius, 0.f));
}

void PaintSink::rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) {
  // Guarded a few hundred at a time into the sink's buffer, handed on in order.
  constexpr std::size_t kAtOnce = 256;
  if (rect_scratch_.size() < kAtOnce) rect_scratch_.resize(kAtOnce);
  PaletteRect* const kept = rect_scratch_.data();
  const std::size_t colours = palette.size();
  for (std::size_t i = 0; i < rs.size();) {
    std::size_t n = 0;
    for (const std::size_t end = std::min(rs.size(), i + kAtOnce); i < end; ++i) {
      kept[n].colour = rs[i].colour;
#if defined(__SSE2__)
      n += static_cast<std::size_t>(rs[i].colour < colours && guarded(rs[i].r, _mm_loadu_ps(&rs[i].r.x), kept[n].r));
#else
      n += static_cast<std::size_t>(rs[i].colour < colours && guarded(rs[i].r, kept[n].r));
#endif
    }
    if (n > 0) do_rects(std::span<const PaletteRect>(kept, n), palette);
  }
}

void PaintSink::do_rects(std::span<const PaletteRect> rs, std::span<const Colour> palette) {
  for (const PaletteRect& r : rs) do_rect(r.r, palette[r.colour], 0);
}

void PaintSink::stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  if (pts.size() < 2 || !std::isfinite(width)) return;
  const Reach r = reach(pts);
  if (!r.finite) return;
  if (r.inside) {
    do_stroke(pts, c, width, dash);
    return;
  }
  // Cut each segment to the band; runs that stay connected remain one path.
  clip_polyline(kBand, pts, scratch_, run_ends_);
  std::size_t from = 0;
  for (const std::size_t end : run_ends_) {
    do_stroke(std::span<const PointF>(scratch_).subspan(from, end - from), c, width, dash);
    from = end;
  }
}

void PaintSink::fill(std::span<const PointF> pts, Colour c) {
  if (pts.size() < 3) return;
  const Reach r = reach(pts);
  if (!r.finite) return;
  if (r.inside) {
    do_fill(pts, c);
    return;
  }
  std::vector<PointF> poly(pts.begin(), pts.end()), tmp;
  const float g = kGuardBand;
  clip_side(
      poly, tmp, [g](PointF p) { return p.x >= -g; }, [g](PointF a, PointF b) { return cut_x(a, b, -g); });
  clip_side(
      poly, tmp, [g](PointF p) { return p.x <= g; }, [g](PointF a, PointF b) { return cut_x(a, b, g); });
  clip_side(
      poly, tmp, [g](PointF p) { return p.y >= -g; }, [g](PointF a, PointF b) { return cut_y(a, b, -g); });
  clip_side(
      poly, tmp, [g](PointF p) { return p.y <= g; }, [g](PointF a, PointF b) { return cut_y(a, b, g); });
  if (poly.size() >= 3) do_fill(poly, c);
}

void PaintSink::triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette) {
  // Those wholly within the guard band kept a few hundred at a time in the sink's buffer and
  // handed on in order; any other (dropped or clipped) goes through fill() on its own, after
  // those kept before it.
  constexpr std::size_t kAtOnce = 256;
  if (triangle_scratch_.size() < kAtOnce) triangle_scratch_.resize(kAtOnce);
  PaletteTriangle* const kept = triangle_scratch_.data();
  const std::size_t colours = palette.size();
  std::size_t n = 0;
  for (const PaletteTriangle& t : ts) {
    if (t.colour >= colours) continue;
    if (within_band(t.pts)) [[likely]] {
      kept[n++] = t;
      if (n == kAtOnce) do_triangles(std::span<const PaletteTriangle>(kept, std::exchange(n, 0)), palette);
      continue;
    }
    if (n > 0) do_triangles(std::span<const PaletteTriangle>(kept, std::exchange(n, 0)), palette);
    fill(t.pts, palette[t.colour]);
  }
  if (n > 0) do_triangles(std::span<const PaletteTriangle>(kept, n), palette);
}

void PaintSink::do_triangles(std::span<const PaletteTriangle> ts, std::span<const Colour> palette) {
  for (const PaletteTriangle& t : ts) do_fill(t.pts, palette[t.colour]);
}

void PaintSink::text(std::string_view s, Colour c, float x, float y, float size) {
  if (s.empty() || !finite({x, y}) || !inside_band({x, y}) || !(size > 0) || !std::isfinite(size)) return;
  do_text(s, c, x, y, size);
}

void PaintSink::hatch(RectF r, Colour c, float line_width, float period) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h) ||
      !std::isfinite(line_width) || !(period > 0) || !std::isfinite(period) || !(line_width > 0))
    return;
  const float x0 = std::max(r.x, -kGuardBand), y0 = std::max(r.y, -kGuardBand);
  const float x1 = std::min(r.x + r.w, kGuardBand), y1 = std::min(r.y + r.h, kGuardBand);
  if (x1 <= x0 || y1 <= y0) return;
  do_hatch({x0, y0, x1 - x0, y1 - y0}, c, line_width, std::max(period, 1.f));
}

void RecordingSink::do_hatch(RectF r, Colour c, float line_width, float period) {
  ops.push_back(Op{.kind = Kind::Hatch, .colour = c, .rect = r, .width = line_width, .period = period});
}

// ---- recording sink ----------------------------------------------------------------------------

float RecordingSink::measure(std::string_view s, float size) {
  return text_width_estimate(s, WidthScale::Medium) * size / 10.f;
}
void RecordingSink::do_rect(RectF r, Colour c, float radius) {
  ops.push_back(Op{.kind = Kind::Rect, .colour = c, .rect = r, .radius = radius});
}
void RecordingSink::do_stroke(std::span<const PointF> pts, Colour c, float width, std::span<const float> dash) {
  ops.push_back(Op{.kind = Kind::Stroke,
                   .colour = c,
                   .width = width,
                   .dash = {dash.begin(), dash.end()},
                   .pts = {pts.begin(), pts.end()}});
}
void RecordingSink::do_fill(std::span<const PointF> pts, Colour c) {
  ops.push_back(Op{.kind = Kind::Fill, .colour = c, .pts = {pts.begin(), pts.end()}});
}
void RecordingSink::do_text(std::string_view s, Colour c, float x, float y, float size) {
  ops.push_back(Op{
      .kind = Kind::Text, .colour = c, .rect = {x, y, measure(s, size), size}, .width = size, .text = std::string(s)});
}
std::vector<const RecordingSink::Op*> RecordingSink::texts() const {
  std::vector<const Op*> out;
  for (const auto& op : ops)
    if (op.kind == Kind::Text) out.push_back(&op);
  return out;
}
const RecordingSink::Op* RecordingSink::find_text(std::string_view s) const {
  for (const auto& op : ops)
    if (op.kind == Kind::Text && op.text == s) return &op;
  return nullptr;
}

// ---- environment -----------------------------------------------------------------------------

SkinColours skin_colours(std::size_t skin_index) {
  const auto& k = skin::kSkins[skin_index % skin::kSkinCount];
  const auto cv = [](skin::Rgba c) { return hsla_of_rgba(c.r, c.g, c.b, c.a); };
  return SkinColours{
      .text = cv(k.text),
      .muted = cv(k.muted),
      .up = cv(k.up),
      .down = cv(k.down),
      .gold = cv(k.gold),
      .line = cv(k.line),
      .panel_bg = cv(k.panel_bg),
      .app_bg = cv(k.window_bg),
      .accent = cv(k.accent),
      .series = {cv(k.series_1), cv(k.series_2), cv(k.series_3), cv(k.series_4), cv(k.series_5), cv(k.series_6)},
  };
}

PaintEnv current_env() {
  return PaintEnv{
      .colours = skin_colours(skin::current_index()),
      .text = [](std::string_view key) { return quillmarch::t(key); },
      .now_ms =
          [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
  };
}

// ---- primitives -------------------------------------------------------------------------------

void paint_label(PaintSink& sink, std::string_view text, Colour c, float x, float y, float size) {
  paint_lines(sink, text, c, y, size, [x](std::string_view) { return x; });
}

void paint_label_right(PaintSink& sink, std::string_view text, Colour c, float x_right, float y, float size) {
  paint_lines(sink, text, c, y, size, [&](std::string_view line) { return x_right - sink.measure(line, size); });
}

void paint_label_centered(PaintSink& sink, std::string_view text, Colour c, float x_left, float y, float box_width,
                          float size) {
  paint_lines(sink, text, c, y, size,
              [&](std::string_view line) { return x_left + std::max(box_width - sink.measure(line, size), 0.f) / 2; });
}

void paint_depth_label(PaintSink& sink, Colour c, double notional, double size_value, float x, float y) {
  const std::string text = self_tick_lot::format_compact(size_value) + " · $" + self_tick_lot::format_compact(notional);
  paint_label_right(sink, text, c, x - 4, y - 4.5f, 9);
}

void paint_line_strip(PaintSink& sink, std::vector<PointF>&& points, Colour c, float width) {
  std::vector<PointF> pts = std::move(points);
  if (pts.size() >= 2) sink.stroke(pts, c, width);
}

std::optional<std::array<PointF, 2>> clip_segment(const ClipRect& clip, PointF a, PointF b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {a.x - clip.min_x, clip.max_x - a.x, a.y - clip.min_y, clip.max_y - a.y};
  float t0 = 0, t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    const float r = q[i] / p[i];
    if (p[i] < 0) {
      if (r > t1) return std::nullopt;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return std::nullopt;
      t1 = std::min(t1, r);
    }
  }
  // An end that is not cut stays exact (a float product would round a far segment's end).
  const PointF from = t0 == 0 ? a : PointF{a.x + dx * t0, a.y + dy * t0};
  const PointF to = t1 == 1 ? b : PointF{a.x + dx * t1, a.y + dy * t1};
  return std::array<PointF, 2>{from, to};
}

void clip_polyline(const ClipRect& clip, std::span<const PointF> pts, std::vector<PointF>& out,
                   std::vector<std::size_t>& ends) {
  out.clear();
  ends.clear();
  std::size_t run = 0;  // where the run being gathered starts in `out`
  const auto close_run = [&] {
    if (out.size() - run >= 2)
      ends.push_back(out.size());
    else
      out.resize(run);
    run = out.size();
  };
  const auto inside = [&clip](PointF p) {
    return p.x >= clip.min_x && p.x <= clip.max_x && p.y >= clip.min_y && p.y <= clip.max_y;
  };
  bool was_inside = !pts.empty() && inside(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const bool now_inside = inside(pts[i]);
    // A segment with both ends inside is its own part (as clip_segment would give it), so most
    // of a line that leaves the box only here and there costs a few comparisons a point.
    if (was_inside && now_inside) {
      if (out.size() == run) out.push_back(pts[i - 1]);
      out.push_back(pts[i]);
      continue;
    }
    was_inside = now_inside;
    const auto seg = clip_segment(clip, pts[i - 1], pts[i]);
    if (!seg) continue;
    if (out.size() > run && !(out.back() == (*seg)[0])) close_run();
    if (out.size() == run) out.push_back((*seg)[0]);
    out.push_back((*seg)[1]);
  }
  close_run();
}

void paint_clipped_seg(PaintSink& sink, const ClipRect& clip, Colour c, float x1, float y1, float x2, float y2,
                       float dx, float dy, float width) {
  const auto seg = clip_segment(clip, {x1, y1}, {x2, y2});
  if (!seg) return;
  const std::array<PointF, 2> pts{PointF{(*seg)[0].x + dx, (*seg)[0].y + dy},
                                  PointF{(*seg)[1].x + dx, (*seg)[1].y + dy}};
  sink.stroke(pts, c, width);
}

void hline(PaintSink& sink, Colour c, float x1, float x2, float y) {
  sink.rect({std::min(x1, x2), y - 0.5f, std::max(std::fabs(x2 - x1), 1.f), 1}, c);
}

Colour ray_color(const SkinColours& colours, std::uint8_t kind) {
  switch (kind) {
    case 0: return colours.up;
    case 1: return colours.down;
    case 2: return colours.gold;
    case 3: return at(colours.up, 0.7f);
    default: return at(colours.down, 0.7f);
  }
}

float text_width_estimate(std::string_view text, WidthScale scale) {
  static constexpr float kAscii[] = {4.95f, 5.5f, 6.05f};
  static constexpr float kOther[] = {9, 10, 11};
  const auto [ascii, other] = char_counts(text);
  const auto i = static_cast<std::size_t>(scale);
  return static_cast<float>(ascii) * kAscii[i] + static_cast<float>(other) * kOther[i];
}

}  // namespace quillmarch::kline_render
