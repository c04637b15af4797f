/*
 * Checks the merge and conversion functions directly, then drives the feed and the history
 * requests against a local HTTP server and a scripted WebSocket server. The KlineFeed fixture
 * points the network at these servers, shortens the delays and fixes the clock, so that request
 * bodies can be compared as exact text. Those settings are process-wide and TearDown resets them.
 * Feed messages are read in order through next, which gives up after ten seconds instead of
 * hanging.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/kline_data.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace kd = quillmarch::kline_data;
namespace fr = quillmarch::feed_runtime;

std::string fixture_response(const std::string& name) {
  return boost::json::serialize(json_io_testing::fixture_response(name).value());
}

// Prices other than the close are fixed at 1, so the close can mark which source a bar came from.
std::vector<kd::KlineBar> bars(std::initializer_list<std::int64_t> times, double close = 1) {
  std::vector<kd::KlineBar> out;
  for (auto t : times) out.push_back({t, 1, 1, 1, close, 1});
  return out;
}

// Reduces a series to its open times, so one comparison checks content, order and duplicates.
std::vector<std::int64_t> times(const std::vector<kd::KlineBar>& series) {
  std::vector<std::int64_t> out;
  for (const auto& b : series) out.push_back(b.open_time_ms);
  return out;
}

TEST(KlineIntervals, LengthsAndTheOneMinuteFallback) {
  // Names are matched exactly: "1M" is 30 days while "1m" is a minute, and "15M" or " 1h" with its
  // space falls back to 60000.
  const std::vector<std::pair<std::string, std::uint64_t>> rows = {
      {"1m", 60000},     {"3m", 180000},     {"5m", 300000},   {"15m", 900000},   {"30m", 1800000}, {"1h", 3600000},
      {"2h", 7200000},   {"4h", 14400000},   {"8h", 28800000}, {"12h", 43200000}, {"1d", 86400000}, {"3d", 259200000},
      {"1w", 604800000}, {"1M", 2592000000}, {"2m", 60000},    {"15M", 60000},    {" 1h", 60000},   {"", 60000},
  };
  for (const auto& [name, ms] : rows) EXPECT_EQ(kd::interval_ms(name), ms) << "'" << name << "'";
}

TEST(KlineMerge, UpdateSnapshotAndPrepend) {
  auto s = bars({1, 2, 3});
  // Bar 3 replaces the last one, 4 is appended, and 2 is by then older than the last bar.
  kd::merge_update(s, {{3, 5, 5, 5, 5, 5}, {4, 1, 1, 1, 1, 1}, {2, 9, 9, 9, 9, 9}});
  EXPECT_EQ(times(s), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s[2].close, 5);
  EXPECT_EQ(s[1].close, 1);  // the older bar was ignored
  // Two bars of the same time in one update: the first is appended and the second replaces it.
  kd::merge_update(s, {{5, 1, 1, 1, 1, 1}, {5, 2, 2, 2, 7, 2}});
  EXPECT_EQ(s.back().close, 7);
  std::vector<kd::KlineBar> empty;
  kd::merge_update(empty, bars({8}));
  EXPECT_EQ(times(empty), (std::vector<std::int64_t>{8}));

  auto ten = bars({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  auto a = ten;
  // Close 2 marks the snapshot's bars: index 7 (time 8) must come from it, index 6 (time 7) must
  // be the old bar.
  kd::merge_snapshot(a, bars({8, 9, 10, 11, 12}, 2));
  EXPECT_EQ(times(a), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(a[7].close, 2);
  EXPECT_EQ(a[6].close, 1);
  auto b = ten;
  // A snapshot that ends before the series does still cuts from its first time on, so 6 to 10
  // disappear.
  kd::merge_snapshot(b, bars({3, 4, 5}));
  EXPECT_EQ(times(b), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  auto c = ten;
  kd::merge_snapshot(c, {});
  EXPECT_EQ(c, ten);

  auto p = bars({10, 11, 12});
  // Times 10 to 12 are in the series already, so just 5 to 9 count as added.
  EXPECT_EQ(kd::prepend_history(p, bars({5, 6, 7, 8, 9, 10, 11, 12})), 5u);
  EXPECT_EQ(times(p), (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  // The series now begins at 5 and the page holds nothing older, so it stays at 8 bars.
  EXPECT_EQ(kd::prepend_history(p, bars({12, 13, 14, 15})), 0u);
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(kd::prepend_history(p, {}), 0u);
  std::vector<kd::KlineBar> e;
  EXPECT_EQ(kd::prepend_history(e, bars({3, 4})), 2u);
}

TEST(KlineConvert, UnreadablePricesDropACandleAndAnUnreadableVolumeIsZero) {
  // The four candles start out readable and three are then altered: the second loses its open, the
  // third its volume, and the fourth gets a high that is not finite. The first and third survive.
  std::vector<hl_candle_snapshot::Candle> cs(4);
  for (auto& c : cs) c.o = c.h = c.l = c.c = c.v = "1";
  cs[0].t = 1;
  cs[1].t = 2;
  cs[1].o = "abc";
  cs[2].t = 3;
  cs[2].v = "";
  // Surrounding spaces and a plus sign do not make a price unreadable.
  cs[2].c = " +2.5 ";
  cs[3].t = 4;
  cs[3].h = "inf";
  const auto got = kd::parse_snapshot(cs);
  ASSERT_EQ(times(got), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(got[1].volume, 0);
  EXPECT_EQ(got[1].close, 2.5);
}

// Runs the feed against local servers. The servers are members, so they exist before SetUp asks
// for their addresses.
class KlineFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    // The fixture does not serve this HTTP address; snapshot requests reach `http` through the
    // variable set above.
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
    // Each delay is far below the ten seconds next waits, so retries and reconnects fit into one
    // read.
    fr::FeedTiming t;
    t.candle_retry_first = 10ms;
    t.candle_retry_second = 30ms;
    t.reconnect = 60ms;
    t.receiver_check = 20ms;
    fr::set_feed_timing(t);
    // This time lies 2'807'000 ms after a full hour, so a window that was not truncated would show
    // in the request body.
    fr::set_clock([] { return std::int64_t{1684784807000}; });
    http.set_handler([this](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
      if (fail > 0) {
        --fail;
        return testkit::HttpReply::text("busy", 500);
      }
      return testkit::HttpReply::json(fixture_response("get_candles_snapshot-1.json"));
    });
  }
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::reset_endpoints();
    fr::reset_feed_timing();
    fr::reset_clock();
  }
  // Also checks that a message carries the coin and interval the feed was started with. When
  // nothing arrives it returns a made-up Error, so the test goes on to a failed comparison without
  // dereferencing an empty result.
  static kd::KlineMsg next(channel::Receiver<kd::KlineFeedMsg>& rx) {
    auto m = rx.recv_for(10s);
    EXPECT_TRUE(m && *m);
    if (!m || !*m) return kd::Error{"<nothing>"};
    EXPECT_EQ(std::get<0>(**m), "kPEPE");
    EXPECT_EQ(std::get<1>(**m), "1h");
    return std::get<2>(std::move(**m));
  }
  // Gives the name of the held alternative, so a wrong message shows up as readable text in a
  // failed comparison.
  static std::string kind(const kd::KlineMsg& m) {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, kd::History>) return "History";
          if constexpr (std::is_same_v<T, kd::Connected>) return "Connected";
          if constexpr (std::is_same_v<T, kd::Update>) return "Update";
          if constexpr (std::is_same_v<T, kd::Error>) return "Error";
        },
        m);
  }
  testkit::HttpServer http;
  testkit::WsServer ws;
  // How many of the coming HTTP requests still get a 500. Atomic because the test body and the
  // server's handler share it.
  std::atomic<int> fail = 0;
};

// Its open time is the hour at which the fixed clock's window ends. The JSON gives the close
// before the high and low, unlike KlineBar, so mixed-up fields would be noticed.
const char* kLive = R"({"t":1684782000000,"T":1684785599999,"s":"kPEPE","i":"1h","o":"0.0016","c":"0.0017",)"
                    R"("h":"0.0018","l":"0.0015","v":"12","n":3})";

TEST_F(KlineFeed, HistoryThenLiveAndAFreshHistoryAfterEveryReconnection) {
  const std::string live = std::string(R"({"channel":"candle","data":)") + kLive + "}";
  // The first connection covers the shapes of a data value: one object, an array of two, an array
  // whose candle has an unreadable open, and a bare number.
  ws.script(0, testkit::WsScript()
                   .wait_for_messages(1)
                   .send_text(live)
                   .send_text(std::string(R"({"channel":"candle","data":[)") + kLive + "," + kLive + "]}")
                   .send_text(R"({"channel":"candle","data":[{"t":5,"o":"x","h":"1","l":"1","c":"1","v":"1"}]})")
                   .send_text(R"({"channel":"candle","data":42})")
                   .keep_open());
  // The second connection is dropped right after the subscription, to exercise an end without an
  // error message.
  ws.script(1, testkit::WsScript().wait_for_messages(1).drop());
  ws.script(2, testkit::WsScript().wait_for_messages(1).keep_open());
  auto rx = kd::stream_candles(Network::Mainnet, "kPEPE", "1h");
  auto h = next(rx);
  ASSERT_EQ(kind(h), "History");
  const std::int64_t end = 1684782000000;  // now truncated to the hour
  EXPECT_EQ(std::get<kd::History>(h).start_ms, end - 1500 * 3600000LL);
  EXPECT_FALSE(std::get<kd::History>(h).bars.empty());
  // The first snapshot succeeded, so there must have been no retry.
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].body, R"({"type":"candleSnapshot","req":{"coin":"kPEPE","interval":"1h","startTime":)" +
                                         std::to_string(end - 1500 * 3600000LL) + R"(,"endTime":)" +
                                         std::to_string(end) + "}}");
  EXPECT_EQ(kind(next(rx)), "Connected");
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  EXPECT_EQ(ws.texts(0)[0],
            R"({"method":"subscribe","subscription":{"type":"candle","coin":"kPEPE","interval":"1h"}})");
  auto u = next(rx);
  ASSERT_EQ(kind(u), "Update");
  EXPECT_EQ(std::get<kd::Update>(u).bars,
            (std::vector<kd::KlineBar>{{1684782000000, 0.0016, 0.0018, 0.0015, 0.0017, 12}}));
  // An array arrives as one Update, and its two equal candles stay two bars: the feed itself
  // merges nothing.
  u = next(rx);
  ASSERT_EQ(kind(u), "Update");
  EXPECT_EQ(std::get<kd::Update>(u).bars.size(), 2u);
  // The unconvertible candle sent nothing; the number fails the subscription.
  auto e = next(rx);
  ASSERT_EQ(kind(e), "Error");
  EXPECT_TRUE(std::get<kd::Error>(e).text.starts_with("JSON 解析失败")) << std::get<kd::Error>(e).text;
  EXPECT_EQ(kind(next(rx)), "History");
  EXPECT_EQ(kind(next(rx)), "Connected");
  // Connection 1 ends without a word: no message, then a fresh History.
  EXPECT_EQ(kind(next(rx)), "History");
  EXPECT_EQ(kind(next(rx)), "Connected");
  EXPECT_TRUE(ws.wait_for_connections(3));
}

TEST_F(KlineFeed, ThreeFailedSnapshotsSendOneErrorThenTryAgain) {
  // A reconnect delay long enough that the count below is read before the next attempt.
  auto t = fr::feed_timing();
  t.reconnect = 700ms;
  fr::set_feed_timing(t);
  // Three failures use up the first round and produce the Error. The fourth falls in the second
  // round, where a retry follows and no Error is sent.
  fail = 4;
  auto rx = kd::stream_candles(Network::Mainnet, "kPEPE", "1h");
  auto e = next(rx);
  ASSERT_EQ(kind(e), "Error");
  EXPECT_TRUE(std::get<kd::Error>(e).text.starts_with("HTTP 请求失败")) << std::get<kd::Error>(e).text;
  EXPECT_EQ(http.request_count(), 3u);
  EXPECT_EQ(kind(next(rx)), "History");  // the fourth attempt failed, the fifth worked
  EXPECT_EQ(http.request_count(), 5u);
}

TEST_F(KlineFeed, ADroppedReceiverEndsTheFeedWithinTheCheckInterval) {
  ws.set_default_script(testkit::WsScript().keep_open());
  {
    // The two reads take History and Connected, so the subscription is open when the receiver goes
    // out of scope.
    auto rx = kd::stream_candles(Network::Mainnet, "kPEPE", "1h");
    next(rx);
    next(rx);
  }
  // The script sends no candle, so no send can fail; the feed has to notice the dropped receiver
  // by its periodic check.
  EXPECT_TRUE(ws.wait_for_end(0, 2s));
}

TEST_F(KlineFeed, HistoryRequestsAndPages) {
  auto rx = kd::fetch_history(Network::Mainnet, "kPEPE", "1h", 1684784807000);
  auto r = rx.recv_for(10s);
  ASSERT_TRUE(r && *r && **r);
  EXPECT_FALSE((**r)->empty());
  // 1500 weeks are 907'200'000'000 ms, far more than the end time of 1000.
  auto page_rx = kd::fetch_history_page(Network::Mainnet, "kPEPE", "1w", 1000);
  auto page = page_rx.recv_for(10s);
  ASSERT_TRUE(page && *page && **page);
  EXPECT_EQ((**page)->start_ms, 0);  // before the epoch: from 0
  // Index 1, because the fetch_history call above made request 0.
  EXPECT_EQ(http.requests()[1].body,
            R"({"type":"candleSnapshot","req":{"coin":"kPEPE","interval":"1w","startTime":0,"endTime":1000}})");
  // One failure is enough: a one-off request does not retry but hands the error text to its
  // receiver.
  fail = 1;
  auto failed_rx = kd::fetch_history(Network::Mainnet, "kPEPE", "1h", 1);
  auto failed = failed_rx.recv_for(10s);
  ASSERT_TRUE(failed && *failed && !**failed);
  EXPECT_TRUE((**failed).error().starts_with("HTTP 请求失败"));
}

}  // namespace
