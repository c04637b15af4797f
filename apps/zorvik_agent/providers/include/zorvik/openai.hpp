#pragma once
// The OpenAI chat-completions client: request body, stream lines, tool-call fragments, one
// turn.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::openai {

// {"model", "messages" (system prompt first when set), "stream": true, then "tools" and
// "tool_choice": "auto" only with a tools array}.
json_io::JsonValue build_request(std::string_view model, const provider::History& history,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& system_prompt);
// The tools array of the registry, or none when it is empty.
std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry);

struct ToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct AssembledToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

struct SseLine {
  enum class Kind { Text, ToolCallDeltas, Nothing };
  Kind kind = Kind::Nothing;
  std::string text;
  std::vector<ToolCallDelta> deltas;
};

// Classifies one trimmed stream line.
SseLine parse_sse_line(std::string_view line);
// Fragments merged per index, in ascending index order.
std::vector<AssembledToolCall> merge_tool_call_deltas(const std::vector<ToolCallDelta>& deltas);

// One request of the "openai" kind; appends the assistant message when the reply was read
// to its end.
boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::OpenAiBackend& backend,
                                                                             bool web_search,
                                                                             const tools::ToolRegistry& registry,
                                                                             provider::EventCallback& on_event);

}  // namespace zorvik::openai
