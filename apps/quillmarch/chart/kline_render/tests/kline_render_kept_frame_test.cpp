#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "../src/clock_repaint.hpp"
#include "../src/layers.hpp"
#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

const QColor kBackground(18, 22, 30);

// The chart painted whole into an image of `size` over the background.
QImage full_paint(const ChartPaintInput& in, const PaintEnv& env, QSize size = {1920, 1080}) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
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
  // With 5,000 bars several thin bars share each pixel column, and their tops, moving together,
  // differ from the kept ones in only a row or two of each tile: only those rows are made again.
  struct Case {
    std::size_t bars;
    bool equal;
  };
  const Case cases[] = {{800, false}, {800, true}, {5'000, true}};
  const std::int64_t steps[] = {0, 1, 7, 130, 1'000, 3, 9'000, 2, 15'000, 4'000, 1, 40'000};
  for (const auto& [bars, equal] : cases) {
    const std::int64_t open = 1'700'000'000'000 + static_cast<std::int64_t>(bars - 1) * 60'000;
    reference::Chart chart(bars);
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
      in.hovered_bar = static_cast<std::size_t>(60 * i) * bars / 800;
      ++i;
      const PaintEnv env = reference::env(clock);
      ASSERT_TRUE(kept.paint(in, env, out));
      EXPECT_TRUE(out == full_paint(in, env))
          << bars << " bars, " << (equal ? "equal volumes, " : "") << clock - open << " ms into the bar";
      if (const auto region = kept.changed()) {
        long area = 0;
        for (const QRect& r : *region) area += static_cast<long>(r.width()) * r.height();
        partial += area < 1920 * 1080 / 4;
      }
    }
    EXPECT_GE(partial, 8) << bars << (equal ? " bars, equal volumes" : " bars, the chart's volumes");
  }
}

TEST(KlineRenderKeptFrame, KeptAgainWithOtherVolumesTakesTheirMedian) {
  qt_testing::app();
  // The volume pane's axis reads the bars' median volume, which the kept frame works out once
  // per keep: kept again after the volumes changed (a live bar's trades, a new series), the
  // frames the clock moves show the new median, as a full paint does.
  reference::Chart chart(800);
  chart.in.project_live_volume = true;
  const std::int64_t open = 1'700'000'000'000 + 799 * 60'000;
  // The axis's ratio labels tell the two medians apart (the largest volume is the same).
  const auto ratio_label = [&](const ChartPaintInput& in) {
    RecordingSink s;
    paint_chart(in, s, reference::env(open + 30'000));
    for (const auto* t : s.texts())
      if (t->text.ends_with("x")) return t->text;
    return std::string();
  };
  const std::string before = ratio_label(chart.in);
  KeptFrame kept;
  kept.keep(chart.in, reference::env(open + 30'000), {1920, 1080}, kBackground);
  QImage out;
  ChartPaintInput in = chart.in;
  in.cursor = PointF{900, 500};
  ASSERT_TRUE(kept.paint(in, reference::env(open + 30'001), out));
  EXPECT_TRUE(out == full_paint(in, reference::env(open + 30'001)));
  for (std::size_t i = 0; i + 1 < chart.bars.size(); i += 3) chart.bars[i].volume /= 4;
  chart.in.bars = chart.in.drawn_bars = chart.bars;
  in.bars = in.drawn_bars = chart.bars;
  ASSERT_NE(ratio_label(chart.in), before);
  kept.keep(chart.in, reference::env(open + 30'002), {1920, 1080}, kBackground);
  for (const std::int64_t at : {open + 30'002, open + 30'003, open + 31'000}) {
    ASSERT_TRUE(kept.paint(in, reference::env(at), out));
    EXPECT_TRUE(out == full_paint(in, reference::env(at))) << at - open;
  }
}

TEST(KlineRenderKeptFrame, VolumeMedianHandedInPaintsAsWorkedOut) {
  // The median the kept frame hands the pane paints is the one the pane would work out: the same
  // shapes, of the pane layers and of the shapes reading the clock.
  for (const std::size_t n : {1u, 2u, 801u, 5'000u}) {
    reference::Chart chart(n);
    chart.in.project_live_volume = true;
    const PaintEnv env = reference::env(1'700'000'000'000 + static_cast<std::int64_t>(n - 1) * 60'000 + 20'000);
    RecordingSink plain, handed;
    paint_pane_layers(chart.in, plain, env);
    paint_clock_reading_shapes(chart.in, plain, env);
    paint_pane_layers(chart.in, handed, env, volume_median(chart.in.bars));
    paint_clock_reading_shapes(chart.in, handed, env, volume_median(chart.in.bars));
    ASSERT_EQ(plain.ops.size(), handed.ops.size()) << n;
    for (std::size_t i = 0; i < plain.ops.size(); ++i) {
      EXPECT_EQ(plain.ops[i].text, handed.ops[i].text) << n << " " << i;
      EXPECT_EQ(plain.ops[i].rect, handed.ops[i].rect) << n << " " << i;
    }
  }
}

TEST(KlineRenderKeptFrame, TilesMarkPixelRows) {
  // A box marks the pixel rows from floor(y0) to floor(y1) in the tile columns it meets, and
  // only those rows are then touched, counted and handed on.
  KeptFrame::Tiles t;
  t.reset({100, 40});  // 4 x 5 tiles
  t.mark(10, 10.2f, 20, 12.7f);
  t.mark(70, 15.5f, 75, 17.0f);  // rows 15 to 17: the end of tile row 1, the start of row 2
  EXPECT_EQ(t.marked[1 * 4 + 0], 0b00011100);
  EXPECT_EQ(t.marked[1 * 4 + 2], 0b10000000);
  EXPECT_EQ(t.marked[2 * 4 + 2], 0b00000011);
  EXPECT_EQ(t.marked[1 * 4 + 1], 0);
  EXPECT_EQ(t.pixel_rows(), std::make_pair(10, 18));
  EXPECT_TRUE(t.touches(0, 12.9f, 5, 13.5f));
  EXPECT_FALSE(t.touches(0, 13.0f, 31, 14.9f));  // tile row 1, column 0, rows not marked
  EXPECT_FALSE(t.touches(33, 10, 60, 12));       // a column with nothing marked
  t.mark(-50, -9, 500, 0.5f);                    // clipped to the tiles: row 0 of every column
  for (int c = 0; c < 4; ++c) EXPECT_EQ(t.marked[c], 1) << c;
}

TEST(KlineRenderKeptFrame, PixelMarksMarkColumnsOfRowsAndTheirTiles) {
  // Spans of columns and boxes marked to the pixel, clipped to the image; the tiles holding a
  // marked pixel get its row; a reset clears what was marked.
  namespace cr = clock_repaint;
  cr::PixelMarks m;
  m.reset({200, 40});  // 4 words a row; 7 x 5 tiles
  m.mark(60, 70, 3);   // across the first word's end
  m.mark(-5, 2, 4);
  m.mark(190, 260, 4);
  m.mark(cr::Box{130.5f, 9.9f, 131.2f, 11.0f});  // rows 9 to 11, columns 130 and 131
  m.mark(10, 20, 40);                            // below the image
  EXPECT_EQ(m.row_span(), std::make_pair(3, 12));
  EXPECT_TRUE(m.all(3, 60, 70));
  EXPECT_FALSE(m.all(3, 59, 70));
  EXPECT_FALSE(m.all(3, 60, 71));
  EXPECT_TRUE(m.all(4, 0, 2));
  EXPECT_TRUE(m.all(4, 190, 200));
  EXPECT_TRUE(m.all(4, 195, 900));  // the part within the image
  EXPECT_TRUE(m.all(11, 130, 132));
  EXPECT_FALSE(m.all(12, 130, 132));
  EXPECT_FALSE(m.all(8, 130, 131));
  EXPECT_EQ(m.row(3)[0], std::uint64_t{0xF} << 60);
  EXPECT_EQ(m.row(3)[1], std::uint64_t{0x3F});
  KeptFrame::Tiles t;
  t.reset({200, 40});
  m.to_tiles(t);
  EXPECT_EQ(t.marked[0 * 7 + 1], 0b00001000);  // row 3, columns 60 to 63
  EXPECT_EQ(t.marked[0 * 7 + 2], 0b00001000);  // row 3, columns 64 to 69
  EXPECT_EQ(t.marked[0 * 7 + 0], 0b00010000);  // row 4, columns 0 and 1
  EXPECT_EQ(t.marked[0 * 7 + 5], 0b00010000);  // row 4, columns 190 and 191
  EXPECT_EQ(t.marked[0 * 7 + 6], 0b00010000);  // row 4, columns 192 to 199
  EXPECT_EQ(t.marked[1 * 7 + 4], 0b00001110);  // rows 9 to 11, columns 130 and 131
  int tiles = 0;
  for (const std::uint8_t bits : t.marked) tiles += bits != 0;
  EXPECT_EQ(tiles, 6);
  EXPECT_EQ(t.pixel_rows(), m.row_span());
  m.reset({200, 40});
  cr::PixelMarks fresh;
  fresh.reset({200, 40});
  EXPECT_TRUE(m.same(fresh));
  EXPECT_TRUE(m.rows().empty());
  EXPECT_EQ(m.row_span(), std::make_pair(0, 0));
}

// The plainest form of the pixels two square rectangles of the same columns and colour leave
// different: every row of the image, its share under each and the levels of its first, middle
// and last column compared, each column marked where its level differs.
void pixels_that_differ_everywhere(clock_repaint::PixelMarks& marks, RectF a, RectF b, QSize image) {
  namespace cr = clock_repaint;
  const double x0 = std::max(static_cast<double>(a.x), 0.0);
  const double x1 = std::min(static_cast<double>(a.x) + a.w, static_cast<double>(image.width()));
  if (!(x1 > x0)) return;
  const double height = image.height();
  struct Rows {
    double y0, y1;
    int iy0 = 0, iy1 = 0;
    Rows(RectF r, double h) : y0(std::max(static_cast<double>(r.y), 0.0)), y1(std::min(double(r.y) + r.h, h)) {
      if (y1 > y0) iy0 = static_cast<int>(std::floor(y0)), iy1 = static_cast<int>(std::ceil(y1));
    }
    bool empty() const { return !(y1 > y0); }
    double at(int y) const { return y < iy0 || y >= iy1 ? -1 : std::min(y1, y + 1.0) - std::max(y0, double(y)); }
  };
  const Rows ra(a, height), rb(b, height);
  if (ra.empty() || rb.empty()) {
    for (const RectF& r : {a, b}) marks.mark(cr::rect_box(r));
    return;
  }
  const int ix0 = static_cast<int>(std::floor(x0)), ix1 = static_cast<int>(std::ceil(x1));
  // Each column's share: the first and the last one's part, the middle ones whole.
  const auto column_share = [&](int i) { return std::min(x1, i + 1.0) - std::max(x0, double(i)); };
  const auto level = [](double c) { return static_cast<int>(std::clamp(c, 0.0, 1.0) * 255 + 0.5); };
  for (int y = 0; y < image.height(); ++y) {
    const double sa = ra.at(y), sb = rb.at(y);
    if (sa == sb) continue;
    for (int x = ix0; x < ix1; ++x) {
      const double c = x == ix0 || x == ix1 - 1 ? column_share(x) : 1.0;
      if (sa < 0 || sb < 0 || level(c * sa) != level(c * sb)) marks.mark(x, x + 1, y);
    }
  }
}

TEST(KlineRenderKeptFrame, ComparedRectanglesMarkThePixelsEveryRowsComparisonMarks) {
  // Pairs of square rectangles of the same columns and colour whose edges moved a little (as
  // the clock moves bars' tops), a lot, onto whole rows, out of the image and back: the
  // comparison, which looks only at the rows an edge moved over, marks exactly the pixels that
  // comparing every pixel's level marks. And those hold every pixel the image's rectangle path
  // paints differently: each pair painted over the same pixels, alone and among other
  // rectangles, changes no pixel left unmarked.
  namespace cr = clock_repaint;
  const QSize image(200, 100);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> x(-4, 204), w(0.05f, 6), y(-12, 112), h(0.01f, 60), nudge(-0.002f, 0.002f);
  const auto painted = [&](RectF r) {
    QImage img(image, QImage::Format_ARGB32_Premultiplied);
    img.fill(kBackground);
    QPainter p(&img);
    QPainterSink sink(p);
    sink.rect({30, 20, 0.7f, 50}, hsla_of_rgba(200, 40, 40, 200));
    sink.rect(r, hsla_of_rgba(230, 230, 240, 170));
    sink.rect({r.x + 0.3f, 25, 0.4f, 60}, hsla_of_rgba(40, 200, 40, 150));  // over the same columns
    sink.flush();
    return img;
  };
  int marked = 0, changed = 0;
  for (int k = 0; k < 20'000; ++k) {
    RectF a{x(rng), y(rng), w(rng), h(rng)};
    RectF b = a;
    switch (k % 5) {
      case 0: b.y += nudge(rng), b.h = a.y + a.h - b.y; break;  // the top, the bottom kept
      case 1: b.h += nudge(rng); break;                         // the bottom
      case 2: b.y = std::round(a.y), b.h = std::round(a.h); break;
      case 3: b.y = y(rng), b.h = h(rng); break;
      default: b.y += nudge(rng), b.h += 8 * nudge(rng); break;
    }
    cr::ShapeList before, after;
    before.shapes.push_back({.kind = cr::ShapeList::Kind::Rect, .c = kWhite, .r = a});
    after.shapes.push_back({.kind = cr::ShapeList::Kind::Rect, .c = kWhite, .r = b});
    cr::PixelMarks got, want;
    got.reset(image);
    want.reset(image);
    cr::mark_differences(before, after, got, image);
    pixels_that_differ_everywhere(want, a, b, image);
    ASSERT_TRUE(got.same(want)) << k << ": " << a.x << " " << a.y << " " << a.w << " " << a.h << " / " << b.y << " "
                                << b.h;
    marked += !got.rows().empty();
    if (k % 10 != 0) continue;  // painting is slower: one pair in ten
    const QImage pa = painted(a), pb = painted(b);
    for (int py = 0; py < image.height(); ++py)
      for (int px = 0; px < image.width(); ++px)
        if (pa.pixel(px, py) != pb.pixel(px, py)) {
          ++changed;
          ASSERT_TRUE(got.all(py, px, px + 1)) << k << ": pixel " << px << ", " << py << " of " << a.x << " " << a.y
                                               << " " << a.w << " " << a.h << " / " << b.y << " " << b.h;
        }
  }
  EXPECT_GT(marked, 5'000);
  EXPECT_GT(changed, 500);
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
        cr::PixelMarks plain, one_pass;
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
        EXPECT_TRUE(plain.same(one_pass)) << where;
        EXPECT_EQ(fused.shapes.size(), now.shapes.size()) << where;
        // Past the cap and inside the bar, every bar's top moved.
        if (equal && at == kept_at[1] && step <= 9'000) {
          EXPECT_FALSE(plain.rows().empty()) << where;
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
      EXPECT_TRUE(out[i] == full_paint(in, env, sizes[i])) << "round " << round << ", size " << i;
    }
  }
}

// A live chart's updates in a row, each kept through keep_changes() and painted over the last
// frame: each is the full paint of its input, pixel for pixel, and those that change only a
// few shapes hand on only some tiles, which hold every pixel that changed.
TEST(KlineRenderKeptFrame, KeptChangesMatchFullPaint) {
  qt_testing::app();
  struct Update {
    const char* name;
    void (*apply)(reference::Chart&);
    bool few;  // only a few shapes change: made again in part
  };
  const auto closes_of = [](reference::Chart& c) {
    std::vector<double> closes;
    for (const auto& b : c.bars) closes.push_back(b.close);
    return closes;
  };
  static decltype(closes_of) closes = closes_of;
  // The last bar's close moved as a trade moves it: the candle, the averages' and the script
  // plots' last points, the volume and MACD panes' last bars, the price tag.
  const auto trade = [](reference::Chart& c, double by, double volume) {
    auto& b = c.bars.back();
    b.close += by;
    b.high = std::max(b.high, b.close);
    b.low = std::min(b.low, b.close);
    b.volume += volume;
    const std::array<std::size_t, 4> periods{7, 25, 99, 200};
    kline_indicators::indicator_set(closes(c), periods, c.indicators);
    c.plots[0].values.back() = b.close + 20;
    c.plots[1].values.back() = b.close - 20;
    c.in.live_price = b.close;
  };
  static decltype(trade) trade_fn = trade;
  const Update updates[] = {
      {"nothing changed", [](reference::Chart&) {}, true},
      {"a trade up", [](reference::Chart& c) { trade_fn(c, 3.5, 2); }, true},
      {"a trade down", [](reference::Chart& c) { trade_fn(c, -1.25, 0.5); }, true},
      {"the book moved",
       [](reference::Chart& c) {
         for (auto& l : c.bids) l.second += 0.7;
         c.asks.front().first += 0.25;
       },
       true},
      {"a ray moved", [](reference::Chart& c) { c.rays[3].price += 12; }, true},
      {"a marker's label", [](reference::Chart& c) { c.markers[c.markers.size() - 50].label = "S 0.25"; }, true},
      {"a marker fewer", [](reference::Chart& c) { c.markers.pop_back(); }, false},
      {"the scale moved", [](reference::Chart& c) { c.in.price_hi += 40; }, false},
      {"a trade after the rescale", [](reference::Chart& c) { trade_fn(c, 0.5, 1); }, true},
  };
  struct Case {
    std::size_t bars;
    QSize size;
    bool live;  // the volume pane projects the live bar (its layers read the clock)
  };
  const Case cases[] = {{800, {1920, 1080}, false}, {800, {1920, 1080}, true}, {5'000, {3840, 2160}, false}};
  for (const auto& [n, size, live] : cases) {
    reference::Chart chart(n);
    chart.in.bounds = {0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    chart.in.project_live_volume = live;
    const std::int64_t clock = 1'700'000'000'000 + static_cast<std::int64_t>(n - 1) * 60'000 + 20'000;
    const PaintEnv env = reference::env(clock);
    KeptFrame kept;
    QImage out;
    EXPECT_FALSE(kept.keep_changes(chart.in, env, size, kBackground)) << "nothing recorded yet";
    ASSERT_TRUE(kept.paint(chart.in, env, out));
    QImage shown = out.copy();
    int i = 0;
    for (const Update& u : updates) {
      u.apply(chart);
      chart.in.bars = chart.in.drawn_bars = chart.bars;
      chart.in.book_bids = chart.bids;
      chart.in.book_asks = chart.asks;
      chart.in.rays = chart.rays;
      chart.in.markers = chart.markers;
      chart.in.script_plots = chart.plots;
      chart.in.cursor = PointF{300 + 40.5f * static_cast<float>(i), 420 + 11.25f * static_cast<float>(i)};
      chart.in.hovered_bar = static_cast<std::size_t>(30 * i) * n / 800;
      ++i;
      const std::string what = std::to_string(n) + " bars" + (live ? ", live" : "") + ": " + u.name;
      const bool in_part = kept.keep_changes(chart.in, env, size, kBackground);
      if (u.few) {
        EXPECT_TRUE(in_part) << what;
      }
      ASSERT_TRUE(kept.paint(chart.in, env, out));
      const QImage want = full_paint(chart.in, env, size);
      EXPECT_TRUE(out == want) << what;
      if (const auto region = kept.changed()) {
        long area = 0, missed = 0;
        for (const QRect& r : *region) area += static_cast<long>(r.width()) * r.height();
        if (!live && u.few) {
          EXPECT_LT(area, static_cast<long>(size.width()) * size.height() / 3) << what;
        }
        for (int y = 0; y < size.height(); ++y) {
          const auto* a = reinterpret_cast<const QRgb*>(out.constScanLine(y));
          const auto* b = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
          for (int x = 0; x < size.width(); ++x)
            if (a[x] != b[x] && !region->contains(QPoint(x, y))) ++missed;
        }
        EXPECT_EQ(missed, 0) << what << ": changed pixels outside the region handed on";
      }
      shown = out.copy();
    }
  }
}

// A line handed on through the tile clip in parts (only the stretches reaching a marked row,
// each stroked on its own unless their boxes meet) leaves every marked pixel as the whole line
// does: a dense series crossing a marked strip many times, one folding back over itself through
// the same marked pixels (its stretches there must stay one stroke, blended once), thin, wide,
// translucent and dashed.
TEST(KlineRenderKeptFrame, LinesClippedToMarkedRowsInPartsKeepEveryMarkedPixel) {
  qt_testing::app();
  namespace cr = clock_repaint;
  const QSize size(480, 320);
  std::vector<PointF> series, folded, steep;
  for (int i = 0; i < 3000; ++i) {
    const float x = 5 + 0.155f * static_cast<float>(i);
    series.push_back({x, 160 + 70 * std::sin(x / 23.f) + 9 * std::sin(static_cast<float>(i) * 1.7f)});
  }
  for (int i = 0; i < 400; ++i) {  // out to the right and back over its own way, a pixel lower
    const float t = static_cast<float>(i) / 399.f, x = 40 + 400 * (1 - std::fabs(2 * t - 1));
    folded.push_back({x, 150 + 12 * std::sin(x / 9) + (t > 0.5f ? 0.6f : 0)});
  }
  for (int i = 0; i < 60; ++i) steep.push_back({100 + 6.f * static_cast<float>(i), i % 2 ? 20.f : 300.f});
  const Colour solid{0.55f, 0.7f, 0.6f, 1}, faint{0.1f, 0.8f, 0.55f, 0.45f};
  const float dash[] = {6, 3};
  struct Line {
    const char* name;
    const std::vector<PointF>* pts;
    float width;
    Colour c;
    bool dashed;
  };
  const Line lines[] = {
      {"series, thin", &series, 1, solid, false},  {"series, wide", &series, 2.5f, faint, false},
      {"folded, wide", &folded, 3, faint, false},  {"folded, thin", &folded, 1, faint, false},
      {"steep, wide", &steep, 1.5f, faint, false}, {"series, dashed", &series, 1.5f, faint, true},
  };
  cr::PixelMarks marks;
  marks.reset(size);
  for (int y = 149; y < 153; ++y) marks.mark(0, size.width(), y);  // a price line's strip
  marks.mark(cr::Box{300, 60, 330, 90});
  marks.mark(cr::Box{411, 140, 413, 170});
  KeptFrame::Tiles tiles;
  tiles.reset(size);
  marks.to_tiles(tiles);
  for (const Line& l : lines) {
    QImage want(size, QImage::Format_ARGB32_Premultiplied), got(size, QImage::Format_ARGB32_Premultiplied);
    want.fill(kBackground);
    got.fill(QColor(200, 40, 90));  // the unmarked pixels are never looked at
    for (const int y : marks.rows())
      for (int x = 0; x < size.width(); ++x)
        if (marks.row(y)[x / 64] >> (x % 64) & 1) got.setPixel(x, y, want.pixel(x, y));
    const std::span<const float> d = l.dashed ? std::span<const float>(dash) : std::span<const float>();
    {
      QPainter p(&want);
      QPainterSink sink(p);
      sink.stroke(*l.pts, l.c, l.width, d);
    }
    {
      QPainter p(&got);
      QPainterSink sink(p);
      cr::TileClipSink clip(sink, tiles, marks);
      clip.stroke(*l.pts, l.c, l.width, d);
    }
    int differ = 0, inked = 0;
    for (const int y : marks.rows())
      for (int x = 0; x < size.width(); ++x)
        if (marks.row(y)[x / 64] >> (x % 64) & 1) {
          differ += got.pixel(x, y) != want.pixel(x, y);
          inked += want.pixel(x, y) != QColor(kBackground).rgb();
        }
    EXPECT_EQ(differ, 0) << l.name;
    EXPECT_GT(inked, 20) << l.name << ": the line reaches the marked pixels";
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
