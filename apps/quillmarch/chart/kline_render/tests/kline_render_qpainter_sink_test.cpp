// The QPainter sink's own drawing of rectangles and wide lines against what Qt's painter
// draws for the same shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <ui_baseui/colour.hpp>

#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

const QColor kSinkBackground(18, 22, 30);

QImage canvas(int w = 120, int h = 90) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(kSinkBackground);
  return img;
}

// The largest difference of any channel of any pixel, and how many pixels differ by more than
// `beyond`.
struct Diff {
  int max = 0;
  int count_beyond = 0;
};
Diff diff(const QImage& a, const QImage& b, int beyond = 0) {
  Diff d;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      d.max = std::max(d.max, m);
      if (m > beyond) ++d.count_beyond;
    }
  return d;
}

QImage through_sink(QImage img, const std::function<void(QPainter&)>& setup,
                    const std::function<void(PaintSink&)>& draw) {
  {
    QPainter p(&img);
    setup(p);
    QPainterSink sink(p);
    draw(sink);
  }
  return img;
}

// Rectangles the sink holds and blends together must give each pixel the blends it gets when
// every rectangle is flushed on its own, and must change the picture.
void expect_held_like_one_by_one(const QImage& ground, const std::vector<std::pair<RectF, Colour>>& run,
                                 const char* name, int changed_at_least = 1000) {
  const QImage held = through_sink(
      ground, [](QPainter&) {},
      [&](PaintSink& s) {
        for (const auto& [r, c] : run) s.rect(r, c);
      });
  const QImage one_by_one = through_sink(
      ground, [](QPainter&) {},
      [&](PaintSink& s) {
        for (const auto& [r, c] : run) {
          s.rect(r, c);
          static_cast<QPainterSink&>(s).flush();
        }
      });
  EXPECT_EQ(diff(held, one_by_one).max, 0) << name;
  EXPECT_GT(diff(held, ground).count_beyond, changed_at_least) << name;
}

struct RectCase {
  const char* name;
  RectF r;
  Colour c;
};
const Colour kGreen{0.33f, 0.8f, 0.5f, 1}, kGreenHalf{0.33f, 0.8f, 0.5f, 0.45f}, kFaint{0.6f, 0.5f, 0.55f, 0.1f};
const RectCase kRects[] = {
    {"whole pixels, opaque", {10, 10, 30, 20}, kGreen},
    {"fractional, opaque", {10.3f, 12.6f, 17.45f, 9.2f}, kGreen},
    {"fractional, translucent", {5.7f, 3.25f, 60.1f, 44.8f}, kGreenHalf},
    {"thinner than a pixel, tall, faint", {40.35f, 0.4f, 0.86f, 88.9f}, kFaint},
    {"inside one column, tall, odd rows", {20.2f, 5.5f, 0.6f, 70.25f}, kGreenHalf},
    {"two columns, opaque, odd rows", {30.5f, 7, 1, 61}, kGreen},
    {"inside one pixel", {70.2f, 70.3f, 0.5f, 0.4f}, kGreenHalf},
    {"taller than a band, translucent", {3.5f, -20.5f, 2.25f, 140}, kGreenHalf},
    {"hanging over every edge", {-15.5f, -7.25f, 160.75f, 110.5f}, kFaint},
};

TEST(KlineRenderQPainterSink, RectanglesMatchQtsAntialiasedFill) {
  qt_testing::app();
  for (const auto& rc : kRects) {
    const QColor col = ui_baseui::to_qcolor(rc.c);
    QImage want = canvas();
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillRect(QRectF(rc.r.x, rc.r.y, rc.r.w, rc.r.h), col);
    }
    const auto draw = [&](PaintSink& s) { s.rect(rc.r, rc.c); };
    // Straight into the image, and through Qt when a clip rules that out.
    const QImage direct = through_sink(
        canvas(), [](QPainter&) {}, draw);
    const QImage clipped = through_sink(
        canvas(), [](QPainter& p) { p.setClipRect(0, 0, 120, 90); }, draw);
    EXPECT_LE(diff(direct, want).max, 2) << rc.name;
    EXPECT_EQ(diff(clipped, want).max, 0) << rc.name;
  }
}

TEST(KlineRenderQPainterSink, HatchMatchesQtsTexturedFill) {
  qt_testing::app();
  struct Case {
    RectF r;
    float width, period;
    int dx, dy;  // the painter's translation
  };
  const Case cases[] = {
      {{10, 10, 60, 50}, 1, 7, 0, 0},
      {{3.4f, 7.7f, 33.3f, 61.45f}, 1, 11, 0, 0},
      {{-20, -5, 200, 120}, 1.5f, 7, 0, 0},
      {{10.5f, 4, 40, 40}, 1, 7, 13, -3},
  };
  for (const auto& k : cases) {
    const auto setup = [&](QPainter& p) { p.translate(k.dx, k.dy); };
    const auto draw = [&](PaintSink& s) { s.hatch(k.r, kGreenHalf, k.width, k.period); };
    const QImage direct = through_sink(canvas(), setup, draw);
    // A clip sends the fill through Qt's textured brush.
    const QImage qt = through_sink(
        canvas(),
        [&](QPainter& p) {
          setup(p);
          p.setClipRect(-500, -500, 1000, 1000);
        },
        draw);
    EXPECT_LE(diff(direct, qt).max, 2) << k.r.x;
    EXPECT_GT(diff(direct, canvas()).count_beyond, 50) << k.r.x;
  }
}

TEST(KlineRenderQPainterSink, HeldRunOfRectanglesBlendsLikeOneByOne) {
  qt_testing::app();
  // A background that repeats down some columns and changes in others, and from row to row in
  // a band across the middle.
  QImage ground = canvas();
  for (int y = 0; y < ground.height(); ++y)
    for (int x = 0; x < ground.width(); ++x)
      if (x % 7 == 0 || (y > 40 && y < 44)) ground.setPixel(x, y, qRgb((x * 13 + y * 7) % 256, y % 256, 90));
  // Overlapping thin and wide translucent bands over the same fractional rows, as session
  // bands are, in colours that alternate.
  std::vector<std::pair<RectF, Colour>> run;
  for (int i = 0; i < 40; ++i)
    run.push_back(
        {{3.3f + 2.6f * static_cast<float>(i), 5.4f, i % 5 == 0 ? 6.2f : 0.9f, 70.3f}, i % 2 ? kFaint : kGreenHalf});
  expect_held_like_one_by_one(ground, run, "session bands");
  // Dashed rules a pixel tall, over a row and a half (two part rows, no whole one) and over a
  // whole row, then ones less than a pixel tall inside a row.
  for (const float top : {30.5f, 30.f, 30.25f}) {
    std::vector<std::pair<RectF, Colour>> dashes;
    for (int row = 0; row < 4; ++row)
      for (int i = 0; i < 30; ++i)
        dashes.push_back(
            {{1.5f + 4 * static_cast<float>(i), top + 9 * static_cast<float>(row), 2.5f, top == 30.25f ? 0.5f : 1},
             i % 2 ? kGreenHalf : kFaint});
    expect_held_like_one_by_one(ground, dashes, "dashes", 300);
  }
  // One rule of dashes far apart, two or three pixels tall (held together as the only batch):
  // a whole row between two part rows, two whole rows, three whole rows.
  for (const auto& [top, tall] : {std::pair{30.5f, 2.f}, std::pair{30.f, 2.f}, std::pair{40.f, 3.f}}) {
    std::vector<std::pair<RectF, Colour>> dashes;
    for (int i = 0; i < 20; ++i)
      dashes.push_back({{0.75f + 5.5f * static_cast<float>(i), top, 2.5f, tall},
                        i % 3   ? kGreenHalf
                        : i % 2 ? kFaint
                                : kGreen});
    expect_held_like_one_by_one(ground, dashes, "tall dashes", 100);
  }
  // A part row's rectangles in runs that repeat a colour or an edge share of the one before
  // and change another: the same colour with the same left share and another right one, or
  // the other way round, or the same shares in the next colour; middles of one to eight pixels.
  std::vector<std::pair<RectF, Colour>> repeats;
  const float widths[] = {2.5f, 2.f, 2.5f, 3.9f, 5.6f, 9.1f};
  for (int i = 0; i < 60; ++i) {
    const float left = i % 7 == 3 ? 1.6f : 1.25f;
    repeats.push_back({{left + 2 * static_cast<float>(i), 20.3f + static_cast<float>(i / 20) * 25, widths[i % 6], 1.4f},
                       i % 9 < 3   ? kGreen
                       : i % 9 < 6 ? kGreenHalf
                                   : kFaint});
  }
  expect_held_like_one_by_one(ground, repeats, "repeated shares", 150);
}

// The sink keeps a few dozen converted colours: shapes taking more colours than it holds, by
// turns and out of turn, each get their own colour.
TEST(KlineRenderQPainterSink, EachShapeGetsItsOwnColourAmongMany) {
  qt_testing::app();
  std::vector<Colour> palette;
  for (int i = 0; i < 24; ++i)
    palette.push_back({static_cast<float>(i) / 24, 0.7f, 0.3f + 0.02f * static_cast<float>(i % 5), 1});
  palette[5].h = -0.f;  // equal to a hue of 0, other bits
  std::vector<std::size_t> order;
  for (int k = 0; k < 120; ++k) order.push_back(static_cast<std::size_t>((k * 7 + k / 24) % 24));
  const auto rect_of = [](std::size_t k) {
    return RectF{static_cast<float>(k % 120), static_cast<float>(k / 120 * 2), 1, 2};
  };
  const QImage together = through_sink(
      canvas(), [](QPainter&) {},
      [&](PaintSink& s) {
        for (std::size_t k = 0; k < order.size(); ++k) s.rect(rect_of(k), palette[order[k]]);
      });
  QImage apart = canvas();
  for (std::size_t k = 0; k < order.size(); ++k)
    apart = through_sink(
        apart, [](QPainter&) {}, [&](PaintSink& s) { s.rect(rect_of(k), palette[order[k]]); });
  EXPECT_EQ(diff(together, apart).max, 0);
  EXPECT_GT(diff(together, canvas()).count_beyond, 200);
}

// Thin rectangles over rows that differ from one to the next (a dense chart's volume and
// histogram bars) are held and blended a column at a time; each pixel must still get the blends
// it gets one rectangle at a time.
TEST(KlineRenderQPainterSink, HeldThinRectanglesOverDifferentRowsBlendLikeOneByOne) {
  qt_testing::app();
  // Not a whole number of eight-column strips wide, nor of eight-row blocks high.
  QImage ground = canvas(123, 91);
  for (int y = 0; y < ground.height(); ++y)
    for (int x = 0; x < ground.width(); ++x)
      if (x % 11 == 0 || y % 17 == 3) ground.setPixel(x, y, qRgb((x * 13 + y * 7) % 256, y % 256, 90));
  const Colour kRed{0.98f, 0.7f, 0.5f, 0.65f}, kBlue{0.6f, 0.7f, 0.5f, 1};
  using Run = std::vector<std::pair<RectF, Colour>>;
  struct Case {
    const char* name;
    Run run;
  };
  std::vector<Case> cases;
  {  // A pixel wide, a third of a pixel apart, down to a shared bottom; alternating colours.
    Run run;
    for (int i = 0; i < 330; ++i) {
      const float h = 3.3f + static_cast<float>((i * 37) % 80);
      run.push_back({{0.4f + 0.36f * static_cast<float>(i), 85.5f - h, 1, h}, i % 3 ? kGreenHalf : kRed});
    }
    cases.push_back({"volume bars", std::move(run)});
  }
  {  // Up and down from a fractional baseline, one to eight columns wide, some opaque, some
     // shorter than a row, some off the image's edges.
    Run run;
    for (int i = 0; i < 200; ++i) {
      const float v = static_cast<float>((i * 53) % 61) - 30.2f;
      const float w = 0.3f + static_cast<float>(i % 9) * 0.85f;
      const RectF r{-3.1f + 0.65f * static_cast<float>(i), v < 0 ? 45.35f : 45.35f - v, w,
                    i % 13 == 0 ? 0.4f : std::max(std::fabs(v), 1.f)};
      run.push_back({r, i % 7 == 0 ? kBlue : i % 2 ? kFaint : kRed});
    }
    run.push_back({{118.6f, 80.25f, 6, 20}, kGreenHalf});
    run.push_back({{119.2f, 2.5f, 1.5f, 95}, kRed});
    cases.push_back({"histogram bars", std::move(run)});
  }
  {  // Thin ones over the same rows, then over others, with a wide one in between.
    Run run;
    for (int i = 0; i < 30; ++i) run.push_back({{2.2f + 1.1f * static_cast<float>(i), 10.5f, 0.9f, 60}, kGreenHalf});
    for (int i = 0; i < 30; ++i)
      run.push_back({{2.7f + 1.3f * static_cast<float>(i), 20.25f + static_cast<float>(i % 4), 1.2f, 50}, kRed});
    run.push_back({{5.5f, 30.5f, 80, 7}, kFaint});
    for (int i = 0; i < 30; ++i)
      run.push_back({{40.1f + 0.7f * static_cast<float>(i), 5.75f + static_cast<float>(i % 5), 2.4f, 70}, kBlue});
    cases.push_back({"same rows then others", std::move(run)});
  }
  {  // Two pixels wide (and some three) from whole and half-pixel places, so that one column
     // or both are whole, opaque and translucent, tall enough for whole eight-row blocks, left
     // to right across the strips' edges.
    Run run;
    for (int i = 0; i < 200; ++i) {
      const float h = 20.5f + static_cast<float>((i * 11) % 40);
      run.push_back(
          {{0.5f * static_cast<float>(i), 3.25f + static_cast<float>((i * 7) % 20), i % 4 < 2 ? 1.5f : 2.f, h},
           i % 3 == 0   ? kBlue
           : i % 3 == 1 ? kRed
                        : kGreenHalf});
    }
    cases.push_back({"two-column bars", std::move(run)});
  }
  {  // Not left to right: scattered over the width, overlapping, then a few right to left.
    Run run;
    for (int i = 0; i < 150; ++i) {
      const float x = 0.3f + 0.77f * static_cast<float>((i * 97) % 150);
      run.push_back({{x, 10.6f + static_cast<float>(i % 23), 1.3f, 20.5f + static_cast<float>(i % 31)},
                     i % 3 ? kRed : kGreenHalf});
    }
    for (int i = 0; i < 20; ++i) run.push_back({{100.2f - 4.1f * static_cast<float>(i), 3.4f, 0.8f, 60}, kBlue});
    cases.push_back({"out of order", std::move(run)});
  }
  {  // More than are blended together at once, sweeping the width again and again, so that
     // pixels are blended before and after each hand-over.
    Run run;
    for (int i = 0; i < 5000; ++i) {
      const float x = 0.45f * static_cast<float>(i % 270);
      run.push_back({{x, 4.5f + static_cast<float>((i * 29) % 40), 0.7f, 30.25f + static_cast<float>(i % 7)},
                     i % 3 ? kFaint : kRed});
    }
    cases.push_back({"many sweeps", std::move(run)});
  }
  for (const auto& [name, run] : cases) expect_held_like_one_by_one(ground, run, name);
}

// A 123x91 canvas with coloured stripes every `px` columns and every `py` rows (from `phase`),
// so blends over it show in every channel.
QImage striped_ground(int px, int py, int phase) {
  QImage ground = canvas(123, 91);
  for (int y = 0; y < ground.height(); ++y)
    for (int x = 0; x < ground.width(); ++x)
      if (x % px == 0 || y % py == phase) ground.setPixel(x, y, qRgb((x * 13 + y * 7) % 256, y % 256, 90));
  return ground;
}

// More translucent colours than the sink converts up front for a run.
std::vector<Colour> eleven_colours() {
  std::vector<Colour> many;
  for (int i = 0; i < 11; ++i)
    many.push_back({static_cast<float>(i) / 11, 0.6f, 0.45f, 0.3f + 0.06f * static_cast<float>(i)});
  return many;
}

// A run of rectangles handed over at once gives exactly the pixels of rect() of each, whatever
// the sink holds before and after it: candles, same-row bands, wide and clear ones, on a
// translated painter, on a scaled one (drawn by Qt), and with more colours than the sink
// converts up front.
TEST(KlineRenderQPainterSink, RectangleRunsPaintLikeRectForEach) {
  qt_testing::app();
  const QImage ground = striped_ground(11, 17, 3);
  const std::vector<Colour> many = eleven_colours();
  const Colour kRed{0.98f, 0.7f, 0.5f, 0.65f}, kClear{0.2f, 0.5f, 0.5f, 0};
  struct Case {
    const char* name;
    std::vector<Colour> palette;
    std::vector<PaletteRect> run;
    std::function<void(QPainter&)> setup = [](QPainter&) {};
  };
  std::vector<Case> cases;
  {  // Wicks and bodies a third of a pixel apart, up and down, then a clear and a wide one.
    Case c{"candles", {kGreen, kRed, kClear}, {}};
    for (std::uint32_t i = 0; i < 300; ++i) {
      const float cx = 0.7f + 0.36f * static_cast<float>(i), mid = 45.3f + static_cast<float>((i * 37) % 29) - 14;
      c.run.push_back({{cx - 0.5f, mid - 9.6f, 1, 19.25f}, i % 3 == 0 ? 1u : 0u});
      c.run.push_back({{cx - 0.5f, mid - 3.2f, 1, static_cast<float>(i % 6) + 0.4f}, i % 3 == 0 ? 1u : 0u});
    }
    c.run.push_back({{5, 5, 100, 60}, 2});
    c.run.push_back({{8.5f, 60.25f, 90.5f, 4}, 1});
    cases.push_back(std::move(c));
  }
  {  // Translucent bands over the same rows, a start edge now and then, past the image's edges.
    Case c{"bands", {kFaint, kGreenHalf, at(kFaint, 0.5f)}, {}};
    for (std::uint32_t i = 0; i < 400; ++i) {
      const float left = -4.1f + 0.36f * static_cast<float>(i);
      c.run.push_back({{left, 3.4f, 0.86f, 80.3f}, i / 90 % 2});
      if (i % 90 == 0) c.run.push_back({{left - 0.5f, 3.4f, 1, 80.3f}, 2});
    }
    cases.push_back(std::move(c));
  }
  for (const std::size_t colours : {3, 11}) {  // translated by a fraction; then with more colours
                                               // than are converted up front
    Case c{colours == 3 ? "translated" : "many colours, translated",
           std::vector<Colour>(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(colours)),
           {},
           [](QPainter& p) { p.translate(3.25, -1.5); }};
    for (std::uint32_t i = 0; i < 200; ++i)
      c.run.push_back({{0.55f * static_cast<float>(i), 10.5f + static_cast<float>(i % 13),
                        1.3f + static_cast<float>(i % 3), 40.25f},
                       i % static_cast<std::uint32_t>(colours)});
    for (std::uint32_t i = 0; i < 30; ++i)  // over the same rows
      c.run.push_back({{100.3f + 0.7f * static_cast<float>(i), 60.75f, 0.9f, 25.5f}, i % 2});
    cases.push_back(std::move(c));
  }
  {  // A scaled painter: every rectangle goes through Qt.
    Case c{"scaled", {kGreenHalf, kRed}, {}, [](QPainter& p) { p.scale(1.5, 1.25); }};
    for (std::uint32_t i = 0; i < 60; ++i)
      c.run.push_back({{1.3f * static_cast<float>(i), 5.5f + static_cast<float>(i % 9), 0.8f, 30.5f}, i % 2});
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    // Something held before the run and something drawn over it after.
    const auto around = [&](PaintSink& s, const std::function<void()>& body) {
      s.rect({2.2f, 1.5f, 0.9f, 70}, kRed);
      body();
      s.rect({40.5f, 40.5f, 20, 1}, kGreenHalf);
    };
    const QImage together =
        through_sink(ground, c.setup, [&](PaintSink& s) { around(s, [&] { s.rects(c.run, c.palette); }); });
    const QImage one_by_one = through_sink(ground, c.setup, [&](PaintSink& s) {
      around(s, [&] {
        for (const PaletteRect& r : c.run) s.rect(r.r, c.palette[r.colour]);
      });
    });
    EXPECT_EQ(diff(together, one_by_one).max, 0) << c.name;
    EXPECT_GT(diff(together, ground).count_beyond, 500) << c.name;
  }
}

// A run of triangles handed over at once gives exactly the pixels of fill() of each, after the
// rectangles the sink holds and under what is drawn after: markers of a few colours (one clear)
// overlapping each other and the image's edges, a flat one, on a translated painter, on a
// scaled one (drawn by Qt), and with more colours than the sink converts up front.
TEST(KlineRenderQPainterSink, TriangleRunsPaintLikeFillForEach) {
  qt_testing::app();
  const QImage ground = striped_ground(7, 13, 5);
  const std::vector<Colour> many = eleven_colours();
  const Colour kRed{0.98f, 0.7f, 0.5f, 0.65f}, kClear{0.2f, 0.5f, 0.5f, 0};
  const std::vector<Colour> markers{at(kGreen, 0.42f), kGreen, at(kRed, 0.92f), kClear, kRed, kGreenHalf};
  // Up and down markers as the smart-money layer draws them, 0.36 px apart, some past the edges.
  std::vector<PaletteTriangle> run;
  for (std::uint32_t i = 0; i < 400; ++i) {
    const float x = -5.3f + 0.36f * static_cast<float>(i), d = i % 2 ? -1.f : 1.f;
    const float apex = 3.7f + static_cast<float>((i * 37) % 97) + 3 * d, base = apex + (i % 5 == 0 ? 8.f : 6.f) * d;
    const float hw = i % 5 == 0 ? 4.4f : 3.6f;
    run.push_back({{PointF{x, apex}, {x - hw, base}, {x + hw, base}}, i % 6});
  }
  run.push_back({{PointF{20, 20}, {30, 20}, {40, 20}}, 1});  // flat: no area
  struct Case {
    const char* name;
    std::vector<Colour> palette;
    std::function<void(QPainter&)> setup = [](QPainter&) {};
  };
  const Case cases[] = {
      {"markers", markers},
      {"translated", markers, [](QPainter& p) { p.translate(3.25, -1.5); }},
      {"scaled", markers, [](QPainter& p) { p.scale(1.5, 1.25); }},
      {"many colours", many},
  };
  for (const Case& c : cases) {
    std::vector<PaletteTriangle> ts = run;
    for (PaletteTriangle& t : ts) t.colour %= static_cast<std::uint32_t>(c.palette.size());
    const auto around = [&](PaintSink& s, const std::function<void()>& body) {
      s.rect({2.2f, 1.5f, 0.9f, 70}, kRed);  // held when the run comes
      body();
      s.rect({40.5f, 40.5f, 20, 1}, kGreenHalf);
    };
    const QImage together =
        through_sink(ground, c.setup, [&](PaintSink& s) { around(s, [&] { s.triangles(ts, c.palette); }); });
    const QImage one_by_one = through_sink(ground, c.setup, [&](PaintSink& s) {
      around(s, [&] {
        for (const PaletteTriangle& t : ts) s.fill(t.pts, c.palette[t.colour]);
      });
    });
    EXPECT_EQ(diff(together, one_by_one).max, 0) << c.name;
    EXPECT_GT(diff(together, ground).count_beyond, 1500) << c.name;
  }
}

TEST(KlineRenderQPainterSink, DirectDrawingFollowsThePaintersTranslation) {
  qt_testing::app();
  const RectF r{10.5f, 20.25f, 14, 9.5f};
  const std::array<PointF, 3> line{PointF{5, 5}, {40, 30}, {70, 8}};
  const auto draw = [&](PaintSink& s) {
    s.rect(r, kGreenHalf);
    s.stroke(line, kGreen, 2);
  };
  const QImage moved = through_sink(
      canvas(), [](QPainter& p) { p.translate(13, 7); }, draw);
  const QImage shifted = through_sink(
      canvas(), [](QPainter&) {},
      [&](PaintSink& s) {
        s.rect({r.x + 13, r.y + 7, r.w, r.h}, kGreenHalf);
        const std::array<PointF, 3> l{PointF{18, 12}, {53, 37}, {83, 15}};
        s.stroke(l, kGreen, 2);
      });
  EXPECT_EQ(diff(moved, shifted).max, 0);
}

// Qt's antialiased stroke of the points with the sink's pen (flat ends, round joins), dashed by
// `dash` in pixels when it has any.
QImage qt_stroke(const std::vector<PointF>& pts, Colour c, float width, std::span<const float> dash = {}) {
  QImage img = canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(ui_baseui::to_qcolor(c), width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  QList<qreal> pattern;
  for (const float d : dash) pattern.push_back(d / width);
  if (pattern.size() % 2 == 1) pattern.push_back(pattern.back());  // as the sink's pen has it
  if (!pattern.empty()) pen.setDashPattern(pattern);
  QPainterPath path(QPointF(pts[0].x, pts[0].y));
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i].x, pts[i].y);
  p.strokePath(path, pen);
  return img;
}

TEST(KlineRenderQPainterSink, WideLinesLookLikeQtsRoundJoinedStroke) {
  qt_testing::app();
  // A dense zigzag, as a chart's moving average over thousands of bars draws it.
  std::vector<PointF> zigzag;
  for (int i = 0; i < 400; ++i)
    zigzag.push_back({3 + 0.36f * static_cast<float>(i), 45 + 18 * static_cast<float>((i * 7919) % 13) / 13 - 9});
  const std::vector<PointF> bends{{10, 80}, {40, 20}, {70, 75}, {100, 30}, {115, 30}};
  for (const std::vector<PointF>* pts : {static_cast<const std::vector<PointF>*>(&zigzag), &bends})
    for (const float width : {1.0f, 1.2f, 1.6f, 2.0f, 3.0f}) {
      const QImage want = qt_stroke(*pts, kGreen, width);
      const QImage got = through_sink(
          canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(*pts, kGreen, width); });
      // Edge pixels may shade a little differently; no pixel may be missing or stray.
      const Diff d = diff(got, want, 96);
      EXPECT_EQ(d.count_beyond, 0) << "width " << width << (pts == &bends ? " bends" : " zigzag");
    }
}

// Each pixel of img blended once with the colour scaled by its coverage (0 to 255, row by
// row): each byte of a premultiplied pixel p times a / 255 is p * a, plus that over 256, plus
// a half, over 256.
QImage blend_covered(QImage img, const std::vector<int>& cover, QRgb colour) {
  const auto scale = [](QRgb p, int a) {
    QRgb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const unsigned t = ((p >> shift) & 0xffu) * static_cast<unsigned>(a);
      out |= ((t + (t >> 8) + 0x80) >> 8) << shift;
    }
    return out;
  };
  const QRgb pm = qPremultiply(colour);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int k = cover[static_cast<std::size_t>(y * img.width() + x)];
      if (!k) continue;
      const QRgb src = scale(pm, k);
      row[x] = src + scale(row[x], 255 - static_cast<int>(qAlpha(src)));
    }
  }
  return img;
}

// The wide-line rule stated plainly, every pixel measured against every piece: each segment a
// band of the width with flat ends, covering a pixel by how far its centre lies inside the edge
// across times how far inside the ends, each falling off over the half pixel on either side;
// the bands' coverages summed to at most the whole pixel; each inner point a disc, whole within
// reach less a pixel and falling off to nothing at reach, filling what the bands leave; each
// pixel blended once with the colour scaled by its coverage.
QImage plain_wide_line(QImage img, const std::vector<PointF>& pts, float width, QRgb colour) {
  const int w = img.width(), h = img.height();
  std::vector<int> bands(static_cast<std::size_t>(w * h)), discs(bands.size());
  const auto at = [w](int x, int y) { return static_cast<std::size_t>(y * w + x); };
  const auto unit = [](float v) { return std::min(std::max(v, 0.f), 1.f); };
  const float reach = static_cast<float>(static_cast<double>(width) / 2 + 0.5);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const float ax = pts[i - 1].x, ay = pts[i - 1].y, dx = pts[i].x - ax, dy = pts[i].y - ay;
    const float len = std::sqrt(dx * dx + dy * dy), ux = dx / len, uy = dy / len;
    for (int y = 0; y < h && len > 0; ++y)
      for (int x = 0; x < w; ++x) {
        const float cx = static_cast<float>(x) + 0.5f - ax, cy = static_cast<float>(y) + 0.5f - ay;
        const float along = cx * ux + cy * uy, across = std::fabs(cx * uy - cy * ux);
        const float ends = len - along < along ? len - along : along;
        const float cover = unit(reach - across) * unit(ends + 0.5f);
        bands[at(x, y)] = std::min(255, bands[at(x, y)] + static_cast<int>(cover * 255 + 0.5f));
      }
    if (i + 1 == pts.size()) continue;
    const float r2 = reach * reach, whole = reach > 1 ? (reach - 1) * (reach - 1) : -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float ex = static_cast<float>(x) + 0.5f - pts[i].x, ey = static_cast<float>(y) + 0.5f - pts[i].y;
        const float d2 = ex * ex + ey * ey;
        if (!(d2 < r2)) continue;
        const int c = d2 <= whole ? 255 : static_cast<int>(std::min((reach - std::sqrt(d2)) * 255 + 0.5f, 255.f));
        discs[at(x, y)] = std::max(discs[at(x, y)], c);
      }
  }
  for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = std::max(bands[i], discs[i]);
  return blend_covered(std::move(img), bands, colour);
}

// The thin-line rule stated plainly: along each segment's longer axis, at every pixel line whose
// middle lies on the segment, the segment's crossing of that middle shares the width between
// the two pixels it falls between; each pixel keeps its largest share and is blended once.
QImage plain_thin_line(QImage img, const std::vector<PointF>& pts, float width, QRgb colour) {
  const int w = img.width(), h = img.height();
  std::vector<int> cover(static_cast<std::size_t>(w * h));
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const PointF a = pts[i - 1], b = pts[i];
    const bool upright = std::fabs(b.y - a.y) >= std::fabs(b.x - a.x);
    float u0 = upright ? a.y : a.x, v0 = upright ? a.x : a.y, u1 = upright ? b.y : b.x, v1 = upright ? b.x : b.y;
    if (u1 < u0) std::swap(u0, u1), std::swap(v0, v1);
    const int u_limit = upright ? h : w, v_limit = upright ? w : h;
    const int first = std::max(static_cast<int>(std::ceil(u0 - 0.5f)), 0);
    const int end = std::min(static_cast<int>(std::floor(u1 - 0.5f)) + 1, u_limit);
    const float k = u1 > u0 ? (v1 - v0) / (u1 - u0) : 0;
    for (int u = first; u < end; ++u) {
      const float v = v0 + (static_cast<float>(u) + 0.5f - u0) * k - 0.5f, vf = std::floor(v), frac = v - vf;
      const int share[2] = {static_cast<std::uint8_t>((1 - frac) * width * 255 + 0.5f),
                            static_cast<std::uint8_t>(frac * width * 255 + 0.5f)};
      for (int j = 0; j < 2; ++j) {
        const int at = static_cast<int>(vf) + j;
        if (at < 0 || at >= v_limit) continue;
        int& c = cover[static_cast<std::size_t>(upright ? u * w + at : at * w + u)];
        c = std::max(c, share[j]);
      }
    }
  }
  return blend_covered(std::move(img), cover, colour);
}

TEST(KlineRenderQPainterSink, LinesFollowTheirRulesExactly) {
  qt_testing::app();
  // 100 x 70: whole 16-pixel tiles and a part tile along the right and bottom edges.
  std::vector<PointF> zigzag;  // a chart's line: points a third of a pixel apart, steep steps
  for (int i = 0; i < 265; ++i)
    zigzag.push_back({1.3f + 0.37f * static_cast<float>(i), 35 + 26 * static_cast<float>((i * 7919) % 17) / 17 - 13});
  std::vector<PointF> gentle;  // short steps up to a few pixels across, over tile edges
  for (int i = 0; i < 40; ++i)
    gentle.push_back({0.7f + 2.45f * static_cast<float>(i),
                      14.6f + 1.7f * static_cast<float>(i % 9) + 0.9f * static_cast<float>(i % 4)});
  struct Case {
    const char* name;
    std::vector<PointF> pts;
  };
  const Case cases[] = {
      {"zigzag", zigzag},
      {"gentle", gentle},
      {"spike", {{5, 60}, {50, 3.4f}, {95.5f, 62}}},
      {"flat and upright", {{2, 20.3f}, {97, 21.1f}, {47.5f, 21.1f}, {47.5f, 68.7f}}},
      {"off the canvas", {{-10, 30}, {50, -8}, {110, 80}, {30, 75}}},
      {"repeated point", {{20, 20}, {20, 20}, {40.2f, 31}, {40.2f, 31}, {63.9f, 15.5f}}},
      // Steep short steps, long ones, a repeated point, tile edges and a step off the canvas
      // side by side, so one run of eight segments holds every kind.
      {"mixed",
       {{14.2f, 10},
        {14.5f, 17.3f},
        {14.8f, 15.9f},
        {28, 33.4f},
        {28, 33.4f},
        {28.4f, 47.9f},
        {31.9f, 48.2f},
        {32.2f, 63},
        {45, 75},
        {46.1f, 66},
        {63.8f, 64.5f},
        {64.1f, 15.2f},
        {64.5f, 16.1f},
        {80.3f, 31.7f},
        {80.6f, 30.2f},
        {103, 29},
        {95.7f, 33.1f},
        {96, 31.8f}}},
  };
  for (const auto& c : cases)
    for (const float width : {1.2f, 1.6f, 2.0f, 3.0f, 5.5f, 11.f})
      for (const Colour col : {kGreen, kGreenHalf}) {
        const QRgb rgba = ui_baseui::to_qcolor(col).toRgb().rgba();
        const QImage got = through_sink(
            canvas(100, 70), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(c.pts, col, width); });
        const Diff d = diff(got, plain_wide_line(canvas(100, 70), c.pts, width, rgba));
        EXPECT_EQ(d.max, 0) << c.name << " width " << width << " alpha " << col.a << ": " << d.count_beyond
                            << " pixels differ";
      }
  // Under a translation by fractions of a pixel: the rule on the points moved in double
  // precision and rounded to float, as the painter's translation moves them.
  const double dx = 0.37, dy = -0.61;
  for (const auto& c : cases)
    for (const float width : {1.6f, 3.0f}) {
      std::vector<PointF> moved;
      for (const PointF& q : c.pts) moved.push_back({static_cast<float>(q.x + dx), static_cast<float>(q.y + dy)});
      const QRgb rgba = ui_baseui::to_qcolor(kGreenHalf).toRgb().rgba();
      const QImage got = through_sink(
          canvas(100, 70), [&](QPainter& p) { p.translate(dx, dy); },
          [&](PaintSink& s) { s.stroke(c.pts, kGreenHalf, width); });
      const Diff d = diff(got, plain_wide_line(canvas(100, 70), moved, width, rgba));
      EXPECT_EQ(d.max, 0) << c.name << " width " << width << " translated: " << d.count_beyond << " pixels differ";
    }
  // Thin lines: the same shapes, and steps that end on a tile's last row or column.
  std::vector<PointF> edges;
  for (int i = 0; i < 60; ++i)
    edges.push_back({14.5f + 1.3f * static_cast<float>(i), i % 2 ? 15.7f : 16.2f + 0.02f * static_cast<float>(i)});
  for (const auto& c : cases)
    for (const float width : {0.6f, 1.0f})
      for (const Colour col : {kGreen, kGreenHalf}) {
        const QRgb rgba = ui_baseui::to_qcolor(col).toRgb().rgba();
        for (const std::vector<PointF>* pts : {&c.pts, static_cast<const std::vector<PointF>*>(&edges)}) {
          const QImage got = through_sink(
              canvas(100, 70), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(*pts, col, width); });
          const Diff d = diff(got, plain_thin_line(canvas(100, 70), *pts, width, rgba));
          EXPECT_EQ(d.max, 0) << (pts == &edges ? "tile edges" : c.name) << " width " << width << " alpha " << col.a
                              << ": " << d.count_beyond << " pixels differ";
        }
      }
  // Thin lines of every length up to a few dozen points (segments are worked in groups), under a
  // painter moved by a fraction of a pixel: the rule with each point moved as the sink moves it
  // (the sum in double, then to float).
  const QRgb green = ui_baseui::to_qcolor(kGreen).toRgb().rgba();
  for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {0.37, -2.61}, {-3.0, 1.0 / 3}})
    for (std::size_t n = 2; n <= 26; ++n) {
      const std::vector<PointF> line(zigzag.begin() + 40, zigzag.begin() + 40 + static_cast<std::ptrdiff_t>(n));
      std::vector<PointF> moved;
      for (const PointF& p : line) moved.push_back({static_cast<float>(p.x + dx), static_cast<float>(p.y + dy)});
      const QImage got = through_sink(
          canvas(100, 70), [&](QPainter& p) { p.translate(dx, dy); },
          [&](PaintSink& s) { s.stroke(line, kGreen, 0.8f); });
      EXPECT_EQ(diff(got, plain_thin_line(canvas(100, 70), moved, 0.8f, green)).max, 0)
          << n << " points moved by " << dx << ", " << dy;
    }
  // A long line whose x never falls, as a chart's series over thousands of bars, is drawn a
  // part at a time: steep steps straight up and down at the parts' meeting points and every
  // width, and a spike at every 256th point (where parts may meet), so a tile blended before
  // the line is done with it, or a lost join, shows.
  std::vector<PointF> series;
  for (int i = 0; i < 1600; ++i)
    series.push_back({1.5f + 0.06f * static_cast<float>(i - i % 2),
                      i % 256 == 0 ? 4.3f : 35 + 30 * static_cast<float>((i * 7919) % 23) / 23 - 15});
  const QRgb half = ui_baseui::to_qcolor(kGreenHalf).toRgb().rgba();
  for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {0.37, -0.61}}) {
    std::vector<PointF> moved;
    for (const PointF& p : series) moved.push_back({static_cast<float>(p.x + dx), static_cast<float>(p.y + dy)});
    for (const float width : {0.8f, 1.0f, 1.6f, 3.0f, 11.f}) {
      const QImage got = through_sink(
          canvas(100, 70), [&](QPainter& p) { p.translate(dx, dy); },
          [&](PaintSink& s) { s.stroke(series, kGreenHalf, width); });
      const QImage want = width > 1 ? plain_wide_line(canvas(100, 70), moved, width, half)
                                    : plain_thin_line(canvas(100, 70), moved, width, half);
      const Diff d = diff(got, want);
      EXPECT_EQ(d.max, 0) << "long series width " << width << " moved by " << dx << ": " << d.count_beyond
                          << " pixels differ";
    }
  }
}

TEST(KlineRenderQPainterSink, TranslucentLineCoversEachPixelOnce) {
  qt_testing::app();
  // Out and back along the same row, and a sharp bend: Qt's stroke fills the outline once, so
  // where the pieces overlap the colour must not build up.
  const std::array<PointF, 4> out_and_back{PointF{10, 40.5f}, {100, 40.5f}, {20, 40.5f}, {60, 80}};
  for (const float width : {3.f, 1.f}) {
    const QImage got = through_sink(
        canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(out_and_back, kGreenHalf, width); });
    const QImage once = through_sink(
        canvas(), [](QPainter&) {},
        [&](PaintSink& s) {
          const std::array<PointF, 2> seg{PointF{10, 40.5f}, {100, 40.5f}};
          s.stroke(seg, kGreenHalf, width);
        });
    for (const int x : {15, 50, 95}) EXPECT_EQ(got.pixel(x, 40), once.pixel(x, 40)) << x << " width " << width;
  }
}

TEST(KlineRenderQPainterSink, RoundedBoxesAndPolygonsLookLikeQts) {
  qt_testing::app();
  struct Box {
    RectF r;
    float radius;
  };
  // A pill, a bubble (a square rounded to a circle), a radius past half of one side only.
  for (const Box& b : {Box{{10.5f, 20.25f, 66, 14}, 3}, Box{{40.3f, 30.7f, 27, 27}, 13.5f}, Box{{5, 60, 80, 10}, 8}}) {
    QImage want = canvas();
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(ui_baseui::to_qcolor(kGreenHalf));
      p.drawRoundedRect(QRectF(b.r.x, b.r.y, b.r.w, b.r.h), b.radius, b.radius);
    }
    const QImage got = through_sink(
        canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.rect(b.r, kGreenHalf, b.radius); });
    EXPECT_EQ(diff(got, want, 48).count_beyond, 0) << b.r.x;
  }
  // A marker's triangle either way round, a quad, and a concave arrow that Qt fills itself.
  const std::vector<std::vector<PointF>> polygons{
      {{30, 10.5f}, {26.4f, 16.5f}, {33.6f, 16.5f}},
      {{60, 40}, {90.5f, 70.2f}, {45.25f, 80}},
      {{5, 5}, {50, 8}, {45, 40}, {8, 35}},
      {{60, 5}, {110, 25}, {60, 45}, {75, 25}},
  };
  for (const auto& poly : polygons) {
    QImage want = canvas();
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path(QPointF(poly[0].x, poly[0].y));
      for (std::size_t i = 1; i < poly.size(); ++i) path.lineTo(poly[i].x, poly[i].y);
      path.closeSubpath();
      p.fillPath(path, ui_baseui::to_qcolor(kGreenHalf));
    }
    const QImage got = through_sink(
        canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.fill(poly, kGreenHalf); });
    EXPECT_EQ(diff(got, want, 48).count_beyond, 0) << poly[0].x << "," << poly[0].y;
  }
}

// Draws `draw` onto a clear image (each pixel's share) and onto a varied ground, some of it
// translucent, and counts the covered pixels and those over the ground that are not exactly
// their share blended over it with the premultiplied source-over (the first few are named).
struct ShareCount {
  int covered = 0, wrong = 0;
};
ShareCount shares_blended_once(int w, int h, const std::function<void(PaintSink&)>& draw) {
  QImage ground(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = 255 - (x * 7 + y * 3) % 120;  // some pixels translucent, all premultiplied
      reinterpret_cast<QRgb*>(ground.scanLine(y))[x] =
          qRgba((x * 29) % (a + 1), (y * 13) % (a + 1), (x * y) % (a + 1), a);
    }
  QImage clear(w, h, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  const QImage shares = through_sink(
      clear, [](QPainter&) {}, draw);
  const QImage got = through_sink(
      ground, [](QPainter&) {}, draw);
  const auto mul = [](int v, int a) {
    const int t = v * a;
    return (t + (t >> 8) + 0x80) >> 8;
  };
  const auto at = [](const QImage& img, int x, int y) {
    return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x];
  };
  ShareCount n;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb sh = at(shares, x, y), g = at(ground, x, y);
      if (sh) ++n.covered;
      const int inv = 255 - qAlpha(sh);
      const QRgb want = qRgba(qRed(sh) + mul(qRed(g), inv), qGreen(sh) + mul(qGreen(g), inv),
                              qBlue(sh) + mul(qBlue(g), inv), qAlpha(sh) + mul(qAlpha(g), inv));
      if (at(got, x, y) != want && ++n.wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  return n;
}

// A marker's triangle blends each pixel's share of its colour over what lies there with the
// premultiplied source-over: the shares are read from the same triangles drawn onto a clear
// image, and every pixel over a varied ground must be exactly that share blended over it.
TEST(KlineRenderQPainterSink, TrianglesBlendTheirShareOverThePixelsExactly) {
  qt_testing::app();
  const int w = 121, h = 61;
  // Apart from one another, at a spread of fractional positions, either way up, some over the
  // image's right and bottom edges.
  const Colour kinds[] = {kGreenHalf, kGreen, {0.02f, 0.9f, 0.6f, 0.42f}};
  const auto draw = [&](PaintSink& s) {
    int k = 0;
    for (float y = 3.3f; y < h + 4; y += 13.1f)
      for (float x = 4.2f; x < w + 6; x += 11.37f, ++k) {
        const float hw = k % 4 == 0 ? 4.4f : 3.6f, tall = k % 4 == 0 ? 8.f : 6.f, d = k % 2 ? -1.f : 1.f;
        const float apex = d > 0 ? y : y + tall;
        const std::array<PointF, 3> tri{PointF{x, apex}, {x - hw, apex + tall * d}, {x + hw, apex + tall * d}};
        s.fill(tri, kinds[k % 3]);
      }
  };
  const ShareCount n = shares_blended_once(w, h, draw);
  EXPECT_EQ(n.wrong, 0);
  EXPECT_GT(n.covered, 1000);
}

// Lines blend each pixel's share of their colour over what lies there with the premultiplied
// source-over, in every channel: thin and wide, opaque and translucent, crossing tiles and the
// image's right and bottom edges (the shares read from the same lines drawn onto a clear image).
TEST(KlineRenderQPainterSink, LinesBlendTheirShareOverThePixelsExactly) {
  qt_testing::app();
  const int w = 117, h = 75;
  const Colour kinds[] = {kGreen, kGreenHalf, {0.9f, 0.3f, 0.6f, 0.81f}, {0.02f, 0.9f, 0.6f, 0.17f}};
  const float widths[] = {0.6f, 1.0f, 1.7f, 3.4f};
  for (int k = 0; k < 4; ++k) {
    std::vector<PointF> line;  // a chart's line, and its steps over the image's edges
    for (int i = 0; i < 330; ++i)
      line.push_back(
          {-3.1f + 0.37f * static_cast<float>(i), 37 + 41 * std::sin(0.05f * static_cast<float>(i * (k + 1)))});
    const auto draw = [&](PaintSink& s) { s.stroke(line, kinds[k], widths[k]); };
    const ShareCount n = shares_blended_once(w, h, draw);
    EXPECT_EQ(n.wrong, 0) << "width " << widths[k];
    EXPECT_GT(n.covered, 300) << "width " << widths[k];
  }
}

// Every pixel's level (its alpha, drawn in an opaque colour onto a clear image) against the
// level its rule gives, over many shapes: how many pixels were compared, covered and wrong; the
// first few wrong ones are reported with their shape.
struct LevelTally {
  int compared = 0, covered = 0, wrong = 0;
  void add(const QImage& got, const char* shape, int t, const std::function<int(int, int)>& expected) {
    for (int py = 0; py < got.height(); ++py)
      for (int px = 0; px < got.width(); ++px) {
        const int level = qAlpha(reinterpret_cast<const QRgb*>(got.constScanLine(py))[px]);
        const int want = expected(px, py);
        ++compared;
        if (level) ++covered;
        if (level != want && ++wrong <= 5)
          ADD_FAILURE() << shape << " " << t << " pixel " << px << "," << py << ": " << level << " for " << want;
      }
  }
};

// Each pixel of a filled triangle takes the level 255 * clamp(0.5 - outside, 0, 1), rounded,
// where outside is the largest of the pixel centre's distances past the three edges, measured in
// double precision from the points plus the painter's translation, over the triangle's box
// widened by a pixel. Marker-sized and random triangles at fractional positions (tiny ones,
// slivers, boxes either side of 16 pixels, corners past the canvas's edge, corners on a
// quarter-pixel grid), under translations near and far, each drawn opaque over a clear canvas
// so its pixels' alpha is the level, alone and in a run; many pixels land within a hair of a
// level's edge.
TEST(KlineRenderQPainterSink, TriangleLevelsFollowTheDoublePrecisionMeasure) {
  qt_testing::app();
  constexpr int kSize = 30;
  QImage clear(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> unit(0, 1);
  const double shifts[] = {0, 3, 0.25, 1517, 40000.5, -730.75, 99000};
  const auto want = [](const std::array<PointF, 3>& tri, double dx, double dy, int px, int py) -> int {
    double area = 0, x0 = kSize, y0 = kSize, x1 = 0, y1 = 0;
    for (int i = 0; i < 3; ++i) {
      const PointF a = tri[i], b = tri[(i + 1) % 3];
      area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
      x0 = std::min(x0, a.x + dx), x1 = std::max(x1, a.x + dx), y0 = std::min(y0, a.y + dy),
      y1 = std::max(y1, a.y + dy);
    }
    if (px < std::floor(std::max(x0 - 1, 0.0)) || px >= std::ceil(x1 + 1) || py < std::floor(std::max(y0 - 1, 0.0)) ||
        py >= std::ceil(y1 + 1))
      return 0;
    const double turn = area > 0 ? 1 : -1, cx = px + 0.5, cy = py + 0.5;
    double out = -1e30;
    for (int i = 0; i < 3; ++i) {
      const double ax = tri[i].x + dx, ay = tri[i].y + dy;
      const double ex = tri[(i + 1) % 3].x + dx - ax, ey = tri[(i + 1) % 3].y + dy - ay;
      const double len = std::sqrt(ex * ex + ey * ey), nx = ey / len * turn, ny = -ex / len * turn;
      out = std::max(out, nx * cx + ny * cy + -(nx * ax + ny * ay));
    }
    return static_cast<int>(std::clamp(0.5 - out, 0.0, 1.0) * 255 + 0.5);
  };
  LevelTally tally;
  std::vector<std::array<PointF, 3>> earlier(13, std::array<PointF, 3>{PointF{1, 1}, {9, 2}, {4, 8}});
  const Colour run_palette[] = {kGreen, {0.2f, 0.5f, 0.5f, 0}};
  for (int t = 0; t < 7000; ++t) {
    const double dx = shifts[t % 7], dy = shifts[(t / 7) % 7] / 2;
    const float x = 8 + 12 * unit(rng), y = 8 + 12 * unit(rng);
    const auto near = [&](float spread) {
      return PointF{x - spread / 2 + spread * unit(rng), y - spread / 2 + spread * unit(rng)};
    };
    std::array<PointF, 3> tri;
    if (t % 2 == 0) {  // a marker: apex and base, either way up, at either size
      const float hw = t % 4 == 0 ? 4.4f : 3.6f, tall = t % 4 == 0 ? 8.f : 6.f, d = t % 3 == 0 ? -1.f : 1.f;
      tri = {PointF{x, y}, {x - hw, y + tall * d}, {x + hw, y + tall * d}};
    } else if (const int kind = t / 2 % 6; kind == 0) {  // tiny: sides of a hundredth to a pixel and a half
      const float size = t % 3 == 0 ? 0.05f : 1.5f;
      tri = {PointF{x, y}, near(size), near(size)};
    } else if (kind == 1) {  // a sliver: the third corner a hair off the line through the others
      const PointF a{x - 7 * unit(rng), y - 7 * unit(rng)}, b{x + 7 * unit(rng), y + 7 * unit(rng)};
      const float along = unit(rng), off = (t % 3 == 0 ? 0.002f : 0.05f) * (unit(rng) - 0.5f);
      tri = {a, b, PointF{a.x + along * (b.x - a.x) + off, a.y + along * (b.y - a.y) - off}};
    } else if (kind == 2) {  // a box of about 16 pixels either way, where the single-precision measure stops
      const float span = 13.5f + 2.5f * unit(rng);
      tri = {PointF{x - span / 2, y - span / 2}, {x + span / 2, y - span / 2 + 0.3f * unit(rng)}, {x, y + span / 2}};
    } else if (kind == 3) {  // over the canvas's edge: corners outside the box
      const float cx = t % 3 == 0 ? 1.5f : kSize - 1.5f, cy = t % 4 == 1 ? 1.5f : kSize - 1.5f * unit(rng);
      tri = {PointF{cx - 6 + 12 * unit(rng), cy - 6 + 12 * unit(rng)},
             {cx - 6 + 12 * unit(rng), cy},
             {cx, cy - 6 + 12 * unit(rng)}};
    } else if (kind == 4) {  // corners on a quarter-pixel grid: many centres exactly a half or a quarter off an edge
      const auto grid = [&](float v) { return std::round(v * 4) / 4; };
      tri = {PointF{grid(x), grid(y)}, {grid(x + 7 * unit(rng)), grid(y)}, {grid(x), grid(y + 7 * unit(rng))}};
    } else {
      tri = {PointF{x, y}, near(16), near(16)};
    }
    for (PointF& p : tri) p = {static_cast<float>(p.x - dx), static_cast<float>(p.y - dy)};
    const QImage got = through_sink(
        clear, [&](QPainter& p) { p.translate(dx, dy); }, [&](PaintSink& s) { s.fill(tri, kGreen); });
    double area = 0;
    for (int i = 0; i < 3; ++i)
      area += static_cast<double>(tri[i].x) * tri[(i + 1) % 3].y - static_cast<double>(tri[(i + 1) % 3].x) * tri[i].y;
    const auto level = [&](int px, int py) { return std::fabs(area) < 1e-9 ? 0 : want(tri, dx, dy, px, py); };
    tally.add(got, "triangle", t, level);
    // The same triangle in a run, among earlier shapes in a clear colour before and after it, so
    // that it is set up in each place of a run's batch alongside every kind of neighbour.
    std::vector<PaletteTriangle> run;
    for (int i = t % 8; i > 0; --i) run.push_back({earlier[(t + i) % earlier.size()], 1});
    run.push_back({tri, 0});
    for (int i = t % 3; i > 0; --i) run.push_back({earlier[(t + 3 * i) % earlier.size()], 1});
    const QImage in_run = through_sink(
        clear, [&](QPainter& p) { p.translate(dx, dy); }, [&](PaintSink& s) { s.triangles(run, run_palette); });
    tally.add(in_run, "triangle in a run", t, level);
    earlier[t % earlier.size()] = tri;
  }
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_GT(tally.covered, tally.compared / 50);
}

// Each pixel of a rounded box takes the level 255 * clamp(0.5 - outside, 0, 1), rounded, where
// outside is how far the pixel centre lies outside the outline (past a corner's centre on both
// axes, from the arc), over the box's pixels. Discs, pills and boxes at fractional positions and
// translations, many hanging over one or two of the image's edges.
TEST(KlineRenderQPainterSink, RoundedBoxLevelsFollowTheirOutline) {
  qt_testing::app();
  constexpr int kW = 41, kH = 33;
  QImage clear(kW, kH, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  std::mt19937 rng(1812);
  std::uniform_real_distribution<float> unit(0, 1);
  const double shifts[] = {0, 2, -0.5, 713.25};
  LevelTally tally;
  const auto check = [&](int t, RectF r, float radius, double dx, double dy) {
    const QImage got = through_sink(
        clear, [&](QPainter& p) { p.translate(dx, dy); }, [&](PaintSink& s) { s.rect(r, kGreen, radius); });
    // The sink takes the rectangle's width and height as the float differences of its sides.
    const float fw = (r.x + r.w) - r.x, fh = (r.y + r.h) - r.y;
    const double x0 = r.x + dx, x1 = static_cast<double>(r.x) + fw + dx;
    const double y0 = r.y + dy, y1 = static_cast<double>(r.y) + fh + dy;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
    const double rr = std::min({static_cast<double>(radius), hx, hy});
    tally.add(got, "box", t, [&](int px, int py) {
      if (px < std::floor(x0) || px >= std::ceil(x1) || py < std::floor(y0) || py >= std::ceil(y1)) return 0;
      const double qx = std::fabs(px + 0.5 - cx) - (hx - rr), qy = std::fabs(py + 0.5 - cy) - (hy - rr);
      const double out = (qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) : std::max(qx, qy)) - rr;
      return static_cast<int>(std::clamp(0.5 - out, 0.0, 1.0) * 255 + 0.5);
    });
  };
  for (int t = 0; t < 1500; ++t) {
    const double dx = shifts[t % 4], dy = shifts[(t / 4) % 4];
    const float w = 2 + 30 * unit(rng), h = t % 3 == 0 ? w : 2 + 20 * unit(rng);
    const float radius = t % 3 == 0 ? w / 2 : std::min(w, h) / 2 * unit(rng);
    const RectF r{static_cast<float>(-w / 2 + (kW + 4) * unit(rng) - 2 - dx),
                  static_cast<float>(-h / 2 + (kH + 4) * unit(rng) - 2 - dy), w, h};
    check(t, r, radius, dx, dy);
  }
  // Radii about a pixel, where no pixel of a row may be whole or only the middle rows' are;
  // radii past half the side (a disc); boxes under a pixel thick; and boxes from far outside the
  // image, their straight sides or a huge disc's arc crossing it nearly level or upright.
  struct Case {
    RectF r;
    float radius;
    double dx, dy;
  };
  const Case cases[] = {
      {{5.3f, 4.7f, 20.4f, 9.9f}, 0.01f, 0, 0},
      {{5.3f, 4.7f, 20.4f, 9.9f}, 0.3f, 0, 0},
      {{5.3f, 4.7f, 20.4f, 9.9f}, 0.49f, 0, 0},
      {{5.5f, 4.5f, 20, 10}, 0.5f, 0, 0},
      {{5.3f, 4.7f, 20.4f, 9.9f}, 0.515625f, 0, 0},
      {{5.3f, 4.7f, 20.4f, 9.9f}, 0.53f, 0.5, 0.25},
      {{5.3f, 4.7f, 20.4f, 9.9f}, 1, 0, 0},
      {{3.2f, 2.6f, 30.5f, 30.5f}, 1e6f, 0, 0},
      {{8.1f, 4.4f, 24, 24}, 100, -0.5, 0.5},
      {{10.2f, 3.1f, 0.4f, 0.4f}, 5, 0, 0},
      {{10.2f, 3.1f, 1.6f, 1.6f}, 5, 0, 0},
      {{2.25f, 12.75f, 30, 0.7f}, 0.35f, 0, 0},
      {{-60000.3f, 5.6f, 60030.1f, 14.5f}, 3, 0, 0},
      {{-99000 + 3.7f, 6.2f, 20.6f, 12.5f}, 4, 99000, 0},
      {{4.2f, -70000, 20.6f, 70020.2f}, 6, 0, 0},
      {{-39980.3f, 10.4f, 80000, 80000}, 40000, 0, 0},
      {{-79990.6f, -40000, 80000, 80000}, 40000, 0, 0},
      // Boxes a few hundred pixels across, either side of where the rows stop being measured in
      // single precision, their left ends cut by the image's or not, and discs of that size.
      {{-150.3f, 3.4f, 190.7f, 24.2f}, 6, 0, 0},
      {{-170.45f, 2.8f, 210.15f, 26.6f}, 11.5f, 0, 0},
      {{1.35f, 5.2f, 230.4f, 19.9f}, 4.25f, 0, 0},
      {{-240.2f, -230.6f, 270.1f, 270.1f}, 135.05f, 0, 0},
      {{-90.7f, -80.1f, 180.3f, 180.3f}, 90.15f, 0.25, 0},
      // Sides and radii on a quarter-pixel grid, where many levels fall exactly between two.
      {{3.25f, 2.75f, 18.5f, 12.25f}, 2.75f, 0, 0},
      {{6.5f, 4.5f, 16, 16}, 8, 0.25, -0.75},
  };
  int t = 1500;
  for (const Case& c : cases) check(t++, c.r, c.radius, c.dx, c.dy);
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_GT(tally.covered, tally.compared / 10);
}

// Translucent rounded boxes blend each pixel's share of their colour exactly once: the shares
// are read from the same boxes drawn onto a clear image, and every pixel over a varied ground
// must be that share blended over it. Discs of many radii and pills and boxes of many widths
// (so rows of every length, at every offset), apart from one another, some over the image's
// edges.
TEST(KlineRenderQPainterSink, RoundedBoxesBlendTheirShareOverThePixelsExactly) {
  qt_testing::app();
  const int w = 157, h = 83;
  const Colour kinds[] = {kGreenHalf, {0.6f, 0.7f, 0.5f, 0.22f}, {0.02f, 0.9f, 0.6f, 0.78f}};
  const auto draw = [&](PaintSink& s) {
    int k = 0;
    for (float y = -4.7f; y < h; y += 21.3f)
      for (float x = -6.1f; x < w; x += 25.9f, ++k) {
        const float size = 3.2f + static_cast<float>(k % 9) * 2.13f;  // 3.2 to 20.2 across
        if (k % 3 == 0) {
          s.rect({x, y, size, size}, kinds[k % 3], size / 2);  // a disc
        } else {
          const float bw = std::min(size + 4.4f, 24.f), bh = k % 3 == 1 ? 15 : 11.5f;
          s.rect({x, y, bw, bh}, kinds[k % 3], k % 3 == 1 ? 3 : 5.25f);
        }
      }
  };
  const ShareCount n = shares_blended_once(w, h, draw);
  EXPECT_EQ(n.wrong, 0);
  EXPECT_GT(n.covered, 2000);
}

// A rounded box's pixels are measured from both ends of each row towards the middle: one laid
// symmetrically about pixel edges must come out as its own mirror image, left to right and top
// to bottom, whatever its size.
TEST(KlineRenderQPainterSink, SymmetricRoundedBoxesAreMirrorImages) {
  qt_testing::app();
  struct Box {
    RectF r;
    float radius;
  };
  // Each centred on the canvas's middle, (50, 50).
  for (const Box& b : {Box{{30, 30, 40, 40}, 20}, Box{{31, 43, 38, 14}, 3}, Box{{43, 43, 14, 14}, 7},
                       Box{{10, 35, 80, 30}, 9.5f}, Box{{48, 46, 4, 8}, 2}, Box{{38.5f, 44.5f, 23, 11}, 5.5f}}) {
    const QImage img = through_sink(
        canvas(100, 100), [](QPainter&) {}, [&](PaintSink& s) { s.rect(b.r, kGreenHalf, b.radius); });
    int asymmetric = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const QRgb p = img.pixel(x, y);
        if (p != img.pixel(99 - x, y) || p != img.pixel(x, 99 - y)) ++asymmetric;
      }
    EXPECT_EQ(asymmetric, 0) << b.r.x << "," << b.r.y << " radius " << b.radius;
    EXPECT_GT(diff(img, canvas(100, 100)).count_beyond, 20);
  }
}

TEST(KlineRenderQPainterSink, AreaUnderALineLooksLikeQts) {
  qt_testing::app();
  const auto area = [](std::vector<PointF> line, float base) {
    std::vector<PointF> poly{{line.front().x, base}};
    poly.insert(poly.end(), line.begin(), line.end());
    poly.push_back({line.back().x, base});
    return poly;
  };
  std::vector<PointF> dense, sparse{{4.5f, 30}, {30, 12.25f}, {30, 50}, {70.7f, 20}, {110.2f, 64.5f}};
  for (int i = 0; i < 300; ++i)
    dense.push_back({2.2f + 0.38f * static_cast<float>(i), 40 + 20 * static_cast<float>((i * 7919) % 17) / 17 - 10});
  // The last is not under a line (it doubles back), so Qt fills it.
  // Down into the base's part row; up past the image's top with the base below its bottom.
  std::vector<PointF> skims, tall;
  for (int i = 0; i < 120; ++i) {
    skims.push_back({3.3f + 0.9f * static_cast<float>(i), 50.45f - 0.8f * static_cast<float>((i * 37) % 11) / 11});
    tall.push_back({1.1f + 0.95f * static_cast<float>(i), static_cast<float>((i * 53) % 140) - 40.25f});
  }
  std::vector<PointF> back{{10, 80}, {10, 20}, {60, 10}, {40, 30}, {90, 25}, {90, 80}};
  for (const auto& poly : {area(dense, 85.5f), area(sparse, 70), area(skims, 50.5f), area(tall, 120.5f), back}) {
    QImage want = canvas();
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path(QPointF(poly[0].x, poly[0].y));
      for (std::size_t i = 1; i < poly.size(); ++i) path.lineTo(poly[i].x, poly[i].y);
      path.closeSubpath();
      p.fillPath(path, ui_baseui::to_qcolor(kGreenHalf));
    }
    const QImage got = through_sink(
        canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.fill(poly, kGreenHalf); });
    const Diff d = diff(got, want, 24);
    EXPECT_LE(d.count_beyond, 4) << poly.size() << " points, max " << d.max;
  }
}

TEST(KlineRenderQPainterSink, DashedLinesLookLikeQtsDashedStroke) {
  qt_testing::app();
  std::vector<PointF> zigzag;
  for (int i = 0; i < 300; ++i)
    zigzag.push_back({3 + 0.36f * static_cast<float>(i), 45 + 18 * static_cast<float>((i * 7919) % 13) / 13 - 9});
  const std::vector<PointF> across{{0, 30.5f}, {120, 30.5f}}, down{{60.5f, 2}, {60.5f, 88}};
  const std::vector<PointF> bends{{10, 80}, {40, 20}, {70, 75}, {100, 30}, {115, 30}};
  const std::vector<PointF> box{{20.3f, 15.6f}, {95.2f, 15.6f}, {95.2f, 70.1f}, {20.3f, 70.1f}, {20.3f, 15.6f}};
  const std::array<float, 2> d64{6, 4}, d43{4, 3}, d33{3, 3};
  const std::array<float, 3> odd{5, 2, 1};  // an odd count repeats its last length
  struct Case {
    const char* name;
    const std::vector<PointF>* pts;
    float width;
    std::span<const float> dash;
    Colour c;
  };
  const Case cases[] = {
      {"across, 2 px", &across, 2, d64, kGreen},
      {"down, 1.2 px", &down, 1.2f, d43, kGreen},
      {"bends, 1.8 px", &bends, 1.8f, d43, kGreenHalf},
      {"box, 1.1 px", &box, 1.1f, d43, kGreen},
      {"box, thin", &box, 1, d33, kGreen},
      {"bends, thin", &bends, 0.8f, d43, kGreenHalf},
      {"chart line, 1.6 px", &zigzag, 1.6f, d43, kGreen},
      {"odd pattern", &bends, 2, odd, kGreen},
  };
  for (const Case& k : cases) {
    const QImage got = through_sink(
        canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(*k.pts, k.c, k.width, k.dash); });
    const QImage want = qt_stroke(*k.pts, k.c, k.width, k.dash);
    // Edge pixels may shade a little differently; no pixel may be missing or stray (on a dense
    // zigzag a few dash ends inside its sharp turns shade differently: at most 8 of its ≈1,900
    // pixels).
    EXPECT_LE(diff(got, want, 96).count_beyond, k.pts == &zigzag ? 8 : 0) << k.name;
    EXPECT_GT(diff(got, canvas(), 24).count_beyond, 20) << k.name;
  }
  // 6 on, 4 off in pixels at width 2.
  const QImage dashed = through_sink(
      canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(across, kGreen, 2, d64); });
  EXPECT_GT(qGreen(dashed.pixel(3, 30)), 100);
  EXPECT_EQ(dashed.pixel(8, 30), kSinkBackground.rgba());
  EXPECT_GT(qGreen(dashed.pixel(13, 30)), 100);
  // Out and back over the same row: a translucent dash drawn over another takes the colour once.
  const std::vector<PointF> back{{10, 50.5f}, {100, 50.5f}, {10, 50.5f}};
  const std::array<float, 2> long_dash{200, 10};
  const QImage twice = through_sink(
      canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(back, kGreenHalf, 2, long_dash); });
  const QImage once = through_sink(
      canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(back, kGreenHalf, 2); });
  EXPECT_EQ(twice.pixel(50, 50), once.pixel(50, 50));
}

TEST(KlineRenderQPainterSink, LinesOfAGreatManyDashesOrAClipGoThroughQt) {
  qt_testing::app();
  // 0.01 px dashes over 300 px would be 15,000 dashes: Qt draws them, exactly as it does itself.
  const std::vector<PointF> seg{{0, 30.5f}, {300, 30.5f}};
  const std::array<float, 2> tiny{0.01f, 0.01f};
  const QImage got = through_sink(
      canvas(), [](QPainter&) {}, [&](PaintSink& s) { s.stroke(seg, kGreen, 2, tiny); });
  EXPECT_EQ(diff(got, qt_stroke(seg, kGreen, 2, tiny)).max, 0);
  // A clip keeps the line inside it.
  const QImage clipped = through_sink(
      canvas(), [](QPainter& p) { p.setClipRect(0, 0, 60, 90); }, [&](PaintSink& s) { s.stroke(seg, kGreen, 2); });
  EXPECT_GT(qGreen(clipped.pixel(30, 30)), 100);
  EXPECT_EQ(clipped.pixel(90, 30), kSinkBackground.rgba());
}

// A 4K image painted again is moved onto huge memory pages when the next sink is made on it:
// its pixels must stay exactly as they were, and a chart painted into it after the move must
// come out as in an image never moved.
TEST(KlineRenderQPainterSink, ALargeImagePaintedAgainKeepsEveryPixel) {
  qt_testing::app();
  QImage big(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  auto* words = reinterpret_cast<std::uint32_t*>(big.bits());
  const auto count = static_cast<std::size_t>(big.sizeInBytes() / 4);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const QImage before = big.copy();
  for (int k = 0; k < 3; ++k) {
    QPainter p(&big);
    QPainterSink sink(p);
  }
  ASSERT_EQ(big.sizeInBytes(), before.sizeInBytes());
  EXPECT_EQ(std::memcmp(big.constBits(), before.constBits(), static_cast<std::size_t>(big.sizeInBytes())), 0);

  reference::Chart chart(1500);
  chart.in.bounds = {0, 0, 3840, 2160};
  const PaintEnv env = reference::env();
  const auto paint_into = [&](QImage& img) {
    img.fill(kSinkBackground);
    QPainter p(&img);
    QPainterSink sink(p);
    paint_chart(chart.in, sink, env);
  };
  QImage fresh(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  paint_into(fresh);
  paint_into(big);
  EXPECT_EQ(std::memcmp(big.constBits(), fresh.constBits(), static_cast<std::size_t>(big.sizeInBytes())), 0);
  EXPECT_NE(std::memcmp(big.constBits(), before.constBits(), static_cast<std::size_t>(big.sizeInBytes())), 0);
}

}  // namespace
}  // namespace quillmarch::kline_render
