#pragma once
// The model backend of a conversation: its selection, its settings (model, reasoning
// effort, Fast, web search, system prompt), its history forms and one model turn through
// the backend kind's wire client. The agent loop over these turns is agent_loop.hpp.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/config.hpp>
#include <zorvik/error.hpp>
#include <zorvik/sources.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::provider {

enum class BackendKind { Echo, OpenAi, Anthropic, ChatGpt };

using History = std::vector<json_io::JsonValue>;

struct EchoBackend {};

struct OpenAiBackend {
  std::string api_key;
  std::string base_url;
  std::string model;
  History history;
  std::optional<std::string> system_prompt;
  bool web_search_notice = false;
};

struct AnthropicBackend {
  std::string api_key;
  std::string base_url;
  std::string model;
  History history;
  std::optional<std::string> system_prompt;
  WebSourceSet web_sources;
};

struct ChatGptBackend {
  std::string model;
  History history;
  std::optional<std::string> system_prompt;
  std::optional<std::string> reasoning_effort;
  WebSourceSet web_sources;
  bool fast = false;
};

// Copying a backend copies its settings and history: a prompt turn works on a copy.
struct Backend {
  std::variant<EchoBackend, OpenAiBackend, AnthropicBackend, ChatGptBackend> v;

  BackendKind kind() const { return static_cast<BackendKind>(v.index()); }
};

// Public endpoints used when neither the environment nor the settings name one.
inline constexpr std::string_view kDefaultOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kDefaultAnthropicBaseUrl = "https://api.anthropic.com";

// "echo", "openai", "anthropic", "chatgpt".
std::string_view kind_name(BackendKind kind);
inline std::string_view kind_name(const Backend& b) { return kind_name(b.kind()); }
// "echo", "openai(自研 API-key loop)", ...
std::string_view backend_label(const Backend& b);
// The model id of a remote backend; empty for "echo".
std::string current_model(const Backend& b);
const History* history(const Backend& b);
History* history(Backend& b);
const std::optional<std::string>* system_prompt(const Backend& b);

// ---- selection ----------------------------------------------------------------------

[[nodiscard]] std::expected<Backend, Error> select_backend(std::optional<std::string> explicit_name = std::nullopt);
// Selection from a given settings record (the environment is still read).
[[nodiscard]] std::expected<Backend, Error> select_backend_with(const cli::Config& config,
                                                                std::optional<std::string> explicit_name);
void set_system_prompt(Backend& b, std::string text);
// Replaces the history (a resumed session's); the echo backend keeps none.
void set_history(Backend& b, History h);

// The OpenAI-compatible key and base URL: ZORVIK_OPENAI_API_KEY, else the record's "openai"
// key (none without either); ZORVIK_OPENAI_BASE_URL, else the record's base URL, else the
// public endpoint.
struct OpenAiSettings {
  std::string api_key;
  std::string base_url;
};
std::optional<OpenAiSettings> openai_settings(const cli::Config& config);
// The picker's choice into the record: backend, model (cleared when empty), and the base URL
// only when the choice carries one.
void apply_backend_settings(cli::Config& config, const menu::ModelChoice& choice);

// ---- settings -----------------------------------------------------------------------

struct ReasoningProfile {
  std::vector<std::string> efforts;
  std::optional<std::string> default_effort;
  bool fast = false;
};
ReasoningProfile reasoning_profile(std::string_view model_id);

enum class WebSearchMode { Auto, On, Off };

[[nodiscard]] std::expected<void, std::string> set_model(Backend& b, std::string_view provider,
                                                         std::string_view model_id);
[[nodiscard]] std::expected<void, std::string> set_reasoning_effort(Backend& b,
                                                                    const std::optional<std::string>& effort,
                                                                    std::optional<bool> fast);
// Whether the backend searches the web by itself: the subscription backend always, Anthropic
// only at the API's own host, the others never.
bool native_web_search(const Backend& b);
[[nodiscard]] std::expected<bool, std::string> check_web_search(const Backend& b, WebSearchMode mode);

// True when the Anthropic base URL is the API's own host (native web search possible).
bool is_default_anthropic_endpoint(std::string_view base_url);

inline constexpr std::string_view kRuntimeIdentityMarker = "\n\n--- zorvik runtime identity (authoritative) ---\n";

struct IdentityFacts {
  std::string provider;
  std::string model;
  std::optional<std::string> reasoning_effort;
  bool fast = false;
  bool web_search = false;
};
std::string runtime_identity_prompt(const std::optional<std::string>& base, const IdentityFacts& facts);
std::string research_workflow_block();
void refresh_runtime_identity(Backend& b, bool web_search);

// ---- history forms ------------------------------------------------------------------

// Appends the user's message in the backend's form (and empties the collected web sources).
void push_user_message(Backend& b, std::string_view text);
// Appends one tool result in the backend's form.
void push_tool_result(Backend& b, std::string_view call_id, std::string_view output);
// Appends the assistant message of one Anthropic reply (nothing when all four parts are empty).
void push_assistant_message(AnthropicBackend& backend, std::string_view text,
                            const std::vector<json_io::JsonValue>& thinking_blocks,
                            const std::vector<json_io::JsonValue>& server_blocks, const std::vector<ToolCall>& calls);
// The ids of tool calls that the model asked for after the last user message and that have
// no result yet, in request order.
std::vector<std::string> unanswered_tool_calls(const Backend& b);

// ---- turns --------------------------------------------------------------------------

struct TextDelta {
  std::string text;
};
struct ThinkingDelta {
  std::string text;
};
struct ToolStart {
  std::string call_id;
  std::string name;
  json_io::JsonValue arguments;
};
struct ToolEnd {
  std::string call_id;
  std::string output;
  bool ok = false;
};
using TurnEvent = std::variant<TextDelta, ThinkingDelta, ToolStart, ToolEnd>;

using EventCallback = std::function<std::expected<void, Error>(TurnEvent)>;

struct TurnContext {
  EventCallback callback;
  const tools::ToolRegistry& tools;
  approval::Approver& approver;
  bool web_search = false;
};

// The wire client of one remote backend kind. "openai" and "anthropic" have built-in
// clients; `set_model_client` puts another in place (null restores the built-in one); a
// kind without a client fails its turns and catalogue reads.
class ModelClient {
 public:
  virtual ~ModelClient() = default;
  virtual boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(Backend&, TurnContext&) = 0;
  virtual boost::asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models(const Backend&) = 0;
};
void set_model_client(BackendKind kind, std::shared_ptr<ModelClient> client);
std::shared_ptr<ModelClient> model_client(BackendKind kind);

boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(Backend& b, TurnContext& ctx);

}  // namespace zorvik::provider
