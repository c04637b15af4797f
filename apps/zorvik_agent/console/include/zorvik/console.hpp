#pragma once
// The interactive console (`zorvik cli`): its output layer (styles, turn drawing, the window
// title and the terminal notifications), the terminal approver, the one-shot run, the loop with
// its slash commands, and recording turns as sessions. Answer text goes to standard output,
// flushed per piece; everything else to standard error.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include <zorvik/command_line.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/sessions.hpp>
#include <zorvik/stdin_lines.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::cli {

// ---- output -------------------------------------------------------------------------

// The descriptors the console uses: the standard ones in the program, a pseudo-terminal in
// tests. Whether `err` is a terminal decides titles and notifications.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};
void set_streams(Streams s);
Streams streams();
bool err_is_terminal();

enum class Style { Bold = 1, Dim = 2, Red = 31, Green = 32, Yellow = 33, Cyan = 36 };
// ESC "[" n "m", the text, ESC "[0m".
std::string styled(Style style, std::string_view text);

// Outside text (model text, tool names and output, session names) made safe for a terminal:
// control characters other than line feed and tab (C0, and C1 whether written as UTF-8 or as
// a stray byte) and bytes that are not UTF-8 become U+FFFD, so no text can start an escape
// sequence (retitle the window, set the clipboard, repaint a prompt).
std::string terminal_safe(std::string_view text);
// The same for a title or a notification field: line feed and tab are replaced as well.
std::string terminal_safe_line(std::string_view text);

// Writes to the console's standard error / output (whole, retrying short writes).
void write_err(std::string_view text);
void write_out(std::string_view text);
// The styled text and a line feed on standard error.
void say(Style style, std::string_view text);

// Model text arrives in pieces that may split a UTF-8 sequence: the incomplete tail of a piece
// waits for the next one, so that the check above sees whole characters.
class AnswerText {
 public:
  std::string feed(std::string_view piece);
  std::string finish();

 private:
  std::string tail_;
};

void render_turn_event(const provider::TurnEvent& event);
void render_thinking_only(const provider::TurnEvent& event);
// Ends the answer text of a turn (writes what a split character left waiting).
void finish_answer_text();

// ESC "]0;" name BEL on standard error when the trimmed name is not empty and standard error is
// a terminal.
void set_terminal_title(std::string_view name);
// {"v":1,"agent":"zorvik","event":...,"session_id"?,"message"?}
std::string notification_payload(std::string_view event, const std::optional<std::string>& session_id,
                                 const std::optional<std::string>& message);
// ESC "]777;notify;qolm://cli-agent;" payload BEL on standard error, only on a terminal.
void notify_terminal(std::string_view event, const std::optional<std::string>& session_id = std::nullopt,
                     const std::optional<std::string>& message = std::nullopt);

}  // namespace zorvik::cli

namespace zorvik::approval {

using ApprovalPolicy = cli::ApprovalPolicy;

// The console's approver: asks on the terminal (through the console's shared reader) for
// calls that need it under the policy, and remembers the tools answered with "a".
class TerminalApprover final : public Approver {
 public:
  TerminalApprover(std::shared_ptr<SharedLineReader> input, ApprovalPolicy policy)
      : input_(std::move(input)), policy_(policy) {}
  boost::asio::awaitable<ApprovalDecision> decide(const ToolCall& call, bool needs_approval) override;

 private:
  std::unordered_set<std::string> always_allowed_;
  std::shared_ptr<SharedLineReader> input_;
  ApprovalPolicy policy_;
  bool yolo_warned_ = false;
};

}  // namespace zorvik::approval

namespace zorvik::session {

// Prints the saved-session list on the console's standard error.
void print_session_list();
// After a turn that ended without error: nothing for the echo backend; else the slot gets a
// new session (named from the prompt) or its history and `updated` replaced, and is saved; a
// failed save is a dim note and the session stays.
void record_turn(std::optional<Session>& slot, const provider::Backend& backend, std::string_view prompt);

}  // namespace zorvik::session

namespace zorvik::cli {

// ---- running ------------------------------------------------------------------------

// One user message through the agent loop with the console's drawing; "\n" on standard
// output after a turn that succeeded.
boost::asio::awaitable<std::expected<void, Error>> run_prompt(provider::Backend& backend, std::string message,
                                                              const tools::ToolRegistry& registry,
                                                              approval::Approver& approver, bool web_search);

// The built-in and configured MCP tools, then the skill tool when skills are installed.
boost::asio::awaitable<std::expected<std::shared_ptr<const tools::ToolRegistry>, Error>> load_tools();

// The `cli` subcommand.
boost::asio::awaitable<std::expected<void, Error>> run(CliOptions options);

enum class SlashKind {
  Quit,
  New,
  Model,
  Key,
  Web,
  Login,
  Tools,
  ShowConfig,
  Help,
  Sessions,
  Resume,
  Rename,
  Compact,
  Unknown
};
struct SlashCommand {
  SlashKind kind = SlashKind::Unknown;
  std::string arg;  // the argument of Resume and Rename, the lowercased name of Unknown
};
// A trimmed, non-empty line starting with "/" or "\"; none for any other line.
std::optional<SlashCommand> parse_slash_command(std::string_view line);

struct ReplState {
  provider::Backend backend;
  std::shared_ptr<const tools::ToolRegistry> registry;
  std::shared_ptr<SharedLineReader> reader;
  std::unique_ptr<approval::TerminalApprover> approver;
  std::optional<session::Session> session;
  bool web_search = false;
};

// The interactive loop until "/quit" or the end of input.
boost::asio::awaitable<std::expected<void, Error>> run_repl(provider::Backend backend,
                                                            std::optional<session::Session> session, bool web_search,
                                                            ApprovalPolicy policy);

}  // namespace zorvik::cli
