/*
 * Drives the HTTP client against local peers and checks connection reuse, how failures are
 * classified, and what dropping a request handle does. A scripted testkit server gives the answers
 * and counts connections and requests, while HeldPort supplies peers that stay silent or refuse.
 * Time limits are short so that each failure shows quickly, and the delays in the replies are
 * chosen around them.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hl_common/http.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::error::HttpError;
using hl_common::http::Client;
using hl_common::http::Options;
using Kind = HttpError::Kind;

Options quick(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  Options o;
  o.connect_timeout = connect;
  o.total_timeout = total;
  return o;
}

// A loopback port held for the test. Listening, it takes connections into its backlog and
// never reads or answers them. Only bound, it refuses them, and no other program can take the
// port while the test runs (a port closed again could be handed to another test's server
// before it is tried).
class HeldPort {
 public:
  enum Mode { Silent, Refusing };
  // The port in `a` is zero, so the system picks a free one and getsockname reads it back. In
  // Silent mode the kernel completes connections into the backlog by itself, so a client connects
  // although nothing accepts.
  explicit HeldPort(Mode mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (mode == Silent) ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(HttpClient, PostsJsonAndReusesTheConnection) {
  testkit::HttpServer server;
  server.set_default_reply(testkit::HttpReply::json("[1]"));
  Client client(quick(2s, 5s));
  // The requests run one after another, so each finds the previous connection idle: three
  // requests, one connection, one left in the pool.
  for (int i = 0; i < 3; ++i) {
    auto r = client.post_json_blocking(server.url() + "/info?x=1", R"({"type":"a"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[1]");
  }
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(client.idle_connections(), 1u);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/info?x=1");
  EXPECT_EQ(reqs[0].body, R"({"type":"a"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_FALSE(reqs[0].header("user-agent"));
}

TEST(HttpClient, ServerClosingAnIdleConnectionIsNoticedBeforeReuse) {
  testkit::HttpServer server;
  auto close = testkit::HttpReply::json("{}");
  // The server announces the close in its reply, so the client must keep nothing idle and the
  // second request needs a second connection.
  close.headers.push_back({"Connection", "close"});
  server.set_default_reply(close);
  Client client(quick(2s, 5s));
  ASSERT_TRUE(client.post_json_blocking(server.url(), "{}"));
  EXPECT_EQ(client.idle_connections(), 0u);
  ASSERT_TRUE(client.post_json_blocking(server.url(), "{}"));
  EXPECT_EQ(server.connection_count(), 2u);
}

// The distinction matters to a caller deciding whether to repeat a request: NotSent means the
// server cannot have acted on it, OutcomeUnknown means it may have.
TEST(HttpClient, FailuresTellNotSentFromOutcomeUnknown) {
  testkit::HttpServer server;
  server.reply_to("POST", "/slow", testkit::HttpReply{200, {}, "{}", 3s});
  server.reply_to("POST", "/drop", testkit::HttpReply::dropped());
  server.reply_to("POST", "/500", testkit::HttpReply::text("boom", 500));
  server.reply_to("POST", "/429", testkit::HttpReply::text("slow down", 429));
  // 5000 spaces plus "[]" make 5002 bytes, above the 4096 set as max_body below.
  server.reply_to("POST", "/big", testkit::HttpReply::json(std::string(5000, ' ') + "[]"));
  const HeldPort silent(HeldPort::Silent), refusing(HeldPort::Refusing);
  Options capped = quick(300ms, 600ms);
  capped.max_body = 4096;
  Client client(capped);

  // The silent port appears twice on purpose. Over http the connect succeeds and the request is
  // written, so the outcome is unknown; over https the handshake stalls before any request can go
  // out, so it counts as not sent.
  struct {
    std::string url;
    Kind kind;
    bool timed_out;
    std::uint16_t status;
  } cases[] = {
      {server.url() + "/slow", Kind::OutcomeUnknown, true, 0},     // sent, then the total time-out
      {silent.url("http") + "/x", Kind::OutcomeUnknown, true, 0},  // written to a peer that never answers
      {server.url() + "/drop", Kind::OutcomeUnknown, false, 0},    // connection lost after sending
      {silent.url("https") + "/x", Kind::NotSent, true, 0},        // TLS handshake never completes
      {refusing.url("http") + "/info", Kind::NotSent, false, 0},   // connection refused
      {server.url() + "/500", Kind::Status, false, 500},
      {server.url() + "/429", Kind::Status, false, 429},
      {server.url() + "/big", Kind::Body, false, 0},  // over the reply cap
      {"ftp://127.0.0.1/x", Kind::NotSent, false, 0},
      {"not a url", Kind::NotSent, false, 0},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.post_json_blocking(c.url, "{}");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().message;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << c.url << ": " << r.error().message;
    EXPECT_EQ(r.error().status, c.status) << c.url;
    EXPECT_EQ(r.error().not_sent(), c.kind == Kind::NotSent);
    EXPECT_EQ(r.error().outcome_unknown(), c.kind == Kind::OutcomeUnknown);
    // Well above the 600 ms total limit but below the 3 s delay of /slow, so a client that waited
    // for that reply would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.url;  // bounded wait, not a hang
  }
  // The status error names the status and the address.
  auto r = client.post_json_blocking(server.url() + "/500", "{}");
  EXPECT_NE(r.error().message.find("500"), std::string::npos);
  EXPECT_NE(r.error().message.find(server.url() + "/500"), std::string::npos);
}

TEST(HttpClient, TlsIsRequiredForHttpsEvenOnLoopback) {
  testkit::HttpServer server;  // speaks plain HTTP only
  server.set_default_reply(testkit::HttpReply::json("{}"));
  Client client(quick(1s, 2s));
  // The https address points at the plain server's port, so the handshake must fail. A request
  // count of zero shows that the client did not fall back to plain HTTP.
  const auto https = "https://127.0.0.1:" + std::to_string(server.port()) + "/info";
  auto r = client.post_json_blocking(https, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotSent) << r.error().message;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, DroppingTheHandleAbandonsTheRequest) {
  testkit::HttpServer server;
  server.set_default_reply(testkit::HttpReply{200, {}, "{}", 500ms});
  Client client(quick(2s, 5s));
  std::atomic<bool> called{false};
  {
    // The handle lives to the end of this block. Waiting for the request first makes sure it is
    // abandoned in flight, not before it was sent.
    auto h = client.post_json(server.url(), "{}", [&](hl_common::http::Result) { called = true; });
    ASSERT_TRUE(server.wait_for_requests(1));
  }
  // Longer than the reply's 500 ms delay, so a callback that was still going to come would have
  // come by now.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(called);
  EXPECT_EQ(client.idle_connections(), 0u);  // an abandoned connection is never reused

  // A detached request runs to its end.
  std::atomic<bool> done{false};
  // detach() gives up the handle without abandoning the request, the opposite of letting it go out
  // of scope.
  client.post_json(server.url(), "{}", [&](hl_common::http::Result r) { done = r.has_value(); }).detach();
  // Polls for at most about 2 s (200 times 10 ms), against a reply due after 500 ms.
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done);
}

}  // namespace
