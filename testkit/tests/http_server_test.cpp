/*
 * Tests the HTTP server over real loopback connections, using a small blocking client. They cover
 * how a reply is chosen (handler, body, route, default), what is recorded about requests,
 * connection reuse, large bodies and a reply that is withheld. The client keeps its socket and
 * read buffer between calls, so several requests can share one connection.
 */
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <testkit/http_server.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A blocking HTTP/1.1 client on one connection.
class Client {
 public:
  // Connects at once; a failure throws and fails the test.
  explicit Client(std::uint16_t port) : socket_(ioc_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

  // Writes one request and blocks until the whole response is there. Network errors throw.
  http::response<http::string_body> send(http::verb method, std::string target, std::string body,
                                         bool keep_alive = true) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.keep_alive(keep_alive);
    req.body() = std::move(body);
    // Sets the Content-Length from the body, so it must come after the body is in place.
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // The parser's default limit for responses is 8 MiB, too little for the 10 MiB echo below;
    // this raises it to 64 MiB.
    parser.body_limit(64u << 20);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // Sends a request and returns the error the read ended with.
  beast::error_code send_expecting_failure(std::string body) {
    http::request<http::string_body> req{http::verb::post, "/info", 11};
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    beast::error_code ec;
    // The overload with an error code returns the failure as a value, which is what the caller
    // wants to compare.
    http::read(socket_, buffer_, res, ec);
    return ec;
  }

 private:
  // The socket uses this context, so it is declared first and destroyed last.
  asio::io_context ioc_;
  tcp::socket socket_;
  // May hold bytes read past the end of one response, so it has to outlive a single call.
  beast::flat_buffer buffer_;
};

TEST(HttpServer, CannedRepliesByBodyRouteAndDefaultAreRecorded) {
  testkit::HttpServer server;
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  // Two bodies for the same target get different replies, which shows that the body decides.
  server.reply_to_body(R"({"type":"meta"})", testkit::HttpReply::json(R"({"universe":[]})"));
  server.reply_to_body(R"({"type":"bad"})", testkit::HttpReply::text("nope", 422));
  server.reply_to("GET", "/health", testkit::HttpReply::text("ok"));

  Client client(server.port());
  auto meta = client.send(http::verb::post, "/info", R"({"type":"meta"})");
  EXPECT_EQ(meta.result_int(), 200);
  EXPECT_EQ(meta.body(), R"({"universe":[]})");
  EXPECT_EQ(meta[http::field::content_type], "application/json");

  auto bad = client.send(http::verb::post, "/info", R"({"type":"bad"})");
  EXPECT_EQ(bad.result_int(), 422);
  EXPECT_EQ(bad.body(), "nope");

  EXPECT_EQ(client.send(http::verb::get, "/health", "").body(), "ok");
  // Neither a body nor a route matches, and no default reply was set, so the server answers 404.
  EXPECT_EQ(client.send(http::verb::post, "/info", "unknown").result_int(), 404);

  ASSERT_TRUE(server.wait_for_requests(4));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/info");
  EXPECT_EQ(reqs[0].body, R"({"type":"meta"})");
  // The odd spelling checks that header names are matched without regard to case.
  EXPECT_EQ(reqs[0].header("content-TYPE"), "application/json");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_FALSE(reqs[2].header("X-Missing").has_value());

  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
  // Clearing empties the recorded list, while the total count stays at the four requests made
  // above.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  testkit::HttpServer server;
  server.set_default_reply(testkit::HttpReply::text("same"));
  Client client(server.port());
  EXPECT_EQ(client.send(http::verb::post, "/a", "1").body(), "same");
  EXPECT_EQ(client.send(http::verb::post, "/b", "2").body(), "same");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both requests carry connection 0; a reconnect would have given the second one another number.
  EXPECT_EQ(reqs[0].connection, 0u);
  EXPECT_EQ(reqs[1].connection, 0u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpServer, HandlerComputesRepliesForLargeBodies) {
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
    // An empty result passes the request on to the canned replies, which the "/other" request
    // below relies on.
    if (req.target != "/echo") return std::nullopt;
    return testkit::HttpReply::text(req.body + req.body);
  });
  server.reply_to_body("fallthrough", testkit::HttpReply::text("canned"));

  // 5 * 2^20 = 5242880 bytes, so the doubled reply has 10485760.
  const std::string big(5u << 20, 'x');
  Client client(server.port());
  auto echoed = client.send(http::verb::post, "/echo", big);
  EXPECT_EQ(echoed.body().size(), 2 * big.size());
  EXPECT_EQ(client.send(http::verb::post, "/other", "fallthrough").body(), "canned");
  EXPECT_EQ(server.requests().at(0).body.size(), big.size());
}

TEST(HttpServer, DroppedReplyClosesTheConnectionWithoutAnswer) {
  testkit::HttpServer server;
  server.reply_to_body("hang up", testkit::HttpReply::dropped(std::chrono::milliseconds{20}));
  Client client(server.port());
  // End of stream means that the connection closed before any byte of a response arrived. The
  // request is still counted.
  EXPECT_EQ(client.send_expecting_failure("hang up"), http::error::end_of_stream);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
