#pragma once
// What the agent child prints, one JSON object per line, turned into turn events; the
// transcript of one conversation that those events update; the model catalogue and the
// built-in capabilities of the known models.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace boost::json {
class value;
}

namespace quillmarch::ai_data {

struct ModelChoice {
  std::string provider;
  std::string id;
  std::string name;
  std::vector<std::string> input;
  std::vector<std::string> reasoning_efforts;
  std::optional<std::string> default_effort;
  bool supports_fast = false;
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

struct ModelCapabilities {
  std::vector<std::string> reasoning_efforts;
  std::optional<std::string> default_effort;
  bool supports_fast = false;
  friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

// The capabilities of a known model by exact identifier; nothing for any other.
ModelCapabilities fallback_model_capabilities(std::string_view model_id);

// The label shown for an effort identifier ("" is the default effort).
std::string_view reasoning_effort_label(std::string_view effort);

namespace event {
struct PromptAccepted {
  friend bool operator==(const PromptAccepted&, const PromptAccepted&) = default;
};
struct AgentStart {
  friend bool operator==(const AgentStart&, const AgentStart&) = default;
};
struct AssistantStart {
  friend bool operator==(const AssistantStart&, const AssistantStart&) = default;
};
struct UserMessage {
  std::string text;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};
struct QueueUpdate {
  std::vector<std::string> items;
  friend bool operator==(const QueueUpdate&, const QueueUpdate&) = default;
};
struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct AssistantEnd {
  std::string text;
  std::string thinking;
  friend bool operator==(const AssistantEnd&, const AssistantEnd&) = default;
};
struct ToolStart {
  std::string name;
  std::string summary;
  friend bool operator==(const ToolStart&, const ToolStart&) = default;
};
struct ToolEnd {
  std::string name;
  std::string detail;
  bool is_error = false;
  friend bool operator==(const ToolEnd&, const ToolEnd&) = default;
};
struct AutoRetry {
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  friend bool operator==(const AutoRetry&, const AutoRetry&) = default;
};
struct AgentEnd {
  bool will_retry = false;
  friend bool operator==(const AgentEnd&, const AgentEnd&) = default;
};
struct AgentSettled {
  friend bool operator==(const AgentSettled&, const AgentSettled&) = default;
};
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
struct AgentExited {
  friend bool operator==(const AgentExited&, const AgentExited&) = default;
};
struct AgentRestarted {
  friend bool operator==(const AgentRestarted&, const AgentRestarted&) = default;
};
struct Models {
  std::vector<ModelChoice> models;
  friend bool operator==(const Models&, const Models&) = default;
};
struct ModelConfirmed {
  std::string provider;
  std::string model;
  friend bool operator==(const ModelConfirmed&, const ModelConfirmed&) = default;
};
struct ModelRejected {
  std::string text;
  friend bool operator==(const ModelRejected&, const ModelRejected&) = default;
};
struct LocalError {
  std::string text;
  friend bool operator==(const LocalError&, const LocalError&) = default;
};
struct Ignored {
  std::string label;
  friend bool operator==(const Ignored&, const Ignored&) = default;
};
}  // namespace event

using TurnEvent = std::variant<event::PromptAccepted, event::AgentStart, event::AssistantStart, event::UserMessage,
                               event::QueueUpdate, event::TextDelta, event::AssistantEnd, event::ToolStart,
                               event::ToolEnd, event::AutoRetry, event::AgentEnd, event::AgentSettled, event::Error,
                               event::AgentExited, event::AgentRestarted, event::Models, event::ModelConfirmed,
                               event::ModelRejected, event::LocalError, event::Ignored>;

// One line of agent output as an event; never fails (unreadable lines are Ignored).
TurnEvent parse_line(std::string_view line);

// The catalogue of a parsed "get_available_models" reply.
std::vector<ModelChoice> parse_models(const boost::json::value& reply);

// The `role` of the line's `message`, when it is a string.
std::optional<std::string> role_of(const boost::json::value& line);
// The non-empty `member` strings of the `message.content` blocks of type `block_type`,
// joined by `separator`.
std::string assistant_blocks(const boost::json::value& line, std::string_view block_type, std::string_view member,
                             std::string_view separator);
// A tool call's arguments in a few words ("BTC · 1h · ×500"); null for none.
std::string tool_args_summary(const boost::json::value* args);
// A tool's result as shown under a failed call; null for none.
std::string tool_result_detail(const boost::json::value* result);

// "59s", "1m 0s", "2h 1m".
std::string format_work_duration(std::uint64_t ms);

enum class ChatRole : std::uint8_t { User = 0, Assistant = 1, Tool = 2, Notice = 3, Error = 4 };

// An answer keeps at most this much text: the rest of a longer reply is dropped, so a runaway
// model costs neither the window's memory nor its time.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{2} << 20;
// Shown under an answer that was cut at that bound.
inline constexpr std::string_view kAnswerCutNote = "回复过长，只显示了前 2 MiB，其余部分已略去";
// The entry that ends a turn the agent's exit cut short.
inline constexpr std::string_view kTurnInterrupted = "本轮回复已中断：zorvik 子进程意外退出，以上内容不完整";

// The first `n` bytes of `text` or fewer, never ending inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t n);

enum class AgentState : std::uint8_t { Up = 0, Restarting = 1, Down = 2 };

struct ChatEntry {
  std::optional<std::uint64_t> work_ms;
  std::string text;
  std::string thinking;
  bool streaming = false;
  bool thinking_open = false;
  // The answer's text stops at kMaxAnswerBytes; the rest of the reply was dropped.
  bool cut = false;
  ChatRole role = ChatRole::User;
};

// The transcript and turn state of one conversation. Main thread only.
struct ChatStore {
  std::optional<std::uint64_t> turn_started_ms;
  std::vector<ChatEntry> entries;
  std::vector<ModelChoice> models;
  std::string thinking;
  std::vector<std::string> queue;
  std::uint32_t pending_user_echoes = 0;
  bool running = false;
  AgentState agent_state = AgentState::Up;
  // The assistant message being received: the index of its first entry (tool lines split its
  // text over several entries), the bytes of answer text it keeps and whether it was cut.
  std::optional<std::size_t> message_first;
  std::size_t message_bytes = 0;
  bool message_cut = false;

  // Applies the event at the wall-clock time `now_ms` (milliseconds since the Unix epoch).
  void apply(TurnEvent event, std::uint64_t now_ms);
  // The same at the current wall-clock time.
  void apply(TurnEvent event);
  // A prompt the panel submits itself: its echo from the agent is then swallowed.
  void push_user(std::string text);
  // Moves the turn's reasoning text and elapsed time onto its last assistant entry.
  void seal_turn(std::uint64_t now_ms);
};

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms();

}  // namespace quillmarch::ai_data
