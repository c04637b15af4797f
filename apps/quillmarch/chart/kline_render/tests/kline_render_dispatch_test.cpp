// The painter's vector paths held to its plain ones on this processor: the same shapes and whole
// frames painted with every choice of paths the processor can run (AVX2, AVX without AVX2,
// neither), byte for byte. A processor without AVX2 runs the plain forms alone, so they are
// forced here as well as run there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>

#include "../src/paint_over.hpp"
#include "../src/simd.hpp"
#include "reference_chart.hpp"

namespace quillmarch::kline_render {
namespace {

#if defined(QM_KLINE_X86)

const QColor kDispatchGround(18, 22, 30);

// A choice of paths: which of the processor's vector extensions the painter may use.
struct PathChoice {
  const char* name;
  bool avx, avx2;
};
constexpr PathChoice kPlainPaths{"plain", false, false};
constexpr PathChoice kVectorChoices[] = {{"AVX2", true, true}, {"AVX without AVX2", true, false}};

// The flags set to a choice while it lives (never raised past what the processor has).
class PathsAs {
 public:
  explicit PathsAs(const PathChoice& c) : avx_(simd::kAvx), avx2_(simd::kAvx2) {
    simd::kAvx = c.avx && avx_;
    simd::kAvx2 = c.avx2 && avx2_;
  }
  ~PathsAs() {
    simd::kAvx = avx_;
    simd::kAvx2 = avx2_;
  }
  PathsAs(const PathsAs&) = delete;
  PathsAs& operator=(const PathsAs&) = delete;

 private:
  bool avx_, avx2_;
};

// The first row where two images' pixels differ (-1: none).
int first_differing_row(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return 0;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0) return y;
  return -1;
}

// Seeded numbers in [0, 1).
struct DispatchRandom {
  std::uint64_t seed;
  float operator()() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(seed >> 40) / 16777216.f;
  }
};

// `paint` run on a copy of `ground` with the plain paths and with each vector choice: the same
// bytes every time.
void expect_every_choice_alike(const QImage& ground, const std::function<void(QImage&)>& paint,
                               const std::string& what) {
  QImage plain = ground.copy();
  {
    const PathsAs as(kPlainPaths);
    paint(plain);
  }
  for (const PathChoice& c : kVectorChoices) {
    QImage ours = ground.copy();
    {
      const PathsAs as(c);
      paint(ours);
    }
    EXPECT_EQ(first_differing_row(ours, plain), -1) << what << ", " << c.name << " against the plain paths";
  }
}

bool processor_has_avx2() { return simd::kAvx2; }

// Whole frames of the busy chart, into the images the window and the kept frame paint: every
// style at 1080p and 4K, and seeded random placements (sizes, offsets on any fraction of a
// pixel, bars of any spacing and shift, the panes on or off).
TEST(KlineRenderDispatch, FramesAreTheSameWithEveryChoiceOfPaths) {
  if (!processor_has_avx2()) GTEST_SKIP() << "this processor runs the plain paths only";
  qt_testing::app();
  const PaintEnv env = reference::env();
  struct FrameCase {
    QSize size;
    std::uint8_t style;
  };
  const FrameCase fixed[] = {{{1920, 1080}, 0}, {{1920, 1080}, 1}, {{1920, 1080}, 2},
                             {{1920, 1080}, 3}, {{3840, 2160}, 0}, {{3840, 2160}, 3}};
  for (const FrameCase& c : fixed) {
    reference::Chart chart(5000);
    chart.in.style = c.style;
    chart.in.bounds = {0, 0, static_cast<float>(c.size.width()), static_cast<float>(c.size.height())};
    const QImage ground = chart_image(c.size);
    expect_every_choice_alike(
        ground, [&](QImage& img) { paint_chart_over(img, kDispatchGround, chart.in, env); },
        std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " style " + std::to_string(c.style));
  }
  DispatchRandom rnd{77};
  for (int k = 0; k < 12; ++k) {
    const QSize size(320 + static_cast<int>(rnd() * 2400), 200 + static_cast<int>(rnd() * 1200));
    reference::Chart chart(60 + static_cast<std::size_t>(rnd() * 5000), rnd() < 0.3f);
    ChartPaintInput& in = chart.in;
    const float left = rnd() * 6, top = rnd() * 30;
    in.bounds = {left, top, static_cast<float>(size.width()) - left - rnd() * 6,
                 static_cast<float>(size.height()) - top - rnd() * 30};
    in.bar_frac = rnd();
    in.style = static_cast<std::uint8_t>(rnd() * 4);
    if (rnd() < 0.2f) in.panes = {};
    QImage ground(size, QImage::Format_ARGB32_Premultiplied);
    expect_every_choice_alike(
        ground, [&](QImage& img) { paint_chart_over(img, kDispatchGround, in, env); },
        "placement " + std::to_string(k));
  }
}

// Whether two recorded frames hand the sink the same shapes, to the bit; the first op that
// differs is named in `what`.
bool same_ops(const RecordingSink& a, const RecordingSink& b, std::string& what) {
  if (a.ops.size() != b.ops.size()) {
    what = std::to_string(a.ops.size()) + " ops against " + std::to_string(b.ops.size());
    return false;
  }
  const auto bits = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (std::size_t i = 0; i < a.ops.size(); ++i) {
    const RecordingSink::Op &x = a.ops[i], &y = b.ops[i];
    const bool same = x.kind == y.kind && bits(x.colour, y.colour) && bits(x.rect, y.rect) &&
                      bits(x.radius, y.radius) && bits(x.width, y.width) && x.dash == y.dash && x.text == y.text &&
                      bits(x.period, y.period) && x.pts.size() == y.pts.size() &&
                      (x.pts.empty() || std::memcmp(x.pts.data(), y.pts.data(), x.pts.size() * sizeof(PointF)) == 0);
    if (!same) {
      what = "op " + std::to_string(i) + " of " + std::to_string(a.ops.size());
      return false;
    }
  }
  return true;
}

// The busy chart's frame with its price pane's lines broken up, handed to a recording sink with
// every choice of paths: the same shapes to the bit. The averages, the VWAP and its bands, the
// compare line and the script plots get gaps of one value and of runs (NaN, no value),
// infinities, and values far above and below the fitted range (which the lines are cut at), at
// every offset from the first bar in view, so the lines' points are put together and checked
// against the plot partly eight or four at a time and partly one by one.
TEST(KlineRenderDispatch, PriceLinesAreTheSameWithEveryChoiceOfPaths) {
  if (!processor_has_avx2()) GTEST_SKIP() << "this processor runs the plain paths only";
  const PaintEnv env = reference::env();
  for (int k = 0; k < 10; ++k) {
    DispatchRandom rnd{500 + static_cast<std::uint64_t>(k)};
    reference::Chart chart(300 + static_cast<std::size_t>(rnd() * 600));
    const double lo = chart.in.price_lo, hi = chart.in.price_hi, span = hi - lo;
    // A value broken the way this seed says, or left as it is.
    const auto broken = [&](double v) {
      const float r = rnd();
      if (r < 0.04f) return std::numeric_limits<double>::quiet_NaN();
      if (r < 0.05f)
        return r < 0.045f ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      if (r < 0.08f) return r < 0.065f ? hi + span * (0.01 + rnd()) : lo - span * (0.01 + rnd());
      return v;
    };
    // Runs of gaps of up to a dozen values here and there.
    const auto gap_at = [&](std::size_t n) {
      std::vector<bool> gap(n);
      for (std::size_t i = 0; i < n; ++i)
        if (rnd() < 0.01f)
          for (std::size_t j = i; j < std::min(n, i + 1 + static_cast<std::size_t>(rnd() * 12)); ++j) gap[j] = true;
      return gap;
    };
    for (auto& line : chart.indicators.ma) {
      const std::vector<bool> gap = gap_at(line.size());
      for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = gap[i] ? std::numeric_limits<double>::quiet_NaN() : broken(line[i]);
    }
    for (auto* band :
         {&chart.vwap.upper2, &chart.vwap.lower2, &chart.vwap.upper1, &chart.vwap.lower1, &chart.vwap.vwap})
      for (double& v : *band) v = broken(v);
    const std::vector<bool> compare_gap = gap_at(chart.compare.size());
    for (std::size_t i = 0; i < chart.compare.size(); ++i) {
      auto& v = chart.compare[i];
      if (compare_gap[i])
        v.reset();
      else if (v)
        v = broken(*v);
    }
    for (auto& plot : chart.plots)
      for (auto& v : plot.values)
        if (v) v = broken(*v);
    // The bars in view from an offset into the series, so the lines' blocks of eight start
    // anywhere.
    const std::size_t first = static_cast<std::size_t>(rnd() * 40);
    chart.in.first_index = first;
    chart.in.bars = chart.in.drawn_bars = std::span(chart.bars).subspan(first);
    chart.in.visible_bars = static_cast<float>(chart.in.bars.size());
    chart.in.bounds = {0, 0, 600 + rnd() * 3200, 400 + rnd() * 1700};
    chart.in.bar_frac = rnd();
    RecordingSink plain;
    {
      const PathsAs as(kPlainPaths);
      paint_chart(chart.in, plain, env);
    }
    for (const PathChoice& c : kVectorChoices) {
      RecordingSink ours;
      {
        const PathsAs as(c);
        paint_chart(chart.in, ours, env);
      }
      std::string what;
      EXPECT_TRUE(same_ops(ours, plain, what)) << "seed " << k << ", " << c.name << ": " << what;
    }
  }
}

// Every kind of shape the sink draws straight into the image, seeded at random over a ground of
// many colours: rectangles alone and in runs (thin and wide, opaque and translucent, over the
// image's edges), rounded boxes, triangles alone and in runs, polygons, lines thin and wide,
// dashed, hatching and labels, drawn as they come and through a translated painter.
TEST(KlineRenderDispatch, ShapesAreTheSameWithEveryChoiceOfPaths) {
  if (!processor_has_avx2()) GTEST_SKIP() << "this processor runs the plain paths only";
  qt_testing::app();
  for (int k = 0; k < 24; ++k) {
    DispatchRandom rnd{1000 + static_cast<std::uint64_t>(k)};
    const int w = 40 + static_cast<int>(rnd() * 900), h = 30 + static_cast<int>(rnd() * 600);
    QImage ground(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(ground.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const auto a = static_cast<std::uint32_t>(rnd() < 0.7f ? 255 : rnd() * 255);
        const auto level = [&] { return static_cast<std::uint32_t>(rnd() * static_cast<float>(a + 1)) & 0xffu; };
        row[x] = a << 24 | std::min(level(), a) << 16 | std::min(level(), a) << 8 | std::min(level(), a);
      }
    }
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const auto colour = [&] {
      return Colour{rnd(), rnd(), 0.2f + 0.6f * rnd(), rnd() < 0.3f ? 1.f : 0.05f + 0.9f * rnd()};
    };
    const auto point = [&] { return PointF{rnd() * (fw + 40) - 20, rnd() * (fh + 40) - 20}; };
    const bool translated = k % 3 == 2;
    const float tx = translated ? rnd() * 9 - 4 : 0, ty = translated ? rnd() * 9 - 4 : 0;
    // The scene, drawn from its own seed each time.
    const std::uint64_t scene_seed = rnd.seed;
    const auto draw = [&](QImage& img) {
      rnd.seed = scene_seed;
      QPainter p(&img);
      p.translate(tx, ty);
      QPainterSink s(p);
      for (int i = 0; i < 30; ++i) {
        const PointF at = point();
        s.rect({at.x, at.y, rnd() * (rnd() < 0.5f ? 3 : fw / 2), rnd() * fh / 2}, colour(),
               rnd() < 0.25f ? rnd() * 8 : 0);
      }
      std::vector<PaletteRect> bars;
      const std::vector<Colour> palette{colour(), colour(), colour()};
      for (float x = -3; x < fw + 3; x += 0.3f + rnd() * 3) {
        const float top = rnd() * fh;
        bars.push_back({{x, top, 0.2f + rnd() * (rnd() < 0.8f ? 2 : 12), fh - top + rnd() * 4},
                        static_cast<std::uint32_t>(rnd() * 3)});
      }
      s.rects(bars, palette);
      std::vector<PaletteTriangle> marks;
      for (int i = 0; i < 200; ++i) {
        const PointF c = point();
        const float size = 1 + rnd() * 12;
        marks.push_back({{{{c.x - size, c.y}, {c.x + size, c.y}, {c.x, c.y + (rnd() < 0.5f ? size : -size)}}},
                         static_cast<std::uint32_t>(rnd() * 3)});
      }
      s.triangles(marks, palette);
      for (int i = 0; i < 6; ++i) {
        std::vector<PointF> poly;
        const int n = 3 + static_cast<int>(rnd() * 5);
        for (int j = 0; j < n; ++j) poly.push_back(point());
        s.fill(poly, colour());
      }
      for (int i = 0; i < 10; ++i) {
        // A chart's series: x rising a fraction of a pixel or more a point, y wandering.
        std::vector<PointF> line;
        float x = -5 + rnd() * 20, y = rnd() * fh;
        const float dx = 0.2f + rnd() * (rnd() < 0.5f ? 1 : 30);
        while (x < fw + 5) {
          line.push_back({x, y});
          x += dx * (0.5f + rnd());
          y = std::clamp(y + (rnd() - 0.5f) * (rnd() < 0.1f ? fh / 2 : 12), -10.f, fh + 10);
        }
        const float width = rnd() < 0.5f ? 0.5f + rnd() * 0.5f : 1 + rnd() * 4;
        if (i % 4 == 3) {
          const std::vector<float> dash{1 + rnd() * 8, 1 + rnd() * 6};
          s.stroke(line, colour(), width, dash);
        } else {
          s.stroke(line, colour(), width);
        }
        if (i % 5 == 0) {
          // The area under it, closed along the image's bottom.
          line.push_back({line.back().x, fh});
          line.push_back({line.front().x, fh});
          s.fill(line, colour());
        }
      }
      for (int i = 0; i < 3; ++i) {
        const PointF at = point();
        s.hatch({at.x, at.y, rnd() * fw / 2, rnd() * fh / 2}, colour(), 0.5f + rnd(), 3 + rnd() * 6);
      }
      for (int i = 0; i < 8; ++i) {
        const PointF at = point();
        s.text(i % 2 ? "68,412.5 +1.25%" : "Vol 12.4K", colour(), at.x, at.y, 9 + rnd() * 6);
      }
    };
    expect_every_choice_alike(ground, draw, "scene " + std::to_string(k) + (translated ? ", translated" : ""));
  }
}

#endif

}  // namespace
}  // namespace quillmarch::kline_render
