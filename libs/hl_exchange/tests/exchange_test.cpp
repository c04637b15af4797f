/*
 * Exercises exchange_payload and the real Beast client against a local HTTP server. The fixture
 * points the Testnet endpoints at that server, and submit turns the callback into a blocking call.
 * The tests cover a reply passed through unchanged, a failure status, a body that is not JSON, a
 * dropped or refused connection and a failed TLS handshake.
 */
#include <hl_exchange/exchange.hpp>
#include <hl_exchange/signing.hpp>

#include "test_util.hpp"

#include <testkit/http_server.hpp>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <future>

using hl_common::Network;
using hl_common::error::Error;
using hl_common::error::HttpError;
using hlx_test::json;

namespace {

using Reply = std::expected<json_io::JsonValue, Error>;

class Submission : public ::testing::Test {
 protected:
  void SetUp() override { hl_common::set_endpoints(Network::Testnet, {server.url(), "ws://127.0.0.1:1/ws"}); }
  void TearDown() override { hl_common::reset_endpoints(); }

  // The callback runs on the client's thread and may refer to the local promise because get()
  // blocks until the value is set. If done were never called, the test would hang here.
  Reply submit(const json_io::JsonValue& envelope) {
    std::promise<Reply> p;
    auto f = p.get_future();
    hl_exchange::exchange_payload(Network::Testnet, envelope, *client,
                                  [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }

  // value() throws if signing fails, so such a failure ends the test here and nothing is posted.
  json_io::JsonValue envelope() {
    return hl_exchange::signing::signed_l1_envelope(
               "0x0000000000000000000000000000000000000000000000000000000000000001",
               json(R"({"type":"cancel","cancels":[{"a":1,"o":2}]})"), 1700000000000, std::nullopt,
               std::nullopt, Network::Testnet)
        .value();
  }

  // Declared before client, so the client is destroyed and its thread joined while the server
  // still exists.
  testkit::HttpServer server;
  std::unique_ptr<hl_exchange::HttpPostClient> client = hl_exchange::make_beast_post_client();
};

}  // namespace

TEST_F(Submission, PostsEnvelopeAndReturnsReplyUnchanged) {
  // The body reports a refusal, yet the call succeeds: only transport, status and parsing problems
  // count as errors.
  const std::string rejected = R"({"status":"err","response":"User or API Wallet does not exist."})";
  server.reply_to("POST", "/exchange", testkit::HttpReply::json(rejected));
  const auto env = envelope();
  auto r = submit(env);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->to_compact(), rejected);  // the exchange's verdict is the caller's to read
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/exchange");
  EXPECT_EQ(reqs[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(reqs[0].body, env.to_compact());
}

TEST_F(Submission, FailuresAreHttpErrors) {
  // The body is valid JSON that says "ok", so only the status can cause the failure.
  server.reply_to("POST", "/exchange", testkit::HttpReply::json(R"({"status":"ok"})", 500));
  auto status = submit(envelope());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), Error::Kind::Http);
  EXPECT_NE(status.error().display().find("500"), std::string::npos) << status.error().display();

  server.reply_to("POST", "/exchange", testkit::HttpReply::text("<html>busy</html>"));
  auto not_json = submit(envelope());
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), Error::Kind::Http);
  // A filled decode field shows that the request got as far as parsing, which sets this case apart
  // from the status failure above.
  EXPECT_TRUE(not_json.error().get_if<HttpError>()->decode.has_value());

  server.reply_to("POST", "/exchange", testkit::HttpReply::dropped());
  auto dropped = submit(envelope());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), Error::Kind::Http);
}

TEST_F(Submission, RefusedConnectionAndFailedTls) {
  std::string url;
  {
    // Lives only long enough to yield a URL whose port no longer has a listener once the block
    // ends.
    testkit::HttpServer gone;
    url = gone.url();
  }
  hl_common::set_endpoints(Network::Testnet, {url, ""});
  auto refused = submit(envelope());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Http);

  // An https endpoint that does not speak TLS never gets the envelope.
  hl_common::set_endpoints(Network::Testnet, {"https://127.0.0.1:" + std::to_string(server.port()), ""});
  auto tls = submit(envelope());
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind(), Error::Kind::Http);
  // The plain server may have recorded the bytes of the handshake attempt as a request, so the
  // check is for empty bodies, not for an empty list.
  for (const auto& req : server.requests()) EXPECT_TRUE(req.body.empty());
}
