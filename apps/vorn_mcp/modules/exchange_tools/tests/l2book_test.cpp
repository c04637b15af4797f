// The order-book tool: argument reading and rules, normalisation, its own answer shape, and
// whole calls against a loopback information endpoint.
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_common/rate_meter.hpp>
#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <vorn_mcp/exchange_tools.hpp>

namespace {

using namespace std::chrono_literals;
using namespace vorn_mcp::modules;
namespace bj = boost::json;

// Arguments pass through two stages. The reader turns JSON into a typed input and refuses values
// outside a fixed set, such as n_sig_figs 6; those messages get the "invalid arguments: " prefix.
// validate() then checks ranges and combinations, and its messages stand alone. The prefix in a
// row therefore tells which stage has to refuse it.
TEST(VornOrderBook, ArgumentsReadThenValidated) {
  struct Case {
    std::string args;
    std::string out;  // "ok" or the message
  };
  // Sixty-four characters of two bytes each, 128 bytes in all. The row that uses it as it stands
  // expects "ok", so the limit on coin counts characters and not bytes.
  const std::string c64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  // Null for n_sig_figs or mantissa counts as not given. The row that adds a space to the 64
  // characters breaks two rules, 65 characters and whitespace, and expects the length message, so
  // length is checked first. The whitespace rule reaches beyond ASCII: U+00A0 and U+0085 are
  // refused too.
  const Case cases[] = {
      {R"({"coin":"BTC"})", "ok"},
      {R"({"coin":"xyz:NVDA","network":"testnet","n_sig_figs":5,"mantissa":2,"max_levels_per_side":1})", "ok"},
      {R"({"coin":"@107","n_sig_figs":null,"mantissa":null})", "ok"},
      {R"({"coin":")" + c64 + R"("})", "ok"},
      {R"({"coin":"BTC","n_sig_figs":1})", "invalid arguments: n_sig_figs must be one of 2, 3, 4, 5"},
      {R"({"coin":"BTC","n_sig_figs":6})", "invalid arguments: n_sig_figs must be one of 2, 3, 4, 5"},
      {R"({"coin":"BTC","n_sig_figs":5,"mantissa":3})", "invalid arguments: mantissa must be one of 1, 2, 5"},
      {R"({"coin":"BTC","mantissa":2})", "mantissa is valid only when n_sig_figs is 5"},
      {R"({"coin":"BTC","n_sig_figs":4,"mantissa":2})", "mantissa is valid only when n_sig_figs is 5"},
      {R"({"coin":"BTC","max_levels_per_side":0})", "max_levels_per_side must be between 1 and 20"},
      {R"({"coin":"BTC","max_levels_per_side":21})", "max_levels_per_side must be between 1 and 20"},
      {R"({"coin":""})", "coin must contain between 1 and 64 characters"},
      {R"({"coin":")" + c64 + R"( "})", "coin must contain between 1 and 64 characters"},
      {R"({"coin":"BTC "})", "coin must not contain whitespace or control characters"},
      {R"({"coin":"B\tC"})", "coin must not contain whitespace or control characters"},
      {R"({"coin":"B\u00a0C"})", "coin must not contain whitespace or control characters"},
      {R"({"coin":"B\u0085C"})", "coin must not contain whitespace or control characters"},
      {R"({"coin":"B\u0001C"})", "coin must not contain whitespace or control characters"},
  };
  for (const auto& c : cases) {
    auto v = json_io::parse_value(c.args).value();
    auto input = json_io::from_value<l2book::GetL2BookInput>(v);
    // validate() returns a message only when something is wrong, so an empty result becomes "ok"
    // here.
    std::string out = input ? input->validate().value_or("ok") : "invalid arguments: " + input.error().message;
    EXPECT_EQ(out, c.out) << c.args;
  }
  // Reader refusals: the message is the reader's own, after the prefix.
  for (const char* args : {"{}", R"({"coin":"BTC","depth":5})", R"({"coin":"BTC","network":"Mainnet"})",
                           R"({"coin":"BTC","max_levels_per_side":300})", R"({"coin":7})"}) {
    // Only the refusal is checked, not its wording. Note that 300 levels are already refused by
    // the reader, while 21 gets as far as validate().
    auto input = json_io::from_value<l2book::GetL2BookInput>(json_io::parse_value(args).value());
    EXPECT_FALSE(input) << args;
  }
}

// Makes a book whose prices fall by one per level: level 0 is 100.5 with size 0.1 and count 0,
// level 19 is 81.5. Side 0 gets the bids count and any further side gets the asks count, so sides
// = 1 or 3 gives a reply with the wrong number of sides. Counts have to stay at 100 or below,
// because 100 - i is unsigned.
hl_l2book::L2Book book(std::string coin, std::size_t bids, std::size_t asks, std::size_t sides = 2) {
  hl_l2book::L2Book b;
  b.coin = std::move(coin);
  b.time = 1700000000123;
  b.levels.resize(sides);
  for (std::size_t s = 0; s < sides; ++s)
    for (std::size_t i = 0; i < (s == 0 ? bids : asks); ++i)
      b.levels[s].push_back(
          {std::to_string(100 - i) + ".5", "0." + std::to_string(i + 1), static_cast<std::uint32_t>(i)});
  return b;
}

// Normalising keeps the first max_levels_per_side entries of each side in the order received, and
// flags a side only if something was cut. With a limit of 20, 25 bids become 20 and are flagged,
// while exactly 20 asks are kept whole and are not.
TEST(VornOrderBook, NormalisationCutsAndChecks) {
  l2book::GetL2BookInput in;
  in.coin = "BTC";
  in.max_levels_per_side = 20;
  auto data = l2book::normalize_book(in, book("BTC", 25, 20));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->bids.size(), 20u);
  EXPECT_EQ(data->bids.front().price, "100.5");
  // The twentieth level has i = 19, hence 100 - 19 = 81 and the price 81.5. Keeping the last 20
  // instead would have ended at 76.5.
  EXPECT_EQ(data->bids.back().price, "81.5");  // the exchange's order, first 20
  EXPECT_TRUE(data->bids_truncated);
  EXPECT_EQ(data->asks.size(), 20u);
  EXPECT_FALSE(data->asks_truncated);
  // A side without levels is a valid answer and not a schema failure: it gives an empty list with
  // the flag off.
  auto empty = l2book::normalize_book(in, book("BTC", 0, 1));
  EXPECT_TRUE(empty->bids.empty());
  EXPECT_FALSE(empty->bids_truncated);

  struct Case {
    hl_l2book::L2Book reply;
    const char* message;
  };
  // The array is not const because each reply is moved out of it below. The first row differs only
  // in case, so the coin names are compared exactly.
  Case cases[] = {
      {book("btc", 1, 1), "Hyperliquid returned a book for a different coin"},
      // The coin is checked before the sides.
      {book("ETH", 1, 1, 3), "Hyperliquid returned a book for a different coin"},
      {book("BTC", 1, 1, 1), "Hyperliquid l2Book response must contain exactly bid and ask sides"},
      {book("BTC", 1, 1, 3), "Hyperliquid l2Book response must contain exactly bid and ask sides"},
  };
  for (auto& c : cases) {
    auto r = l2book::normalize_book(in, std::move(c.reply));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "UPSTREAM_SCHEMA");
    EXPECT_EQ(r.error().message, c.message);
    // Asking again is not suggested for a reply of the wrong shape, unlike for a rate limit or a
    // timeout.
    EXPECT_FALSE(r.error().retryable);
  }

  // The same input is used again with a limit of 1, so two bids are cut to one and flagged while
  // the single ask is not. The network in the answer comes from this input, as the book made by
  // the helper carries none.
  in.max_levels_per_side = 1;
  in.network = l2book::NetworkName::Testnet;
  auto one = l2book::normalize_book(in, book("BTC", 2, 1));
  EXPECT_EQ(
      l2book::success_result(*one).text_content.at(0),
      R"({"ok":true,"data":{"schema_version":1,"network":"testnet","coin":"BTC","exchange_time_ms":1700000000123,)"
      R"("bids":[{"price":"100.5","size":"0.1","order_count":0}],"asks":[{"price":"100.5","size":"0.1","order_count":0}],)"
      R"("bids_truncated":true,"asks_truncated":false}})");
}

// Members that do not apply are left out and not written as null: retry_after_ms appears only when
// a wait is known, and a failure has no data member.
TEST(VornOrderBook, AnswerShapeLeavesOutWhatDoesNotApply) {
  auto limited = l2book::failure_result(common::ToolFailure::rate_limited(1500));
  EXPECT_TRUE(limited.is_error);
  EXPECT_EQ(limited.text_content.at(0),
            R"({"ok":false,"error":{"code":"RATE_LIMITED","message":"local Hyperliquid request budget is exhausted",)"
            R"("retryable":true,"retry_after_ms":1500}})");
  EXPECT_EQ(l2book::failure_result(common::ToolFailure::cancelled()).text_content.at(0),
            R"({"ok":false,"error":{"code":"CANCELLED","message":"request was cancelled","retryable":true}})");
  // The structured content and the text have to carry the same JSON, so a client may read either
  // one.
  EXPECT_EQ(limited.structured_content->to_compact(), limited.text_content.at(0));

  using hl_common::error::Error;
  using hl_common::error::HttpError;
  // Builds an HTTP failure of a given kind. Setting decode marks a reply that arrived but could
  // not be read, which is why a Body failure with status 200 maps to the schema message.
  auto http = [](HttpError::Kind kind, std::uint16_t status, bool decode) {
    HttpError e;
    e.kind = kind;
    e.status = status;
    if (decode) e.decode = json_io::ReadError{"invalid type: null", 0, 0};
    return Error(e);
  };
  const std::string schema = "Hyperliquid returned a response that did not match the l2Book schema";
  EXPECT_EQ(l2book::map_upstream_error(http(HttpError::Kind::Body, 200, true)).message, schema);
  EXPECT_EQ(l2book::map_upstream_error(Error(json_io::ReadError{"x", 0, 0})).message, schema);
  EXPECT_EQ(l2book::map_upstream_error(Error::protocol("x")).message, schema);
  EXPECT_EQ(l2book::map_upstream_error(http(HttpError::Kind::Status, 404, false)).message,
            "Hyperliquid rejected the l2Book request");
  // Status 408 is told apart from other refusals such as 404 and reported as a timeout.
  EXPECT_EQ(l2book::map_upstream_error(http(HttpError::Kind::Status, 408, false)).message,
            "Hyperliquid l2Book request timed out");
}

TEST(VornOrderBook, ToolDefinitionAndSchemas) {
  auto t = l2book::L2BookModule::tool();
  EXPECT_EQ(t.name, "hyperliquid_get_l2_book");
  EXPECT_EQ(*t.title, "Hyperliquid L2 Book");
  EXPECT_FALSE(t.annotations->title);
  EXPECT_EQ(t.annotations->read_only_hint, true);
  EXPECT_EQ(t.annotations->destructive_hint, false);
  EXPECT_EQ(t.annotations->idempotent_hint, true);
  EXPECT_EQ(t.annotations->open_world_hint, true);
  const auto& in = t.input_schema->get();
  // Unknown arguments are ruled out by the schema as well, in line with the reader, which refuses
  // a member such as depth.
  EXPECT_EQ(in.at("additionalProperties"), false);
  EXPECT_EQ(json_io::JsonValue(in.at("required")).to_compact(), R"(["coin"])");
  std::string keys;
  // Boost.JSON objects are walked in insertion order, so the joined string pins the order of the
  // properties and not just their names.
  for (const auto& kv : in.at("properties").as_object()) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "network,coin,n_sig_figs,mantissa,max_levels_per_side,");
  EXPECT_EQ(json_io::JsonValue(in.at("$defs").at("SignificantFigures")).to_compact(),
            R"({"type":"integer","enum":[2,3,4,5]})");
  EXPECT_EQ(in.at("properties").at("network").at("default"), "mainnet");
  const auto& out = t.output_schema->get();
  // Only ok is required, because an answer carries either data or error depending on its value.
  EXPECT_EQ(json_io::JsonValue(out.at("required")).to_compact(), R"(["ok"])");
  // The eight are the members of data seen in the success text above, from schema_version to
  // asks_truncated; all of them are present in every successful answer.
  EXPECT_EQ(out.at("$defs").at("L2BookData").at("required").as_array().size(), 8u);
  // Here retry_after_ms is missing from the required list, matching failures that leave it out.
  EXPECT_EQ(json_io::JsonValue(out.at("$defs").at("ToolErrorData").at("required")).to_compact(),
            R"(["code","message","retryable"])");
}

// ---- whole calls over loopback ----

struct Loopback {
  // Points the Mainnet endpoints at the local server for as long as this object lives. The setting
  // is global and not tied to a module, so the destructor has to put it back or later tests would
  // call a server that is gone.
  Loopback() { hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), "ws://127.0.0.1:1/ws"}); }
  ~Loopback() { hl_common::reset_endpoints(); }
  // Each call makes a new limiter and a new gate, so a test can start again with a full budget on
  // the same server. Both are kept as members and shared with the module, which lets the test look
  // at the permits the module really uses.
  l2book::L2BookModule module(std::size_t permits = 8, std::uint32_t budget = 600,
                              std::chrono::milliseconds timeout = 5s) {
    limiter = common::ConcurrencyLimiter::create(permits);
    gate = vorn_mcp::policy::WeightGate::create(60s, budget);
    return l2book::L2BookModule::with_shared_policy(std::make_shared<l2book::LiveL2BookSource>(), limiter, gate,
                                                    timeout);
  }
  // Turns the callback style of m.call into a blocking one. The callback refers to the local
  // promise, which is sound because get() does not return before the callback has set it. If the
  // callback never ran, the test would hang here.
  std::string call(const l2book::L2BookModule& m, std::string_view args, mcp::CancellationToken token = {}) {
    std::promise<std::string> p;
    std::optional<json_io::JsonValue> a;
    // Empty text stands for a call without any arguments object, which is different from passing
    // {}.
    if (!args.empty()) a = json_io::JsonValue(json_io::parse_value(args).value());
    m.call(std::move(a), std::move(token), [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); });
    return p.get_future().get();
  }
  // Being a member, the server is up before the constructor body asks for its url, and is still
  // there when the destructor resets the endpoints.
  testkit::HttpServer http;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  std::shared_ptr<vorn_mcp::policy::WeightGate> gate;
};

// The recorded file wraps the exchange's answer in a larger object, and only its response member
// is served. If the file cannot be opened the text is empty, which is not valid JSON, so the
// helper fails at .value().
std::string fixture_reply() {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_l2_snapshot-1.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return bj::serialize(json_io::parse_value(ss.str()).value().at("response"));
}

TEST(VornOrderBook, CallsAgainstTheLoopbackExchange) {
  Loopback lb;
  lb.http.set_default_reply(testkit::HttpReply::json(fixture_reply()));
  auto m = lb.module();
  // The meter is shared by the whole process and may already hold weight from other tests, so the
  // check below is made against this starting value.
  const std::uint32_t metered = hl_common::rate_meter::used_last_minute();
  auto ok = json_io::parse_value(lb.call(m, R"({"coin":"DYDX","max_levels_per_side":3})")).value();
  EXPECT_EQ(ok.at("ok"), true);
  EXPECT_FALSE(ok.as_object().contains("error"));
  EXPECT_EQ(ok.at("data").at("network"), "mainnet");
  EXPECT_EQ(ok.at("data").at("exchange_time_ms"), 1689630203930);
  EXPECT_EQ(json_io::JsonValue(ok.at("data").at("bids").at(0)).to_compact(),
            R"({"price":"2.111","size":"134.4","order_count":1})");
  EXPECT_EQ(ok.at("data").at("bids").as_array().size(), 3u);
  EXPECT_EQ(ok.at("data").at("bids_truncated"), true);
  ASSERT_EQ(lb.http.requests().size(), 1u);
  // Neither the network nor max_levels_per_side is sent; the cut to three levels happens after the
  // reply has arrived.
  EXPECT_EQ(lb.http.requests()[0].body, R"({"type":"l2Book","coin":"DYDX"})");
  EXPECT_EQ(hl_common::rate_meter::used_last_minute(), metered + 2);  // one weight-2 request, nothing after

  lb.call(m, R"({"coin":"DYDX","n_sig_figs":5,"mantissa":2})");
  // Argument names in snake case become the exchange's own spelling: n_sig_figs travels as
  // nSigFigs.
  EXPECT_EQ(lb.http.requests().back().body, R"({"type":"l2Book","coin":"DYDX","nSigFigs":5,"mantissa":2})");
  // A different coin in the reply.
  EXPECT_NE(lb.call(m, R"({"coin":"BTC"})").find("Hyperliquid returned a book for a different coin"),
            std::string::npos);

  // Refused before any request.
  const std::size_t sent = lb.http.request_count();
  // A missing arguments object ends in the reader's complaint about the missing coin, as an
  // ordinary failure answer.
  EXPECT_EQ(
      lb.call(m, ""),
      R"({"ok":false,"error":{"code":"INVALID_ARGUMENT","message":"invalid arguments: missing field `coin`","retryable":false}})");
  EXPECT_NE(
      lb.call(m, R"({"coin":"BTC","mantissa":2})").find(R"("message":"mantissa is valid only when n_sig_figs is 5")"),
      std::string::npos);
  // Neither of the two refused calls may have reached the server, which is why the count was taken
  // just before them.
  EXPECT_EQ(lb.http.request_count(), sent);

  struct Case {
    testkit::HttpReply reply;
    const char* code;
    const char* message;
  };
  // The last row is a reply with a good status whose body is null, so it fails in reading and not
  // by status. The 429 comes from the exchange and has its own code, UPSTREAM_RATE_LIMITED, to
  // keep it apart from the local budget's RATE_LIMITED.
  const Case statuses[] = {
      {testkit::HttpReply::json("{}", 429), "UPSTREAM_RATE_LIMITED",
       "Hyperliquid temporarily rate limited the request"},
      {testkit::HttpReply::json("{}", 503), "UPSTREAM_UNAVAILABLE", "Hyperliquid is temporarily unavailable"},
      {testkit::HttpReply::json("{}", 404), "UPSTREAM_HTTP", "Hyperliquid rejected the l2Book request"},
      {testkit::HttpReply::json("null"), "UPSTREAM_SCHEMA",
       "Hyperliquid returned a response that did not match the l2Book schema"},
  };
  for (const auto& c : statuses) {
    lb.http.set_default_reply(c.reply);
    auto v = json_io::parse_value(lb.call(m, R"({"coin":"DYDX"})")).value();
    EXPECT_EQ(v.at("error").at("code"), c.code);
    EXPECT_EQ(v.at("error").at("message"), c.message);
    // No waiting time is made up when the failure comes from upstream.
    EXPECT_FALSE(v.at("error").as_object().contains("retry_after_ms"));
    EXPECT_FALSE(v.as_object().contains("data"));
  }
  // Nothing is running any more, so all eight permits have to be back, whether a call succeeded,
  // was refused or failed upstream.
  EXPECT_EQ(lb.limiter->available(), 8u);
}

TEST(VornOrderBook, BudgetDeadlineAndCancellation) {
  Loopback lb;
  lb.http.set_default_reply(testkit::HttpReply::json(fixture_reply()));
  {
    // A request weighs 2, so the first leaves 3 - 2 = 1 and the second does not fit.
    auto m = lb.module(8, 3);  // room for one request
    EXPECT_NE(lb.call(m, R"({"coin":"DYDX"})").find(R"("ok":true)"), std::string::npos);
    auto refused = json_io::parse_value(lb.call(m, R"({"coin":"DYDX"})")).value();
    EXPECT_EQ(refused.at("error").at("code"), "RATE_LIMITED");
    // The exact wait depends on how much of the 60 second window has passed, so only its sign is
    // checked.
    EXPECT_GT(refused.at("error").at("retry_after_ms").as_int64(), 0);
    EXPECT_EQ(lb.http.request_count(), 1u);
    EXPECT_EQ(lb.limiter->available(), 8u);
  }
  {
    // Every permit held for longer than the time-out.
    auto m = lb.module(1, 600, 80ms);
    // The single permit stays with held until the block ends, so the call below cannot get one
    // within its 80 ms.
    auto held = lb.limiter->try_acquire_or_wait([](bool) { return false; });
    // Running out of time before the request is sent gives DEADLINE_EXCEEDED; running out while it
    // is in progress gives UPSTREAM_TIMEOUT, as the next block shows.
    EXPECT_NE(lb.call(m, R"({"coin":"DYDX"})").find("DEADLINE_EXCEEDED"), std::string::npos);
  }
  // A request still running at the deadline: its socket is closed at once.
  lb.http.set_default_reply(testkit::HttpReply::streamed(
      {testkit::StreamStep::wait(5s), testkit::StreamStep::data("{}")}, "application/json"));
  {
    auto m = lb.module(1, 600, 150ms);
    EXPECT_EQ(
        lb.call(m, R"({"coin":"DYDX"})"),
        R"({"ok":false,"error":{"code":"UPSTREAM_TIMEOUT","message":"Hyperliquid l2Book request timed out","retryable":true}})");
    // The server would go on waiting for 5 seconds, so a close seen within 100 ms can only come
    // from the client giving up the connection.
    EXPECT_TRUE(lb.http.wait_for_client_close(1, 100ms));
    EXPECT_EQ(lb.limiter->available(), 1u);
  }
  {
    auto m = lb.module(1, 600, 5s);
    mcp::CancellationToken token;
    const std::size_t before = lb.http.request_count();
    std::promise<std::string> p;
    // The module is called directly because the helper would block until the answer, leaving no
    // chance to cancel in between.
    m.call(json_io::JsonValue(json_io::parse_value(R"({"coin":"DYDX"})").value()), token,
           [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); });
    // Waiting until the request has reached the server makes sure the cancellation hits a running
    // request and not one still queuing for a permit.
    ASSERT_TRUE(lb.http.wait_for_requests(before + 1, 2s));
    token.cancel();
    EXPECT_EQ(p.get_future().get(),
              R"({"ok":false,"error":{"code":"CANCELLED","message":"request was cancelled","retryable":true}})");
    // Closes are counted over the life of the server: the first belongs to the timed-out request
    // above, so this one is the second.
    EXPECT_TRUE(lb.http.wait_for_client_close(2, 100ms));
    EXPECT_EQ(lb.limiter->available(), 1u);
  }
}

}  // namespace
