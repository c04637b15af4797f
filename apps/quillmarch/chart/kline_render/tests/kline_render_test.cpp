#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;

constexpr Colour kRenderUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kRenderDown{0.0f, 0.7f, 0.5f, 1};
constexpr Colour kRenderMuted{0.6f, 0.1f, 0.5f, 1};
constexpr Colour kLine{0.6f, 0.1f, 0.3f, 1};

PaintEnv test_env() {
  PaintEnv render_env;
  render_env.colours.up = kRenderUp;
  render_env.colours.down = kRenderDown;
  render_env.colours.muted = kRenderMuted;
  render_env.colours.line = kLine;
  render_env.colours.gold = {0.12f, 0.9f, 0.5f, 1};
  render_env.text = [](std::string_view k) { return std::string(k); };
  render_env.now_ms = [] { return std::int64_t{0}; };
  return render_env;
}

std::vector<KlineBar> rising_bars(std::size_t n, double start = 100) {
  std::vector<KlineBar> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double o = start + static_cast<double>(i);
    out.push_back({static_cast<std::int64_t>(1'700'000'000'000 + 60'000 * i), o, o + 2, o - 1, o + 1, 10});
  }
  return out;
}

// Canvas width giving the wanted plot width.
float width_for_plot(float plot_w) { return plot_w + 126; }

ChartPaintInput input_for(const std::vector<KlineBar>& bars, float plot_w, float height = 400) {
  ChartPaintInput in;
  in.bounds = {0, 0, width_for_plot(plot_w), height};
  in.bars = bars;
  in.drawn_bars = bars;
  in.visible_bars = static_cast<float>(bars.size());
  in.price_lo = 90;
  in.price_hi = 120;
  return in;
}

// ---- colours and primitives ------------------------------------------------------------------

TEST(KlineRenderPrimitives, RgbToHsl) {
  struct Case {
    std::uint8_t r, g, b, a;
    Colour want;
  };
  const Case cases[] = {
      {255, 0, 0, 255, {0, 1, 0.5f, 1}},         {0, 255, 0, 255, {1.f / 3, 1, 0.5f, 1}},
      {0, 0, 255, 51, {2.f / 3, 1, 0.5f, 0.2f}}, {255, 0, 128, 255, {0.9163f, 1, 0.5f, 1}},  // hue wraps from below 0
      {128, 128, 128, 255, {0, 0, 0.50196f, 1}}, {255, 255, 255, 0, {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    const Colour got = hsla_of_rgba(c.r, c.g, c.b, c.a);
    EXPECT_NEAR(got.h, c.want.h, 1e-3);
    EXPECT_NEAR(got.s, c.want.s, 1e-3);
    EXPECT_NEAR(got.l, c.want.l, 1e-3);
    EXPECT_NEAR(got.a, c.want.a, 1e-3);
  }
}

TEST(KlineRenderPrimitives, WidthEstimates) {
  EXPECT_FLOAT_EQ(text_width_estimate("abcdef", WidthScale::Medium), 33);
  EXPECT_FLOAT_EQ(text_width_estimate("中文", WidthScale::Medium), 20);
  EXPECT_FLOAT_EQ(text_width_estimate("a中", WidthScale::Small), 4.95f + 9);
  EXPECT_FLOAT_EQ(text_width_estimate("a中", WidthScale::Large), 6.05f + 11);
  EXPECT_FLOAT_EQ(text_width_estimate("", WidthScale::Large), 0);
}

TEST(KlineRenderPrimitives, LiangBarsky) {
  const ClipRect clip{0, 0, 100, 50};
  struct Case {
    PointF a, b;
    std::optional<std::array<PointF, 2>> want;
  };
  const Case cases[] = {
      {{-10, 10}, {-10, 40}, std::nullopt},                                   // vertical, left of the box
      {{10, 10}, {10, 40}, std::array<PointF, 2>{{{10, 10}, {10, 40}}}},      // vertical, inside: whole
      {{-50, -25}, {150, 75}, std::array<PointF, 2>{{{0, 0}, {100, 50}}}},    // diagonal, cut at both borders
      {{100, 50}, {120, 60}, std::array<PointF, 2>{{{100, 50}, {100, 50}}}},  // touches one point
      {{120, 10}, {200, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = clip_segment(clip, c.a, c.b);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR((*got)[0].x, (*c.want)[0].x, 1e-4);
      EXPECT_NEAR((*got)[0].y, (*c.want)[0].y, 1e-4);
      EXPECT_NEAR((*got)[1].x, (*c.want)[1].x, 1e-4);
      EXPECT_NEAR((*got)[1].y, (*c.want)[1].y, 1e-4);
    }
  }
  RecordingSink sink;
  paint_clipped_seg(sink, clip, kRenderUp, -50, -25, 150, 75, 10, 20, 2);
  ASSERT_EQ(sink.ops.size(), 1u);
  EXPECT_EQ(sink.ops[0].pts, (std::vector<PointF>{{10, 20}, {110, 70}}));
  EXPECT_EQ(sink.ops[0].width, 2);
}

// A polyline cut to a box: connected parts stay one run, a part that leaves and comes back
// starts a new one, single points and lines wholly outside are left out.
TEST(KlineRenderPrimitives, PolylineClipRuns) {
  const ClipRect clip{0, 0, 100, 50};
  struct Case {
    std::vector<PointF> line;
    std::vector<std::vector<PointF>> want;
  };
  const Case cases[] = {
      {{{10, 10}, {20, 20}, {30, 10}}, {{{10, 10}, {20, 20}, {30, 10}}}},                        // inside: as it is
      {{{10, 10}, {10, 70}, {20, 70}, {20, 10}}, {{{10, 10}, {10, 50}}, {{20, 50}, {20, 10}}}},  // out and back
      {{{-10, 60}, {110, 60}, {110, -5}}, {}},                                                   // wholly outside
      {{{100, 50}, {120, 60}, {130, 70}}, {{{100, 50}, {100, 50}}}},       // touches a corner: no length
      {{{50, -50}, {50, 25}, {60, 25}}, {{{50, 0}, {50, 25}, {60, 25}}}},  // comes in once
      {{{5, 5}}, {}},                                                      // one point
  };
  std::vector<PointF> out;
  std::vector<std::size_t> ends;
  for (const auto& c : cases) {
    clip_polyline(clip, c.line, out, ends);
    std::vector<std::vector<PointF>> got;
    std::size_t from = 0;
    for (const std::size_t e : ends) {
      got.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(e));
      from = e;
    }
    EXPECT_EQ(from, out.size());
    EXPECT_EQ(got, c.want) << c.line.size();
  }
}

TEST(KlineRenderPrimitives, LabelAlignments) {
  RecordingSink sink;
  paint_label_right(sink, "", kRenderUp, 100, 0, 10);
  EXPECT_TRUE(sink.ops.empty());
  // Recording widths: 5.5 per ASCII character at size 10.
  paint_label_right(sink, "abcd", kRenderUp, 100, 7, 10);
  paint_label_centered(sink, "abcdefgh", kRenderUp, 50, 0, 20, 10);  // 44 px wide, box 20: starts at x_left
  paint_label_centered(sink, "ab", kRenderUp, 50, 0, 20, 10);        // 11 px: (20 - 11) / 2 in
  paint_label(sink, "one\ntwo", kRenderUp, 3, 4, 12);
  const auto t = sink.texts();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_FLOAT_EQ(t[0]->rect.x, 78);
  EXPECT_FLOAT_EQ(t[0]->rect.y, 7);
  EXPECT_FLOAT_EQ(t[1]->rect.x, 50);
  EXPECT_FLOAT_EQ(t[2]->rect.x, 54.5f);
  EXPECT_EQ(t[3]->text, "one");
  EXPECT_EQ(t[4]->text, "two");
  EXPECT_FLOAT_EQ(t[4]->rect.y, 16);
}

TEST(KlineRenderPrimitives, StripHlineRayColourDepthLabel) {
  RecordingSink sink;
  std::vector<PointF> one{{1, 1}};
  paint_line_strip(sink, std::move(one), kRenderUp, 1);
  EXPECT_TRUE(sink.ops.empty());
  EXPECT_TRUE(one.empty());  // consumed
  paint_line_strip(sink, {{0, 0}, {1, 1}, {2, 0}}, kRenderUp, 1.5f);
  ASSERT_EQ(sink.ops.size(), 1u);
  EXPECT_EQ(sink.ops[0].pts.size(), 3u);

  sink.ops.clear();
  hline(sink, kRenderUp, 30, 10, 5);
  hline(sink, kRenderUp, 10, 10, 5);
  EXPECT_EQ(sink.ops[0].rect, (RectF{10, 4.5f, 20, 1}));
  EXPECT_EQ(sink.ops[1].rect, (RectF{10, 4.5f, 1, 1}));

  const auto render_env = test_env();
  EXPECT_EQ(ray_color(render_env.colours, 0), kRenderUp);
  EXPECT_EQ(ray_color(render_env.colours, 2), render_env.colours.gold);
  EXPECT_EQ(ray_color(render_env.colours, 3), at(kRenderUp, 0.7f));
  EXPECT_EQ(ray_color(render_env.colours, 7), at(kRenderDown, 0.7f));

  sink.ops.clear();
  paint_depth_label(sink, kRenderUp, 1'500'000, 2500, 200, 50);
  ASSERT_EQ(sink.ops.size(), 1u);
  EXPECT_EQ(sink.ops[0].text, "2.50K · $1.50M");
  EXPECT_FLOAT_EQ(sink.ops[0].rect.x + sink.ops[0].rect.w, 196);
  EXPECT_FLOAT_EQ(sink.ops[0].rect.y, 45.5f);
}

// ---- the sink's coordinate guard --------------------------------------------------------------

TEST(KlineRenderSink, DropsNonFiniteAndClipsHugeShapes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RecordingSink sink;
  sink.rect({nan, 0, 10, 10}, kRenderUp);
  sink.rect({0, 0, inf, 10}, kRenderUp);
  sink.stroke(std::vector<PointF>{{0, 0}, {inf, 5}}, kRenderUp, 1);
  sink.fill(std::vector<PointF>{{0, 0}, {1, nan}, {2, 0}}, kRenderUp);
  sink.text("x", kRenderUp, nan, 0, 10);
  EXPECT_TRUE(sink.ops.empty());

  sink.rect({-1e9f, 10, 2e9f, 1}, kRenderUp);
  ASSERT_EQ(sink.ops.size(), 1u);
  EXPECT_EQ(sink.ops[0].rect, (RectF{-kGuardBand, 10, 2 * kGuardBand, 1}));

  sink.ops.clear();
  sink.stroke(std::vector<PointF>{{0, 0}, {1e9f, 0}, {1e9f, 10}, {5, 10}}, kRenderUp, 1);
  ASSERT_EQ(sink.ops.size(), 2u);  // out and back in: two pieces within the band
  for (const auto& op : sink.ops)
    for (const auto& p : op.pts) EXPECT_LE(p.x, kGuardBand);
  EXPECT_NEAR(sink.ops[0].pts.back().x, kGuardBand, 64);  // float cut of a 1e9-long segment
  EXPECT_EQ(sink.ops[1].pts.back(), (PointF{5, 10}));

  sink.ops.clear();
  sink.fill(std::vector<PointF>{{0, 0}, {10, 0}, {10, 1e12f}, {0, 1e12f}}, kRenderUp);
  ASSERT_EQ(sink.ops.size(), 1u);
  for (const auto& p : sink.ops[0].pts) EXPECT_LE(p.y, kGuardBand);
}

// Rectangles well inside the band take a short path: every field, at and around where that
// path ends, gives what dropping non-finite ones and clipping the rest to the band gives.
TEST(KlineRenderSink, RectanglesNearAndPastHalfTheBandAreGuardedAlike) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float half = kGuardBand / 2;
  const float values[] = {
      0.f,        -0.f, 3.25f, -7.5f, half, -half, std::nextafter(half, inf), -std::nextafter(half, inf),
      kGuardBand, 1e9f, -1e9f, inf,   -inf, nan};
  for (int field = 0; field < 5; ++field)
    for (const float v : values) {
      RectF r{10.5f, -20.25f, 30.f, 40.75f};
      float radius = 2;
      (field == 0 ? r.x : field == 1 ? r.y : field == 2 ? r.w : field == 3 ? r.h : radius) = v;
      RecordingSink sink;
      sink.rect(r, kRenderUp, radius);
      const bool finite =
          std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) && std::isfinite(radius);
      const float x0 = std::max(r.x, -kGuardBand), y0 = std::max(r.y, -kGuardBand);
      const float x1 = std::min(r.x + r.w, kGuardBand), y1 = std::min(r.y + r.h, kGuardBand);
      if (!finite || x1 < x0 || y1 < y0) {
        EXPECT_TRUE(sink.ops.empty()) << field << " " << v;
        continue;
      }
      ASSERT_EQ(sink.ops.size(), 1u) << field << " " << v;
      const RectF want{x0, y0, x1 - x0, y1 - y0};
      EXPECT_EQ(std::memcmp(&sink.ops[0].rect, &want, sizeof want), 0) << field << " " << v;  // -0 too
      EXPECT_EQ(sink.ops[0].radius, std::max(radius, 0.f)) << field << " " << v;
    }
}

// Whether two recordings hold the same calls bit for bit: kind, rectangle, radius, points and
// colour of each, in order.
bool same_ops(const RecordingSink& a, const RecordingSink& b) {
  if (a.ops.size() != b.ops.size()) return false;
  for (std::size_t i = 0; i < a.ops.size(); ++i) {
    const auto &x = a.ops[i], &y = b.ops[i];
    if (x.kind != y.kind || std::memcmp(&x.rect, &y.rect, sizeof(RectF)) != 0 || x.radius != y.radius ||
        x.pts.size() != y.pts.size() ||
        (!x.pts.empty() && std::memcmp(x.pts.data(), y.pts.data(), x.pts.size() * sizeof(PointF)) != 0) ||
        std::memcmp(&x.colour, &y.colour, sizeof(Colour)) != 0)
      return false;
  }
  return true;
}

const RectF& shape_of(const PaletteRect& p) { return p.r; }
const std::array<PointF, 3>& shape_of(const PaletteTriangle& t) { return t.pts; }

// A run handed over whole and gathered through a Run (RectRun, TriangleRun) must record
// exactly what drawing each item on its own records, an index past the palette dropping only
// its item.
template <class Run, class Item, class One>
void expect_run_records_like_each(const std::vector<Item>& run, std::span<const Colour> palette,
                                  void (PaintSink::*all)(std::span<const Item>, std::span<const Colour>), One one) {
  RecordingSink one_by_one;
  for (const Item& item : run)
    if (item.colour < palette.size()) one(one_by_one, item, palette[item.colour]);
  ASSERT_GT(one_by_one.ops.size(), 200u);
  RecordingSink together;
  (together.*all)(run, palette);
  EXPECT_TRUE(same_ops(together, one_by_one));
  RecordingSink gathered;
  {
    Run r(gathered, palette);
    for (const Item& item : run) r.add(shape_of(item), item.colour);
  }
  EXPECT_TRUE(same_ops(gathered, one_by_one));
}

// A run of rectangles records, in order, exactly what rect() of each records: the guard drops
// and clips each on its own, and a colour index past the palette drops only its rectangle. Run
// through RectRun too, past the size it hands on at once.
TEST(KlineRenderSink, RectangleRunsRecordWhatRectRecordsForEach) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Colour palette[] = {kRenderUp, kRenderDown, {0.3f, 0.2f, 0.1f, 0}};
  std::vector<PaletteRect> run;
  const RectF shapes[] = {{10.5f, -20.25f, 30, 40.75f}, {nan, 0, 1, 1},          {0, 0, inf, 1},
                          {-1e9f, 10, 2e9f, 1},         {3, 4, -5, 6},           {1, 2, 0, 0},
                          {-0.f, 7.5f, 0.36f, 300},     {kGuardBand, 1, 1e9f, 1}};
  for (std::uint32_t i = 0; i < 700; ++i) run.push_back({shapes[i % std::size(shapes)], i % 5});
  expect_run_records_like_each<RectRun>(run, palette, &PaintSink::rects,
                                        [](PaintSink& s, const PaletteRect& r, Colour c) { s.rect(r.r, c); });
}

// A run of triangles records, in order, exactly what fill() of each records: the guard drops
// and clips each on its own (a bad corner at any place), and a colour index past the palette
// drops only its triangle. Run through TriangleRun too, past the size it hands on at once.
TEST(KlineRenderSink, TriangleRunsRecordWhatFillRecordsForEach) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Colour palette[] = {kRenderUp, kRenderDown, {0.3f, 0.2f, 0.1f, 0}};
  std::vector<std::array<PointF, 3>> shapes{{PointF{10.5f, 20.25f}, {6.9f, 26.25f}, {14.1f, 26.25f}},
                                            {PointF{0, 0}, {0, 0}, {0, 0}},
                                            {PointF{-0.f, 7.5f}, {kGuardBand, 1}, {3, kGuardBand}}};
  for (std::size_t at = 0; at < 3; ++at)
    for (const int axis : {0, 1})
      for (const float bad : {nan, inf, -inf, 1e9f, -kGuardBand * 1.0001f}) {
        std::array<PointF, 3> t = shapes[0];
        (axis == 0 ? t[at].x : t[at].y) = bad;
        shapes.push_back(t);
      }
  std::vector<PaletteTriangle> run;
  for (std::uint32_t i = 0; i < 700; ++i) run.push_back({shapes[i % shapes.size()], i % 4});
  expect_run_records_like_each<TriangleRun>(run, palette, &PaintSink::triangles,
                                            [](PaintSink& s, const PaletteTriangle& t, Colour c) { s.fill(t.pts, c); });
}

// Paths are checked a few points at a time: a bad coordinate anywhere, in either axis, counts.
TEST(KlineRenderSink, EveryPointOfAPathIsChecked) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t n = 3; n <= 10; ++n)
    for (std::size_t at = 0; at < n; ++at)
      for (const int axis : {0, 1}) {
        // On the band's edge a path is kept as it is; just past it, it is cut.
        for (const float edge : {kGuardBand, -kGuardBand}) {
          std::vector<PointF> pts;
          for (std::size_t i = 0; i < n; ++i)
            pts.push_back({-10.f - static_cast<float>(i), 5.f + static_cast<float>(i % 2)});
          (axis == 0 ? pts[at].x : pts[at].y) = edge;
          RecordingSink sink;
          sink.stroke(pts, kRenderUp, 1);
          ASSERT_EQ(sink.ops.size(), 1u) << n << " " << at << " " << axis << " " << edge;
          EXPECT_EQ(sink.ops[0].pts, pts) << n << " " << at << " " << axis << " " << edge;
          (axis == 0 ? pts[at].x : pts[at].y) = std::nextafter(edge, 2 * edge);
          sink.ops.clear();
          sink.stroke(pts, kRenderUp, 1);
          ASSERT_FALSE(sink.ops.empty()) << n << " " << at << " " << axis << " " << edge;
          for (const auto& op : sink.ops)
            for (const auto& p : op.pts) EXPECT_TRUE(std::fabs(p.x) <= kGuardBand && std::fabs(p.y) <= kGuardBand);
        }
        for (const float bad : {nan, inf, -inf, 1e9f}) {
          std::vector<PointF> pts;
          for (std::size_t i = 0; i < n; ++i)
            pts.push_back({10.f + static_cast<float>(i), 5.f + static_cast<float>(i % 2)});
          (axis == 0 ? pts[at].x : pts[at].y) = bad;
          RecordingSink sink;
          sink.stroke(pts, kRenderUp, 1);
          sink.fill(pts, kRenderUp);
          if (std::isfinite(bad)) {  // huge: clipped to the band, not dropped
            ASSERT_FALSE(sink.ops.empty()) << n << " " << at << " " << axis;
            for (const auto& op : sink.ops)
              for (const auto& p : op.pts) EXPECT_TRUE(std::fabs(p.x) <= kGuardBand && std::fabs(p.y) <= kGuardBand);
          } else {
            EXPECT_TRUE(sink.ops.empty()) << n << " " << at << " " << axis << " " << bad;
          }
        }
      }
}

// ---- the frame ----------------------------------------------------------------------------------

TEST(KlineRenderFrame, EmptyBarsPaintNothing) {
  RecordingSink sink;
  const std::vector<KlineBar> none;
  paint_chart(input_for(none, 900), sink, test_env());
  EXPECT_TRUE(sink.ops.empty());
}

TEST(KlineRenderFrame, SpacingAndBodies) {
  struct Case {
    float visible, plot_w, spacing, body;
  };
  const Case cases[] = {{180, 900, 5, 3}, {600, 900, 1.5f, 1}, {0, 100, 100, 60}};
  for (const auto& c : cases) {
    auto bars = rising_bars(1);
    auto in = input_for(bars, c.plot_w);
    in.visible_bars = c.visible;
    const auto g = chart_geometry(in);
    EXPECT_FLOAT_EQ(g.spacing, c.spacing);
    EXPECT_FLOAT_EQ(g.body_w, c.body);
    RecordingSink sink;
    paint_chart(in, sink, test_env());
    // Wick then body, both up-coloured, the body centred on the bar.
    const auto it = std::find_if(sink.ops.begin(), sink.ops.end(), [](const auto& op) {
      return op.kind == Kind::Rect && op.rect.w == 1 && op.colour == kRenderUp;
    });
    ASSERT_NE(it, sink.ops.end());
    const auto& body = *(it + 1);
    EXPECT_FLOAT_EQ(body.rect.w, c.body);
    EXPECT_FLOAT_EQ(body.rect.x + body.rect.w / 2, g.plot_left + c.spacing / 2);
  }
  // A canvas narrower than 127 px still paints.
  auto bars = rising_bars(3);
  auto in = input_for(bars, 1);
  in.bounds.w = 60;
  EXPECT_FLOAT_EQ(chart_geometry(in).plot_w, 1);
  RecordingSink sink;
  paint_chart(in, sink, test_env());
  EXPECT_FALSE(sink.ops.empty());
}

TEST(KlineRenderFrame, TimeAxisLabelsAndBoundaries) {
  auto bars = rising_bars(10);
  auto in = input_for(bars, 200);
  RecordingSink sink;
  paint_chart(in, sink, test_env());
  const auto g = chart_geometry(in);
  std::vector<float> label_x, boundary_x;
  for (const auto* t : sink.texts()) {
    if (t->rect.y == g.axis_top + 12) label_x.push_back(t->rect.x);
    if (t->rect.y == g.axis_top + 1) boundary_x.push_back(t->rect.x);
  }
  std::vector<float> want;
  for (int i : {0, 3, 6, 9}) want.push_back(g.bar_centre(i, 0) - 15.5f);
  EXPECT_EQ(label_x, want);
  EXPECT_EQ(boundary_x, std::vector<float>{want[0]});
}

// The time axis as painted: each label's bar (found from its x), text and measured box.
struct AxisLabelsSeen {
  std::vector<std::size_t> bars;
  std::vector<std::string> texts;
  std::vector<RectF> labels, boundaries;
};

AxisLabelsSeen time_axis_of(const ChartPaintInput& in) {
  RecordingSink sink;
  paint_chart(in, sink, test_env());
  const auto g = chart_geometry(in);
  AxisLabelsSeen seen;
  for (const auto* t : sink.texts()) {
    if (t->rect.y == g.axis_top + 1) seen.boundaries.push_back(t->rect);
    if (t->rect.y != g.axis_top + 12) continue;
    seen.labels.push_back(t->rect);
    seen.texts.push_back(t->text);
    const float slot = (t->rect.x + 15.5f - g.plot_left) / g.spacing + in.bar_frac - 0.5f;
    seen.bars.push_back(static_cast<std::size_t>(std::lround(slot)));
  }
  return seen;
}

// Hourly bars from 2023-05-22 04:00 in the chart's UTC+8, shown on a 15m chart as a fresh
// chart shows a short reply: labels read hours and minutes, boundary labels the hour.
std::vector<KlineBar> hourly_bars(std::size_t n) {
  std::vector<KlineBar> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({1'684'699'200'000 + 3'600'000 * static_cast<std::int64_t>(i), 1, 2, 0.5, 1.5, 1});
  return out;
}

// The narrowest room between neighbouring texts, the space after one text up to the next
// (negative when they overlap); texts closer than a space read as one.
float narrowest_gap(const std::vector<RectF>& boxes) {
  float gap = std::numeric_limits<float>::infinity();
  for (std::size_t k = 1; k < boxes.size(); ++k) gap = std::min(gap, boxes[k].x - boxes[k - 1].x - boxes[k - 1].w);
  return gap;
}

TEST(KlineRenderFrame, TimeAxisLabelsNeverRunTogether) {
  // Views where the bar-count step would print labels over one another.
  struct CrowdedAxisCase {
    const char* what;
    std::size_t bars, first;
    float visible, plot_w;
    const char* interval;
    std::vector<std::size_t> want;
  };
  const CrowdedAxisCase cases[] = {
      // The newest 16 of 24 bars with the 8 empty slots a followed chart keeps at the right:
      // 18 px a bar, and the step rounds down to 1.
      {"newest bars and empty slots", 24, 8, 24, 432, "15m", {0, 3, 6, 9, 12, 15}},
      // A short series in the 180 slots of a new chart: 5 px a bar.
      {"short series, wide view", 24, 0, 180, 900, "15m", {0, 9, 18}},
      // 2.4 px a bar: even the boundary labels ("05/22", every fifth label) overlapped.
      {"short series, narrow view", 24, 0, 180, 432, "1h", {0, 18}},
      // A full view whose step rounds down from 17/9 to 1: 23.9 px a bar.
      {"full view, step rounded down", 18, 0, 18, 430, "15m", {0, 2, 4, 6, 8, 10, 12, 14, 16}},
  };
  for (const auto& c : cases) {
    const auto series = hourly_bars(c.bars);
    auto in = input_for(series, c.plot_w);
    in.bars = in.drawn_bars = std::span<const KlineBar>(series).subspan(c.first);
    in.first_index = c.first;
    in.visible_bars = c.visible;
    in.interval = c.interval;
    const auto seen = time_axis_of(in);
    EXPECT_EQ(seen.bars, c.want) << c.what;
    EXPECT_GE(narrowest_gap(seen.labels), RecordingSink{}.measure(" ", 10)) << c.what;
    EXPECT_GE(narrowest_gap(seen.boundaries), RecordingSink{}.measure(" ", 9)) << c.what;
    float pitch = std::numeric_limits<float>::infinity();
    for (std::size_t k = 1; k < seen.labels.size(); ++k)
      pitch = std::min(pitch, seen.labels[k].x - seen.labels[k - 1].x);
    EXPECT_GE(pitch, 43 - 1e-3f) << c.what;
    // Every fifth label keeps its boundary label at its own x.
    ASSERT_EQ(seen.boundaries.size(), (seen.labels.size() + 4) / 5) << c.what;
    for (std::size_t b = 0; b < seen.boundaries.size(); ++b)
      EXPECT_EQ(seen.boundaries[b].x, seen.labels[5 * b].x) << c.what;
  }
  // What the window showed for the newest 16 of a 24-bar hourly reply.
  const auto series = hourly_bars(24);
  auto in = input_for(series, 432);
  in.bars = in.drawn_bars = std::span<const KlineBar>(series).subspan(8);
  in.first_index = 8;
  in.visible_bars = 24;
  in.interval = "15m";
  EXPECT_EQ(time_axis_of(in).texts, (std::vector<std::string>{"12:00", "15:00", "18:00", "21:00", "00:00", "03:00"}));
}

TEST(KlineRenderFrame, TimeAxisKeepsTheBarCountStepWhereLabelsFit) {
  // Labels every step-th bar, step = (count - 1) / (min(count, plot_w / 43) - 1) when above 1.
  struct RoomyAxisCase {
    std::size_t bars;
    float visible, plot_w;
    std::size_t step;
  };
  // The last is a followed 1920-px chart: the newest 172 bars of 180 slots, 39.9 px between labels.
  const RoomyAxisCase cases[] = {
      {10, 10, 200, 3},   {5, 5, 400, 1},         {1, 1, 300, 1},      {100, 100, 600, 8},
      {180, 180, 900, 9}, {1000, 1000, 1794, 24}, {172, 180, 1794, 4},
  };
  for (const auto& c : cases) {
    const auto series = rising_bars(c.bars);
    auto in = input_for(series, c.plot_w);
    in.visible_bars = c.visible;
    const auto seen = time_axis_of(in);
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < c.bars; i += c.step) want.push_back(i);
    EXPECT_EQ(seen.bars, want) << c.bars << " bars in " << c.visible << " slots over " << c.plot_w << " px";
    EXPECT_EQ(seen.boundaries.size(), (want.size() + 4) / 5);
    EXPECT_GE(narrowest_gap(seen.labels), RecordingSink{}.measure(" ", 10));
  }
}

TEST(KlineRenderFrame, PriceAxisRowsAndPercentLabels) {
  // A 50-px main plot: three rows, four price labels, grid on or off.
  auto bars = rising_bars(3);
  auto in = input_for(bars, 300, 86);  // 86 - 24 = 62 usable; main plot 62 - 12 = 50
  for (const bool grid : {true, false}) {
    in.show_grid = grid;
    const auto g = chart_geometry(in);
    ASSERT_FLOAT_EQ(g.main_h, 50);
    EXPECT_EQ(g.rows, 3u);
    RecordingSink sink;
    paint_chart(in, sink, test_env());
    int prices = 0;
    for (const auto* t : sink.texts())
      if (t->rect.x == g.plot_right + 4 && t->width == 10) ++prices;
    EXPECT_EQ(prices, 4);
  }
  // A price equal to the last open reads "+0.0%" in muted; a zero open makes all of them so.
  std::vector<KlineBar> flat{{0, 100, 101, 99, 100, 1}};
  auto fin = input_for(flat, 300);
  fin.price_lo = 90;
  fin.price_hi = 110;           // the middle row is exactly 100
  fin.bounds.h = 24 + 12 + 72;  // main plot 72: four rows, 110 105 100 95 90
  RecordingSink sink;
  paint_chart(fin, sink, test_env());
  const auto g = chart_geometry(fin);
  int zero = 0;
  for (const auto* t : sink.texts())
    if (t->text == "+0.0%" && t->rect.x + t->rect.w == g.plot_left - 4) {
      ++zero;
      EXPECT_EQ(t->colour, at(kRenderMuted, 0.7f));
    }
  EXPECT_GE(zero, 1);
  std::vector<KlineBar> zero_open{{0, 0, 1, 0, 0.5, 1}};
  auto zin = input_for(zero_open, 300);
  RecordingSink zsink;
  paint_chart(zin, zsink, test_env());
  for (const auto* t : zsink.texts())
    if (t->rect.x + t->rect.w == chart_geometry(zin).plot_left - 4) {
      EXPECT_EQ(t->text, "+0.0%");
    }
}

// The percent axis against its base, the open of the last visible bar: no bars paint no labels;
// a base that is zero or not a number reads "+0.0%" in muted on every row and on the left tag,
// never "+nan%" or a figure against nothing.
TEST(KlineRenderFrame, PercentAxisBase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::string> zeros(5, "+0.0%");
  const struct {
    const char* name;
    std::vector<KlineBar> bars;
    std::vector<std::string> labels;  // top to bottom: prices 110, 105, 100, 95, 90
    const char* tag;                  // the last price's left tag
  } cases[] = {
      {"no bars", {}, {}, nullptr},
      {"normal", {{0, 100, 104, 99, 102, 1}}, {"+10.0%", "+5.0%", "+0.0%", "-5.0%", "-10.0%"}, "+2.0%"},
      {"zero base", {{0, 0, 104, 0, 102, 1}}, zeros, "+0.0%"},
      {"base below the threshold", {{0, 1e-13, 104, 0, 102, 1}}, zeros, "+0.0%"},
      {"NaN base", {{0, nan, 104, 99, 102, 1}}, zeros, "+0.0%"},
      {"infinite base", {{0, inf, 104, 99, 102, 1}}, zeros, "+0.0%"},
      {"negative infinite base", {{0, -inf, 104, 99, 102, 1}}, zeros, "+0.0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input_for(c.bars, 300);
    in.price_lo = 90;
    in.price_hi = 110;
    in.bounds.h = 24 + 12 + 72;  // main plot 72: four rows
    RecordingSink sink;
    paint_chart(in, sink, test_env());
    const auto g = chart_geometry(in);
    std::vector<std::string> labels;
    const RecordingSink::Op* tag = nullptr;
    for (const auto* t : sink.texts()) {
      if (t->rect.x + t->rect.w == g.plot_left - 4) {
        labels.push_back(t->text);
        if (t->text == "+0.0%") {
          EXPECT_EQ(t->colour, at(kRenderMuted, 0.7f));
        }
      }
      if (t->rect.x == g.ox + 4 && t->width == 12) tag = t;
    }
    EXPECT_EQ(labels, c.labels);
    if (c.tag) {
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(tag->text, c.tag);
    } else {
      EXPECT_EQ(tag, nullptr);
    }
    // The crosshair's left tag reads its percent from the same base.
    if (!c.bars.empty()) {
      in.cursor = PointF{g.plot_left + 10, g.oy + 6 + g.main_h / 2};
      RecordingSink with_cursor;
      paint_chart(in, with_cursor, test_env());
      const RecordingSink::Op* cross = nullptr;
      for (const auto* t : with_cursor.texts())
        if (t->rect.x == g.ox + 4 && t->width == 10) cross = t;
      ASSERT_NE(cross, nullptr);
      EXPECT_EQ(cross->text.find("nan"), std::string::npos) << cross->text;
      EXPECT_EQ(cross->text.find("inf"), std::string::npos) << cross->text;
      if (c.labels == zeros) {
        EXPECT_EQ(cross->text, "+0.0%");
      }
    }
  }
}

TEST(KlineRenderFrame, LineAndAreaStyles) {
  // Falling: first close 100, last 90 colours down; a single bar draws no series.
  std::vector<KlineBar> bars{{0, 100, 101, 99, 100, 1}, {60'000, 100, 101, 89, 90, 1}};
  for (const std::uint8_t style : {2, 3}) {
    auto in = input_for(bars, 300);
    in.style = style;
    RecordingSink sink;
    paint_chart(in, sink, test_env());
    const RecordingSink::Op* line = nullptr;
    const RecordingSink::Op* area = nullptr;
    for (const auto& op : sink.ops) {
      if (op.kind == Kind::Stroke && op.width == 1.5f) line = &op;
      if (op.kind == Kind::Fill) area = &op;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->colour, kRenderDown);
    EXPECT_EQ(line->pts.size(), 2u);
    if (style == 3) {
      ASSERT_NE(area, nullptr);
      EXPECT_EQ(area->colour, at(kRenderDown, 0.16f));
      EXPECT_EQ(area->pts.size(), 4u);
    } else {
      EXPECT_EQ(area, nullptr);
    }
    in.bars = in.drawn_bars = std::span(bars).first(1);
    RecordingSink one;
    paint_chart(in, one, test_env());
    for (const auto& op : one.ops) EXPECT_NE(op.kind, Kind::Stroke);
  }
}

TEST(KlineRenderFrame, LastPriceTags) {
  auto bars = rising_bars(3);  // last open 102, close 103
  struct Case {
    std::optional<double> live, ref;
    Colour tag, line;
    const char* pct;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, kRenderUp, kRenderUp, "+1.0%"},
      {102.0, std::nullopt, kRenderDown, kRenderDown, "+0.0%"},
      {102.0, 101.0, kRenderDown, kRenderUp, "+0.0%"},
      {104.0, 105.0, kRenderUp, kRenderDown, "+2.0%"},
  };
  for (const auto& c : cases) {
    auto in = input_for(bars, 300);
    in.live_price = c.live;
    in.ref_price = c.ref;
    RecordingSink sink;
    paint_chart(in, sink, test_env());
    const auto g = chart_geometry(in);
    const double shown = c.live.value_or(103);
    const float y = g.y_of(shown);
    int tags = 0;
    const RecordingSink::Op* line = nullptr;
    for (const auto& op : sink.ops) {
      if (op.kind == Kind::Rect && op.radius == 3) {
        EXPECT_EQ(op.colour, c.tag);
        ++tags;
      }
      if (op.kind == Kind::Rect && op.rect == RectF{g.plot_left, y - 0.5f, g.plot_w, 1}) line = &op;
    }
    EXPECT_EQ(tags, 2);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->colour, at(c.line, 0.6f));
    const RecordingSink::Op* pct = nullptr;
    for (const auto* t : sink.texts())
      if (t->rect.x == g.ox + 4) pct = t;
    ASSERT_NE(pct, nullptr);
    EXPECT_EQ(pct->text, c.pct);
    EXPECT_EQ(pct->colour, kWhite);
  }
}

TEST(KlineRenderFrame, PaintCallbackSlicesTheSeriesAndTimesThePaint) {
  const auto series = rising_bars(10);
  auto drawn = series;
  for (auto& b : drawn) b.close = b.open - 0.5;  // drawn bars differ: the bodies turn down
  frame_hud::set_enabled(true);
  (void)frame_hud::take_paint_totals();
  ChartPaintInput in = input_for(series, 300);
  in.first_index = 7;
  in.visible_bars = 3;
  RecordingSink sink;
  paint_frame(in, series, drawn, 10, sink, test_env());
  const auto totals = frame_hud::take_paint_totals();
  frame_hud::set_enabled(false);
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].label, "kline");
  EXPECT_EQ(totals[0].count, 1u);
  int down_bodies = 0;
  for (const auto& op : sink.ops)
    if (op.kind == Kind::Rect && op.colour == kRenderDown && op.rect.w > 1) ++down_bodies;
  EXPECT_EQ(down_bodies, 3);
  // The last tag shows the last visible close of `bars` (107 + 1), not the drawn one.
  EXPECT_NE(sink.find_text("108.00"), nullptr);
  RecordingSink empty;
  in.first_index = 10;
  paint_frame(in, series, drawn, 10, empty, test_env());
  EXPECT_TRUE(empty.ops.empty());
}

// ---- QPainter sink ------------------------------------------------------------------------------

TEST(KlineRenderQt, CandleBodyPixelAndPixelDashes) {
  qt_testing::app();
  QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    QPainterSink sink(p);
    std::vector<KlineBar> bars{{0, 100, 110, 95, 108, 1}};
    auto in = input_for(bars, 400 - 126, 300);
    in.visible_bars = 5;
    in.show_grid = false;
    auto render_env = test_env();
    render_env.colours.up = {0.33333f, 1, 0.5f, 1};  // pure green
    paint_chart(in, sink, render_env);
  }
  // The body's middle: centre x of bar 0, y between open 100 and close 108.
  std::vector<KlineBar> bars{{0, 100, 110, 95, 108, 1}};
  auto in = input_for(bars, 400 - 126, 300);
  in.visible_bars = 5;
  const auto g = chart_geometry(in);
  const QColor px = img.pixelColor(static_cast<int>(g.bar_centre(0, 0)) + 3, static_cast<int>(g.y_of(104)));
  EXPECT_EQ(px.green(), 255);
  EXPECT_EQ(px.red(), 0);

  // A 4 px on / 4 px off dash at width 2: pixels 0..3 lit, 4..7 dark.
  QImage dash(40, 10, QImage::Format_ARGB32_Premultiplied);
  dash.fill(Qt::black);
  {
    QPainter p(&dash);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterSink sink(p);
    const float pattern[] = {4, 4};
    sink.stroke(std::vector<PointF>{{0, 5}, {40, 5}}, kWhite, 2, pattern);
  }
  EXPECT_GT(qGray(dash.pixel(1, 5)), 128);
  EXPECT_LT(qGray(dash.pixel(6, 5)), 64);
  EXPECT_GT(qGray(dash.pixel(9, 5)), 128);

  // A clipped segment: the diagonal is painted inside the clip only.
  QImage seg(60, 60, QImage::Format_ARGB32_Premultiplied);
  seg.fill(Qt::black);
  {
    QPainter p(&seg);
    QPainterSink sink(p);
    paint_clipped_seg(sink, ClipRect{10, 10, 30, 30}, kWhite, 0, 0, 60, 60, 0, 0, 3);
    // Far-off and non-finite shapes reach the painter clipped or not at all.
    sink.rect({-1e30f, 50, 2e30f, 4}, kWhite);
    sink.stroke(std::vector<PointF>{{0, 0}, {std::numeric_limits<float>::infinity(), 0}}, kWhite, 1);
  }
  EXPECT_GT(qGray(seg.pixel(20, 20)), 128);
  EXPECT_LT(qGray(seg.pixel(5, 5)), 32);
  EXPECT_LT(qGray(seg.pixel(40, 40)), 32);
  EXPECT_GT(qGray(seg.pixel(45, 51)), 128);  // the huge rectangle, clipped to the band
  EXPECT_LT(qGray(seg.pixel(30, 0)), 32);    // the infinite stroke was dropped
}

}  // namespace
}  // namespace quillmarch::kline_render
