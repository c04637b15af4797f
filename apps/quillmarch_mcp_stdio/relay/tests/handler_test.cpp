// The relay's server handler over a scripted gateway: the retry rule, and what the agent and
// standard error get for each failure.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <mcp/protocol.hpp>
#include <quillmarch_mcp_stdio/stdio_relay.hpp>

#include "harness.hpp"

using namespace relay_test;

namespace {

// Puts a real `mcp::Server` and relay handler in front of the scripted gateway and drives them
// with JSON text, without a process or pipes. The gateway is declared first so that it is
// destroyed after the server, the handler and the core that talk to it.
struct Relay {
  ScriptedGateway gw;
  std::shared_ptr<RelayCore> core;
  std::shared_ptr<QuillmarchStdioRelay> handler;
  std::unique_ptr<mcp::Server> server;
  std::atomic<int> failures_left{0};  // forwarded POSTs still to drop
  std::function<testkit::HttpReply(const std::string& id, const std::string& method)> answer;

  Relay() {
    gw.forward = [this](const testkit::HttpRequest&, const std::string& id, const std::string& method) {
      // `fetch_sub` returns the old value. With 1 left, the first POST sees 1 and is dropped, the
      // next sees 0 and is answered, and the counter goes on below zero. Tests therefore assign it
      // and never add to it. The relay's own handshake and listing do not come through `forward`,
      // so a reconnect uses up no failure.
      if (failures_left.fetch_sub(1) > 0) return testkit::HttpReply::dropped();
      if (answer) return answer(id, method);
      if (method == "tools/list") return testkit::HttpReply::json(ScriptedGateway::result(id, R"({"tools":[]})"));
      return testkit::HttpReply::json(ScriptedGateway::result(id, R"({"content":[],"resultType":"complete"})"));
    };
  }
  // Separate from the constructor so that a test could change the script before the relay
  // connects. The connection is made by `connect`, before the agent's initialize is sent.
  void start() {
    core = std::make_shared<RelayCore>(gw.arguments(), loopback_client());
    handler = QuillmarchStdioRelay::connect(core).value();
    server = std::make_unique<mcp::Server>(handler);
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  }
  std::string send(const std::string& text) { return server->handle_blocking(text, {}).value_or("<none>"); }
  // The id is fixed at 1 to match `kUnavailable` and `kDone`.
  std::string call(std::string_view tool) {
    return send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + std::string(tool) + R"("}})");
  }
};

const std::string kUnavailable =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Quillmarch MCP upstream is unavailable"}})";
// The scripted answer also carries "resultType", which the relay leaves out for an agent that came
// in through initialize.
const std::string kDone = R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})";

}  // namespace

// A repeated call could act twice, so the tool must be marked both read-only and idempotent in the
// list the relay holds and again in the one it gets on reconnecting. `forwarded` counts the
// attempts that reached the gateway, dropped ones included: 2 means that the call was repeated.
TEST(RelayHandler, OnlyAToolReadOnlyAndIdempotentInBothCatalogsIsSentTwice) {
  struct Case {
    const char* name;
    const char* tool;
    int failures;
    bool catalog_changes;  // the reconnect finds "read" without idempotentHint
    std::string answer;
    std::size_t forwarded;
    std::string diagnostic;
  };
  // Expected once even where both attempts fail: the agent gets one error and standard error one
  // line.
  const std::string send_failed = "quillmarch_mcp_stdio: upstream request failed (http-send)\n";
  const Case cases[] = {
      {"retryable", "read", 1, false, kDone, 2, ""},
      {"retry fails too", "read", 2, false, kUnavailable, 2, send_failed},
      {"not idempotent", "place", 1, false, kUnavailable, 1, send_failed},
      {"no longer retryable", "read", 1, true, kUnavailable, 1, send_failed},
      {"unknown tool", "nothing", 1, false, kUnavailable, 1, send_failed},
  };
  for (const auto& c : cases) {
    Relay r;
    r.start();
    const std::uint64_t first = r.core->current_connection_number();
    r.failures_left = c.failures;
    // The descriptor ends as it began, so the first attempt goes out under the old list, where
    // "read" may be repeated. The reconnect after the failure then finds it without
    // idempotentHint, and the count stays at 1.
    if (c.catalog_changes) {
      r.gw.tools = R"([{"name":"read","annotations":{"readOnlyHint":true}}])";
      r.gw.restart("gen-2");
      r.gw.restart("gen-1");  // the same run again: only a fresh connection sees the new list
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.call(c.tool), c.answer) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic) << c.name;
    EXPECT_EQ(r.gw.forwarded().size(), c.forwarded) << c.name;
    // The failed connection is gone whether or not the call was repeated.
    EXPECT_NE(r.core->current_connection_number(), first) << c.name;
    r.failures_left = 0;
    // "place" is never repeated, so this succeeds only if the new connection works at the first
    // attempt.
    EXPECT_EQ(r.call("place"), kDone) << c.name;
  }
}

// A listing changes nothing, so it is repeated without looking at any tool's hints.
TEST(RelayHandler, AListingIsTriedOnceMore) {
  Relay r;
  r.start();
  r.failures_left = 1;
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.send(list), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // More failures than the relay may use up: two attempts take two of the five, and the agent gets
  // the error.
  r.failures_left = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.send(list),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Quillmarch MCP upstream is unavailable"}})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmarch_mcp_stdio: upstream request failed (http-send)\n");
  EXPECT_EQ(r.gw.forwarded().size(), 4u);  // 2 + 2: never a third attempt
}

// An answer that arrived, even a bad one, is final. "read" could be repeated after a transport
// failure, so the count of 2 for two calls shows that neither error led to a second attempt, and
// the unchanged connection number that neither caused a reconnect.
TEST(RelayHandler, FinalErrorsKeepTheConnection) {
  Relay r;
  r.start();
  const std::uint64_t first = r.core->current_connection_number();
  // The gateway's own error reaches the agent with its code, message and data intact. Only the id
  // changes, from the relay's string back to the agent's 1. Nothing is written to standard error.
  r.answer = [](const std::string& id, const std::string&) {
    return testkit::HttpReply::json(R"({"jsonrpc":"2.0","id":")" + id +
                                    R"(","error":{"code":-32602,"message":"bad coin","data":{"coin":"X"}}})");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.call("read"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad coin","data":{"coin":"X"}}})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Well-formed JSON-RPC but a listing's result in answer to a tool call. The agent gets a general
  // message and the reason goes to standard error.
  r.answer = [](const std::string& id, const std::string&) {
    return testkit::HttpReply::json(ScriptedGateway::result(id, R"({"tools":[]})"));
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.call("read"), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Quillmarch MCP upstream )"
                            R"(returned an invalid response"}})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillmarch_mcp_stdio: upstream returned an unexpected MCP result\n");
  EXPECT_EQ(r.gw.forwarded().size(), 2u);
  EXPECT_EQ(r.core->current_connection_number(), first);

  // A gateway that has stopped (no descriptor): answered at once, the cause on standard error.
  std::filesystem::remove(r.gw.descriptor_path);
  // Only the start of the diagnostic is compared, as the system's error text follows it;
  // `rfind(text, 0)` can match at position 0 only.
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.call("read"), kUnavailable);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "quillmarch_mcp_stdio: inspect runtime descriptor " + r.gw.descriptor_path.string() + ": ", 0),
            0u);
}

TEST(RelayHandler, ACancelledCallAnswersCancelledAndWritesNothing) {
  Relay r;
  r.start();
  r.answer = [](const std::string& id, const std::string&) {
    auto reply = testkit::HttpReply::json(ScriptedGateway::result(id, R"({"content":[]})"));
    // Far longer than the cancellation may take even on a loaded machine.
    reply.delay = 8s;
    return reply;
  };
  // `handle` returns before the answer is there, unlike `send()`, which would block this thread
  // and leave nobody to send the cancellation.
  std::promise<std::string> answer;
  testing::internal::CaptureStderr();
  // Counted before the call: the relay may forward it before a count taken afterwards.
  const std::size_t before = r.gw.server.request_count();
  r.server->handle(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"read"}})", {},
                   [&](std::optional<std::string> a) { answer.set_value(a.value_or("<none>")); });
  // Waits until the gateway has seen a request, so that the cancellation meets a call already
  // under way.
  ASSERT_TRUE(r.gw.server.wait_for_requests(before + 1));
  const auto start = std::chrono::steady_clock::now();
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})");
  EXPECT_EQ(answer.get_future().get(),
            R"({"jsonrpc":"2.0","id":"c","error":{"code":-32603,"message":"Quillmarch MCP request was cancelled"}})");
  // The bound lies below the 8-second delay of the reply: an answer within 6 seconds cannot have
  // waited for the gateway.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
