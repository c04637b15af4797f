#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;

constexpr Colour kProfileUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kProfileDown{0.0f, 0.7f, 0.5f, 1};
constexpr Colour kText{0.5f, 0.1f, 0.9f, 1};
constexpr Colour kProfileMuted{0.6f, 0.1f, 0.5f, 1};

PaintEnv profile_env() {
  PaintEnv e;
  e.colours.up = kProfileUp;
  e.colours.down = kProfileDown;
  e.colours.text = kText;
  e.colours.muted = kProfileMuted;
  return e;
}

ChartPaintInput profile_base(const std::vector<KlineBar>& bars, float main_h, float plot_w = 800) {
  ChartPaintInput in;
  in.bounds = {0, 0, plot_w + 126, main_h + 36};
  in.bars = in.drawn_bars = bars;
  in.visible_bars = static_cast<float>(bars.size());
  in.price_lo = 0;
  in.price_hi = 100;
  in.show_grid = false;
  return in;
}

// Profile bars: the rectangles whose right edge is the plot's right edge and whose colour is
// text or muted at 0.5.
std::vector<RectF> vp_bars(const RecordingSink& s, const ChartGeometry& g) {
  std::vector<RectF> out;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Rect && op.rect.x + op.rect.w == g.plot_right &&
        (op.colour == at(kText, 0.5f) || op.colour == at(kProfileMuted, 0.5f)))
      out.push_back(op.rect);
  return out;
}

TEST(KlineRenderProfiles, VolumeProfileBinsAndLabels) {
  struct Case {
    float main_h;
    std::size_t bins;
  };
  for (const auto& c : {Case{200, 50}, Case{1000, 250}, Case{4000, 500}}) {
    // One bar spanning the whole view spreads its volume over every bin.
    std::vector<KlineBar> bars{{0, 50, 200, -100, 50, 10}};
    auto in = profile_base(bars, c.main_h);
    in.show_vp = true;
    RecordingSink s;
    paint_chart(in, s, profile_env());
    const auto g = chart_geometry(in);
    ASSERT_FLOAT_EQ(g.main_h, c.main_h);
    const auto rects = vp_bars(s, g);
    EXPECT_EQ(rects.size(), c.bins);
    for (const auto& r : rects) EXPECT_FLOAT_EQ(r.w, rects[0].w);
  }
  // Two equal peaks: the lower bin is the POC; a bar above the view adds nothing.
  std::vector<KlineBar> bars{
      {0, 10, 11, 10.5, 11, 5}, {60'000, 80, 81, 80.5, 81, 5}, {120'000, 300, 310, 290, 300, 99}};
  bars[0].low = 10.2, bars[0].high = 10.8;
  bars[1].low = 80.2, bars[1].high = 80.8;
  auto in = profile_base(bars, 200);
  in.show_vp = true;
  RecordingSink s;
  paint_chart(in, s, profile_env());
  const auto* vpoc = s.find_text("vPOC");
  ASSERT_NE(vpoc, nullptr);
  const auto g = chart_geometry(in);
  EXPECT_GT(vpoc->rect.y, g.y_of(50));  // the lower peak
  // The POC is also the value-area bound on one side: "vPOC" only once per bin.
  int labels = 0;
  for (const auto* t : s.texts())
    if (t->text == "vPOC" || t->text == "VAH" || t->text == "VAL") ++labels;
  EXPECT_EQ(labels, 3);
}

// A bar's volume goes to the bins its low and high fall in, counted from the bottom of the
// view (a bin's lower edge belongs to it); ends past the view fall in the outermost bins.
TEST(KlineRenderProfiles, VolumeProfileBinsOfABarsEnds) {
  const std::size_t n = 50;  // bins for a 200-pixel-high main pane
  auto in = profile_base({}, 200);
  const auto g = chart_geometry(in);
  const double size = g.span / static_cast<double>(n);
  const auto price = [&](double bins) { return g.bottom_price + bins * size; };
  struct Case {
    double low, high;  // in bins from the bottom of the view
    std::size_t first, last;
  };
  const Case cases[] = {
      {5.2, 5.95, 5, 5},                                              // both in one bin's upper half
      {10.01, 11.9, 10, 11}, {3.5, 17.6, 3, 17}, {48.7, 50, 48, 49},  // up to the top of the view
      {-3, 0.5, 0, 0},                                                // from below the view
      {49.9, 60, 49, 49},                                             // past the top
      {-5, 70, 0, 49},
  };
  for (const auto& c : cases) {
    std::vector<KlineBar> bars{{0, price(c.low), price(c.high), price(c.low), price(c.high), 10}};
    auto bin_in = profile_base(bars, 200);
    bin_in.show_vp = true;
    RecordingSink s;
    paint_chart(bin_in, s, profile_env());
    std::vector<std::size_t> got;
    const float rh = g.main_h / static_cast<float>(n);
    for (const auto& r : vp_bars(s, g))
      got.push_back(n - 1 - static_cast<std::size_t>(std::lround((r.y - g.main_top) / rh)));
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), c.last - c.first + 1) << c.low << " " << c.high;
    EXPECT_EQ(got.front(), c.first) << c.low;
    EXPECT_EQ(got.back(), c.last) << c.high;
  }
}

TEST(KlineRenderProfiles, TpoLettersCapAndMarker) {
  // 40 periods of 30 minutes at the same prices on a 300-px plot: cap 15, the "›" marker.
  std::vector<KlineBar> bars;
  for (int i = 0; i < 40; ++i) bars.push_back({i * 1'800'000LL, 50, 51, 49, 50, 1});
  auto in = profile_base(bars, 200, 300);
  in.interval = "30m";
  in.show_tpo = true;
  RecordingSink s;
  paint_chart(in, s, profile_env());
  const auto g = chart_geometry(in);
  int letters_row = 0;
  float row_y = -1;
  for (const auto* t : s.texts())
    if (t->width == 8 && t->text.size() == 1 && t->rect.x >= g.plot_left) {
      if (row_y < 0) row_y = t->rect.y;
      if (t->rect.y == row_y) ++letters_row;
    }
  EXPECT_EQ(letters_row, 15);
  EXPECT_NE(s.find_text("›"), nullptr);
  EXPECT_NE(s.find_text("tPOC"), nullptr);
}

TEST(KlineRenderProfiles, TpoPeriod27IsLowerB) {
  std::vector<KlineBar> bars;
  for (int i = 0; i < 28; ++i) bars.push_back({i * 1'800'000LL, 50, 51, 49, 50, 1});
  auto in = profile_base(bars, 200, 2000);
  in.interval = "30m";
  in.show_tpo = true;
  RecordingSink s;
  paint_chart(in, s, profile_env());
  EXPECT_NE(s.find_text("b"), nullptr);
  EXPECT_NE(s.find_text("Z"), nullptr);
}

TEST(KlineRenderProfiles, DepthOverlayBucketsAndLabels) {
  std::vector<KlineBar> bars{{0, 50, 51, 49, 50, 1}};
  auto in = profile_base(bars, 500);
  in.price_decimals = 2;  // tick 0.01, span 100, 500 px: 0.05 px per tick, 80 ticks per bucket
  std::vector<BookLevel> bids{{49.0, 2}, {49.001, 1}, {40, 1}};
  std::vector<BookLevel> asks{{51, 3}};
  in.book_bids = bids;
  in.book_asks = asks;
  RecordingSink s;
  paint_chart(in, s, profile_env());
  const auto g = chart_geometry(in);
  std::vector<RectF> up_bars, down_bars;
  for (const auto& op : s.ops) {
    if (op.kind == Kind::Rect && op.rect.h == 3 && op.colour == at(kProfileUp, 0.4f)) up_bars.push_back(op.rect);
    if (op.kind == Kind::Rect && op.rect.h == 3 && op.colour == at(kProfileDown, 0.4f)) down_bars.push_back(op.rect);
  }
  EXPECT_EQ(up_bars.size(), 2u);  // 49 and 49.001 share a bucket of 0.8
  ASSERT_EQ(down_bars.size(), 1u);
  const float maxlen = 40;                  // max(800 * 0.05, 40)
  EXPECT_FLOAT_EQ(down_bars[0].w, maxlen);  // the ask holds the largest notional, 153
  EXPECT_FLOAT_EQ(down_bars[0].x, g.plot_right - maxlen);
  EXPECT_NE(s.find_text("3 · $153"), nullptr);
}

}  // namespace
}  // namespace quillmarch::kline_render
