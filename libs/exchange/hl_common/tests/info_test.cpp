#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/types/fill.hpp>
#include <json_io/value.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
using hl_common::error::Error;
using hl_common::error::HttpError;
namespace info = hl_common::info;
namespace meter = hl_common::rate_meter;

constexpr const char* kMain = "HYPERLIQUID_MAINNET_INFO_URL";
constexpr const char* kTest = "HYPERLIQUID_TESTNET_INFO_URL";

// Clears both override variables and restores the official endpoints around each test.
class Env : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ::unsetenv(kMain);
    ::unsetenv(kTest);
    hl_common::reset_endpoints();
  }
  static void set(const char* var, const std::string& v) { ::setenv(var, v.c_str(), 1); }
};

using InfoUrl = Env;

TEST_F(InfoUrl, OverrideChecksGiveTheirReasons) {
  struct {
    std::string value;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"", "must not be empty"},
      {" \t\u3000\u00a0", "must not be empty"},
      {"ftp://api.example.com/info", "must use http or https"},
      {"https://user:pass@api.example.com/info", "must not contain URL credentials"},
      {"https://user@api.example.com/info", "must not contain URL credentials"},
      {"https://api.example.com/info#x", "must not contain a URL fragment"},
      {"https://api.example.com/info#", "must not contain a URL fragment"},
      {"https://api.example.com/info?a=1", "must not contain a URL query"},
      {"https://api.example.com/info?", "must not contain a URL query"},
      {"http://api.example.com/info", "must use https unless its host is loopback"},
      {"http://localhost/info", nullptr},
      {"http://LocalHost:8080/info", nullptr},
      {"http://127.8.9.10/info", nullptr},
      {"http://[::1]:9000/info", nullptr},
      {"https://api.example.com/a/b", nullptr},
      {"HTTPS://api.example.com/info", nullptr},
  };
  for (const auto& c : cases) {
    set(kTest, c.value);
    auto r = info::resolved_info_url(Network::Testnet);
    if (!c.reason) {
      ASSERT_TRUE(r) << c.value << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.value;
    const auto* e = r.error().get_if<hl_common::error::InvalidInfoUrl>();
    ASSERT_TRUE(e) << c.value;
    EXPECT_EQ(e->variable, kTest);
    EXPECT_EQ(e->reason, c.reason) << c.value;
    EXPECT_FALSE(info::info_targets_official(Network::Testnet)) << c.value;
  }
  // A relative URL and a bad port fail with the parser's reason.
  for (auto bad : {"api.example.com/info", "https://api.example.com:99999/info", "https:///info", "http://:80/info"}) {
    set(kTest, bad);
    auto r = info::resolved_info_url(Network::Testnet);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInfoUrl);
    EXPECT_FALSE(r.error().get_if<hl_common::error::InvalidInfoUrl>()->reason.empty());
  }
  set(kTest, "");
  EXPECT_EQ(info::resolved_info_url(Network::Testnet).error().display(),
            "Info 端点 URL 无效（HYPERLIQUID_TESTNET_INFO_URL）: must not be empty");
  set(kTest, "https://api.example.com/\xff");
  EXPECT_EQ(info::resolved_info_url(Network::Testnet).error().get_if<hl_common::error::InvalidInfoUrl>()->reason,
            "environment variable was not valid unicode");
  // The other network is not affected.
  EXPECT_TRUE(info::resolved_info_url(Network::Mainnet));
}

TEST_F(InfoUrl, TrimmedTextIsUsedAsWrittenAndOnlyTheExactOfficialUrlIsMetered) {
  const std::string official = hl_common::endpoints(Network::Mainnet).rest_base + "/info";
  EXPECT_EQ(info::resolved_info_url(Network::Mainnet), official);
  EXPECT_EQ(info::info_targets_official(Network::Mainnet), true);

  set(kMain, " \u2003https://Example.com:443/v2/info \n");
  EXPECT_EQ(info::resolved_info_url(Network::Mainnet), "https://Example.com:443/v2/info");
  EXPECT_EQ(info::info_targets_official(Network::Mainnet), false);

  set(kMain, official);
  EXPECT_EQ(info::info_targets_official(Network::Mainnet), true);
  set(kMain, official + "/");
  EXPECT_EQ(info::info_targets_official(Network::Mainnet), false);
  std::string upper = official;
  upper.replace(upper.find("api"), 3, "API");
  set(kMain, upper);
  EXPECT_TRUE(info::resolved_info_url(Network::Mainnet));
  EXPECT_EQ(info::info_targets_official(Network::Mainnet), false);
}

TEST(Loopback, Hosts) {
  for (auto h : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "[::1]", "::1", "[[::1]]"})
    EXPECT_TRUE(info::host_is_loopback(h)) << h;
  for (auto h :
       {"", "localhost.", "localhost.example", "128.0.0.1", "[::ffff:127.0.0.1]", "::2", "10.0.0.1", "example.com"})
    EXPECT_FALSE(info::host_is_loopback(h)) << h;
}

// The official endpoint of Mainnet pointed at a loopback server, so requests are metered.
class InfoPost : public Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    hl_common::set_endpoints(Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  }
  testkit::HttpServer server;
};

std::string candles(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "{\"t\":" + std::to_string(i) + "}";
  return s + "]";
}

TEST_F(InfoPost, OfficialRequestsAreMeteredBeforeSendingAndPerElement) {
  const std::string body = R"({"type":"candleSnapshot","req":{"coin":"BTC"}})";
  server.reply_to_body(body, testkit::HttpReply::json(candles(130)));
  const auto before = meter::used_last_minute();
  auto r = info::info_post<std::vector<json_io::JsonValue>>(Network::Mainnet, body).get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->size(), 130u);
  EXPECT_EQ(meter::used_last_minute() - before, 20u + 3u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/info");
  EXPECT_EQ(server.requests()[0].body, body);  // posted exactly as given

  // The same request to an override is not metered.
  set(kMain, server.url() + "/custom/path");
  const auto before2 = meter::used_last_minute();
  ASSERT_TRUE(info::info_post<std::vector<json_io::JsonValue>>(Network::Mainnet, body).get());
  EXPECT_EQ(meter::used_last_minute(), before2);
  EXPECT_EQ(server.requests().back().target, "/custom/path");
}

TEST_F(InfoPost, WeightIsKeptWhenTheRequestFails) {
  server.reply_to_body(R"({"type":"l2Book","coin":"BTC"})", testkit::HttpReply::text("too many", 429));
  server.reply_to_body(R"({"type":"userFills","user":"0x1"})", testkit::HttpReply::text("oops", 500));
  const auto before = meter::used_last_minute();
  auto a =
      info::info_post<json_io::JsonValue>(Network::Mainnet, std::string(R"({"type":"l2Book","coin":"BTC"})")).get();
  auto b = info::info_post<std::vector<json_io::JsonValue>>(Network::Mainnet,
                                                            std::string(R"({"type":"userFills","user":"0x1"})"))
               .get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().kind(), Error::Kind::Http);
  EXPECT_EQ(a.error().get_if<HttpError>()->status, 429);
  EXPECT_EQ(b.error().get_if<HttpError>()->status, 500);
  EXPECT_EQ(meter::used_last_minute() - before, 2u + 20u);

  // A list reply counts per element even when its elements then fail to read, and whatever
  // the caller's type is.
  const std::string bad = R"({"type":"userFills","user":"0x2"})";
  server.reply_to_body(bad, testkit::HttpReply::json(R"([1,2,"x"])"));
  const auto before_bad = meter::used_last_minute();
  auto c = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, bad).get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), Error::Kind::Json);
  EXPECT_EQ(meter::used_last_minute() - before_bad, 20u + 1u);

  const std::string raw = R"({"type":"candleSnapshot","req":{}})";
  server.reply_to_body(raw, testkit::HttpReply::json(candles(61)));
  const auto before_raw = meter::used_last_minute();
  auto d = info::info_post<json_io::JsonValue>(Network::Mainnet, raw).get();
  ASSERT_TRUE(d);
  EXPECT_EQ(meter::used_last_minute() - before_raw, 20u + 2u);
}

TEST_F(InfoPost, DecodeFailuresSurfaceAsHttpOrJson) {
  const std::string fills = R"({"type":"userFills","user":"0x1"})";
  const std::string book = R"({"type":"l2Book","coin":"X"})";
  struct Reply {
    std::string body;
    Error::Kind kind;
  };
  server.reply_to_body(fills, testkit::HttpReply::json(R"({"not":"a list"})"));
  auto obj = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, fills).get();
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().kind(), Error::Kind::Json);  // JSON of the wrong shape for a list type

  server.reply_to_body(fills, testkit::HttpReply::text("<html>"));
  auto text = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, fills).get();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), Error::Kind::Http);  // not JSON at all
  EXPECT_EQ(text.error().get_if<HttpError>()->kind, HttpError::Kind::Body);

  server.reply_to_body(fills, testkit::HttpReply::json("[1,2,\"x\"]"));
  auto partial = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, fills).get();
  ASSERT_FALSE(partial);  // one bad element fails the whole call
  EXPECT_EQ(partial.error().kind(), Error::Kind::Json);

  // A key given twice, or a number beyond the double range in a member nothing reads: the
  // text reader refuses both, and the way through a generic value does not accept them either.
  const std::string fill =
      R"({"closedPnl":"0","coin":"SUI","crossed":true,"dir":"Close Long","hash":"0x3d","oid":1,"oid":2,"px":"1",)"
      R"("side":"A","startPosition":"0","sz":"1","time":1,"fee":"0.0","feeToken":"USDC","tid":7})";
  server.reply_to_body(fills, testkit::HttpReply::json("[" + fill + "]"));
  auto twice = info::info_post<std::vector<hl_common::types::Fill>>(Network::Mainnet, fills).get();
  ASSERT_FALSE(twice) << "oid " << twice->front().oid;
  EXPECT_EQ(twice.error().debug(), R"(Json("duplicate field `oid` at line 1 column 93"))");
  server.reply_to_body(fills, testkit::HttpReply::json(R"([1,{"ignored":1e999}])"));
  auto huge = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, fills).get();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), Error::Kind::Http);

  for (auto bad : {"", "[1]", "{\"a\":1} x"}) {
    server.reply_to_body(book, testkit::HttpReply::json(bad));
    auto r = info::info_post<std::uint64_t>(Network::Mainnet, book).get();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), Error::Kind::Http) << bad;  // direct decode: always Http
    const auto* h = r.error().get_if<HttpError>();
    EXPECT_TRUE(h->decode.has_value());
    EXPECT_NE(h->message.find(server.url() + "/info"), std::string::npos);
  }
}

TEST_F(InfoPost, BodyWithoutTypeWeighsTwentyAndIsSentUnchanged) {
  server.set_default_reply(testkit::HttpReply::json("null"));
  const auto before = meter::used_last_minute();
  auto r = info::info_post<json_io::JsonValue>(Network::Mainnet, std::string(R"({"coin":"BTC","type":7})")).get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(meter::used_last_minute() - before, 20u);
  EXPECT_EQ(server.requests().back().body, R"({"coin":"BTC","type":7})");
}

TEST_F(InfoPost, InvalidOverrideSendsNothing) {
  set(kMain, "http://example.com/info");
  const auto before = meter::used_last_minute();
  auto r = info::info_post<json_io::JsonValue>(Network::Mainnet, std::string(R"({"type":"l2Book"})")).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInfoUrl);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(meter::used_last_minute(), before);
}

TEST_F(InfoPost, StartedRequestsRunConcurrentlyAndCanBeAbandoned) {
  server.set_default_reply(testkit::HttpReply{200, {{"Content-Type", "application/json"}}, "[]", 200ms});
  std::atomic<int> ok{0};
  std::vector<hl_common::CallHandle> handles;
  for (int i = 0; i < 8; ++i)
    handles.push_back(
        info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, std::string(R"({"type":"userFills"})"))
            .start([&](auto r) { ok += r.has_value() && r->empty(); }));
  for (int i = 0; i < 300 && ok < 8; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ok, 8);
  EXPECT_GE(server.connection_count(), 2u);  // not serialised on one connection

  std::atomic<bool> called{false};
  {
    auto h = info::info_post<std::vector<std::uint64_t>>(Network::Mainnet, std::string(R"({"type":"userFills"})"))
                 .start([&](auto) { called = true; });
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(called);
}

TEST_F(InfoPost, BlockingOnTheRuntimeIsRefused) {
  server.set_default_reply(testkit::HttpReply::json("1"));
  std::promise<bool> refused;
  hl_common::runtime::post([&] {
    auto r = info::info_post<std::uint64_t>(Network::Mainnet, std::string("{}")).get();
    refused.set_value(!r && r.error().get_if<HttpError>()->not_sent());
  });
  EXPECT_TRUE(refused.get_future().get());
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
