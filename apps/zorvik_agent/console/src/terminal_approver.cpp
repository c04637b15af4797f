// The console's approval prompt.
#include <unicode_text/unicode_text.hpp>
#include <zorvik/console.hpp>

namespace zorvik::approval {

// The checks run from widest to narrowest: Yolo allows at once, Default allows calls that need no
// approval, then remembered tools pass. AskAll skips the second check, so even a harmless call is
// asked about until its tool is remembered.
boost::asio::awaitable<ApprovalDecision> TerminalApprover::decide(const ToolCall& call, bool needs_approval) {
  using cli::Style;
  if (policy_ == ApprovalPolicy::Yolo) {
    if (!yolo_warned_) {
      cli::say(Style::Red, "⚠ --yolo：无沙箱，所有工具自动放行（含 shell/write_file），风险自负。");
      yolo_warned_ = true;
    }
    co_return ApprovalDecision::AllowOnce;
  }
  if (policy_ == ApprovalPolicy::Default && !needs_approval) co_return ApprovalDecision::AllowOnce;
  if (always_allowed_.contains(call.name)) co_return ApprovalDecision::AllowOnce;

  const std::string name = cli::terminal_safe_line(call.name);
  // The raw name is fine here because notification_payload cleans the message itself.
  cli::notify_terminal("permission-request", std::nullopt, "请求执行 " + call.name);
  cli::write_err(cli::styled(Style::Yellow, "▸ 请求执行 " + name +
                                                "（参数: " + cli::terminal_safe_line(call.arguments.to_compact()) +
                                                "）— [y]允许一次 [a]总是允许 [n]拒绝: "));
  InputLine line = co_await input_->read_line();
  cli::notify_terminal("tool-complete");
  // The prompt ends without a line feed, so one is added when no typed line closed it. An end of
  // input or an over-long line counts as a refusal.
  if (line.kind != InputLine::Kind::Line) {
    cli::write_err("\n");
    co_return ApprovalDecision::Deny;
  }
  const std::string_view answer = unicode_text::trim(line.text);
  if (answer == "y" || answer == "Y") co_return ApprovalDecision::AllowOnce;
  if (answer == "a" || answer == "A") {
    // Remembered by tool name alone, so later calls pass with different arguments too.
    always_allowed_.insert(call.name);
    co_return ApprovalDecision::AlwaysAllow;
  }
  // Anything else refuses, including an empty line and "yes".
  co_return ApprovalDecision::Deny;
}

}  // namespace zorvik::approval
