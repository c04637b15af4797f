// `zorvik acp` as a child process on pipes, with a private HOME and the echo backend: the
// exact lines a client sees.
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "child_process.hpp"

namespace {

namespace bj = boost::json;
using zorvik_test::Child;

// Runs the agent program as a child, feeds it JSON-RPC lines and checks what comes back on stdout,
// its exit code and its stderr log. The tests share one pattern: start a Child with env(), send
// lines built by req() or by hand, read the replies in order, close the input and wait for exit 0.
// Replies are compared as parsed JSON, so key order and spacing don't matter, while the order of
// the lines does. The fixture owns the temporary home directory that env() hands to the child.
class AcpProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Tests within one process reuse the same
    // path, which is why TearDown removes it.
    home_ = std::filesystem::temp_directory_path() / ("zorvik_acp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::map<std::string, std::string> env() { return {{"HOME", home_.string()}, {"ZORVIK_BACKEND", "echo"}}; }
  std::filesystem::path home_;
};

// Splices method and params in as raw text, so params must already be valid JSON and method must
// need no escaping. The trailing line feed ends the message: req(2, "authenticate", "{}") gives
// {"jsonrpc":"2.0","id":2,"method":"authenticate","params":{}} and a newline.
std::string req(int id, std::string_view method, std::string_view params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + R"(","params":)" +
         std::string(params) + "}\n";
}

TEST_F(AcpProgram, SessionsPromptsAndErrorsLineByLine) {
  Child c({"acp"}, env());
  c.send(req(1, "initialize", R"({"protocolVersion":7,"clientCapabilities":{}})"));
  c.send("hello\n");
  c.send(req(2, "authenticate", R"({"methodId":"any"})"));
  // An SSE server entry is skipped with a log line instead of failing the request, so this still
  // creates zorvik-0 and the next request gets zorvik-1.
  c.send(
      req(3, "session/new", R"({"cwd":"/","mcpServers":[{"type":"sse","name":"s","url":"http://x","headers":[]}]})"));
  c.send(req(4, "session/new", R"({"cwd":"/","mcpServers":[]})"));
  c.send(req(5, "session/prompt", R"({"sessionId":"zorvik-9","prompt":[]})"));
  // This prompt has no id, so it is a notification and gets no reply. Ten messages go out here and
  // nine replies are expected; an answer to this one would shift the comparisons below.
  c.send(R"({"jsonrpc":"2.0","method":"session/prompt","params":{"sessionId":"zorvik-0","prompt":[]}})"
         "\n");
  // A cancel sent with an id is a request, which the agent rejects as unhandled.
  c.send(req(6, "session/cancel", R"({"sessionId":"zorvik-0"})"));
  c.send(req(7, "session/load", R"({"sessionId":"zorvik-0","cwd":"/","mcpServers":[]})"));
  c.send(req(8, "session/prompt", R"({"sessionId":"zorvik-1"})"));

  const std::vector<std::string> want = {
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":7,"agentCapabilities":{"loadSession":false,"promptCapabilities":{"image":false,"audio":false,"embeddedContext":false},"mcpCapabilities":{"http":false,"sse":false}},"authMethods":[]}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":"hello"}}})",
      R"({"jsonrpc":"2.0","id":2,"result":{}})",
      R"({"jsonrpc":"2.0","id":3,"result":{"sessionId":"zorvik-0"}})",
      R"({"jsonrpc":"2.0","id":4,"result":{"sessionId":"zorvik-1"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"Internal error","data":"unknown session"}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32603,"message":"Internal error","data":"unhandled message"}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Internal error","data":"unhandled message"}})",
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params","data":{"error":"missing field `prompt`","phase":"deserialization"}}})",
  };
  for (const auto& w : want) {
    const std::string got = c.line();
    // No JSON reply starts with "<", so such a string is a marker from the reader. Stopping here
    // reports it as text, where bj::parse would throw.
    ASSERT_FALSE(got.starts_with("<")) << got;
    EXPECT_EQ(bj::parse(got), bj::parse(w)) << got;
  }

  // A prompt of an image and a text block, then a last line ending in "\r" and no line feed.
  c.send(req(
      9, "session/prompt",
      R"({"sessionId":"zorvik-0","prompt":[{"type":"image","data":"AA==","mimeType":"image/png"},{"type":"text","text":"hi"}]})"));
  // The image block turns into a placeholder and is joined to the text block by a line feed; the
  // echo backend puts "echo: " in front of the whole.
  EXPECT_EQ(
      bj::parse(c.line()),
      bj::parse(
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"zorvik-0","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"echo: [image omitted]\nhi"}}}})"));
  EXPECT_EQ(bj::parse(c.line()), bj::parse(R"({"jsonrpc":"2.0","id":9,"result":{"stopReason":"end_turn"}})"));
  std::string last = req(10, "authenticate", R"({"methodId":"x"})");
  // This overwrites the line feed that req() added, so only the end of input terminates the
  // message. It must still be answered.
  last.back() = '\r';
  c.send(last);
  c.close_input();
  EXPECT_EQ(bj::parse(c.line()), bj::parse(R"({"jsonrpc":"2.0","id":10,"result":{}})"));
  // Nothing may follow the last answer on stdout; log text belongs on stderr, which is checked
  // after the exit.
  EXPECT_EQ(c.rest(), std::vector<std::string>{});
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  EXPECT_NE(err.find("ACP SSE MCP transport 未启用，跳过"), std::string::npos) << err;
  EXPECT_NE(err.find("stdin EOF，收场退出"), std::string::npos) << err;
}

TEST_F(AcpProgram, OverLongLineIsSkippedAndAnswered) {
  Child c({"acp"}, env());
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"pad":")";
  // The padding alone is 16 * 1,048,576 + 10 = 16,777,226 bytes, and the JSON around it makes the
  // line a little longer still.
  big.append((std::size_t{16} << 20) + 10, 'x');
  big += "\"}}\n";
  // A pipe holds far less than this line, so send can block until the child reads. Writing from a
  // second thread leaves this one free to take the replies.
  std::thread writer([&] {
    c.send(big);
    c.send(req(2, "authenticate", R"({"methodId":"x"})"));
    c.close_input();
  });
  const bj::value first = bj::parse(c.line());
  writer.join();
  EXPECT_EQ(first.at("error").at("code"), bj::value(-32700));
  // The error quotes just the first 4096 bytes of the line, not all 16 MiB. The request after it
  // is answered as usual, so the rest of the long line was not taken for further messages.
  EXPECT_EQ(first.at("error").at("data").at("line"), bj::value(bj::string(big.substr(0, 4096))));
  EXPECT_EQ(bj::parse(c.line()), bj::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  EXPECT_EQ(c.wait(), 0);
}

// Bytes that are not UTF-8 in one line cost that line alone: it gets the parse error, with the
// line shown as text, and the session answers the next request.
TEST_F(AcpProgram, LineThatIsNotUtf8GetsTheParseErrorAndTheSessionGoesOn) {
  Child c({"acp"}, env());
  // Escapes are not processed in raw strings, so the bad byte needs an ordinary literal between
  // two raw ones. It comes back as U+FFFD, written below as a JSON escape that bj::parse decodes.
  c.send(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":1,"x":")"
         "\xff"
         R"("}})"
         "\n");
  c.send(req(3, "authenticate", R"({"methodId":"x"})"));
  EXPECT_EQ(
      bj::parse(c.line()),
      bj::parse(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":{"line":)"
          R"("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\",\"params\":{\"protocolVersion\":1,\"x\":\"\ufffd\"}}"}}})"));
  EXPECT_EQ(bj::parse(c.line()), bj::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  c.close_input();
  EXPECT_EQ(c.rest(), std::vector<std::string>{});
  EXPECT_EQ(c.wait(), 0);
}

// The two servers fail differently: the HTTP entry is skipped with a log line, while the command
// that does not exist fails the whole request. The error therefore names "tools" and not "web".
// The next session still gets number 0, so a failed request uses up no session id.
TEST_F(AcpProgram, ClientServerThatCannotStartFailsTheSession) {
  Child c({"acp"}, env());
  c.send(req(
      1, "session/new",
      R"({"cwd":"/","mcpServers":[{"type":"http","name":"web","url":"http://127.0.0.1:1/mcp","headers":[{"name":"Authorization","value":"Bearer secret-header-value"}]},)"
      R"({"name":"tools","command":"/nonexistent","args":[],"env":[{"name":"TOKEN","value":"secret-env-value"}]}]})"));
  c.send(req(2, "session/new", R"({"cwd":"/","mcpServers":[]})"));
  c.close_input();
  const bj::value first = bj::parse(c.line());
  const std::string data(first.at("error").at("data").as_string());
  // Only the prefix is compared; the cause that follows it is printed if the check fails.
  EXPECT_TRUE(data.starts_with("MCP 工具目录装配失败: ACP 声明 MCP server tools 连接失败: ")) << data;
  // No session was created for the failed request.
  EXPECT_EQ(bj::parse(c.line()), bj::parse(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"zorvik-0"}})"));
  EXPECT_EQ(c.wait(), 0);
  // Servers' header and environment values never reach the log.
  const std::string err = c.err_text();
  // Finding this line also shows that the log was captured, without which the two absence checks
  // below would prove nothing.
  EXPECT_NE(err.find("ACP HTTP MCP transport 未启用，跳过"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-header-value"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-env-value"), std::string::npos) << err;
}

}  // namespace
