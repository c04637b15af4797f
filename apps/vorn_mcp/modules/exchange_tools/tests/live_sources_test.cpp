// The information, exchange and WebSocket modules with their live sources against loopback
// servers: request bodies, metering, the shared budget, submission switched on and off, and
// bounded WebSocket samples, pings and posts.
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/ws_subscription.hpp>
#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>
#include <vorn_mcp/exchange_tools.hpp>

namespace {

using namespace std::chrono_literals;
using namespace vorn_mcp::modules;
namespace bj = boost::json;

// Empty text stands for a call that carries no arguments at all, which is a different input from
// "{}". Other text must be valid JSON but need not be an object: "[1]" passes through, so a test
// can hand a tool the wrong shape.
std::optional<json_io::JsonValue> args_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return json_io::JsonValue(json_io::parse_value(text).value());
}

// Turns the callback interface into a blocking call: the callback fulfils a promise and the caller
// waits on its future. The promise lives on this stack frame and is captured by reference, so the
// wait has to stay in this function. There is no time limit here; a tool that does not answer
// blocks the test.
template <class Module>
bj::value call(const Module& m, std::string_view name, std::string_view args, mcp::CancellationToken token = {}) {
  std::promise<std::string> p;
  m.call(name, args_of(args), std::move(token), [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); });
  return json_io::parse_value(p.get_future().get()).value();
}

// Reduces an answer to one word for comparison: "OK" when `ok` is true, otherwise the error's
// code. at() throws when a member is absent, so a malformed envelope fails the test instead of
// passing as some code.
std::string code(const bj::value& v) {
  return v.at("ok").as_bool() ? "OK" : std::string(v.at("error").at("code").as_string());
}

// Points Mainnet at the given URLs for the lifetime of the object. The setting is global, not tied
// to a module, so the object must outlive the calls that rely on it, and two lifetimes should not
// overlap: the first destructor would reset the endpoints for both.
struct Endpoints {
  explicit Endpoints(std::string rest, std::string ws = "ws://127.0.0.1:1/ws") {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {std::move(rest), std::move(ws)});
  }
  ~Endpoints() { hl_common::reset_endpoints(); }
};

// ---- information ----

TEST(VornInfoLive, MeteredOnTheOfficialEndpointOnlyGateChargedEither) {
  testkit::HttpServer http;
  std::string fills = "[";
  // 45 is no multiple of 20, so the expected extra charge tells rounding up from rounding down: 45
  // / 20 gives 3 rounded up and 2 rounded down.
  for (int i = 0; i < 45; ++i) fills += std::string(i ? "," : "") + R"({"coin":"BTC"})";
  fills += "]";
  http.set_default_reply(testkit::HttpReply::json(fills));
  const std::string user = "0x" + std::string(40, 'a');
  const std::string args = R"({"user":")" + user + R"("})";
  auto limiter = common::ConcurrencyLimiter::create(8);
  {
    // The loopback URL is installed as the Mainnet endpoint itself, so the source treats it as the
    // exchange's own and meters the call. The second block reaches the same server through an
    // environment variable instead, and is not metered.
    Endpoints ep(http.url());
    auto gate = vorn_mcp::policy::WeightGate::create(60s, 40);
    info::InfoModule m{std::make_shared<info::LiveInfoSource>(), limiter, gate, 5s};
    // The meter is shared by the whole process and may already hold weight from other calls, so
    // the checks compare with this reading and not with a fixed total.
    const std::uint32_t before = hl_common::rate_meter::used_last_minute();
    auto v = call(m, "hyperliquid_info_user_fills", args);
    EXPECT_EQ(code(v), "OK");
    EXPECT_EQ(v.at("data").at("api_type"), "userFills");
    EXPECT_EQ(v.at("data").at("response").as_array().size(), 45u);
    EXPECT_EQ(hl_common::rate_meter::used_last_minute(), before + 20 + 3);  // 20 before, ceil(45 / 20) after
    // The request type is appended after the caller's arguments, which is why "user" comes before
    // "type".
    EXPECT_EQ(http.requests().back().body, R"({"user":")" + user + R"(","type":"userFills"})");
    // With 20 of 40 used, 21 more do not fit. The refused attempt must take nothing, since the
    // next line still expects exactly 20 to be left and uses them up, leaving the gate empty for
    // the calls below.
    EXPECT_FALSE(gate->try_acquire(21));  // 20 of 40 charged
    EXPECT_TRUE(gate->try_acquire(20));

    EXPECT_EQ(code(call(m, "hyperliquid_info_perp_dexs", "")), "RATE_LIMITED");
    // The gate is empty here as well, yet the answer is INVALID_ARGUMENT, so this refusal comes
    // ahead of the weight check.
    EXPECT_EQ(code(call(m, "hyperliquid_get_l2_book", R"({"coin":"BTC"})")), "INVALID_ARGUMENT");
  }
  {
    // An overridden endpoint is not the exchange's own: nothing metered, the gate still charged.
    Endpoints ep("http://127.0.0.1:1");
    // The variable holds the complete info URL, path included, unlike the base URL given to
    // Endpoints.
    const std::string url = http.url() + "/info";
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", url.c_str(), 1);
    // A fresh gate, because the first block drained its own; the limiter can be shared since
    // finished calls hold no permit.
    auto gate = vorn_mcp::policy::WeightGate::create(60s, 40);
    info::InfoModule m{std::make_shared<info::LiveInfoSource>(), limiter, gate, 5s};
    const std::uint32_t before = hl_common::rate_meter::used_last_minute();
    // EXPECT rather than ASSERT: a failed ASSERT would return from the test before the variable is
    // unset and leave it to later tests.
    EXPECT_EQ(code(call(m, "hyperliquid_info_user_fills", args)), "OK");
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    EXPECT_EQ(hl_common::rate_meter::used_last_minute(), before);
    EXPECT_FALSE(gate->try_acquire(21));
  }
}

TEST(VornInfoLive, ReplyOverTheSizeLimitIsASchemaFailure) {
  testkit::HttpServer http;
  Endpoints ep(http.url());
  // A valid JSON string one byte over the client's 64 MiB limit.
  std::string big(std::size_t{64} << 20, 'a');
  // The buffer starts at 64 * 1,048,576 = 67,108,864 bytes. The opening quote replaces a byte and
  // the closing quote adds one, giving 67,108,865. As the text is well-formed JSON, its size is
  // what makes the reply fail.
  big.front() = '"';
  big += '"';
  http.set_default_reply(testkit::HttpReply::json(std::move(big)));
  // The generous 20 s leave time to move the large body, so the call does not end as a time-out
  // first.
  info::InfoModule m{std::make_shared<info::LiveInfoSource>(), common::ConcurrencyLimiter::create(1),
                     vorn_mcp::policy::WeightGate::create(60s, 600), 20s};
  auto v = call(m, "hyperliquid_info_perp_dexs", "");
  EXPECT_EQ(
      json_io::JsonValue(v).to_compact(),
      R"({"ok":false,"data":null,"error":{"code":"UPSTREAM_SCHEMA","message":"Hyperliquid returned an invalid perpDexs response","retryable":false,"retry_after_ms":null}})");
}

// ---- signed submission ----

std::string envelope(std::size_t orders) {
  // The orders are empty objects, because the tests need their number and not their content:
  // envelope(2) holds "orders":[{},{}].
  std::string list = "[";
  for (std::size_t i = 0; i < orders; ++i) list += std::string(i ? "," : "") + "{}";
  list += "]";
  return R"({"action":{"type":"order","orders":)" + list + R"(,"grouping":"na"},"nonce":1,"signature":{"r":"0x)" +
         std::string(64, 'a') + R"(","s":"0x)" + std::string(64, 'b') + R"(","v":28}})";
}

TEST(VornExchangeSubmission, AllowedPostsTheEnvelopeAndChargesItsWeight) {
  testkit::HttpServer http;
  Endpoints ep(http.url());
  http.reply_to("POST", "/exchange", testkit::HttpReply::json(R"({"status":"ok","response":{"type":"order"}})"));
  // The capacity equals the weight expected for 120 orders, so the one submission fits exactly and
  // leaves nothing.
  auto gate = vorn_mcp::policy::WeightGate::create(60s, 4);
  // The last argument switches submission on; it also selects the sentence the tool description
  // ends up with.
  exchange::ExchangeModule m{std::make_shared<exchange::LiveExchangeSource>(), common::ConcurrencyLimiter::create(2),
                             gate, 5s, true};
  EXPECT_NE(m.submit_tool().description->find("Enabled for this dedicated gateway process."), std::string::npos);
  const std::uint32_t before = hl_common::rate_meter::used_last_minute();
  auto v =
      call(m, "hyperliquid_exchange_submit_signed", R"({"network":"mainnet","signed_envelope":)" + envelope(120) + "}");
  EXPECT_EQ(
      json_io::JsonValue(v.at("data")).to_compact(),
      R"({"schema_version":1,"transport":"exchange_http","network":"mainnet","api_type":"exchange","response":{"status":"ok","response":{"type":"order"}}})");
  EXPECT_EQ(hl_common::rate_meter::used_last_minute(), before + 4);
  EXPECT_FALSE(gate->try_acquire(1));  // 4 of 4 charged
  ASSERT_EQ(http.requests().size(), 1u);
  // What is posted is the envelope alone: `network` and the `signed_envelope` wrapper stay behind,
  // and the envelope's members keep their order.
  EXPECT_EQ(http.requests()[0].body, json_io::JsonValue(json_io::parse_value(envelope(120)).value()).to_compact());

  // Refusals before any request.
  EXPECT_EQ(call(m, "hyperliquid_exchange_submit_signed", R"({"network":"devnet"})").at("error").at("message"),
            "network must be either `mainnet` or `testnet`");
  // The gate is already drained at this point, so getting this message rather than a rate-limit
  // error shows that the envelope is checked before weight is taken.
  EXPECT_EQ(
      call(m, "hyperliquid_exchange_submit_signed", R"({"signed_envelope":{"nonce":1}})").at("error").at("message"),
      "signed_envelope.action must be an object");
  EXPECT_EQ(call(m, "hyperliquid_exchange_submit", "{}").at("error").at("message"), "unknown Exchange API tool");
  EXPECT_EQ(http.requests().size(), 1u);

  http.reply_to("POST", "/exchange", testkit::HttpReply::json("{}", 429));
  // The first gate has no weight left. With it the call would be refused locally and the server's
  // 429 would not be reached, so this module gets its own gate and shares the source and limiter.
  auto limited = vorn_mcp::policy::WeightGate::create(60s, 600);
  exchange::ExchangeModule again{m.source, m.limiter, limited, 5s, true};
  // No `network` is given, and the call still arrives at the server installed for Mainnet: that is
  // the default.
  EXPECT_EQ(code(call(again, "hyperliquid_exchange_submit_signed", R"({"signed_envelope":)" + envelope(1) + "}")),
            "UPSTREAM_RATE_LIMITED");
}

TEST(VornExchangeSubmission, DisabledBeforeAnyArgumentIsRead) {
  const std::string disabled =
      R"({"ok":false,"data":null,"error":{"code":"WRITE_DISABLED","message":"signed Exchange submission is disabled; restart this dedicated gateway with --allow-signed-exchange only after explicit user authorization","retryable":false,"retry_after_ms":null}})";
  // Both modules are built with submission off and no loopback endpoint is installed, so the final
  // `false` must stay: the refusal has to come before a source is used.
  exchange::ExchangeModule ex{std::make_shared<exchange::LiveExchangeSource>(), common::ConcurrencyLimiter::create(1),
                              vorn_mcp::policy::WeightGate::create(60s, 600), 1s, false};
  websocket::WebSocketModule ws{std::make_shared<websocket::LiveWebSocketSource>(), ex.limiter, 1s, false};
  // No arguments, an empty object, wrongly typed members and a non-object would fail in different
  // ways if they were read. Identical answers for all four show that the switch is tested first.
  for (const char* args : {"", "{}", R"({"network":7,"signed_envelope":{"privateKey":"x"}})", "[1]"}) {
    EXPECT_EQ(json_io::JsonValue(call(ex, "hyperliquid_exchange_submit_signed", args)).to_compact(), disabled) << args;
    EXPECT_EQ(json_io::JsonValue(call(ws, "hyperliquid_ws_submit_signed_action", args)).to_compact(), disabled) << args;
  }
  EXPECT_TRUE(ws.post_action_tool().description->ends_with("Disabled by default; calls return WRITE_DISABLED."));
  EXPECT_TRUE(ex.submit_tool().description->ends_with("Disabled by default; calls return WRITE_DISABLED."));
}

// ---- WebSocket ----

struct WsLoopback {
  WsLoopback() : ep("http://127.0.0.1:1", server.url()) {}
  // Each module gets its own source and a limiter with two permits; the cancellation test relies
  // on that number when it checks that the permits have come back.
  websocket::WebSocketModule module(std::chrono::milliseconds timeout = 5s, bool allow = false) {
    return websocket::WebSocketModule{std::make_shared<websocket::LiveWebSocketSource>(),
                                      common::ConcurrencyLimiter::create(2), timeout, allow};
  }
  // Must be declared before `ep`: members are initialised in declaration order and `ep` takes the
  // server's URL. Destruction runs in reverse, so the endpoints are reset before the server goes
  // away.
  testkit::WsServer server;
  Endpoints ep;
};

TEST(VornWebSocketLive, SamplesAreBoundedByCountAndWindow) {
  WsLoopback lb;
  testkit::WsScript busy;
  // The script holds back until the subscription arrives. Of the six frames, the acknowledgement
  // and the "other" channel must not count, and the fourth trade lies beyond max_messages of 3.
  busy.wait_for_messages(1)
      .send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})")
      .send_text(R"({"channel":"trades","data":[{"px":"1"}]})")
      .send_text(R"({"channel":"other","data":9})")
      .send_text(R"({"channel":"trades","data":[{"px":"2"}]})")
      .send_text(R"({"channel":"trades","data":[{"px":"3"}]})")
      .send_text(R"({"channel":"trades","data":[{"px":"4"}]})");
  // Scripts are chosen by the order in which connections arrive, counted from 0, so adding a call
  // to a test shifts the indices after it.
  lb.server.script(0, busy);
  auto m = lb.module();
  auto v = call(m, "hyperliquid_ws_sample_trades", R"({"coin":"BTC","max_messages":3})");
  EXPECT_EQ(json_io::JsonValue(v.at("data")).to_compact(),
            R"({"schema_version":1,"transport":"websocket","network":"mainnet","api_type":"trades","response":)"
            R"({"messages":[[{"px":"1"}],[{"px":"2"}],[{"px":"3"}]],"message_count":3,"timed_out":false}})");
  EXPECT_EQ(lb.server.texts(0).at(0), R"({"method":"subscribe","subscription":{"coin":"BTC","type":"trades"}})");
  EXPECT_TRUE(lb.server.wait_for_end(0, 1s));  // closed before the answer

  // A quiet stream: an empty, successful sample.
  auto quiet = call(m, "hyperliquid_ws_sample_all_mids", R"({"timeout_ms":100})");
  EXPECT_EQ(json_io::JsonValue(quiet.at("data").at("response")).to_compact(),
            R"({"messages":[],"message_count":0,"timed_out":true})");
  // The module's time-out, shorter than the window, ends the call instead.
  auto short_module = lb.module(150ms);
  // The 150 ms time-out fires long before the 5000 ms window. Unlike a window that runs out, this
  // is an error and not an empty sample.
  EXPECT_EQ(code(call(short_module, "hyperliquid_ws_sample_all_mids", R"({"timeout_ms":5000})")), "UPSTREAM_TIMEOUT");
  EXPECT_TRUE(lb.server.wait_for_end(2, 100ms));
}

TEST(VornWebSocketLive, FastAssetContextsAreDecoded) {
  WsLoopback lb;
  testkit::WsScript script;
  script.wait_for_messages(1).send_text(
      R"({"channel":"fastAssetCtxs","data":"q1ZyCnFWsqpWyk0syg6oULJSMjQw0DNV0lHKzUyB802UanWUXEM8UBQa6xkp1dYCAA=="})");
  lb.server.script(0, script);
  testkit::WsScript corrupt;
  corrupt.wait_for_messages(1).send_text(R"({"channel":"fastAssetCtxs","data":"not base64!"})");
  lb.server.script(1, corrupt);
  auto m = lb.module();
  auto v = call(m, "hyperliquid_ws_sample_fast_asset_contexts", "{}");
  // The frame carries its data as a string, while the caller receives the decoded object. A null
  // price such as ETH's midPx is kept, not dropped.
  EXPECT_EQ(json_io::JsonValue(v.at("data").at("response").at("messages")).to_compact(),
            R"([{"BTC":{"markPx":"100.5","midPx":"100.4"},"ETH":{"markPx":"3.2","midPx":null}}])");
  // The second connection gets the corrupt script. A frame on the right channel that cannot be
  // decoded fails the whole sample; it is not skipped like a frame of another channel.
  EXPECT_EQ(code(call(m, "hyperliquid_ws_sample_fast_asset_contexts", "{}")), "UPSTREAM_SCHEMA");
}

TEST(VornWebSocketLive, CancelledSampleOrPostClosesItsSocketAtOnce) {
  WsLoopback lb;
  auto m = lb.module();
  mcp::CancellationToken token;
  std::promise<std::string> p;
  // Called directly and not through call(), which would block until the answer and leave no chance
  // to cancel. The 10 s window is far longer than the waits below, so an early end comes from the
  // cancellation.
  m.call("hyperliquid_ws_sample_trades", args_of(R"({"coin":"BTC","timeout_ms":10000})"), token,
         [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); });
  // Waits for the subscription to reach the server, so that the cancellation meets an open socket
  // and not a call still connecting.
  ASSERT_TRUE(lb.server.wait_for_messages(0, 1, 2s));
  token.cancel();
  EXPECT_NE(p.get_future().get().find("CANCELLED"), std::string::npos);
  EXPECT_TRUE(lb.server.wait_for_end(0, 100ms));
  // Both permits are free again; a cancelled call that kept its permit would leave 1.
  EXPECT_EQ(m.limiter->available(), 2u);

  // A post nobody answers, likewise.
  mcp::CancellationToken post_token;
  std::promise<std::string> posted;
  m.call("hyperliquid_ws_post_info", args_of(R"({"info_type":"meta","arguments":{}})"), post_token,
         [&](mcp::CallToolResult r) { posted.set_value(r.text_content.at(0)); });
  ASSERT_TRUE(lb.server.wait_for_messages(1, 1, 2s));
  post_token.cancel();
  EXPECT_NE(posted.get_future().get().find("CANCELLED"), std::string::npos);
  EXPECT_TRUE(lb.server.wait_for_end(1, 100ms));
}

// Runs one request on the live source and waits for its outcome.
common::UpstreamResult sources_run(const websocket::WsRequest& request) {
  std::promise<common::UpstreamResult> p;
  // The source is a temporary that is gone at the end of this statement, so the running request
  // must not depend on it. The handle is named to keep it alive until the outcome has arrived.
  auto handle = websocket::LiveWebSocketSource().execute(request, hl_common::Network::Mainnet,
                                                         [&](common::UpstreamResult r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

TEST(VornWebSocketLive, PingAndPostReplies) {
  WsLoopback lb;
  testkit::WsScript pong;
  // The unrelated frame comes first to show that a ping waits for "pong" and does not accept
  // whatever arrives next.
  pong.wait_for_messages(1).send_text(R"({"channel":"other"})").send_text(R"({"channel":"pong"})");
  lb.server.script(0, pong);
  auto m = lb.module();
  auto v = call(m, "hyperliquid_ws_ping", "");
  EXPECT_EQ(
      json_io::JsonValue(v.at("data")).to_compact(),
      R"({"schema_version":1,"transport":"websocket","network":"mainnet","api_type":"ping/pong","response":{"channel":"pong"}})");
  EXPECT_EQ(lb.server.texts(0).at(0), R"({"method":"ping"})");

  // Posts answer with the id they were sent with.
  auto post_reply = [](std::uint64_t id, std::string_view type, std::string_view payload) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(id) + R"(,"response":{"type":")" + std::string(type) +
           R"(","payload":)" + std::string(payload) + "}}}";
  };
  // Reads the id the next post will use without consuming it. The scripted reply must carry that
  // id, so it is read right before each post; another post in between would make the reply miss
  // its request.
  std::uint64_t id = hl_common::ws::peek_ws_post_id();
  testkit::WsScript info;
  info.wait_for_messages(1).send_text(post_reply(id, "info", R"({"universe":[]})"));
  lb.server.script(1, info);
  auto posted = call(m, "hyperliquid_ws_post_info", R"({"info_type":"meta","arguments":{"dex":"xyz"}})");
  EXPECT_EQ(json_io::JsonValue(posted.at("data").at("response")).to_compact(), R"({"universe":[]})");
  EXPECT_EQ(posted.at("data").at("api_type"), "post/info");
  EXPECT_EQ(lb.server.texts(1).at(0), R"({"method":"post","id":)" + std::to_string(id) +
                                          R"(,"request":{"type":"info","payload":{"dex":"xyz","type":"meta"}}})");

  // Built by hand and run on the source directly, because the module replaces the detailed
  // protocol text with a general message. The payload therefore carries its own "type", which the
  // module would otherwise add from info_type.
  websocket::WsRequest request;
  request.kind = websocket::WsRequest::Kind::PostInfo;
  request.payload = json_io::JsonValue(json_io::parse_value(R"({"type":"meta"})").value());
  request.bound = 2000ms;
  id = hl_common::ws::peek_ws_post_id();
  testkit::WsScript failed;
  failed.wait_for_messages(1).send_text(post_reply(id, "error", R"("rate limited")"));
  lb.server.script(2, failed);
  auto r = sources_run(request);
  // Must be an ASSERT: error() may be read only when the result holds no value.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get_if<hl_common::error::Protocol>()->text,
            "WebSocket post info request " + std::to_string(id) + " failed: rate limited");

  id = hl_common::ws::peek_ws_post_id();
  testkit::WsScript wrong;
  // The id matches but the reply type does not, so matching the id alone is not enough to accept a
  // reply.
  wrong.wait_for_messages(1).send_text(post_reply(id, "action", "{}"));
  lb.server.script(3, wrong);
  r = sources_run(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get_if<hl_common::error::Protocol>()->text,
            "WebSocket post request " + std::to_string(id) + R"( returned response type "action", expected "info")");

  // Through the module, a failed post is the schema failure of its label.
  id = hl_common::ws::peek_ws_post_id();
  testkit::WsScript failed_again;
  failed_again.wait_for_messages(1).send_text(post_reply(id, "error", R"({"why":1})"));
  lb.server.script(4, failed_again);
  EXPECT_EQ(call(m, "hyperliquid_ws_post_info", R"({"info_type":"l2Book","arguments":{"coin":"BTC"}})")
                .at("error")
                .at("message"),
            "Hyperliquid returned an invalid post/info response");
}

TEST(VornWebSocketLive, ArgumentRulesBeforeAnySocket) {
  WsLoopback lb;
  auto m = lb.module();
  struct Case {
    const char* tool;
    const char* args;
    const char* message;
  };
  // The numeric rows sit just outside each range: 0 and 11 for 1 to 10, 99 and 10001 for 100 to
  // 10000. The mantissa rule is tried both with n_sig_figs absent and with 4, since either must be
  // refused.
  const Case cases[] = {
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","max_messages":0})", "max_messages must be between 1 and 10"},
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","max_messages":11})", "max_messages must be between 1 and 10"},
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":99})", "timeout_ms must be between 100 and 10000"},
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":10001})",
       "timeout_ms must be between 100 and 10000"},
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","max_messages":2.5})",
       "max_messages must be a positive integer"},
      {"hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":"500"})", "timeout_ms must be an integer"},
      {"hyperliquid_ws_sample_l2_book", R"({"coin":"BTC","mantissa":2})",
       "mantissa is only valid when n_sig_figs is 5"},
      {"hyperliquid_ws_sample_l2_book", R"({"coin":"BTC","n_sig_figs":4,"mantissa":2})",
       "mantissa is only valid when n_sig_figs is 5"},
      {"hyperliquid_ws_post_info", R"({"info_type":"l2Book"})", "arguments must be an object"},
      {"hyperliquid_ws_ping", R"({"x":1})", "unknown argument for WebSocket ping"},
      {"hyperliquid_ws_nothing", "{}", "unknown WebSocket API tool"},
  };
  for (const auto& c : cases) {
    auto v = call(m, c.tool, c.args);
    EXPECT_EQ(v.at("error").at("message"), c.message) << c.tool << " " << c.args;
  }
  // Has to stand before the valid call below, which opens the first connection; that is also why
  // its script has index 0.
  EXPECT_EQ(lb.server.connection_count(), 0u);

  testkit::WsScript one;
  one.wait_for_messages(1).send_text(R"({"channel":"l2Book","data":{"coin":"BTC"}})");
  lb.server.script(0, one);
  auto v =
      call(m, "hyperliquid_ws_sample_l2_book", R"({"coin":"BTC","n_sig_figs":5,"mantissa":2,"max_messages":null})");
  EXPECT_EQ(v.at("data").at("response").at("message_count"), 1);
  EXPECT_EQ(lb.server.texts(0).at(0),
            R"({"method":"subscribe","subscription":{"coin":"BTC","nSigFigs":5,"mantissa":2,"type":"l2Book"}})");
}

}  // namespace
