/*
 * Runs WebSocket text connections against a scripted local server and checks what the client
 * reports for frames, closes, limits and bad addresses. The connection interface works through
 * callbacks, so the helpers turn opening and receiving into blocking calls by way of a promise and
 * its future. Scripts are set by connection number before the client opens that connection,
 * counting from 0 for each server.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <hl_common/ws_text.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace ws = hl_common::ws;
using namespace std::chrono_literals;

// The callback borrows the local promise, so this must not return before the callback has run. A
// refused connection is recorded as a test failure and gives null, which callers check before
// going on.
std::unique_ptr<ws::TextConnection> open(const std::string& url, ws::TextOptions o = {}) {
  std::promise<ws::TextConnection::OpenResult> p;
  auto f = p.get_future();
  ws::TextConnection::open(url, o, [&p](ws::TextConnection::OpenResult r) { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  auto r = f.get();
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return nullptr;
  }
  return std::move(*r);
}

ws::TextReceive receive(ws::TextConnection& c) {
  std::promise<ws::TextReceive> p;
  auto f = p.get_future();
  c.receive([&p](ws::TextReceive r) { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

// The frame or the clean end a receive gave; "<error: …>" for an error.
std::optional<std::string> next_frame(ws::TextConnection& c) {
  auto r = receive(c);
  // Folding the error into the string makes a comparison with an expected frame fail and print the
  // reason.
  if (!r) return "<error: " + r.error().display() + ">";
  return *r;
}

TEST(WsText, TextFramesBothWaysAndTheEndsOfAConnection) {
  testkit::WsServer server;
  // The server holds its frames back until three messages have arrived, so by the time "one" is
  // read, "a", "b" and "c" are all on record.
  server.script(0,
                testkit::WsScript().wait_for_messages(3).send_binary("bin").send_text("one").send_text("two").close());
  server.script(1, testkit::WsScript().send_text("x").drop());
  auto c = open(server.url("/realtime?a=1"));
  ASSERT_TRUE(c);
  // Sends from several callers go out in the order they were asked for.
  std::promise<void> sent;
  c->send("a", nullptr);
  c->send("b", nullptr);
  c->send("c", [&](ws::TextSendResult r) {
    // A send or ping result holds a value when it failed, so false means success here, the reverse
    // of open and receive results.
    EXPECT_FALSE(r);
    sent.set_value();
  });
  sent.get_future().wait();
  std::promise<ws::TextSendResult> pinged;
  c->ping([&](ws::TextSendResult r) { pinged.set_value(std::move(r)); });
  EXPECT_FALSE(pinged.get_future().get());
  EXPECT_EQ(next_frame(*c), std::optional<std::string>("one"));  // the binary frame is skipped
  EXPECT_EQ(next_frame(*c), std::optional<std::string>("two"));
  EXPECT_EQ(next_frame(*c), std::optional<std::string>());  // close frame: a clean end
  EXPECT_EQ(server.texts(0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(server.target(0), "/realtime?a=1");

  auto d = open(server.url());
  ASSERT_TRUE(d);
  EXPECT_EQ(next_frame(*d), std::optional<std::string>("x"));
  EXPECT_EQ(next_frame(*d), std::optional<std::string>());  // end of stream: a clean end too
}

TEST(WsText, OverlappingClosesEndTheConnectionOnce) {
  testkit::WsServer server;
  auto c = open(server.url());
  ASSERT_TRUE(c);
  std::promise<ws::TextReceive> got;
  c->receive([&](ws::TextReceive r) { got.set_value(std::move(r)); });
  std::promise<void> first, second;
  // The second close is asked for without waiting for the first, and both callbacks must run.
  // Setting a promise twice throws, so neither callback may run twice.
  c->close(1s, [&] { first.set_value(); });
  c->close(1s, [&] { second.set_value(); });
  EXPECT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get_future().wait_for(10s), std::future_status::ready);  // the outstanding receive ended
  EXPECT_TRUE(server.wait_for_end(0));
}

TEST(WsText, LimitsEndTheConnectionWithAnError) {
  testkit::WsServer server;
  server.script(0, testkit::WsScript().send_text(std::string(4096, 'x')));
  server.script(1, testkit::WsScript().send_text("hi"));
  ws::TextOptions o;
  // The scripted frame has 4096 bytes, four times this limit, so the receive must give an error
  // instead of the text.
  o.max_frame_bytes = 1024;
  auto big = open(server.url(), o);
  ASSERT_TRUE(big);
  auto r = receive(*big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), hl_common::error::Error::Kind::Ws);

  ws::TextOptions idle;
  // "hi" arrives within the limit; the silence after it does not. The 200 ms lie far below the 10
  // s the receive helper waits, so the idle error comes first.
  idle.idle_limit = 200ms;
  auto quiet = open(server.url(), idle);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(next_frame(*quiet), std::optional<std::string>("hi"));
  r = receive(*quiet);  // then nothing at all
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause(), "no message received for 200 ms; connection presumed dead");
}

TEST(WsText, AddressesAreCheckedBeforeAnythingIsSent) {
  // One address each for a wrong scheme, a missing host and user information. The expected text
  // blames the URL itself, which tells a refusal by the check from a failed connection attempt.
  for (const char* url : {"http://127.0.0.1:1/x", "ws://", "ws://user@127.0.0.1:1/"}) {
    std::promise<ws::TextConnection::OpenResult> p;
    ws::TextConnection::open(url, {}, [&p](ws::TextConnection::OpenResult r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().cause()->starts_with(std::string("invalid WebSocket URL ") + url)) << r.error().display();
  }
}

}  // namespace
