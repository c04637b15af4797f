/*
 * Drives the assembled server with JSON-RPC text, from tool registration through argument checks,
 * admission limits and routing to the answer envelope. Most tests go through BuiltinServer, which
 * swaps the live information and WebSocket sources for fakes that record what would have been sent
 * upstream. A test therefore checks two ends: the text the client gets, and the request the source
 * saw, or that it saw none. Holding the fake information source leaves calls pending, which is how
 * time-out and cancellation are reached. One test uses the real information source against a
 * loopback HTTP server instead.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io/parse.hpp>
#include <mcp/protocol.hpp>
#include <testkit/http_server.hpp>
#include <vorn_mcp/builtin.hpp>

namespace {

using namespace vorn_mcp;
using namespace std::chrono_literals;
namespace bj = boost::json;

// Records bodies; answers at once with `reply`, or holds the answer when `hold` is set.
class FakeInfoSource : public modules::info::InfoSource {
 public:
  // The interface makes this const, so the recording members are mutable. The request is recorded
  // before `hold` is looked at, so held requests show up in `bodies` and `networks` too.
  modules::common::UpstreamHandle fetch(json_io::JsonValue body, hl_common::Network network,
                                        modules::common::UpstreamDone done) const override {
    std::unique_lock lock(mutex);
    bodies.push_back(body.to_compact());
    networks.push_back(network);
    if (hold) {
      held.push_back(std::move(done));
      // The callback counts requests that were given up; tests expect 1 after a time-out or a
      // cancellation. It captures `this`, so the fake has to outlive the handles it gives out.
      return modules::common::UpstreamHandle([this] { ++abandoned; });
    }
    // Released before answering, because `done` runs the caller's code on this thread and the
    // mutex is not recursive: a fetch started from there would deadlock.
    lock.unlock();
    done(json_io::JsonValue(json_io::parse_value(reply).value()));
    // The answer has already been delivered, so the handle is empty and `abandoned` stays
    // untouched.
    return {};
  }
  mutable std::mutex mutex;
  mutable std::vector<std::string> bodies;
  mutable std::vector<hl_common::Network> networks;
  // Completions not yet called, guarded by `mutex`. A test that wants to answer them swaps the
  // vector out first.
  mutable std::vector<modules::common::UpstreamDone> held;
  mutable std::atomic<int> abandoned{0};
  std::string reply = R"({"universe":[]})";
  // Tests write this without taking the mutex, so change it only while no fetch can be running.
  bool hold = false;
};

class FakeWsSource : public modules::websocket::WebSocketSource {
 public:
  // The network is ignored here, so a test that cares about it has to read it from the answer
  // envelope. The reply is the same for each operation.
  modules::common::UpstreamHandle execute(modules::websocket::WsRequest request, hl_common::Network,
                                          modules::common::UpstreamDone done) const override {
    {
      std::lock_guard lock(mutex);
      // One line per request: the operation, a space, then the compact payload, as in `post/info
      // {"type":"meta"}`. Tests compare the whole line, so key order counts.
      requests.push_back(request.operation() + " " + request.payload.to_compact());
    }
    done(json_io::JsonValue(json_io::parse_value(R"({"pong":true})").value()));
    return {};
  }
  mutable std::mutex mutex;
  mutable std::vector<std::string> requests;
};

// The member initializers create both fakes before the constructor body runs, so they can be put
// into `sources` there. The test keeps its own pointers to them in order to steer and inspect them
// while the server is working.
struct BuiltinServer {
  explicit BuiltinServer(server::EmbeddedServerConfig config = {},
                         std::vector<std::shared_ptr<const provider::ToolProvider>> app = {}) {
    // Starting from the live sources and replacing two of them must happen before the assembly
    // below, which is handed `sources`.
    sources = server::BuiltinSources::live();
    sources.info = info;
    sources.websocket = ws;
    handler = server::embedded_with_providers(config, std::move(app), sources).value();
    mcp = std::make_unique<mcp::Server>(handler);
  }
  // Name and arguments are pasted in unescaped: `args` must be a complete JSON value, and `name`
  // must not need escaping. It returns the whole JSON-RPC answer and blocks until there is one.
  std::string call(std::string_view name, std::string_view args = "{}", int id = 1) {
    return mcp
        ->handle_blocking(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                              R"(,"method":"tools/call","params":{"name":")" + std::string(name) + R"(","arguments":)" +
                              std::string(args) + "}}",
                          {})
        .value();
  }
  // The text content of a call's answer.
  std::string text(std::string_view name, std::string_view args = "{}") {
    // Works only for answers with a `result`. A refusal by the server is a JSON-RPC error without
    // one, and the lookup would throw, so such tests search the text from `call` instead.
    auto v = json_io::parse_value(call(name, args)).value();
    return std::string(v.at("result").at("content").as_array().at(0).at("text").as_string().c_str());
  }
  std::shared_ptr<FakeInfoSource> info = std::make_shared<FakeInfoSource>();
  std::shared_ptr<FakeWsSource> ws = std::make_shared<FakeWsSource>();
  server::BuiltinSources sources;
  std::shared_ptr<server::VornMcpServer> handler;
  std::unique_ptr<mcp::Server> mcp;
};

// Builds the complete failure envelope, so a comparison also pins the code, the null data and the
// retry fields. The message is not escaped; a double quote in it would give broken JSON.
std::string invalid(std::string_view message) {
  return R"({"ok":false,"data":null,"error":{"code":"INVALID_ARGUMENT","message":")" + std::string(message) +
         R"(","retryable":false,"retry_after_ms":null}})";
}

TEST(VornAssembly, RegistersTheFullCatalog) {
  BuiltinServer g;
  // Two more than the 115 listed below: both signed-submission tools are registered, yet hidden
  // from the listing. A new visible tool raises both numbers.
  EXPECT_EQ(g.handler->registry().tools().size(), 117u);
  EXPECT_EQ(g.handler->revision().size(), 64u);
  auto list =
      json_io::parse_value(g.mcp->handle_blocking(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", {}).value())
          .value();
  const auto& tools = list.at("result").at("tools").as_array();
  EXPECT_EQ(tools.size(), 115u);
  std::string previous;
  for (const auto& t : tools) {
    std::string name(t.at("name").as_string().c_str());
    // Strictly less, so this checks both that the listing is sorted by name and that no name
    // occurs twice.
    EXPECT_LT(previous, name);
    EXPECT_NE(name, "hyperliquid_exchange_submit_signed");
    EXPECT_NE(name, "hyperliquid_ws_submit_signed_action");
    previous = name;
  }
  EXPECT_EQ(g.handler->default_principal().credential_class(), "local-stdio");
  // The same assembly gives the same revision.
  EXPECT_EQ(BuiltinServer().handler->revision(), g.handler->revision());
}

// The smallest provider an application could bring: one market-read tool under a chosen name,
// answering with a null success. Only the name matters to the tests that use it.
class OneTool : public provider::ToolProvider {
 public:
  explicit OneTool(std::string name) {
    provider::RegisteredTool t;
    t.tool.name = std::move(name);
    t.tool.input_schema = std::make_shared<const json_io::JsonValue>(bj::value(bj::object{{"type", "object"}}));
    t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
    t.policy = {true, true, access::ToolAccess::MarketRead};
    tools_.push_back(std::move(t));
  }
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view, std::optional<json_io::JsonValue>, provider::ToolCallContext,
            provider::ToolDone done) const override {
    done(modules::common::success_result(json_io::JsonValue()));
  }

 private:
  std::vector<provider::RegisteredTool> tools_;
};

TEST(VornAssembly, ApplicationToolNamesMustBeUnique) {
  // Returns the tool count as text on success and the error's text on failure, so both outcomes
  // can be compared in one line.
  auto build = [](std::vector<std::string> names) {
    std::vector<std::shared_ptr<const provider::ToolProvider>> app;
    for (auto& n : names) app.push_back(std::make_shared<OneTool>(n));
    auto r = server::embedded_with_providers({}, std::move(app), server::BuiltinSources::live());
    return r ? std::to_string(r.value()->registry().tools().size()) : r.error().display();
  };
  // The 117 builtin tools plus one.
  EXPECT_EQ(build({"quillmarch_get_klines"}), "118");
  // The clash is found among the application's own tools here, and against a builtin tool in the
  // next check; both give the same error.
  EXPECT_EQ(build({"x", "x"}), "duplicate MCP tool name registered: x");
  EXPECT_EQ(build({"hyperliquid_info_meta"}), "duplicate MCP tool name registered: hyperliquid_info_meta");
  std::vector<provider::McpTool> tools(1);
  tools[0].name = "mystery_tool";
  // A builtin tool without a policy entry makes registration fail rather than getting a default,
  // so adding a tool means adding its policy as well.
  EXPECT_EQ(access::register_builtin_tools(std::move(tools)).error().display(),
            "MCP tool has no server policy: mystery_tool");
}

TEST(VornAssemblyDeathTest, SettingsOutsideTheirRangeStopTheProcess) {
  // This style runs the test binary again for the child process instead of continuing from a plain
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // All three settings start out bad and are mended one at a time. Each expected message therefore
  // also pins the order of the checks: concurrency, then weight, then time-out.
  server::EmbeddedServerConfig c;
  c.max_concurrency = 0;
  c.weight_budget = 1;
  c.request_timeout = 0s;
  EXPECT_DEATH(server::embedded_with_providers(c, {}), "max concurrency must be positive");
  c.max_concurrency = 1;
  EXPECT_DEATH(server::embedded_with_providers(c, {}), "weight budget must admit l2Book");
  // 2 is enough to get past the weight check where 1 was not, so the next failure has to be the
  // time-out.
  c.weight_budget = 2;
  EXPECT_DEATH(server::embedded_with_providers(c, {}), "request timeout must be positive");
}

TEST(VornAssembly, InformationRoute) {
  BuiltinServer g;
  // No arguments are given, so this also shows that the network defaults to mainnet, both in the
  // envelope and at the source.
  EXPECT_EQ(g.text("hyperliquid_info_meta"),
            R"({"ok":true,"data":{"schema_version":1,"transport":"info_http","network":"mainnet","api_type":"meta",)"
            R"("response":{"universe":[]}},"error":null})");
  EXPECT_EQ(g.info->bodies.back(), R"({"type":"meta"})");
  EXPECT_EQ(g.info->networks.back(), hl_common::Network::Mainnet);
  const std::string user = "0x" + std::string(40, 'a');
  g.text("hyperliquid_info_clearinghouse_state", R"({"dex":"xyz","network":"testnet","user":")" + user + "\"}");
  // The body has its own key order, whatever order the client used, and `network` is not part of
  // it: it selects the endpoint and travels beside the body.
  EXPECT_EQ(g.info->bodies.back(), R"({"user":")" + user + R"(","dex":"xyz","type":"clearinghouseState"})");
  EXPECT_EQ(g.info->networks.back(), hl_common::Network::Testnet);
  // Compared again after the bad calls: arguments must be refused before anything is sent, so the
  // count may not move.
  const std::size_t before = g.info->bodies.size();
  EXPECT_EQ(g.text("hyperliquid_info_meta", R"({"network":"devnet"})"),
            invalid("network must be either `mainnet` or `testnet`"));
  EXPECT_EQ(g.text("hyperliquid_info_meta", R"({"coin":"BTC"})"), invalid("unknown argument `coin`"));
  // Equal times are the edge case: 10 and 10 is refused because the end must be strictly later
  // than the start.
  EXPECT_EQ(
      g.text("hyperliquid_info_candle_snapshot", R"({"coin":"BTC","interval":"1m","start_time":10,"end_time":10})"),
      invalid("candleSnapshot end_time must be greater than start_time"));
  EXPECT_EQ(g.info->bodies.size(), before);
  // The order book belongs to its own module.
  auto info_only =
      server::BuiltinProvider::info(modules::info::InfoModule{g.info, modules::common::ConcurrencyLimiter::create(1),
                                                              policy::WeightGate::create(60s, 600), 1s})
          .value();
  std::promise<std::string> p;
  info_only->call("hyperliquid_get_l2_book", std::nullopt,
                  {access::ClientPrincipal::local(access::Toolset::FullSafe), {}},
                  [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); });
  // `hyperliquid_get_l2_book` is part of the full catalog, but a provider built from the
  // information module alone treats it as unknown.
  EXPECT_EQ(p.get_future().get(), invalid("unknown Info API tool"));
  EXPECT_EQ(info_only->tools().size(), 53u);
}

TEST(VornAssembly, AdmissionLimits) {
  server::EmbeddedServerConfig c;
  c.max_concurrency = 1;
  // After the first call's 20 this leaves 2, room for exactly one weight-2 call. The next one
  // would need 24 in total.
  c.weight_budget = 22;
  c.request_timeout = 150ms;
  BuiltinServer g(c);
  g.info->hold = true;
  // The first call takes the only permit and never hears back: its time-out names the request.
  std::promise<std::string> first;
  // Sent without blocking, because the test has to go on while this call holds the permit. The
  // callback writes to `first`, which must stay alive until the answer has arrived.
  g.mcp->handle(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hyperliquid_info_meta_and_asset_contexts"}})",
      {}, [&](std::optional<std::string> r) { first.set_value(*r); });
  // A builder needs no permit.
  EXPECT_NE(g.text("hyperliquid_build_noop_action")
                .find(R"("transport":"offline","api_type":"noop","unsigned":true,"action":{"type":"noop"})"),
            std::string::npos);
  // Waits until the 150 ms time-out has answered the first call. Only after that is the permit
  // free for the weighted calls further down.
  auto f = json_io::parse_value(first.get_future().get()).value();
  EXPECT_EQ(g.info->abandoned.load(), 1);  // the timed-out request was dropped, not awaited
  // The message names the upstream request type, not the MCP tool. The error is retryable, but
  // gives no waiting time.
  EXPECT_EQ(
      f.at("result").at("content").as_array().at(0).at("text").as_string(),
      R"({"ok":false,"data":null,"error":{"code":"UPSTREAM_TIMEOUT","message":"Hyperliquid metaAndAssetCtxs request timed out","retryable":true,"retry_after_ms":null}})");
  // 20 of 22 spent: a weight-2 call passes, the next is refused and gives its permit back.
  g.info->hold = false;
  EXPECT_NE(g.text("hyperliquid_info_all_mids").find(R"("ok":true)"), std::string::npos);
  // This also shows that a time-out does not refund weight. If the first call's 20 had been
  // returned, only 2 would be spent and this call would fit easily.
  auto refused = json_io::parse_value(g.text("hyperliquid_info_all_mids")).value();
  EXPECT_EQ(refused.at("error").at("code"), "RATE_LIMITED");
  // The wait is close to a minute, far too long for a test, so the returned permit has to be
  // proved with a call that costs no weight.
  EXPECT_GT(refused.at("error").at("retry_after_ms").as_int64(), 59000);
  EXPECT_NE(g.text("hyperliquid_build_noop_action").find(R"("ok":true)"), std::string::npos);
  // The permit came back: a call that needs no weight still gets one at once.
  EXPECT_NE(g.text("hyperliquid_ws_ping").find(R"("ok":true)"), std::string::npos);
}

TEST(VornAssembly, CancellationWhileWaitingUpstream) {
  BuiltinServer g;
  // Held, so the call is surely still waiting upstream when the notice arrives.
  g.info->hold = true;
  std::promise<std::string> answer;
  g.mcp->handle(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"hyperliquid_info_meta"}})", {},
                [&](std::optional<std::string> r) { answer.set_value(*r); });
  // The notice finds the call by its request id, so 4 has to match the id used above. Both
  // messages come from the same default principal.
  g.mcp->handle_blocking(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})", {});
  auto v = json_io::parse_value(answer.get_future().get()).value();
  EXPECT_EQ(v.at("result").at("structuredContent").at("error").at("code"), "CANCELLED");
  EXPECT_EQ(g.info->abandoned.load(), 1);
  // A late reply is dropped.
  std::vector<modules::common::UpstreamDone> held;
  {
    // The completions are moved out under the lock and called after it is released, so their code
    // never runs while the fake's mutex is held.
    std::lock_guard lock(g.info->mutex);
    held.swap(g.info->held);
  }
  // If a late reply got through, the callback would set `answer` a second time, and std::promise
  // throws on that.
  for (auto& d : held) d(json_io::JsonValue());
}

TEST(VornAssembly, ExchangeAndWebSocketRoutes) {
  BuiltinServer g;
  const std::string write_disabled =
      R"({"ok":false,"data":null,"error":{"code":"WRITE_DISABLED","message":"signed Exchange submission is disabled; restart this dedicated gateway with --allow-signed-exchange only after explicit user authorization","retryable":false,"retry_after_ms":null}})";
  // Uses `call` because this refusal is a JSON-RPC error and carries no tool result to unpack.
  EXPECT_NE(g.call("hyperliquid_exchange_submit_signed").find("tool is not available to this MCP principal"),
            std::string::npos);
  // Behind the server's refusal, the provider itself refuses before reading the arguments.
  const auto& entry = *g.handler->registry().get("hyperliquid_exchange_submit_signed");
  std::promise<std::string> p;
  provider::ToolDone done = [&](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); };
  // Calls the provider directly through its index in the registry, passing by the server's access
  // check. The argument is a bare string, so getting WRITE_DISABLED and not INVALID_ARGUMENT
  // proves which check comes first.
  g.handler->registry().providers()[entry.provider]->call("hyperliquid_exchange_submit_signed",
                                                          json_io::JsonValue(bj::value("garbage")),
                                                          {g.handler->default_principal(), {}}, std::move(done));
  EXPECT_EQ(p.get_future().get(), write_disabled);

  // `"fast":false` does not appear in the built action: the default is left out, while `type` is
  // added.
  EXPECT_EQ(g.text("hyperliquid_build_cancel_action", R"({"cancels":[{"a":1,"o":2}],"fast":false})"),
            R"({"ok":true,"data":{"schema_version":1,"transport":"offline","api_type":"cancel","unsigned":true,)"
            R"("action":{"cancels":[{"a":1,"o":2}],"type":"cancel"}},"error":null})");
  // Builders work offline and take no network, so even a valid network name is an unknown
  // argument.
  EXPECT_EQ(g.text("hyperliquid_build_noop_action", R"({"network":"mainnet"})"), invalid("unknown argument `network`"));

  // `arguments` is required here: leaving it out gives the same error as a value that is not an
  // object.
  EXPECT_EQ(g.text("hyperliquid_ws_post_info", R"({"info_type":"meta"})"), invalid("arguments must be an object"));
  EXPECT_EQ(g.text("hyperliquid_ws_post_info", R"({"info_type":"meta","arguments":{},"foo":1})"),
            invalid("unknown argument for WebSocket post/info"));
  EXPECT_EQ(g.text("hyperliquid_ws_post_info", R"({"info_type":7,"arguments":{}})"),
            invalid("info_type must be a string from the Info catalog"));
  EXPECT_EQ(g.text("hyperliquid_ws_post_info", R"({"info_type":"nope","arguments":{}})"), invalid("unknown info_type"));
  EXPECT_EQ(g.text("hyperliquid_ws_post_info", R"({"info_type":"l2Book","arguments":{"coin":"BTC","mantissa":2}})"),
            invalid("mantissa is only valid when n_sig_figs is 5"));
  // The string "5" is accepted for `n_sig_figs` and goes upstream as the number 5, which also
  // makes the mantissa valid.
  EXPECT_NE(g.text("hyperliquid_ws_post_info",
                   R"({"info_type":"l2Book","arguments":{"coin":"BTC","n_sig_figs":"5","mantissa":2}})")
                .find(R"("transport":"websocket")"),
            std::string::npos);
  EXPECT_EQ(g.ws->requests.back(), R"(post/info {"coin":"BTC","nSigFigs":5,"mantissa":2,"type":"l2Book"})");
  EXPECT_NE(g.text("hyperliquid_ws_ping", R"({"network":"testnet"})").find(R"("network":"testnet")"),
            std::string::npos);
  EXPECT_EQ(g.text("hyperliquid_ws_ping", R"({"x":1})"), invalid("unknown argument for WebSocket ping"));
  // Baseline for the four refusals that follow; none of them may reach the source.
  const std::size_t before = g.ws->requests.size();
  EXPECT_EQ(g.text("hyperliquid_ws_sample_trades", R"({"coin":"BTC","max_messages":11})"),
            invalid("max_messages must be between 1 and 10"));
  EXPECT_EQ(g.text("hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":50})"),
            invalid("timeout_ms must be between 100 and 10000"));
  // Unlike `n_sig_figs`, this field does not accept a number written as a string.
  EXPECT_EQ(g.text("hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":"1"})"),
            invalid("timeout_ms must be an integer"));
  // A negative number has its own message, and it wins over the range message that 50 gets.
  EXPECT_EQ(g.text("hyperliquid_ws_sample_trades", R"({"coin":"BTC","timeout_ms":-1})"),
            invalid("timeout_ms must be a positive integer"));
  EXPECT_EQ(g.ws->requests.size(), before);
  g.text("hyperliquid_ws_sample_candles", R"({"interval":"1m","coin":"ETH","max_messages":3})");
  // `max_messages` limits the sampling on this side and is absent from the subscription sent
  // upstream. The keys again follow the server's order, not the client's.
  EXPECT_EQ(g.ws->requests.back(),
            R"(candle {"method":"subscribe","subscription":{"coin":"ETH","interval":"1m","type":"candle"}})");
}

// One call against the loopback information endpoint, answered from a recorded reply.
TEST(VornAssembly, LiveInformationCallOverLoopback) {
  // The fixture holds a recorded exchange; only its `response` member is served as the HTTP body.
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_all_mids.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto fixture = json_io::parse_value(ss.str()).value();
  testkit::HttpServer http;
  http.reply_to("POST", "/info", testkit::HttpReply::json(bj::serialize(fixture.at("response"))));
  // The override is set through a free function and not through the server's configuration, so it
  // outlasts the handler until it is reset. No WebSocket call is made here, so that address goes
  // unused.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), "ws://127.0.0.1:1/ws"});
  auto handler = server::VornMcpServer::embedded_with_providers({}, {}).value();
  mcp::Server mcp(handler);
  auto answer =
      json_io::parse_value(
          mcp.handle_blocking(
                 R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hyperliquid_info_all_mids"}})", {})
              .value())
          .value();
  // Reset before the checks, because a failing ASSERT leaves the test at once and would otherwise
  // let the override leak into later tests.
  hl_common::reset_endpoints();
  const auto& env = answer.at("result").at("structuredContent");
  EXPECT_EQ(env.at("ok"), true);
  EXPECT_EQ(env.at("data").at("api_type"), "allMids");
  EXPECT_EQ(env.at("data").at("response").at("BTC"), "30135.0");
  // ASSERT, not EXPECT, since the next line indexes the first request.
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].body, R"({"type":"allMids"})");
}

}  // namespace

namespace {

// Discovery, listing and a call in every revision: initialize-based clients, and the
// stateless revision with its per-request client context.
TEST(VornAssembly, EveryRevisionListsAndCalls) {
  // One server instance serves all revisions in turn, so handling one must not disturb the next.
  BuiltinServer g;
  for (std::string_view v : mcp::kProtocolVersions) {
    const std::string version(v);
    std::string meta;
    if (v == mcp::kStatelessRevision) {
      // A fragment for the start of `params`, ending in a comma so that further members can
      // follow. It stays empty for the initialize-based revisions. Discovery sends nothing else,
      // so there the comma is cut off.
      meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":)"
             R"({"name":"t","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}},)";
      auto discover = json_io::parse_value(
                          g.mcp
                              ->handle_blocking(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" +
                                                    meta.substr(0, meta.size() - 1) + "}}",
                                                {})
                              .value())
                          .value();
      EXPECT_EQ(discover.at("result").at("serverInfo").at("name"), "vorn-mcp");
      EXPECT_EQ(discover.at("result").at("resultType"), "complete");
    } else {
      auto init =
          json_io::parse_value(
              g.mcp
                  ->handle_blocking(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                        version + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                                    {})
                  .value())
              .value();
      // The server must answer with the very revision the client asked for.
      EXPECT_EQ(init.at("result").at("protocolVersion"), version.c_str());
    }
    // The made-up cursor must be ignored: the full list comes back in one page, not an error or an
    // empty page.
    auto list =
        json_io::parse_value(
            g.mcp
                ->handle_blocking(
                    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + meta + R"("cursor":"x"}})", {})
                .value())
            .value();
    EXPECT_EQ(list.at("result").at("tools").as_array().size(), 115u) << v;
    auto call = json_io::parse_value(
                    g.mcp
                        ->handle_blocking(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{)" + meta +
                                              R"("name":"hyperliquid_build_noop_action","arguments":{}}})",
                                          {})
                        .value())
                    .value();
    EXPECT_EQ(call.at("result").at("structuredContent").at("ok"), true) << v;
    // Checks both directions: `resultType` has to be present in the stateless revision and absent
    // in the others.
    EXPECT_EQ(call.at("result").as_object().contains("resultType"), v == mcp::kStatelessRevision) << v;
  }
}

}  // namespace
