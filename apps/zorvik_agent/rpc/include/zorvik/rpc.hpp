#pragma once
// The line-delimited JSON RPC mode: command parsing, the lines the agent writes, the
// prompt turn and the server loop over standard input and output.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/tools.hpp>

namespace boost::json {
class value;
}

namespace zorvik::rpc {

using provider::WebSearchMode;

struct Prompt {
  std::string message;
  std::optional<std::string> reasoning_effort;
  std::optional<bool> fast;
  WebSearchMode web_search = WebSearchMode::Auto;
  bool queued = false;
};
struct ImagePrompt {};
struct SetModel {
  std::string provider;
  std::string model_id;
};
struct GetAvailableModels {};
struct Abort {};

using RpcCommand = std::variant<Prompt, ImagePrompt, SetModel, GetAvailableModels, Abort>;
using CommandQueue = std::deque<RpcCommand>;

// Longest input line the server reads; a longer one ends the RPC mode with a read error, as
// a line that is not UTF-8 does.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
// Bounds of the queue behind a running turn: commands waiting, and bytes of text the waiting
// commands hold (each "queue_update" lists the prompts' messages). A command beyond either is
// refused with a failed reply to its command, each bound with its own reason.
inline constexpr std::size_t kMaxQueuedCommands = 64;
inline constexpr std::size_t kMaxQueuedTextBytes = std::size_t{16} << 20;
// Bytes of input lines read but not yet taken up by the server loop. The reader waits while
// they are over this budget, so a host that writes faster than the loop takes commands holds
// back in its own pipe, and what it sent later meets the queue's bounds above.
inline constexpr std::size_t kMaxPendingInputBytes = std::size_t{64} << 20;

std::optional<RpcCommand> parse_command(std::string_view line);
// Absent or not a string: Auto; else trimmed "on" / "off".
WebSearchMode parse_on_off(const boost::json::value* v);

// ---- output -------------------------------------------------------------------------

// Where lines go: by default standard output (whole line under one lock, flushed). A sink
// returns false when the write failed.
using LineSink = std::function<bool(std::string_view line_with_newline)>;
void set_line_sink(LineSink sink);  // empty sink: back to standard output
void write_line(std::string compact_json);

// Line texts (compact JSON, no line feed).
std::string response_line(std::string_view command, bool success);
std::string response_error_line(std::string_view command, std::string_view error);
std::string user_message_line(std::string_view type, std::string_view message);
std::string assistant_start_line();
std::string simple_line(std::string_view type);  // {"type":...}
std::string agent_end_line();
std::string text_delta_line(std::string_view kind, std::string_view delta);
std::string tool_start_line(std::string_view name, const json_io::JsonValue& args);
std::string tool_end_line(std::string_view name, std::string_view result, bool is_error);
std::string final_message_end_line(std::string_view text, std::string_view thinking);
std::string stopped_message_end_line(std::string_view stop_reason);
std::string queue_update_line(const CommandQueue& queue);
std::string models_response(const provider::Backend& b, const std::vector<std::string>& ids);
std::string set_model_failure(std::string_view error);
std::string set_model_success(std::string_view provider, std::string_view model_id);

struct ModelInfo {
  std::string provider;
  std::string id;
  std::string name;
  std::vector<std::string> input;
  std::vector<std::string> reasoning_efforts;
  std::optional<std::string> default_reasoning_effort;
  bool supports_fast = false;
};
std::vector<ModelInfo> model_catalog_response(const provider::Backend& b, const std::vector<std::string>& ids);

// ---- prompt turn --------------------------------------------------------------------

void reject_image_prompt();
void write_queue_update(const CommandQueue& queue);
// Appends a command to the queue with its immediate replies; a prompt with images, and a
// command beyond the queue's bounds, get a refusing reply instead.
void enqueue_command(RpcCommand cmd, CommandQueue& queue, bool turn_running);
void finish_turn(std::string_view text, std::string_view thinking);
void finish_failed_turn();
void finish_aborted_turn();

struct RpcTurnState {
  std::string text;
  std::string thinking;
  std::map<std::string, std::string> tool_names;
};
[[nodiscard]] std::expected<void, Error> forward_turn_event(RpcTurnState& state, provider::TurnEvent event);

// The turn task: runs one prompt on the backend copy and gives the copy back.
boost::asio::awaitable<provider::Backend> handle_prompt(Prompt prompt, provider::Backend backend,
                                                        std::shared_ptr<const tools::ToolRegistry> tools);

// ---- model commands -----------------------------------------------------------------

// Answers "get_available_models"; `catalogue` becomes the list answered.
boost::asio::awaitable<void> answer_available_models(const provider::Backend& b,
                                                     std::optional<std::vector<std::string>>& catalogue);
// Answers "set_model" against the loop's backend and catalogue.
boost::asio::awaitable<void> answer_set_model(provider::Backend& b, const SetModel& cmd,
                                              const std::optional<std::vector<std::string>>& catalogue);

// ---- server -------------------------------------------------------------------------

// The "rpc" mode: commands from `input_fd` (standard input by default), lines through
// write_line; success at end of input.
boost::asio::awaitable<std::expected<void, Error>> serve(int input_fd = 0);

}  // namespace zorvik::rpc
