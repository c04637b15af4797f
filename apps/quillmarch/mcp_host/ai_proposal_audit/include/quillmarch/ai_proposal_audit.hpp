#pragma once
// The AI proposal audit store. Every canonical MCP order proposal gets one row when it is
// received, and that row is closed exactly once with its terminal state by the credential
// that opened it. Rows still open when the store opens belong to a run that ended before the
// proposal did; they are closed as "abandoned_restart". Nothing is ever deleted.
//
// Every failure is returned as text; the store never latches. What a failure means for
// trading is decided by the proposal audit sink of the host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vorn_mcp/quillmarch_broker.hpp>

namespace quillmarch::ai_proposal_audit {

inline constexpr std::string_view kUnavailableText = "AI 提案审计库不可用";
inline constexpr std::string_view kRestartReason =
    "Quillmarch restarted before the proposal reached an authoritative terminal state";

using Received = vorn_mcp::modules::quillmarch::TradeProposalReceived;
using Terminal = vorn_mcp::modules::quillmarch::TradeProposalTerminal;

// Milliseconds since the Unix epoch; 0 before the epoch.
using Clock = std::function<std::uint64_t()>;
std::uint64_t now_ms();

// Exactly 32 ASCII hexadecimal digits, either case.
[[nodiscard]] std::expected<void, std::string> validate_canonical_proposal_id(std::string_view id);
// The nine texts a closed row may carry.
bool is_terminal_state_text(std::string_view state);

// One connection to the database file.
class AiProposalAudit {
 public:
  // Opens, migrates and reconciles the database at `path`; the error is the failure text.
  [[nodiscard]] static std::expected<AiProposalAudit, std::string> open(const std::filesystem::path& path,
                                                                        Clock clock = {});

  AiProposalAudit(AiProposalAudit&&) noexcept;
  AiProposalAudit& operator=(AiProposalAudit&&) noexcept;
  ~AiProposalAudit();

  // `side` is "buy"/"sell", `tif` "gtc"/"alo"/"ioc", as the sink writes them.
  [[nodiscard]] std::expected<void, std::string> record_received(const Received& received, std::string_view side,
                                                                 std::string_view tif);
  // `state` is the terminal state's name ("declined", "timed_out", ...).
  [[nodiscard]] std::expected<void, std::string> record_terminal(const Terminal& terminal, std::string_view state);

 private:
  struct Impl;
  explicit AiProposalAudit(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A store slot: opened once, on first use, at a fixed path; open or unavailable for its whole
// life. The process has one (`process_slot`, at config_dir/"ai_proposal_audit.db"); tests make
// their own.
class AuditSlot {
 public:
  explicit AuditSlot(std::filesystem::path path, Clock clock = {});
  ~AuditSlot();
  AuditSlot(const AuditSlot&) = delete;
  AuditSlot& operator=(const AuditSlot&) = delete;

  // Runs `op` under the slot's lock; without a store, the unavailable text and `op` is not run.
  [[nodiscard]] std::expected<void, std::string> with(
      const std::function<std::expected<void, std::string>(AiProposalAudit&)>& op);
  // Opens the store when that has not happened yet; the unavailable text when it is not open.
  [[nodiscard]] std::expected<void, std::string> initialize();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

AuditSlot& process_slot();

[[nodiscard]] std::expected<void, std::string> with_ai_proposal_audit(
    const std::function<std::expected<void, std::string>(AiProposalAudit&)>& op);
[[nodiscard]] std::expected<void, std::string> initialize_canonical_proposal_audit();

}  // namespace quillmarch::ai_proposal_audit
