#pragma once
// The Responses protocol of the subscription backend: instructions, tools array, request
// body, and the event stream folded into the items stored after the turn.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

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
[[nodiscard]] std::expected<void, Error> apply_stream_line(ResponsesTurnState& state, std::string_view line,
                                                           provider::EventCallback& on_event);
// The items to append to the history (the assistant text last, when there is any).
std::vector<json_io::JsonValue> finish_output_items(ResponsesTurnState&& state);

// ---- the subscription backend ------------------------------------------------------------

// The subscription backend's origin; not configurable by the user.
inline constexpr std::string_view kSubscriptionBaseUrl = "https://chatgpt.com";
// The in-process endpoint table: tests point the backend at a loopback server (none restores
// the built-in origin).
void set_subscription_base_url(std::optional<std::string> url);
std::string subscription_base_url();

// ZORVIK_CODEX_CLIENT_VERSION when set and valid Unicode, else "1.0.0".
std::string client_version();
// "<base>/backend-api/codex/models?client_version=<version>", the version percent-encoded by
// the unreserved rule so that no character of it can reshape the request.
std::string catalogue_url();
// The model ids of a catalogue reply: the string slugs of "models" in order, without
// "auto-review", "codex-" and "-wm" models; duplicates kept.
std::vector<std::string> catalogue_models(const json_io::JsonValue& reply);

// Largest catalogue reply.
inline constexpr std::size_t kMaxCatalogueBytes = std::size_t{8} << 20;

// One model call of a turn: fresh credentials, the Responses request, the stream. The
// history changes only when the stream ended normally.
boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_subscription_turn(
    provider::ChatGptBackend& backend, const tools::ToolRegistry& registry, bool web_search,
    provider::EventCallback& on_event);

// The subscription's model catalogue.
boost::asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models();

}  // namespace zorvik::chatgpt
