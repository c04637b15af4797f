#pragma once
// What happens to an accepted MCP order proposal: the hand-over to the trader's approval card,
// the trade executor that the proposal broker calls, the credential authority that re-reads
// the gateway's credential store, and the proposal audit sink that fails closed.
//
// An order reaches the exchange only after, in this order: the proposal's arrival was
// audited, the preflight passed, the AI order gate admitted and reserved it, the trader
// approved it on the card (twice on mainnet), the gate configuration was read again, the
// market was rechecked with the exchange, the credential still authorises proposals, the
// broker's commit barrier was crossed, and order execution wrote its own audit request row.
// An order whose outcome stays open ends "outcome_unknown", never "failed".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/asset_ctx.hpp>
#include <quillmarch/ai_gate.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/mcp_host.hpp>
#include <quillmarch/order_exec.hpp>
#include <vorn_mcp/credential_authority.hpp>

namespace quillmarch::ai_proposal_audit {
class AuditSlot;
}

namespace quillmarch::mcp_host {

namespace credentials = vorn_mcp::credentials;

// ---- approval hand-over --------------------------------------------------------------------

struct HostApprovalDecision {
  enum class Kind : std::uint8_t { Approve, Decline };
  Kind kind = Kind::Decline;
  bool mainnet_confirmed = false;  // Approve: the second click of a mainnet order was made
  std::string reason;              // Decline

  static HostApprovalDecision approve(bool mainnet_confirmed) { return {Kind::Approve, mainnet_confirmed, {}}; }
  static HostApprovalDecision decline(std::string reason) { return {Kind::Decline, false, std::move(reason)}; }
};

// Shared by the executor's request and the approval card. The generation moves on with every
// decision that matched it, so a click made on an outdated card does nothing.
class HostApprovalResponder {
 public:
  explicit HostApprovalResponder(channel::OneshotSender<HostApprovalDecision> sender);
  static std::shared_ptr<HostApprovalResponder> make(channel::OneshotSender<HostApprovalDecision> sender);

  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  // 0: the generation did not match (stale); 2: delivered; 1: already resolved, or nobody
  // waits any more.
  int resolve(std::uint64_t expected_generation, HostApprovalDecision decision);

 private:
  std::mutex m_;
  std::optional<channel::OneshotSender<HostApprovalDecision>> sender_;
  std::atomic<std::uint64_t> generation_{1};
};

struct HostApprovalRequest {
  std::string proposal_id;
  q::ProposeOrderInput order;
  std::string notional;  // price times size through fmt_decimal
  q::ProposalCancelToken cancel_token;
  std::shared_ptr<HostApprovalResponder> responder;
  bool similar_recent = false;
  bool mainnet = false;
};

using ApprovalSender = channel::Sender<HostApprovalRequest>;
using ApprovalReceiver = channel::Receiver<HostApprovalRequest>;

// ---- credential authority ------------------------------------------------------------------

// Opens the gateway's credential store at its path for every check, so a rotation, revocation
// or re-scoping by any process is seen. Blocking: call it on a worker thread.
class PathCredentialAuthority final : public credentials::CredentialAuthority {
 public:
  explicit PathCredentialAuthority(std::filesystem::path store_path, credentials::WallClock clock = {});
  [[nodiscard]] std::expected<credentials::CredentialAuthorityLease, credentials::CredentialAuthorityError>
  verify_trade_propose(const credentials::CredentialAuthorityClaim& claim) const override;

 private:
  std::filesystem::path path_;
  credentials::WallClock clock_;
};

// Verified (with the fresh lease when the proposal carried a claim), or how the proposal ends.
struct AuthorityVerified {
  std::optional<credentials::CredentialAuthorityLease> lease;
};
using AuthorityCheck = std::variant<AuthorityVerified, q::TradeProposalResolution>;
AuthorityCheck verify_execution_authority(const credentials::CredentialAuthority& authority,
                                          const q::TradeProposalAuthority& claim);

// ---- trade executor ------------------------------------------------------------------------

using MetaDone = std::function<void(std::expected<hl_common::types::MetaAndAssetCtxs, std::string>)>;

// What execution asks of the application; `live()` gives the application's own.
struct ExecutionServices {
  ai_gate::Gate* gate = nullptr;  // the process's gate when null
  std::function<ai_gate::GateConfig()> gate_config;
  std::function<bool()> has_wallet;
  std::function<channel::Receiver<market_data::RowsResult>(hl_common::Network)> fetch_perps;
  // The exchange's "metaAndAssetCtxs" of the network; dropping the result abandons it.
  std::function<Keep(hl_common::Network, MetaDone)> meta_and_ctxs;
  std::function<channel::Receiver<order_exec::PlaceResult>(hl_common::Network, order_gate::OrderDraft,
                                                           std::string_view source,
                                                           std::optional<order_exec::OrderAuditCorrelation>)>
      place_order;
  std::chrono::milliseconds recheck_limit{3000};
  // How often a wait looks at the proposal's cancellation.
  std::chrono::milliseconds poll{20};

  static ExecutionServices live();
};

order_gate::OrderDraft order_to_draft(const q::ProposeOrderInput& input);

// The running executions: counted so that shutdown can end them and wait for them.
class ExecutionTracker {
 public:
  bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
  bool enter();  // false once stopping
  void leave();
  // Every wait of a running execution ends as a cancellation; then waits up to `limit` for
  // them to finish. True when none is left.
  bool stop(std::chrono::milliseconds limit);

 private:
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::condition_variable cv_;
  int running_ = 0;
};

struct ExecutionContext {
  ApprovalSender approvals;
  std::shared_ptr<const credentials::CredentialAuthority> authority;
  ExecutionServices services;
  std::shared_ptr<ExecutionTracker> tracker = std::make_shared<ExecutionTracker>();
};

// The whole road of one accepted proposal, blocking its thread until the end; every exit is
// a final resolution.
q::TradeProposalResolution execute_proposal(const ExecutionContext& context,
                                            const q::TradeProposalExecution& execution);

// Each accepted proposal runs on a thread of its own ("qm-mcp-proposal"); the broker allows at
// most 8 at a time.
class QuillmarchTradeExecutor final : public q::TradeProposalExecutor {
 public:
  QuillmarchTradeExecutor(ApprovalSender approvals, std::shared_ptr<const credentials::CredentialAuthority> authority,
                          ExecutionServices services = ExecutionServices::live());

  std::optional<q::TradeProposalResolution> preflight(const std::string& principal_id,
                                                      const q::ProposeOrderInput& order) override;
  void execute(q::TradeProposalExecution execution, q::ExecutionDone done) override;

  // At quit: running proposals stop waiting (they end as cancelled, or as their placement's
  // outcome) and are waited for up to `limit`; later ones end at once.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<const ExecutionContext> context_;
};

// ---- proposal audit sink -------------------------------------------------------------------

// Writes the AI proposal audit and fails closed: once the order audit is unhealthy or a write
// failed, the latch closes and no further proposal is accepted until the application restarts.
class QuillmarchProposalAudit final : public q::TradeProposalAuditSink {
 public:
  // Empty `order_audit_healthy` / null `slot`: the process's own.
  QuillmarchProposalAudit(bool latch_closed, std::function<bool()> order_audit_healthy = {},
                          ai_proposal_audit::AuditSlot* slot = nullptr);

  std::optional<std::string> record_received(const q::TradeProposalReceived& received) override;
  std::optional<std::string> record_terminal(const q::TradeProposalTerminal& terminal) override;
  bool latch_closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> closed_;
  std::function<bool()> order_audit_healthy_;
  ai_proposal_audit::AuditSlot* slot_;
};

}  // namespace quillmarch::mcp_host
