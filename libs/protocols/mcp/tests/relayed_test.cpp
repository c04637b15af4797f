// The dispatch over a handler that stands in for another server: that server's initialize
// result passed on whole, results passed on as received, and the few answers that differ.
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <mcp/protocol.hpp>

namespace {

// For literals known to be valid JSON; there is no path for reporting a parse error.
json_io::JsonValue json(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

// Answers tools/call with the result named by the tool ("result:<json>"), tools/list with a
// fixed page; records the params it was handed.
class Relaying : public mcp::ServerHandler {
 public:
  // Parsed once and kept, because relayed_initialize_result hands out a pointer into this object.
  explicit Relaying(std::string info) : info_(json(info)) {}
  // Stays default-constructed. The answers below show the name "gw" from info_, so this value is
  // not the one the client sees.
  const mcp::ServerInfo& server_info() const override { return plain_; }
  mcp::ToolsPage list_tools(const mcp::RequestContext&, std::optional<std::string>) const override { return {}; }
  // Never calls done, so a tool call that came this way would leave the blocking send without an
  // answer. The tests depend on relay_call_tool being used instead.
  void call_tool(const mcp::RequestContext&, mcp::CallToolParams, mcp::CallToolDone) const override {}
  // The pointer is valid as long as the handler lives; Session keeps the handler in a shared_ptr
  // for that.
  const json_io::JsonValue* relayed_initialize_result() const override { return &info_; }
  void relay_list_tools(const mcp::RequestContext&, std::optional<json_io::JsonValue> params,
                        mcp::RelayedDone done) const override {
    // The lock is still held while done runs, so delivering the answer must not lead back into
    // seen() or another relay method: the mutex isn't recursive.
    std::lock_guard lock(mutex_);
    seen_ = params ? params->to_compact() : "none";
    done(json(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}}],"nextCursor":"c2","resultType":"complete"})"));
  }
  void relay_call_tool(const mcp::RequestContext&, json_io::JsonValue params, mcp::RelayedDone done) const override {
    std::lock_guard lock(mutex_);
    seen_ = params.to_compact();
    // The name doubles as the script for the answer: "fail" gives an error with data, otherwise
    // the text after the first colon is parsed as the result.
    const std::string name = params.get().at("name").as_string().c_str();
    if (name == "fail") return done(std::unexpected(mcp::RpcError{-32602, "bad", json(R"({"x":1})")}));
    // For "r:{"content":[]}" the colon is at index 1, so parsing starts at index 2 and later
    // colons don't matter. Without any colon, npos + 1 wraps to 0 and the whole name is parsed.
    done(json(name.substr(name.find(':') + 1)));
  }
  std::string seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  json_io::JsonValue info_;
  mcp::ServerInfo plain_;
  mutable std::mutex mutex_;
  mutable std::string seen_;
};

// Carries members that a typed implementation in the other tests doesn't have, such as icons,
// websiteUrl and _meta, so losing one on the way would show in the comparison. It announces
// prompts but no tasks, and two tests below depend on that.
constexpr std::string_view kInfo =
    R"({"protocolVersion":"2026-07-28","capabilities":{"tools":{"listChanged":true},"prompts":{}},)"
    R"("serverInfo":{"name":"gw","title":"Gateway","version":"9","icons":[{"src":"x"}],"websiteUrl":"https://e"},)"
    R"("instructions":"use tools","_meta":{"k":1}})";

// The capabilities are inserted as raw JSON, so they must be a complete object.
std::string init(std::string_view version, std::string_view capabilities = "{}") {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":)" + std::string(capabilities) + R"(,"clientInfo":{"name":"c","version":"1"}}})";
}

// A bare member to be placed inside a params object. Its capabilities default to an empty object,
// which counts as declaring none rather than as leaving the field out.
std::string meta(std::string_view version, std::string_view capabilities = "{}") {
  return R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + std::string(version) +
         R"(","io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"},)"
         R"("io.modelcontextprotocol/clientCapabilities":)" +
         std::string(capabilities) + "}";
}

// Packs the result into the tool name as a JSON string, for instance {"task":1} as
// "r:{\"task\":1}". Quotes are the one thing escaped, so the result must hold no backslashes or
// control characters. A non-empty extra has to bring its own leading comma.
std::string call(std::string_view result, std::string_view extra = "") {
  std::string params = R"({"name":"r:)";
  for (char c : result) params += c == '"' ? std::string("\\\"") : std::string(1, c);
  params += '"';
  params += extra;
  params += '}';
  return R"({"jsonrpc":"2.0","id":"q","method":"tools/call","params":)" + params + "}";
}

// One client's connection. The handler is declared before the server because members are
// initialized in that order and the server is built from it. What initialize settles lasts over
// later sends, so the order of sends within a test matters.
struct Session {
  std::shared_ptr<Relaying> handler;
  mcp::Server server;
  explicit Session(std::string_view info = kInfo)
      : handler(std::make_shared<Relaying>(std::string(info))), server(handler) {}
  std::string send(const std::string& text) { return server.handle_blocking(text, {}).value_or("<none>"); }
};

}  // namespace

TEST(McpRelayed, InitializePassesTheWholeResultWithTheNegotiatedRevision) {
  Session s;
  // Runs from the capabilities to the end of kInfo, including the brace that closes the result, so
  // the expected texts add a single brace for the message.
  const std::string rest = std::string(kInfo).substr(std::string(kInfo).find(R"(,"capabilities")"));
  EXPECT_EQ(s.send(init("2025-06-18")),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18")" + rest + "}");
  // An unknown revision gets the other server's own; a repeated initialize is answered anew.
  EXPECT_EQ(s.send(init("1999-01-01")),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2026-07-28")" + rest + "}");
  // Discovery is composed rather than passed on: capabilities, serverInfo and instructions come
  // from the other server, the version list is this server's own, and the _meta of the initialize
  // result is left out.
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{)" + meta("2026-07-28") + "}}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"supportedVersions":["2024-11-05","2025-03-26","2025-06-18",)"
            R"("2025-11-25","2026-07-28"],"capabilities":{"tools":{"listChanged":true},"prompts":{}},)"
            R"("serverInfo":{"name":"gw","title":"Gateway","version":"9","icons":[{"src":"x"}],)"
            R"("websiteUrl":"https://e"},"instructions":"use tools","resultType":"complete"}})");
}

// The relayed result announces prompts, yet prompts/list is answered here with an empty list and
// prompts/get is refused, without asking the handler.
TEST(McpRelayed, LocalAnswersDoNotFollowTheAnnouncedCapabilities) {
  Session s;
  s.send(init("2025-06-18"));
  struct Case {
    std::string in;
    std::string out;
  };
  // The two ping rows show that metadata in a request outweighs the revision settled at
  // initialize. subscriptions/listen is refused even with full metadata, where the plain handler
  // in the other tests keeps it open.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + meta("2026-07-28") + "}}",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"prompts/get"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"prompts/get"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/read"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"resources/read"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"subscriptions/listen","params":{)" + meta("2026-07-28") + "}}",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"subscriptions/listen"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tasks/get"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"tasks/get"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"logging/setLevel"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"logging/setLevel"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":)"
       R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],"requested":"2099-01-01"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.send(c.in), c.out) << c.in;
}

// Two checks in sequence: if the server offers tasks, a client that hasn't declared them gets
// -32021. Once that passes, the method is still unknown and gives -32601. With kInfo, which offers
// no tasks, the first check doesn't apply.
TEST(McpRelayed, TasksNeedTheClientsCapabilityWhenTheServerOffersThem) {
  const std::string with_tasks = R"({"protocolVersion":"2025-11-25","capabilities":{"tasks":{}},)"
                                 R"("serverInfo":{"name":"gw","version":"9"}})";
  const std::string missing =
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32021,"message":"Missing required client capability",)"
      R"("data":{"requiredCapabilities":{"tasks":{}}}}})";
  Session s(with_tasks);
  s.send(init("2025-11-25"));
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":6,"method":"tasks/cancel"})"), missing);
  // A repeated initialize replaces the client's capabilities, which moves the same request from
  // the first error to the second.
  s.send(init("2025-11-25", R"({"tasks":{}})"));
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":6,"method":"tasks/cancel"})"),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"tasks/cancel"}})");
  // Capabilities declared with the request stand in for those of initialize.
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":6,"method":"tasks/update","params":{)" + meta("2026-07-28") + "}}"),
            missing);
}

TEST(McpRelayed, ResultsPassAsReceivedUnderTheResultRules) {
  // Has no resultType, so it is recognised as a task by its "task" member alone.
  const std::string task = R"({"task":{"taskId":"t1","status":"working"}})";
  const std::string input = R"({"resultType":"input_required","inputRequests":{}})";
  const std::string done = R"({"content":[{"type":"text","text":"hi"}],"isError":false,"resultType":"complete"})";
  Session s;
  s.send(init("2025-06-18"));
  // Under the initialize lifecycle "resultType": "complete" goes; the rest stays as it came.
  EXPECT_EQ(s.send(call(done)),
            R"({"jsonrpc":"2.0","id":"q","result":{"content":[{"type":"text","text":"hi"}],"isError":false}})");
  // The handler did return a result, but this client never declared tasks, so the server puts an
  // error in its place.
  EXPECT_EQ(s.send(call(task)), R"({"jsonrpc":"2.0","id":"q","error":{"code":-32021,"message":"Missing required )"
                                R"(client capability","data":{"requiredCapabilities":{"tasks":{}}}}})");
  // Here the revision is what blocks the result: 2025-06-18 was settled at initialize, and no
  // capability is asked for.
  EXPECT_EQ(s.send(call(input)), R"({"jsonrpc":"2.0","id":"q","error":{"code":-32600,"message":"InputRequiredResult )"
                                 R"(requires negotiated protocol version 2026-07-28 or newer"}})");
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":"f","method":"tools/call","params":{"name":"fail"}})"),
            R"({"jsonrpc":"2.0","id":"f","error":{"code":-32602,"message":"bad","data":{"x":1}}})");
  // The rule for resultType holds for lists as well: the handler's page contains it and the answer
  // doesn't, while nextCursor stays.
  EXPECT_EQ(s.send(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{"cursor":"c1"}})"),
            R"({"jsonrpc":"2.0","id":"l","result":{"tools":[{"name":"a","inputSchema":{"type":"object"}}],)"
            R"("nextCursor":"c2"}})");
  EXPECT_EQ(s.handler->seen(), R"({"cursor":"c1"})");

  // Under revision 2026-07-28 with the tasks capability all three kinds pass whole.
  const std::string m = "," + meta("2026-07-28", R"({"tasks":{}})");
  EXPECT_EQ(s.send(call(done, m)), R"({"jsonrpc":"2.0","id":"q","result":)" + done + "}");
  EXPECT_EQ(s.send(call(task, m)), R"({"jsonrpc":"2.0","id":"q","result":)" + task + "}");
  EXPECT_EQ(s.send(call(input, m)), R"({"jsonrpc":"2.0","id":"q","result":)" + input + "}");
  // The handler gets the request's own params, `_meta` included.
  EXPECT_NE(s.handler->seen().find("io.modelcontextprotocol/clientCapabilities"), std::string::npos);

  // A client that settled on 2026-07-28 at initialize is out of the initialize lifecycle.
  Session later;
  later.send(init("2026-07-28"));
  // No metadata is sent, so keeping resultType here results from the initialize alone.
  EXPECT_EQ(later.send(call(done)), R"({"jsonrpc":"2.0","id":"q","result":)" + done + "}");
  EXPECT_EQ(later.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})");
}

TEST(McpRelayed, ResultKinds) {
  struct Case {
    const char* result;
    mcp::ResultKind kind;
  };
  // A "task", "inputRequests" or "tools" member is enough without a resultType. Its type counts
  // too: tools as an object instead of an array falls to kOther, as does a result that isn't an
  // object.
  const Case cases[] = {
      {R"({"content":[]})", mcp::ResultKind::kCallTool},
      {R"({"task":{"taskId":"t"}})", mcp::ResultKind::kCreateTask},
      {R"({"resultType":"input_required"})", mcp::ResultKind::kInputRequired},
      {R"({"inputRequests":{}})", mcp::ResultKind::kInputRequired},
      {R"({"tools":[]})", mcp::ResultKind::kListTools},
      {R"({"tools":{}})", mcp::ResultKind::kOther},
      {R"([])", mcp::ResultKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::result_kind(json(c.result)), c.kind) << c.result;
}
