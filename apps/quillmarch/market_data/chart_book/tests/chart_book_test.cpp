/*
 * Takes the liquidity store through ingesting, saving and loading, then through a file with
 * malformed lines. LOCALAPPDATA is pointed at a temporary directory before any path is asked for.
 */
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include <quillmarch/chart_book.hpp>
#include <quillmarch/coverage.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace cb = quillmarch::chart_book;

TEST(LiquidityStore, SumsSamplesPerMinuteAndRoundTrips) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cb::LiquidityStore s;
  s.ingest(60'000, std::numeric_limits<double>::infinity(), 1);
  EXPECT_TRUE(s.covered.empty());
  s.ingest(60'000, 100, 50);
  // 119'999 is the last millisecond of the minute that starts at 60'000, so both samples share one
  // bucket.
  s.ingest(119'999, 300, 70);
  EXPECT_EQ(s.buckets.at(60'000), (cb::LiqBucket{400, 120, 2}));
  s.covered.insert(120'000);  // watched, nothing seen
  cb::save("BTC", s);
  // The file is written on another thread, so reading it before this wait would be a race.
  quillmarch::coverage::wait_for_saves();
  EXPECT_EQ(testkit::read_file(cb::liq_path("BTC")), "60000,400,120,2\n120000,0,0,0\n");
  auto back = cb::load("BTC");  // the newest minute stays
  EXPECT_EQ(back.covered, s.covered);
  EXPECT_EQ(back.buckets, s.buckets);
  // The first three lines are rejected; the fourth only has a spare field, and the fifth counts no
  // samples, so it is covered without a bucket.
  testkit::write_file(cb::liq_path("ETH"), "1,2,3\n2,1,1,x\n3,1,nan,1\n4,1.5,2.5,3,extra\n5,1,1,+0\n");
  back = cb::load("ETH");
  EXPECT_EQ(back.covered, (std::set<std::int64_t>{4, 5}));
  EXPECT_EQ(back.buckets, (std::map<std::int64_t, cb::LiqBucket>{{4, {1.5, 2.5, 3}}}));
}

}  // namespace
