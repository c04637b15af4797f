#pragma once
// The Responses protocol of the subscription backend: instructions, tools array, request
// body, and the event stream folded into the items stored after the turn.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/sources.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::chatgpt {

inline constexpr std::string_view kAssistantLine = "You are zorvik, a concise and helpful assistant.";

std::string instructions(const std::optional<std::string>& system_prompt);
std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry, bool web_search);
json_io::JsonValue build_request(std::string_view model, std::string_view instructions, const provider::History& input,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& reasoning_effort, bool fast);

struct ResponsesTurnState {
  std::string answer;
  std::vector<json_io::JsonValue> output_items;
  std::vector<ToolCall> tool_calls;
  std::map<std::string, std::string> argument_fragments;  // by item id
  provider::WebSourceSet sources;
};

struct ResponsesEventOutcome {
  enum class Kind { Text, Reasoning, Failure, Nothing };
  Kind kind = Kind::Nothing;
  std::string text;  // the delta, or the failure message
};

ResponsesEventOutcome handle_stream_event(ResponsesTurnState& state, const json_io::JsonValue& event);
// The payload of one trimmed stream line worth handing to handle_stream_event.
std::optional<json_io::JsonValue> stream_payload(std::string_view line);
// Applies one trimmed stream line: text and reasoning go to the callback, a failure event
// ends the turn with "ChatGPT 响应失败: {}".
std::expected<void, Error> apply_stream_line(ResponsesTurnState& state, std::string_view line,
                                             provider::EventCallback& on_event);
// The items to append to the history (the assistant text last, when there is any).
std::vector<json_io::JsonValue> finish_output_items(ResponsesTurnState&& state);

}  // namespace zorvik::chatgpt
