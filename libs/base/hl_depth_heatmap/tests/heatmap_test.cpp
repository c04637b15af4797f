#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <hl_depth_heatmap/heatmap.hpp>

namespace {

namespace hm = hl_depth_heatmap;
using hm::HeatmapStore;
using hm::PriceLevel;
using L = std::vector<PriceLevel>;

// Colour i is (i, i, i, 255): a pixel's first byte tells which colour index painted it.
hm::ColourTable grey_table() {
  hm::ColourTable t{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    t[i] = {v, v, v, 255};
  }
  return t;
}

std::uint8_t at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  return px[(static_cast<std::size_t>(y) * width + x) * 4];
}

TEST(HeatmapStore, BucketsEvictionAndPeak) {
  HeatmapStore s(0.5, 250, 1000);
  s.push_snapshot(1000, L{{100.0, 1.0}}, L{{101.0, 2.0}});
  s.push_snapshot(1100, L{{100.0, 3.0}, {99.5, 1.0}}, L{{101.0, 2.0}});  // same bucket: replaces
  ASSERT_EQ(s.frames().size(), 1u);
  EXPECT_EQ(s.frames()[0].bids(), (std::vector<hm::TickLevel>{{199, 1.0}, {200, 3.0}}));  // ascending ticks
  EXPECT_EQ(s.frames()[0].best_bid, 200);  // the replacing snapshot's best prices
  EXPECT_EQ(s.frames()[0].best_ask, 202);
  EXPECT_EQ(s.latest_mid(), 100.5);
  EXPECT_EQ(s.peak(), 3.0);
  for (std::int64_t t = 0; t <= 2000; t += 250) s.push_snapshot(t + 1250, {}, {});
  EXPECT_EQ(s.frames().front().ts_ms, 2250);  // frames from bucket - window on
  EXPECT_EQ(s.frames().size(), 5u);
  EXPECT_FALSE(s.frames().back().mid());  // an empty snapshot still makes a frame
  EXPECT_FALSE(s.frames().back().best_bid || s.frames().back().best_ask);
  EXPECT_DOUBLE_EQ(s.peak(), 3.0 * std::pow(0.9998, 9));  // and decays the peak
  EXPECT_EQ(s.latest_mid(), std::nullopt);
  EXPECT_EQ(s.pushes(), 11u);

  // Bad prices never become tick indices; an interval of 0 counts as 1 ms.
  HeatmapStore z(0.1, 0, 10);
  const double inf = std::numeric_limits<double>::infinity();
  z.push_snapshot(-7, L{{std::nan(""), 1.0}, {inf, 1.0}, {1e300, 1.0}, {1.0, 0.0}, {1.0, 2.0}}, {});
  ASSERT_EQ(z.frames().size(), 1u);
  EXPECT_EQ(z.frames()[0].ts_ms, -7);
  EXPECT_EQ(z.frames()[0].bids(), (std::vector<hm::TickLevel>{{10, 2.0}}));
}

TEST(HeatmapStore, FrameIndexAt) {
  HeatmapStore s(1, 100, 100'000);
  EXPECT_EQ(s.frame_index_at(5), std::nullopt);
  for (int t : {100, 200, 300, 400}) s.push_snapshot(t, {}, {});
  EXPECT_EQ(s.frame_index_at(0), 0u);
  EXPECT_EQ(s.frame_index_at(350), 2u);
  EXPECT_EQ(s.frame_index_at(300), 2u);
  EXPECT_EQ(s.frame_index_at(10'000), 3u);
}

TEST(HeatmapSprite, PaintsRowsWhereTheirPricesAreAndHonoursThePercentile) {
  const auto colours = grey_table();
  HeatmapStore empty(1, 1000, 60'000);
  const hm::View view{0, 4000, 0.0, 10.0, 4, 10};
  auto px = empty.render_sprite_bgra(view, 4, 10, colours, 1, 5, 0);
  EXPECT_EQ(px, std::vector<std::uint8_t>(4 * 10 * 4, 0));  // peak 0: transparent

  HeatmapStore s(1, 1000, 60'000);
  s.push_snapshot(0, L{{2.0, 10.0}, {1.0, 5.0}}, L{{8.0, 1.0}});
  s.push_snapshot(2000, L{{3.0, 10.0}}, {});
  px = s.render_sprite_bgra(view, 4, 10, colours, 1, 5, 0);
  // Tick 2 (size 10 = the peak) paints colour 255 at y = 10 * (10 - 2) / 10 = 8 for the first
  // frame's two columns; tick 1 (half the peak) colour 127 at y 9; tick 8 colour 25 at y 2.
  EXPECT_EQ(at(px, 4, 0, 8), 255);
  EXPECT_EQ(at(px, 4, 1, 8), 255);
  EXPECT_EQ(at(px, 4, 0, 9), 127);
  EXPECT_EQ(at(px, 4, 1, 2), 25);
  EXPECT_EQ(at(px, 4, 2, 7), 255);  // the second frame, tick 3
  EXPECT_EQ(at(px, 4, 2, 8), 0);
  EXPECT_EQ(s.threshold_memory(), (std::pair<float, float>{0.0f, 0.0f}));

  // Percentile 1 on a fresh memory: only the highest occupied bin is painted.
  HeatmapStore p = s;
  px = p.render_sprite_bgra(view, 4, 10, colours, 1, 5, 1.0f);
  EXPECT_EQ(at(px, 4, 0, 8), 255);
  EXPECT_EQ(at(px, 4, 0, 9), 0);
  EXPECT_EQ(at(px, 4, 1, 2), 0);
  EXPECT_FLOAT_EQ(p.threshold_memory()->second, 1.0f);
  // The same percentile again is smoothed; another one takes effect at once.
  HeatmapStore q = s;
  q.render_sprite_bgra(view, 4, 10, colours, 1, 5, 0.5f);
  const float a = q.threshold_memory()->second;
  EXPECT_FLOAT_EQ(a, 127.0f / 255.0f);                                  // 4 values, the 2nd smallest in bin 127
  q.push_snapshot(2000, L{{3.0, 10.0}, {4.0, 9.99}, {5.0, 9.99}}, {});  // now 25 127 254 254 255 255
  q.render_sprite_bgra(view, 4, 10, colours, 1, 5, 0.5f);
  EXPECT_FLOAT_EQ(q.threshold_memory()->second, 0.15f * (254.0f / 255.0f) + 0.85f * a);
  q.render_sprite_bgra(view, 4, 10, colours, 1, 5, 0.25f);
  EXPECT_FLOAT_EQ(q.threshold_memory()->second, 25.0f / 255.0f);
}

TEST(HeatmapSprite, AHugePriceSpanCostsNoMoreThanTheFramesLevels) {
  HeatmapStore s(1e-8, 250, 60'000);
  s.push_snapshot(0, L{{1.0, 1.0}}, {});
  const hm::View view{0, 1000, 0.0, 1e7, 100, 100};  // 1e15 tick rows
  const auto t0 = std::chrono::steady_clock::now();
  auto px = s.render_sprite_bgra(view, 100, 100, grey_table(), 1, 10, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(px.size(), 100u * 100 * 4);
  EXPECT_EQ(at(px, 100, 0, 99), 255);  // price 1 sits at the bottom row
  // A view beyond any tick index, or not finite, shows nothing and does not fail.
  const hm::View wild{0, 1000, -1e300, std::numeric_limits<double>::infinity(), 100, 100};
  px = s.render_sprite_bgra(wild, 100, 100, grey_table(), 1, 10, 0);
  EXPECT_EQ(px, std::vector<std::uint8_t>(100 * 100 * 4, 0));
}

TEST(HeatmapBins, RowsOfAtLeastTheMinimumHeight) {
  const L bids = {{101.0, 2.0}, {100.0, 1.0}};
  const L asks = {{102.5, 1.0}, {200.0, 5.0}};  // the second lies outside the range
  auto r = hm::aggregate_orderbook_bins(bids, asks, 100, 110, 0.5, 10, 2);
  EXPECT_EQ(r.ticks_per_bin, 4);
  EXPECT_FLOAT_EQ(r.row_height, 2.0f);
  ASSERT_EQ(r.bins.size(), 6u);  // ticks 200..220 in bins 50..55
  EXPECT_EQ(r.bins[0], (hm::DepthBin{200, 203, 3.0, 302.0, 0, 0}));
  EXPECT_EQ(r.bins[1], (hm::DepthBin{204, 207, 0, 0, 1.0, 102.5}));
  EXPECT_EQ(r.bins[5].last_tick, 223);
  auto none = hm::aggregate_orderbook_bins(bids, asks, 110, 100, 0.5, 10, 2);
  EXPECT_TRUE(none.bins.empty());
  EXPECT_EQ(none.ticks_per_bin, 1);
  EXPECT_EQ(none.row_height, 0.0f);
}

TEST(HeatmapColours, SampleAndCycle) {
  EXPECT_EQ(hm::sample(hm::Colormap::Viridis, 0.0f), 0x540144u);
  EXPECT_EQ(hm::sample(hm::Colormap::Viridis, 2.0f), hm::sample(hm::Colormap::Viridis, 1.0f));
  EXPECT_EQ(hm::sample(hm::Colormap::Viridis, std::nanf("")), 0x540144u);
  EXPECT_EQ(hm::sample(hm::Colormap::Bookmap, 0.5f), 0x2878b4u);
  // Halfway between #1a1c23 and #b47828: 0x1a + (0xb4 - 0x1a) / 2 = 103 (truncated).
  EXPECT_EQ(hm::sample(hm::Colormap::Bookmap, 0.25f) & 0xff, 103u);
  auto m = hm::Colormap::Bookmap;
  for (int i = 0; i < 5; ++i) m = hm::next(m);
  EXPECT_EQ(m, hm::Colormap::Bookmap);
  EXPECT_EQ(hm::next(hm::Colormap::Red), hm::Colormap::Bookmap);
}

TEST(HeatmapTrades, WindowAndLargeTrades) {
  hm::TradeStream s(1000);
  for (int i = 0; i < 19; ++i) s.push({i, 10.0, 5.0, true});
  EXPECT_EQ(s.big_trades_p95(), std::nullopt);
  s.push({19, 10.0, 5.0, false});
  auto big = s.big_trades_p95();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->first, 50.0);
  EXPECT_EQ(big->second.size(), 20u);
  s.push({1500, 1.0, 1.0, true});  // the window follows the newest trade
  EXPECT_EQ(s.trades().size(), 1u);
  EXPECT_EQ(s.big_trades_p95(), std::nullopt);  // asked again after a push: not the last answer
  EXPECT_EQ(s.pushes(), 21u);
}

// Grey ramp, transparent below index 30, as the panel's ramp is below its floor.
hm::ColourTable reuse_ramp() {
  hm::ColourTable t{};
  for (int i = 30; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    t[static_cast<std::size_t>(i)] = {v, static_cast<std::uint8_t>(255 - i), v, static_cast<std::uint8_t>(i)};
  }
  return t;
}

struct StreamCase {
  const char* name;
  int levels;         // per side, at most
  double level_step;  // price between levels
  std::uint32_t width, height;
  int max_rows_per_bin;
  bool steady;  // each price keeps its size and the view its rows: most rectangles stay alike
};

// One random live stream fed to two stores alike: one renders the plain way into fresh bytes
// every step, the other into the bytes of its last picture. Each step's picture and threshold
// memory must be the same, through samples in and between buckets, gaps, replaced buckets,
// frames leaving the window, the view moving in time and price, rows per bin, the percentile,
// the picture's size, and bytes that are not the last picture's.
TEST(HeatmapSpriteReuse, SameBytesAsThePlainRenderOverRandomStreams) {
  const StreamCase cases[] = {
      {"sparse", 20, 0.5, 300, 160, 3, false},
      {"dense rows over the picture", 200, 0.5, 120, 60, 6, false},  // rectangles cover most of it
      {"rows thinner than a pixel", 60, 0.5, 200, 40, 12, false},
      {"steady book", 30, 0.5, 300, 240, 1, true},
  };
  const auto ramp = reuse_ramp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(20260101);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    HeatmapStore plain(0.5, 250, 20'000), reused(0.5, 250, 20'000);
    std::vector<std::uint8_t> reused_px;
    hm::SpriteMarks marks;
    std::int64_t now = 1'700'000'000'000;
    double mid = 1000;
    std::int64_t rows_per_bin = 1, span = 10'000, offset = 0;
    double centre = mid, half = 20;
    float percentile = 0.5f;
    std::uint32_t width = c.width, height = c.height;
    std::size_t steps_with_marks = 0, steps_of_differences = 0;
    for (int step = 0; step < 600; ++step) {
      // 0-600 ms later: the same bucket again, the next one, or a gap.
      now += pick(4) == 0 ? 2000 + pick(3000) : pick(600);
      mid += c.steady ? (pick(8) == 0 ? 0.5 * (pick(3) - 1) : 0.0) : uniform(-1.5, 1.5);
      const auto size_at = [&](double price) {
        return c.steady ? 1 + std::fmod(std::fabs(price) * 7.3, 40.0) : (pick(10) == 0 ? 0.0 : uniform(0, 50));
      };
      std::vector<PriceLevel> bids, asks;
      const int nb = c.steady ? c.levels : pick(c.levels + 1), na = c.steady ? c.levels : pick(c.levels + 1);
      for (int i = 0; i < nb; ++i) bids.push_back({mid - 0.25 - c.level_step * i, 0.0});
      for (int i = 0; i < na; ++i) asks.push_back({mid + 0.25 + c.level_step * i, 0.0});
      for (auto* side : {&bids, &asks})
        for (auto& [price, size] : *side) size = size_at(price);
      if (!c.steady && pick(20) == 0) asks.push_back({mid - 3, 5.0});  // crossed: a bid and an ask on one row
      plain.push_snapshot(now, bids, asks);
      reused.push_snapshot(now, bids, asks);

      if (pick(15) == 0) rows_per_bin = 1 + pick(c.max_rows_per_bin);
      if (!c.steady && pick(10) == 0) centre = mid + uniform(-5, 5);
      if (c.steady ? pick(100) == 0 : pick(25) == 0) half = c.steady ? uniform(10, 30) : uniform(2, 60);
      if (pick(30) == 0) percentile = pick(3) == 0 ? 0.0f : static_cast<float>(uniform(0.1, 0.95));
      if (pick(40) == 0) span = 2000 + pick(16'000);
      if (pick(40) == 0) offset = pick(3) == 0 ? 0 : pick(8000);
      if (pick(50) == 0) {
        width = c.width - static_cast<std::uint32_t>(pick(40));
        height = c.height - static_cast<std::uint32_t>(pick(20));
      }
      if (pick(60) == 0) {  // bytes that are not the last picture come without its marks
        reused_px.assign(static_cast<std::size_t>(width) * height * 4, 0x5a);
        marks = {};
      }

      const std::int64_t t_end = (now - offset) / 250 * 250;
      const hm::View view{t_end - span,
                          t_end,
                          centre - half,
                          centre + half,
                          static_cast<float>(width) + 0.6f,
                          static_cast<float>(height) + 0.3f};
      if (!marks.rects.empty() && marks.width == width && marks.height == height) ++steps_with_marks;
      const bool were_disjoint = marks.disjoint && marks.width == width && marks.height == height;

      std::vector<std::uint8_t> expect;
      plain.render_sprite_bgra_into(expect, view, width, height, ramp, rows_per_bin, 4, percentile);
      reused.render_sprite_reusing(reused_px, marks, view, width, height, ramp, rows_per_bin, 4, percentile);
      ASSERT_EQ(reused_px, expect) << "step " << step;
      ASSERT_EQ(reused.threshold_memory(), plain.threshold_memory()) << "step " << step;
      if (were_disjoint && marks.disjoint) ++steps_of_differences;
    }
    EXPECT_GT(steps_with_marks, 300u);  // most steps began from the last picture's rectangles
    if (c.steady) {
      EXPECT_GT(steps_of_differences, 300u);  // and wrote only where they differ
    }
  }
}

}  // namespace
