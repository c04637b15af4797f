#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;
using kline_layout::PaneCfg;
using kline_layout::SubPaneKind;

constexpr Colour kUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kDown{0.0f, 0.7f, 0.5f, 1};

PaintEnv env(std::int64_t now = 0) {
  PaintEnv e;
  e.colours.up = kUp;
  e.colours.down = kDown;
  e.text = [](std::string_view k) { return std::string(k); };
  e.now_ms = [now] { return now; };
  return e;
}

ChartPaintInput base(const std::vector<KlineBar>& bars, std::span<const PaneCfg> panes) {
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

TEST(KlineRenderPanes, CollapsedPanesShowArrowAndTitleOnly) {
  std::vector<PaneCfg> panes;
  for (auto k : {SubPaneKind::Volume, SubPaneKind::Macd, SubPaneKind::Rsi, SubPaneKind::Cvd, SubPaneKind::Oi,
                 SubPaneKind::Pulse, SubPaneKind::Depth})
    panes.push_back({k, 0.1, false});
  std::vector<KlineBar> bars{{0, 100, 101, 99, 100, 5}};
  auto in = base(bars, panes);
  in.cvd_title = "CVD";
  in.oi_title = "OI";
  in.pulse_title = "Pulse";
  in.depth_title = "Depth";
  RecordingSink s;
  paint_chart(in, s, env());
  int arrows = 0;
  for (const auto* t : s.texts()) arrows += t->text == "▸";
  EXPECT_EQ(arrows, 7);
  for (const char* title : {"kline_vol", "MACD(12,26,9)", "RSI(14)", "CVD", "OI", "Pulse", "Depth"})
    EXPECT_NE(s.find_text(title), nullptr) << title;
  EXPECT_EQ(s.find_text("没在听（HL 不提供历史逐笔）"), nullptr);
}

TEST(KlineRenderPanes, LiveVolumeProjection) {
  std::vector<PaneCfg> panes{{SubPaneKind::Volume, 0.2, true}};
  std::vector<KlineBar> bars{{0, 100, 101, 99, 99, 50}, {900'000, 100, 101, 99, 101, 100}};
  auto in = base(bars, panes);
  in.interval = "15m";
  in.project_live_volume = true;
  for (const std::int64_t elapsed : {30'000, 900}) {
    RecordingSink s;
    paint_chart(in, s, env(900'000 + elapsed));
    // The right axis tops at vmax: 1000 with the projection, else the largest volume.
    EXPECT_NE(s.find_text(elapsed == 30'000 ? "1.00K" : "100"), nullptr) << elapsed;
    int dots = 0;
    for (const auto& op : s.ops)
      if (op.kind == Kind::Rect && op.rect.w == 1 && op.rect.h == 1 && op.colour == at(kUp, 0.8f)) ++dots;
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
  std::mt19937 rng(7);
  for (const std::size_t n : {2u, 3u, 17u, 40u, 41u, 300u, 301u, 2000u})
    for (const int spread : {1, 3, 50}) {
      std::vector<KlineBar> bars;
      for (std::size_t i = 0; i < n; ++i)
        bars.push_back({static_cast<std::int64_t>(i) * 60'000, 100, 101, 99, 100,
                        static_cast<double>(1 + rng() % static_cast<unsigned>(spread))});
      bars[n / 3].volume = 1000;
      std::vector<double> sorted;
      for (const auto& b : bars) sorted.push_back(b.volume);
      std::sort(sorted.begin(), sorted.end());
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) / 2;
      char want[64];
      std::snprintf(want, sizeof want, "%.1fx", 1000 / median);
      RecordingSink s;
      paint_chart(base(bars, panes), s, env());
      EXPECT_NE(s.find_text(want), nullptr) << n << " " << spread << " " << want;
    }
}

TEST(KlineRenderPanes, DepthAndPulseReadouts) {
  std::vector<PaneCfg> panes{{SubPaneKind::Depth, 0.15, true}, {SubPaneKind::Pulse, 0.15, true}};
  std::vector<KlineBar> bars{{0, 100, 101, 99, 100, 5}, {60'000, 100, 101, 99, 100, 5}};
  auto in = base(bars, panes);
  std::vector<DepthBar> depth{{true, 1, 1}, {true, 120'000'000, 30'000}};
  std::vector<PulseBar> pulse{{true, 3, 1}};  // shorter than the view: no readout for the last bar
  in.depth = depth;
  in.pulse = pulse;
  RecordingSink s;
  paint_chart(in, s, env());
  EXPECT_NE(s.find_text("买 1.20亿 / 卖 3.00万"), nullptr);
  const auto* imb = s.find_text("+99.95001249687579%");
  ASSERT_NE(imb, nullptr);
  EXPECT_EQ(imb->colour, kUp);
  // The pulse series covers bar 0 only: without a hover, its readout uses bar 0.
  EXPECT_NE(s.find_text("4 笔 · 0.1/s"), nullptr);
  in.hovered_bar = 1;
  RecordingSink h;
  paint_chart(in, h, env());
  EXPECT_NE(h.find_text("没在听（HL 不提供历史逐笔）"), nullptr);
}

TEST(KlineRenderPanes, RsiZonesAndCvdGaps) {
  std::vector<PaneCfg> panes{{SubPaneKind::Rsi, 0.15, true}, {SubPaneKind::Cvd, 0.15, true}};
  std::vector<KlineBar> bars;
  for (int i = 0; i < 5; ++i) bars.push_back({i * 60'000LL, 100, 101, 99, 100, 5});
  auto in = base(bars, panes);
  kline_indicators::IndicatorSet ind;
  ind.rsi = {75, 70, 50, 25, 60};
  in.indicators = &ind;
  std::vector<double> cvd{1, 2, NAN, -1, -2};
  in.cvd_values = cvd;
  RecordingSink s;
  paint_chart(in, s, env());
  const auto g = chart_geometry(in);
  int down_zones = 0, up_zones = 0;
  for (const auto& op : s.ops) {
    if (op.kind != Kind::Rect || op.rect.w != g.spacing) continue;
    if (op.colour == at(kDown, 0.08f)) {
      ++down_zones;
      EXPECT_FLOAT_EQ(op.rect.x, g.bar_left(0, 0));
    }
    if (op.colour == at(kUp, 0.08f)) ++up_zones;
  }
  EXPECT_EQ(down_zones, 1);  // 75 only; exactly 70 draws none
  EXPECT_EQ(up_zones, 1);
  // CVD: segments 0-1 and 3-4 only, coloured by their end value.
  std::vector<Colour> segs;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Stroke && op.width == 1.2f) segs.push_back(op.colour);
  EXPECT_EQ(segs, (std::vector<Colour>{kUp, kDown}));
  EXPECT_NE(s.find_text("0.000"), nullptr);
}

}  // namespace
}  // namespace quillmarch::kline_render
