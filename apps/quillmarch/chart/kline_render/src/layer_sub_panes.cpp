// The sub-panes below the price pane: headers for every pane; for expanded panes the grid and
// the volume, trade-count, book-depth and indicator content, and apart from them the readouts
// of the hovered bar.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

#include "layers.hpp"
#include "simd.hpp"

namespace quillmarch::kline_render {
namespace {

using kline_layout::SubPaneKind;

// Paints the panes below the price chart by walking the layout and handing each expanded one to
// the painter for its kind. A call paints one part: Body gives headers, grid and content, Readout
// the text beside a header, and Clock the volume content alone, since its projection depends on
// the current time. Volume reads the visible bars directly; the other series are indexed by
// first_index plus the position on screen and may end before the bars do, so their painters check
// lengths. Content is scaled to the range of what is visible, except for RSI, whose scale is
// fixed.
struct Pane {
  float y0, ct, cb, ch;
  std::uint32_t rows;
  float readout_x;
};

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The unit is chosen before rounding: 12345 gives 1.23万, while 99999999 is still below 1e8 and
// gives 10000.00万. Negative values match neither threshold and are printed whole.
std::string yi_wan(double v) {
  if (v >= 1e8) return fixed2(v / 1e8) + "亿";
  if (v >= 1e4) return fixed2(v / 1e4) + "万";
  return fixed2(v);
}

// "{:+}": a sign and the shortest decimal form that reads back the same value.
std::string signed_shortest(double v) {
  // Fixed notation can need over 300 characters for a double, about 327 at the most in shortest
  // form, so 400 leaves room and r.ec goes unchecked.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Zero gets a plus, but negative zero already carries its minus and must not get a second sign:
  // 50 gives +50 and -0.0 gives -0.
  if (!(v < 0) && !std::signbit(v)) s.insert(s.begin(), '+');
  return s;
}

// The readout bar of a series of `len` entries: the hovered bar, else the last visible bar
// the series covers; none when it lies beyond the series.
std::optional<std::size_t> readout_bar(const Frame& f, std::size_t len) {
  // The result counts from the start of the whole series, not from the first visible bar. With
  // first 100, 50 bars and len 120, no hover gives 119; hovering position 30 means index 130,
  // which is past the series, so nothing is returned.
  const std::size_t first = f.in.first_index;
  if (f.in.hovered_bar) {
    const std::size_t i = first + *f.in.hovered_bar;
    return *f.in.hovered_bar < f.in.bars.size() && i < len ? std::optional(i) : std::nullopt;
  }
  const std::size_t end = std::min(len, first + f.in.bars.size());
  return end > first ? std::optional(end - 1) : std::nullopt;
}

void paint_volume_readout(const Frame& f, const Pane& p) {
  const auto& c = f.env.colours;
  const auto bars = f.in.bars;
  // The length passed ends exactly at the last visible bar, so the index minus first_index is a
  // valid position in bars.
  if (const auto rb = readout_bar(f, f.in.first_index + bars.size())) {
    const auto& b = bars[*rb - f.in.first_index];
    const auto lookup = [&](std::string_view k) { return f.env.text ? f.env.text(k) : std::string(k); };
    const auto w = [](const std::string& s) { return s.empty() ? 4.f : text_width_estimate(s, WidthScale::Small); };
    float x = p.readout_x;
    const std::string vol = lookup("kline_vol"), v = self_tick_lot::format_compact(b.volume);
    // Turnover is estimated as volume times the mean of open and close: a volume of 10 between 99
    // and 101 gives 1000.
    const std::string turn = lookup("kline_turnover"),
                      tv = self_tick_lot::format_compact(b.volume * (b.open + b.close) / 2);
    paint_label(f.sink, vol, at(c.muted, 0.7f), x, p.y0 + 2, 9);
    x += w(vol) + 4;
    paint_label(f.sink, v, c.text, x, p.y0 + 2, 9);
    x += w(v) + 12;
    paint_label(f.sink, turn, at(c.muted, 0.7f), x, p.y0 + 2, 9);
    x += w(turn) + 4;
    paint_label(f.sink, tv, c.gold, x, p.y0 + 2, 9);
  }
}

// The running extremes of a frame's bars live in registers only in a function of their own:
// inside the layers, whose other values live across calls, the compiler kept them in memory, a
// store and a load for every bar.
[[gnu::noinline]] double largest_volume(std::span<const kline_data::KlineBar> bars) {
  // The small floor lets callers divide by the result when there are no bars or no volume. A NaN
  // volume loses the comparison inside std::max and is skipped.
  double vmax = 1e-9;
  for (const auto& b : bars) vmax = std::max(vmax, b.volume);
  return vmax;
}

// lo and hi widened to every finite MACD line, signal and histogram value of bars [first, end).
// The finite values among v[first, end) widened into [lo, hi]. Each step takes the smaller
// (larger) only when strictly so, as std::min/std::max do; which of two equal zeros of either
// sign ends up in a bound can differ from a one-by-one walk, which no use of the bounds tells.
void widen_range(const std::vector<double>& v, std::size_t first, std::size_t end, double& lo, double& hi) {
  // Each series may be shorter than the bars. If nothing finite lies in the range, lo and hi come
  // back unchanged, and paint_macd uses that to notice an empty range.
  end = std::min(end, v.size());
  std::size_t i = first;
  double l = lo, h = hi;
#if defined(QM_KLINE_X86)
  if (i + 4 <= end) {
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    // Clearing the sign bit gives the absolute value, which compares below infinity just for
    // finite numbers.
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d l0 = _mm_set1_pd(l), l1 = l0, h0 = _mm_set1_pd(h), h1 = h0;
    for (; i + 4 <= end; i += 4) {
      const __m128d a = _mm_loadu_pd(v.data() + i), b = _mm_loadu_pd(v.data() + i + 2);
      // Finite lanes only: a NaN or an infinity leaves the bounds as they are.
      const __m128d fa = _mm_cmplt_pd(_mm_andnot_pd(sign, a), inf), fb = _mm_cmplt_pd(_mm_andnot_pd(sign, b), inf);
      // Lanes that are not finite are replaced by the current bound, so the min and max below
      // leave that lane as it was. The upper bounds need their own blend, because the filler must
      // be h0 or h1 there.
      const __m128d ma = _mm_or_pd(_mm_and_pd(fa, a), _mm_andnot_pd(fa, l0));
      const __m128d mb = _mm_or_pd(_mm_and_pd(fb, b), _mm_andnot_pd(fb, l1));
      const __m128d xa = _mm_or_pd(_mm_and_pd(fa, a), _mm_andnot_pd(fa, h0));
      const __m128d xb = _mm_or_pd(_mm_and_pd(fb, b), _mm_andnot_pd(fb, h1));
      l0 = _mm_min_pd(ma, l0), l1 = _mm_min_pd(mb, l1);  // x < l ? x : l
      h0 = _mm_max_pd(xa, h0), h1 = _mm_max_pd(xb, h1);  // x > h ? x : h
    }
    alignas(16) double ls[4], hs[4];
    _mm_store_pd(ls, l0), _mm_store_pd(ls + 2, l1), _mm_store_pd(hs, h0), _mm_store_pd(hs + 2, h1);
    for (int k = 0; k < 4; ++k) l = std::min(l, ls[k]), h = std::max(h, hs[k]);
  }
#endif
  // Handles the up to three values left after the vector loop, or the whole range when that loop
  // did not run.
  for (; i < end; ++i)
    if (std::isfinite(v[i])) l = std::min(l, v[i]), h = std::max(h, v[i]);
  lo = l, hi = h;
}

// The MACD pane's range: its three series' finite values over the visible bars.
void macd_range(const kline_indicators::IndicatorSet& ind, std::size_t first, std::size_t end, double& lo, double& hi) {
  // The three series widen the same pair, so they share one scale. The caller starts lo at plus
  // infinity and hi at minus infinity, so that the first finite value sets both.
  for (const auto* v : {&ind.macd_line, &ind.macd_signal, &ind.macd_hist}) widen_range(*v, first, end, lo, hi);
}

// As std::nth_element for values without NaN or negative zero (so that equal values are the
// same bits and the k-th is one value whatever the order of the work): v[k] becomes the k-th
// smallest, none before it larger, none after it smaller. Partitions without branches on the
// comparisons, whose outcomes no processor can foresee.
void select_nth(double* v, std::size_t n, std::size_t k) {
  // Needs k < n. Each pass narrows the range around k, and values outside it are already on their
  // correct side.
  std::size_t lo = 0, hi = n;  // v[k]'s final value lies in [lo, hi)
  while (hi - lo > 16) {
    // Takes the median of the first, middle and last values: 5, 9, 7 gives max(5, 7) = 7. The
    // pivot is therefore a value from the range, so the group equal to it is not empty and each
    // pass shrinks the range.
    double a = v[lo], b = v[lo + (hi - lo) / 2], c = v[hi - 1];
    if (b < a) std::swap(a, b);
    if (c < b) b = std::max(a, c);
    const double pivot = b;
    // Those below the pivot to the front, then those equal to it after them.
    std::size_t below = lo;
    for (std::size_t i = lo; i < hi; ++i) {
      const double x = v[i];
      // The swap happens every time, and just the boundary move depends on the comparison. Values
      // in [lo, below) are under the pivot and those from below to i are not: with pivot 5, these
      // steps turn 5 1 7 3 into 1 3 5 7.
      v[i] = v[below];
      v[below] = x;
      below += static_cast<std::size_t>(x < pivot);
    }
    if (k < below) {
      hi = below;
      continue;
    }
    std::size_t upto = below;
    for (std::size_t i = below; i < hi; ++i) {
      const double x = v[i];
      v[i] = v[upto];
      v[upto] = x;
      // Values here are at least the pivot, so one not greater than it is equal to it. Gathering
      // the equal ones keeps runs of identical volumes from slowing the search.
      upto += static_cast<std::size_t>(!(pivot < x));
    }
    if (k < upto) return;  // v[k] is the pivot's value
    lo = upto;
  }
  for (std::size_t i = lo + 1; i < hi; ++i)
    for (std::size_t j = i; j > lo && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
}

void paint_volume(const Frame& f, const Pane& p, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const auto bars = f.in.bars;
  if (part == PanePart::Readout) {
    paint_volume_readout(f, p);
    return;
  }
  double vmax = largest_volume(bars);
  const auto& last = bars.back();
  std::optional<double> projected;
  // The projection raises the scale before the bars are drawn, so its outline fits the pane. It is
  // kept for drawing only when it exceeds the volume already traded.
  if (const auto proj = live_volume_projection(f.in, f.env, g.interval_ms)) {
    vmax = std::max(vmax, *proj);
    if (*proj > last.volume) projected = proj;
  }
  {
    const Colour palette[] = {at(c.up, 0.65f), at(c.down, 0.65f)};
    RectRun run(f.sink, palette);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const float h = static_cast<float>(bars[i].volume / vmax) * p.ch;
      run.add({g.bar_centre(i, f.in.bar_frac) - g.body_w / 2, p.cb - h, g.body_w, h},
              bars[i].close >= bars[i].open ? 0 : 1);
    }
  }
  if (projected) {
    const std::size_t i = bars.size() - 1;
    const float cx = g.bar_centre(i, f.in.bar_frac);
    const Colour col = at(last.close >= last.open ? c.up : c.down, 0.8f);
    const float ptop = p.cb - static_cast<float>(*projected / vmax) * p.ch;
    const float atop = p.cb - static_cast<float>(last.volume / vmax) * p.ch;
    hline(f.sink, col, cx - g.body_w / 2 + 0.5f, cx + g.body_w / 2 - 0.5f, ptop);
    // The sides are dashes of height 1 every 2 units, the last one cut at the solid bar: from 10
    // to 12.5 they start at 10 and 12, with heights 1 and 0.5.
    if (ptop < atop)
      for (const float x : {cx - g.body_w / 2 + 0.5f - 0.5f, cx + g.body_w / 2 - 0.5f - 0.5f})
        for (float y = ptop; y < atop; y += 2) f.sink.rect({x, y, 1, std::min(1.f, atop - y)}, col);
  }
  // Axes. The median reads no clock: a caller painting the same bars again hands it in.
  const double median = f.volume_median ? *f.volume_median : volume_median(bars);
  for (std::uint32_t d = 0; d <= p.rows; ++d) {
    float y = p.ct + p.ch * static_cast<float>(d) / static_cast<float>(p.rows) - 5;
    if (d == 0) y += 1;
    if (d == p.rows) y -= 2;
    // k falls from 1 at the top to 0 at the bottom and scales both axes. With vmax 300, median 100
    // and two rows, the right side counts 300, 150, 0 and the left 3.0x, 1.5x, 0.0x.
    const double k = 1 - static_cast<double>(d) / p.rows;
    paint_label(f.sink, self_tick_lot::format_compact(vmax * k), at(c.muted, 0.6f), g.plot_right + 4, y, 10);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fx", vmax / median * k);
    paint_label_right(f.sink, buf, d <= 1 ? c.text : at(c.muted, 0.6f), g.plot_left - 4, y, 10);
  }
}

void paint_pulse_readout(const Frame& f, const Pane& p, double L) {
  const auto& c = f.env.colours;
  const auto rb = readout_bar(f, f.in.pulse.size());
  if (rb && f.in.pulse[*rb].present) {
    const auto& e = f.in.pulse[*rb];
    // Widened before the addition, so two large counts cannot wrap.
    const std::uint64_t n = static_cast<std::uint64_t>(e.buys) + e.sells;
    char a[96], b[96];
    std::snprintf(a, sizeof a, "%llu 笔 · %.1f/s", static_cast<unsigned long long>(n), static_cast<double>(n) / L);
    std::snprintf(b, sizeof b, "买 %u / 卖 %u", e.buys, e.sells);
    paint_label(f.sink, a, e.buys >= e.sells ? c.up : c.down, p.readout_x, p.y0 + 2, 9);
    paint_label(f.sink, b, at(c.muted, 0.7f), p.readout_x + text_width_estimate(a, WidthScale::Small) + 6, p.y0 + 2, 9);
  } else {
    paint_label(f.sink, "没在听（HL 不提供历史逐笔）", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
  }
}

void paint_pulse(const Frame& f, const Pane& p, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const double L = std::max(static_cast<double>(g.interval_ms) / 1000.0, 1e-9);
  const std::size_t first = f.in.first_index;
  if (part == PanePart::Readout) {
    paint_pulse_readout(f, p, L);
    return;
  }
  double maxrate = 1e-9;
  for (std::size_t i = 0; i < f.in.bars.size() && first + i < f.in.pulse.size(); ++i) {
    const auto& e = f.in.pulse[first + i];
    if (e.present) maxrate = std::max(maxrate, (static_cast<double>(e.buys) + e.sells) / L);
  }
  const Colour palette[] = {at(c.up, 0.75f), at(c.down, 0.75f), at(c.muted, 0.1f)};
  RectRun run(f.sink, palette);
  for (std::size_t i = 0; i < f.in.bars.size(); ++i) {
    // Bars past the end of the series take a default entry and go through the same present test.
    const PulseBar e = first + i < f.in.pulse.size() ? f.in.pulse[first + i] : PulseBar{};
    if (e.present) {
      const double n = static_cast<double>(e.buys) + e.sells;
      // A bar that was recorded without trades stays blank, unlike an absent one, which gets a
      // muted band over the full height.
      if (n <= 0) continue;
      // Height follows the rate: 120 trades in 60 seconds is 2/s, half the pane if maxrate is 4.
      // The minimum of 1 keeps quiet bars visible.
      const float h = std::max(static_cast<float>(n / L / maxrate) * p.ch, 1.f);
      run.add({g.bar_centre(i, f.in.bar_frac) - g.body_w / 2, p.cb - h, g.body_w, h}, e.buys >= e.sells ? 0 : 1);
    } else {
      run.add({g.bar_left(i, f.in.bar_frac), p.ct, std::max(g.spacing, 1.f), p.ch}, 2);
    }
  }
}

void paint_depth_readout(const Frame& f, const Pane& p) {
  const auto& c = f.env.colours;
  const auto rb = readout_bar(f, f.in.depth.size());
  if (rb && f.in.depth[*rb].present) {
    const auto& e = f.in.depth[*rb];
    const std::string a = "买 " + yi_wan(e.bid_notional) + " / 卖 " + yi_wan(e.ask_notional);
    paint_label(f.sink, a, at(c.muted, 0.85f), p.readout_x, p.y0 + 2, 9);
    const float x = p.readout_x + text_width_estimate(a, WidthScale::Small) + 6;
    const double sum = e.bid_notional + e.ask_notional;
    // The division needs a positive sum; an empty book shows a dash. Bids of 300 against asks of
    // 100 give 200 / 400, shown as +50%.
    if (sum > 0) {
      const double imb = (e.bid_notional - e.ask_notional) / sum * 100;
      paint_label(f.sink, signed_shortest(imb) + "%", imb >= 0 ? c.up : c.down, x, p.y0 + 2, 9);
    } else {
      paint_label(f.sink, "—", c.muted, x, p.y0 + 2, 9);
    }
  } else {
    paint_label(f.sink, "没在听（HL 无历史盘口接口）", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
  }
}

void paint_depth(const Frame& f, const Pane& p, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::size_t first = f.in.first_index;
  if (part == PanePart::Readout) {
    paint_depth_readout(f, p);
    return;
  }
  // The scale is the largest bid plus ask, not the larger side, because the two are stacked.
  double dmax = 1e-9;
  for (std::size_t i = 0; i < f.in.bars.size() && first + i < f.in.depth.size(); ++i) {
    const auto& e = f.in.depth[first + i];
    if (e.present) dmax = std::max(dmax, e.bid_notional + e.ask_notional);
  }
  const Colour palette[] = {at(c.up, 0.55f), at(c.down, 0.55f), at(c.muted, 0.1f)};
  RectRun run(f.sink, palette);
  for (std::size_t i = 0; i < f.in.bars.size(); ++i) {
    const DepthBar e = first + i < f.in.depth.size() ? f.in.depth[first + i] : DepthBar{};
    const float x = g.bar_left(i, f.in.bar_frac), w = std::max(g.spacing, 1.f);
    if (!e.present) {
      run.add({x, p.ct, w, p.ch}, 2);
      continue;
    }
    // Bids rise from the bottom and asks sit on top of them: with dmax 400 and a height of 40, 300
    // and 100 become 30 and 10.
    const float hb = std::max(static_cast<float>(e.bid_notional / dmax) * p.ch, 0.5f);
    const float ha = static_cast<float>(e.ask_notional / dmax) * p.ch;
    run.add({x, p.cb - hb, w, hb}, 0);
    if (ha > 0) run.add({x, p.cb - hb - ha, w, ha}, 1);
  }
}

#if defined(QM_KLINE_X86)
// Compiled for AVX on its own, so it may run just where the processor has it; pane_ys makes that
// check. The product is formed before the division, as in the scalar loop, which also finishes the
// last values that do not fill four lanes.
__attribute__((target("avx"))) void pane_ys_avx(float ct, float ch, double hi, double span, std::span<const double> v,
                                                float* out) {
  const __m256d h = _mm256_set1_pd(static_cast<double>(ch)), top = _mm256_set1_pd(hi), s = _mm256_set1_pd(span);
  const __m128 t = _mm_set1_ps(ct);
  std::size_t i = 0;
  for (; i + 4 <= v.size(); i += 4) {
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(h, _mm256_sub_pd(top, _mm256_loadu_pd(v.data() + i))), s);
    _mm_storeu_ps(out + i, _mm_add_ps(t, _mm256_cvtpd_ps(q)));
  }
  for (; i < v.size(); ++i) out[i] = ct + static_cast<float>(ch * (hi - v[i]) / span);
}
#endif

// ct + float(ch * (hi - v) / span) of each value into out: the same operations in the same order
// (each correctly rounded, so the same floats), four divisions at once where the processor can.
void pane_ys(float ct, float ch, double hi, double span, std::span<const double> v, float* out) {
#if defined(QM_KLINE_X86)
  if (simd::kAvx) {
    pane_ys_avx(ct, ch, hi, span, v, out);
    return;
  }
#endif
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = ct + static_cast<float>(ch * (hi - v[i]) / span);
}

void paint_macd(const Frame& f, const Pane& p, PanePart part) {
  if (!f.in.indicators) return;
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const auto& ind = *f.in.indicators;
  const std::size_t first = f.in.first_index;
  const std::size_t end = std::min(first + f.in.bars.size(), ind.macd_line.size());
  // The signal and histogram may be shorter than the MACD line, whose length sets the readout bar;
  // a missing entry reads as NaN.
  const auto val = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::numeric_limits<double>::quiet_NaN();
  };
  if (part == PanePart::Readout) {
    if (const auto rb = readout_bar(f, ind.macd_line.size())) {
      const Colour label = at(c.muted, 0.7f);
      float x = p.readout_x;
      const std::string m = kline_indicators::format_indicator_value(val(ind.macd_line, *rb));
      const std::string sg = kline_indicators::format_indicator_value(val(ind.macd_signal, *rb));
      const double hv = val(ind.macd_hist, *rb);
      const std::string hs = kline_indicators::format_indicator_value(hv);
      paint_label(f.sink, "MACD", label, x, p.y0 + 2, 9);
      paint_label(f.sink, m, c.series[3], x + 23.8f, p.y0 + 2, 9);
      x += 23.8f + text_width_estimate(m, WidthScale::Small) + 10;
      paint_label(f.sink, "Signal", label, x, p.y0 + 2, 9);
      paint_label(f.sink, sg, c.series[4], x + 33.7f, p.y0 + 2, 9);
      x += 33.7f + text_width_estimate(sg, WidthScale::Small) + 10;
      paint_label(f.sink, "Hist", label, x, p.y0 + 2, 9);
      paint_label(f.sink, hs, hv >= 0 ? c.up : c.down, x + 23.8f, p.y0 + 2, 9);
    }
    return;
  }
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  macd_range(ind, first, end, lo, hi);
  // The bounds are still infinite when no finite value was found. The tiny range around zero keeps
  // the scale and axis labels defined.
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = -1e-9, hi = 1e-9;
  const double span = std::max(hi - lo, 1e-12);
  const auto y = [&](double v) { return p.ct + static_cast<float>(p.ch * (hi - v) / span); };
  if (lo < 0 && 0 < hi) f.sink.rect({g.plot_left, y(0) - 0.5f, g.plot_w, 1}, at(c.muted, 0.25f));
  std::vector<PointF> line, signal;
  if (end > first) {
    // Each series' y first (the divisions side by side), then the bars and points in order.
    const std::size_t m = end - first;
    const auto part_of = [&](const std::vector<double>& v) {
      // The start is held at the series' end, so a short series gives an empty span instead of a
      // pointer beyond its data.
      return std::span<const double>(v.data() + std::min(first, v.size()),
                                     v.size() > first ? std::min(v.size() - first, m) : 0);
    };
    const std::span<const double> hist = part_of(ind.macd_hist), lv = part_of(ind.macd_line),
                                  sig = part_of(ind.macd_signal);
    // One buffer in three blocks of m: histogram, line, signal. The tail of a short series' block
    // is not filled by pane_ys and is not read below.
    std::vector<float> ys(3 * m);
    float* const yh = ys.data();
    float* const yl = yh + m;
    float* const yg = yl + m;
    pane_ys(p.ct, p.ch, hi, span, hist, yh);
    pane_ys(p.ct, p.ch, hi, span, lv, yl);
    pane_ys(p.ct, p.ch, hi, span, sig, yg);
    line.resize(m);
    signal.resize(m);
    std::size_t nl = 0, ns = 0;
    const float y0 = y(0);
    const float half_body = g.body_w / 2, body_w = g.body_w;
    const Colour palette[] = {at(c.up, 0.5f), at(c.down, 0.5f)};
    RectRun run(f.sink, palette);
    for (std::size_t j = 0; j < m; ++j) {
      const float cx = g.bar_centre(j, f.in.bar_frac);
      const double h = j < hist.size() ? hist[j] : std::numeric_limits<double>::quiet_NaN();
      if (std::isfinite(h)) {
        const float y1 = yh[j];
        run.add({cx - half_body, std::min(y0, y1), body_w, std::max(std::fabs(y1 - y0), 1.f)}, h >= 0 ? 0 : 1);
      }
      // The point is written unconditionally but counted when finite, so the next one overwrites a
      // rejected point, and points on both sides of a gap become neighbours. Indexing lv without a
      // check is valid because m comes from the length of macd_line.
      line[nl] = {cx, yl[j]};
      nl += static_cast<std::size_t>(std::isfinite(lv[j]));
      if (j < sig.size()) {
        signal[ns] = {cx, yg[j]};
        ns += static_cast<std::size_t>(std::isfinite(sig[j]));
      }
    }
    line.resize(nl);
    signal.resize(ns);
  }
  paint_line_strip(f.sink, std::move(line), c.series[3], 1);
  paint_line_strip(f.sink, std::move(signal), c.series[4], 1);
  for (std::uint32_t d = 0; d <= p.rows; ++d) {
    float yy = p.ct + p.ch * static_cast<float>(d) / static_cast<float>(p.rows) - 5;
    if (d == 0) yy += 1;
    if (d == p.rows) yy -= 2;
    paint_label(f.sink, kline_indicators::format_indicator_value(hi - static_cast<double>(d) / p.rows * span),
                at(c.muted, 0.5f), g.plot_right + 4, yy, 10);
  }
}

void paint_rsi(const Frame& f, const Pane& p, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const auto y = [&](double v) { return p.ct + static_cast<float>(p.ch * (100 - v) / 100); };
  const std::vector<double> none;
  // Without indicators an empty series stands in, so the guide lines and axis labels are still
  // painted.
  const auto& rsi = f.in.indicators ? f.in.indicators->rsi : none;
  if (part == PanePart::Readout) {
    if (const auto rb = readout_bar(f, rsi.size()); rb && std::isfinite(rsi[*rb])) {
      const double v = rsi[*rb];
      paint_label(f.sink, "RSI", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
      paint_label(f.sink, fixed2(v), v > 70 ? c.down : v < 30 ? c.up : c.series[5], p.readout_x + 18.85f, p.y0 + 2, 9);
    }
    return;
  }
  f.sink.rect({g.plot_left, y(70) - 0.5f, g.plot_w, 1}, at(c.line, 0.25f));
  f.sink.rect({g.plot_left, y(30) - 0.5f, g.plot_w, 1}, at(c.line, 0.25f));
  f.sink.rect({g.plot_left, y(50) - 0.5f, g.plot_w, 1}, at(c.muted, 0.15f));
  const std::size_t first = f.in.first_index;
  const std::size_t end = std::min(first + f.in.bars.size(), rsi.size());
  std::vector<PointF> pts;
  {
    const Colour palette[] = {at(c.down, 0.08f), at(c.up, 0.08f)};
    RectRun run(f.sink, palette);
    for (std::size_t i = first; i < end; ++i) {
      const double v = rsi[i];
      if (!std::isfinite(v)) continue;
      const float left = g.bar_left(i - first, f.in.bar_frac);
      // Shades the part beyond the threshold: with ct 0 and ch 100, a value of 80 sits at y 20 and
      // the 70 line at 30, so the strip is 10 high.
      if (v > 70) run.add({left, y(v), g.spacing, y(70) - y(v)}, 0);
      if (v < 30) run.add({left, y(30), g.spacing, y(v) - y(30)}, 1);
      pts.push_back({g.bar_centre(i - first, f.in.bar_frac), y(v)});
    }
  }
  paint_line_strip(f.sink, std::move(pts), c.series[5], 1);
  for (const int v : {0, 30, 50, 70, 100})
    paint_label(f.sink, std::to_string(v), at(c.muted, 0.6f), g.plot_right + 4, y(v) - 5, 10);
}

void paint_line_pane(const Frame& f, const Pane& p, std::span<const double> series, bool cvd, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::size_t first = f.in.first_index;
  const std::size_t end = std::min(first + f.in.bars.size(), series.size());
  // Each value keeps its index, so that gaps left by missing values can be recognised when the
  // segments are drawn.
  std::vector<std::pair<std::size_t, double>> pts;
  for (std::size_t i = first; i < end; ++i)
    if (std::isfinite(series[i])) pts.push_back({i, series[i]});
  if (pts.empty()) return;
  if (part == PanePart::Readout) {
    // Falls back to the last finite visible value when the hovered bar has none, where the RSI
    // readout would show nothing.
    double value = pts.back().second;
    if (const auto rb = readout_bar(f, series.size()); rb && std::isfinite(series[*rb])) value = series[*rb];
    const std::string text = kline_indicators::format_indicator_value(value);
    paint_label(f.sink, cvd ? "CVD" : "OI", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
    paint_label(f.sink, text, cvd ? (value >= 0 ? c.up : c.down) : c.gold, p.readout_x + (cvd ? 18.85f : 13.9f),
                p.y0 + 2, 9);
    return;
  }
  double lo = pts[0].second, hi = lo;
  for (const auto& [i, v] : pts) lo = std::min(lo, v), hi = std::max(hi, v);
  // Adds 8% of the range at both ends: values from 100 to 200 are drawn on a scale from 92 to 208.
  const double pad = std::max(hi - lo, 1e-9) * 0.08;
  lo -= pad;
  hi += pad;
  const auto y = [&](double v) { return p.ct + static_cast<float>(p.ch * (hi - v) / (hi - lo)); };
  if (cvd) f.sink.rect({g.plot_left, y(0) - 0.5f, g.plot_w, 1}, at(c.line, 0.35f));
  for (std::size_t k = 1; k < pts.size(); ++k) {
    // Only neighbouring bars are joined. Indices 4, 5, 8 give one segment, and the lone point at 8
    // draws nothing.
    if (pts[k].first - pts[k - 1].first != 1) continue;
    const std::array<PointF, 2> seg{PointF{g.bar_centre(pts[k - 1].first - first, f.in.bar_frac), y(pts[k - 1].second)},
                                    PointF{g.bar_centre(pts[k].first - first, f.in.bar_frac), y(pts[k].second)}};
    f.sink.stroke(seg, cvd ? (pts[k].second >= 0 ? c.up : c.down) : c.gold, 1.2f);
  }
  paint_label(f.sink, kline_indicators::format_indicator_value(hi), at(c.muted, 0.6f), g.plot_right + 4, p.ct - 5, 10);
  if (cvd) paint_label(f.sink, "0.000", at(c.muted, 0.6f), g.plot_right + 4, y(0) - 5, 10);
  paint_label(f.sink, kline_indicators::format_indicator_value(lo), at(c.muted, 0.6f), g.plot_right + 4,
              p.ct + p.ch - 5, 10);
}

// The width of this title also decides where the readout begins, so header and readout must use
// the same text.
std::string pane_title(const Frame& f, SubPaneKind kind) {
  switch (kind) {
    case SubPaneKind::Volume: return f.env.text ? f.env.text("kline_vol") : std::string("kline_vol");
    case SubPaneKind::Macd: return "MACD(12,26,9)";
    case SubPaneKind::Rsi: return "RSI(14)";
    case SubPaneKind::Cvd: return std::string(f.in.cvd_title);
    case SubPaneKind::Oi: return std::string(f.in.oi_title);
    case SubPaneKind::Pulse: return std::string(f.in.pulse_title);
    case SubPaneKind::Depth: return std::string(f.in.depth_title);
  }
  return {};
}

}  // namespace

std::optional<double> live_volume_projection(const ChartPaintInput& in, const PaintEnv& env, std::int64_t interval_ms) {
  if (in.bars.empty() || !in.project_live_volume || !env.now_ms) return std::nullopt;
  const auto& last = in.bars.back();
  const std::int64_t now = std::max<std::int64_t>(env.now_ms(), 0);
  const double elapsed = static_cast<double>(std::max<std::int64_t>(now - last.open_time_ms, 0));
  const double iv = static_cast<double>(interval_ms);
  // The first second is excluded, where tiny elapsed times would make the estimate jump, and so is
  // a bar that has already run its full interval.
  if (!(elapsed > 1000 && elapsed < iv)) return std::nullopt;
  // Assumes volume keeps arriving at the same pace: 50 after 15 s of 60 projects 200. After 3 s
  // the factor would be 20, so the cap of 10 applies and gives 500.
  return std::min(iv / elapsed * last.volume, 10 * last.volume);
}

double volume_median(std::span<const kline_data::KlineBar> bars) {
  std::vector<double> vols(bars.size());
  // A NaN or a negative zero among them, where which of equal values ends in the middle
  // depends on the order of the work.
  bool odd_values = false;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double v = bars[i].volume;
    vols[i] = v;
    odd_values |= std::isnan(v) | (v == 0 && std::signbit(v));
  }
  double median = 1e-9;
  if (!vols.empty()) {
    const std::size_t mid = vols.size() / 2;
    if (odd_values) {
      std::nth_element(vols.begin(), vols.begin() + static_cast<std::ptrdiff_t>(mid), vols.end());
    } else {
      select_nth(vols.data(), vols.size(), mid);
    }
    median = vols[mid];
    // For an even count, mid is the upper of the two middle values, and the lower one is the
    // largest of those before it, which both selections leave no larger than vols[mid]. Volumes 1,
    // 2, 3, 10 give 3 and 2, so 2.5.
    if (vols.size() % 2 == 0)
      median = (median + *std::max_element(vols.begin(), vols.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
  }
  return median;
}

void paint_sub_panes(const Frame& f, PanePart part) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::size_t count = std::min(f.in.panes.size(), g.layout.panes.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto& rect = g.layout.panes[k];
    const float y0 = g.oy + static_cast<float>(rect.top);
    const std::string title = pane_title(f, rect.kind);
    if (part == PanePart::Body) {
      paint_label(f.sink, rect.expanded ? "▾" : "▸", at(c.muted, 0.7f), g.plot_left + 2, y0 + 1, 12);
      paint_label(f.sink, title, at(c.muted, rect.expanded ? 0.8f : 0.5f), g.plot_left + 14, y0 + 2, 9);
    }
    if (!rect.expanded) continue;
    Pane p;
    p.y0 = y0;
    p.ct = g.oy + static_cast<float>(rect.plot_top);
    p.cb = g.oy + static_cast<float>(rect.plot_bottom);
    p.ch = std::max(p.cb - p.ct, 1.f);
    // One row per 18 units of height, at least two: 80 gives 4 rows, 20 gives 2. The painters
    // divide by this count.
    p.rows = std::max(saturating::cast<std::uint32_t>(std::floor(p.ch / 18)), 2u);
    p.readout_x = g.plot_left + 14 + text_width_estimate(title, WidthScale::Small) + 12;
    // Passes Body on to the volume painter but leaves out the header and grid, which do not depend
    // on the time.
    if (part == PanePart::Clock) {
      if (rect.kind == SubPaneKind::Volume) paint_volume(f, p, PanePart::Body);
      continue;
    }
    if (part == PanePart::Body)
      for (std::uint32_t i = 1; i < p.rows; ++i)
        f.sink.rect({g.plot_left, p.ct + static_cast<float>(i) * p.ch / static_cast<float>(p.rows) - 0.5f, g.plot_w, 1},
                    at(c.line, 0.1f));
    switch (rect.kind) {
      case SubPaneKind::Volume: paint_volume(f, p, part); break;
      case SubPaneKind::Pulse: paint_pulse(f, p, part); break;
      case SubPaneKind::Depth: paint_depth(f, p, part); break;
      case SubPaneKind::Macd: paint_macd(f, p, part); break;
      case SubPaneKind::Rsi: paint_rsi(f, p, part); break;
      case SubPaneKind::Cvd: paint_line_pane(f, p, f.in.cvd_values, true, part); break;
      case SubPaneKind::Oi: paint_line_pane(f, p, f.in.oi_values, false, part); break;
    }
  }
}

}  // namespace quillmarch::kline_render
