/*
 * Runs a scripted WebSocket server against a blocking client over loopback, covering scripted
 * replies, a dropped connection and steps pushed while a connection is live. Connections are
 * addressed by index in order of arrival, from 0. Where the server's record could lag behind the
 * client, the test waits on the server before checking it.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <testkit/ws_server.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A blocking WebSocket client.
class WsTestClient {
 public:
  // Both calls throw on failure, so a constructed client has an open WebSocket.
  WsTestClient(std::uint16_t port, std::string path) : ws_(ioc_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1", path);
  }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

  // The next message, or the error that ended reading.
  std::pair<std::string, beast::error_code> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // The error_code overload does not throw, so tests can tell a close frame from a dropped
    // connection.
    ws_.read(buffer, ec);
    return {beast::buffers_to_string(buffer.data()), ec};
  }

  websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
};

TEST(WsServer, ScriptWaitsForSubscribeSendsFramesAndClosesWithCloseFrame) {
  testkit::WsServer server;
  // Set before the client connects, so connection 0 finds its script.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(R"({"channel":"trades"})")
                       .send_text(R"({"channel":"l2Book"})")
                       .close(4000, "going away"));
  WsTestClient client(server.port(), "/ws");
  ASSERT_TRUE(server.wait_for_connections(1));
  EXPECT_EQ(server.target(0), "/ws");

  client.send(R"({"method":"subscribe"})");
  EXPECT_EQ(client.read().first, R"({"channel":"trades"})");
  EXPECT_EQ(client.read().first, R"({"channel":"l2Book"})");
  // This read meets the close frame instead of a message. Beast answers it inside the read and
  // stores the code and text in reason().
  auto [rest, ec] = client.read();
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(client.ws().reason().code, 4000);
  EXPECT_EQ(client.ws().reason().reason, "going away");

  EXPECT_EQ(server.texts(0), std::vector<std::string>{R"({"method":"subscribe"})"});
  ASSERT_TRUE(server.wait_for_end(0));
  EXPECT_EQ(server.client_close_code(0), 4000);  // the client echoed the code
}

TEST(WsServer, DropEndsTheStreamWithoutCloseFrameAndLaterConnectionsGetTheirOwnScript) {
  testkit::WsServer server;
  server.script(0, testkit::WsScript().send_text("first").drop());
  // Connection 0 has its own script, so this one serves connection 1.
  server.set_default_script(testkit::WsScript().send_binary("second").keep_open());
  {
    WsTestClient client(server.port(), "/");
    EXPECT_EQ(client.read().first, "first");
    auto [rest, ec] = client.read();
    EXPECT_NE(ec, websocket::error::closed);
    // The TCP stream ended with no close frame, so the server has no client code either.
    EXPECT_EQ(ec, asio::error::eof);
  }
  ASSERT_TRUE(server.wait_for_end(0));
  EXPECT_FALSE(server.client_close_code(0).has_value());

  WsTestClient second(server.port(), "/info?x=1");
  auto [data, ec] = second.read();
  EXPECT_EQ(data, "second");
  EXPECT_TRUE(second.ws().got_binary());
  EXPECT_EQ(server.target(1), "/info?x=1");
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(WsServer, StepsPushedToALiveConnectionRunInOrder) {
  testkit::WsServer server;
  EXPECT_EQ(server.url(), "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws");
  // No connection 0 exists yet, so the push reports false.
  EXPECT_FALSE(server.send_text(0, "nobody here"));

  WsTestClient client(server.port(), "/ws");
  ASSERT_TRUE(server.wait_for_connections(1));
  EXPECT_TRUE(server.ping(0, "are you there"));
  EXPECT_TRUE(server.send_text(0, "pushed"));
  // The client answers the ping while reading the message that follows it.
  EXPECT_EQ(client.read().first, "pushed");

  client.send("a");
  client.send("b");
  // The pong left the client before "a" and "b", so once both have arrived the pong has too.
  ASSERT_TRUE(server.wait_for_messages(0, 2));
  EXPECT_EQ(server.texts(0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server.pongs(0), 1u);

  client.ws().close(websocket::close_reason(websocket::close_code::going_away));
  ASSERT_TRUE(server.wait_for_end(0));
  // going_away is 1001 on the wire.
  EXPECT_EQ(server.client_close_code(0), 1001);
  EXPECT_FALSE(server.send_text(0, "too late"));
}

}  // namespace
