/*
 * Exercises the volume, MACD, RSI, CVD, depth and pulse panes by painting charts into a
 * RecordingSink and searching what was recorded, so no pixels are involved. Each test builds its
 * bars and pane list, gets a ChartPaintInput from pane_base, adds the series it needs, paints with
 * the environment from pane_env, then looks up shapes and labels by kind, colour, width or text.
 * Colour is how a recorded shape is traced back to its series, so the palette set in pane_env has
 * to keep up, down and line colours apart. Expected x positions come from chart_geometry on the
 * same input that was painted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;
using kline_layout::PaneCfg;
using kline_layout::SubPaneKind;

// Up and down must differ from each other and from the series colours a test sets: shapes are
// counted by exact colour, with the painter's opacity applied through at().
constexpr Colour kPaneUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kPaneDown{0.0f, 0.7f, 0.5f, 1};

// The text lookup returns its key unchanged, so expected titles are keys such as "kline_vol",
// whatever the language. The clock is frozen at now, which makes anything depending on a bar's
// elapsed time repeatable.
PaintEnv pane_env(std::int64_t now = 0) {
  PaintEnv e;
  e.colours.up = kPaneUp;
  e.colours.down = kPaneDown;
  e.text = [](std::string_view k) { return std::string(k); };
  e.now_ms = [now] { return now; };
  return e;
}

// The view is exactly as wide as the bars given, so each of them is visible. The price range 90 to
// 110 holds the 99 to 101 bars used throughout. A test that passes only the later part of a longer
// series must also set first_index, or the indicators would be read from the wrong place.
ChartPaintInput pane_base(const std::vector<KlineBar>& bars, std::span<const PaneCfg> panes) {
  ChartPaintInput in;
  in.bounds = {0, 0, 926, 700};
  in.bars = in.drawn_bars = bars;
  in.visible_bars = static_cast<float>(bars.size());
  in.price_lo = 90;
  in.price_hi = 110;
  in.panes = panes;
  in.show_grid = false;
  return in;
}

// The false in each PaneCfg collapses the pane. The seven arrows show that each pane keeps its
// header, and the missing no-data message shows that a collapsed pane gives no readout even though
// its series is empty.
TEST(KlineRenderPanes, CollapsedPanesShowArrowAndTitleOnly) {
  std::vector<PaneCfg> panes;
  for (auto k : {SubPaneKind::Volume, SubPaneKind::Macd, SubPaneKind::Rsi, SubPaneKind::Cvd, SubPaneKind::Oi,
                 SubPaneKind::Pulse, SubPaneKind::Depth})
    panes.push_back({k, 0.1, false});
  std::vector<KlineBar> bars{{0, 100, 101, 99, 100, 5}};
  auto in = pane_base(bars, panes);
  in.cvd_title = "CVD";
  in.oi_title = "OI";
  in.pulse_title = "Pulse";
  in.depth_title = "Depth";
  RecordingSink s;
  paint_chart(in, s, pane_env());
  int arrows = 0;
  for (const auto* t : s.texts()) arrows += t->text == "▸";
  EXPECT_EQ(arrows, 7);
  for (const char* title : {"kline_vol", "MACD(12,26,9)", "RSI(14)", "CVD", "OI", "Pulse", "Depth"})
    EXPECT_NE(s.find_text(title), nullptr) << title;
  EXPECT_EQ(s.find_text("没在听（HL 不提供历史逐笔）"), nullptr);
}

// The second bar opens at 900,000 ms and lasts 15 minutes. At 30 s in, scaling its volume by time
// would give 100 * 900 / 30 = 3000, yet the axis is expected to top at 1.00K, ten times the volume
// so far. At 0.9 s in there is no projection at all, and the axis stays at 100.
TEST(KlineRenderPanes, LiveVolumeProjection) {
  std::vector<PaneCfg> panes{{SubPaneKind::Volume, 0.2, true}};
  std::vector<KlineBar> bars{{0, 100, 101, 99, 99, 50}, {900'000, 100, 101, 99, 101, 100}};
  auto in = pane_base(bars, panes);
  in.interval = "15m";
  in.project_live_volume = true;
  for (const std::int64_t elapsed : {30'000, 900}) {
    RecordingSink s;
    paint_chart(in, s, pane_env(900'000 + elapsed));
    // The right axis tops at vmax: 1000 with the projection, else the largest volume.
    EXPECT_NE(s.find_text(elapsed == 30'000 ? "1.00K" : "100"), nullptr) << elapsed;
    // The projected part is drawn as 1 by 1 rectangles, in the up colour because the live bar
    // closes at 101 over an open of 100.
    int dots = 0;
    for (const auto& op : s.ops)
      if (op.kind == Kind::Rect && op.rect.w == 1 && op.rect.h == 1 && op.colour == at(kPaneUp, 0.8f)) ++dots;
    if (elapsed == 30'000) {
      EXPECT_GT(dots, 10);
    } else {
      EXPECT_EQ(dots, 0);
    }
  }
}

// The left axis's top label is the largest volume over the median: odd and even counts, long
// runs of equal volumes, and counts past the short lists sorted in place.
TEST(KlineRenderPanes, VolumeAxisMedianRatio) {
  std::vector<PaneCfg> panes{{SubPaneKind::Volume, 0.2, true}};
  // A fixed seed gives the same volumes on every run; the generator carries on from one case to
  // the next, so adding or reordering cases changes the data of those after it.
  std::mt19937 rng(7);
  for (const std::size_t n : {2u, 3u, 17u, 40u, 41u, 300u, 301u, 2000u})
    for (const int spread : {1, 3, 50}) {
      std::vector<KlineBar> bars;
      for (std::size_t i = 0; i < n; ++i)
        bars.push_back({static_cast<std::int64_t>(i) * 60'000, 100, 101, 99, 100,
                        static_cast<double>(1 + rng() % static_cast<unsigned>(spread))});
      // The other volumes are at most 50, so this one is the single largest and the label's
      // numerator is known to be 1000.
      bars[n / 3].volume = 1000;
      std::vector<double> sorted;
      for (const auto& b : bars) sorted.push_back(b.volume);
      std::sort(sorted.begin(), sorted.end());
      // An even count averages the two middle volumes. With n = 2 and spread 1 the volumes are
      // 1000 and 1, the median is 500.5 and the label reads "2.0x".
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) / 2;
      char want[64];
      std::snprintf(want, sizeof want, "%.1fx", 1000 / median);
      RecordingSink s;
      paint_chart(pane_base(bars, panes), s, pane_env());
      EXPECT_NE(s.find_text(want), nullptr) << n << " " << spread << " " << want;
    }
}

// The MACD pane from a later first bar: gaps in each series skipped, a signal and histogram
// shorter than the line, a histogram bar for each finite value, and equal values at equal
// heights whichever series they are in.
TEST(KlineRenderPanes, MacdSeriesGapsAndShortSeries) {
  std::vector<PaneCfg> panes{{SubPaneKind::Macd, 0.25, true}};
  const std::size_t first = 3, n = 23;
  std::vector<KlineBar> all;
  for (std::size_t i = 0; i < first + n; ++i)
    all.push_back({static_cast<std::int64_t>(i) * 60'000, 100, 101, 99, 100, 5});
  const double nan = std::nan("");
  kline_indicators::IndicatorSet ind;
  for (std::size_t i = 0; i < first + n; ++i) {
    ind.macd_line.push_back(i % 7 == 2 ? nan : std::sin(static_cast<double>(i)));
    ind.macd_hist.push_back(i % 5 == 1 ? nan : std::cos(static_cast<double>(i)) - 0.2);
  }
  // The signal ends at index 17 while the bars run to 25, so the painter has to stop at the end of
  // the series and not at the end of the view.
  for (std::size_t i = 0; i < first + 15; ++i)
    ind.macd_signal.push_back(i % 4 == 0 ? nan : std::sin(static_cast<double>(i)));
  const std::vector<KlineBar> visible(all.begin() + first, all.end());
  auto in = pane_base(visible, panes);
  in.first_index = first;
  in.indicators = &ind;
  PaintEnv e = pane_env();
  e.colours.series[3] = {0.1f, 0.5f, 0.5f, 1};
  e.colours.series[4] = {0.2f, 0.5f, 0.5f, 1};
  RecordingSink s;
  paint_chart(in, s, e);
  const ChartGeometry g = chart_geometry(in);
  // Returns a pointer into s.ops, valid only while nothing more is painted into s.
  const auto stroke_of = [&](Colour c) -> const RecordingSink::Op* {
    for (const auto& op : s.ops)
      if (op.kind == Kind::Stroke && op.colour == c) return &op;
    return nullptr;
  };
  const auto* line = stroke_of(e.colours.series[3]);
  const auto* signal = stroke_of(e.colours.series[4]);
  ASSERT_NE(line, nullptr);
  ASSERT_NE(signal, nullptr);
  // k counts recorded points and j visible bars; k stands still at a gap, so the two drift apart.
  // All the finite points must lie in this one stroke, which therefore runs straight across gaps.
  // A failed ASSERT leaves only this lambda, and the test goes on.
  const auto expect_points = [&](const RecordingSink::Op& op, const std::vector<double>& v, const char* what) {
    std::size_t k = 0;
    for (std::size_t j = 0; j < n && first + j < v.size(); ++j) {
      if (!std::isfinite(v[first + j])) continue;
      ASSERT_LT(k, op.pts.size()) << what;
      EXPECT_FLOAT_EQ(op.pts[k].x, g.bar_centre(j, 0)) << what << " " << j;
      ++k;
    }
    EXPECT_EQ(k, op.pts.size()) << what;
  };
  expect_points(*line, ind.macd_line, "line");
  expect_points(*signal, ind.macd_signal, "signal");
  // The line and the signal share values where both are finite: their points share heights.
  for (const auto& a : line->pts)
    for (const auto& b : signal->pts)
      if (a.x == b.x) {
        EXPECT_EQ(a.y, b.y) << a.x;
      }
  // Higher values higher up.
  for (std::size_t k = 1; k < line->pts.size(); ++k) {
    // Points carry no bar index and gaps shift their positions, so the bar is recovered by
    // matching x exactly. Heights are then compared the other way round from values, since y grows
    // downwards.
    const auto x_of = [&](std::size_t j) { return g.bar_centre(j, 0); };
    std::size_t ja = 0, jb = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (x_of(j) == line->pts[k - 1].x) ja = j;
      if (x_of(j) == line->pts[k].x) jb = j;
    }
    const double va = ind.macd_line[first + ja], vb = ind.macd_line[first + jb];
    if (va < vb) {
      EXPECT_GT(line->pts[k - 1].y, line->pts[k].y);
    }
    if (va > vb) {
      EXPECT_LT(line->pts[k - 1].y, line->pts[k].y);
    }
  }
  // A histogram value of exactly zero counts as up. Of the 23 visible values, those at indices 6,
  // 11, 16 and 21 are gaps, which leaves 19 bars between the two colours.
  std::size_t bars_up = 0, bars_down = 0, want_up = 0, want_down = 0;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Rect) bars_up += op.colour == at(kPaneUp, 0.5f), bars_down += op.colour == at(kPaneDown, 0.5f);
  for (std::size_t j = 0; j < n; ++j) {
    const double h = ind.macd_hist[first + j];
    if (std::isfinite(h)) (h >= 0 ? want_up : want_down) += 1;
  }
  EXPECT_EQ(bars_up, want_up);
  EXPECT_EQ(bars_down, want_down);
}

// The MACD pane's scale comes from the finite values over the visible bars only: infinities
// where a series has a gap, and values before the first visible bar or past the last, leave
// every shape where it was (checked at several view lengths, so the range's ends fall at every
// position of its four-value steps).
TEST(KlineRenderPanes, MacdScaleFromVisibleFiniteValues) {
  std::vector<PaneCfg> panes{{SubPaneKind::Macd, 0.25, true}};
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (std::size_t first : {0u, 1u, 3u})
    for (std::size_t n = 1; n <= 11; ++n) {
      std::vector<KlineBar> all;
      for (std::size_t i = 0; i < first + n; ++i)
        all.push_back({static_cast<std::int64_t>(i) * 60'000, 100, 101, 99, 100, 5});
      kline_indicators::IndicatorSet plain;
      for (std::size_t i = 0; i < first + n; ++i) {
        // Steps through -5 to 5 in scrambled order, without a repeat in any 11 consecutive
        // indices, so the extremes fall at different places as the view's start and length change.
        const double x = static_cast<double>(i * 7 % 11) - 5;
        plain.macd_line.push_back(i % 3 == 1 ? nan : x);
        plain.macd_signal.push_back(i % 4 == 2 ? nan : -x / 2);
        plain.macd_hist.push_back(i % 5 == 0 ? nan : x / 3);
      }
      kline_indicators::IndicatorSet odd = plain;
      for (auto* v : {&odd.macd_line, &odd.macd_signal, &odd.macd_hist})
        for (std::size_t i = 0; i < v->size(); ++i)
          if (std::isnan((*v)[i])) (*v)[i] = i % 2 ? inf : -inf;
      // Values this large would flatten every shape if the scale read even one element outside the
      // view. With first = 0 there is nothing before the view to spoil.
      if (first > 0) odd.macd_line[first - 1] = 1e9, odd.macd_hist[0] = -1e9;
      odd.macd_line.push_back(1e9);  // past the last visible bar
      const std::vector<KlineBar> visible(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
      // Returns the recorded shapes by value, so they outlive the sink and both runs can be
      // compared.
      const auto ops = [&](const kline_indicators::IndicatorSet& ind) {
        auto in = pane_base(visible, panes);
        in.first_index = first;
        in.indicators = &ind;
        RecordingSink s;
        paint_pane_layers(in, s, pane_env());
        return s.ops;
      };
      const auto a = ops(plain), b = ops(odd);
      // Equal counts also mean that an infinite value draws nothing, just as a NaN does.
      ASSERT_EQ(a.size(), b.size()) << first << " " << n;
      for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].rect.y, b[k].rect.y) << first << " " << n << " op " << k;
        EXPECT_EQ(a[k].rect.h, b[k].rect.h) << first << " " << n << " op " << k;
        ASSERT_EQ(a[k].pts.size(), b[k].pts.size()) << first << " " << n << " op " << k;
        for (std::size_t j = 0; j < a[k].pts.size(); ++j) EXPECT_EQ(a[k].pts[j].y, b[k].pts[j].y) << first << " " << n;
        EXPECT_EQ(a[k].text, b[k].text) << first << " " << n << " op " << k;
      }
    }
}

TEST(KlineRenderPanes, DepthAndPulseReadouts) {
  std::vector<PaneCfg> panes{{SubPaneKind::Depth, 0.15, true}, {SubPaneKind::Pulse, 0.15, true}};
  std::vector<KlineBar> bars{{0, 100, 101, 99, 100, 5}, {60'000, 100, 101, 99, 100, 5}};
  auto in = pane_base(bars, panes);
  std::vector<DepthBar> depth{{true, 1, 1}, {true, 120'000'000, 30'000}};
  std::vector<PulseBar> pulse{{true, 3, 1}};  // shorter than the view: no readout for the last bar
  in.depth = depth;
  in.pulse = pulse;
  RecordingSink s;
  paint_chart(in, s, pane_env());
  EXPECT_NE(s.find_text("买 1.20亿 / 卖 3.00万"), nullptr);
  // The imbalance is the difference over the sum: 119,970,000 / 120,030,000. Being positive, it
  // takes the up colour.
  const auto* imb = s.find_text("+99.95001249687579%");
  ASSERT_NE(imb, nullptr);
  EXPECT_EQ(imb->colour, kPaneUp);
  // The pulse series covers bar 0 only: without a hover, its readout uses bar 0.
  EXPECT_NE(s.find_text("4 笔 · 0.1/s"), nullptr);
  // Hovering bar 1 asks for that very bar, so the readout no longer falls back to an earlier one
  // and reports no data.
  in.hovered_bar = 1;
  RecordingSink h;
  paint_chart(in, h, pane_env());
  EXPECT_NE(h.find_text("没在听（HL 不提供历史逐笔）"), nullptr);
}

TEST(KlineRenderPanes, RsiZonesAndCvdGaps) {
  std::vector<PaneCfg> panes{{SubPaneKind::Rsi, 0.15, true}, {SubPaneKind::Cvd, 0.15, true}};
  std::vector<KlineBar> bars;
  for (int i = 0; i < 5; ++i) bars.push_back({i * 60'000LL, 100, 101, 99, 100, 5});
  auto in = pane_base(bars, panes);
  kline_indicators::IndicatorSet ind;
  // One value above 70, one exactly on it and one below 30: the 75 is shaded in the down colour
  // and the 25 in the up colour.
  ind.rsi = {75, 70, 50, 25, 60};
  in.indicators = &ind;
  std::vector<double> cvd{1, 2, NAN, -1, -2};
  in.cvd_values = cvd;
  RecordingSink s;
  paint_chart(in, s, pane_env());
  const auto g = chart_geometry(in);
  int down_zones = 0, up_zones = 0;
  for (const auto& op : s.ops) {
    // Zones are told from other rectangles by being exactly one bar spacing wide.
    if (op.kind != Kind::Rect || op.rect.w != g.spacing) continue;
    if (op.colour == at(kPaneDown, 0.08f)) {
      ++down_zones;
      EXPECT_FLOAT_EQ(op.rect.x, g.bar_left(0, 0));
    }
    if (op.colour == at(kPaneUp, 0.08f)) ++up_zones;
  }
  EXPECT_EQ(down_zones, 1);  // 75 only; exactly 70 draws none
  EXPECT_EQ(up_zones, 1);
  // CVD: segments 0-1 and 3-4 only, coloured by their end value.
  std::vector<Colour> segs;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Stroke && op.width == 1.2f) segs.push_back(op.colour);
  // The NaN at bar 2 removes both segments touching it, so unlike the MACD lines this one breaks
  // at a gap. The segment ending at 2 is up, the one ending at -2 down.
  EXPECT_EQ(segs, (std::vector<Colour>{kPaneUp, kPaneDown}));
  EXPECT_NE(s.find_text("0.000"), nullptr);
}

}  // namespace
}  // namespace quillmarch::kline_render
