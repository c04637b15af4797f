// The relay program as the agent starts it: a child on pipes in front of a real gateway.
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <testkit/temp_dir.hpp>

#include "gateway.hpp"

using namespace relay_test;

namespace {

std::string init_line(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
}

// `args` is inserted as JSON text, not quoted as a string.
std::string call_line(int id, std::string_view tool, std::string_view args = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(args) + "}}";
}

// The result member of an answer line, as compact text.
std::string result_of(const std::optional<std::string>& line) {
  // Each failure gives a text of its own, so that a failed comparison shows what happened. An
  // error answer has no result member and comes back as the whole line.
  if (!line) return "<no answer>";
  auto v = json_io::parse_value(*line);
  if (!v || !v->is_object()) return "<not JSON> " + *line;
  if (const auto* r = v->get_object().if_contains("result")) return json_io::JsonValue(*r).to_compact();
  return *line;
}

}  // namespace

TEST(RelayProgram, StartupFailuresEndWithTheReportAndNothingOnStandardOutput) {
  testkit::TempDir dir("qm-relay-args");
  const std::string missing = (dir / "runtime.json").string();
  const std::string token = (dir / "relay.token").string();
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  // The second case shows that --help wins even after a valid option. The last gives the options
  // in the other order and points at a descriptor that was never created, so the arguments pass
  // and the failure comes from connecting.
  const Case cases[] = {
      {{}, "Error: missing --runtime-descriptor; both relay paths must be explicit\n"},
      {{"--credential-file", "/a", "--help"},
       "Error: usage: quillmarch_mcp_stdio --runtime-descriptor <absolute-path> --credential-file <absolute-path>\n"},
      {{"--runtime-descriptor", "relative/runtime.json", "--credential-file", "/a"},
       "Error: runtime descriptor path must be absolute: relative/runtime.json\n"},
      {{"--credential-file", token, "--runtime-descriptor", missing},
       "Error: connect Quillmarch MCP relay to its runtime\n\nCaused by:\n    inspect runtime descriptor " + missing +
           "\n    No such file or directory\n"},
  };
  for (const auto& c : cases) {
    RelayChild relay(c.args);
    relay.send(init_line("2025-06-18"));  // never read: the relay ends before serving
    // The exit is awaited first, because `error_text()` returns only what has been written so far.
    EXPECT_EQ(relay.wait(), 1);
    EXPECT_EQ(relay.error_text(), c.report);
    EXPECT_EQ(relay.output_rest(), "");
  }
}

TEST(RelayProgram, ServesTheGatewayAcrossARestart) {
  RealGateway gw;
  ASSERT_TRUE(gw.start());
  const std::string token = testkit::read_file(gw.credential_file);
  RelayChild relay(
      {"--runtime-descriptor", gw.runtime_file.string(), "--credential-file", gw.credential_file.string()});

  relay.send(init_line("2025-06-18"));
  // Kept to compare with a second initialize after the restart.
  const std::string info = result_of(relay.read_line());
  auto parsed = json_io::parse_value(info);
  ASSERT_TRUE(parsed && parsed->is_object()) << info;
  EXPECT_EQ(parsed->at("protocolVersion").as_string(), "2025-06-18");
  EXPECT_TRUE(parsed->at("serverInfo").is_object()) << info;
  relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  relay.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  const std::string listed = result_of(relay.read_line());
  for (const char* name : {"quote", "order", "slow", "echo"})
    EXPECT_NE(listed.find("\"name\":\"" + std::string(name) + "\""), std::string::npos) << listed;
  EXPECT_EQ(listed.find("resultType"), std::string::npos) << "dropped under the initialize lifecycle";

  relay.send(call_line(3, "echo", R"({"x":1})"));
  // The arguments went through the relay and the gateway to the tool and came back unchanged.
  EXPECT_EQ(result_of(relay.read_line()), R"({"content":[{"type":"text","text":"echo:{\"x\":1}"}],"isError":false})");

  // A new gateway run (new generation and port): the same relay goes on, and initialize still
  // reports the first run.
  const std::string first_endpoint = gw.gateway->runtime_descriptor().endpoint;
  gw.stop();
  // The runtime file is written again at the same path and the credential is not renewed, so the
  // child's arguments stay valid for the new run.
  ASSERT_TRUE(gw.start());
  EXPECT_NE(gw.gateway->runtime_descriptor().endpoint, first_endpoint);
  relay.send(call_line(4, "quote"));
  EXPECT_EQ(result_of(relay.read_line()), R"({"content":[{"type":"text","text":"quote:{}"}],"isError":false})");
  relay.send(init_line("2025-06-18"));
  EXPECT_EQ(result_of(relay.read_line()), info);

  // Cancelled by the agent: the gateway's call is cancelled too.
  relay.send(call_line(5, "slow"));
  // Waits up to 2.5 seconds for the tool to be entered, so that the cancellation has a running
  // call to stop.
  for (int i = 0; i < 500 && gw.tools->slow_started == 0; ++i) std::this_thread::sleep_for(5ms);
  relay.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  EXPECT_EQ(relay.read_line(),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"Quillmarch MCP request was cancelled"}})");
  // The relay may answer the agent before the gateway's tool hears of the cancellation, hence a
  // second wait.
  for (int i = 0; i < 500 && gw.tools->slow_cancelled == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gw.tools->slow_cancelled, 1);

  // The gateway gone: a failure for the agent, the cause on standard error, the relay serving on.
  gw.stop();
  // Stopping the gateway has removed its runtime file, which is the cause named in the diagnostic
  // below.
  relay.send(call_line(6, "quote"));
  EXPECT_EQ(relay.read_line(),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32603,"message":"Quillmarch MCP upstream is unavailable"}})");

  relay.close_input();
  EXPECT_EQ(relay.wait(), 0);
  const std::string errors = relay.error_text();
  // The whole of standard error is compared, so neither the restart nor the cancelled call may
  // have left a line there.
  EXPECT_EQ(errors, "quillmarch_mcp_stdio: inspect runtime descriptor " + gw.runtime_file.string() +
                        ": No such file or directory\n");
  EXPECT_EQ(errors.find(token), std::string::npos);
}

// The agent asks for a protocol version that is not supported, is offered 2025-11-25 and leaves
// without sending the initialized notification. Closing the input is a normal end even then, with
// status 0 and no diagnostic.
TEST(RelayProgram, EndsWithStatusZeroWhenTheAgentClosesRightAfterInitialize) {
  RealGateway gw;
  ASSERT_TRUE(gw.start());
  RelayChild relay(
      {"--runtime-descriptor", gw.runtime_file.string(), "--credential-file", gw.credential_file.string()});
  relay.send(init_line("1999-01-01"));
  auto line = relay.read_line();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"("protocolVersion":"2025-11-25")"), std::string::npos) << *line;
  relay.close_input();
  EXPECT_EQ(relay.wait(), 0);
  EXPECT_EQ(relay.error_text(), "");
}

// One line of bytes that are not UTF-8 gets the parse error; the session and its later
// requests go on.
TEST(RelayProgram, LineThatIsNotUtf8GetsTheParseErrorAndTheSessionGoesOn) {
  RealGateway gw;
  ASSERT_TRUE(gw.start());
  RelayChild relay(
      {"--runtime-descriptor", gw.runtime_file.string(), "--credential-file", gw.credential_file.string()});
  relay.send(init_line("2025-06-18"));
  ASSERT_TRUE(relay.read_line());
  // The byte 0xFF never occurs in UTF-8. It stands in an ordinary literal between two raw ones,
  // because a raw string would keep the backslash escape as text. The answer carries a null id,
  // although the line has id 2, since a line that cannot be parsed yields no id.
  relay.send(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":1,"x":")"
             "\xff"
             R"("}})");
  EXPECT_EQ(relay.read_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  relay.send(call_line(3, "echo", R"({"x":1})"));
  EXPECT_EQ(result_of(relay.read_line()), R"({"content":[{"type":"text","text":"echo:{\"x\":1}"}],"isError":false})");
  relay.close_input();
  EXPECT_EQ(relay.wait(), 0);
}

TEST(RelayProgram, RelaysAnAnswerUpToTheCap) {
  RealGateway gw;
  // 16,777,216 - 1,024 = 16,776,192 bytes of text, which leaves 1,024 bytes below 16 MiB for the
  // JSON around it.
  gw.tools->big_bytes = (std::size_t{16} << 20) - 1024;
  ASSERT_TRUE(gw.start());
  RelayChild relay(
      {"--runtime-descriptor", gw.runtime_file.string(), "--credential-file", gw.credential_file.string()});
  relay.send(init_line("2025-06-18"));
  ASSERT_TRUE(relay.read_line());
  relay.send(call_line(2, "big"));
  // The line arrives in pieces of at most 64 KiB, so at least 256 reads, and gets more than the
  // usual 10 seconds.
  auto line = relay.read_line(30s);
  ASSERT_TRUE(line) << relay.error_text();
  // The JSON around the text makes the line longer than the text alone, so a line cut short within
  // the text would fail here.
  EXPECT_GT(line->size(), gw.tools->big_bytes.load());
  EXPECT_EQ(line->rfind(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"xxx)", 0), 0u);
  relay.close_input();
  EXPECT_EQ(relay.wait(), 0);
}
