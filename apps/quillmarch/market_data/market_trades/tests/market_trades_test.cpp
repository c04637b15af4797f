/*
 * Runs mt::stream_trades against a scripted WebSocket server on the loopback and then against an
 * address that cannot be opened. Each test changes the process-wide endpoints and feed timing
 * before it starts a feed and resets both at the end.
 */
#include <gtest/gtest.h>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_trades.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace mt = quillmarch::market_trades;

TEST(MarketTrades, BatchesFailuresAndReconnects) {
  testkit::WsServer server;
  const std::string batch =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1.5","sz":"2","time":3,"tid":7,"users":["0xa","0xb"]}]})";
  // Connection 0 accounts for got[0] to got[3]: the batch, the message whose data is no list, and
  // two messages for the abrupt drop. Connection 1 then supplies got[4].
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(batch)
                       .send_text(R"({"channel":"trades","data":{"not":"a list"}})")
                       .drop());
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(batch).keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  // Starts from the current timing so that only the two fields set here differ from it.
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.reconnect = std::chrono::milliseconds(50);
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  std::vector<mt::TradesMsg> got;
  {
    // rx lives only in this block. Leaving it drops the receiver, which is what ends connection 1
    // below.
    auto rx = mt::stream_trades(hl_common::Network::Mainnet, "BTC");
    while (got.size() < 5) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      // An empty outer optional means the 10 s ran out. ASSERT stops here because the next line
      // dereferences both optionals.
      ASSERT_TRUE(m && *m);
      got.push_back(std::move(**m));
    }
  }
  // The receiver went while the market was quiet: the feed closes its subscription anyway.
  EXPECT_TRUE(server.wait_for_end(1, std::chrono::seconds(2)));
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& m : got) EXPECT_EQ(m.coin, "BTC");
  ASSERT_TRUE(got[0].result);
  EXPECT_EQ(got[0].result->at(0).users, (std::vector<std::string>{"0xa", "0xb"}));
  EXPECT_FALSE(got[1].result);  // not a list: reported, the subscription stays open
  EXPECT_FALSE(got[2].result);  // the transport's end
  EXPECT_EQ(got[3].result.error(), "WebSocket closed");
  EXPECT_TRUE(got[4].result);  // a new subscription after the pause
}

TEST(MarketTrades, AFailedOpenIsReportedAndRetried) {
  // Nothing listens on port 1: every attempt fails and is reported, one per reconnect delay.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.reconnect = std::chrono::milliseconds(50);
  quillmarch::feed_runtime::set_feed_timing(timing);
  {
    auto rx = mt::stream_trades(hl_common::Network::Mainnet, "ETH");
    // The second round is what shows a retry: the first failure alone would also come from a feed
    // that gave up.
    for (int i = 0; i < 2; ++i) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m && *m);
      EXPECT_EQ((*m)->coin, "ETH");
      EXPECT_FALSE((*m)->result);
    }
  }
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}

}  // namespace
