#pragma once
// The Anthropic Messages client: history forms, request body, the reply reader (streamed
// events or a whole reply) and the model turn with its "pause_turn" continuations.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::anthropic {

// ---- request and history ------------------------------------------------------------
// (The user message, tool result and assistant message forms are provider::push_user_message,
// provider::push_tool_result and provider::push_assistant_message; the summary form is
// openai::apply_summary.)

std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry, bool web_search);
json_io::JsonValue build_request(std::string_view model, const provider::History& history,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& system, bool default_endpoint);
bool is_default_endpoint(const provider::AnthropicBackend& backend);
json_io::JsonValue strip_server_tool_blocks(const json_io::JsonValue& message);

// ---- reply reader -------------------------------------------------------------------

struct StreamEvent {
  enum class Kind {
    Text,
    ThinkingPart,
    SignaturePart,
    ThinkingBlock,
    RedactedThinking,
    ToolUseStart,
    ToolInputPart,
    ToolUseBlock,
    ServerToolUseStart,
    ServerToolUseBlock,
    WebSearchResult,
    StopReason,
    StreamError,
    Ignored,
  };
  Kind kind = Kind::Ignored;
  std::uint64_t index = 0;
  std::string text;                      // text, thinking, signature, data, partial JSON, stop reason, error JSON
  std::optional<std::string> signature;  // ThinkingBlock
  std::string id;
  std::string name;
  json_io::JsonValue json;  // input of a whole block, or the whole web-search block
};

StreamEvent handle_stream_event(std::string_view line);

struct ContentBlocks {
  std::vector<StreamEvent> events;
  std::optional<std::string> stop_reason;
};
// A whole (not streamed) reply.
[[nodiscard]] std::expected<ContentBlocks, Error> parse_content_blocks(std::string_view body);

struct AnthropicTurn {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::vector<json_io::JsonValue> thinking_blocks;
  std::vector<json_io::JsonValue> server_blocks;
  std::optional<std::string> stop_reason;
};

// The state of one reply; events are applied in order, then `finish` folds it.
class TurnState {
 public:
  // Forwards text and thinking to `on_event`; an "error" event or a callback error ends it.
  [[nodiscard]] std::expected<void, Error> apply(StreamEvent event, provider::EventCallback& on_event);
  AnthropicTurn finish() &&;

 private:
  struct Fragment {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string json;
  };
  struct Thinking {
    std::string text;
    std::string signature;
  };
  std::string text_;
  // Keyed by block index: an index from the wire costs one entry, never a table.
  std::map<std::uint64_t, Fragment> tools_;
  std::map<std::uint64_t, Fragment> server_;
  std::map<std::uint64_t, Thinking> thinking_parts_;
  std::vector<ToolCall> complete_calls_;
  std::vector<std::pair<std::uint64_t, StreamEvent>> complete_server_;
  std::map<std::uint64_t, json_io::JsonValue> thinking_blocks_;
  std::map<std::uint64_t, json_io::JsonValue> server_blocks_;
  std::optional<std::string> stop_reason_;
};

// One request; never changes the history.
boost::asio::awaitable<std::expected<AnthropicTurn, Error>> run_turn(const provider::AnthropicBackend& backend,
                                                                     const std::optional<json_io::JsonValue>& tools,
                                                                     provider::EventCallback& on_event);

// One model turn of the agent loop: requests while the reply pauses (at most six), sources
// after the final reply, each reply appended to the history.
boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_model_turn(provider::AnthropicBackend& backend,
                                                                                   provider::TurnContext& ctx);

inline constexpr unsigned kMaxPauseContinuations = 5;

}  // namespace zorvik::anthropic
