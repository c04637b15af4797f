#pragma once
// The order proposal broker: where an order proposed by an MCP client waits for a human
// decision. It limits open proposals, audits each one on receipt and at its end, hands
// accepted ones to the host's executor and holds the execution commit barrier: until the
// executor commits, a proposal can still be cancelled or revoked; afterwards only the
// execution's own outcome ends it. A principal sees only its own proposals.
//
// One mutex guards all state and is never held while the executor runs; the audit sink's
// receipt record and the executor's preflight run under it and must be quick.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <mcp/cancel.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/credential_authority.hpp>
#include <vorn_mcp/quillmarch_proposal.hpp>

namespace vorn_mcp::modules::quillmarch {

// A shared one-way flag: the broker trips it when it cancels or revokes a proposal.
class ProposalCancelToken {
 public:
  ProposalCancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void trip() const noexcept { flag_->store(true); }
  bool is_tripped() const noexcept { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct TradeProposalReceived {
  std::string proposal_id;
  TradeProposalIdentity identity;
  ProposeOrderInput order;
  std::uint64_t created_at_ms = 0;
};

struct TradeProposalTerminal {
  OrderProposal proposal;
  TradeProposalIdentity identity;
};

class TradeProposalBrokerInner;

// What the executor receives for one accepted proposal.
class TradeProposalExecution {
 public:
  std::string proposal_id;
  std::string principal_id;
  std::string credential_id;
  ProposeOrderInput order;
  TradeProposalAuthority authority;
  ProposalCancelToken cancel_token;

  // The execution commit barrier. True: the order may be sent now. False: the credential
  // lapsed and the proposal was revoked instead. An error: nothing may be sent. `lease` none
  // means no credential check.
  [[nodiscard]] std::expected<bool, QuillmarchProviderError> commit(
      const credentials::CredentialAuthorityLease* lease = nullptr) const;

 private:
  friend class TradeProposalBrokerInner;
  friend class TradeProposalBroker;
  std::string link_proposal_id_;
  std::string link_principal_id_;
  std::weak_ptr<TradeProposalBrokerInner> link_;
};

// Runs once with the execution's outcome, on any thread.
using ExecutionDone = std::move_only_function<void(TradeProposalResolution)>;

class TradeProposalExecutor {
 public:
  virtual ~TradeProposalExecutor() = default;
  // None: the proposal may be accepted; a resolution refuses it with that outcome. Runs under
  // the broker's lock: quick, and never calls into the broker.
  virtual std::optional<TradeProposalResolution> preflight(const std::string& principal_id,
                                                           const ProposeOrderInput& order) = 0;
  // Presents the proposal for the human decision; calls `commit` before sending anything and
  // sends only when it returned true; stops when the cancel token trips; ends by running
  // `done` with what happened. Dropping `done` unrun (or throwing) ends the execution as
  // failed.
  virtual void execute(TradeProposalExecution execution, ExecutionDone done) = 0;
};

class TradeProposalAuditSink {
 public:
  virtual ~TradeProposalAuditSink() = default;
  // An error text refuses the proposal.
  virtual std::optional<std::string> record_received(const TradeProposalReceived& received) = 0;
  // An error text is only reported on standard error.
  virtual std::optional<std::string> record_terminal(const TradeProposalTerminal& terminal) = 0;
};

struct TradeProposalBrokerOptions {
  // Where execution tasks start; the process-wide runtime when empty.
  std::function<void(std::function<void()>)> post;
  // Milliseconds since the Unix epoch; the system clock when empty.
  std::function<std::uint64_t()> clock;
  access::EntropySource entropy = &access::os_entropy;
  // Standard-error lines; standard error when empty.
  std::function<void(const std::string&)> log;
};

class TradeProposalBroker {
 public:
  [[nodiscard]] static std::expected<TradeProposalBroker, QuillmarchProviderError> with_limits_and_audit(
      std::shared_ptr<TradeProposalExecutor> executor, std::shared_ptr<TradeProposalAuditSink> audit,
      std::size_t max_active_per_principal, std::size_t max_active_total, std::size_t max_retained_terminal,
      TradeProposalBrokerOptions options = {});
  // Limits 1 per principal, 8 in all, 256 terminal proposals kept.
  static TradeProposalBroker with_audit(std::shared_ptr<TradeProposalExecutor> executor,
                                        std::shared_ptr<TradeProposalAuditSink> audit,
                                        TradeProposalBrokerOptions options = {});

  // Completes at once: the proposal as created, or as refused (a successful, terminal one).
  [[nodiscard]] std::expected<OrderProposal, QuillmarchProviderError> propose_order_for(
      const TradeProposalIdentity& identity, const ProposeOrderInput& order, const mcp::CancellationToken& request);
  [[nodiscard]] std::expected<OrderProposal, QuillmarchProviderError> get_order_proposal(
      std::string_view principal_id, std::string_view proposal_id) const;
  [[nodiscard]] std::expected<CancelOrderProposalResult, QuillmarchProviderError> cancel_order_proposal(
      std::string_view principal_id, std::string_view proposal_id, const std::optional<std::string>& reason);
  // Revokes the principal's proposals that still await the human; proposals past the commit
  // barrier are left to their execution.
  [[nodiscard]] std::expected<std::vector<OrderProposal>, QuillmarchProviderError> revoke_principal(
      std::string_view principal_id, const std::optional<std::string>& reason);

 private:
  explicit TradeProposalBroker(std::shared_ptr<TradeProposalBrokerInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<TradeProposalBrokerInner> inner_;
};

}  // namespace vorn_mcp::modules::quillmarch
