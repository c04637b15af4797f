/*
 * Feeds single lines to acp::Connection and checks the JSON lines that come out, then checks the
 * text made by the message builders. A Fixture registers the handlers and records what reaches
 * them, while its Sink stands in for the client's end of the pipe. Handlers are taken to have run
 * when handle_line returns, so the tests read the Fixture's vectors directly. Written lines arrive
 * through a writer that may lag behind, so they are awaited with wait_for. Closing the Sink's gate
 * imitates a client that has stopped reading.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <acp/connection.hpp>
#include <acp/messages.hpp>

namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Collects the written lines; `gate` holds the writer back until opened.
struct Sink {
  // Guards `lines` and `gate_open`, which the writer and the test thread both use.
  std::mutex mutex;
  // Serves two waits: the writer's for the gate and the test's for enough lines. Hence notify_all,
  // as a single wake-up could go to the wrong waiter.
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool gate_open = true;

  acp::Connection::Write write() {
    return [this](std::string_view line) {
      std::unique_lock lock(mutex);
      // Waiting gives up the mutex, so open() can take it and change the gate while a line is held
      // here.
      cv.wait(lock, [&] { return gate_open; });
      lines.emplace_back(line);
      cv.notify_all();
      return true;
    };
  }
  std::vector<bj::value> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // A timeout marks the test as failed but does not leave the function, because the fatal ASSERT
    // macros need a void return. Callers therefore assert the size before they index into the
    // result.
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return lines.size() >= n; })) << "waiting for " << n << " lines";
    std::vector<bj::value> out;
    // Takes all lines present and not just the first `n`, so a caller's size check also notices a
    // surplus line that has already arrived.
    for (const auto& l : lines) out.push_back(bj::parse(l));
    return out;
  }
  void open() {
    std::lock_guard lock(mutex);
    gate_open = true;
    cv.notify_all();
  }
};

// A connection with the agent's handler layout: two requests, one answered later, one
// notification and a catch-all.
struct Fixture {
  // Declared before `conn` and so destroyed after it, because the write callback holds a pointer
  // to this sink.
  Sink sink;
  std::unique_ptr<acp::Connection> conn;
  // Open prompt requests. Being declared after `conn`, they are destroyed before it, and a
  // responder dropped unanswered still has a connection to answer through.
  std::vector<acp::Responder> later;
  std::vector<std::string> cancelled;
  std::vector<std::string> others;

  // The default capacity is well above the 102 lines of the longest ordinary test, so sends do not
  // block unless a test asks for a small queue.
  explicit Fixture(std::size_t capacity = 1024) {
    conn = std::make_unique<acp::Connection>("zorvik", sink.write(), capacity);
    conn->on_request<acp::InitializeRequest>("initialize", [](acp::InitializeRequest r, acp::Responder reply) {
      reply.result(acp::initialize_result(r.protocolVersion));
    });
    // The responder is moved out of the handler, which keeps the request open until a test answers
    // it or lets it go.
    conn->on_request<acp::PromptRequest>(
        "session/prompt", [this](acp::PromptRequest, acp::Responder reply) { later.push_back(std::move(reply)); });
    conn->on_notification<acp::CancelNotification>(
        "session/cancel", [this](acp::CancelNotification n) { cancelled.push_back(n.sessionId); });
    conn->on_other([this](std::string_view method, acp::Responder* reply) {
      others.emplace_back(method);
      // `reply` is null for a notification, which is recorded but gets no answer.
      if (reply) reply->error(acp::internal_error("unhandled message"));
    });
  }
};

std::string compact(const bj::value& v) { return bj::serialize(v); }

TEST(AcpConnection, AnswersAndErrorsAsSeenOnTheWire) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;  // compact JSON of the one reply
  };
  const Case cases[] = {
      {"initialize echoes the version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":7,"x":1}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":7,"agentCapabilities":{"loadSession":false,"promptCapabilities":{"image":false,"audio":false,"embeddedContext":false},"mcpCapabilities":{"http":false,"sse":false}},"authMethods":[]}})"},
      {"not JSON", "hello",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":"hello"}}})"},
      // No JSON text holds bytes that are not UTF-8: the line is echoed with them replaced.
      {"not UTF-8", "{\"x\":\"a\xff\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":"{\"x\":\"a\ufffd\"}"}}})"},
      {"an invalid escape", R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"x":"\q"}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":"{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"initialize\",\"params\":{\"x\":\"\\q\"}}"}}})"},
      {"a lone surrogate", R"({"x":"\ud800"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":"{\"x\":\"\\ud800\"}"}}})"},
      {"not a message", R"({"id":2,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid request"}})"},
      {"params that do not parse", R"({"jsonrpc":"2.0","id":"a","method":"session/prompt","params":{"sessionId":"s"}})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"Invalid params","data":{"error":"missing field `prompt`","phase":"deserialization"}}})"},
      {"unknown method goes to the catch-all, never -32601",
       R"({"jsonrpc":"2.0","id":3,"method":"session/load","params":{}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error","data":"unhandled message"}})"},
      {"a notification's method sent as a request",
       R"({"jsonrpc":"2.0","id":4,"method":"session/cancel","params":{"sessionId":"s"}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"Internal error","data":"unhandled message"}})"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case makes the case's reply the first line and keeps handler records
    // from leaking into the next one.
    Fixture f;
    f.conn->handle_line(c.line);
    auto got = f.sink.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Parsed values are compared, so member order and spacing do not matter here; the exact bytes
    // are checked by the AcpMessages tests.
    EXPECT_EQ(got[0], bj::parse(c.reply)) << c.name << ": " << compact(got[0]);
    // Matters for the last case: session/cancel sent with an id must not reach the notification
    // handler.
    EXPECT_TRUE(f.cancelled.empty()) << c.name;
  }
}

TEST(AcpConnection, MessagesWithoutAReply) {
  Fixture f;
  // A prompt sent as a notification starts nothing and ends at the catch-all, unanswered;
  // a client response is dropped; a cancel whose params do not parse is dropped.
  f.conn->handle_line(R"({"jsonrpc":"2.0","method":"session/prompt","params":{"sessionId":"s","prompt":[]}})");
  // An id and a result without a method make this a response, so it does not reach the catch-all
  // either.
  f.conn->handle_line(R"({"jsonrpc":"2.0","id":9,"result":{}})");
  // The params hold `session` where `sessionId` is required. As there is no id, the failed read
  // cannot be reported to the sender.
  f.conn->handle_line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"session":"s"}})");
  f.conn->handle_line(R"({"jsonrpc":"2.0","method":"whatever"})");
  f.conn->handle_line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})");
  // The one request comes last. Lines go out in order, so if its reply is the first line, none of
  // the five messages before it was answered.
  f.conn->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})");
  auto got = f.sink.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("id"), bj::value(1));
  EXPECT_TRUE(f.later.empty());
  EXPECT_EQ(f.cancelled, std::vector<std::string>{"s"});
  // The two entries show that a known method of the wrong form and an unknown one end up alike,
  // while both cancels stay out.
  EXPECT_EQ(f.others, (std::vector<std::string>{"session/prompt", "whatever"}));
}

TEST(AcpConnection, BatchEntriesAreTakenInOrder) {
  Fixture f;
  // The middle entry, a bare 3, is not an object. It gets its own error and does not stop the
  // entry after it.
  f.conn->handle_line(R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}},3,)"
                      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":2}}])");
  // The answers come as three separate lines, not as one JSON array.
  auto got = f.sink.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].at("id"), bj::value(1));
  EXPECT_EQ(got[1].at("error").at("code"), bj::value(-32600));
  EXPECT_EQ(got[2].at("result").at("protocolVersion"), bj::value(2));
}

TEST(AcpConnection, LaterAnswersFollowTheirNotificationsInOrder) {
  Fixture f;
  f.conn->handle_line(R"({"jsonrpc":"2.0","id":"p","method":"session/prompt","params":{"sessionId":"s","prompt":[]}})");
  f.conn->handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})");
  ASSERT_EQ(f.later.size(), 1u);
  // The responder is moved into the thread, as a real turn would hold it; `mutable` lets the
  // lambda use it as a non-const object.
  std::thread turn([&, reply = std::move(f.later[0])]() mutable {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(f.conn->notify("session/update", acp::message_chunk_update("s", std::to_string(i))));
    reply.result(acp::prompt_result("end_turn"));
  });
  turn.join();
  // 102 lines: the initialize reply, 100 updates and the prompt's own answer.
  auto got = f.sink.wait_for(102);
  ASSERT_EQ(got.size(), 102u);
  EXPECT_EQ(got[0].at("id"), bj::value(1));  // answered while the prompt was still open
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(got[1 + i].at("params").at("update").at("content").at("text"), bj::value(std::to_string(i)));
  EXPECT_EQ(got[101], bj::parse(R"({"jsonrpc":"2.0","id":"p","result":{"stopReason":"end_turn"}})"));
}

TEST(AcpConnection, AFullQueueHoldsTheSenderAndDropsNothing) {
  Fixture f(4);
  // Closed before the sender starts, so that no line slips through and frees room in the queue.
  f.sink.gate_open = false;  // the client stops reading
  std::atomic<int> sent{0};
  std::thread turn([&] {
    for (int i = 0; i < 50; ++i) {
      f.conn->notify("session/update", acp::thought_chunk_update("s", std::to_string(i)));
      ++sent;
    }
  });
  // Time for the sender to run into the full queue. The check is an upper bound, so a slow start
  // of the thread cannot fail it.
  std::this_thread::sleep_for(50ms);
  // At most the queue's room plus the one line held by the writer.
  EXPECT_LE(sent.load(), 6);
  // The gate must open before the join: the sender is blocked in notify until the writer drains
  // the queue, and joining first would wait forever.
  f.sink.open();
  turn.join();
  auto got = f.sink.wait_for(50);
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(got[i].at("params").at("update").at("content").at("text"), bj::value(std::to_string(i)));
}

TEST(AcpConnection, OverLongLinePrefixCutInsideACharacterStaysText) {
  Fixture f;
  // The last two bytes begin a three-byte UTF-8 character whose third byte was cut off. Together
  // they become one U+FFFD, the bytes ef bf bd, and not one for each byte.
  f.conn->reject_long_line("ab\xe4\xb8");
  auto got = f.sink.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("error").at("data").at("line"), bj::value("ab\xef\xbf\xbd"));
}

TEST(AcpConnection, OverLongLineAndDroppedResponder) {
  Fixture f;
  // A line refused for its length gets the same -32700 as one that is not JSON, with the prefix
  // echoed as `line`.
  f.conn->reject_long_line("{\"jsonrpc\"");
  f.conn->handle_line(R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})");
  f.later.clear();  // a request whose handler lets go of it still gets an answer
  auto got = f.sink.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("error").at("code"), bj::value(-32700));
  EXPECT_EQ(got[0].at("error").at("data").at("line"), bj::value("{\"jsonrpc\""));
  EXPECT_EQ(got[1].at("id"), bj::value(5));
  // A dropped responder answers with the internal error code, so the client is not left waiting on
  // id 5.
  EXPECT_EQ(got[1].at("error").at("code"), bj::value(-32603));
}

TEST(AcpConnection, ClosedConnectionRefusesSendsAndAbandonWritesNothing) {
  Fixture f;
  f.sink.gate_open = false;
  // Three lines fit easily in the default queue, so these sends return although nothing is being
  // written.
  for (int i = 0; i < 3; ++i) f.conn->notify("session/update", acp::message_chunk_update("s", "x"));
  // Runs on its own thread because abandon may have to wait for the writer, which is stuck at the
  // gate until this thread opens it.
  std::thread stopper([&] { f.conn->abandon(); });
  // Lets abandon begin before the gate opens; otherwise the writer could put out the queued lines
  // first.
  std::this_thread::sleep_for(20ms);
  f.sink.open();
  stopper.join();
  EXPECT_FALSE(f.conn->notify("session/update", acp::message_chunk_update("s", "y")));
  // `lines` is read directly here and not through wait_for, so the lock must be taken by hand.
  std::lock_guard lock(f.sink.mutex);
  EXPECT_LE(f.sink.lines.size(), 1u);  // at most the line already in the writer's hands
}

// The exact text of each update that carries a text block: editors read these bytes.
TEST(AcpMessages, TextBlockUpdatesInTheirExactBytes) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"message chunk", acp::message_chunk_update("zorvik-0", "hi \"x\"\n"),
       R"({"sessionId":"zorvik-0","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi \"x\"\n"}}})"},
      {"empty thought chunk", acp::thought_chunk_update("s", ""),
       R"({"sessionId":"s","update":{"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":""}}})"},
      {"completed tool call", acp::tool_call_update_end("s", "c2", true, "ok"),
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"c2","status":"completed","content":[{"type":"content","content":{"type":"text","text":"ok"}}]}})"},
      {"failed tool call", acp::tool_call_update_end("s", "c1", false, "denied by user"),
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"failed","content":[{"type":"content","content":{"type":"text","text":"denied by user"}}]}})"},
  };
  // `got` is a std::string, so the characters are compared and not the pointer. Member order and
  // escapes count: the quotes and the newline in the first case must come out as \" and \n.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The replies and the start of a tool call, to the byte.
TEST(AcpMessages, RepliesAndToolCallStartInTheirExactBytes) {
  // The array mixes an integer and a fraction to show that 1 stays 1 and 2.5 stays 2.5 on the way
  // out.
  const json_io::JsonValue args(bj::parse(R"({"path":"a","n":[1,2.5]})"));
  // The first half of each pair owns its text because the builders return temporaries; the second
  // can be a view, as it points at a literal.
  const std::pair<std::string, std::string_view> cases[] = {
      {acp::initialize_result(1),
       R"({"protocolVersion":1,"agentCapabilities":{"loadSession":false,"promptCapabilities":{"image":false,"audio":false,"embeddedContext":false},"mcpCapabilities":{"http":false,"sse":false}},"authMethods":[]})"},
      {acp::new_session_result("zorvik-0"), R"({"sessionId":"zorvik-0"})"},
      {acp::prompt_result("end_turn"), R"({"stopReason":"end_turn"})"},
      {acp::tool_call_update_start("s", "c1", "read \"file\"", args),
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"c1","title":"read \"file\"","kind":"other","status":"pending","rawInput":{"path":"a","n":[1,2.5]}}})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(AcpMessages, ToolCallUpdatesInTheirWireForm) {
  json_io::JsonValue args(bj::parse(R"({"path":"a"})"));
  // Compared as parsed values, so these checks hold even if the members are written in another
  // order.
  EXPECT_EQ(
      bj::parse(acp::tool_call_update_start("zorvik-0", "c1", "read_file", args)),
      bj::parse(
          R"({"sessionId":"zorvik-0","update":{"sessionUpdate":"tool_call","toolCallId":"c1","title":"read_file","kind":"other","status":"pending","rawInput":{"path":"a"}}})"));
  EXPECT_EQ(
      bj::parse(acp::tool_call_update_end("zorvik-0", "c1", false, "denied by user")),
      bj::parse(
          R"({"sessionId":"zorvik-0","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"failed","content":[{"type":"content","content":{"type":"text","text":"denied by user"}}]}})"));
  // The first server leaves out `type` and `url`, the second `command`, `args` and `env`, and it
  // adds an unknown `headers`. Both must read, since `name` is the one required member.
  auto s = json_io::from_text<acp::NewSessionRequest>(
      R"({"cwd":"/w","mcpServers":[{"name":"a","command":"node","args":["x"],"env":[{"name":"K","value":"V"}]},{"type":"http","name":"h","url":"http://x","headers":[]}]})");
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->mcpServers.size(), 2u);
  EXPECT_EQ(s->mcpServers[0].env[0].value, "V");
  EXPECT_EQ(s->mcpServers[1].type, "http");
}

}  // namespace
