// Classification of command lines and the texts of the model-command replies.
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <zorvik/rpc.hpp>

namespace {

using namespace zorvik::rpc;

// Checks how input lines become commands, how replies are spelled, and when the queue refuses.
// classify flattens a parsed command into a short text, so that one table can compare the kind and
// the fields together. The line tests call the builders directly and compare whole strings, while
// the queue test goes through enqueue_command and catches its output in a line sink. Prompt
// options that are absent leave no trace in the flattened text, which keeps "absent" apart from
// "present but empty".
std::string classify(std::string_view line) {
  auto c = parse_command(line);
  if (!c) return "none";
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Prompt>) {
          std::string s = "prompt[" + x.message + "]";
          if (x.reasoning_effort) s += " effort=" + *x.reasoning_effort;
          if (x.fast) s += *x.fast ? " fast=1" : " fast=0";
          s += x.web_search == WebSearchMode::On ? " on" : x.web_search == WebSearchMode::Off ? " off" : " auto";
          return s;
        } else if constexpr (std::is_same_v<X, ImagePrompt>) {
          return "image";
        } else if constexpr (std::is_same_v<X, SetModel>) {
          return "set_model[" + x.provider + "|" + x.model_id + "]";
        } else if constexpr (std::is_same_v<X, GetAvailableModels>) {
          return "models";
        } else {
          return "abort";
        }
      },
      *c);
}

TEST(ParseCommand, Table) {
  // Whitespace around the object is ignored, the ideographic space included, but a second value
  // after it voids the line. Type names are case-sensitive and unknown keys are skipped. A field
  // of the wrong type counts as absent: message 5 gives empty text and fast "true" stays unset.
  // Only a non-empty images array makes an image prompt. The webSearch value is trimmed but
  // case-sensitive, so " on " is on and "ON" falls to auto, whereas a model id keeps its spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "none"},
      {"[1]", "none"},
      {"not json", "none"},
      {R"({"type":"abort"} {"type":"abort"})", "none"},
      {R"({"type":"Prompt"})", "none"},
      {R"({"message":"x"})", "none"},
      {"\u3000{\"type\":\"abort\"}\r", "abort"},
      {R"({"type":"get_available_models","x":1})", "models"},
      {R"({"type":"prompt"})", "prompt[] auto"},
      {R"({"type":"prompt","message":5,"images":[]})", "prompt[] auto"},
      {R"({"type":"prompt","message":"m","images":[{}],"fast":true})", "image"},
      {R"({"type":"prompt","message":"m","images":"x"})", "prompt[m] auto"},
      {R"({"type":"prompt","message":"a\nb","reasoningEffort":"","fast":"true"})", "prompt[a\nb] effort= auto"},
      {R"({"type":"prompt","fast":false,"webSearch":" on "})", "prompt[] fast=0 on"},
      {R"({"type":"prompt","webSearch":"off"})", "prompt[] off"},
      {R"({"type":"prompt","webSearch":"ON"})", "prompt[] auto"},
      {R"({"type":"prompt","webSearch":1})", "prompt[] auto"},
      {R"({"type":"set_model","modelId":"m"})", "set_model[|m]"},
      {R"({"type":"set_model","provider":"openai","modelId":" m "})", "set_model[openai| m ]"},
  };
  // The streamed line names the failing row.
  for (const auto& [line, want] : cases) EXPECT_EQ(classify(line), want) << line;
}

TEST(Lines, ModelCatalogueEntries) {
  zorvik::provider::Backend oa{zorvik::provider::OpenAiBackend{"k", "u", "gpt-4o-mini", {}, {}, false}};
  EXPECT_EQ(
      models_response(oa, {"gpt-4o-mini"}),
      R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"openai","id":"gpt-4o-mini","name":"gpt-4o-mini（zorvik·openai）","input":["text"],"reasoningEfforts":[],"defaultReasoningEffort":null,"supportsFast":false}]}})");
  zorvik::provider::Backend g{zorvik::provider::ChatGptBackend{}};
  // The backend is default-built, so the efforts, their default and the fast flag here follow from
  // the model id passed in.
  EXPECT_EQ(
      models_response(g, {"gpt-5.6-sol"}),
      R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"chatgpt","id":"gpt-5.6-sol","name":"gpt-5.6-sol（zorvik·chatgpt）","input":["text"],"reasoningEfforts":["low","medium","high","xhigh","max"],"defaultReasoningEffort":"low","supportsFast":true}]}})");
  // An empty list is answered as a failure, with neither data nor an error text.
  EXPECT_EQ(models_response(g, {}), R"({"type":"response","command":"get_available_models","success":false})");
  EXPECT_EQ(set_model_success("openai", " m "),
            R"({"type":"response","command":"set_model","success":true,"data":{"provider":"openai","modelId":" m "}})");
}

// Every line the agent writes, to the byte, as the desktop copilot reads them.
TEST(Lines, EveryLineKeepsItsBytes) {
  // Shows that tool arguments are written back with their key order and number forms kept: 1 stays
  // 1 and 2.5 stays 2.5.
  const json_io::JsonValue args(*json_io::parse_value(R"({"coin":"BTC","n":[1,2.5]})"));
  // The first member owns the built line; the second may be a view because it points at a literal.
  // Quotes and newlines in the input come out escaped, so an event stays on one line. With empty
  // thinking the closing message drops the thinking block but keeps a text block, even an empty
  // one.
  const std::pair<std::string, std::string_view> cases[] = {
      {simple_line("agent_start"), R"({"type":"agent_start"})"},
      {response_line("abort", true), R"({"type":"response","command":"abort","success":true})"},
      {response_error_line("prompt", "x\"y"),
       R"({"type":"response","command":"prompt","success":false,"error":"x\"y"})"},
      {user_message_line("message_start", "hi\n"),
       R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":"hi\n"}]}})"},
      {assistant_start_line(), R"({"type":"message_start","message":{"role":"assistant","content":[]}})"},
      {agent_end_line(), R"({"type":"agent_end","willRetry":false})"},
      {text_delta_line("thinking_delta", "d"),
       R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"d"}})"},
      {tool_start_line("candles", args),
       R"({"type":"tool_execution_start","toolName":"candles","args":{"coin":"BTC","n":[1,2.5]}})"},
      {tool_end_line("candles", "r", true),
       R"({"type":"tool_execution_end","toolName":"candles","result":"r","isError":true})"},
      {final_message_end_line("a", "th"),
       R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","thinking":"th"},{"type":"text","text":"a"}]}})"},
      {final_message_end_line("", ""),
       R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":""}]}})"},
      {stopped_message_end_line("aborted"),
       R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"aborted"}})"},
      {set_model_failure("no"), R"({"type":"response","command":"set_model","success":false,"error":"no"})"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

TEST(Lines, QueueUpdateListsOnlyPrompts) {
  CommandQueue q;
  q.push_back(Prompt{"a"});
  q.push_back(GetAvailableModels{});
  q.push_back(Prompt{"b"});
  // The waiting model query is left out, and the prompts keep their queue order.
  EXPECT_EQ(queue_update_line(q), R"({"type":"queue_update","steering":[],"followUp":["a","b"]})");
}

// Behind a running turn, the queue's two bounds refuse with their own reasons: the text the
// waiting commands hold, and their count.
TEST(Queue, EachBoundRefusesWithItsOwnReason) {
  std::vector<std::string> lines;
  set_line_sink([&](std::string_view l) {
    lines.emplace_back(l.substr(0, l.size() - 1));
    return true;
  });
  // The numbers in both texts are formatted from the queue constants, so changing a constant means
  // changing these strings.
  const std::string text_refusal = "排队命令的文本合计超过 16 MiB 上限，请等待当前 turn 结束后重试";
  const std::string count_refusal = "命令队列已满（最多 64 条），请等待当前 turn 结束后重试";
  // The reason is pasted in unescaped, which works as long as it holds no quote or backslash.
  auto refused = [](std::string_view command, const std::string& why) {
    return R"({"type":"response","command":")" + std::string(command) + R"(","success":false,"error":")" + why + "\"}";
  };
  CommandQueue q;
  enqueue_command(Prompt{std::string(std::size_t{10} << 20, 'a')}, q, true);
  // Discards the acceptance and the queue_update of the first prompt, so the count below starts
  // from zero.
  lines.clear();
  // 10 + 7 MiB is over the 16 MiB bound. Neither refused command is stored, so the 6 MiB prompt
  // after them still meets only 10 MiB waiting.
  enqueue_command(Prompt{std::string(std::size_t{7} << 20, 'b')}, q, true);
  enqueue_command(SetModel{"openai", std::string(std::size_t{7} << 20, 'm')}, q, true);
  enqueue_command(Prompt{std::string(std::size_t{6} << 20, 'c')}, q, true);  // exactly at the bound
  // Two refusals, then the acceptance and the queue_update of the prompt that fitted.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], refused("prompt", text_refusal));
  EXPECT_EQ(lines[1], refused("set_model", text_refusal));
  EXPECT_EQ(lines[2], R"({"type":"response","command":"prompt","success":true})");
  ASSERT_EQ(q.size(), 2u);

  while (q.size() < kMaxQueuedCommands) enqueue_command(GetAvailableModels{}, q, true);
  lines.clear();
  // Both bounds would now refuse this prompt: 64 commands wait, and their text already fills the
  // 16 MiB, since the model queries added to reach the count hold none. Getting the count reason
  // shows that the count is checked first.
  enqueue_command(Prompt{"x"}, q, true);
  enqueue_command(SetModel{"openai", "m"}, q, true);
  // Exactly two lines: a refusal writes no queue_update, because the queue has not changed.
  EXPECT_EQ(lines, (std::vector<std::string>{refused("prompt", count_refusal), refused("set_model", count_refusal)}));
  EXPECT_EQ(q.size(), kMaxQueuedCommands);
  set_line_sink({});
}

}  // namespace
