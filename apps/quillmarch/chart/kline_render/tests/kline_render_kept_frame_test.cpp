#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "../src/clock_repaint.hpp"
#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

const QColor kBackground(18, 22, 30);

QImage full_paint(const ChartPaintInput& in, const PaintEnv& env) {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  img.fill(kBackground);
  {
    QPainter p(&img);
    QPainterSink sink(p);
    paint_chart(in, sink, env);
  }
  return img;
}

struct Move {
  const char* name;
  std::optional<PointF> cursor;
  std::optional<std::size_t> hovered;
  std::int64_t clock_shift_ms = 0;
};

// Pointer positions over each part of the frame, with and without a hovered bar; geometry of
// the 1920x1080 reference canvas: plot 53..1847, volume and MACD panes below the main pane.
const Move kMoves[] = {
    {"main pane", PointF{960, 400}, 400},
    {"fractional position", PointF{700.37f, 233.81f}, 250},
    {"volume pane", PointF{500, 820}, 200},
    {"macd pane", PointF{1200, 960}, 600},
    {"time axis strip", PointF{800, 1060}, 440},
    {"plot left edge", PointF{53, 300}, 0},
    {"near right edge", PointF{1846, 150}, 799},
    {"price axis: nothing drawn", PointF{1880, 400}, std::nullopt},
    {"hover line only", std::nullopt, 123},
    {"no pointer", std::nullopt, std::nullopt},
    {"hovered bar past the end", std::nullopt, 5000},
    {"clock moved on", PointF{960, 400}, 799, 20'000},
};

TEST(KlineRenderKeptFrame, PointerRepaintMatchesFullPaint) {
  qt_testing::app();
  // Candles with the volume profile and a line with TPO; the other styles differ only in kept layers.
  for (const std::uint8_t style : {0, 2}) {
    reference::Chart chart(800, style == 2);
    chart.in.style = style;
    chart.in.project_live_volume = true;
    const std::int64_t clock = 1'700'000'000'000 + 799 * 60'000 + 10'000;
    KeptFrame kept;
    kept.keep(chart.in, reference::env(clock), {1920, 1080}, kBackground);
    QImage out;                      // reused from the second move on, as a canvas would
    std::optional<QImage> previous;  // of the move before, while both have a cursor
    for (const auto& m : kMoves) {
      ChartPaintInput in = chart.in;
      in.cursor = m.cursor;
      in.hovered_bar = m.hovered;
      const PaintEnv env = reference::env(clock + m.clock_shift_ms);
      ASSERT_TRUE(kept.paint(in, env, out));
      const QImage want = full_paint(in, env);
      EXPECT_TRUE(out == want) << "style " << int(style) << ": " << m.name;
      if (previous && m.cursor) {
        EXPECT_FALSE(*previous == want) << m.name << " looks like the move before it";
      }
      previous = m.cursor ? std::optional(want) : std::nullopt;
    }
  }
}

TEST(KlineRenderKeptFrame, BubblesOverThePointerAreRedrawnWhereItWasAndIs) {
  qt_testing::app();
  // The crosshair through the middle of large-trade bubbles (painted over it), then away: where
  // the pointer was and is, the bubbles and the drawings under them are made again.
  reference::Chart chart(800);
  const PaintEnv env = reference::env();
  const ChartGeometry g = chart_geometry(chart.in);
  KeptFrame kept;
  kept.keep(chart.in, env, {1920, 1080}, kBackground);
  QImage out;
  for (const std::size_t i : {200, 225, 600, 0}) {
    ChartPaintInput in = chart.in;
    // The bubble of bar i sits half an interval into the bar, at its close.
    in.cursor = i ? PointF{g.plot_left + g.spacing * (static_cast<float>(i) + 0.5f), g.y_of(chart.bars[i].close)}
                  : PointF{1500, 900};
    in.hovered_bar = i;
    ASSERT_TRUE(kept.paint(in, env, out));
    EXPECT_TRUE(out == full_paint(in, env)) << i;
  }
}

TEST(KlineRenderKeptFrame, TargetChangedBetweenFramesIsRepaintedWhole) {
  qt_testing::app();
  reference::Chart chart(300);
  const PaintEnv env = reference::env();
  KeptFrame kept;
  ChartPaintInput first = chart.in, second = chart.in;
  first.cursor = PointF{400, 300};
  first.hovered_bar = 50;
  second.cursor = PointF{1500, 700};
  second.hovered_bar = 250;
  ChartPaintInput regridded = second;
  regridded.show_grid = false;
  // Written to after the first frame (a scribble far from both pointers); shared with a copy
  // that must keep the first frame; kept anew in between (without the grid).
  const auto scribble = [](QImage& img) {
    QPainter p(&img);
    p.fillRect(QRect(1700, 40, 60, 60), Qt::magenta);
  };
  for (const int c : {0, 1, 2}) {
    kept.keep(chart.in, env, {1920, 1080}, kBackground);
    QImage out;
    ASSERT_TRUE(kept.paint(first, env, out));
    const QImage first_frame = out.copy();
    QImage shared;
    if (c == 0) scribble(out);
    if (c == 1) shared = out;
    if (c == 2) kept.keep(regridded, env, {1920, 1080}, kBackground);
    ASSERT_TRUE(kept.paint(c == 2 ? regridded : second, env, out));
    EXPECT_TRUE(out == full_paint(c == 2 ? regridded : second, env)) << c;
    if (c == 1) {
      EXPECT_TRUE(shared == first_frame);
    }
  }
}

TEST(KlineRenderKeptFrame, PanesThatStartReadingTheClockArePaintedAgain) {
  qt_testing::app();
  // Kept in the first second of the live bar, when the volume pane does not project yet (so the
  // kept layers are not held apart), then painted once the projection has begun, over its own
  // last frame and over a fresh image.
  reference::Chart chart(800);
  chart.in.project_live_volume = true;
  const std::int64_t open = 1'700'000'000'000 + 799 * 60'000;
  KeptFrame kept;
  kept.keep(chart.in, reference::env(open + 500), {1920, 1080}, kBackground);
  QImage out;
  for (const std::int64_t at : {open + 500, open + 20'000, open + 30'000}) {
    for (const bool fresh : {false, true}) {
      ChartPaintInput in = chart.in;
      in.cursor = PointF{900, 500};
      in.hovered_bar = 700;
      if (fresh) out = QImage();
      ASSERT_TRUE(kept.paint(in, reference::env(at), out));
      EXPECT_TRUE(out == full_paint(in, reference::env(at))) << at - open << (fresh ? " fresh" : " reused");
    }
  }
}

TEST(KlineRenderKeptFrame, ClockMovedPanesMatchFullPaintAtEachClock) {
  qt_testing::app();
  // A live minute bar painted again as the clock moves on by steps of a millisecond to
  // seconds, the pointer moving too: with the chart's own volumes (the projection stays under
  // the largest bar for a while, so only its marker moves) and with equal volumes (the scale
  // follows the projection, so every bar's top moves by a fraction of a pixel), up to the
  // projection's cap of ten times the volume and past the bar's end, when nothing projects.
  // Every frame is the full paint at its own clock, and frames where only the clock and the
  // pointer moved hand on only some tiles.
  const std::int64_t open = 1'700'000'000'000 + 799 * 60'000;
  const std::int64_t steps[] = {0, 1, 7, 130, 1'000, 3, 9'000, 2, 15'000, 4'000, 1, 40'000};
  for (const bool equal : {false, true}) {
    reference::Chart chart(800);
    chart.in.project_live_volume = true;
    if (equal)
      for (auto& b : chart.bars) b.volume = 10;
    chart.in.bars = chart.in.drawn_bars = chart.bars;
    std::int64_t clock = open + 2'500;
    KeptFrame kept;
    kept.keep(chart.in, reference::env(clock), {1920, 1080}, kBackground);
    QImage out;
    int partial = 0, i = 0;
    for (const std::int64_t step : steps) {
      clock += step;
      ChartPaintInput in = chart.in;
      in.cursor = PointF{300 + 97.5f * static_cast<float>(i), 420 + 31.25f * static_cast<float>(i)};
      in.hovered_bar = static_cast<std::size_t>(60 * i);
      ++i;
      const PaintEnv env = reference::env(clock);
      ASSERT_TRUE(kept.paint(in, env, out));
      EXPECT_TRUE(out == full_paint(in, env)) << (equal ? "equal volumes, " : "") << clock - open << " ms into the bar";
      if (const auto region = kept.changed()) {
        long area = 0;
        for (const QRect& r : *region) area += static_cast<long>(r.width()) * r.height();
        partial += area < 1920 * 1080 / 4;
      }
    }
    EXPECT_GE(partial, 8) << (equal ? "equal volumes" : "the chart's volumes");
  }
}

TEST(KlineRenderKeptFrame, ComparingWhileRecordingMarksWhatTheComparisonAfterwardsMarks) {
  qt_testing::app();
  // The shapes reading the clock, recorded at a kept clock (capped, or not) and at later ones
  // (within the bar and past its end, when the projection's shapes are gone): comparing each shape
  // as it is recorded marks exactly the tiles that comparing the two whole lists marks.
  namespace cr = clock_repaint;
  const std::int64_t open = 1'700'000'000'000 + 799 * 60'000;
  const std::int64_t kept_at[] = {open + 2'500, open + 30'000};
  const std::int64_t later[] = {1, 2, 700, 9'000, 31'000, 60'000};
  QImage measure_on(8, 8, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&measure_on);
  QPainterSink measurer(painter);
  const QSize size(1920, 1080);
  for (const bool equal : {false, true}) {
    reference::Chart chart(800);
    chart.in.project_live_volume = true;
    if (equal)
      for (auto& b : chart.bars) b.volume = 10;
    chart.in.bars = chart.in.drawn_bars = chart.bars;
    for (const std::int64_t at : kept_at) {
      cr::ShapeList kept, now, fused;
      {
        cr::ShapeLog log(measurer, kept);
        paint_clock_reading_shapes(chart.in, log, reference::env(at));
      }
      for (const std::int64_t step : later) {
        const PaintEnv env = reference::env(at + step);
        {
          cr::ShapeLog log(measurer, now);
          paint_clock_reading_shapes(chart.in, log, env);
        }
        KeptFrame::Tiles plain, one_pass;
        plain.reset(size);
        one_pass.reset(size);
        cr::mark_differences(kept, now, plain, size);
        {
          cr::ShapeLog log(measurer, fused, kept, one_pass, size);
          paint_clock_reading_shapes(chart.in, log, env);
          log.finish();
        }
        const std::string where = std::string(equal ? "equal volumes, " : "") + std::to_string(at - open) + " + " +
                                  std::to_string(step) + " ms";
        EXPECT_TRUE(plain.marked == one_pass.marked) << where;
        EXPECT_EQ(fused.shapes.size(), now.shapes.size()) << where;
        // Past the cap and inside the bar, every bar's top moved.
        if (equal && at == kept_at[1] && step <= 9'000) {
          EXPECT_TRUE(plain.any()) << where;
        }
      }
    }
  }
}

TEST(KlineRenderKeptFrame, FramesOfOtherSizesOnTheSameThreadLeaveEachOtherExact) {
  qt_testing::app();
  // Charts of three sizes paint their pointer frames in turn, each twice over its own last
  // frame (the path that makes tiles again in the scratch they share), the largest kept first
  // and dropped half-way. Each frame is the full paint at its size.
  reference::Chart chart(800);
  chart.in.project_live_volume = true;
  const PaintEnv env = reference::env();
  const auto full_at = [&](const ChartPaintInput& in, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(kBackground);
    QPainter p(&img);
    QPainterSink sink(p);
    paint_chart(in, sink, env);
    p.end();
    return img;
  };
  const QSize sizes[] = {{2400, 1300}, {1920, 1080}, {900, 600}};
  KeptFrame kept[3];
  QImage out[3];
  for (int i = 0; i < 3; ++i) {
    ChartPaintInput in = chart.in;
    in.bounds = {0, 0, static_cast<float>(sizes[i].width()), static_cast<float>(sizes[i].height())};
    kept[i].keep(in, env, sizes[i], kBackground);
  }
  for (int round = 0; round < 4; ++round) {
    if (round == 2) kept[0].clear();
    for (int i = round >= 2 ? 1 : 0; i < 3; ++i) {
      ChartPaintInput in = chart.in;
      in.bounds = {0, 0, static_cast<float>(sizes[i].width()), static_cast<float>(sizes[i].height())};
      in.cursor = PointF{static_cast<float>(100 + 150 * round + 20 * i), static_cast<float>(80 + 90 * round)};
      in.hovered_bar = static_cast<std::size_t>(100 + 50 * round);
      ASSERT_TRUE(kept[i].paint(in, env, out[i]));
      EXPECT_TRUE(out[i] == full_at(in, sizes[i])) << "round " << round << ", size " << i;
    }
  }
}

TEST(KlineRenderKeptFrame, NothingKeptLeavesTargetAlone) {
  qt_testing::app();
  KeptFrame kept;
  QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::red);
  reference::Chart chart(10);
  EXPECT_FALSE(kept.paint(chart.in, reference::env(), target));
  EXPECT_EQ(target.pixel(1, 1), QColor(Qt::red).rgba());
}

}  // namespace
}  // namespace quillmarch::kline_render
