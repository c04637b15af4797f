/*
 * Checks the server's own rules apart from the real tools: who may see and call what, and how a
 * call ends when its provider fails or it is cancelled. The VornServer fixture puts a FakeProvider
 * behind the server and sends JSON-RPC text through mcp::Server. A request without extensions acts
 * as the local default principal; others carry a principal or a resolved credential in their
 * context. The fake counts calls and keeps unfinished completions, so a test can tell a refusal
 * from a call that ran and can answer long after the cancellation.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <mcp/protocol.hpp>
#include <vorn_mcp/server.hpp>

namespace {

using namespace vorn_mcp;
using access::ClientPrincipal;
using access::ToolAccess;
using access::ToolPolicy;
using access::Toolset;

// The tools differ only in name and access level, so differences in listing or refusal between
// them come from the access level.
provider::RegisteredTool fake_tool(std::string name, ToolAccess access) {
  provider::RegisteredTool t;
  t.tool.name = std::move(name);
  t.tool.input_schema =
      std::make_shared<const json_io::JsonValue>(json_io::parse_value(R"({"type":"object"})").value());
  t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
  t.policy = ToolPolicy{true, true, access};
  return t;
}

// "echo" answers its arguments; "wait" answers only when its token fires (and records that);
// "throw" throws; "drop" loses its completion; "late" answers after its token fired.
class FakeProvider : public provider::ToolProvider {
 public:
  // Deliberately not in name order, so the sorted listing checked below has to come from the
  // server.
  FakeProvider() {
    tools_ = {fake_tool("echo", ToolAccess::MarketRead),      fake_tool("wait", ToolAccess::MarketRead),
              fake_tool("throw", ToolAccess::MarketRead),     fake_tool("drop", ToolAccess::MarketRead),
              fake_tool("late", ToolAccess::MarketRead),      fake_tool("build", ToolAccess::ExchangeBuild),
              fake_tool("propose", ToolAccess::TradePropose), fake_tool("submit", ToolAccess::Never),
              fake_tool("account", ToolAccess::AccountRead)};
  }
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view name, std::optional<json_io::JsonValue> args, provider::ToolCallContext ctx,
            provider::ToolDone done) const override {
    // Counted before anything else, so calls that throw or get dropped are included. Zero means
    // that the server let nothing through.
    ++calls;
    if (name == "throw") throw std::runtime_error("boom");
    // Returning destroys `done` uncalled; the server has to notice that and still answer the
    // client.
    if (name == "drop") return;
    // Both tools behave alike here: they store the completion and the token and return. Nothing in
    // this class watches the token, so only `answer_held` ever completes them; an earlier answer
    // has to come from the server.
    if (name == "wait" || name == "late") {
      std::lock_guard lock(mutex);
      held.push_back(std::move(done));
      tokens.push_back(ctx.cancellation);
      return;
    }
    mcp::CallToolResult r;
    // The first text shows the arguments as received, with `{}` standing for none at all; the
    // second shows which principal the call ran as.
    r.text_content.push_back(args ? args->to_compact() : "{}");
    r.text_content.push_back(ctx.principal.principal_id());
    done(std::move(r));
  }
  void answer_held() const {
    std::vector<provider::ToolDone> h;
    {
      // Swapped out under the lock and called without it, so a completion may lead back into
      // `call` without deadlocking.
      std::lock_guard lock(mutex);
      h.swap(held);
    }
    for (auto& d : h) {
      mcp::CallToolResult r;
      r.text_content.push_back("late answer");
      d(std::move(r));
    }
  }
  mutable std::atomic<int> calls{0};
  // Guards `held` and `tokens`, which `call` fills together.
  mutable std::mutex mutex;
  mutable std::vector<provider::ToolDone> held;
  mutable std::vector<mcp::CancellationToken> tokens;

 private:
  std::vector<provider::RegisteredTool> tools_;
};

class VornServer : public ::testing::Test {
 protected:
  VornServer() {
    provider_ = std::make_shared<FakeProvider>();
    auto registry = provider::ProviderRegistry::build({provider_}).value();
    handler_ = std::make_shared<server::VornMcpServer>(registry, ClientPrincipal::local(Toolset::FullSafe));
    mcp_ = std::make_unique<mcp::Server>(handler_);
  }
  // Blocks until the answer is there. Calls to "wait" and "late" go through `mcp_->handle`
  // instead, as otherwise the test could never get to cancelling them.
  std::optional<std::string> send(const std::string& text, mcp::RequestContext ctx = {}) {
    return mcp_->handle_blocking(text, std::move(ctx));
  }
  // With empty `args` the `arguments` member is left out entirely, which is how the case of no
  // arguments is reached. A given `args` is pasted in as raw JSON.
  static std::string call(std::string_view name, int id = 1, std::string_view args = "") {
    std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
                    std::string(name) + "\"";
    if (!args.empty()) s += R"(,"arguments":)" + std::string(args);
    return s + "}}";
  }
  // Stores a copy of the credential. Its cancellation token still shares state with the caller's,
  // so a test can withdraw the credential after the request was sent.
  static mcp::RequestContext with_credential(const auth::ResolvedCredential& cred) {
    mcp::RequestContext ctx;
    ctx.extensions.insert(cred);
    return ctx;
  }
  std::shared_ptr<FakeProvider> provider_;
  std::shared_ptr<server::VornMcpServer> handler_;
  std::unique_ptr<mcp::Server> mcp_;
};

// The tail of the answer, to be put after the id. All refusals share this text, so a client cannot
// tell an unknown tool from a forbidden one.
const std::string kRefused = R"(,"error":{"code":-32601,"message":"tool is not available to this MCP principal"}})";
const std::string kCancelledText =
    R"({"ok":false,"data":null,"error":{"code":"CANCELLED","message":"request was cancelled","retryable":true,"retry_after_ms":null}})";

// Joins the names in the order of the answer without sorting, so comparisons check the listing's
// order too.
std::string names_of(const std::string& list_answer) {
  auto v = json_io::parse_value(list_answer).value();
  std::string out;
  for (const auto& t : v.at("result").at("tools").as_array()) {
    if (!out.empty()) out += ",";
    out += t.at("name").as_string().c_str();
  }
  return out;
}

TEST_F(VornServer, InitializeAnnouncesTheGateway) {
  // Compared as one complete string, so a change of key order or wording in the handshake shows up
  // here.
  auto answer = send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  const std::string expect =
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":)"
      R"({"name":"vorn-mcp","title":"VornCLI MCP","version":"0.1.0","description":"Typed, policy-controlled access to )"
      R"(Hyperliquid data and host-provided capabilities"},"instructions":"Use the advertised typed tools. Info and )"
      R"(bounded WebSocket sampling tools are public/read-only. Exchange action builders are offline-only. Signed )"
      R"(submission tools never accept private keys and signed submission is not exposed by this server. When UI )"
      R"(tools are advertised, use their typed workspace state rather than screenshots or coordinate clicks. The )"
      R"(authenticated MCP principal owns one isolated private workspace; no identity token belongs in tool )"
      R"(arguments. Persistent user workspaces are not exposed through MCP."}})";
  EXPECT_EQ(answer, expect);
}

TEST_F(VornServer, ListingFollowsThePrincipal) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"abc"}})";
  auto all = send(list).value();
  // Seven of nine tools: even the widest toolset here does not show "propose" and "submit". The
  // cursor is ignored, and no further page is offered.
  EXPECT_EQ(names_of(all), "account,build,drop,echo,late,throw,wait");
  EXPECT_NE(all.find(R"(],"ttlMs":300000}})"), std::string::npos);
  EXPECT_EQ(all.find("nextCursor"), std::string::npos);

  mcp::RequestContext market;
  market.extensions.insert(ClientPrincipal::bearer("m", Toolset::MarketRead));
  EXPECT_EQ(names_of(send(list, std::move(market)).value()), "drop,echo,late,throw,wait");

  // Research adds "account" to the market tools, but still not "build".
  auth::ResolvedCredential cred{ClientPrincipal::bearer("r", Toolset::Research), {}, true};
  EXPECT_EQ(names_of(send(list, with_credential(cred)).value()), "account,drop,echo,late,throw,wait");
  cred.cancellation_token.cancel();
  // A withdrawn credential gets an empty list, not an error.
  EXPECT_EQ(send(list, with_credential(cred)).value(),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[],"ttlMs":300000}})");
}

TEST_F(VornServer, RefusalsAreOneProtocolError) {
  auth::ResolvedCredential withdrawn{ClientPrincipal::bearer("w", Toolset::FullSafe), {}, true};
  withdrawn.cancellation_token.cancel();
  mcp::RequestContext research;
  research.extensions.insert(ClientPrincipal::bearer("r", Toolset::Research));
  // Names are case-sensitive: "Echo" is an unknown tool and gets the same answer as a forbidden
  // one.
  EXPECT_EQ(send(call("Echo")), R"({"jsonrpc":"2.0","id":1)" + kRefused);
  EXPECT_EQ(send(call("build"), std::move(research)), R"({"jsonrpc":"2.0","id":1)" + kRefused);
  EXPECT_EQ(send(call("propose")), R"({"jsonrpc":"2.0","id":1)" + kRefused);
  EXPECT_EQ(send(call("submit")), R"({"jsonrpc":"2.0","id":1)" + kRefused);
  EXPECT_EQ(send(call("echo"), with_credential(withdrawn)), R"({"jsonrpc":"2.0","id":1)" + kRefused);
  // All five refusals happened in the server before any provider was called.
  EXPECT_EQ(provider_->calls.load(), 0);
}

TEST_F(VornServer, CallsReachTheProviderAsTheRequestsPrincipal) {
  auto answer = send(call("echo", 7, R"({"x":[1]})")).value();
  auto v = json_io::parse_value(answer).value();
  const auto& content = v.at("result").at("content").as_array();
  EXPECT_EQ(content.at(0).at("text").as_string(), R"({"x":[1]})");
  EXPECT_EQ(content.at(1).at("text").as_string(), handler_->default_principal().principal_id());
  // The credential in the request replaces the default principal for this call only; the provider
  // sees "principal-c1" for the id "c1".
  auth::ResolvedCredential cred{ClientPrincipal::bearer("c1", Toolset::MarketRead), {}, true};
  v = json_io::parse_value(send(call("echo"), with_credential(cred)).value()).value();
  EXPECT_EQ(v.at("result").at("content").as_array().at(1).at("text").as_string(), "principal-c1");
}

// Mends: whatever escapes a provider ends as the INTERNAL envelope.
TEST_F(VornServer, ProviderFailuresBecomeInternalEnvelopes) {
  const std::string internal =
      R"({"ok":false,"data":null,"error":{"code":"INTERNAL","message":"internal MCP service error","retryable":false,"retry_after_ms":null}})";
  // An exception and a lost completion look the same to the client, and the exception's own text,
  // "boom", does not reach it.
  for (const char* name : {"throw", "drop"}) {
    auto v = json_io::parse_value(send(call(name)).value()).value();
    EXPECT_EQ(v.at("result").at("content").as_array().at(0).at("text").as_string(), internal) << name;
    EXPECT_EQ(v.at("result").at("isError"), true);
  }
}

TEST_F(VornServer, CancellationByNoticeCredentialAndShutdown) {
  auto text_of = [](const std::string& answer) {
    auto v = json_io::parse_value(answer).value();
    return std::string(v.at("result").at("content").as_array().at(0).at("text").as_string().c_str());
  };
  // A notice from the same principal.
  std::promise<std::string> first;
  // Sent without blocking, so that the notice can follow while the call waits.
  mcp_->handle(call("wait", 5), {}, [&](std::optional<std::string> r) { first.set_value(*r); });
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  EXPECT_EQ(text_of(first.get_future().get()), kCancelledText);
  EXPECT_TRUE(provider_->tokens.back().is_cancelled());  // the provider's work sees it at once

  // A notice from another principal with the same id does nothing.
  std::promise<std::string> second;
  // The toolset is the same as the default principal's, so only the identity differs. The id 5 is
  // free again because the first call has ended.
  auth::ResolvedCredential cred{ClientPrincipal::bearer("c", Toolset::FullSafe), {}, true};
  mcp_->handle(call("wait", 5), with_credential(cred), [&](std::optional<std::string> r) { second.set_value(*r); });
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  // Kept in a variable because `get_future` may be called only once per promise, and it is needed
  // for both the timed wait and the final answer.
  auto f = second.get_future();
  // Still pending after 20 ms, so the default principal's notice did not touch this call.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // The credential is withdrawn while the call waits.
  cred.cancellation_token.cancel();
  EXPECT_EQ(text_of(f.get()), kCancelledText);

  // Shutdown of the transport.
  mcp::RequestContext ctx;
  mcp::CancellationToken transport;
  // The context gets a copy, and cancelling the local `transport` below reaches the request
  // through their shared state.
  ctx.cancellation = transport;
  std::promise<std::string> third;
  mcp_->handle(call("late", 6), ctx, [&](std::optional<std::string> r) { third.set_value(*r); });
  transport.cancel();
  EXPECT_EQ(text_of(third.get_future().get()), kCancelledText);
  // Three completions are held by now, and all three calls were already answered. Passing one on
  // would set its promise again, which throws.
  provider_->answer_held();  // answers after cancellation are dropped
  EXPECT_EQ(mcp_->in_flight(), 0u);

  // A finished call ignores a later notice.
  EXPECT_EQ(text_of(send(call("echo", 8)).value()), "{}");
  // Nothing is running under id 8 any more, so the notice must be accepted without effect.
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}})");
}

}  // namespace
