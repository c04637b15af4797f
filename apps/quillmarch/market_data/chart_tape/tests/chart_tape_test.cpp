#include <cstdlib>

#include <gtest/gtest.h>

#include <quillmarch/chart_tape.hpp>
#include <quillmarch/coverage.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ct = quillmarch::chart_tape;
using quillmarch::footprint_data::FootprintTrade;
constexpr std::int64_t kMin = 60'000;

TEST(TapeStore, CountsEveryTradeButCoversOnlyWholeMinutes) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  testkit::write_file(ct::tape_path("BTC"), "60000,1,2\n120000,0,0\n180000,x,1\n600000,3,4\n");
  auto s = ct::load("BTC", 10 * kMin + 5 * kMin + 30'000);          // 10:05:30 as minute 15 here
  EXPECT_EQ(s.covered, (std::set<std::int64_t>{60'000, 120'000}));  // the newest line is dropped
  s.ingest({1, 15 * kMin + 40'000, 1, 1, true});
  EXPECT_EQ(s.buckets.at(15 * kMin), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  EXPECT_FALSE(s.covered.contains(15 * kMin));
  s.ingest({2, 16 * kMin + 10'000, 1, 1, false});
  s.ingest({2, 16 * kMin + 10'000, 1, 1, false});  // seen
  EXPECT_TRUE(s.covered.contains(16 * kMin));
  EXPECT_EQ(s.buckets.at(16 * kMin), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  ct::save("BTC", s);
  quillmarch::coverage::wait_for_saves();
  EXPECT_EQ(testkit::read_file(ct::tape_path("BTC")), "60000,1,2\n120000,0,0\n960000,0,1\n");
}

TEST(TapeStore, LargeTradesFollowAnAdaptiveThreshold) {
  ct::TapeStore s;
  std::uint64_t id = 0;
  for (int i = 1; i <= 49; ++i) s.ingest({++id, 0, static_cast<double>(i), 1, true});
  EXPECT_EQ(s.large_threshold(), std::nullopt);
  s.ingest({++id, 0, 50, 1, true});
  EXPECT_EQ(s.large_threshold(), 130.0);  // max(p95 48, 5 x median 26)
  EXPECT_TRUE(s.large_trades.empty());

  ct::TapeStore e;
  for (int i = 0; i < 100; ++i) e.ingest({++id, 0, 10, 1, true});
  EXPECT_EQ(e.large_threshold(), 50.0);
  EXPECT_TRUE(e.large_trades.empty());
  e.ingest({++id, 7, 50, 1, false});
  ASSERT_EQ(e.large_trades.size(), 1u);
  EXPECT_EQ(e.large_trades.back(), (ct::LargeTrade{7, 50, 50, false}));
  for (int i = 0; i < 2100; ++i) e.ingest({++id, 0, 10, 1, true});
  EXPECT_EQ(e.recent_notionals.size(), ct::kMaxRecentNotionals);
  for (int i = 0; i < 450; ++i) e.ingest({++id, i, 1e6, 1, true});
  EXPECT_EQ(e.large_trades.size(), ct::kMaxLargeTrades);
}

}  // namespace
