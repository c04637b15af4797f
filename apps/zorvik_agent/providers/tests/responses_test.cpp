// The Responses request body and event stream of the subscription backend.
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <zorvik/chatgpt.hpp>

namespace {

using namespace zorvik;

json_io::JsonValue RespJ(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

class NamedTool final : public tools::Tool {
 public:
  std::string name() const override { return "grep"; }
  std::string description() const override { return "d"; }
  json_io::JsonValue parameters() const override { return RespJ(R"({"type":"object"})"); }
  bool needs_approval() const override { return false; }
  boost::asio::awaitable<std::expected<std::string, Error>> call(json_io::JsonValue,
                                                                 std::function<void(std::string)>) const override {
    co_return std::string();
  }
};

TEST(ResponsesWire, InstructionsAndBodies) {
  EXPECT_EQ(chatgpt::instructions(std::nullopt), "You are zorvik, a concise and helpful assistant.");
  EXPECT_EQ(chatgpt::instructions(std::string(" \n ")), "You are zorvik, a concise and helpful assistant.");
  EXPECT_EQ(chatgpt::instructions(std::string(" p ")), "You are zorvik, a concise and helpful assistant.\n\n p ");

  provider::History input{RespJ(R"({"role":"user","content":[{"type":"input_text","text":"q"}]})")};
  tools::ToolRegistry none;
  EXPECT_EQ(
      chatgpt::build_request("g", "i", input, chatgpt::build_tools(none, false), std::nullopt, false).to_compact(),
      R"({"model":"g","instructions":"i","input":[{"role":"user","content":[{"type":"input_text","text":"q"}]}],)"
      R"("tools":[],"stream":true,"store":false,"include":["reasoning.encrypted_content"]})");
  EXPECT_EQ(
      chatgpt::build_request("g", "i", {}, chatgpt::build_tools(none, true), std::string("high"), true).to_compact(),
      R"({"model":"g","instructions":"i","input":[],"tools":[{"type":"web_search"}],"stream":true,"store":false,)"
      R"("include":["reasoning.encrypted_content","web_search_call.action.sources"],)"
      R"("reasoning":{"effort":"high","summary":"auto"},"service_tier":"priority"})");
  tools::ToolRegistry one;
  ASSERT_TRUE(one.extend({std::make_shared<NamedTool>()}));
  EXPECT_EQ(chatgpt::build_tools(one, false)->to_compact(),
            R"([{"type":"function","name":"grep","description":"d","parameters":{"type":"object"},"strict":false}])");
}

TEST(ResponsesWire, EventsFoldIntoStoredItems) {
  chatgpt::ResponsesTurnState st;
  std::vector<std::string> texts, thinking;
  provider::EventCallback cb = [&](provider::TurnEvent e) -> std::expected<void, Error> {
    if (auto* t = std::get_if<provider::TextDelta>(&e)) texts.push_back(t->text);
    if (auto* t = std::get_if<provider::ThinkingDelta>(&e)) thinking.push_back(t->text);
    return {};
  };
  const std::vector<std::string> lines{
      "event: response.created",
      R"(data: {"type":"response.reasoning_summary_text.delta","delta":"think"})",
      R"(data: {"type":"response.output_item.done","item":{"type":"reasoning","id":"r1","encrypted_content":"E"}})",
      R"(data: {"type":"response.function_call_arguments.delta","item_id":"fc1","delta":"{\"a\""})",
      R"(data: {"type":"response.function_call_arguments.delta","item_id":"fc1","delta":":1}"})",
      R"(data: {"type":"response.function_call_arguments.delta","item_id":"never","delta":"x"})",
      R"(data: {"type":"response.output_item.done","item":{"type":"function_call","id":"fc1","name":"grep","arguments":""}})",
      R"(data: {"type":"response.output_item.done","item":{"type":"function_call","id":"fc2","name":"n","arguments":"bad"}})",
      R"(data: {"type":"response.output_text.delta","delta":"Hi"})",
      R"(data: {"type":"response.output_text.delta","delta":7})",
      R"(data: {"type":"response.output_item.done","item":{"type":"web_search_call","action":{"sources":[{"url":"https://a.test"}]}}})",
      "data: [DONE]",
      "data: {broken",
      R"(data: {"no":"type"})",
  };
  for (const auto& l : lines) ASSERT_TRUE(chatgpt::apply_stream_line(st, l, cb)) << l;
  EXPECT_EQ(texts, std::vector<std::string>{"Hi"});
  EXPECT_EQ(thinking, std::vector<std::string>{"think"});
  ASSERT_EQ(st.tool_calls.size(), 2u);
  EXPECT_EQ(st.tool_calls[0].id, "fc1");
  EXPECT_EQ(st.tool_calls[0].arguments.to_compact(), R"({"a":1})");
  EXPECT_TRUE(st.tool_calls[1].arguments.is_null());
  EXPECT_EQ(st.sources.size(), 1u);
  auto items = chatgpt::finish_output_items(std::move(st));
  std::vector<std::string> got;
  for (const auto& i : items) got.push_back(i.to_compact());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"type":"reasoning","id":"r1","encrypted_content":"E"})",
                     R"({"type":"function_call","call_id":"fc1","name":"grep","arguments":"{\"a\":1}"})",
                     R"({"type":"function_call","call_id":"fc2","name":"n","arguments":"bad"})",
                     R"({"role":"assistant","content":[{"type":"output_text","text":"Hi"}]})",
                 }));
}

TEST(ResponsesWire, FailureEventEndsTheTurn) {
  chatgpt::ResponsesTurnState st;
  provider::EventCallback cb = [](provider::TurnEvent) -> std::expected<void, Error> { return {}; };
  auto r = chatgpt::apply_stream_line(st, R"(data: {"type":"response.failed","response":{}})", cb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ChatGPT 响应失败: null");
  auto r2 = chatgpt::apply_stream_line(
      st, R"(data: {"type":"response.failed","response":{"error":{"code":"server_error"}}})", cb);
  EXPECT_EQ(r2.error().message, R"(ChatGPT 响应失败: {"code":"server_error"})");
  EXPECT_TRUE(chatgpt::finish_output_items(chatgpt::ResponsesTurnState{}).empty());
}

}  // namespace
