#pragma once
// Everything the MCP host builds once at start-up for the gateway: the approval channel, the
// credential authority, the trade executor, the proposal audit sink, the proposal broker, the
// per-principal workspace contexts and the host provider. Building never fails: an audit store
// that cannot be trusted only closes AI trading (every proposal is refused; reads still work).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/mcp_host.hpp>
#include <quillmarch/mcp_host_execution.hpp>
#include <vorn_mcp/provider.hpp>

namespace quillmarch::mcp_host {

// What the parts are built over; every member left empty means the process's own.
struct HostPartsOptions {
  std::optional<std::filesystem::path> config_dir;
  std::function<std::expected<void, std::string>()> initialize_proposal_audit;
  std::function<bool()> order_audit_healthy;
  ai_proposal_audit::AuditSlot* proposal_slot = nullptr;
  std::optional<ExecutionServices> execution;
  std::optional<ReadSources> reads;
  q::TradeProposalBrokerOptions broker;
};

class QuillmarchHostParts {
 public:
  // `io` is the context the host answers on (the gateway's runtime).
  static QuillmarchHostParts create(boost::asio::io_context& io, HostPartsOptions options = {});

  std::shared_ptr<QuillmarchHostProvider> provider;
  std::shared_ptr<q::TradeProposalBroker> broker;
  PrincipalWorkspaceContextStore workspace_contexts;
  std::shared_ptr<QuillmarchProposalAudit> proposal_audit;

  // Exactly one entry: the terminal's tool module over the provider. Start-up appends the
  // other modules.
  std::vector<std::shared_ptr<const vorn_mcp::provider::ToolProvider>> providers() const;

  // The approval channel's receiving end, for the approval card. Taking it twice is a
  // programming error that stops the program.
  ApprovalReceiver take_approval_receiver();

  // At quit, after the window loop: running proposals stop waiting and are waited for up to
  // `limit`, so none outlives the objects it uses.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<QuillmarchTradeExecutor> executor_;
  std::optional<ApprovalReceiver> approval_receiver_;
};

}  // namespace quillmarch::mcp_host
