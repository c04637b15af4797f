/*
 * Runs the WebSocket client against servers on the loopback address and checks what it sends, what
 * it hands over and how each feed ends. In most tests a scripted testkit server answers by
 * connection number, counted from 0 in the order the client connects; where exact bytes, a stall
 * or a TCP reset matter, a RawServer on bare sockets takes its place. A feed yields data or error
 * items, then one final error item, then nothing. Endpoints and timing are settings of the whole
 * process, so the fixture sets the address before each test and resets both afterwards.
 */
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_subscription.hpp>
#include <json_io/parse.hpp>
#include <log_sink/log_sink.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
using hl_common::error::Error;
using json_io::JsonValue;
namespace ws = hl_common::ws;

// Malformed text makes value() throw, so a mistyped literal cannot pass unnoticed. The constant
// kTradesSub is built by it before main runs, where a throw would end the whole program.
JsonValue jv(std::string_view text) { return JsonValue(json_io::parse_value(text).value()); }

// Flattens the three states of an item into one string: an empty optional is the end of the feed,
// an error shows its debug form, and data shows its compact JSON. Tests can then compare whole
// feeds as lists of strings.
std::string debug(const std::optional<ws::DataItem>& item) {
  if (!item) return "none";
  if (!*item) return (*item).error().debug();
  return (*item)->to_compact();
}

// The server is a member, so it outlives every subscription made in a test body: the body's locals
// go first, then TearDown runs, then the server is destroyed.
class WsClient : public ::testing::Test {
 protected:
  void SetUp() override { point_at(server.url()); }
  // Without the reset, an idle limit of 100 ms set by one test would cut off the slower feeds of
  // the next one, and the address would still name a server that is gone.
  void TearDown() override {
    hl_common::reset_endpoints();
    ws::reset_ws_timing();
  }
  // Static and callable again at any time, so a test can switch to another address halfway
  // through. A subscription that is already open keeps its connection.
  static void point_at(std::string url) {
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", std::move(url)});
  }
  // Every item until the end, as debug texts; the end itself is checked three times.
  static std::vector<std::string> drain(ws::WsSubscription& sub) {
    std::vector<std::string> out;
    for (;;) {
      // An error item does not stop the loop. Errors are collected like data, and only an empty
      // optional ends the drain, so a feed that never finishes would block here.
      auto item = sub.next_data();
      if (!item) break;
      out.push_back(debug(item));
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sub.next_data().has_value());
    return out;
  }
  testkit::WsServer server;
};

// The message is sent as it is, and the channel to listen to is a separate argument. Tests may
// therefore pair it with "post": the scripted server answers by its script, not by what was asked.
const JsonValue kTradesSub = jv(R"({"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}})");

// An empty list is refused before the network is touched. The count of zero connections shows that
// the error does not come from a failed attempt.
TEST_F(WsClient, EmptyListFailsBeforeConnecting) {
  auto sub = ws::ws_subscribe_many(Network::Mainnet, std::span<const JsonValue>{}, "trades");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().debug(), R"(Protocol("WebSocket subscription list must not be empty"))");
  auto env = ws::ws_subscribe_envelopes(Network::Mainnet, {});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().kind(), Error::Kind::Protocol);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(WsClient, ConnectionFailuresAreWs) {
  // The last one speaks TLS to a plain server: the TLS handshake fails.
  std::string tls_to_plain = "wss://" + server.url().substr(5);
  // Four different causes, a port with no listener, a foreign scheme, an empty host and a failed
  // TLS handshake, must come out as the same kind of error, so a caller needs one branch for all
  // of them.
  for (std::string url : {std::string("ws://127.0.0.1:1/ws"), std::string("http://127.0.0.1/ws"),
                          std::string("ws:///ws"), tls_to_plain}) {
    point_at(url);
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_FALSE(sub) << url;
    EXPECT_EQ(sub.error().kind(), Error::Kind::Ws) << url;
  }
}

TEST_F(WsClient, EndpointAddressesAreTakenApartOrRefusedWithTheirFault) {
  const std::string authority = server.url().substr(5, server.url().size() - 8);  // 127.0.0.1:PORT
  struct Row {
    std::string url;
    std::string outcome;  // the request target the server saw, or the error's text
  };
  const std::vector<Row> rows = {
      {"ws://" + authority + "/ws?x=1&y=%20#frag", "/ws?x=1&y=%20"},
      {"ws://" + authority + "?x", "/?x"},
      {"ws://" + authority, "/"},
      {"wss:/" + authority, "scheme must be ws or wss"},
      {"WS://" + authority + "/ws", "scheme must be ws or wss"},
      {"ws://user@" + authority + "/ws", "user information is not allowed"},
      {"ws://[::1/ws", "unclosed IPv6 address"},
      {"ws://[::1]x:80/ws", "unexpected text after the host"},
      {"ws://127.0.0.1:8x/ws", "invalid port"},
      {"ws://:80/ws", "missing host"},
      {"ws://a:b:80/ws", "invalid URL: invalid authority"},
  };
  // Counts successful rows only and doubles as the server's connection index. A refused address
  // must not reach the server, so it must not advance the count either.
  std::size_t connections = 0;
  for (const auto& row : rows) {
    point_at(row.url);
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    if (row.outcome.starts_with("/")) {
      ASSERT_TRUE(sub) << row.url << ": " << sub.error().debug();
      // Waiting for the subscribe message makes sure that the server has finished the handshake
      // and knows the target before it is asked for it.
      ASSERT_TRUE(server.wait_for_messages(connections, 1)) << row.url;
      EXPECT_EQ(server.target(connections++), row.outcome) << row.url;
      continue;
    }
    ASSERT_FALSE(sub) << row.url;
    // The error repeats the address in full before naming its fault, so a wrong setting can be
    // recognised from the message alone.
    EXPECT_EQ(sub.error().debug(), "Ws(\"invalid WebSocket URL " + row.url + ": " + row.outcome + "\")");
  }
  EXPECT_EQ(server.connection_count(), connections);
}

TEST_F(WsClient, OpeningIsBoundedByTheIdleLimit) {
  // A listener that never accepts: the TCP connection completes, the handshake never does.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free one and getsockname reads it back for the
  // address below. The kernel completes TCP connections for a listening socket by itself, which is
  // why connecting succeeds although accept is never called.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  point_at("ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ws");
  // The first value is the ping interval and the second the idle limit. The message checked below
  // names 100 ms, so the second one bounds the opening.
  ws::set_ws_timing({20ms, 100ms});
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ::close(fd);
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().debug(), R"(Ws("WebSocket connection not established within 100 ms"))");
}

// Two subscribe messages go out on one connection, but a single channel is delivered. Everything
// else the server sends must vanish without an item, except text that is not valid JSON, which
// cannot be assigned to a channel and is reported.
TEST_F(WsClient, SendsMessagesUnchangedAndDeliversTheChannelInOrder) {
  // Of the twelve data frames five give items. The other seven are dropped: the acknowledgement,
  // the pong, two foreign channels, the error channel, a trades frame without data, and a binary
  // frame even though its channel matches. The server waits for both messages first, so that the
  // recorded texts are complete.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(2)
                       .send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})")
                       .send_text(R"({"channel":"pong"})")
                       .send_text(R"({"channel":"trades","data":[{"n":1}]})")
                       .send_text(R"({"channel":"l2Book","data":{"coin":"BTC"}})")
                       .send_text(R"({"channel":"trades"})")
                       .send_text("not json")
                       .send_binary(R"({"channel":"trades","data":"binary"})")
                       .ping("hi")
                       .pause(100ms)
                       .send_text(R"({"channel":"error","data":"Invalid subscription"})")
                       .send_text(R"({"data":1,"channel":"trades"})")
                       .send_text(R"({"channel":"tradesX","data":0})")
                       .send_text(R"({"channel":"trades","data":{"b":2,"a":[1.5,-3,"é\n"]}})")
                       .send_text(R"({"channel":"trades","data":{"oid":1,"oid":2}})")
                       .close(1000, "bye"));
  const JsonValue second = jv(R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"ETH","nSigFigs":5}})");
  auto sub = ws::ws_subscribe_many(Network::Mainnet, {kTradesSub, second}, "trades");
  ASSERT_TRUE(sub) << sub.error().debug();
  // The columns point into the whole frame. In "not json" the second letter already rules out
  // null, hence column 2. Column 42 is the colon after the repeated "oid".
  EXPECT_EQ(drain(*sub), (std::vector<std::string>{
                             R"([{"n":1}])",
                             R"(Json("expected ident at line 1 column 2"))",
                             "1",
                             R"({"b":2,"a":[1.5,-3,"é\n"]})",
                             // A tree keeps one of the two: the record read from it could not
                             // refuse the repeat, so the frame is refused.
                             R"(Json("duplicate field `oid` at line 1 column 42"))",
                             // A normal close is the plain end of the feed.
                             "Closed",
                         }));
  // Compares the sent texts character for character: the messages keep their list order and each
  // one the key order it was built with.
  EXPECT_EQ(server.texts(0), (std::vector<std::string>{kTradesSub.to_compact(), second.to_compact()}));
  EXPECT_EQ(server.texts(0)[1], R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"ETH","nSigFigs":5}})");
  // The ping in the middle of the data is answered once and gives the consumer no item. The pause
  // that follows it in the script leaves time for the answer before the close.
  EXPECT_EQ(server.pongs(0), 1u);
}

// Records read straight from the data's text agree with those read from its tree: an escaped
// channel name, an object of many keys (read through the tree), a repeated key inside the data
// (the whole frame is refused), and a record that does not read (the message has no position).
TEST_F(WsClient, TypedItemsReadFromTheTextAsFromTheTree) {
  std::string many = R"({"channel":"post","data":{"id":3,"response":{"type":"info","payload":{)";
  // Adds the keys k0 to k99, with a comma before each one but the first. The four braces added
  // afterwards close payload, response, data and the frame.
  for (int i = 0; i < 100; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}}}}";
  server.script(
      0, testkit::WsScript()
             .wait_for_messages(1)
             .send_text(R"({"data":{"id":1,"response":{"type":"info","payload":"x"}},"ch\u0061nnel":"p\u006fst"})")
             .send_text(many)
             .send_text(R"({"channel":"post","data":{"id":4,"response":{"type":"info","payload":{"a":1,"a":2}}}})")
             .send_text(R"({"channel":"post","data":{"id":5,"response":{"payload":1}}})")
             .send_text(R"({"channel":"post","data":{"id":6,"response":{"type":"info","payload":[1.5e2]}}})")
             .drop());
  // In the first scripted frame the data comes before the channel, and both the key and the name
  // are escaped, so the names have to be decoded before they are compared.
  auto sub = ws::ws_subscribe_typed<ws::WsPostData>(Network::Mainnet, kTradesSub, "post");
  ASSERT_TRUE(sub) << sub.error().debug();
  std::vector<std::string> got;
  // Failed records are pushed as their error text and the loop goes on, which is how the test
  // shows that a bad frame does not end the feed.
  while (auto item = sub->next())
    got.push_back(*item ? std::to_string((*item)->id) + " " + (*item)->response.payload.to_compact()
                        : item->error().debug());
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], R"(1 "x")");
  EXPECT_TRUE(got[1].starts_with(R"(3 {"k0":0,"k1":1,)")) << got[1];
  EXPECT_EQ(got[2], R"(Json("duplicate field `a` at line 1 column 80"))");
  EXPECT_EQ(got[3], R"(Json("missing field `type`"))");
  // The number 1.5e2 is written out again as 150.0: the value is kept, not its spelling.
  EXPECT_EQ(got[4], "6 [150.0]");
  EXPECT_EQ(got[5], "Closed");
}

// The text of an item read is handed back and filled again for a later one: each item, long
// or short after a long one, carries its own text only, on the typed and the untyped path.
TEST_F(WsClient, ReusedTextsCarryOnlyTheirOwnItem) {
  // The sizes go long, one, medium, empty, long, so each text shorter than its predecessor would
  // show leftovers. Each id also has its own letter, from 'b' for 1 to 'f' for 5, so remains of
  // another item can be told apart.
  const std::vector<std::pair<int, std::size_t>> items{{1, 3000}, {2, 1}, {3, 700}, {4, 0}, {5, 2999}};
  auto frame = [](int id, std::size_t n) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(id) + R"(,"response":{"type":"info","payload":")" +
           std::string(n, static_cast<char>('a' + id)) + R"("}}})";
  };
  auto expected = [](int id, std::size_t n) {
    return std::to_string(id) + " \"" + std::string(n, static_cast<char>('a' + id)) + "\"";
  };
  // Both connections get their script before any is opened: connection 0 is read by the typed
  // subscription, connection 1 by the untyped one.
  for (int conn = 0; conn < 2; ++conn) {
    testkit::WsScript script;
    script.wait_for_messages(1);
    for (auto [id, n] : items) script.send_text(frame(id, n));
    server.script(conn, script.drop());
  }
  std::vector<std::string> want;
  for (auto [id, n] : items) want.push_back(expected(id, n));

  auto typed = ws::ws_subscribe_typed<ws::WsPostData>(Network::Mainnet, kTradesSub, "post");
  ASSERT_TRUE(typed) << typed.error().debug();
  std::vector<std::string> got;
  // Errors are passed over, so the final "Closed" does not appear in the list and five items
  // remain to compare.
  while (auto item = typed->next())
    if (*item) got.push_back(std::to_string((*item)->id) + " " + (*item)->response.payload.to_compact());
  EXPECT_EQ(got, want);

  auto data = ws::ws_subscribe(Network::Mainnet, kTradesSub, "post");
  ASSERT_TRUE(data) << data.error().debug();
  got.clear();
  while (auto item = data->next_data()) {
    if (!*item) continue;
    // The untyped feed hands over a tree. Reading the record from it here makes the two lists
    // comparable item by item.
    auto rec = json_io::from_value<ws::WsPostData>((*item)->get());
    ASSERT_TRUE(rec) << rec.error().message;
    got.push_back(std::to_string(rec->id) + " " + rec->response.payload.to_compact());
  }
  EXPECT_EQ(got, want);
}

TEST_F(WsClient, EnvelopesCarryEveryDataChannelIncludingErrors) {
  // Of the eight frames four give items. The acknowledgement, the pong, the frame with an empty
  // channel name and the one without data are dropped. The error channel is delivered here, unlike
  // on a feed for one channel, because the caller sees the channel name and can tell it apart.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(R"({"channel":"subscriptionResponse","data":{}})")
                       .send_text(R"({"channel":"pong","data":{}})")
                       .send_text(R"({"channel":"","data":1})")
                       .send_text(R"({"channel":"userFills","data":{"user":"0xa"}})")
                       .send_text("{")
                       .send_text(R"({"channel":"error","data":"Invalid subscription"})")
                       .send_text(R"({"channel":"orderUpdates"})")
                       .send_text(R"({"channel":"orderUpdates","data":[]})")
                       .drop());
  std::vector<JsonValue> msgs{kTradesSub};
  auto sub = ws::ws_subscribe_envelopes(Network::Mainnet, msgs);
  ASSERT_TRUE(sub) << sub.error().debug();
  std::vector<std::string> got;
  while (auto item = sub->next()) {
    got.push_back(*item ? (*item)->channel + " " + (*item)->data.to_compact() : item->error().debug());
  }
  // The loop has already seen the end once. Asking again must give the end again rather than wait.
  EXPECT_FALSE(sub->next().has_value());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], R"(userFills {"user":"0xa"})");
  EXPECT_TRUE(got[1].starts_with("Json(")) << got[1];
  EXPECT_EQ(got[2], R"(error "Invalid subscription")");
  EXPECT_EQ(got[3], "orderUpdates []");
  EXPECT_EQ(got[4], "Closed");
}

// A WebSocket server written on bare sockets, so that it can end the connection with a TCP
// reset: the client then sees a socket error rather than an orderly end.
// A hand-made server: after the handshake it writes `bytes` as they are, reads the subscribe
// message, then stays silent until the client closes or `hold` passes, and resets the
// connection.
class RawServer {
 public:
  // One unmasked text frame of a short text.
  static std::string text_frame(const std::string& text) {
    // The byte 0x81 marks a final text frame. The length fits the second byte only up to 125,
    // since 126 and 127 announce longer length fields. The 29 characters of
    // {"channel":"trades","data":1} give the length byte 0x1d.
    return std::string("\x81") + static_cast<char>(text.size()) + text;
  }
  // The socket is already listening when the constructor returns, so a client may connect before
  // the thread reaches accept. The thread starts last because serve uses the listening socket and
  // the hold time.
  explicit RawServer(std::string bytes, std::chrono::milliseconds hold = 200ms) : hold_(hold) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(lfd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, b = std::move(bytes)] { serve(b); });
  }
  // Joining comes before closing, as serve still accepts on the listening socket. The join waits
  // for the one client, so a client must connect during the server's life. Tests declare the
  // server before the subscription: the subscription is then destroyed first, its socket closes,
  // and serve returns without waiting out the hold time.
  ~RawServer() {
    thread_.join();
    ::close(lfd_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

 private:
  // Serves exactly one connection and returns. A test that needs a second one makes another
  // RawServer.
  void serve(const std::string& bytes) {
    int fd = ::accept(lfd_, nullptr, nullptr);
    std::string req;
    char buf[4096];
    // The request may arrive in several pieces, so reading goes on until the blank line that ends
    // the HTTP headers.
    while (req.find("\r\n\r\n") == std::string::npos) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // The header name with its colon and space is 19 characters long, hence the offset. The accept
    // value is the SHA-1 digest of the client's key joined with the protocol's fixed GUID, in
    // base64; with any other value the client would refuse the upgrade.
    auto k = req.find("Sec-WebSocket-Key: ");
    std::string key = req.substr(k + 19, req.find("\r\n", k) - k - 19) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // A digest of 20 bytes becomes 28 base64 characters and a terminating zero, which fits the
    // buffer and lets it be read as a C string below.
    unsigned char b64[64];
    EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
    std::string resp =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        std::string(reinterpret_cast<char*>(b64)) + "\r\n\r\n";
    // The frames go out in the same write as the handshake reply. The client may thus receive them
    // along with the reply, even before it has sent its subscribe message.
    resp += bytes;
    (void)!::write(fd, resp.data(), resp.size());
    ::read(fd, buf, sizeof buf);  // the subscribe message
    // The end time is fixed once and the time left is worked out again on each turn, so pings from
    // the client cannot stretch the hold.
    const auto until = std::chrono::steady_clock::now() + hold_;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Whatever the client sends is read and thrown away: no pong and no close frame ever goes
      // back. A result of zero or less means that the client has closed.
      if (::read(fd, buf, sizeof buf) <= 0) break;  // the client went away
    }
    // Lingering switched on with a time of zero makes close send a reset and discard unsent data.
    // The hold before it gives the client time to take the bytes already written.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
  }
  // How long the server stays silent before the reset. Tests for prompt endings set it well above
  // their own limits, so a client that waits for the peer fails the test.
  std::chrono::milliseconds hold_;
  int lfd_ = -1;
  std::uint16_t port_ = 0;
  // Started at the end of the constructor and joined in the destructor, so it never runs without
  // the fields it reads.
  std::thread thread_;
};

TEST_F(WsClient, EachWayOfEndingGivesOneFinalItemThenNothing) {
  // The flag close_frame says whether the server should see a close code coming back from the
  // client.
  struct Case {
    const char* name;
    testkit::WsScript script;
    const char* last;
    bool close_frame;
  };
  // Code 1000 and a close frame without a code count as a normal end and give "Closed", as does a
  // stream that just stops. Any other code, here 4000, becomes a protocol error that names the
  // code and the reason.
  std::vector<Case> cases = {
      {"close frame",
       testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"trades","data":1})").close(4000, "going away"),
       R"x(Protocol("WebSocket closed by server (code 4000, reason: going away)"))x", true},
      {"end of stream", testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"trades","data":1})").drop(),
       "Closed", false},
      {"normal close frame",
       testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"trades","data":1})").close(1000, "bye"),
       "Closed", true},
      {"close frame without a status code",
       testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"trades","data":1})").close(0, ""), "Closed",
       true},
  };
  // One connection is opened per turn, so the case index is also the server's connection number.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server.script(i, cases[i].script);
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_TRUE(sub) << cases[i].name;
    EXPECT_EQ(drain(*sub), (std::vector<std::string>{"1", cases[i].last})) << cases[i].name;
    // The connection has to be over before its close code is asked for, or the echo might not have
    // been recorded yet.
    EXPECT_TRUE(server.wait_for_end(i));
    EXPECT_EQ(server.client_close_code(i).has_value(), cases[i].close_frame) << "only a server close frame is echoed";
  }

  // After its 200 ms of silence the raw server resets the connection. A reset is a socket error,
  // so the last item is a Ws error and not "Closed".
  RawServer raw(RawServer::text_frame(R"({"channel":"trades","data":1})"));
  point_at(raw.url());
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub) << sub.error().debug();
  auto items = drain(*sub);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "1");
  // Only the start is compared, as the rest comes from the system's own error text.
  EXPECT_TRUE(items[1].starts_with("Ws(")) << items[1];
}

// Frames that arrive together are read together and handed over in batches; what a read has
// taken reaches the consumer before the read waits for the peer again, blocking and waiting by
// callback alike. Here the burst ends in a frame cut short, so the read after the last whole
// frame waits for a peer that sends nothing more. The frames' sizes cross the read-ahead's
// block so that frames are split between receive calls too.
TEST_F(WsClient, FramesReadTogetherReachTheConsumerBeforeTheReadWaitsForMore) {
  // Builds the three length forms: one byte up to 125, the marker 126 with two bytes up to 65535,
  // and the marker 127 with eight bytes above that, high byte first. For i = 3 the payload is
  // 40031 bytes long, so the header is 81 7e 9c 5f.
  auto frame = [](const std::string& text) {
    std::string head = "\x81";
    if (text.size() < 126) {
      head += static_cast<char>(text.size());
    } else if (text.size() < 65536) {
      head += '\x7e';
      head += static_cast<char>(text.size() >> 8);
      head += static_cast<char>(text.size() & 0xff);
    } else {
      head += '\x7f';
      for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((text.size() >> shift) & 0xff);
    }
    return head + text;
  };
  std::vector<std::string> expected;
  std::string burst;
  for (int i = 0; i < 70; ++i) {
    // Most items grow by 13 characters per step; every seventh has 40,000 and another every
    // seventh 70,000, so all three length forms occur and small frames lie between large ones. The
    // leading number makes each item unique, so a lost or swapped one is noticed.
    const std::size_t pad = i % 7 == 3 ? 40'000 : i % 7 == 5 ? 70'000 : static_cast<std::size_t>(i * 13);
    const std::string data = "\"" + std::to_string(i) + std::string(pad, 'x') + "\"";
    burst += frame(R"({"channel":"trades","data":)" + data + "}");
    if (i % 10 == 4) burst += frame(R"({"channel":"l2Book","data":0})");  // not for this consumer
    expected.push_back(data);
  }
  // The cut frame is 20 bytes long: two of header, which announce 45 bytes, and the first 18 of
  // those.
  burst += frame(R"({"channel":"trades","data":"never completed"})").substr(0, 20);

  for (const bool by_callback : {false, true}) {
    SCOPED_TRACE(by_callback ? "callback" : "blocking");
    // A new server for each way of waiting, since one RawServer takes a single client. The long
    // hold keeps the peer silent but connected for the whole run.
    RawServer raw(burst, 30s);
    point_at(raw.url());
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_TRUE(sub) << sub.error().debug();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Two layers with different meanings: the outer optional is empty when the time limit
      // passed, the inner one when the feed has ended.
      std::optional<std::optional<ws::DataItem>> item;
      if (by_callback) {
        // The callback refers to this local promise. That holds because get() below waits for the
        // callback before the promise goes out of scope.
        std::promise<std::optional<std::optional<ws::DataItem>>> got;
        sub->async_next_data_for(10s,
                                 [&got](std::optional<std::optional<ws::DataItem>> r) { got.set_value(std::move(r)); });
        item = got.get_future().get();
      } else {
        item = sub->next_data_for(10s);
      }
      ASSERT_TRUE(item) << i << ": not handed over while the read waits";
      ASSERT_EQ(debug(*item), expected[i]) << i;
    }
    // The server is still connected, so an unfinished frame is neither data nor an error yet: the
    // limit simply expires.
    EXPECT_FALSE(sub->next_data_for(100ms)) << "the cut frame gives nothing";
  }
}

// A peer that sends its close frame and then keeps the socket open does not hold the final
// item back: the client ends the connection itself.
TEST_F(WsClient, ACloseFrameEndsTheFeedAtOnceWhileThePeerKeepsTheSocket) {
  const std::string item = RawServer::text_frame(R"({"channel":"trades","data":1})");
  // In the frames, 0x88 marks a close frame, followed by the payload length and the code, high
  // byte first: 03 e8 is 1000 and 0f a0 is 4000. The lengths are passed to std::string because the
  // last frame contains a zero byte, where a C string would end.
  struct Case {
    std::string frame;
    const char* last;
  } cases[] = {
      {std::string("\x88\x02\x03\xe8", 4), "Closed"},
      {std::string("\x88\x06\x0f\xa0gone", 8), R"x(Protocol("WebSocket closed by server (code 4000, reason: gone)"))x"},
      {std::string("\x88\x00", 2), "Closed"},
  };
  for (const auto& c : cases) {
    RawServer raw(item + c.frame, 20s);
    point_at(raw.url());
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_TRUE(sub) << sub.error().debug();
    // Five seconds is generous for a client that acts by itself but far below the peer's 20
    // seconds, so a client that waited for the peer would run into the limit.
    auto first = sub->next_data_for(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(debug(*first), "1");
    auto last = sub->next_data_for(5s);
    ASSERT_TRUE(last) << c.last << ": still waiting after 5 s";
    EXPECT_EQ(debug(*last), c.last);
    auto end = sub->next_data_for(5s);
    // The outer value must be present: the end is reported at once and is not a limit running out.
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
  }

  // The same for a request over the socket.
  RawServer raw(std::string("\x88\x02\x03\xe8", 4), 20s);
  point_at(raw.url());
  const auto t0 = std::chrono::steady_clock::now();
  // The close frame follows the handshake directly, so the request ends without any reply. It
  // reports the same "Closed" as a feed, instead of waiting for its own deadline.
  auto closed = ws::ws_post_info_payload(Network::Mainnet, jv(R"({"type":"meta"})"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().debug(), "Closed");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "a hang, not a bounded wait";
}

TEST_F(WsClient, MessagesInSeveralFramesArriveWholeAroundControlFrames) {
  // One unmasked frame: `head` is the first byte (FIN bit and opcode).
  auto frame = [](char head, const std::string& payload) {
    std::string out(1, head);
    // Lengths up to 65535 are enough here, since the longest message has 3,030 bytes.
    if (payload.size() < 126) {
      out += static_cast<char>(payload.size());
    } else {
      out += '\x7e';
      out += static_cast<char>((payload.size() >> 8) & 0xff);
      out += static_cast<char>(payload.size() & 0xff);
    }
    return out + payload;
  };
  // The second message is cut into 28 bytes, which is everything up to and including the opening
  // quote, then 2,000 letters, then the last 1,000 with the closing quote and brace. A part that
  // is lost or put in twice changes the length compared below.
  const std::string long_part(3'000, 'x');
  const std::string first = R"({"channel":"trades","data":"ab"})";
  const std::string second = R"({"channel":"trades","data":")" + long_part + R"("})";
  const std::string third = R"({"channel":"trades","data":3})";
  // A message in two parts with a ping between them; one in three parts, the middle one
  // larger than the stream's read buffer, with a pong between; one in a single frame.
  const std::string bytes = frame('\x01', first.substr(0, 20)) + frame('\x89', "p") + frame('\x80', first.substr(20)) +
                            frame('\x01', second.substr(0, 28)) + frame('\x00', second.substr(28, 2'000)) +
                            frame('\x8a', "") + frame('\x80', second.substr(2'028)) + frame('\x81', third) +
                            std::string("\x88\x02\x03\xe8", 4);
  RawServer raw(bytes, 20s);
  point_at(raw.url());
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub) << sub.error().debug();
  std::vector<std::string> got;
  // Four items are expected for eight data and control frames and one close: three messages and
  // the final item. The ping and the pong between the parts must not end a message or give an item
  // of their own.
  for (int i = 0; i < 4; ++i) {
    auto item = sub->next_data_for(5s);
    ASSERT_TRUE(item) << "still waiting after 5 s for item " << i;
    got.push_back(debug(*item));
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"("ab")", "\"" + long_part + "\"", "3", "Closed"}));
}

TEST_F(WsClient, AFrameThatStopsHalfWayEndsTheFeedWithinTheIdleLimit) {
  // A text frame header announcing `length` bytes, one byte of it, then silence: too large a
  // frame makes the stream start its close handshake, which the silent peer never answers; a
  // smaller one leaves the read waiting. Either way the idle limit ends the feed, not the peer.
  // The limit also bounds the connection's set-up, so it is long enough for a loaded machine.
  auto stalled = [](std::uint64_t length) {
    // Uses the eight-byte length form for every size, so one helper can announce anything from 1
    // MiB to 2^62 bytes.
    std::string bytes = "\x81\x7f";
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
    return bytes + "{";
  };
  ws::set_ws_timing({50ms, 1000ms});
  // The sizes are 20 MiB, 2^62 bytes and 1 MiB. The last is a size that the client does accept:
  // the next test has slightly larger frames delivered.
  for (std::uint64_t length : {std::uint64_t{20} << 20, std::uint64_t{1} << 62, std::uint64_t{1} << 20}) {
    RawServer raw(stalled(length), 20s);
    point_at(raw.url());
    auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_TRUE(sub) << sub.error().debug();
    // The limit here lies between the idle limit of one second and the server's hold of 20
    // seconds, so the item can only arrive in time if the idle limit ended the feed.
    auto last = sub->next_data_for(5s);
    ASSERT_TRUE(last) << length << ": still waiting after 5 s";
    EXPECT_TRUE(debug(*last).starts_with("Ws(")) << length << " " << debug(*last);
    // If the end were not ready, the outer optional would be empty and value() would throw, which
    // fails the test too.
    EXPECT_FALSE(sub->next_data_for(5s).value().has_value()) << length;
  }
}

// Counts how many sends the server could not complete while nobody takes items, then takes them
// all. The queue thus has to be limited by size, and the limit must hold frames back rather than
// drop them.
TEST_F(WsClient, LargeFramesWaitInTheSocketOnceTheQueueHoldsItsBytes) {
  constexpr int kFrames = 96;
  const std::string big = R"({"channel":"trades","data":")" + std::string(1 << 20, 'x') + R"("})";
  testkit::WsScript script;
  script.wait_for_messages(1);
  for (int i = 0; i < kFrames; ++i) script.send_text(big);
  server.script(0, script);
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub);
  // Nothing is taken until the server's sending stalls: the queue holds its byte capacity,
  // the socket buffers a few frames more, and the rest waits at the server.
  std::size_t left = kFrames;
  // Samples the remaining steps every 50 ms and stops after six equal readings in a row, which is
  // 300 ms without progress. The bound of 200 samples ends the loop after about ten seconds in any
  // case.
  for (int quiet = 0, i = 0; quiet < 6 && i < 200; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto now = server.steps_left(0);
    quiet = now == left ? quiet + 1 : 0;
    left = now;
  }
  EXPECT_GT(left, 0u) << "every frame left the server: the queue is not bounded by bytes";
  // Once the consumer takes items, reading resumes and every frame held back must still come
  // through at its full length of 1,048,576 characters.
  for (int i = 0; i < kFrames; ++i) {
    auto item = sub->next_data_for(10s);
    ASSERT_TRUE(item && *item && **item) << i;
    ASSERT_EQ((**item)->get().as_string().size(), std::size_t{1} << 20) << i;
    // A copy of the data shares nothing with the frame's parse.
    const ws::DataItem copy = **item;
    // A default storage_ptr stands for the default memory resource. The copy using it means that
    // its memory does not belong to the frame it was parsed from and stays valid when that frame
    // is freed.
    EXPECT_EQ(copy->get().storage().get(), boost::json::storage_ptr().get());
  }
}

TEST_F(WsClient, AReleasedHandleIsNeverCalledBack) {
  // With both runtime threads held, a wait that finds an item queued posts its callback;
  // releasing the handle before the runtime runs it means it never runs.
  for (bool with_limit : {false, true}) {
    // The script never ends the connection, so no final item gets in the way: when the wait
    // starts, the items 1 to 3 are in the queue.
    testkit::WsScript script;
    script.wait_for_messages(1);
    for (int i = 0; i < 4; ++i) script.send_text(R"({"channel":"trades","data":)" + std::to_string(i) + "}");
    server.set_default_script(script);
    auto sub = std::make_optional(ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades").value());
    ASSERT_EQ(debug(sub->next_data()), "0");
    std::this_thread::sleep_for(200ms);  // the other items reach the queue

    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // Both blocking tasks must be seen running before the wait is started. Otherwise a free
    // runtime thread could run the callback before the handle is released, and the test would fail
    // for the wrong reason.
    std::atomic<int> held{0};
    for (int i = 0; i < 2; ++i)
      hl_common::runtime::post([&, gate] {
        ++held;
        gate.wait();
      });
    while (held.load() < 2) std::this_thread::yield();

    // Shared with the callback by value, so a callback that did run late would still write to live
    // memory and be seen.
    auto called = std::make_shared<std::atomic<bool>>(false);
    if (with_limit)
      sub->async_next_data_for(1s, [called](auto) { *called = true; });
    else
      sub->async_next_data([called](auto) { *called = true; });
    // Releases the handle while the callback is posted but cannot run. Opening the gate before
    // this line would turn the order into a race.
    sub.reset();
    go.set_value();
    // Everything posted before this point has run once two later tasks have.
    for (int i = 0; i < 2; ++i) {
      std::promise<void> flushed;
      hl_common::runtime::post([&] { flushed.set_value(); });
      flushed.get_future().get();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*called) << (with_limit ? "async_next_data_for" : "async_next_data");
  }
}

// In a feed, code 1000 ends as "Closed", yet close_error gives a protocol error for it. Treating a
// normal close as a plain end is therefore not done in this function, which maps any frame it gets
// and gives "Closed" for no frame at all.
TEST_F(WsClient, CloseErrorMapsTheFrame) {
  EXPECT_EQ(ws::close_error(std::nullopt).debug(), "Closed");
  EXPECT_EQ(ws::close_error(ws::CloseFrame{1000, "bye"}).display(),
            "协议错误: WebSocket closed by server (code 1000, reason: bye)");
  EXPECT_EQ(ws::close_error(ws::CloseFrame{1006, ""}).debug(),
            R"x(Protocol("WebSocket closed by server (code 1006, reason: )"))x");
}

TEST_F(WsClient, KeepAlivePingsFollowTheIntervalAndSilenceEndsTheSubscription) {
  // An idle limit of zero means none: the server never answers, yet the feed is still open after
  // several pings.
  ws::set_ws_timing({40ms, 0ms});
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub);
  // Four messages are the subscription and three pings, which is why the loop below starts at
  // index 1.
  ASSERT_TRUE(server.wait_for_messages(0, 4));
  auto texts = server.texts(0);
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], R"({"method":"ping"})");
  EXPECT_FALSE(sub->next_data_for(10ms).has_value()) << "nothing is queued for the pings";

  // The loopback server never answers the JSON ping: with an idle limit, that ends the feed.
  ws::set_ws_timing({20ms, 300ms});
  auto idle = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(idle);
  // The error item about the silence is the only one: unanswered pings leave no trace in the feed.
  // The number in its text is the configured limit.
  auto items = drain(*idle);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].starts_with("Ws(\"no message received for 300 ms")) << items[0];
  EXPECT_TRUE(server.wait_for_end(1));
}

TEST_F(WsClient, SlowConsumerLosesNothingAndStallsReadingAndPinging) {
  // Enough small frames to fill the queue by their number, so the reading side has to stop and
  // wait for room.
  constexpr int kCount = 2000;
  testkit::WsScript script;
  script.wait_for_messages(1);
  for (int i = 0; i < kCount; ++i) script.send_text(R"({"channel":"trades","data":)" + std::to_string(i) + "}");
  server.script(0, script);
  // Both times are much shorter than the sleeps below, so a ping or an idle timeout during the
  // stall would have every chance to show.
  ws::set_ws_timing({10ms, 200ms});
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub);
  // The consumer sleeps well past the idle limit: a full queue is not silence, and the task
  // sends no ping while it waits for room.
  std::this_thread::sleep_for(500ms);
  // The count includes the subscription and any pings sent before the queue filled. At one ping
  // per 10 ms, the next 150 ms would add about fifteen if pinging went on.
  auto pings_before = server.texts(0).size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(server.texts(0).size(), pings_before);
  // Each number must arrive in turn with no error item between, which also shows that the stall
  // was not taken for silence.
  for (int i = 0; i < kCount; ++i) {
    auto item = sub->next_data();
    ASSERT_TRUE(item && *item) << i << " " << debug(item);
    ASSERT_EQ((*item)->to_compact(), std::to_string(i));
  }
}

// Four connections are used in order, 0 to 3, one for each way of letting go: a blocking shutdown,
// a shutdown after the feed's own end, dropping the handle, and the callback form.
TEST_F(WsClient, ShutdownWaitsForTheSocketAndDropDoesNot) {
  testkit::WsScript flood;
  flood.wait_for_messages(1);
  for (int i = 0; i < 600; ++i) flood.send_text(R"({"channel":"trades","data":0})");
  server.set_default_script(flood);

  // Live, with the task waiting for room in a full queue.
  auto a = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->next_data());
  std::this_thread::sleep_for(50ms);
  // Shutdown is called on an rvalue and uses the handle up. The handle is then looked at again on
  // purpose: it must test false and report the end rather than block.
  std::move(*a).shutdown();
  EXPECT_FALSE(static_cast<bool>(*a));
  EXPECT_FALSE(a->next_data().has_value());
  EXPECT_TRUE(server.wait_for_end(0, 2s));
  EXPECT_FALSE(server.client_close_code(0).has_value()) << "no closing handshake from the client";

  // Already ended by itself: shutdown returns at once.
  server.script(1, testkit::WsScript().drop());
  auto b = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(b);
  EXPECT_EQ(debug(b->next_data()), "Closed");
  std::move(*b).shutdown();

  // Dropped while live: the task goes away by itself and the socket closes without a frame.
  {
    auto c = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
    ASSERT_TRUE(c);
    // Makes sure that the subscription is live at the server before the handle goes out of scope,
    // so that the drop of a working connection is tested.
    ASSERT_TRUE(server.wait_for_messages(2, 1));
  }
  EXPECT_TRUE(server.wait_for_end(2, 2s));
  EXPECT_FALSE(server.client_close_code(2).has_value());

  // The non-blocking forms.
  auto d = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(d);
  // The callbacks here hold references to local promises, so each future is waited for before its
  // promise can go out of scope.
  std::promise<std::optional<ws::DataItem>> first;
  d->async_next_data([&](std::optional<ws::DataItem> item) { first.set_value(std::move(item)); });
  EXPECT_EQ(debug(first.get_future().get()), "0");
  std::promise<void> gone;
  std::move(*d).async_shutdown([&] { gone.set_value(); });
  // The callback is the sign that the shutdown has finished; the test thread itself waits only on
  // the future.
  gone.get_future().wait();
  EXPECT_TRUE(server.wait_for_end(3, 2s));
}

TEST_F(WsClient, AsyncOpenAndTypedReading) {
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(R"({"channel":"post","data":{"id":1,"response":{"type":"info"}}})")
                       .send_text(R"({"channel":"post","data":{"id":2,"response":{"type":"info","payload":[1]}}})")
                       .drop());
  // The result of opening arrives as one expected value, either a ready subscription or the error,
  // just as the blocking form returns it.
  std::promise<std::expected<ws::WsSubscription, Error>> opened;
  ws::async_ws_subscribe_many(Network::Mainnet, {kTradesSub}, "post",
                              [&](std::expected<ws::WsSubscription, Error> s) { opened.set_value(std::move(s)); });
  auto sub = opened.get_future().get();
  ASSERT_TRUE(sub);
  // A typed reader can take over an untyped subscription that is already open. It needs the handle
  // for itself, so the handle is moved in.
  ws::WsTypedSubscription<ws::WsPostData> typed(std::move(*sub));
  // The first record lacks its payload and gives an error item. The feed goes on, and the next
  // call delivers the record with id 2.
  auto bad = typed.next();
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error().debug(), R"(Json("missing field `payload`"))");
  auto good = typed.next();
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->id, 2u);
  EXPECT_EQ((*good)->response.payload.to_compact(), "[1]");
  auto end = typed.next();
  ASSERT_TRUE(end && !*end);
  EXPECT_EQ(end->error().debug(), "Closed");
  EXPECT_FALSE(typed.next().has_value());
}

TEST_F(WsClient, PostRequestsMatchTheirIdAndMapReplies) {
  // Looking at the next id does not use it up. Each request below takes one id and opens one
  // connection, so connection n has to answer id + n. A request added in the middle would shift
  // all the later ones.
  auto id = ws::peek_ws_post_id();
  // The payload is raw JSON: "0" stands for a number, and a string needs its own quotes inside the
  // argument.
  auto reply = [&](std::uint64_t rid, std::string type, std::string payload) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(rid) + R"(,"response":{"type":")" + type +
           R"(","payload":)" + payload + "}}}";
  };
  // A reply with a foreign id and a pong come before the real answer. Both must be passed over, or
  // the request would return the wrong payload.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(reply(id + 100, "info", "0"))
                       .send_text(R"({"channel":"pong"})")
                       .send_text(reply(id, "info", R"({"levels":[]})")));
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(reply(id + 1, "error", R"("bad request")")));
  server.script(2, testkit::WsScript().wait_for_messages(1).send_text(reply(id + 2, "error", R"({"a":1})")));
  server.script(3, testkit::WsScript().wait_for_messages(1).send_text(reply(id + 3, "action", "null")));
  server.script(4, testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"post","data":{"id":"x"}})"));
  server.script(5, testkit::WsScript().wait_for_messages(1).close(1000, "bye"));
  server.script(6, testkit::WsScript().wait_for_messages(1).send_text("nope"));

  auto payload = jv(R"({"type":"l2Book","coin":"BTC"})");
  auto ok = ws::ws_post_info_payload(Network::Mainnet, payload);
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(ok->to_compact(), R"({"levels":[]})");
  // The payload is wrapped in an envelope with the keys method, id, request in this order, and its
  // own key order is kept.
  EXPECT_EQ(server.texts(0).at(0), R"({"method":"post","id":)" + std::to_string(id) +
                                       R"(,"request":{"type":"info","payload":{"type":"l2Book","coin":"BTC"}}})");

  auto err = ws::ws_post_info_payload(Network::Mainnet, payload);
  // A text payload appears in the message without its quotes, while the object in the next case
  // appears as compact JSON.
  EXPECT_EQ(err.error().debug(),
            "Protocol(\"WebSocket post info request " + std::to_string(id + 1) + " failed: bad request\")");
  // The action form goes through the same steps, and its name shows up in the error text.
  auto err_obj = ws::ws_post_action_payload(Network::Mainnet, payload);
  EXPECT_EQ(err_obj.error().display(),
            "协议错误: WebSocket post action request " + std::to_string(id + 2) + " failed: {\"a\":1}");
  // The server answers with type "action" and the right id. A matching id is not enough: the type
  // must be the one that was asked for.
  auto wrong = ws::ws_post_info_payload(Network::Mainnet, payload);
  EXPECT_EQ(wrong.error().display(), "协议错误: WebSocket post request " + std::to_string(id + 3) +
                                         " returned response type \"action\", expected \"info\"");
  // The reply's id is a string, so the record cannot be read. The request fails at once instead of
  // waiting for a better reply.
  auto undecodable = ws::ws_post_info_payload(Network::Mainnet, payload);
  EXPECT_EQ(undecodable.error().kind(), Error::Kind::Json);
  auto closed = ws::ws_post_info_payload(Network::Mainnet, payload);
  EXPECT_EQ(closed.error().debug(), "Closed");
  auto not_json = ws::ws_post_info_payload(Network::Mainnet, payload);
  EXPECT_EQ(not_json.error().kind(), Error::Kind::Json);
  // Seven requests took seven ids, although six of them failed: an id is used up whatever the
  // outcome.
  EXPECT_EQ(ws::peek_ws_post_id(), id + 7);
}

TEST_F(WsClient, PostDeadlineEndsASilentRequestAndPingReturnsThePong) {
  auto msg = jv(R"({"method":"post","id":99,"request":{"type":"info","payload":{}}})");
  // The caller chooses the id and passes it beside the message, and the error names it. Connection
  // 0 has no script, so nothing ever answers.
  auto r = ws::ws_post_request(Network::Mainnet, msg, 99, 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), R"(Ws("WebSocket post request 99 timed out after 100 ms"))");
  // A request that times out must not leave its connection open behind it.
  EXPECT_TRUE(server.wait_for_end(0, 2s));

  server.script(1, testkit::WsScript()
                       .wait_for_messages(1)
                       .send_text(R"({"channel":"other","data":1})")
                       .send_text(R"({"channel":"pong","x":[1]})"));
  auto pong = ws::ws_ping(Network::Mainnet, 5s);
  ASSERT_TRUE(pong) << pong.error().debug();
  // The whole pong envelope is returned, with members the client does not know, and the message on
  // another channel before it is skipped.
  EXPECT_EQ(pong->to_compact(), R"({"channel":"pong","x":[1]})");
  EXPECT_EQ(server.texts(1).at(0), R"({"method":"ping"})");
}

TEST_F(WsClient, BlockingCallsOnARuntimeThreadAreRefused) {
  // Opened off the runtime, so that the receives have a queue with an item they must not take.
  server.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"trades","data":1})"));
  // Takes connection 0 and the envelope feed below takes connection 1, so the count of 2 checked
  // later means that no further connection was made.
  auto sub = ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades");
  ASSERT_TRUE(sub);
  const std::vector<JsonValue> msgs(1, kTradesSub);
  auto env = ws::ws_subscribe_envelopes(Network::Mainnet, msgs);
  ASSERT_TRUE(env);
  ASSERT_TRUE(server.wait_for_messages(1, 1));
  const auto first_id = ws::peek_ws_post_id();

  // These helpers turn results of different types into one string, so that a call which wrongly
  // succeeds shows what it did: "done", "item", "end" or "limit" instead of the refusal.
  auto outcome = [](const auto& r) { return r ? std::string("done") : r.error().debug(); };
  auto item_text = [](const auto& item) {
    return item ? (*item ? std::string("item") : item->error().debug()) : "end";
  };
  auto limited = [&](const auto& r) { return r ? item_text(*r) : std::string("limit"); };
  const auto post = jv(R"({"method":"post","id":7,"request":{"type":"info","payload":{}}})");
  // A call that did block would connect, post or take the queued item instead.
  struct Row {
    const char* name;
    std::function<std::string()> call;
  };
  // The time limits of one second do not make a call acceptable. Even a short wait would take away
  // a thread that the awaited work may need, so the limited forms must be refused like the others.
  const std::vector<Row> rows = {
      {"ws_subscribe", [&] { return outcome(ws::ws_subscribe(Network::Mainnet, kTradesSub, "trades")); }},
      {"ws_subscribe_many", [&] { return outcome(ws::ws_subscribe_many(Network::Mainnet, msgs, "trades")); }},
      {"ws_subscribe_envelopes", [&] { return outcome(ws::ws_subscribe_envelopes(Network::Mainnet, msgs)); }},
      {"ws_post_request", [&] { return outcome(ws::ws_post_request(Network::Mainnet, post, 7, 1s)); }},
      {"ws_post_info_payload", [&] { return outcome(ws::ws_post_info_payload(Network::Mainnet, post, 1s)); }},
      {"ws_post_action_payload", [&] { return outcome(ws::ws_post_action_payload(Network::Mainnet, post, 1s)); }},
      {"ws_ping", [&] { return outcome(ws::ws_ping(Network::Mainnet, 1s)); }},
      {"next_data", [&] { return item_text(sub->next_data()); }},
      {"next_data_for", [&] { return limited(sub->next_data_for(1s)); }},
      {"envelope next", [&] { return item_text(env->next()); }},
      {"envelope next_for", [&] { return limited(env->next_for(1s)); }},
  };
  for (const auto& row : rows) {
    // The test thread waits here, outside the runtime, so the promise and the row stay alive until
    // the posted call is over.
    std::promise<std::string> out;
    hl_common::runtime::post([&] { out.set_value(row.call()); });
    EXPECT_EQ(out.get_future().get(), R"(Ws("a blocking WebSocket call cannot wait on an I/O runtime thread"))")
        << row.name;
  }
  EXPECT_EQ(server.connection_count(), 2u) << "no refused call connected";
  EXPECT_EQ(ws::peek_ws_post_id(), first_id) << "no refused post took an id";
  EXPECT_EQ(debug(sub->next_data()), "1") << "the queue was left alone";

  // A blocking shutdown there cancels the task without waiting, and says so in the log.
  std::vector<std::string> lines;
  // The sink may be called from a runtime thread while the test thread owns the list, so both
  // sides take the lock.
  std::mutex lines_mu;
  log_sink::set_sink([&](log_sink::Level, std::string_view target, std::string_view message) {
    std::lock_guard lock(lines_mu);
    lines.push_back(std::string(target) + ": " + std::string(message));
  });
  // Shutdown has no result to carry a refusal, so the log line is what tells that it did not wait.
  // Waiting on this promise makes sure that the line has been written.
  std::promise<void> shut;
  hl_common::runtime::post([&] {
    std::move(*env).shutdown();
    shut.set_value();
  });
  shut.get_future().get();
  // The sink refers to local variables, so it has to be taken out before they go out of scope.
  log_sink::set_sink({});
  // Although the shutdown did not wait, the cancelled task must still close its socket soon
  // afterwards.
  EXPECT_TRUE(server.wait_for_end(1, 2s));
  std::lock_guard lock(lines_mu);
  EXPECT_EQ(lines, (std::vector<std::string>{"hl_common::ws: a blocking WebSocket shutdown on an I/O runtime thread "
                                             "did not wait for the task"}));
}

}  // namespace

namespace {

TEST(WsSubscriptionMessage, KeepsKeyOrderAndKinds) {
  EXPECT_EQ(ws::subscription_message("allDexsAssetCtxs").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"allDexsAssetCtxs"}})");
  // The parameters follow "type" in the order of the list. The order matters because the message
  // is sent as this text.
  EXPECT_EQ(ws::subscription_message("l2Book",
                                     {{"coin", "BTC"}, {"nSigFigs", std::uint64_t{5}}, {"mantissa", std::uint64_t{2}}})
                .to_compact(),
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","nSigFigs":5,"mantissa":2}})");
  // A quote inside a value must be escaped, or the message would no longer be valid JSON. The flag
  // stays a boolean and does not turn into text.
  EXPECT_EQ(ws::subscription_message("userFills", {{"user", "0xAb\"c"}, {"aggregateByTime", false}}).to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xAb\"c","aggregateByTime":false}})");
}

}  // namespace

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_asio.hpp>

namespace {

TEST_F(WsClient, CoroutineFormsWithLimitsLoseNothing) {
  // The first pause is much longer than the 20 ms limits below, so several waits must run out
  // before the first item arrives.
  server.script(0, testkit::WsScript()
                       .wait_for_messages(1)
                       .pause(300ms)
                       .send_text(R"({"channel":"trades","data":1})")
                       .send_text(R"({"channel":"trades","data":2})")
                       .drop());
  server.script(1, testkit::WsScript().wait_for_messages(1).send_text(R"({"channel":"fills","data":3})").keep_open());
  // No braced lists inside the coroutine: GCC 12 mishandles their backing arrays there.
  const std::vector<JsonValue> msgs(1, kTradesSub);
  // The coroutine uses the lambda's captures by reference after it has been suspended, so the
  // lambda object itself has to live until the coroutine is done. It is kept in a named variable
  // and waited for in the same scope.
  auto body = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto sub = co_await ws::async_subscribe_many(Network::Mainnet, msgs, "trades");
    if (!sub) {
      seen.push_back(sub.error().debug());
      co_return seen;
    }
    // Short limits expire while the server pauses; the items then still arrive, in order.
    for (;;) {
      // An expired limit gives an empty outer optional and must leave the feed untouched. If it
      // took an item away or lost one, 1 or 2 would be missing from the list.
      auto r = co_await ws::next_data_for(*sub, 20ms);
      if (!r) {
        seen.push_back("timeout");
        continue;
      }
      if (!*r) break;
      // The final "Closed" is an item like any other and is recorded here. The loop ends only on
      // the empty inner optional after it.
      seen.push_back(debug(*r));
    }
    auto env = co_await ws::async_subscribe_envelopes(Network::Mainnet, msgs);
    if (!env) {
      seen.push_back(env.error().debug());
      co_return seen;
    }
    auto e = co_await ws::next(*env);
    if (e && *e) seen.push_back((*e)->channel + " " + (*e)->data.to_compact());
    // Waits for the task to finish without blocking the runtime thread, which the plain shutdown
    // could not do here.
    co_await ws::shutdown(std::move(*env));
    seen.push_back("shut down");
    co_return seen;
  };
  // The coroutine runs on the runtime while the test thread waits for the future. An exception
  // thrown inside it would come out of get().
  auto seen = boost::asio::co_spawn(hl_common::runtime::io(), body(), boost::asio::use_future).get();
  EXPECT_TRUE(server.wait_for_end(1, 2s));
  // Guards the slice below: with fewer than five entries, end() - 5 would point before the
  // beginning.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "timeout");
  std::vector<std::string> tail(seen.end() - 5, seen.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"1", "2", "Closed", "fills 3", "shut down"}));
  // How many limits expire depends on timing, so the entries before the last five are checked by
  // kind, not by number. Writing i + 5 < size avoids an unsigned subtraction that could wrap
  // around.
  for (std::size_t i = 0; i + 5 < seen.size(); ++i) EXPECT_EQ(seen[i], "timeout");
}

}  // namespace
