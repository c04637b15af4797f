// The agent loop and the RPC prompt turn, driven by a scripted model client that answers
// like a chat-completions backend (assistant messages with tool calls in the history).
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <zorvik/agent_loop.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/rpc.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace zorvik;
using namespace zorvik::provider;

template <class T>
T loop_run_sync(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

// One scripted model turn: text to stream, then the tool calls it asks for, or an error.
struct Step {
  std::string text;
  std::vector<ToolCall> calls;
  std::optional<std::string> error;
};

class ScriptedClient final : public ModelClient {
 public:
  std::deque<Step> steps;
  std::optional<Step> repeat;  // used when the script is exhausted
  std::vector<History> seen;   // the history each turn was sent

  asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(Backend& b, TurnContext& ctx) override {
    seen.push_back(*history(b));
    Step s;
    if (!steps.empty()) {
      s = steps.front();
      steps.pop_front();
    } else if (repeat) {
      s = *repeat;
    }
    if (!s.text.empty())
      if (auto r = ctx.callback(TextDelta{s.text}); !r) co_return std::unexpected(r.error());
    if (s.error) co_return std::unexpected(Error(*s.error));
    bj::object msg;
    msg["role"] = "assistant";
    msg["content"] = s.text;
    if (!s.calls.empty()) {
      bj::array calls;
      for (const auto& c : s.calls) {
        bj::object o;
        o["id"] = c.id;
        o["type"] = "function";
        calls.push_back(std::move(o));
      }
      msg["tool_calls"] = std::move(calls);
    }
    history(b)->emplace_back(bj::value(std::move(msg)));
    co_return s.calls;
  }
  asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models(const Backend&) override {
    co_return std::unexpected(Error("offline"));
  }
};

class FakeTool final : public tools::Tool {
 public:
  FakeTool(std::string name, bool approval, std::expected<std::string, Error> result)
      : name_(std::move(name)), approval_(approval), result_(std::move(result)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "fake"; }
  json_io::JsonValue parameters() const override { return {}; }
  bool needs_approval() const override { return approval_; }
  asio::awaitable<std::expected<std::string, Error>> call(json_io::JsonValue,
                                                          std::function<void(std::string)>) const override {
    co_return result_;
  }

 private:
  std::string name_;
  bool approval_;
  std::expected<std::string, Error> result_;
};

std::shared_ptr<const tools::Tool> named_tool(std::string name) {
  return std::make_shared<FakeTool>(std::move(name), false, std::string("ok"));
}

ToolCall call(std::string id, std::string name) {
  return ToolCall{std::move(id), std::move(name), json_io::JsonValue(bj::value(bj::object{}))};
}

std::string describe(const TurnEvent& e) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, TextDelta>)
          return "text:" + x.text;
        else if constexpr (std::is_same_v<X, ThinkingDelta>)
          return "thinking:" + x.text;
        else if constexpr (std::is_same_v<X, ToolStart>)
          return "start:" + x.call_id + ":" + x.name;
        else
          return "end:" + x.call_id + ":" + x.output + (x.ok ? ":ok" : ":fail");
      },
      e);
}

// Counts, in a chat-completions history, assistant calls that have no tool message.
std::size_t dangling_calls(const History& h) {
  std::vector<std::string> asked, answered;
  for (const auto& v : h) {
    const auto& o = v.get().as_object();
    if (o.at("role") == "assistant" && o.contains("tool_calls"))
      for (const auto& c : o.at("tool_calls").as_array()) asked.emplace_back(c.at("id").as_string());
    if (o.at("role") == "tool") answered.emplace_back(o.at("tool_call_id").as_string());
  }
  std::size_t n = 0;
  for (const auto& id : asked)
    if (std::find(answered.begin(), answered.end(), id) == answered.end()) ++n;
  return n;
}

class AgentLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<ScriptedClient>();
    set_model_client(BackendKind::OpenAi, client);
    ASSERT_TRUE(
        registry.extend({std::make_shared<FakeTool>("read_file", false, std::string("contents")),
                         std::make_shared<FakeTool>("shell", true, std::string("ran")),
                         std::make_shared<FakeTool>("broken", false, std::unexpected(Error("outer", {"inner"})))}));
  }
  void TearDown() override { set_model_client(BackendKind::OpenAi, nullptr); }

  std::expected<void, Error> run(Backend& b, std::string msg, EventCallback cb = {}) {
    if (!cb)
      cb = [this](TurnEvent e) -> std::expected<void, Error> {
        events.push_back(describe(e));
        return {};
      };
    TurnContext ctx{cb, registry, approver, false};
    return loop_run_sync(run_agent_loop(b, std::move(msg), ctx));
  }

  std::shared_ptr<ScriptedClient> client;
  tools::ToolRegistry registry;
  approval::NonInteractiveApprover approver;
  std::vector<std::string> events;
  Backend backend{OpenAiBackend{"k", "u", "gpt-4o-mini", {}, {}, false}};
};

TEST_F(AgentLoop, EchoAnswersLocallyWithoutHistory) {
  Backend echo{EchoBackend{}};
  ASSERT_TRUE(run(echo, "hi"));
  EXPECT_EQ(events, (std::vector<std::string>{"text:echo: hi"}));
}

TEST_F(AgentLoop, ToolOutcomesReachTheModelAsText) {
  client->steps = {{"A", {call("1", "shell"), call("2", "read_file"), call("3", "nope"), call("4", "broken")}, {}},
                   {"B", {}, {}}};
  ASSERT_TRUE(run(backend, "go"));
  EXPECT_EQ(events,
            (std::vector<std::string>{"text:A", "start:1:shell", "end:1:denied by user:fail", "start:2:read_file",
                                      "end:2:contents:ok", "start:3:nope", "end:3:denied by user:fail",
                                      "start:4:broken", "end:4:工具执行失败: outer: inner:fail", "text:B"}));
  const auto& h = std::get<OpenAiBackend>(backend.v).history;
  ASSERT_EQ(h.size(), 7u);  // user, assistant, four results, assistant
  EXPECT_EQ(h[0].to_compact(), R"({"role":"user","content":"go"})");
  EXPECT_EQ(h[2].to_compact(), R"({"role":"tool","tool_call_id":"1","content":"denied by user"})");
  EXPECT_EQ(dangling_calls(h), 0u);
  // The system prompt was refreshed before the message.
  EXPECT_NE(std::get<OpenAiBackend>(backend.v).system_prompt->find("provider: openai"), std::string::npos);
}

TEST_F(AgentLoop, RoundLimitEndsWithNoticeAndAnswersTheUnrunCalls) {
  client->repeat = Step{"", {call("c", "read_file")}, {}};
  ASSERT_TRUE(run(backend, "loop"));
  EXPECT_EQ(client->seen.size(), 26u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "start:c:read_file"), 25);
  EXPECT_EQ(events.back(), "text:\n[zorvik] 已达最大工具调用轮数（25），提前结束本轮。");
  const auto& h = std::get<OpenAiBackend>(backend.v).history;
  EXPECT_EQ(dangling_calls(h), 0u);
  EXPECT_EQ(h.back().get().at("content").as_string(), kRoundLimitResult);
}

TEST_F(AgentLoop, InterruptedMessageIsRepairedBeforeTheNextOne) {
  client->steps = {{"", {call("x", "read_file"), call("y", "read_file")}, {}}};
  auto failing = [](TurnEvent e) -> std::expected<void, Error> {
    if (std::holds_alternative<ToolStart>(e)) return std::unexpected(Error("host gone"));
    return {};
  };
  auto r = run(backend, "first", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "host gone");
  EXPECT_EQ(dangling_calls(std::get<OpenAiBackend>(backend.v).history), 2u);

  client->steps = {{"ok", {}, {}}};
  ASSERT_TRUE(run(backend, "second"));
  // The model saw every earlier call answered before the new message.
  const History& sent = client->seen.back();
  EXPECT_EQ(dangling_calls(sent), 0u);
  EXPECT_EQ(sent.back().to_compact(), R"({"role":"user","content":"second"})");
  EXPECT_EQ(sent[sent.size() - 2].get().at("content").as_string(), kInterruptedResult);
}

TEST_F(AgentLoop, ModelErrorEndsTheMessage) {
  client->steps = {{"part", {}, "stream broke"}};
  auto r = run(backend, "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stream broke");
}

TEST(UnansweredCalls, ResponsesAndMessagesForms) {
  Backend g{ChatGptBackend{}};
  push_user_message(g, "q");
  auto& h = std::get<ChatGptBackend>(g.v).history;
  h.emplace_back(*json_io::parse_value(R"({"type":"function_call","call_id":"a","name":"n","arguments":"{}"})"));
  h.emplace_back(*json_io::parse_value(R"({"type":"function_call","call_id":"b","name":"n","arguments":"{}"})"));
  push_tool_result(g, "a", "out");
  EXPECT_EQ(unanswered_tool_calls(g), (std::vector<std::string>{"b"}));
  EXPECT_EQ(h[0].to_compact(), R"({"role":"user","content":[{"type":"input_text","text":"q"}]})");
  EXPECT_EQ(h[3].to_compact(), R"({"type":"function_call_output","call_id":"a","output":"out"})");

  Backend a{AnthropicBackend{}};
  push_user_message(a, "q");
  auto& ah = std::get<AnthropicBackend>(a.v).history;
  ah.emplace_back(*json_io::parse_value(
      R"({"role":"assistant","content":[{"type":"text","text":"t"},{"type":"tool_use","id":"u1","name":"n","input":{}},{"type":"tool_use","id":"u2","name":"n","input":{}}]})"));
  push_tool_result(a, "u1", "r");
  EXPECT_EQ(ah.back().to_compact(),
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"u1","content":"r"}]})");
  EXPECT_EQ(unanswered_tool_calls(a), (std::vector<std::string>{"u2"}));
}

// ---- the RPC prompt turn ------------------------------------------------------------

class PromptTurn : public AgentLoop {
 protected:
  void SetUp() override {
    AgentLoop::SetUp();
    rpc::set_line_sink([this](std::string_view l) {
      lines.emplace_back(l.substr(0, l.size() - 1));
      return true;
    });
  }
  void TearDown() override {
    rpc::set_line_sink({});
    AgentLoop::TearDown();
  }
  Backend turn(rpc::Prompt p, Backend b) {
    auto shared = std::make_shared<const tools::ToolRegistry>(registry);
    return loop_run_sync(rpc::handle_prompt(std::move(p), std::move(b), shared));
  }
  std::vector<std::string> lines;
};

TEST_F(PromptTurn, ToolLinesAndJoinedAnswer) {
  client->steps = {{"A", {call("1", "read_file"), call("2", "shell")}, {}}, {"B", {}, {}}};
  rpc::Prompt p;
  p.message = "q";
  Backend out = turn(p, backend);
  const std::vector<std::string> want = {
      R"({"type":"agent_start"})",
      R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":"q"}]}})",
      R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"q"}]}})",
      R"({"type":"message_start","message":{"role":"assistant","content":[]}})",
      R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"A"}})",
      R"({"type":"tool_execution_start","toolName":"read_file","args":{}})",
      R"({"type":"tool_execution_end","toolName":"read_file","result":"contents","isError":false})",
      R"({"type":"tool_execution_start","toolName":"shell","args":{}})",
      R"({"type":"tool_execution_end","toolName":"shell","result":"denied by user","isError":true})",
      R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"B"}})",
      R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"AB"}]}})",
      R"({"type":"agent_end","willRetry":false})"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(history(out)->size(), 5u);  // user, assistant with calls, two results, assistant
}

TEST_F(PromptTurn, FailureEndsByWhatHadStreamed) {
  client->steps = {{"  ", {}, "boom"}};
  turn(rpc::Prompt{"q"}, backend);
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"error"}})");
  lines.clear();
  client->steps = {{"partial", {}, "boom"}};
  turn(rpc::Prompt{"q"}, backend);
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"partial"}]}})");
}

TEST_F(PromptTurn, RefusedOptionsWriteOnlyTheReplyAndKeepAcceptedEffort) {
  ChatGptBackend k;
  k.model = "gpt-5.4-mini";
  k.reasoning_effort = "medium";
  rpc::Prompt p{"q", std::string("high"), true};
  Backend out = turn(p, Backend{k});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"({"type":"response","command":"prompt","success":false,"error":"模型 gpt-5.4-mini 不支持 Fast"})"}));
  EXPECT_EQ(std::get<ChatGptBackend>(out.v).reasoning_effort, "high");
}

TEST(TurnEvents, ThinkingAndUnknownToolEnd) {
  std::vector<std::string> lines;
  rpc::set_line_sink([&](std::string_view l) {
    lines.emplace_back(l.substr(0, l.size() - 1));
    return true;
  });
  rpc::RpcTurnState st;
  ASSERT_TRUE(rpc::forward_turn_event(st, ThinkingDelta{"t1"}));
  ASSERT_TRUE(rpc::forward_turn_event(st, ThinkingDelta{""}));
  ASSERT_TRUE(rpc::forward_turn_event(st, ToolEnd{"zz", "r", true}));
  rpc::finish_turn(st.text, st.thinking);
  rpc::set_line_sink({});
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"t1"}})",
          R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":""}})",
          R"({"type":"tool_execution_end","toolName":"tool","result":"r","isError":false})",
          R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t1"},{"type":"text","text":""}]}})",
          R"({"type":"agent_end","willRetry":false})"}));
}

TEST(ToolRegistry, ExtendTakesABatchWholeOrNotAtAll) {
  tools::ToolRegistry reg;
  ASSERT_TRUE(reg.extend({named_tool("read_file"), named_tool("shell")}));
  auto r = reg.extend({named_tool("shell"), named_tool("fetch"), named_tool("fetch"), named_tool("alpha")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "工具名冲突: fetch, shell");
  EXPECT_EQ(reg.names(), (std::vector<std::string>{"read_file", "shell"}));
  ASSERT_TRUE(reg.extend({}));
  EXPECT_EQ(reg.names().size(), 2u);
  EXPECT_EQ(reg.find("Read_file"), nullptr);
  EXPECT_EQ(reg.find("read_file "), nullptr);
  EXPECT_NE(reg.find("read_file"), nullptr);
}

}  // namespace
