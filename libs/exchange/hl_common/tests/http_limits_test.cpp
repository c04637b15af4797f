// Hostile replies: a head, a chunk line or a trailer part without end is refused once it
// goes past the client's bounds (instead of filling memory until a time-out), on the
// buffered and on the streamed path; interim (1xx) replies are passed over.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hl_common/http.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::error::HttpError;
using hl_common::http::Client;
using hl_common::http::Options;
using hl_common::http::Request;
using hl_common::http::StreamResult;
using Kind = HttpError::Kind;

// Serves one connection: reads the request (head and Content-Length body), writes `prefix`,
// then `unit` over and over until the client stops taking it or `cap` bytes have gone, then
// waits for the client to close.
class ScriptedReply {
 public:
  static constexpr std::size_t kCap = std::size_t{64} << 20;

  ScriptedReply(std::string prefix, std::string unit) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, p = std::move(prefix), u = std::move(unit)] { serve(p, u); });
  }
  ~ScriptedReply() {
    thread_.join();
    ::close(lfd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  std::size_t written() const { return written_; }

 private:
  bool send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve(const std::string& prefix, const std::string& unit) {
    pollfd lp{lfd_, POLLIN, 0};
    if (::poll(&lp, 1, 10'000) <= 0) return;
    int fd = ::accept(lfd_, nullptr, nullptr);
    std::string req;
    char buf[4096];
    std::size_t end = std::string::npos;
    while ((end = req.find("\r\n\r\n")) == std::string::npos) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return (void)::close(fd);
      req.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t body = 0;
    if (auto at = req.find("Content-Length: "); at != std::string::npos) body = std::stoul(req.substr(at + 16));
    while (req.size() < end + 4 + body) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return (void)::close(fd);
      req.append(buf, static_cast<std::size_t>(n));
    }
    bool open = send_all(fd, prefix);
    while (open && !unit.empty() && written_ < kCap) open = send_all(fd, unit);
    // Until the client closes (or a while has passed).
    for (int i = 0; i < 100; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0) break;
      if (p.revents != 0 && ::read(fd, buf, sizeof buf) <= 0) break;
    }
    ::close(fd);
  }

  int lfd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Endless {
  const char* name;
  std::string prefix;
  std::string unit;
  bool in_head;  // the bound is met before the head is complete
};

const Endless kEndless[] = {
    {"chunk extension", kChunked + "5;ext=", std::string(4096, 'a'), false},
    {"chunk extension after a chunk", kChunked + "2\r\nok\r\n5;", std::string(4096, 'a'), false},
    {"trailer fields", kChunked + "2\r\nok\r\n0\r\n", "X-Trailer: v\r\n", false},
    {"one trailer field", kChunked + "2\r\nok\r\n0\r\nX-Trailer: ", std::string(4096, 'v'), false},
    {"header fields", "HTTP/1.1 200 OK\r\n", "X-Header: v\r\n", true},
    {"one header field", "HTTP/1.1 200 OK\r\nX-Header: ", std::string(4096, 'v'), true},
    {"interim replies", "", "HTTP/1.1 100 Continue\r\n\r\n", true},
    {"interim reply head", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>; rel=preload\r\n", true},
};

TEST(HttpLimits, BufferedRequestRefusesAReplyWithoutEnd) {
  Options o;
  o.connect_timeout = 2s;
  o.total_timeout = 20s;
  Client client(o);
  for (const auto& c : kEndless) {
    ScriptedReply server(c.prefix, c.unit);
    auto r = client.post_json_blocking(server.url(), "{}");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Kind::OutcomeUnknown) << c.name << ": " << r.error().message;
    EXPECT_FALSE(r.error().timed_out) << c.name << ": " << r.error().message;
    EXPECT_LT(server.written(), ScriptedReply::kCap) << c.name;
    EXPECT_EQ(client.idle_connections(), 0u) << c.name;
  }
}

StreamResult open_blocking(Client& client, const std::string& url) {
  Request req;
  req.url = url;
  req.body = "{}";
  req.waits.total = 20s;
  std::promise<StreamResult> p;
  auto handle = client.open(std::move(req), [&](StreamResult r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  handle.detach();
  return r;
}

// Every piece until the end or an error.
std::expected<std::string, HttpError> read_all(hl_common::http::BodyReader& body) {
  std::string all;
  for (;;) {
    std::promise<std::expected<std::string, HttpError>> p;
    body.read([&](std::expected<std::string, HttpError> r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    if (!r) return r;
    if (r->empty()) return all;
    all += *r;
  }
}

TEST(HttpLimits, StreamedRequestRefusesAReplyWithoutEnd) {
  Client client;
  for (const auto& c : kEndless) {
    ScriptedReply server(c.prefix, c.unit);
    auto r = open_blocking(client, server.url());
    std::optional<HttpError> err;
    if (c.in_head) {
      ASSERT_FALSE(r) << c.name << ": head " << r->head.status;
      err = r.error();
      EXPECT_EQ(err->kind, Kind::OutcomeUnknown) << c.name << ": " << err->message;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->head.status, 200);
      auto body = read_all(*r->body);
      ASSERT_FALSE(body) << c.name;
      err = body.error();
      // A failure while reading the body is reported as every other one there.
      EXPECT_EQ(err->kind, Kind::Body) << c.name << ": " << err->message;
    }
    EXPECT_FALSE(err->timed_out) << c.name << ": " << err->message;
    EXPECT_LT(server.written(), ScriptedReply::kCap) << c.name;
    EXPECT_EQ(client.idle_connections(), 0u) << c.name;
  }
}

TEST(HttpLimits, InterimRepliesArePassedOver) {
  const std::string interim =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n";
  const std::string final_reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\nConnection: close\r\n\r\n[42]";
  {
    Client client;
    ScriptedReply server(interim + final_reply, "");
    auto r = client.post_json_blocking(server.url(), "{}");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[42]");
    EXPECT_EQ(r->content_type, "application/json");
  }
  {
    Client client;
    ScriptedReply server(interim + final_reply, "");
    auto r = open_blocking(client, server.url());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.header("content-length"), "4");
    EXPECT_FALSE(r->head.header("link"));
    EXPECT_EQ(read_all(*r->body), "[42]");
  }
  // An error status after an interim reply is the reply's status.
  {
    Client client;
    ScriptedReply server("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
                         "");
    auto r = client.post_json_blocking(server.url(), "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Status);
    EXPECT_EQ(r.error().status, 503);
  }
}

}  // namespace
