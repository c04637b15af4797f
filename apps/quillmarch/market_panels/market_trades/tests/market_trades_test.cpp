/*
 * Runs the trades feed against a scripted local WebSocket server and checks the whole sequence of
 * messages and waits: a batch, a payload that is not a list, the loss of the connection, then a
 * batch over a second connection.
 */
#include <gtest/gtest.h>

#include <quillmarch/market_trades.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace mt = quillmarch::market_trades;

TEST(MarketTrades, BatchesFailuresAndReconnects) {
  testkit::WsServer server;
  const std::string batch =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1.5","sz":"2","time":3,"tid":7,"users":["0xa","0xb"]}]})";
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(batch)
                       .send_text(R"({"channel":"trades","data":{"not":"a list"}})")
                       .drop());
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(batch).keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  std::vector<mt::TradesMsg> got;
  std::vector<std::chrono::milliseconds> waits;
  mt::run_trades_feed(
      hl_common::Network::Mainnet, "BTC",
      [&](mt::TradesMsg m) {
        got.push_back(std::move(m));
        // False on the fifth message tells the feed that its receiver is gone, so the blocking
        // call returns there and a second wait is not recorded.
        return got.size() < 5;
      },
      [&](std::chrono::milliseconds d) { waits.push_back(d); });
  hl_common::reset_endpoints();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& m : got) EXPECT_EQ(m.coin, "BTC");
  ASSERT_TRUE(got[0].result);
  EXPECT_EQ(got[0].result->at(0).users, (std::vector<std::string>{"0xa", "0xb"}));
  EXPECT_FALSE(got[1].result);  // not a list: reported, the subscription stays open
  EXPECT_FALSE(got[2].result);  // the transport's end
  // The dropped connection yields two messages: first the transport's error, then this end of the
  // subscription, after which the feed waits.
  EXPECT_EQ(got[3].result.error(), "WebSocket closed");
  EXPECT_TRUE(got[4].result);  // a new subscription after 2 s
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
}

}  // namespace
