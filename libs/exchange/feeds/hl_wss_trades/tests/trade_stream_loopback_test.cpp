// The trades stream end to end against a loopback WebSocket server: the exact subscribe
// message, batches in order, a bad batch that does not end the stream, other channels
// skipped, and the end without a close frame.
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_wss_trades/trade_stream.hpp>
#include <testkit/ws_server.hpp>

namespace {

using hl_common::Network;

TEST(TradeStreamLoopback, DeliversBatchesThenEnds) {
  testkit::WsServer server;
  const std::string good =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1.50","sz":"2","time":3,"hash":"0x1","tid":7,"users":["0xa","0xb"]},)"
      R"({"coin":"BTC","side":"A","px":"4","sz":"5","time":6,"tid":8}]})";
  // Nothing is sent until the subscribe message has arrived. Of the four texts the l2Book one must
  // give no item, so the client sees a batch, an error and an empty batch before the drop.
  server.set_default_script(testkit::WsScript()
                                .wait_for_messages(1)
                                .send_text(good)
                                .send_text(R"({"channel":"trades","data":[{"coin":"BTC"}]})")
                                .send_text(R"({"channel":"l2Book","data":{"coin":"BTC"}})")
                                .send_text(R"({"channel":"trades","data":[]})")
                                .drop());
  // The override has to be in place before subscribing. It is undone before the first assertion,
  // since a failing ASSERT returns at once and would leave it set for later tests.
  hl_common::set_endpoints(Network::Testnet, {"http://127.0.0.1:9", server.url()});
  auto stream = hl_wss_trades::subscribe_trades(Network::Testnet, "BTC");
  hl_common::reset_endpoints();
  ASSERT_TRUE(stream) << stream.error().display();

  auto first = stream->next();
  // Two layers are checked: the outer one is empty once the stream has ended, the inner one holds
  // a batch or an error.
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->size(), 2u);
  EXPECT_EQ((**first)[0].px, "1.50");
  EXPECT_TRUE((**first)[1].hash.empty());
  EXPECT_TRUE((**first)[1].users.empty());

  auto bad = stream->next();
  // The item exists but holds an error, and the stream can still be read.
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error().display(), "JSON 解析失败: missing field `side`");

  auto empty = stream->next();
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());

  auto closed = stream->next();
  // The drop itself arrives as one last error item.
  ASSERT_TRUE(closed && !*closed);
  EXPECT_EQ(closed->error().display(), "连接已关闭");
  // Asked twice to show that the end is lasting.
  EXPECT_FALSE(stream->next());
  EXPECT_FALSE(stream->next());

  // Waits for the message before indexing it.
  ASSERT_TRUE(server.wait_for_messages(0, 1));
  EXPECT_EQ(server.texts(0).at(0), R"({"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}})");
  std::move(*stream).shutdown();
}

}  // namespace
