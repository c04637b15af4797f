/*
 * Puts the host together at start-up in order of dependency: approval channel, credential
 * authority and executor first, then the audit, then the broker over both and the provider over
 * the broker. A failed audit check is logged and carried into the audit sink as a closed latch, so
 * construction goes on. Afterwards the object hands out the tool module and the approval receiver,
 * and passes shutdown on to the executor.
 */
#include <cstdio>
#include <cstdlib>

#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/mcp_host_parts.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace quillmarch::mcp_host {

QuillmarchHostParts QuillmarchHostParts::create(boost::asio::io_context& io, HostPartsOptions options) {
  QuillmarchHostParts parts;
  auto [approval_tx, approval_rx] = channel::unbounded<HostApprovalRequest>();
  parts.approval_receiver_.emplace(std::move(approval_rx));

  const auto base = options.config_dir ? *options.config_dir : config::config_dir();
  const auto store_path = mcp_runtime::McpPaths::under(base).credential_store_file;
  auto authority = std::make_shared<const PathCredentialAuthority>(store_path);
  auto executor = std::make_shared<QuillmarchTradeExecutor>(
      std::move(approval_tx), std::move(authority),
      options.execution ? std::move(*options.execution) : ExecutionServices::live());

  // A supplied initializer comes first, then the supplied slot, then the process's own audit. It
  // runs before the broker exists, so no proposal can arrive ahead of it.
  auto init = options.initialize_proposal_audit
                  ? options.initialize_proposal_audit()
                  : (options.proposal_slot ? options.proposal_slot->initialize()
                                           : ai_proposal_audit::initialize_canonical_proposal_audit());
  if (!init)
    log_sink::error("mcp", "canonical proposal audit startup reconciliation failed; trading is latched closed",
                    {{"error", init.error()}});
  auto order_healthy = options.order_audit_healthy ? options.order_audit_healthy
                                                   : std::function<bool()>(&audit::canonical_order_audit_is_healthy);
  // Asked once here for the starting state of the latch; the same function then moves into the
  // audit sink, which asks it again for each received proposal.
  const bool order_ok = order_healthy();
  if (!order_ok) log_sink::error("mcp", "canonical order audit failed to initialize; MCP trading is latched closed");

  // Kept beside the broker's copy because shutdown() needs the executor directly.
  parts.executor_ = executor;
  parts.proposal_audit =
      std::make_shared<QuillmarchProposalAudit>(!init || !order_ok, std::move(order_healthy), options.proposal_slot);
  parts.broker = std::make_shared<q::TradeProposalBroker>(
      q::TradeProposalBroker::with_audit(executor, parts.proposal_audit, std::move(options.broker)));
  // Reads are set to Mainnet whatever the trading mode is; a proposal picks its network from the
  // gate configuration.
  parts.provider = std::make_shared<QuillmarchHostProvider>(
      parts.broker, QuillmarchReadService(io, parts.workspace_contexts, hl_common::Network::Mainnet,
                                          options.reads ? std::move(*options.reads) : ReadSources::live()));
  return parts;
}

// Each call makes a new module, but all of them share the one provider.
std::vector<std::shared_ptr<const vorn_mcp::provider::ToolProvider>> QuillmarchHostParts::providers() const {
  return {std::make_shared<const q::QuillmarchModule>(provider)};
}

bool QuillmarchHostParts::shutdown(std::chrono::milliseconds limit) { return executor_->shutdown(limit); }

ApprovalReceiver QuillmarchHostParts::take_approval_receiver() {
  if (!approval_receiver_) {
    std::fputs("Quillmarch approval receiver may only be installed once\n", stderr);
    std::abort();
  }
  ApprovalReceiver rx = std::move(*approval_receiver_);
  // A moved-from optional still counts as filled, so without this reset a second call would hand
  // out an empty receiver instead of stopping the program.
  approval_receiver_.reset();
  return rx;
}

}  // namespace quillmarch::mcp_host
