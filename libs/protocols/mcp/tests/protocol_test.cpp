/*
 * Feeds raw JSON-RPC text to an mcp::Server over an in-process handler and checks the answers,
 * mostly as exact text, so member order and spacing count too. A request goes through the server's
 * framing and revision checks, then for tools/list and tools/call to the handler, whose result
 * comes back as one serialized message. Requests that finish at once use the blocking call; those
 * that stay open use the callback form and are ended by a cancellation notice or a cancelled
 * token. The last test exercises the cancellation token alone, without a server.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <json_io/value.hpp>
#include <mcp/protocol.hpp>

namespace {

// Stored in the context's extensions and looked up again by this type, so the handler and the
// tests must use the same struct.
struct Caller {
  std::string id;
};

// A handler with one tool that answers at once ("echo") and one that waits for its token
// ("wait"), owners taken from a Caller extension.
class FakeHandler : public mcp::ServerHandler {
 public:
  explicit FakeHandler(mcp::Implementation implementation = {"fake", "1.0", "Fake", std::nullopt}) {
    info_.implementation = std::move(implementation);
    info_.instructions = "be nice";
  }
  const mcp::ServerInfo& server_info() const override { return info_; }
  // A context without a Caller gives the empty string, so such requests all count as one owner.
  std::string request_owner(const mcp::RequestContext& ctx) const override {
    auto* c = ctx.extensions.get<Caller>();
    return c ? c->id : std::string();
  }
  mcp::ToolsPage list_tools(const mcp::RequestContext&, std::optional<std::string>) const override {
    mcp::ToolsPage page;
    page.tools.push_back(std::make_shared<const std::string>(R"({"name":"echo"})"));
    // Shows up as "ttlMs":300000 in the tools/list answer of the stateless revision test.
    page.ttl_ms = 300000;
    return page;
  }
  // Three paths by tool name: "wait" keeps done for later, "missing" answers with an error, and
  // any other name echoes its arguments. Each path hands done on exactly once.
  void call_tool(const mcp::RequestContext& ctx, mcp::CallToolParams params, mcp::CallToolDone done) const override {
    if (params.name == "wait") {
      // The callback has to outlive this call, so it moves into shared storage owned by the
      // lambda. Calling it through the pointer also lets the lambda stay non-mutable.
      auto shared = std::make_shared<mcp::CallToolDone>(std::move(done));
      // On a token that is already cancelled, on_cancel runs the lambda at once, with this lock
      // held. The lambda must therefore not take mutex_ itself.
      std::lock_guard lock(mutex_);
      // The registration has to be kept: dropping it detaches the lambda, and the call would then
      // never be answered. Entries stay in waits_ until the handler is destroyed.
      waits_.push_back(ctx.cancellation.on_cancel([shared] {
        mcp::CallToolResult r;
        r.text_content.push_back("cancelled");
        (*shared)(std::move(r));
      }));
      return;
    }
    if (params.name == "missing") {
      // The code and message reach the client unchanged, and the empty third field leaves "data"
      // out of the error, as the table's row for id 9 shows.
      done(std::unexpected(mcp::RpcError{mcp::code::kMethodNotFound, "no such tool", {}}));
      return;
    }
    mcp::CallToolResult r;
    // Without arguments the text is "none" and the structured content stays unset.
    r.text_content.push_back(params.arguments ? params.arguments->to_compact() : "none");
    r.structured_content = params.arguments;
    done(std::move(r));
  }

 private:
  mcp::ServerInfo info_;
  mutable std::mutex mutex_;
  // Mutable, like the mutex that guards it, because call_tool is const in the handler interface.
  mutable std::vector<mcp::CancellationToken::Registration> waits_;
};

// Gives a bare member without enclosing braces, to be placed between "params":{ and the closing
// braces. It holds the three fields that the stateless revision requires; without one of them a
// request fails with -32602.
std::string meta26() {
  return R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
         R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"},)"
         R"("io.modelcontextprotocol/clientCapabilities":{}})";
}

class McpProtocol : public ::testing::Test {
 protected:
  // Returns nullopt when the message gets no answer. A call to "wait" must not go through here,
  // since this thread would block before it could send the cancellation.
  std::optional<std::string> send(std::string_view text, mcp::RequestContext ctx = {}) {
    return server.handle_blocking(text, std::move(ctx));
  }
  // GoogleTest builds a new fixture for each test, so requests in flight and negotiated state
  // don't carry over from one test to the next.
  mcp::Server server{std::make_shared<FakeHandler>()};
};

TEST_F(McpProtocol, FramingErrorsTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  // No row is preceded by initialize, so the server answers ping and the lists without it. The
  // expected id shows how far reading got: unparsable text and ids that are neither string nor
  // integer (true, 1.5, null) give null, while a usable id is echoed even when the rest is
  // invalid, as with "a" and method 7.
  const Case cases[] = {
      {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      // A repeated key at any depth is ambiguous, not the last value's message.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":1,"a":2}}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":7})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[1]})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: params must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"prompts/get"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"prompts/get"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tasks/get"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"tasks/get"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping"})", R"({"jsonrpc":"2.0","id":4,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":5,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/templates/list","params":{"cursor":"x"}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"resourceTemplates":[]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"completion/complete","params":{}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"completion":{"values":[]}}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"subscriptions/listen"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"subscriptions/listen"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: arguments must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: name must be a string"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"missing"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"no such tool"}})"},
  };
  // The placeholder turns an absent answer into an ordinary mismatch, so the remaining rows still
  // run.
  for (const auto& c : cases) EXPECT_EQ(send(c.in).value_or("<none>"), c.out) << c.in;
}

// The server's implementation: its name, title and version, then its description, each
// optional member only when it is given.
TEST(McpServerInfo, TheImplementationsOptionalMembers) {
  // The closing brace in each expected text matters: it proves that no further member follows,
  // such as an empty description in the last row. An empty version is still written, because it
  // isn't optional.
  const std::pair<mcp::Implementation, std::string_view> cases[] = {
      {{"d", "2", std::nullopt, "about"}, R"("serverInfo":{"name":"d","version":"2","description":"about"})"},
      {{"d", "2", "T", "about"}, R"("serverInfo":{"name":"d","title":"T","version":"2","description":"about"})"},
      {{"d", "", std::nullopt, std::nullopt}, R"("serverInfo":{"name":"d","version":""})"},
  };
  for (const auto& [implementation, text] : cases) {
    // The implementation is fixed when the handler is built, so each row needs its own handler and
    // server.
    mcp::Server server{std::make_shared<FakeHandler>(implementation)};
    const auto answer = server.handle_blocking(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
        {});
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(text), std::string::npos) << *answer;
  }
}

// A message with a method but no id is a notification and stays unanswered even when its params
// are an array, which earns a request -32602. The third message has an id but a result instead of
// a method, so it is taken as a response.
TEST_F(McpProtocol, NotificationsAndResponsesGetNoAnswer) {
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), std::nullopt);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":[1]})"), std::nullopt);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::nullopt);
}

TEST_F(McpProtocol, InitializeNegotiatesTheRevision) {
  // Ends with two braces, the first closing the result and the second the message; the insertion
  // below relies on that.
  const std::string tail =
      R"("capabilities":{"tools":{}},"serverInfo":{"name":"fake","title":"Fake","version":"1.0"},"instructions":"be nice"}})";
  for (std::string_view v : mcp::kProtocolVersions) {
    std::string req = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                      std::string(v) + R"(","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})";
    std::string expect = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(v) + "\"," + tail;
    // Stepping back two characters from the end lands just before both closing braces, so
    // resultType becomes the last member of the result.
    if (v == mcp::kStatelessRevision) expect.insert(expect.size() - 2, R"(,"resultType":"complete")");
    EXPECT_EQ(send(req), expect);
  }
  // An unknown revision is answered with 2025-11-25, not with the newest supported one,
  // 2026-07-28. The missing capabilities and clientInfo don't make the request fail.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25",)" + tail);
}

TEST_F(McpProtocol, StatelessRevisionMetaChecks) {
  // The same ping that succeeds without this metadata is an unknown method here: the revision
  // named in the request decides which methods exist.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + meta26() + "}}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})");
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta26() + "}}"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"echo"}],"ttlMs":300000,"cacheScope":"private",)"
            R"("resultType":"complete"}})");
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{)" + meta26() + "}}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"supportedVersions":["2024-11-05","2025-03-26","2025-06-18",)"
            R"("2025-11-25","2026-07-28"],"capabilities":{"tools":{}},"serverInfo":{"name":"fake","title":"Fake",)"
            R"("version":"1.0"},"instructions":"be nice","resultType":"complete"}})");
  // Discovery belongs to the stateless revision, so without metadata it fails with all three
  // fields listed and doesn't fall back to an older revision.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"server/discover"})"),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"request _meta is missing or has malformed )"
            R"(required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientInfo, )"
            R"(io.modelcontextprotocol/clientCapabilities"}})");
  // A clientInfo without a version counts as malformed and is listed beside the absent
  // clientCapabilities, while the valid protocolVersion is not.
  EXPECT_EQ(
      send(
          R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{)"
          R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"c"}}}})"),
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"request _meta is missing or has malformed )"
      R"(required fields: io.modelcontextprotocol/clientInfo, io.modelcontextprotocol/clientCapabilities"}})");
  // The version is judged before the other fields: two of them are absent here too, yet the answer
  // is -32022 and not -32602.
  EXPECT_EQ(
      send(
          R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01"}}})"),
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":)"
      R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],"requested":"2030-01-01"}}})");
  // Named only by the transport's header, the stateless revision still needs its `_meta`.
  for (const char* params : {"", R"(,"params":{"name":"echo"})", R"(,"params":{"_meta":{}})"}) {
    mcp::RequestContext stateless;
    stateless.transport_version = "2026-07-28";
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call")" + std::string(params) + "}", stateless),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"request _meta is missing or has malformed )"
              R"(required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientInfo, )"
              R"(io.modelcontextprotocol/clientCapabilities"}})")
        << params;
  }
  // An older revision in the header asks for no metadata, and ping works as usual.
  mcp::RequestContext older;
  older.transport_version = "2025-11-25";
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", older), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  mcp::RequestContext header;
  // An unsupported revision in the header gives the same error as one in _meta, with the header's
  // value as "requested".
  header.transport_version = "2010-01-01";
  EXPECT_EQ(
      send(R"({"jsonrpc":"2.0","id":6,"method":"ping"})", std::move(header)),
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32022,"message":"Unsupported protocol version","data":{)"
      R"("supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],"requested":"2010-01-01"}}})");
}

// Arguments come back twice, as escaped compact text and as structured content. Both keep b before
// a, so members stay in the order received and are not sorted.
TEST_F(McpProtocol, ToolCallCarriesArgumentsAndResult) {
  EXPECT_EQ(
      send(
          R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"echo","arguments":{"b":1,"a":[true]}}})"),
      R"({"jsonrpc":"2.0","id":"x","result":{"content":[{"type":"text","text":"{\"b\":1,\"a\":[true]}"}],)"
      R"("structuredContent":{"b":1,"a":[true]},"isError":false}})");
}

// A cancellation notice fires only the request of the same owner with that id.
TEST_F(McpProtocol, CancellationReachesOnlyTheSameOwner) {
  // The callbacks capture these locals by reference, while the fixture's server outlives them.
  // Both calls must therefore be finished before the test returns.
  std::optional<std::string> answer_a, answer_b;
  std::atomic<int> answers{0};
  auto ctx_for = [](std::string id) {
    mcp::RequestContext ctx;
    ctx.extensions.insert(Caller{std::move(id)});
    return ctx;
  };
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})";
  // Both calls use id 1 and differ only in owner, so requests have to be keyed by owner and id
  // together.
  server.handle(call, ctx_for("alice"), [&](std::optional<std::string> r) {
    answer_a = std::move(r);
    ++answers;
  });
  server.handle(call, ctx_for("bob"), [&](std::optional<std::string> r) {
    answer_b = std::move(r);
    ++answers;
  });
  // Two entries prove that the second call didn't replace the first one under the same id.
  EXPECT_EQ(server.in_flight(), 2u);
  const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})";
  // This owner has no request with id 1. The notice is ignored without an answer, like other
  // notifications.
  EXPECT_EQ(send(cancel, ctx_for("mallory")), std::nullopt);
  EXPECT_EQ(answers.load(), 0);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})", ctx_for("bob")),
            std::nullopt);
  EXPECT_EQ(answers.load(), 0);  // "1" is not 1
  // The waiting callback runs within this send, so the count can be checked straight after it
  // without waiting.
  send(cancel, ctx_for("bob"));
  EXPECT_EQ(answers.load(), 1);
  EXPECT_FALSE(answer_a);
  // The first 60 characters end right after "type":"text", which proves a normal result with the
  // right id rather than an error. The tool's own text is not compared.
  EXPECT_EQ(answer_b.value().substr(0, 60), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text",)");
  mcp::CancellationToken shutdown;
  send(cancel, ctx_for("alice"));
  EXPECT_EQ(answers.load(), 2);
  // An answered request leaves the table, so nothing remains once both calls have ended.
  EXPECT_EQ(server.in_flight(), 0u);
}

// With the stateless metadata the request stays open, whereas without it the table above expects
// -32601 for the same method. Ending it yields a regular result, not an error.
TEST_F(McpProtocol, ListenCompletesWhenCancelled) {
  mcp::RequestContext ctx;
  mcp::CancellationToken transport;
  // The copy shares its state with the original, so cancelling transport later also reaches the
  // context given to the server.
  ctx.cancellation = transport;
  std::optional<std::string> answer;
  bool answered = false;
  server.handle(R"({"jsonrpc":"2.0","id":9,"method":"subscriptions/listen","params":{)" + meta26() + "}}", ctx,
                [&](std::optional<std::string> r) {
                  answer = std::move(r);
                  answered = true;
                });
  EXPECT_FALSE(answered);
  transport.cancel();
  // Stops the test here if the callback didn't run, as there would be no answer to compare.
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":9,"result":{"serverInfo":{"name":"fake","title":"Fake","version":"1.0"},)"
                    R"("resultType":"complete"}})");
}

TEST(McpCancellationToken, ChildFollowsParentAndRegistrationsDetach) {
  mcp::CancellationToken parent;
  auto child = parent.child();
  int fired = 0;
  {
    // The registration ends with this block and takes its callback along. If it stayed attached,
    // fired would reach 101 instead of 1 at the check below.
    auto dropped = child.on_cancel([&] { fired += 100; });
  }
  auto kept = child.on_cancel([&] { ++fired; });
  // Cancelling a grandchild doesn't travel upwards: child stays live and its callback hasn't run
  // yet.
  child.child().cancel();
  EXPECT_FALSE(child.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_EQ(fired, 1);
  auto late = child.on_cancel([&] { ++fired; });  // runs at once
  EXPECT_EQ(fired, 2);
}

}  // namespace
