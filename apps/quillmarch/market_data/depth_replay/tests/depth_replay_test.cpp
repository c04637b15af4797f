#include <limits>

#include <gtest/gtest.h>

#include <quillmarch/depth_replay.hpp>

namespace {

namespace dr = quillmarch::depth_replay;
using quillmarch::depth_store::DepthFrame;

DepthFrame frame(std::int64_t ts, double bid, double tick = 0.5) {
  return DepthFrame{std::nullopt, {{bid, 1.0}}, {{bid + 1, 1.0}}, ts, tick};
}

std::vector<std::int64_t> bucket_times(const hl_depth_heatmap::HeatmapStore& s) {
  std::vector<std::int64_t> out;
  for (const auto& f : s.frames()) out.push_back(f.ts_ms);
  return out;
}

TEST(DepthReplay, GridPointsTakeTheFrameThatCoversThem) {
  const std::vector<DepthFrame> frames = {frame(0, 100), frame(5000, 200, 0.1)};
  auto s = dr::build_store(frames, 0, 10'000, 250);
  EXPECT_EQ(s.tick_size(), 0.1);  // the smallest tick of the frames
  EXPECT_EQ(s.window_ms(), 10'500);
  ASSERT_EQ(s.frames().size(), 41u);  // 0, 250, ..., 10,000
  EXPECT_EQ(s.frames()[19].ts_ms, 4750);
  EXPECT_EQ(s.frames()[19].bids().front().first, 1000);  // price 100 at tick 0.1
  EXPECT_EQ(s.frames()[20].ts_ms, 5000);
  EXPECT_EQ(s.frames()[20].bids().front().first, 2000);
  EXPECT_EQ(s.frames().back().ts_ms, 10'000);
  EXPECT_EQ(s.frames()[0].mid(), 100.5);  // recomputed from the sides

  // A frame before the window covers its start; grid points start at `from`.
  const std::vector<DepthFrame> early = {frame(-10'000, 100)};
  s = dr::build_store(early, 130, 2000, 250);
  EXPECT_EQ(bucket_times(s), (std::vector<std::int64_t>{250, 500, 750, 1000, 1250, 1500, 1750, 2000}));
}

TEST(DepthReplay, HolesLongerThanTheCoverageSpanStayEmptyAndAreListed) {
  const std::vector<DepthFrame> frames = {frame(0, 100), frame(30'000, 100)};
  auto s = dr::build_store(frames, 0, 40'000, 250);
  const auto times = bucket_times(s);
  EXPECT_EQ(std::count_if(times.begin(), times.end(), [](auto t) { return t >= 16'250 && t <= 29'750; }), 0);
  EXPECT_TRUE(std::find(times.begin(), times.end(), 16'000) != times.end());
  EXPECT_EQ(dr::gaps(frames, 0, 40'000), (std::vector<dr::Gap>{{16'200, 30'000}}));

  const std::vector<DepthFrame> none;
  EXPECT_EQ(dr::gaps(none, 0, 1000), (std::vector<dr::Gap>{{0, 1000}}));
  EXPECT_EQ(dr::build_store(none, 0, 1000, 250).tick_size(), 0.1);
  EXPECT_TRUE(dr::build_store(none, 0, 1000, 250).frames().empty());
  EXPECT_TRUE(dr::gaps(frames, 500, 500).empty());
  EXPECT_TRUE(dr::build_store(frames, 40'000, 0, 250).frames().empty());  // reversed
  EXPECT_TRUE(dr::gaps(frames, 40'000, 0).empty());
  // A gap before the first frame and one after the last.
  EXPECT_EQ(dr::gaps(std::vector<DepthFrame>{frame(10'000, 1)}, 0, 60'000),
            (std::vector<dr::Gap>{{0, 10'000}, {26'200, 60'000}}));
}

TEST(DepthReplay, AYearsLongWindowCostsOnlyWhatItsFramesFill) {
  constexpr std::int64_t kYear = 365LL * 86'400'000;
  const std::vector<DepthFrame> frames = {frame(kYear / 2, 100)};
  auto s = dr::build_store(frames, 0, 10 * kYear, 250);
  EXPECT_EQ(s.frames().size(), 16'200u / 250 + 1);
  const auto max = std::numeric_limits<std::int64_t>::max();
  auto extreme = dr::build_store(frames, std::numeric_limits<std::int64_t>::min(), max, max);
  EXPECT_LE(extreme.frames().size(), 1u);
  EXPECT_TRUE(dr::build_store(frames, 0, 1000, 0).frames().empty());  // a step below 1 fills nothing
}

TEST(DepthReplay, AStoreOverTheBucketBoundIsBuiltEmpty) {
  // A day of frames one second apart at a 1 ms step would be 86.4 million buckets.
  std::vector<DepthFrame> day;
  for (std::int64_t t = 0; t < 86'400'000; t += 1000) day.push_back(frame(t, 100, 0.25));
  const auto s = dr::build_store(day, 0, 86'400'000, 1);
  EXPECT_TRUE(s.frames().empty());
  EXPECT_EQ(s.tick_size(), 0.25);
  EXPECT_EQ(s.interval_ms(), 1);
  EXPECT_EQ(s.window_ms(), 86'400'002);

  // Exactly at the bound the store is built; one grid point more and it stays empty.
  const auto points = static_cast<std::int64_t>(dr::kMaxBuckets);
  std::vector<DepthFrame> dense;
  for (std::int64_t t = 0; t < points; t += 10'000) dense.push_back(frame(t, 100));
  EXPECT_EQ(dr::build_store(dense, 0, points - 1, 1).frames().size(), dr::kMaxBuckets);
  EXPECT_TRUE(dr::build_store(dense, 0, points, 1).frames().empty());
}

}  // namespace
