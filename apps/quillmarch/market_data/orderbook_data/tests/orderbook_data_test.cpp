/*
 * Drives the book feed against a scripted WebSocket server on the loopback, and calls the grouping
 * choice and the book conversion directly. The BookFeed fixture points the process-wide endpoints
 * at its own server and shortens the delays before a test starts a feed, then restores both.
 * Scripts and checks address connections by number, counted from 0. Received messages are reduced
 * to a text or a book time, so a test can compare the order in which they came.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_common/ws_subscription.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace ob = quillmarch::orderbook_data;
namespace fr = quillmarch::feed_runtime;

std::string fixture_response(const std::string& name) {
  return boost::json::serialize(json_io_testing::fixture_response(name).value());
}

// `data` is spliced in unquoted, so it must be JSON text itself.
std::string book_message(const std::string& data) { return R"({"channel":"l2Book","data":)" + data + "}"; }

class BookFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", server.url()});
    // Starts from the default values, so nothing an earlier test set carries over. The 100 ms
    // reconnect pause spans five receiver checks of 20 ms.
    fr::FeedTiming t;
    t.reconnect = 100ms;
    t.receiver_check = 20ms;
    fr::set_feed_timing(t);
  }
  void TearDown() override {
    hl_common::reset_endpoints();
    fr::reset_feed_timing();
  }
  static ob::BookMsg next(channel::Receiver<ob::BookMsg>& rx) {
    auto m = rx.recv_for(10s);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a timeout the test is marked failed and gets a default message, which holds an empty
    // book and an empty coin.
    EXPECT_TRUE(m && *m);
    return m && *m ? std::move(**m) : ob::BookMsg{};
  }
  static std::string text_of(const ob::BookMsg& m) {
    auto* t = std::get_if<std::string>(&m.second);
    return t ? *t : "<book>";
  }
  // A member, so it is running before SetUp asks for its url. GoogleTest builds a new fixture for
  // each test, so connection numbers start again at 0.
  testkit::WsServer server;
};

TEST_F(BookFeed, SubscribesWithGroupingAndDeliversRecordedBooks) {
  const std::string book = fixture_response("get_l2_snapshot-1.json");
  server.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(book_message(book)).keep_open());
  auto rx = ob::stream_l2book_with_options(Network::Mainnet, "DYDX", ob::L2BookOptions{5, 1});
  auto m = next(rx);
  EXPECT_EQ(m.first, "DYDX");
  ASSERT_TRUE(std::holds_alternative<hl_wss_l2book::WsBook>(m.second)) << text_of(m);
  const auto view = ob::map_book(std::get<hl_wss_l2book::WsBook>(m.second), 20);
  EXPECT_EQ(view.coin, "DYDX");
  EXPECT_EQ(view.bids.size(), 20u);
  EXPECT_DOUBLE_EQ(view.bids[0].first, 2.111);
  EXPECT_DOUBLE_EQ(view.bids[0].second, 134.4);
  ASSERT_TRUE(server.wait_for_messages(0, 1));
  EXPECT_EQ(server.texts(0)[0],
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"DYDX","nSigFigs":5,"mantissa":1}})");

  auto rx2 = ob::stream_l2book_with_options(Network::Mainnet, "BTC", ob::L2BookOptions{4, std::nullopt});
  auto rx3 = ob::stream_l2book_with_options(Network::Mainnet, "ETH", std::nullopt);
  next(rx2);
  next(rx3);
  std::vector<std::string> subs;
  // Connection 0 still belongs to the DYDX feed. The other two feeds run independently and may
  // connect in either order, so their requests are collected and sorted; the BTC text sorts before
  // the ETH one. An option that is not set leaves its key out of the request.
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(server.wait_for_messages(i, 1));
    subs.push_back(server.texts(i)[0]);
  }
  std::sort(subs.begin(), subs.end());
  EXPECT_EQ(subs[0], R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","nSigFigs":4}})");
  EXPECT_EQ(subs[1], R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"ETH"}})");
}

TEST_F(BookFeed, BadMessagesAreReportedAndTheFeedGoesOnThenReconnectsAfterAClose) {
  const std::string good = book_message(R"({"coin":"BTC","time":1,"levels":[[{"px":"100","sz":"1","n":1}],[]]})");
  // The unreadable book must not end the connection: the good one after it comes over the same
  // socket, and only the close leads to connection 1.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(book_message(R"({"coin":"BTC"})"))  // no "time"
                       .send_text(good)
                       .close());
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(good).keep_open());
  auto rx = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  auto bad = next(rx);
  EXPECT_TRUE(text_of(bad).starts_with("JSON 解析失败")) << text_of(bad);
  EXPECT_EQ(text_of(next(rx)), "<book>");
  // A normal close frame is the plain end of the connection: one message, no protocol error.
  EXPECT_EQ(text_of(next(rx)), ob::kWebSocketClosed);
  // This book comes from connection 1, opened after the 100 ms pause.
  EXPECT_EQ(text_of(next(rx)), "<book>");
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(BookFeed, OpeningFailureIsReportedAndRetried) {
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:1/ws"});
  auto rx = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  // Depending on how far the first feed has got, this call joins it or, if it is already waiting
  // to retry, starts a feed of its own. Either way each failed attempt sends one error, so both
  // receivers see at least two.
  auto same_key = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  for (auto* r : {&rx, &same_key}) {
    EXPECT_TRUE(text_of(next(*r)).starts_with("WebSocket 错误"));
    EXPECT_TRUE(text_of(next(*r)).starts_with("WebSocket 错误"));
  }
}

TEST_F(BookFeed, ADroppedReceiverEndsAQuietFeedPromptly) {
  // The server sends nothing, so no failed send can reveal the dropped receiver; only the feed's
  // periodic check can.
  server.set_default_script(testkit::WsScript().keep_open());
  {
    auto rx = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
    // Waits for the request before rx is dropped, so there is an open connection whose end can be
    // observed.
    ASSERT_TRUE(server.wait_for_messages(0, 1));
  }
  // No book ever arrives, yet the socket goes within about the receiver check.
  EXPECT_TRUE(server.wait_for_end(0, 2s));
}

// The time serves as a serial number that tells the books of a test apart.
std::string btc_book_at(int time) {
  return book_message(R"({"coin":"BTC","time":)" + std::to_string(time) +
                      R"(,"levels":[[{"px":"100","sz":"1","n":1}],[]]})");
}

std::uint64_t book_time(const ob::BookMsg& m) {
  auto* b = std::get_if<hl_wss_l2book::WsBook>(&m.second);
  // An error text gives 0, which cannot pass for a book here because the tests number theirs from
  // 1.
  return b ? b->time : 0;
}

TEST_F(BookFeed, ReceiversOfOneKeyShareOneSubscriptionAndDifferentKeysDoNot) {
  server.set_default_script(testkit::WsScript().keep_open());
  std::vector<channel::Receiver<ob::BookMsg>> same;
  // Five calls with three distinct keys: plain BTC three times, BTC with grouping, and ETH. The
  // first call registers its feed before it returns, so the next two find it and join.
  for (int i = 0; i < 3; ++i) same.push_back(ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt));
  auto grouped = ob::stream_l2book_with_options(Network::Mainnet, "BTC", ob::L2BookOptions{5, 1});
  auto other_coin = ob::stream_l2book_with_options(Network::Mainnet, "ETH", std::nullopt);
  ASSERT_TRUE(server.wait_for_connections(3));
  // Connection numbers follow the order of arrival, not the order of the calls, so the plain BTC
  // connection is found by its request.
  std::optional<std::size_t> btc;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(server.wait_for_messages(i, 1));
    if (server.texts(i)[0] == R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}})") btc = i;
  }
  ASSERT_TRUE(btc);
  // Gives a surplus fourth connection time to show up before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connection_count(), 3u);  // the three receivers of one key made one

  ASSERT_TRUE(server.send_text(*btc, btc_book_at(1)));
  ASSERT_TRUE(server.send_text(*btc, btc_book_at(2)));
  for (auto& rx : same) {
    EXPECT_EQ(book_time(next(rx)), 1u);
    EXPECT_EQ(book_time(next(rx)), 2u);
  }
  // A receiver joining the running feed gets the books from then on.
  same.push_back(ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt));
  // The join is complete when the call returns, so book 3 reaches the newcomer too. Books 1 and 2
  // are not replayed to it.
  ASSERT_TRUE(server.send_text(*btc, btc_book_at(3)));
  for (auto& rx : same) EXPECT_EQ(book_time(next(rx)), 3u);
  // The other keys' receivers got nothing of it.
  EXPECT_FALSE(grouped.recv_for(100ms));
  // No further wait is needed: the 100 ms spent on the line before gave this receiver the same
  // time.
  EXPECT_FALSE(other_coin.recv_for(0ms));

  // One receiver gone: the others go on on the same connection.
  same.erase(same.begin());
  // The feed drops the sender of the vanished receiver at its next check or refused send, and
  // carries on while others remain.
  ASSERT_TRUE(server.send_text(*btc, btc_book_at(4)));
  for (auto& rx : same) EXPECT_EQ(book_time(next(rx)), 4u);
  EXPECT_FALSE(server.ended(*btc));
  // The last one gone ends the subscription, and the other keys' feeds stay.
  same.clear();
  EXPECT_TRUE(server.wait_for_end(*btc, 2s));
  EXPECT_EQ(server.connection_count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != *btc) {
      EXPECT_FALSE(server.ended(i));
    }
  }
}

TEST_F(BookFeed, EveryReceiverSeesTheCloseAndTheReconnectAndANewcomerStartsWithABook) {
  server.script(0, testkit::WsScript().wait_for_messages(1).send_text(btc_book_at(1)).close());
  // Serves both later connections: the one `late` opens and the one on which the feed of `a` and
  // `b` comes back.
  server.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(btc_book_at(2)).keep_open());
  auto a = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  auto b = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  for (auto* rx : {&a, &b}) {
    EXPECT_EQ(book_time(next(*rx)), 1u);
    EXPECT_EQ(text_of(next(*rx)), ob::kWebSocketClosed);
  }
  // Joining while the feed waits to reconnect would hold the newcomer back and hand it
  // nothing but someone else's close: it subscribes at once instead and starts with a book.
  auto late = ob::stream_l2book_with_options(Network::Mainnet, "BTC", std::nullopt);
  // The fresh feed takes over the key, while the old one keeps `a` and `b` and reconnects for them
  // after its pause.
  EXPECT_EQ(book_time(next(late)), 2u);
  for (auto* rx : {&a, &b}) EXPECT_EQ(book_time(next(*rx)), 2u);
  // The first connection, the newcomer's and the reconnect. The count rests on `late` being
  // requested during the 100 ms pause, since a feed that is connecting again would be joined.
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(BookOptions, CandidateStepsThatDivideTheGrouping) {
  struct Row {
    double ref, pg;
    std::optional<ob::L2BookOptions> want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // At 65000 the exponent is 4, so the candidate steps are 1, 2, 5, 10, 100 and 1000. A grouping
  // of 50 is divided by the first four, and the largest, 10, means 4 figures without a mantissa.
  // At 0.5 the exponent is -1, and 4 figures give 0.0001. A grouping of 0.1 at 65000 is below the
  // smallest step, so nothing fits, while 1.0000000005 is within the rounding tolerance of 1.
  const std::vector<Row> rows = {
      {65000, 1, ob::L2BookOptions{5, 1}},
      {65000, 2, ob::L2BookOptions{5, 2}},
      {65000, 5, ob::L2BookOptions{5, 5}},
      {65000, 10, ob::L2BookOptions{4, std::nullopt}},
      {65000, 50, ob::L2BookOptions{4, std::nullopt}},
      {65000, 1000, ob::L2BookOptions{2, std::nullopt}},
      {65000, 1.0000000005, ob::L2BookOptions{5, 1}},
      {0.5, 0.0001, ob::L2BookOptions{4, std::nullopt}},
      {65000, 0.1, std::nullopt},
      {0, 1, std::nullopt},
      {65000, nan, std::nullopt},
      {-1, 1, std::nullopt},
      {65000, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ob::l2book_options_for_pg(r.ref, r.pg), r.want) << r.ref << " " << r.pg;
}

TEST(BookView, LevelsMidAndSpread) {
  hl_wss_l2book::WsBook book;
  book.coin = "BTC";
  book.levels.resize(2);
  // Best levels come first, as map_book takes the front of each side as the best price: bids run
  // from 100 down to 51, asks from 101 up to 150. That gives a mid of 100.5 and a spread of 1.
  for (int i = 0; i < 50; ++i) {
    book.levels[0].push_back({std::to_string(100 - i), "1", 1});
    book.levels[1].push_back({std::to_string(101 + i), " 2 ", 1});
  }
  auto v = ob::map_book(book, 20);
  EXPECT_EQ(v.bids.size(), 20u);
  EXPECT_EQ(v.asks.size(), 20u);
  EXPECT_EQ(v.mid, 100.5);
  EXPECT_EQ(v.spread, 1.0);
  EXPECT_EQ(v.asks[0].second, 2.0);  // trimmed

  // An unreadable price turns into 0.0 and its level stays in the list. Cutting the book to one
  // side then removes the asks, and with them mid and spread.
  book.levels[0][0].px = "abc";
  book.levels.resize(1);
  v = ob::map_book(book, 20);
  EXPECT_EQ(v.bids[0].first, 0.0);
  EXPECT_TRUE(v.asks.empty());
  EXPECT_FALSE(v.mid);
  EXPECT_FALSE(v.spread);
  // With no sides at all, map_book must not index into levels.
  book.levels.clear();
  v = ob::map_book(book, 20);
  EXPECT_TRUE(v.bids.empty());
}

}  // namespace
