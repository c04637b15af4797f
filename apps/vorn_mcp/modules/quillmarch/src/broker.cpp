// The order proposal broker.
#include <cassert>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <hl_common/runtime.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>

namespace vorn_mcp::modules::quillmarch {

namespace {

using Kind = QuillmarchProviderErrorKind;
using State = OrderProposalState;

QuillmarchProviderError err(Kind kind, std::string message) {
  return QuillmarchProviderError::make(kind, std::move(message));
}

// Rethrowing is how the type behind an exception_ptr is recovered; a thrown value not derived from
// std::exception gets a fixed text.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The initializers follow the field order of TradeProposalResolution, so reordering that struct
// breaks this line. Order id, filled size and average price stay empty.
TradeProposalResolution plain_resolution(State state, std::string message) {
  return {std::nullopt, std::move(message), std::nullopt, std::nullopt, state};
}

// A cancel or revoke reason: at most 256 characters, none a control character.
bool valid_reason(std::string_view reason) {
  // Borrows the cancel tool's own check; the 32 digits satisfy its proposal id rule, so a failure
  // can come from the reason alone.
  return !CancelOrderProposalInput{std::string(32, '0'), std::string(reason)}.validate();
}

}  // namespace

// Copies of the token share one flag: tripping the one stored here is seen by the execution that
// was handed the other copy.
struct StoredProposal {
  OrderProposal proposal;
  TradeProposalIdentity identity;
  ProposalCancelToken token;
};

// The state behind a TradeProposalBroker, whose copies share it. Executions and watchers refer to
// it weakly, so they do not keep it alive. Methods ending in _locked expect the caller to hold the
// mutex, which is not recursive.
class TradeProposalBrokerInner : public std::enable_shared_from_this<TradeProposalBrokerInner> {
 public:
  std::shared_ptr<TradeProposalExecutor> executor;
  std::shared_ptr<TradeProposalAuditSink> audit;
  std::size_t max_active_per_principal = 1;
  std::size_t max_active_total = 8;
  std::size_t max_retained_terminal = 256;
  TradeProposalBrokerOptions options;

  mutable std::mutex mutex;
  // Set when the audit receipt or the preflight throws, and never cleared. From then on broker
  // calls and commits answer with the internal error, and finish logs and drops the outcome.
  bool poisoned = false;  // guarded by mutex
  // Ids of terminal proposals in the order they ended, oldest in front; it decides which proposal
  // is forgotten first.
  std::deque<std::string> retention;
  // Open proposals and the terminal ones still retained, by id.
  std::unordered_map<std::string, StoredProposal> proposals;
  // Open proposals per principal, awaiting or executing. A principal without any has no entry;
  // active_total is the sum of these counts.
  std::unordered_map<std::string, std::size_t> active;
  std::size_t active_total = 0;

  std::uint64_t now() const { return options.clock ? options.clock() : now_ms(); }
  void log(const std::string& line) const {
    if (options.log)
      options.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }

  // Applies an outcome to a proposal; an outcome the barrier does not allow becomes failed.
  void apply_resolution(OrderProposal& p, TradeProposalResolution r, bool committed) const {
    // An executor may not report an open state, nor Submitted without having passed the commit
    // barrier, nor an amount that is not a positive decimal. For example, Submitted for a proposal
    // still awaiting the human is stored as Failed.
    const bool invalid = r.state == State::AwaitingHuman || r.state == State::Executing ||
                         (r.state == State::Submitted && !committed) ||
                         (r.filled_size && validate_positive_decimal("filled_size", *r.filled_size)) ||
                         (r.average_price && validate_positive_decimal("average_price", *r.average_price));
    // The whole result is replaced, so an order id or fill reported with it is not stored either.
    if (invalid)
      r = plain_resolution(State::Failed, "proposal executor returned an invalid result or skipped the commit barrier");
    p.state = r.state;
    p.updated_at_ms = now();
    p.cancellable = false;
    p.terminal = true;
    p.status_message = std::move(r.status_message);
    p.order_id = r.order_id;
    p.filled_size = std::move(r.filled_size);
    p.average_price = std::move(r.average_price);
  }

  // Gives back the slot taken on acceptance, so it must run exactly once per accepted proposal;
  // refused ones never took a slot. A count of 2 becomes 1, and a count of 1 removes the entry.
  void finish_active_locked(const std::string& principal_id) {
    // The count is unsigned: going below zero would wrap to a huge value and block every later
    // proposal.
    if (active_total > 0) --active_total;
    auto it = active.find(principal_id);
    if (it == active.end()) return;
    if (it->second <= 1)
      active.erase(it);
    else
      --it->second;
  }

  // Remembers an ended proposal and forgets the oldest beyond the limit. With a limit of 256, the
  // 257th to end evicts the first, whose id then reads as not found. The limit is at least 1, so
  // the id just added survives and the callers' references to its entry stay valid.
  void retain_terminal_locked(const std::string& id) {
    retention.push_back(id);
    while (retention.size() > max_retained_terminal) {
      const std::string oldest = std::move(retention.front());
      retention.pop_front();
      auto it = proposals.find(oldest);
      if (it != proposals.end() && it->second.proposal.terminal) proposals.erase(it);
    }
  }

  // Ends a waiting proposal by the broker's own decision (cancel, revoke, lapsed credential).
  TradeProposalTerminal end_waiting_locked(StoredProposal& s, State state, std::string message) {
    // Tells an executor that is still presenting the proposal to stop. The state set next is what
    // makes a later commit fail, even if the executor does not look at the token.
    s.token.trip();
    s.proposal.state = state;
    s.proposal.cancellable = false;
    s.proposal.terminal = true;
    s.proposal.updated_at_ms = now();
    s.proposal.status_message = std::move(message);
    finish_active_locked(s.identity.principal_id);
    retain_terminal_locked(s.proposal.proposal_id);
    // Returned as copies, so the caller can audit them after unlocking, when the stored entry may
    // already have been evicted.
    return {s.proposal, s.identity};
  }

  // Called after the mutex is released, since the sink may be slow. The end is already decided: an
  // error text or an exception from the sink becomes a log line and changes nothing in the
  // proposal.
  void record_terminal(const TradeProposalTerminal& t) const {
    if (!audit) return;
    std::optional<std::string> e;
    try {
      e = audit->record_terminal(t);
    } catch (...) {
      e = describe(std::current_exception());
    }
    if (e)
      log("vorn_mcp: durable proposal terminal audit failed for " + t.proposal.proposal_id + " (principal " +
          t.identity.principal_id + ", credential " + t.identity.credential_id + ", state " +
          std::string(diagnostic_name(t.proposal.state)) + "): " + *e);
  }

  // Takes the outcome of an accepted execution. The first terminal transition wins: an outcome
  // arriving after a cancel or revoke, or after eviction, is dropped without a second audit
  // record.
  void finish(const std::string& id, TradeProposalResolution r) {
    std::optional<TradeProposalTerminal> terminal;
    {
      std::lock_guard lock(mutex);
      if (poisoned) {
        log("vorn_mcp: proposal broker state lock poisoned at terminal transition for " + id);
        return;
      }
      auto it = proposals.find(id);
      if (it == proposals.end() || it->second.proposal.terminal) return;
      auto& s = it->second;
      // The last argument is evaluated before the call overwrites the state, so it still tells
      // whether the commit barrier was passed.
      apply_resolution(s.proposal, std::move(r), s.proposal.state == State::Executing);
      finish_active_locked(s.identity.principal_id);
      retain_terminal_locked(id);
      terminal = TradeProposalTerminal{s.proposal, s.identity};
    }
    record_terminal(*terminal);
  }

  // Writes 16 random bytes as 32 lowercase hexadecimal digits, the form validate_proposal_id
  // accepts. An id already held is drawn again, up to eight times; failing entropy gives none at
  // once.
  std::optional<std::string> new_id_locked() const {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::uint8_t bytes[16];
      if (!options.entropy(std::span<std::uint8_t>(bytes))) return std::nullopt;
      static constexpr char hex[] = "0123456789abcdef";
      std::string id;
      id.reserve(32);
      for (const auto b : bytes) {
        // High half first: the byte 0xA7 becomes "a7".
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 0xF]);
      }
      if (!proposals.contains(id)) return id;
    }
    return std::nullopt;
  }

  // Moves a waiting proposal to Executing under the same mutex that cancel and revoke take, so
  // exactly one of them gets a proposal that is still waiting.
  std::expected<bool, QuillmarchProviderError> commit(const std::string& id, const std::string& principal_id,
                                                      const credentials::CredentialAuthorityLease* lease) {
    std::optional<TradeProposalTerminal> terminal;
    {
      std::lock_guard lock(mutex);
      if (poisoned) return std::unexpected(QuillmarchProviderError::internal());
      auto it = proposals.find(id);
      // Another principal's proposal answers like a missing one, so its existence is not
      // disclosed.
      if (it == proposals.end() || it->second.identity.principal_id != principal_id)
        return std::unexpected(QuillmarchProviderError::not_found());
      auto& s = it->second;
      switch (s.proposal.state) {
        case State::AwaitingHuman:
          // The lease is checked under the lock, in the same step as the transition, so no cancel
          // or revoke can come between them.
          if (lease == nullptr || lease->is_active_now()) {
            s.proposal.state = State::Executing;
            s.proposal.cancellable = false;
            s.proposal.updated_at_ms = now();
            return true;
          }
          terminal = end_waiting_locked(s, State::Revoked,
                                        "credential expired before execution commit; order was not executed");
          // Only the lapsed credential leaves the switch this way; the other cases return, so
          // terminal is set whenever the code below runs.
          break;
        // A repeated commit succeeds again without consulting the lease.
        case State::Executing: return true;
        case State::Cancelled:
          return std::unexpected(err(Kind::Cancelled, "order proposal was cancelled before execution"));
        // Includes a proposal revoked by an earlier commit: with a lapsed lease the first call
        // returns false, the next one this conflict.
        default: return std::unexpected(err(Kind::Conflict, "order proposal already reached a terminal state"));
      }
    }
    record_terminal(*terminal);
    return false;
  }
};

// Looks the proposal up by the private link fields, so an executor that changes the public ids
// cannot commit a different one. Locking the link keeps the broker state alive for the call; it
// fails once the broker is gone.
std::expected<bool, QuillmarchProviderError> TradeProposalExecution::commit(
    const credentials::CredentialAuthorityLease* lease) const {
  auto inner = link_.lock();
  if (!inner) return std::unexpected(err(Kind::Unavailable, "proposal broker stopped"));
  return inner->commit(link_proposal_id_, link_principal_id_, lease);
}

std::expected<TradeProposalBroker, QuillmarchProviderError> TradeProposalBroker::with_limits_and_audit(
    std::shared_ptr<TradeProposalExecutor> executor, std::shared_ptr<TradeProposalAuditSink> audit,
    std::size_t max_active_per_principal, std::size_t max_active_total, std::size_t max_retained_terminal,
    TradeProposalBrokerOptions options) {
  // A retention limit of zero would let an ending proposal be erased while its callers still hold
  // a reference to it. Equal limits such as 8 and 8 pass; 9 per principal with 8 in all is
  // refused.
  if (max_active_per_principal == 0 || max_active_total == 0 || max_retained_terminal == 0 ||
      max_active_per_principal > max_active_total)
    return std::unexpected(
        err(Kind::InvalidArgument, "proposal broker limits must be positive and per-principal must not exceed global"));
  auto inner = std::make_shared<TradeProposalBrokerInner>();
  inner->executor = std::move(executor);
  inner->audit = std::move(audit);
  inner->max_active_per_principal = max_active_per_principal;
  inner->max_active_total = max_active_total;
  inner->max_retained_terminal = max_retained_terminal;
  // new_id_locked calls the entropy source without testing it, so an empty one is replaced here.
  if (!options.entropy) options.entropy = &access::os_entropy;
  inner->options = std::move(options);
  return TradeProposalBroker(std::move(inner));
}

TradeProposalBroker TradeProposalBroker::with_audit(std::shared_ptr<TradeProposalExecutor> executor,
                                                    std::shared_ptr<TradeProposalAuditSink> audit,
                                                    TradeProposalBrokerOptions options) {
  auto b = with_limits_and_audit(std::move(executor), std::move(audit), 1, 8, 256, std::move(options));
  assert(b && "default proposal broker limits are valid");
  return std::move(*b);
}

// Limit check, id, audit receipt, preflight and storing happen under one lock, so two concurrent
// calls cannot both take the last slot. The terminal audit record and the start of the execution
// come after unlocking.
std::expected<OrderProposal, QuillmarchProviderError> TradeProposalBroker::propose_order_for(
    const TradeProposalIdentity& identity, const ProposeOrderInput& order, const mcp::CancellationToken& request) {
  auto& in = *inner_;
  if (auto e = identity.validate()) return std::unexpected(*e);
  if (auto m = order.validate()) return std::unexpected(err(Kind::InvalidArgument, std::move(*m)));
  auto cancelled_request = [] { return err(Kind::Cancelled, "proposal request was cancelled"); };
  if (request.is_cancelled()) return std::unexpected(cancelled_request());

  ProposalCancelToken token;
  std::optional<TradeProposalTerminal> terminal;
  std::optional<TradeProposalExecution> execution;
  OrderProposal result;
  {
    std::unique_lock lock(in.mutex);
    if (in.poisoned) return std::unexpected(QuillmarchProviderError::internal());
    const auto it = in.active.find(identity.principal_id);
    const std::size_t n = it == in.active.end() ? 0 : it->second;
    // With limits 1 and 8, a principal's second open proposal is refused, and so is the ninth open
    // one overall.
    if (n >= in.max_active_per_principal || in.active_total >= in.max_active_total)
      return std::unexpected(err(Kind::RateLimited, "active order proposal limit reached"));
    auto id = in.new_id_locked();
    if (!id) return std::unexpected(QuillmarchProviderError::internal());
    OrderProposal proposal = OrderProposal::pending(*id, order, in.now());
    // The last point where a cancelled request ends as an error and leaves no trace. Once the
    // receipt is audited, cancellation yields a stored terminal proposal instead, so that the
    // receipt gets its matching end.
    if (request.is_cancelled()) return std::unexpected(cancelled_request());

    // The host's calls under the lock: one that throws leaves the state suspect, so the
    // broker refuses all further work rather than guess.
    std::optional<TradeProposalResolution> refusal;
    try {
      if (in.audit) {
        std::optional<std::string> e = in.audit->record_received({*id, identity, order, proposal.created_at_ms});
        if (e) {
          in.log("vorn_mcp: durable proposal received audit failed for " + *id + " (principal " +
                 identity.principal_id + ", credential " + identity.credential_id +
                 "); rejecting before preflight: " + *e);
          return std::unexpected(
              QuillmarchProviderError::unavailable("proposal audit is unavailable; proposal was not accepted"));
        }
      }
      const auto cancelled_before = [] {
        return plain_resolution(State::Cancelled, "proposal request was cancelled before acceptance");
      };
      if (request.is_cancelled())
        refusal = cancelled_before();
      else
        refusal = in.executor->preflight(identity.principal_id, order);
      // A cancellation that arrived during the preflight overrides its answer, whether it approved
      // or refused.
      if (request.is_cancelled()) refusal = cancelled_before();
    } catch (...) {
      in.poisoned = true;
      return std::unexpected(QuillmarchProviderError::internal());
    }

    if (refusal) {
      // Nothing was committed, so a preflight that refuses with Submitted is stored as Failed.
      in.apply_resolution(proposal, std::move(*refusal), false);
      // A refused proposal is stored so that its principal can still read it by id. It takes no
      // active slot, and no execution holds its token.
      in.proposals.insert_or_assign(*id, StoredProposal{proposal, identity, ProposalCancelToken()});
      in.retain_terminal_locked(*id);
      terminal = TradeProposalTerminal{proposal, identity};
      result = std::move(proposal);
    } else {
      // Must be stored before the task is posted: commit and finish find the proposal by its id
      // and may run on another thread right away.
      in.proposals.insert_or_assign(*id, StoredProposal{proposal, identity, token});
      ++in.active[identity.principal_id];
      ++in.active_total;
      TradeProposalExecution ex;
      ex.proposal_id = *id;
      ex.principal_id = identity.principal_id;
      ex.credential_id = identity.credential_id;
      ex.order = order;
      ex.authority = identity.authority;
      ex.cancel_token = token;
      ex.link_proposal_id_ = *id;
      ex.link_principal_id_ = identity.principal_id;
      ex.link_ = inner_;
      execution = std::move(ex);
      result = std::move(proposal);
    }
  }
  if (terminal) {
    in.record_terminal(*terminal);
    return result;
  }

  // The execution task and its outcome watcher. The watcher holds the broker weakly: a
  // dropped broker drops late outcomes. An execution that throws or loses its completion
  // ends the proposal as failed.
  struct Watcher {
    Watcher(std::weak_ptr<TradeProposalBrokerInner> b, std::string i) : broker(std::move(b)), id(std::move(i)) {}
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    std::weak_ptr<TradeProposalBrokerInner> broker;
    std::string id;
    std::atomic<bool> done{false};
    void deliver(TradeProposalResolution r) {
      // Lets the first outcome through and drops the rest, for instance when an executor runs its
      // callback and then throws.
      if (done.exchange(true)) return;
      if (auto b = broker.lock()) b->finish(id, std::move(r));
    }
    // Runs when both the task and the completion callback have let go of the watcher. An executor
    // may thus return early and keep the callback for later; dropping it unrun ends the proposal
    // as failed.
    ~Watcher() {
      deliver(plain_resolution(State::Failed, "proposal executor task failed: execution ended without an outcome"));
    }
  };
  auto watcher = std::make_shared<Watcher>(inner_, result.proposal_id);
  auto executor = in.executor;
  // The posting function takes a copyable std::function, so the watcher is held by shared pointer.
  // The task also owns the executor, which therefore outlives a dropped broker.
  auto task = [executor, watcher, ex = std::move(*execution)]() mutable {
    ExecutionDone done = [watcher](TradeProposalResolution r) { watcher->deliver(std::move(r)); };
    try {
      executor->execute(std::move(ex), std::move(done));
    } catch (...) {
      watcher->deliver(
          plain_resolution(State::Failed, "proposal executor task failed: " + describe(std::current_exception())));
    }
  };
  // Posted without the lock, because a host's post function may run the task at once and commit or
  // finish would then lock the mutex again.
  if (in.options.post)
    in.options.post(std::move(task));
  else
    hl_common::runtime::post(std::move(task));
  return result;
}

std::expected<OrderProposal, QuillmarchProviderError> TradeProposalBroker::get_order_proposal(
    std::string_view principal_id, std::string_view proposal_id) const {
  if (auto e = validate_principal(principal_id)) return std::unexpected(*e);
  if (auto m = validate_proposal_id(proposal_id)) return std::unexpected(err(Kind::InvalidArgument, std::move(*m)));
  std::lock_guard lock(inner_->mutex);
  if (inner_->poisoned) return std::unexpected(QuillmarchProviderError::internal());
  auto it = inner_->proposals.find(std::string(proposal_id));
  if (it == inner_->proposals.end() || it->second.identity.principal_id != principal_id)
    return std::unexpected(QuillmarchProviderError::not_found());
  return it->second.proposal;
}

std::expected<CancelOrderProposalResult, QuillmarchProviderError> TradeProposalBroker::cancel_order_proposal(
    std::string_view principal_id, std::string_view proposal_id, const std::optional<std::string>& reason) {
  if (auto e = validate_principal(principal_id)) return std::unexpected(*e);
  if (auto m = validate_proposal_id(proposal_id)) return std::unexpected(err(Kind::InvalidArgument, std::move(*m)));
  if (reason && !valid_reason(*reason))
    return std::unexpected(err(Kind::InvalidArgument, "reason must contain at most 256 non-control characters"));
  auto& in = *inner_;
  TradeProposalTerminal terminal;
  {
    std::lock_guard lock(in.mutex);
    if (in.poisoned) return std::unexpected(QuillmarchProviderError::internal());
    auto it = in.proposals.find(std::string(proposal_id));
    if (it == in.proposals.end() || it->second.identity.principal_id != principal_id)
      return std::unexpected(QuillmarchProviderError::not_found());
    auto& s = it->second;
    if (s.proposal.state == State::Executing)
      return std::unexpected(err(Kind::NotCancellable, "order proposal crossed the execution commit barrier"));
    // Cancelling an ended proposal succeeds with cancelled false and the stored proposal
    // unchanged; the new reason is not recorded.
    if (s.proposal.terminal) return CancelOrderProposalResult{false, s.proposal};
    terminal = in.end_waiting_locked(s, State::Cancelled,
                                     reason && !reason->empty() ? *reason : "cancelled by requesting principal");
  }
  in.record_terminal(terminal);
  return CancelOrderProposalResult{true, terminal.proposal};
}

std::expected<std::vector<OrderProposal>, QuillmarchProviderError> TradeProposalBroker::revoke_principal(
    std::string_view principal_id, const std::optional<std::string>& reason) {
  if (auto e = validate_principal(principal_id)) return std::unexpected(*e);
  const bool given = reason && !reason->empty();
  if (given && !valid_reason(*reason))
    return std::unexpected(err(Kind::InvalidArgument, "reason must contain at most 256 non-control characters"));
  const std::string why = given ? *reason : "credential was revoked or expired";
  auto& in = *inner_;
  std::vector<TradeProposalTerminal> terminals;
  {
    std::lock_guard lock(in.mutex);
    if (in.poisoned) return std::unexpected(QuillmarchProviderError::internal());
    // The ids are collected first because ending a proposal can evict older ones from the map,
    // which would invalidate the iterator of a running loop.
    std::vector<std::string> ids;
    for (const auto& [id, s] : in.proposals) {
      if (s.identity.principal_id == principal_id && s.proposal.state == State::AwaitingHuman) ids.push_back(id);
    }
    for (const auto& id : ids) {
      auto it = in.proposals.find(id);
      if (it == in.proposals.end()) continue;
      // Copies are kept because, with a retention limit of 1, ending the second proposal already
      // evicts the first; both are still audited and returned.
      terminals.push_back(in.end_waiting_locked(it->second, State::Revoked, why));
    }
  }
  std::vector<OrderProposal> out;
  out.reserve(terminals.size());
  for (const auto& t : terminals) {
    in.record_terminal(t);
    out.push_back(t.proposal);
  }
  return out;
}

}  // namespace vorn_mcp::modules::quillmarch
