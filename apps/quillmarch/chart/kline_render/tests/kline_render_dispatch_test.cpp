// The painter's vector paths held to its plain ones on this processor: the same shapes and whole
// frames painted with every choice of paths the processor can run (AVX2, AVX without AVX2,
// neither), byte for byte. A processor without AVX2 runs the plain forms alone, so they are
// forced here as well as run there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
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
