/*
 * Drives `stream_account` end to end against a scripted WebSocket server in the same process. The
 * test fixture points the mainnet endpoints at that server and shortens the feed delays, then
 * restores both, since they are global settings. A test sets its script first, opens the stream
 * and reads updates from the channel, checking them against what the server sent. One test needs
 * no server and calls the state parser directly.
 */
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace ad = quillmarch::account_data;
using namespace std::chrono_literals;

constexpr std::string_view kUser = "0x1234567890abcdef1234567890abcdef12345678";

// The recorded account, with the two keys its 2023 reply lacks; `time` marks the message.
boost::json::object fixture_state(std::uint64_t time) {
  std::ifstream in(QM_FIXTURE_DIR "/exchange/get_user_state.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = boost::json::parse(ss.str());
  auto state = v.at("response").as_object();
  state["crossMaintenanceMarginUsed"] = "0";
  state["time"] = time;
  return state;
}

// Takes the states as given, so a test can mix named pairs, bare states and broken ones in one
// message.
std::string message(const boost::json::array& states) {
  boost::json::object data{{"user", kUser}, {"clearinghouseStates", states}};
  return boost::json::serialize(boost::json::object{{"channel", "allDexsClearinghouseState"}, {"data", data}});
}

// Waits up to 10 s, far longer than the 400 ms reconnect delay. When nothing arrives it records a
// failure and returns an update holding an error, so callers can go on without touching an empty
// result.
ad::AccountUpdate next(channel::Receiver<ad::AccountUpdate>& rx) {
  auto u = rx.recv_for(10s);
  EXPECT_TRUE(u.has_value() && u->has_value()) << "no update";
  if (!u || !*u) return {std::string(), std::unexpected(std::string("no update"))};
  return std::move(**u);
}

class AccountStream : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
    auto t = quillmarch::feed_runtime::feed_timing();
    // Shortened so that the tests run fast, yet long enough for the reconnect pause to be
    // measured.
    t.reconnect = kReconnect;
    t.receiver_check = 20ms;
    quillmarch::feed_runtime::set_feed_timing(t);
  }
  void TearDown() override {
    quillmarch::feed_runtime::reset_feed_timing();
    hl_common::reset_endpoints();
  }
  static constexpr auto kReconnect = 400ms;
  testkit::WsServer server;
};

TEST(AccountStates, OneStateIsAPairOrTheStateAlone) {
  const auto state = fixture_state(7);
  const auto pair = boost::json::value(boost::json::array{"xyz", state});
  auto a = ad::parse_one_state(0, pair);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->time, 7u);
  auto b = ad::parse_one_state(1, state);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->assetPositions.size(), a->assetPositions.size());
  // Three elements are not a pair, so the whole array reaches the reader and fails there. The
  // index 4 serves only to show up in the error text.
  auto bad = ad::parse_one_state(4, boost::json::value(boost::json::array{"xyz", 1, 2}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("dex 4 state parse failed: ")) << bad.error();
}

TEST_F(AccountStream, UpdatesErrorsCloseAndResubscription) {
  const auto s = fixture_state(1);
  testkit::WsScript first;
  // The script holds back until the subscription has arrived, then produces four outcomes in
  // order: a good update, one with a broken third state, one whose states are not an array, and a
  // close.
  first.wait_for_messages(1)
      .send_text(message({boost::json::array{"", s}, boost::json::array{"xyz", s}}))
      .send_text(message({s, s, boost::json::object{{"marginSummary", 1}}}))
      .send_text(R"({"channel":"allDexsClearinghouseState","data":{"user":"0x1","clearinghouseStates":"none"}})")
      .close();
  // Set before the stream starts, so that connection 0 finds its script.
  server.script(0, first);
  auto rx = ad::stream_account(hl_common::Network::Mainnet, std::string(kUser));

  auto u = next(rx);
  EXPECT_EQ(u.address, kUser);
  ASSERT_TRUE(u.states) << u.states.error();
  ASSERT_EQ(u.states->size(), 2u);
  const auto rows = ad::map_positions(*u.states);
  ASSERT_FALSE(rows.empty());
  // The message carries the same recorded state twice, so an odd number of rows would mean that a
  // position was lost or doubled.
  EXPECT_EQ(rows.size() % 2, 0u);  // every position once per venue
  EXPECT_EQ(rows[0].coin, "BTC");

  // The two good states in front of the broken one are not delivered; the update carries just the
  // error.
  auto bad = next(rx);
  ASSERT_FALSE(bad.states) << bad.states->size();
  EXPECT_TRUE(bad.states.error().starts_with("dex 2 state parse failed: ")) << bad.states.error();
  auto shape = next(rx);
  ASSERT_FALSE(shape.states);
  EXPECT_TRUE(shape.states.error().starts_with("JSON 解析失败")) << shape.states.error();

  // The server's normal close frame is the plain end of the stream.
  auto closed = next(rx);
  ASSERT_FALSE(closed.states);
  EXPECT_EQ(closed.states.error(), "WebSocket closed");
  const auto closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.wait_for_connections(2));
  // The feed reports the close before it starts waiting, so part of the delay may have passed when
  // the clock is read. The 50 ms allow for that: at least 350 ms must be seen.
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, kReconnect - 50ms);
  ASSERT_TRUE(server.wait_for_messages(1, 1));
  // The second connection must send the full subscription again, which shows that the first
  // attempt did not use up the stored message.
  EXPECT_EQ(server.texts(1).at(0),
            R"({"method":"subscribe","subscription":{"type":"allDexsClearinghouseState","user":")" +
                std::string(kUser) + R"("}})");

  // Dropping the receiver ends the task and its connection.
  rx.close();
  EXPECT_TRUE(server.wait_for_end(1, 5s));
}

TEST_F(AccountStream, AStalledReceiverHoldsOnlyTheNewestUpdates) {
  testkit::WsScript script;
  script.wait_for_messages(1);
  constexpr int kSent = 50;
  for (int i = 1; i <= kSent; ++i) script.send_text(message({fixture_state(static_cast<std::uint64_t>(i))}));
  server.script(0, script);
  auto rx = ad::stream_account(hl_common::Network::Mainnet, std::string(kUser));
  // Waits at most 5 s (500 times 10 ms) for the server to finish its script.
  for (int i = 0; i < 500 && server.steps_left(0) != 0; ++i) std::this_thread::sleep_for(10ms);
  // Stalled: nothing is taken until the feed has had time to pass on every message.
  std::this_thread::sleep_for(800ms);
  std::vector<ad::AccountUpdate> got;
  while (auto u = rx.try_recv()) got.push_back(std::move(*u));
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), ad::kPendingAccountUpdates);
  ASSERT_TRUE(got.back().states);
  // The last item must carry time 50, the last one sent. A channel that refused new items when
  // full would also pass the size check, but would end on an early message.
  EXPECT_EQ(got.back().states->front().time, static_cast<std::uint64_t>(kSent));
}

TEST_F(AccountStream, AFailedSubscriptionIsReportedAndRetried) {
  struct Log {
    std::mutex m;
    std::string text;
  };
  auto log = std::make_shared<Log>();  // a line still being written may outlive the test body
  log_sink::set_sink([log](log_sink::Level, std::string_view, std::string_view msg) {
    std::lock_guard g(log->m);
    log->text += msg;
  });
  // Replaces the endpoints from the fixture with an address where no server is expected; it must
  // happen before the stream opens.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
  auto rx = ad::stream_account(hl_common::Network::Mainnet, std::string(kUser));
  auto a = next(rx);
  ASSERT_FALSE(a.states);
  EXPECT_FALSE(a.states.error().empty());
  auto b = next(rx);  // the next attempt, after the reconnect delay
  ASSERT_FALSE(b.states);
  rx.close();
  // Removes the sink before the text is read; the lock is still needed, as a line may be in the
  // middle of being written.
  log_sink::set_sink({});
  std::lock_guard g(log->m);
  // The short address and the error are appended to the message as key=value fields.
  EXPECT_NE(log->text.find("account WS 订阅失败，稍后重连 user=0x1234…5678 error="), std::string::npos) << log->text;
}

}  // namespace
