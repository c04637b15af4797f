/*
 * Tests the store in memory, its round trip through a file in a temporary directory, and the
 * trades feed against a scripted loopback server. The store tests use minute keys counted from
 * 10:00 of day 0, so the expected sums can be worked out by hand. The feed test changes endpoints
 * and timing through global setters and has to restore them once the feed has ended.
 */
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/kline_cvd.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace cvd = quillmarch::kline_cvd;
using quillmarch::footprint_data::FootprintTrade;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t k10h = 10 * 60 * kMinuteMs;  // 10:00 of day 0

FootprintTrade t(std::uint64_t tid, std::int64_t time, double size, bool buy) { return {tid, time, 100.0, size, buy}; }

class CvdFiles : public ::testing::Test {
 protected:
  // Redirects the data directory before each test body, so load and save work on files of this
  // test alone; the final 1 overwrites a value already set.
  void SetUp() override { ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1); }
  testkit::TempDir tmp_;
};

TEST(CvdStore, CountsEachTradeOnceAfterTheCutoff) {
  cvd::CvdStore s;
  s.cutoff_minute = k10h + 5 * kMinuteMs;  // loaded at 10:05:30
  // Both trades fall in the cutoff minute itself, which is excluded as a whole, whether they came
  // before or after the moment of loading.
  s.ingest(t(1, k10h + 5 * kMinuteMs + 10'000, 1, true));
  s.ingest(t(2, k10h + 5 * kMinuteMs + 50'000, 1, true));
  EXPECT_TRUE(s.buckets.empty());
  s.ingest(t(3, k10h + 6 * kMinuteMs, 2, true));
  s.ingest(t(4, k10h + 6 * kMinuteMs + 1, 0.5, false));
  s.ingest(t(3, k10h + 6 * kMinuteMs, 2, true));  // repeated id
  EXPECT_EQ(s.buckets, (std::map<std::int64_t, double>{{k10h + 6 * kMinuteMs, 1.5}}));
  EXPECT_EQ(s.covered, (std::set<std::int64_t>{k10h + 6 * kMinuteMs}));
  // Ids 1 to 4 are already in the set, the first two even though their trades were cut off. The
  // loop adds ids directly, leaving the buckets alone, and stops at 50,000, which is still within
  // the limit.
  for (std::uint64_t id = 100; s.seen_tids.size() <= cvd::kSeenTidLimit - 1; ++id) s.seen_tids.insert(id);
  s.ingest(t(5, k10h + 6 * kMinuteMs, 1, true));  // the 50,001st id empties the set
  EXPECT_TRUE(s.seen_tids.empty());
  s.ingest(t(3, k10h + 6 * kMinuteMs, 2, true));  // so a repeated id counts again
  // 1.5 from before, 1 for id 5, whose trade counts although its id emptied the set, and 2 for the
  // repeated id 3.
  EXPECT_EQ(s.buckets[k10h + 6 * kMinuteMs], 4.5);
}

TEST(CvdStore, CumulativeHidesBarsWithUnwatchedMinutes) {
  cvd::CvdStore s;
  const std::int64_t bars[] = {k10h - 5 * kMinuteMs, k10h, k10h + 5 * kMinuteMs, k10h + 10 * kMinuteMs,
                               k10h + 15 * kMinuteMs};
  for (double v : s.cumulative(bars, 5 * kMinuteMs)) EXPECT_TRUE(std::isnan(v));
  for (int m = 0; m < 15; ++m) {
    s.covered.insert(k10h + m * kMinuteMs);
    // Minute m holds m + 1, so the three watched bars sum to 1..5 = 15, 6..10 = 40 and 11..15 =
    // 65.
    s.buckets[k10h + m * kMinuteMs] = m + 1;
  }
  s.buckets[k10h - kMinuteMs] = 1000;  // before watching began: never counted
  const auto c = s.cumulative(bars, 5 * kMinuteMs);
  // This bar ends exactly at the first watched minute, so it is skipped together with the 1000 in
  // its last minute.
  EXPECT_TRUE(std::isnan(c[0]));
  EXPECT_EQ(c[1], 15);
  EXPECT_EQ(c[2], 15 + 40);
  EXPECT_EQ(c[3], 15 + 40 + 65);
  // The last bar opens at 10:15, one minute after coverage stops.
  EXPECT_TRUE(std::isnan(c[4]));
  // A gap hides a bar but does not reset the line.
  s.covered.erase(k10h + 7 * kMinuteMs);
  const auto g = s.cumulative(bars, 5 * kMinuteMs);
  EXPECT_TRUE(std::isnan(g[2]));
  // Only the coverage of 10:07 was erased; its bucket still counts, so the total stays 120.
  EXPECT_EQ(g[3], 15 + 40 + 65);
}

TEST(CvdStore, CoveredTimeLabels) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {{0, "0m"},      {59, "59m"},      {60, "1h0m"},
                                                              {61, "1h1m"},   {1439, "23h59m"}, {1440, "1d0h"},
                                                              {1500, "1d1h"}, {10'080, "7d0h"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(cvd::fmt_covered(n), text);
}

TEST_F(CvdFiles, LoadForgetsTheNewestMinuteAndZeroMinutesStayCovered) {
  // The line with two commas splits at the first one, leaving "2,3", which is no number. The nan
  // key and the infinite delta are rejected as well, and each bad line is skipped without ending
  // the load.
  testkit::write_file(cvd::cvd_path("BTC"), "600000,0\n660000,-1.5\n720000,2,3\nnan,1\n780000,inf\n840000,4\n");
  auto s = cvd::load("BTC", 1'000'030);
  EXPECT_EQ(s.covered, (std::set<std::int64_t>{600'000, 660'000}));  // 840000 was in progress
  EXPECT_EQ(s.buckets, (std::map<std::int64_t, double>{{660'000, -1.5}}));
  // 1,000,030 ms lies in the minute that starts at 16 * 60,000 = 960,000.
  EXPECT_EQ(s.cutoff_minute, 960'000);
  // The first minute past the cutoff; a trade at 1,019,999 would be ignored.
  s.ingest(t(1, 1'020'000, 0.25, true));
  cvd::save("BTC", s);
  // The write happens in the background, so the file may be read only after this wait.
  quillmarch::coverage::wait_for_saves();
  EXPECT_EQ(testkit::read_file(cvd::cvd_path("BTC")), "600000,0\n660000,-1.5\n1020000,0.25\n");
  // A coin without a file still gets its cutoff.
  EXPECT_EQ(cvd::load("missing", 61'000).cutoff_minute, 60'000);
}

TEST(CvdFeed, BatchesGoOutAndFailuresReconnectSilently) {
  testkit::WsServer server;
  const std::string batch =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"2","sz":"1","time":3,"tid":9}]})";
  // Scripts are numbered by connection: the first sends a good batch, a malformed one and another
  // good one, and the second serves the reconnect.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(batch)
                       .send_text(R"({"channel":"trades","data":7})")  // an error closes the subscription
                       .send_text(batch));
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(batch).keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  // Shortened from the usual 5 s so that the reconnect comes quickly.
  timing.series_reconnect = std::chrono::milliseconds(50);
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  std::vector<std::size_t> sizes;
  {
    auto rx = cvd::stream_trades(hl_common::Network::Mainnet, "BTC");
    while (sizes.size() < 2) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m && *m);
      EXPECT_EQ((*m)->first, "BTC");
      sizes.push_back((*m)->second.size());
    }
    // Nothing else arrives: the error is not reported and the third batch went with the first
    // subscription.
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(100)));
  }
  EXPECT_TRUE(server.wait_for_end(1, std::chrono::seconds(2)));  // the receiver went: the feed ends
  // Restored only after the feed has ended, so that later tests start from the defaults.
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(server.connection_count(), 2u);
}

}  // namespace
