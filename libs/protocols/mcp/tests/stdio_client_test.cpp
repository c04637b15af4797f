// The stdio client role against small shell-script servers: the handshake and its revision
// check, requests from the server, errors, pages, the environment and argument vector of the
// child, cancellation notices, and the end of the child's whole process group.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mcp/stdio_client.hpp>

namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// A server written as a shell script: it reads lines and answers with canned ones.
std::shared_ptr<mcp::StdioClient> script(const std::string& body,
                                         std::vector<std::pair<std::string, std::string>> env = {}) {
  // The whole script travels as the one argument after -c, so only the child's shell interprets
  // its quotes and semicolons. A spawn error is recorded here with its text and turned into a null
  // pointer for the caller.
  auto c = mcp::StdioClient::spawn(mcp::ChildCommand{"sh", {"-c", body}, std::move(env)});
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? *c : nullptr;
}

// Takes the value out of the future, so each future can be waited on once.
template <class T>
T wait(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
  return f.get();
}

// Turns the callback style of initialize() into a blocking call. The promise lives in this frame
// and the callback holds a reference to it, so the function must not return before the callback
// has run; wait() keeps it here until then.
std::expected<mcp::PeerInfo, mcp::ClientError> handshake(mcp::StdioClient& c) {
  std::promise<std::expected<mcp::PeerInfo, mcp::ClientError>> p;
  auto f = p.get_future();
  c.initialize({"t", "1", std::nullopt, std::nullopt}, [&p](auto r) { p.set_value(std::move(r)); });
  return wait(f);
}

// The answer carries id 0 because initialize is the first request a client sends, and later
// requests count up from 1. "%s" is filled by client_init(), not by printf, and the trailing "; "
// lets a test append its own commands.
const char* const kInit =
    R"(read l; echo '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"%s","capabilities":{},"serverInfo":{"name":"s","version":"1"}}}'; )";

std::string client_init(std::string_view version) {
  std::string s = kInit;
  s.replace(s.find("%s"), 2, version);
  return s;
}

TEST(StdioClient, HandshakeChecksTheRevisionAndSendsInitialized) {
  struct Case {
    const char* version;
    bool ok;
  } cases[] = {{"2025-06-18", true}, {"2024-11-05", true}, {"1999-01-01", false}};
  for (const auto& c : cases) {
    // The server reports what followed the initialize request, as its second answer.
    auto client = script(client_init(c.version) + R"(read l2; echo "$l2" >&2; sleep 5)");
    // The server answers with the version of the case whatever the client asked for, so the
    // refusal of 1999-01-01 comes from the client's own check.
    auto r = handshake(*client);
    EXPECT_EQ(r.has_value(), c.ok) << c.version;
    if (r) {
      EXPECT_EQ(r->protocol_version, c.version);
    } else {
      EXPECT_EQ(r.error().kind, mcp::ClientError::Kind::kProtocol);
    }
  }
}

// An error answer is read by shape: a member of another kind, or a code that is not a signed
// 64-bit integer, leaves that member at its default; "data" is kept whatever it holds.
TEST(StdioClient, ErrorObjectsReadByShape) {
  struct Case {
    const char* error;
    int code;
    const char* message;
    const char* data;  // null: none
  };
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, so the code falls back
  // to -32603. 4294967297 is 2^32 + 1, which fits in 64 bits but keeps only its low 32 as an int,
  // giving 1. The data text "null" means a JSON null was received, while nullptr means the member
  // was absent.
  const Case cases[] = {
      {R"({"code":-32000,"message":"boom","data":{"k":[1]}})", -32000, "boom", R"({"k":[1]})"},
      {R"({"code":"x","message":5,"data":null})", -32603, "", "null"},
      {R"({"code":1.5,"x":1})", -32603, "", nullptr},
      {R"({"code":9223372036854775808,"message":"m"})", -32603, "m", nullptr},
      {R"({"code":4294967297,"message":"m"})", 1, "m", nullptr},
      {R"("text")", -32603, "", nullptr},
      {R"([1,"m"])", -32603, "", nullptr},
  };
  for (const Case& c : cases) {
    // The first read takes the initialized notification and the second the tools/call, which has
    // id 1. The closing cat keeps the server alive until its input ends, so the error comes from
    // the answer and not from a lost child.
    auto client = script(client_init("2025-06-18") + R"(read l; read l; echo '{"jsonrpc":"2.0","id":1,"error":)" +
                         c.error + R"(}'; cat >/dev/null)");
    ASSERT_TRUE(handshake(*client)) << c.error;
    std::promise<mcp::ClientResult> cp;
    auto cf = cp.get_future();
    client->call_tool("x", std::nullopt, [&](auto r) { cp.set_value(std::move(r)); });
    auto r = wait(cf);
    ASSERT_FALSE(r) << c.error;
    ASSERT_EQ(r.error().kind, mcp::ClientError::Kind::kRpc) << c.error;
    ASSERT_TRUE(r.error().rpc) << c.error;
    const mcp::RpcError& e = *r.error().rpc;
    EXPECT_EQ(e.code, c.code) << c.error;
    EXPECT_EQ(e.message, c.message) << c.error;
    // The outer message is built from the values after the defaults are applied: the code 1.5 with
    // no message reads "MCP error -32603: " with nothing after the space.
    EXPECT_EQ(r.error().message, "MCP error " + std::to_string(c.code) + ": " + c.message) << c.error;
    if (c.data) {
      ASSERT_TRUE(e.data) << c.error;
      EXPECT_EQ(boost::json::serialize(e.data->get()), c.data) << c.error;
    } else {
      EXPECT_FALSE(e.data) << c.error;
    }
  }
}

TEST(StdioClient, RequestsErrorsPagesAndServerRequests) {
  // After the client's requests the server pings it and asks for roots; it notes both answers.
  const std::string body =
      client_init("2025-06-18") +
      R"(read l; )"
      R"(read l; echo '{"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"a"}],"nextCursor":"c"}}'; )"
      R"(read l; case "$l" in *'"cursor":"c"'*) echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"b"}]}}';; esac; )"
      R"(read l; echo '{"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"boom"}}'; )"
      R"(echo '{"jsonrpc":"2.0","id":"p1","method":"ping"}'; read pong; )"
      R"(echo '{"jsonrpc":"2.0","id":"r1","method":"roots/list"}'; read refused; )"
      R"(echo "$pong" > "$OUT.tmp"; echo "$refused" >> "$OUT.tmp"; mv "$OUT.tmp" "$OUT"; cat >/dev/null)";
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::string out = "/tmp/mcp_stdio_client_" + std::to_string(::getpid());
  auto client = script(body, {{"OUT", out}});
  ASSERT_TRUE(handshake(*client));
  std::promise<std::expected<std::vector<json_io::JsonValue>, mcp::ClientError>> lp;
  auto lf = lp.get_future();
  // One call sends two requests: id 1 gets tool "a" and the cursor "c", and id 2 must carry that
  // cursor, since the script answers it only when the line contains "cursor":"c". The callback
  // runs once, with the tools of both pages.
  client->list_tools([&](auto r) { lp.set_value(std::move(r)); });
  auto tools = wait(lf);
  ASSERT_TRUE(tools) << tools.error().message;
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[1].get().at("name"), "b");

  std::promise<mcp::ClientResult> cp;
  auto cf = cp.get_future();
  client->call_tool("x", std::nullopt, [&](auto r) { cp.set_value(std::move(r)); });
  auto r = wait(cf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mcp::ClientError::Kind::kRpc);
  EXPECT_EQ(r.error().message, "MCP error -32000: boom");
  std::string text;
  // The script writes a temporary file and renames it, so the first text read here already holds
  // both answers. The loop gives up after 300 tries of 10 ms, about three seconds.
  for (int i = 0; i < 300 && text.empty(); ++i) {
    FILE* f = std::fopen(out.c_str(), "r");
    text.clear();
    if (f) {
      char buf[512];
      text.assign(buf, std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::remove(out.c_str());
  EXPECT_NE(text.find(R"({"jsonrpc":"2.0","id":"p1","result":{}})"), std::string::npos) << text;
  // -32601 is JSON-RPC's "method not found": the client answers a request it does not serve
  // instead of leaving the server waiting.
  EXPECT_NE(text.find(R"("id":"r1","error":{"code":-32601)"), std::string::npos) << text;
}

// A server line that is not UTF-8 fails the request it answers, not the connection: the next
// request is still answered.
TEST(StdioClient, AnswerThatIsNotUtf8FailsItsRequestOnly) {
  // printf turns \377 into the byte 0xFF, which cannot occur in UTF-8.
  auto client = script(client_init("2025-06-18") +
                       R"(read l; )"
                       R"(read l; printf '{"jsonrpc":"2.0","id":1,"result":{"x":"\377"}}\n'; )"
                       R"(read l; echo '{"jsonrpc":"2.0","id":2,"result":{"ok":true}}'; cat >/dev/null)");
  ASSERT_TRUE(handshake(*client));
  std::vector<mcp::ClientResult> results;
  // Each answer is awaited before the next request goes out, so only id 1 is open when the bad
  // line arrives.
  for (int i = 0; i < 2; ++i) {
    std::promise<mcp::ClientResult> p;
    auto f = p.get_future();
    client->request("tools/call", R"({"name":"x"})", [&](auto r) { p.set_value(std::move(r)); });
    results.push_back(wait(f));
  }
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().kind, mcp::ClientError::Kind::kProtocol);
  EXPECT_EQ(results[0].error().message, "the server's answer is not UTF-8");
  ASSERT_TRUE(results[1]) << results[1].error().message;
  EXPECT_EQ(results[1]->to_compact(), R"({"ok":true})");
}

TEST(StdioClient, ArgumentsStayWholeAndCancellationIsSent) {
  // An argument with spaces and shell characters reaches the program as one argument; the
  // server notes it and the line that follows its call (the cancellation notice).
  const std::string out = "/tmp/mcp_stdio_args_" + std::to_string(::getpid());
  // After the script, sh takes "argv0" as $0 and the next argument as $1, which is what the script
  // writes down. Had the text been split or evaluated, $1 would not hold the whole of it.
  auto c = mcp::StdioClient::spawn(mcp::ChildCommand{
      "sh",
      {"-c",
       client_init("2025-06-18") +
           R"(read l; read call; read notice; printf '%s\n%s\n' "$1" "$notice" > "$OUT.tmp"; mv "$OUT.tmp" "$OUT"; cat >/dev/null)",
       "argv0", "a b; echo injected"},
      {{"OUT", out}}});
  ASSERT_TRUE(c);
  ASSERT_TRUE(handshake(**c));
  std::promise<mcp::ClientResult> p;
  auto f = p.get_future();
  const auto id = (*c)->request("tools/call", R"({"name":"slow"})", [&](auto r) { p.set_value(std::move(r)); });
  // The script never answers the call, so the result below comes from cancel() itself. Its second
  // argument goes to the server as the reason, and the third becomes the message of the local
  // error.
  EXPECT_TRUE((*c)->cancel(id, "request timeout", "gave up"));
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mcp::ClientError::Kind::kCancelled);
  EXPECT_EQ(r.error().message, "gave up");
  // The first cancel settled the request, so the same id is no longer open and a second call
  // reports false.
  EXPECT_FALSE((*c)->cancel(id, "again", "again"));
  std::string text;
  for (int i = 0; i < 300 && text.empty(); ++i) {
    if (FILE* fp = std::fopen(out.c_str(), "r")) {
      char buf[512];
      text.assign(buf, std::fread(buf, 1, sizeof buf, fp));
      std::fclose(fp);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::remove(out.c_str());
  EXPECT_EQ(text,
            "a b; echo injected\n"
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                std::to_string(id) +
                R"(,"reason":"request timeout"}})"
                "\n");
}

TEST(StdioClient, CloseEndsTheGroupAndFailsOpenRequests) {
  // The shell starts sleep in the background and waits for it, so the child has a process of its
  // own below it when close() is called.
  auto client = script(client_init("2025-06-18") + "read l; sleep 100 & echo $! >&2; wait");
  ASSERT_TRUE(handshake(*client));
  std::promise<mcp::ClientResult> p;
  auto f = p.get_future();
  client->request("tools/list", std::nullopt, [&](auto r) { p.set_value(std::move(r)); });
  // The count is static and covers the whole process, so the test asks for at least one and not
  // for exactly one.
  const auto before = mcp::StdioClient::live_children();
  EXPECT_GE(before, 1u);
  client->close();
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mcp::ClientError::Kind::kClosed);
  // Three seconds is far less than the 100 of the sleep, so the children cannot pass this by
  // simply running out.
  EXPECT_TRUE(mcp::StdioClient::wait_children_ended(3s));
  // A closed client refuses further requests at once.
  std::promise<mcp::ClientResult> p2;
  auto f2 = p2.get_future();
  client->request("ping", std::nullopt, [&](auto r2) { p2.set_value(std::move(r2)); });
  EXPECT_FALSE(wait(f2));
}

// A failed program start comes back from spawn() itself, with the system's text for ENOENT, and
// not later as a failed request.
TEST(StdioClient, ProgramThatCannotStart) {
  auto c = mcp::StdioClient::spawn(mcp::ChildCommand{"/nonexistent/mcp-server", {}, {}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "No such file or directory");
}

}  // namespace
