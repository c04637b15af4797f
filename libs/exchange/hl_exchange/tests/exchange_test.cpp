#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/exchange.hpp>
#include <hl_common/http.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_exchange/exchange.hpp>
#include <hl_exchange/signing.hpp>
#include <testkit/http_server.hpp>

#include "test_util.hpp"

using hl_common::Network;
using hl_common::error::Error;
using hl_common::error::HttpError;
using hlx_test::json;
using namespace std::chrono_literals;

namespace {

using Reply = hl_exchange::PayloadResult;

constexpr const char* kKey = "0x0000000000000000000000000000000000000000000000000000000000000001";

json_io::JsonValue signed_envelope(const json_io::JsonValue& action, Network network = Network::Testnet) {
  return hl_exchange::signing::signed_l1_envelope(kKey, action, 1700000000000, std::nullopt, std::nullopt, network)
      .value();
}

json_io::JsonValue cancel_one() { return signed_envelope(json(R"({"type":"cancel","cancels":[{"a":1,"o":2}]})")); }

json_io::JsonValue order_batch(int n, Network network = Network::Testnet) {
  std::string orders;
  for (int i = 0; i < n; ++i) {
    if (i) orders += ',';
    orders += R"({"a":0,"b":true,"p":")" + std::to_string(30000 + i) +
              R"(","s":"0.001","r":false,"t":{"limit":{"tif":"Gtc"}}})";
  }
  return signed_envelope(json(R"({"type":"order","orders":[)" + orders + R"(],"grouping":"na"})"), network);
}

class Submission : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_common::set_endpoints(Network::Testnet, {server.url(), "ws://127.0.0.1:1/ws"});
    hl_common::set_endpoints(Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  }
  void TearDown() override { hl_common::reset_endpoints(); }

  static Reply submit(const json_io::JsonValue& envelope, Network network = Network::Testnet,
                      hl_common::http::Client* client = nullptr) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    auto done = [p](Reply r) { p->set_value(std::move(r)); };
    auto handle = client ? hl_exchange::exchange_payload(network, envelope, *client, done)
                         : hl_exchange::exchange_payload(network, envelope, done);
    // Far beyond every bound of the client: a submission that never ends fails here.
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "submission did not finish";
      return std::unexpected(Error(HttpError{"test: no outcome", std::nullopt}));
    }
    return f.get();
  }

  static const HttpError& http_error(const Reply& r) {
    static const HttpError none{};
    if (r || r.error().kind() != Error::Kind::Http) {
      ADD_FAILURE() << "expected an Http error";
      return none;
    }
    return *r.error().get_if<HttpError>();
  }

  testkit::HttpServer server;
};

}  // namespace

TEST_F(Submission, PostsEnvelopeAndReturnsReplyUnchanged) {
  const std::string rejected = R"({"status":"err","response":"User or API Wallet does not exist."})";
  server.reply_to("POST", "/exchange", testkit::HttpReply::json(rejected));
  const auto env = cancel_one();
  auto r = submit(env);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->to_compact(), rejected);  // the exchange's verdict is the caller's to read
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/exchange");
  EXPECT_EQ(reqs[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(reqs[0].body, env.to_compact());
  // The envelope as the exchange reads it: action first, then nonce and signature.
  EXPECT_EQ(reqs[0].body.rfind(R"({"action":{"type":"cancel","cancels":[{"a":1,"o":2}]},"nonce":1700000000000,)"
                               R"("signature":{"r":"0x)",
                               0),
            0u)
      << reqs[0].body;

  // A second submission reuses the kept connection of the shared client.
  ASSERT_TRUE(submit(env));
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
}

// The weight is on the meter by the time the request reaches the exchange, for either network,
// and stays there when the request then fails.
TEST_F(Submission, WeightIsRecordedBeforeSending) {
  std::atomic<std::uint32_t> seen_by_server{0};
  server.set_handler([&](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
    seen_by_server = hl_common::rate_meter::used_last_minute();
    return testkit::HttpReply::json(R"({"status":"ok"})");
  });

  struct Case {
    const char* what;
    json_io::JsonValue envelope;
    Network network;
    std::uint32_t weight;
  };
  const Case cases[] = {
      {"cancel of one order", cancel_one(), Network::Testnet, 1},
      {"85 orders", order_batch(85), Network::Testnet, 3},
      {"40 orders on mainnet", order_batch(40, Network::Mainnet), Network::Mainnet, 2},
      {"39 orders", order_batch(39), Network::Testnet, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = hl_common::rate_meter::used_last_minute();
    ASSERT_TRUE(submit(c.envelope, c.network));
    EXPECT_EQ(seen_by_server.load() - before, c.weight);
    EXPECT_EQ(hl_common::rate_meter::used_last_minute() - before, c.weight);
  }

  // Nothing listening: not sent, yet counted (the meter never guesses what the exchange saw).
  std::string url;
  {
    testkit::HttpServer gone;
    url = gone.url();
  }
  hl_common::set_endpoints(Network::Testnet, {url, ""});
  const auto before = hl_common::rate_meter::used_last_minute();
  EXPECT_FALSE(submit(order_batch(85)));
  EXPECT_EQ(hl_common::rate_meter::used_last_minute() - before, 3u);
}

// How far a failed submission got decides whether the caller may send it again.
TEST_F(Submission, FailuresTellNotSentFromOutcomeUnknown) {
  server.reply_to("POST", "/exchange", testkit::HttpReply::json(R"({"status":"ok"})", 500));
  auto status = submit(cancel_one());
  const auto& s = http_error(status);
  EXPECT_EQ(s.kind, HttpError::Kind::Status);
  EXPECT_EQ(s.status, 500);
  EXPECT_NE(status.error().display().find("500"), std::string::npos) << status.error().display();

  server.reply_to("POST", "/exchange", testkit::HttpReply::text("<html>busy</html>"));
  auto not_json = submit(cancel_one());
  const auto& b = http_error(not_json);
  EXPECT_EQ(b.kind, HttpError::Kind::Body);
  EXPECT_TRUE(b.decode.has_value());

  // The exchange read the whole action, then the connection went away without a reply.
  server.clear_requests();
  server.reply_to("POST", "/exchange", testkit::HttpReply::dropped());
  const auto env = cancel_one();
  auto dropped = submit(env);
  const auto& d = http_error(dropped);
  EXPECT_TRUE(d.outcome_unknown()) << dropped.error().display();
  EXPECT_FALSE(d.not_sent());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, env.to_compact());

  // Nothing listening: the action never left.
  std::string url;
  {
    testkit::HttpServer gone;
    url = gone.url();
  }
  hl_common::set_endpoints(Network::Testnet, {url, ""});
  auto refused = submit(cancel_one());
  const auto& n = http_error(refused);
  EXPECT_TRUE(n.not_sent()) << refused.error().display();
  EXPECT_FALSE(n.timed_out);

  // An https endpoint that does not speak TLS never gets the envelope.
  server.clear_requests();
  hl_common::set_endpoints(Network::Testnet, {"https://127.0.0.1:" + std::to_string(server.port()), ""});
  auto tls = submit(cancel_one());
  EXPECT_TRUE(http_error(tls).not_sent()) << tls.error().display();
  for (const auto& req : server.requests()) EXPECT_TRUE(req.body.empty());
}

// A submission never waits forever: the shared client is bounded, and running out of time
// once the action is out is an unknown outcome, not a failure to send.
TEST_F(Submission, TimeOutAfterSendingIsOutcomeUnknown) {
  const auto& shared = hl_common::exchange::client().options();
  EXPECT_EQ(shared.connect_timeout, 10s);
  EXPECT_EQ(shared.total_timeout, 30s);

  hl_common::http::Options quick;
  quick.total_timeout = 300ms;
  hl_common::http::Client client(quick);
  server.set_handler([](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
    auto late = testkit::HttpReply::json(R"({"status":"ok"})");
    late.delay = 3s;
    return late;
  });
  auto r = submit(cancel_one(), Network::Testnet, &client);
  const auto& e = http_error(r);
  EXPECT_TRUE(e.outcome_unknown()) << r.error().display();
  EXPECT_TRUE(e.timed_out);
  EXPECT_EQ(server.request_count(), 1u);
}
