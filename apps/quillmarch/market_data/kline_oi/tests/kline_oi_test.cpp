/*
 * Checks the per-minute store, its files and the live feed. Store tests call ingest and heartbeat
 * with small fixed times; file tests write into a temporary directory and wait for background
 * saves before reading back. The feed test plays two scripted connections and compares the events
 * in order.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/kline_oi.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace oi = quillmarch::kline_oi;
// One minute in milliseconds; bucket keys are the start of a minute, so multiples of this are
// valid keys.
constexpr std::int64_t kOiMin = 60'000;

// Points the data directory at a temporary one, so the files of these tests do not mix with real
// ones.
class OiFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1); }
  testkit::TempDir tmp_;
};

TEST(OiStore, IngestKeepsTheLastUsableValueOfAMinute) {
  oi::OiStore s;
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -5.0}) s.ingest(0, bad);
  EXPECT_TRUE(s.buckets.empty());
  EXPECT_FALSE(s.dirty);
  s.ingest(10, 0.0);
  s.ingest(20, -0.0);  // negative zero counts as zero
  // The sign is checked separately because -0.0 == 0.0, so comparing the maps would not notice it.
  EXPECT_FALSE(std::signbit(s.buckets.at(0)));
  s.ingest(30, 7.5);
  EXPECT_EQ(s.buckets, (std::map<std::int64_t, double>{{0, 7.5}}));
  EXPECT_EQ(s.last_value, 7.5);
  EXPECT_TRUE(s.dirty);
}

TEST(OiStore, HeartbeatsFillQuietMinutesOnce) {
  oi::OiStore s;
  s.heartbeat(5 * kOiMin);
  EXPECT_TRUE(s.buckets.empty());
  s.ingest(5 * kOiMin, 3.0);
  // Cleared by hand, so that the next checks show which calls set it again.
  s.dirty = false;
  s.heartbeat(5 * kOiMin + 1);  // same minute: nothing changes
  EXPECT_FALSE(s.dirty);
  s.heartbeat(6 * kOiMin);
  s.heartbeat(7 * kOiMin);
  EXPECT_EQ(s.buckets, (std::map<std::int64_t, double>{{5 * kOiMin, 3.0}, {6 * kOiMin, 3.0}, {7 * kOiMin, 3.0}}));
  EXPECT_TRUE(s.dirty);
  // Together with minute 5 this makes minutes 5 to 10'084, exactly 10'080 buckets.
  for (std::int64_t m = 8; m < 10'080 + 5; ++m) s.heartbeat(m * kOiMin);
  EXPECT_EQ(s.buckets.size(), 10'080u);
  // One more bucket pushes out just the oldest, although the new one is thousands of minutes
  // later: the limit counts buckets, not age.
  s.ingest(20'000 * kOiMin, 1.0);
  EXPECT_EQ(s.buckets.size(), 10'080u);
  EXPECT_EQ(s.buckets.begin()->first, 6 * kOiMin);
}

TEST_F(OiFiles, FilesRoundTripAndBadLinesAreSkipped) {
  // The first and the 300000 line are good, spaces and a carriage return included. The others fail
  // in turn: "1,2" after the first comma is no number, -1 is negative, abc is no key, and two
  // lines have no comma. The second 60000 line replaces 12 with 13.
  testkit::write_file(oi::oi_path("xyz:TSLA"),
                      " 60000 , 12 \r\n120000,1,2\n180000,-1\nabc,5\n240000;5\n300000,0.0000001\n60000,13\n360000");
  auto s = oi::load("xyz:TSLA");
  EXPECT_EQ(s.buckets, (std::map<std::int64_t, double>{{60'000, 13.0}, {300'000, 1e-7}}));
  EXPECT_EQ(s.last_value, 1e-7);  // the newest kept line
  EXPECT_FALSE(s.dirty);
  // The colon of the coin becomes an underscore in the file name.
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "quillmarch" / "oi" / "xyz_TSLA.csv"));

  oi::save("xyz:TSLA", s);  // not dirty: nothing written
  // Saves run in the background, so the file is read after waiting for them; otherwise a wrong
  // write could be missed.
  quillmarch::coverage::wait_for_saves();
  EXPECT_NE(testkit::read_file(oi::oi_path("xyz:TSLA")), "60000,13\n300000,0.0000001\n");
  s.ingest(360'000, 0.5);
  oi::save("xyz:TSLA", s);
  // The mark is cleared by the call itself, before the write is known to be done.
  EXPECT_FALSE(s.dirty);
  quillmarch::coverage::wait_for_saves();
  // The skipped lines are gone from the rewritten file, and 1e-7 is written without an exponent.
  EXPECT_EQ(testkit::read_file(oi::oi_path("xyz:TSLA")), "60000,13\n300000,0.0000001\n360000,0.5\n");
  EXPECT_EQ(oi::load("xyz:TSLA").buckets, s.buckets);

  std::string many;
  // 10'085 rows are five too many, so the kept ones begin at minute 5.
  for (int i = 0; i < 10'085; ++i) many += std::to_string(i * kOiMin) + ",1\n";
  testkit::write_file(oi::oi_path("BTC"), many);
  const auto big = oi::load("BTC");
  EXPECT_EQ(big.buckets.size(), 10'080u);
  EXPECT_EQ(big.buckets.begin()->first, 5 * kOiMin);
  EXPECT_TRUE(oi::load("missing").buckets.empty());
}

}  // namespace

namespace {

TEST(OiFeed, ContextsConnectionsAndReconnects) {
  testkit::WsServer server;
  auto msg = [](std::string ctx) { return R"({"channel":"activeAssetCtx","data":{"coin":"BTC","ctx":)" + ctx + "}}"; };
  // Of these five frames the first two give a context and the other three give no event, so the
  // drop is the next thing the receiver sees.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(msg(R"({"openInterest":"123.5","funding":"0.0001"})"))
                       .send_text(msg(R"({"openInterest":12,"funding":"-0.5"})"))       // a number: no open interest
                       .send_text(R"({"channel":"activeAssetCtx","data":{"ctx":{}}})")  // not the record
                       .send_text(msg(R"({"openInterest":" 7"})"))                      // not trimmed: nothing
                       .send_text(msg(R"({"openInterest":"-1","funding":"x"})"))        // nothing usable
                       .drop());
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(msg(R"({"openInterest":"1e3"})")).keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  // Short delays let the reconnect and the check for a dropped receiver happen well within the
  // limits used below.
  timing.series_reconnect = std::chrono::milliseconds(50);
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  std::vector<oi::OiEvent> got;
  {
    auto rx = oi::stream_ctx(hl_common::Network::Mainnet, "BTC");
    // Six events cover the whole script: Connected, two contexts and Disconnected, then Connected
    // and one context from the second connection.
    while (got.size() < 6) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m && *m);
      EXPECT_EQ((*m)->first, "BTC");
      got.push_back(std::move((*m)->second));
    }
  }  // the receiver goes: the feed closes its quiet subscription without waiting for a send
  // Index 1 is the second connection, which its script keeps open, so the end has to come from the
  // feed.
  EXPECT_TRUE(server.wait_for_end(1, std::chrono::seconds(2)));
  // Reset ahead of the size check, because a failed ASSERT returns from the test at once.
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<oi::OiConnected>(got[0]));
  const auto& a = std::get<oi::OiCtx>(got[1]);
  EXPECT_EQ(a.open_interest, 123.5);
  EXPECT_EQ(a.funding, 0.0001);
  const auto& b = std::get<oi::OiCtx>(got[2]);
  EXPECT_EQ(b.open_interest, std::nullopt);
  EXPECT_EQ(b.funding, -0.5);
  EXPECT_TRUE(std::holds_alternative<oi::OiDisconnected>(got[3]));
  EXPECT_TRUE(std::holds_alternative<oi::OiConnected>(got[4]));
  // Exponent notation is accepted: "1e3" reads as 1000.
  EXPECT_EQ(std::get<oi::OiCtx>(got[5]).open_interest, 1000.0);
  EXPECT_EQ(server.connection_count(), 2u);
  EXPECT_EQ(server.texts(0).at(0), R"({"method":"subscribe","subscription":{"type":"activeAssetCtx","coin":"BTC"}})");
}

}  // namespace
