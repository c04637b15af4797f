// Pixel probes of frames painted through the QPainter sink: the TPO profile's initial-balance
// bar and single prints, and the measure drawing's arrow head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {
namespace {

using kline_data::KlineBar;
namespace kd = kline_draw;

const QColor kProbeBackground(Qt::black);
constexpr Colour kProbeGold{0.1667f, 1, 0.5f, 1};  // pure yellow
constexpr Colour kProbeUp{0.3333f, 1, 0.5f, 1};    // pure green

PaintEnv probe_env() {
  PaintEnv e;
  e.colours.text = {0, 0, 1, 1};  // white
  e.colours.muted = {0, 0, 0.5f, 1};
  e.colours.gold = kProbeGold;
  e.colours.up = kProbeUp;
  e.colours.down = {0, 1, 0.5f, 1};
  return e;
}

QImage render(const ChartPaintInput& in) {
  QImage img(static_cast<int>(in.bounds.w), static_cast<int>(in.bounds.h), QImage::Format_ARGB32_Premultiplied);
  img.fill(kProbeBackground);
  {
    QPainter p(&img);
    QPainterSink sink(p);
    paint_chart(in, sink, probe_env());
  }
  return img;
}

QRgb at_px(const QImage& img, float x, float y) { return img.pixel(static_cast<int>(x), static_cast<int>(y)); }

TEST(KlineRenderProbes, TpoInitialBalanceBarAndSinglePrints) {
  qt_testing::app();
  // 30-minute periods of one UTC day on prices 0..100 (22 rows of about 4.5): the first hour
  // trades 40..60 and 45..55, so it is the initial balance; only one period reaches 80..81.
  std::vector<KlineBar> bars{{0, 50, 60, 40, 50, 1}, {1'800'000, 50, 55, 45, 50, 1}};
  for (int i = 2; i < 10; ++i) bars.push_back({i * 1'800'000LL, 50, 52, 48, 50, 1});
  bars[5] = {5 * 1'800'000LL, 80.5, 81, 80, 80.5, 1};
  ChartPaintInput in;
  in.bounds = {0, 0, 926, 236};
  in.bars = in.drawn_bars = bars;
  in.visible_bars = static_cast<float>(bars.size());
  in.price_lo = 0;
  in.price_hi = 100;
  in.show_grid = false;
  in.interval = "30m";
  in.show_tpo = true;
  const auto g = chart_geometry(in);
  ASSERT_FLOAT_EQ(g.main_h, 200);
  const QImage img = render(in);
  const float ib_x = g.plot_left - 9, single_x = g.plot_left - 4;
  // The bar spans the first hour's rows, in text at 0.55 (a grey on black); not beyond them.
  const QRgb ib = at_px(img, ib_x, g.y_of(42));
  EXPECT_NEAR(qRed(ib), 140, 3);
  EXPECT_EQ(qRed(ib), qBlue(ib));
  EXPECT_EQ(at_px(img, ib_x, g.y_of(80.5)), kProbeBackground.rgba());
  EXPECT_EQ(at_px(img, ib_x, g.y_of(90)), kProbeBackground.rgba());
  // A single print is a gold mark left of the plot; a row two periods reached has none.
  const QRgb single = at_px(img, single_x, g.y_of(80.5));
  EXPECT_NEAR(qRed(single), 204, 3);
  EXPECT_NEAR(qGreen(single), 204, 3);
  EXPECT_EQ(qBlue(single), 0);
  EXPECT_EQ(at_px(img, single_x, g.y_of(58)), kProbeBackground.rgba());
}

TEST(KlineRenderProbes, MeasureArrowHeadAtItsEnd) {
  qt_testing::app();
  std::vector<KlineBar> bars;
  for (int i = 0; i < 10; ++i) bars.push_back({i * 60'000LL, 50, 51, 49, 50, 1});
  DrawingSet set;
  ChartPaintInput in;
  in.bounds = {0, 0, 926, 336};
  in.bars = in.drawn_bars = bars;
  in.visible_bars = 10;
  in.price_lo = 0;
  in.price_hi = 100;
  in.show_grid = false;
  in.drawings = &set;
  const auto g = chart_geometry(in);
  // Level, left to right: the head's wings leave the end 25 degrees above and below the line.
  const auto place = [&](std::int64_t to_ms) {
    set.items = {{.id = 1, .shape = kd::Measure{{2 * 60'000, 25}, {to_ms, 25}}, .color = 0}};
  };
  place(7 * 60'000);
  // The end as painted: the far point of the longest stroke in the measure's colour.
  RecordingSink rec;
  paint_chart(in, rec, probe_env());
  PointF end{};
  for (const auto& op : rec.ops)
    if (op.kind == RecordingSink::Kind::Stroke && op.colour == kProbeUp && op.pts.size() == 2 &&
        op.pts[1].x - op.pts[0].x > end.x - g.plot_left)
      end = op.pts[1];
  ASSERT_GT(end.x, g.plot_left + 100);
  const QImage inside = render(in);
  const float c = std::cos(25 * static_cast<float>(M_PI) / 180), s = std::sin(25 * static_cast<float>(M_PI) / 180);
  for (const float side : {-1.f, 1.f}) {
    const float wx = end.x - 7 * c, wy = end.y + side * 7 * s;
    EXPECT_GT(qGreen(at_px(inside, wx, wy)), 60) << "wing " << side;
    // The same place behind the line's start holds nothing.
    EXPECT_EQ(qGreen(at_px(inside, wx - 150, wy)), 0) << "mid-line " << side;
  }
  // An end past the plot's right edge draws the line to the edge but no head.
  place(30 * 60'000);
  const QImage outside = render(in);
  for (const float side : {-1.f, 1.f})
    for (float back = 5; back < 10; back += 1)
      EXPECT_EQ(qGreen(at_px(outside, g.plot_right - back * c, end.y + side * back * s)), 0) << back;
}

}  // namespace
}  // namespace quillmarch::kline_render
