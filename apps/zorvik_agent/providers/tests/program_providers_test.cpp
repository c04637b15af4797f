// The built `zorvik rpc` against loopback fakes of the two API-key providers: the exact
// output lines, the next request's body, failures, and an abort in the middle of a stream.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <testkit/http_server.hpp>

#include "child_process.hpp"
#include "reply_script.hpp"

namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
using testkit::HttpReply;
using testkit::StreamStep;
using zorvik_test::Child;

constexpr std::string_view kKey = "sk-test-SECRET";

// One server-sent event line per payload, each written as its own chunk.
HttpReply providers_sse(const std::vector<std::string>& data_lines) {
  std::vector<StreamStep> steps;
  for (const auto& d : data_lines) steps.push_back(StreamStep::data("data: " + d + "\n\n"));
  return HttpReply::streamed(std::move(steps));
}

std::string openai_text(std::string_view text) {
  return std::string(R"({"choices":[{"delta":{"content":)") + "\"" + std::string(text) + "\"}}]}";
}

std::string anthropic_text(int index, std::string_view text) {
  return R"({"type":"content_block_delta","index":)" + std::to_string(index) +
         R"(,"delta":{"type":"text_delta","text":")" + std::string(text) + "\"}}";
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("zorvik_wire_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::map<std::string, std::string> env(std::string backend) {
    std::map<std::string, std::string> e{{"HOME", home_.string()}, {"NO_COLOR", "1"}, {"ZORVIK_BACKEND", backend}};
    if (backend == "openai") {
      e["ZORVIK_OPENAI_API_KEY"] = kKey;
      e["ZORVIK_OPENAI_BASE_URL"] = server_.url() + "/v1//";
      e["ZORVIK_OPENAI_MODEL"] = "m1";
    } else {
      e["ZORVIK_ANTHROPIC_API_KEY"] = kKey;
      e["ZORVIK_ANTHROPIC_BASE_URL"] = server_.url();
      e["ZORVIK_ANTHROPIC_MODEL"] = "c1";
    }
    return e;
  }

  // Sends one prompt and gives the lines up to "agent_settled".
  std::vector<std::string> prompt(Child& c, std::string_view message) {
    c.send(R"({"type":"prompt","message":")" + std::string(message) + "\"}\n");
    return c.lines_until("agent_settled");
  }

  // The messages of the n-th request body (0-based), as compact JSON texts.
  std::vector<std::string> sent_messages(std::size_t n) {
    auto reqs = server_.requests();
    EXPECT_GT(reqs.size(), n);
    if (reqs.size() <= n) return {};
    auto body = json_io::parse_value(reqs[n].body);
    EXPECT_TRUE(body);
    std::vector<std::string> out;
    for (const auto& m : body->at("messages").as_array()) out.push_back(json_io::JsonValue(m).to_compact());
    return out;
  }

  testkit::HttpServer server_;
  zorvik_test::ReplyScript script_{server_};
  std::filesystem::path home_;
};

const char* const kAssistantStart = R"({"type":"message_start","message":{"role":"assistant","content":[]}})";

std::string user_lines_prefix(std::string_view message) {
  return std::string(R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":")") +
         std::string(message) + "\"}]}}";
}

std::string text_update(std::string_view kind, std::string_view delta) {
  return R"({"type":"message_update","assistantMessageEvent":{"type":")" + std::string(kind) + R"(","delta":")" +
         std::string(delta) + "\"}}";
}

TEST_F(Providers, OpenAiTextAndSplitToolCallsThroughTheLoop) {
  script_.add(providers_sse({
      openai_text("Look"),
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_b","function":{"name":"nope_b","arguments":"{\"p\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"nope_a","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":":1}"}}]}}]})",
      "[DONE]",
  }));
  script_.add(providers_sse({openai_text("Done"), openai_text(" \\u4e2d"), "[DONE]"}));
  Child c({"rpc"}, env("openai"));
  auto lines = prompt(c, "hi");
  const std::vector<std::string> want{
      R"({"type":"response","command":"prompt","success":true})",
      R"({"type":"agent_start"})",
      user_lines_prefix("hi"),
      R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})",
      kAssistantStart,
      text_update("text_delta", "Look"),
      R"({"type":"tool_execution_start","toolName":"nope_a","args":null})",
      R"({"type":"tool_execution_end","toolName":"nope_a","result":"denied by user","isError":true})",
      R"({"type":"tool_execution_start","toolName":"nope_b","args":{"p":1}})",
      R"({"type":"tool_execution_end","toolName":"nope_b","result":"denied by user","isError":true})",
      text_update("text_delta", "Done"),
      text_update("text_delta", " 中"),
      R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"LookDone 中"}]}})",
      R"({"type":"agent_end","willRetry":false})",
      R"({"type":"agent_settled"})",
  };
  EXPECT_EQ(lines, want);

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  auto second = sent_messages(1);
  ASSERT_EQ(second.size(), 5u);  // system, user, assistant, two tool results
  EXPECT_EQ(second[1], R"({"role":"user","content":"hi"})");
  EXPECT_EQ(second[2], R"({"role":"assistant","content":"Look","tool_calls":[)"
                       R"({"id":"call_a","type":"function","function":{"name":"nope_a","arguments":""}},)"
                       R"({"id":"call_b","type":"function","function":{"name":"nope_b","arguments":"{\"p\":1}"}}]})");
  EXPECT_EQ(second[3], R"({"role":"tool","tool_call_id":"call_a","content":"denied by user"})");
  EXPECT_EQ(second[4], R"({"role":"tool","tool_call_id":"call_b","content":"denied by user"})");
  auto body = json_io::parse_value(reqs[1].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->at("model"), "m1");
  EXPECT_EQ(body->at("stream"), true);
  // Without an mcp.json the request offers the five built-in tools.
  std::vector<std::string> tool_names;
  for (const auto& t : body->at("tools").as_array()) tool_names.emplace_back(t.at("function").at("name").as_string());
  EXPECT_EQ(tool_names, (std::vector<std::string>{"read_file", "list_dir", "grep", "write_file", "shell"}));

  // The next prompt carries the whole answered exchange.
  script_.add(providers_sse({openai_text("again")}));
  prompt(c, "more");
  auto third = sent_messages(2);
  ASSERT_EQ(third.size(), 7u);
  EXPECT_EQ(third[5], R"({"role":"assistant","content":"Done 中"})");
  EXPECT_EQ(third[6], R"({"role":"user","content":"more"})");
}

TEST_F(Providers, OpenAiErrorStatusEndsTheTurnWithoutRetryAndWithoutTheKey) {
  script_.add(HttpReply::json(std::string(R"({"error":"slow down, )") + std::string(kKey) + "\"}", 429));
  script_.add(providers_sse({openai_text("fine")}));
  Child c({"rpc"}, env("openai"));
  auto lines = prompt(c, "a");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"error"}})");
  EXPECT_EQ(server_.request_count(), 1u);

  // The failed turn stored no assistant message: its prompt is followed by the next one.
  prompt(c, "b");
  auto msgs = sent_messages(1);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], R"({"role":"user","content":"a"})");
  EXPECT_EQ(msgs[2], R"({"role":"user","content":"b"})");
  c.close_input();
  c.rest();
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  EXPECT_NE(err.find(R"(OpenAI HTTP 429 Too Many Requests: {"error":"slow down, [redacted]"})"), std::string::npos)
      << err;
  EXPECT_EQ(err.find(kKey), std::string::npos);
}

TEST_F(Providers, CutStreamEndsWithTheTextSoFarAndCleanEndWithoutDoneIsNormal) {
  script_.add(HttpReply::streamed({StreamStep::data("data: " + openai_text("part") + "\n"), StreamStep::cut()}));
  script_.add(providers_sse({openai_text("whole")}));
  Child c({"rpc"}, env("openai"));
  auto cut = prompt(c, "a");
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut[cut.size() - 3],
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"part"}]}})");
  auto whole = prompt(c, "b");
  ASSERT_GE(whole.size(), 3u);
  EXPECT_EQ(whole[whole.size() - 3],
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"whole"}]}})");
  // The cut turn stored no assistant message.
  auto msgs = sent_messages(1);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], R"({"role":"user","content":"a"})");
  EXPECT_EQ(msgs[2], R"({"role":"user","content":"b"})");
}

TEST_F(Providers, AbortMidStreamClosesTheConnectionAndRollsBack) {
  auto gate = std::make_shared<testkit::StreamGate>();
  script_.add(HttpReply::streamed(
      {StreamStep::data("data: " + openai_text("partial") + "\n"), StreamStep::hold(gate), StreamStep::end()}));
  script_.add(providers_sse({openai_text("fresh")}));
  Child c({"rpc"}, env("openai"));
  c.send(R"({"type":"prompt","message":"secret plan"})"
         "\n");
  auto before = c.lines_until("partial");
  ASSERT_EQ(before.back(), text_update("text_delta", "partial"));
  const auto start = std::chrono::steady_clock::now();
  c.send(R"({"type":"abort"})"
         "\n");
  auto after = c.lines_until("agent_settled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const std::vector<std::string> want{
      R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"aborted"}})",
      R"({"type":"agent_end","willRetry":false})", R"({"type":"agent_settled"})"};
  EXPECT_EQ(after, want);
  EXPECT_TRUE(server_.wait_for_client_close(1, 2s));
  gate->release();

  prompt(c, "next");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body.find("secret plan"), std::string::npos);
  EXPECT_EQ(reqs[1].body.find("partial"), std::string::npos);
}

TEST_F(Providers, AnthropicThinkingToolsAndServerBlocksReturnInTheNextRequest) {
  script_.add(providers_sse({
      R"({"type":"message_start","message":{"id":"m"}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"SIG"}})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu1","name":"nope"}})",
      R"({"type":"content_block_start","index":2,"content_block":{"type":"redacted_thinking","data":"RD"}})",
      R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"tu3","name":"nope3"}})",
      R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"b\":"}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":1}"}})",
      R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"2}"}})",
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
      R"({"type":"message_stop"})",
  }));
  script_.add(providers_sse({anthropic_text(0, "ok")}));
  Child c({"rpc"}, env("anthropic"));
  auto lines = prompt(c, "go");
  const std::vector<std::string> want{
      R"({"type":"response","command":"prompt","success":true})",
      R"({"type":"agent_start"})",
      user_lines_prefix("go"),
      R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"go"}]}})",
      kAssistantStart,
      text_update("thinking_delta", "hmm"),
      R"({"type":"tool_execution_start","toolName":"nope","args":{"a":1}})",
      R"({"type":"tool_execution_end","toolName":"nope","result":"denied by user","isError":true})",
      R"({"type":"tool_execution_start","toolName":"nope3","args":{"b":2}})",
      R"({"type":"tool_execution_end","toolName":"nope3","result":"denied by user","isError":true})",
      text_update("text_delta", "ok"),
      R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"ok"}]}})",
      R"({"type":"agent_end","willRetry":false})",
      R"({"type":"agent_settled"})",
  };
  EXPECT_EQ(lines, want);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].header("x-api-key"), std::string(kKey));
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  auto msgs = sent_messages(1);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0], R"({"role":"user","content":"go"})");
  EXPECT_EQ(msgs[1], R"({"role":"assistant","content":[{"type":"thinking","thinking":"hmm","signature":"SIG"},)"
                     R"({"type":"redacted_thinking","data":"RD"},)"
                     R"({"type":"tool_use","id":"tu1","name":"nope","input":{"a":1}},)"
                     R"({"type":"tool_use","id":"tu3","name":"nope3","input":{"b":2}}]})");
  EXPECT_EQ(msgs[2],
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"denied by user"}]})");
  EXPECT_EQ(msgs[3],
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"tu3","content":"denied by user"}]})");
}

TEST_F(Providers, AnthropicPauseTurnContinuesAndSourcesFollowTheFinalReply) {
  const std::string search =
      R"({"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"s1",)"
      R"("content":[{"type":"web_search_result","url":"https://www.Example.com/","title":"Ex","page_age":"1d"}]}})";
  script_.add(providers_sse(
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s1","name":"web_search"}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"query\":\"q\"}"}})",
       search, R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"}})"}));
  script_.add(
      providers_sse({anthropic_text(0, "A"), R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"}})"}));
  // The last reply is not an event stream: it is read whole.
  script_.add(HttpReply::json(R"({"content":[{"type":"text","text":"B"}],"stop_reason":"end_turn"})"));
  Child c({"rpc"}, env("anthropic"));
  auto lines = prompt(c, "find");
  const std::string sources = "\\n\\n### 来源\\n- [Ex](https://www.example.com) — example.com · 1d\\n";
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[lines.size() - 6], text_update("text_delta", "A"));
  EXPECT_EQ(lines[lines.size() - 5], text_update("text_delta", "B"));
  EXPECT_EQ(lines[lines.size() - 4], text_update("text_delta", sources));
  EXPECT_EQ(server_.request_count(), 3u);
  // Off the default endpoint the server blocks of the paused reply are not sent back.
  auto second = sent_messages(1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1], R"({"role":"assistant","content":[]})");
  auto third = sent_messages(2);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2], R"({"role":"assistant","content":"A"})");

  script_.add(providers_sse({anthropic_text(0, "C")}));
  prompt(c, "again");
  auto fourth = sent_messages(3);
  ASSERT_EQ(fourth.size(), 5u);
  EXPECT_EQ(fourth[3], std::string(R"({"role":"assistant","content":"B)") + sources + "\"}");
}

TEST_F(Providers, AnthropicErrorEventEndsWithTheTextSoFar) {
  script_.add(providers_sse({anthropic_text(0, "half"), R"({"type":"error","error":{"type":"overloaded_error"}})",
                             anthropic_text(0, "never")}));
  Child c({"rpc"}, env("anthropic"));
  auto lines = prompt(c, "x");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], text_update("text_delta", "half"));
  EXPECT_EQ(lines[lines.size() - 3],
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"half"}]}})");
  c.close_input();
  c.rest();
  c.wait();
  const std::string err = c.err_text();
  EXPECT_NE(err.find(R"(Anthropic 流内错误: {"type":"overloaded_error"})"), std::string::npos) << err;
}

TEST_F(Providers, CompactionPutsTheSummaryBeforeTheNewMessage) {
  auto e = env("openai");
  e["ZORVIK_COMPACT_TOKENS"] = "1000";
  const std::string big(1200, 'x');
  script_.add(providers_sse({openai_text(big)}));
  Child c({"rpc"}, e);
  prompt(c, big);
  script_.add(providers_sse({openai_text(big)}));
  prompt(c, "second");
  // Four messages of well over 2000 characters: the third prompt compacts first.
  script_.add(HttpReply::json(R"({"choices":[{"message":{"content":"  the gist  "}}]})"));
  script_.add(providers_sse({openai_text("after")}));
  auto lines = prompt(c, "third");
  EXPECT_NE(std::find(lines.begin(), lines.end(), text_update("thinking_delta", "[已压缩上下文：4 条历史 → 摘要]\\n")),
            lines.end());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  auto summary_req = json_io::parse_value(reqs[2].body);
  ASSERT_TRUE(summary_req);
  EXPECT_EQ(summary_req->at("stream"), false);
  auto msgs = sent_messages(3);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], R"({"role":"user","content":"【以下是之前对话的压缩摘要，请据此继续】\nthe gist"})");
  EXPECT_EQ(msgs[2], R"({"role":"user","content":"third"})");

  // A failed summary keeps the history as it was.
  script_.add(HttpReply::json("{}", 500));
  script_.add(providers_sse({openai_text("still")}));
  prompt(c, "fourth");
  prompt(c, "fifth");
  auto reqs2 = server_.requests();
  auto last = sent_messages(reqs2.size() - 1);
  EXPECT_EQ(last.back(), R"({"role":"user","content":"fifth"})");
}

// `zorvik rpc` with an mcp.json naming the scripted server and one on the official MCP SDK:
// the model asks for an MCP tool of each, a built-in tool and one that needs approval; the
// lines show each call and the next request carries every result.
TEST_F(Providers, ToolCallsEndToEndWithConfiguredServers) {
  const std::filesystem::path root = QM_SOURCE_DIR;
  const auto modules = root / "third_party_assets/node_modules";
  ASSERT_TRUE(std::filesystem::exists(modules / "@modelcontextprotocol/sdk/package.json"))
      << "@modelcontextprotocol/sdk is missing from " << modules << "; scripts/install-deps installs it";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/node")) << "node (Node 20) is required at /usr/bin/node";
  std::filesystem::create_directories(home_ / "listed");
  std::ofstream(home_ / "listed/one.txt") << "1";
  const auto config = home_ / "mcp.json";
  {
    bj::object servers;
    servers["scripted"] = bj::object{{"command", ZORVIK_TEST_MCP_SERVER}, {"args", bj::array{}}};
    servers["sdk"] =
        bj::object{{"command", "/usr/bin/node"},
                   {"args", bj::array{(root / "apps/zorvik_agent/tests/interop/sdk_mcp_server.cjs").string()}},
                   {"env", bj::object{{"NODE_PATH", modules.string()}}}};
    std::ofstream(config) << bj::serialize(bj::object{{"mcpServers", servers}});
  }
  auto call = [](int index, std::string_view id, std::string_view name, std::string_view args) {
    bj::object fn{{"name", name}, {"arguments", args}};
    bj::object c{{"index", index}, {"id", id}, {"type", "function"}, {"function", fn}};
    return bj::serialize(
        bj::object{{"choices", bj::array{bj::object{{"delta", bj::object{{"tool_calls", bj::array{c}}}}}}}});
  };
  script_.add(
      providers_sse({call(0, "c0", "echo", R"({"text":"x"})"), call(1, "c1", "lookup", R"({"text":"y"})"),
                     call(2, "c2", "list_dir", bj::serialize(bj::object{{"path", (home_ / "listed").string()}})),
                     call(3, "c3", "shell", R"({"command":"touch /tmp/zorvik-should-not-exist"})"), "[DONE]"}));
  script_.add(providers_sse({openai_text("Done"), "[DONE]"}));
  auto e = env("openai");
  e["ZORVIK_MCP_CONFIG"] = config.string();
  Child c({"rpc"}, e);
  auto lines = prompt(c, "go");
  std::vector<std::string> tool_lines;
  for (const auto& l : lines)
    if (l.find("tool_execution_") != std::string::npos) tool_lines.push_back(l);
  const std::vector<std::string> want{
      R"({"type":"tool_execution_start","toolName":"echo","args":{"text":"x"}})",
      R"({"type":"tool_execution_end","toolName":"echo","result":"echo: {\"text\":\"x\"}","isError":false})",
      R"({"type":"tool_execution_start","toolName":"lookup","args":{"text":"y"}})",
      R"({"type":"tool_execution_end","toolName":"lookup","result":"found y","isError":false})",
      R"({"type":"tool_execution_start","toolName":"list_dir","args":{"path":")" + (home_ / "listed").string() +
          R"("}})",
      R"({"type":"tool_execution_end","toolName":"list_dir","result":"file\t1\tone.txt","isError":false})",
      R"({"type":"tool_execution_start","toolName":"shell","args":{"command":"touch /tmp/zorvik-should-not-exist"}})",
      R"({"type":"tool_execution_end","toolName":"shell","result":"denied by user","isError":true})",
  };
  ASSERT_EQ(tool_lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(bj::parse(tool_lines[i]), bj::parse(want[i])) << tool_lines[i];
  auto second = sent_messages(1);
  ASSERT_GE(second.size(), 4u);
  const std::vector<std::string> results(second.end() - 4, second.end());
  EXPECT_EQ(results[0], R"({"role":"tool","tool_call_id":"c0","content":"echo: {\"text\":\"x\"}"})");
  EXPECT_EQ(results[1], R"({"role":"tool","tool_call_id":"c1","content":"found y"})");
  EXPECT_EQ(results[2], R"({"role":"tool","tool_call_id":"c2","content":"file\t1\tone.txt"})");
  EXPECT_EQ(results[3], R"({"role":"tool","tool_call_id":"c3","content":"denied by user"})");
  EXPECT_FALSE(std::filesystem::exists("/tmp/zorvik-should-not-exist"));
  c.close_input();
  c.rest();
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  EXPECT_NE(err.find("MCP 服务器已接入"), std::string::npos) << err;
}

}  // namespace
