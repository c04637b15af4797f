// Streamed replies: headers both ways, a body pulled piece by piece, per-request waits,
// closing mid-body, and reuse only of connections whose body was read to its end.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hl_common/http.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::error::HttpError;
using hl_common::http::BodyReader;
using hl_common::http::Client;
using hl_common::http::Request;
using hl_common::http::StreamReply;
using hl_common::http::StreamResult;
using testkit::StreamStep;
using Kind = HttpError::Kind;

StreamResult open_request_blocking(Client& client, Request req) {
  std::promise<StreamResult> p;
  auto handle = client.open(std::move(req), [&](StreamResult r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  handle.detach();
  return r;
}

std::expected<std::string, HttpError> read_blocking(BodyReader& body) {
  std::promise<std::expected<std::string, HttpError>> p;
  body.read([&](std::expected<std::string, HttpError> r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

// Every piece until the end; the error when one comes.
std::pair<std::vector<std::string>, std::optional<HttpError>> drain(BodyReader& body) {
  std::vector<std::string> pieces;
  for (;;) {
    auto r = read_blocking(body);
    if (!r) return {pieces, r.error()};
    if (r->empty()) return {pieces, std::nullopt};
    pieces.push_back(std::move(*r));
  }
}

Request post(const testkit::HttpServer& server, std::string path) {
  Request r;
  r.url = server.url() + path;
  r.body = R"({"a":1})";
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  return r;
}

TEST(HttpStream, PiecesArriveAsWrittenAndTheConnectionIsReused) {
  testkit::HttpServer server;
  auto gate = std::make_shared<testkit::StreamGate>();
  server.reply_to("POST", "/s",
                  testkit::HttpReply::streamed({StreamStep::data("one\n"), StreamStep::hold(gate),
                                                StreamStep::data("two\n"), StreamStep::end()}));
  Client client;
  auto r = open_request_blocking(client, post(server, "/s"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->head.reason, "OK");
  EXPECT_EQ(r->head.header("content-type"), "text/event-stream");
  EXPECT_FALSE(r->head.header("x-missing"));
  // The first piece is readable while the server still holds the rest back.
  EXPECT_EQ(read_blocking(*r->body), "one\n");
  gate->release();
  auto [rest, err] = drain(*r->body);
  EXPECT_FALSE(err);
  EXPECT_EQ(rest, std::vector<std::string>{"two\n"});

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");

  r->body.reset();
  EXPECT_EQ(client.idle_connections(), 1u);
  auto again = open_request_blocking(client, post(server, "/s"));
  ASSERT_TRUE(again);
  gate->release();
  drain(*again->body);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpStream, BadHeaderValuesAreRefusedBeforeSending) {
  testkit::HttpServer server;
  Client client;
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("caf\xC3\xA9"), std::string("\x7F")}) {
    auto req = post(server, "/s");
    req.headers.push_back({"x-api-key", bad});
    auto r = open_request_blocking(client, req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NotSent);
    EXPECT_EQ(r.error().message.find(bad), std::string::npos);
  }
  auto tab = post(server, "/s");
  tab.headers.push_back({"X-Ok", "a\tb c"});
  server.reply_to("POST", "/s", testkit::HttpReply::json("{}"));
  EXPECT_TRUE(open_request_blocking(client, tab));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpStream, ErrorStatusGivesItsHeadAndBody) {
  testkit::HttpServer server;
  server.reply_to("POST", "/s", testkit::HttpReply::json(R"({"error":"slow down"})", 429));
  Client client;
  auto r = open_request_blocking(client, post(server, "/s"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 429);
  auto [pieces, err] = drain(*r->body);
  EXPECT_FALSE(err);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], R"({"error":"slow down"})");
}

TEST(HttpStream, CutBodyIsAnErrorAndNeverPooled) {
  testkit::HttpServer server;
  server.reply_to("POST", "/s", testkit::HttpReply::streamed({StreamStep::data("part"), StreamStep::cut()}));
  Client client;
  auto r = open_request_blocking(client, post(server, "/s"));
  ASSERT_TRUE(r);
  auto [pieces, err] = drain(*r->body);
  EXPECT_EQ(pieces, std::vector<std::string>{"part"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Kind::Body);
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST(HttpStream, WaitsExpire) {
  testkit::HttpServer server;
  server.reply_to("POST", "/late-head", testkit::HttpReply{200, {}, "{}", 2s});
  server.reply_to("POST", "/idle",
                  testkit::HttpReply::streamed({StreamStep::data("x"), StreamStep::wait(2s), StreamStep::end()}));
  Client client;

  auto head = post(server, "/late-head");
  head.waits.head = 100ms;
  auto r = open_request_blocking(client, head);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);

  auto idle = post(server, "/idle");
  idle.waits.idle = 100ms;
  auto s = open_request_blocking(client, idle);
  ASSERT_TRUE(s);
  auto [pieces, err] = drain(*s->body);
  EXPECT_EQ(pieces, std::vector<std::string>{"x"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->timed_out);

  auto total = post(server, "/idle");
  total.waits.total = 150ms;
  auto t = open_request_blocking(client, total);
  ASSERT_TRUE(t);
  auto [tp, terr] = drain(*t->body);
  ASSERT_TRUE(terr);
  EXPECT_TRUE(terr->timed_out);
}

TEST(HttpStream, ClosingMidBodyClosesTheConnectionAtOnce) {
  testkit::HttpServer server;
  auto gate = std::make_shared<testkit::StreamGate>();
  server.reply_to("POST", "/s", testkit::HttpReply::streamed({StreamStep::data("x"), StreamStep::hold(gate)}));
  Client client;
  auto r = open_request_blocking(client, post(server, "/s"));
  ASSERT_TRUE(r);
  EXPECT_EQ(read_blocking(*r->body), "x");
  // A read waiting on the held stream ends with an error when the reader closes.
  std::promise<std::expected<std::string, HttpError>> p;
  r->body->read([&](std::expected<std::string, HttpError> x) { p.set_value(std::move(x)); });
  r->body->close();
  EXPECT_FALSE(p.get_future().get());
  EXPECT_TRUE(server.wait_for_client_close(1, 2s));
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST(HttpStream, DroppingTheReaderOrCancellingTheOpenCloses) {
  testkit::HttpServer server;
  auto gate = std::make_shared<testkit::StreamGate>();
  server.reply_to("POST", "/s", testkit::HttpReply::streamed({StreamStep::data("x"), StreamStep::hold(gate)}));
  server.reply_to("POST", "/slow", testkit::HttpReply{200, {}, "{}", 3s});
  Client client;
  {
    auto r = open_request_blocking(client, post(server, "/s"));
    ASSERT_TRUE(r);
  }
  EXPECT_TRUE(server.wait_for_client_close(1, 2s));

  std::atomic<bool> called{false};
  auto handle = client.open(post(server, "/slow"), [&](StreamResult) { called = true; });
  ASSERT_TRUE(server.wait_for_requests(2, 2s));
  const auto start = std::chrono::steady_clock::now();
  handle.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called);
  EXPECT_EQ(client.idle_connections(), 0u);
}

}  // namespace

namespace {

TEST(HttpStream, RefusedConnectionIsNotSent) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  Client client;
  for (int i = 0; i < 3; ++i) {
    Request req;
    req.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/s";
    auto r = open_request_blocking(client, req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NotSent);
  }
}

}  // namespace
