/*
 * Carries a trade proposal from the AI side to a placed order or a refusal. execute() gives the
 * proposal a detached thread, which walks execute_proposal() from top to bottom: gate checks, a
 * reservation, a person's decision, then mode, market and credential once more before the commit
 * and the placement. The outcome is one Resolution, handed to the done callback. The executor and
 * its threads share one context, whose tracker lets shutdown turn new proposals away, wake waiting
 * ones and count them out. The audit sink at the end works apart from that thread and refuses
 * further records once its latch has closed.
 */
#include <cmath>
#include <thread>

#include <pthread.h>

#include <decimal/decimal.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/mcp_host_execution.hpp>
#include <quillmarch/wallet.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::mcp_host {

using hl_common::Network;
using State = q::OrderProposalState;
using Resolution = q::TradeProposalResolution;

namespace {

constexpr std::string_view kLogTarget = "mcp";

// Builds an outcome that carries just a state and a message. The empty fields are for an order id
// or fill details, which the placement step sets afterwards when it has them.
Resolution ends(State state, std::string message) {
  return {std::nullopt, std::move(message), std::nullopt, std::nullopt, state};
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return unicode_text::ascii_lower(a) == unicode_text::ascii_lower(b);
}

// Closed means the sending side went away without a value. What that means is up to the caller: a
// stopped worker for the market fetch, a decline for the approval.
enum class WaitEnd : std::uint8_t { Value, Closed, Cancelled, TimedOut };

// Waits for the receiver's value while looking at the proposal's cancellation every `poll`;
// gives up at `deadline` when there is one.
template <class T>
WaitEnd wait_for_value(channel::Receiver<T>& rx, std::optional<T>& out, const q::ProposalCancelToken* token,
                       std::optional<std::chrono::steady_clock::time_point> deadline, std::chrono::milliseconds poll,
                       const ExecutionTracker* tracker = nullptr) {
  using namespace std::chrono;
  // Cancellation, shutdown and the deadline are looked at before the channel, so a value that
  // arrives together with one of them loses to it. What happens during a slice is noticed on the
  // next turn, about one poll later at most.
  for (;;) {
    if (token != nullptr && token->is_tripped()) return WaitEnd::Cancelled;
    if (tracker != nullptr && tracker->stopping()) return WaitEnd::Cancelled;
    milliseconds slice = poll;
    if (deadline) {
      // The cast drops fractions of a millisecond and the extra millisecond below makes up for it.
      // With 7.9 ms left, `left` is 7 and the slice 8, so the wait reaches past the deadline
      // instead of waking just short of it. With 200 ms left and a poll of 50, the slice stays 50.
      const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now());
      if (left <= milliseconds(0)) return WaitEnd::TimedOut;
      slice = std::min(slice, left + milliseconds(1));
    }
    auto got = rx.recv_for(slice);
    // The answer is nested: an empty outer value means the slice ran out, an empty inner one means
    // the channel is closed.
    if (!got) continue;
    if (!*got) return WaitEnd::Closed;
    out = std::move(**got);
    return WaitEnd::Value;
  }
}

// Tells from the error text whether the order may have gone out although no good answer came back.
// It is a case-sensitive substring search: "order send failed: reset" matches, "Send failed" does
// not. Rewording these messages where they are produced would turn an unknown outcome into a plain
// failure, unless the error kind says so too.
bool send_outcome_unknown(std::string_view text) {
  for (std::string_view marker :
       {"发送失败", "send failed", "timed out after send", "canonical order audit response after send write failed"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

// A cancellation that reaches the barrier first keeps its own state; other refusals end as Failed.
// The message is passed on unchanged.
Resolution barrier_refusal(const QuillmarchProviderError& e) {
  return ends(e.kind == Kind::Cancelled ? State::Cancelled : State::Failed, e.message);
}

}  // namespace

// ---- approval hand-over --------------------------------------------------------------------

HostApprovalResponder::HostApprovalResponder(channel::OneshotSender<HostApprovalDecision> sender)
    : sender_(std::move(sender)) {}

std::shared_ptr<HostApprovalResponder> HostApprovalResponder::make(
    channel::OneshotSender<HostApprovalDecision> sender) {
  return std::make_shared<HostApprovalResponder>(std::move(sender));
}

// Returns 0 for a stale generation, 1 when the decision reached nobody and 2 when it was
// delivered. The exchange lets one caller per generation through: with the counter at 7, the first
// resolve(7) moves it to 8 and a second resolve(7) gets 0. A later resolve(8) passes the counter
// but finds the sender gone and gets 1.
int HostApprovalResponder::resolve(std::uint64_t expected, HostApprovalDecision decision) {
  std::uint64_t want = expected;
  // At the top of its range the counter stays put, since wrapping to 0 would make old generation
  // numbers valid again. Repeated calls then pass the exchange, and the missing sender is what
  // stops them.
  const std::uint64_t next = expected == std::numeric_limits<std::uint64_t>::max() ? expected : expected + 1;
  if (!generation_.compare_exchange_strong(want, next, std::memory_order_acq_rel)) return 0;
  // The sender is taken out under the lock and used after it, so the send does not run with the
  // mutex held.
  std::optional<channel::OneshotSender<HostApprovalDecision>> sender;
  {
    std::lock_guard g(m_);
    sender.swap(sender_);
  }
  if (!sender) return 1;
  return std::move(*sender).send(std::move(decision)) ? 2 : 1;
}

// ---- credential authority ------------------------------------------------------------------

PathCredentialAuthority::PathCredentialAuthority(std::filesystem::path store_path, credentials::WallClock clock)
    : path_(std::move(store_path)), clock_(std::move(clock)) {}

// Opens the store anew for each check, so a change written to it since the proposal arrived is
// taken into account. A store that does not open gives RegistryUnavailable, which the caller keeps
// apart from a credential that no longer passes.
std::expected<credentials::CredentialAuthorityLease, credentials::CredentialAuthorityError>
PathCredentialAuthority::verify_trade_propose(const credentials::CredentialAuthorityClaim& claim) const {
  auto store = credentials::CredentialStore::open_or_create_with_parent_policy(path_, true, clock_);
  if (!store)
    return std::unexpected(credentials::CredentialAuthorityError{
        credentials::CredentialAuthorityError::Kind::RegistryUnavailable, store.error().text()});
  return credentials::StoreCredentialAuthority(std::move(*store), clock_).verify_trade_propose(claim);
}

AuthorityCheck verify_execution_authority(const credentials::CredentialAuthority& authority,
                                          const q::TradeProposalAuthority& claim) {
  // A proposal without a claim passes with no lease, and the commit barrier then receives a null
  // pointer.
  if (!claim) return AuthorityVerified{};
  auto lease = authority.verify_trade_propose(*claim);
  if (lease) return AuthorityVerified{std::move(*lease)};
  // A registry that cannot be read says nothing about the credential itself, so this ends as
  // GateRejected and is logged. Other errors end as Revoked. In both cases the order is not
  // placed.
  if (lease.error().kind == credentials::CredentialAuthorityError::Kind::RegistryUnavailable) {
    log_sink::error(kLogTarget, "credential authority unavailable at proposal commit; execution denied",
                    {{"error", lease.error().chain}, {"credential_id", claim->credential_id}});
    return ends(State::GateRejected, "credential authority is unavailable; order was not executed");
  }
  return ends(State::Revoked, "credential authority changed before approval; order was not executed");
}

// ---- services ------------------------------------------------------------------------------

ExecutionServices ExecutionServices::live() {
  // The gate is not set here; execute_proposal() falls back to ai_gate::gate() when it is null.
  ExecutionServices s;
  s.gate_config = [] { return ai_gate::GateConfig::from_config(); };
  s.has_wallet = [] { return wallet::has_wallet(); };
  s.fetch_perps = [](Network n) { return market_data::fetch_perps(n); };
  s.meta_and_ctxs = [](Network n, MetaDone done) -> Keep {
    auto handle = hl_meta_and_asset_ctxs::meta_and_asset_ctxs(n).start([done = std::move(done)](auto r) {
      if (r)
        done(std::move(*r));
      else
        done(std::unexpected(r.error().display()));
    });
    // The returned Keep owns the call handle, so the caller decides how long the request is held
    // by keeping or dropping it.
    return std::make_shared<hl_common::CallHandle>(std::move(handle));
  };
  s.place_order = [](Network n, order_gate::OrderDraft d, std::string_view source,
                     std::optional<order_exec::OrderAuditCorrelation> c) {
    return order_exec::place_order_with_correlation(n, std::move(d), source, std::move(c));
  };
  return s;
}

order_gate::OrderDraft order_to_draft(const q::ProposeOrderInput& in) {
  order_gate::OrderDraft d;
  d.coin = in.coin;
  d.px = in.price;
  d.sz = in.size;
  d.is_buy = in.side == q::OrderSide::Buy;
  d.reduce_only = in.reduce_only;
  // Any value other than Alo or Ioc becomes Gtc, so a new time in force needs its own branch here
  // or it is sent as Gtc.
  d.tif = in.tif == q::TimeInForce::Alo   ? order_gate::Tif::Alo
          : in.tif == q::TimeInForce::Ioc ? order_gate::Tif::Ioc
                                          : order_gate::Tif::Gtc;
  return d;
}

// ---- the road of one proposal --------------------------------------------------------------

Resolution execute_proposal(const ExecutionContext& ctx, const q::TradeProposalExecution& ex) {
  using namespace std::chrono;
  const auto& s = ctx.services;
  auto& gate = s.gate != nullptr ? *s.gate : ai_gate::gate();
  const auto* token = &ex.cancel_token;
  // One draft serves both prechecks, the admission and the placement. It comes from the same
  // ex.order that the approval card gets, so the order that was approved is the order that is
  // sent.
  const auto draft = order_to_draft(ex.order);

  // 1. The mode decides the network.
  const auto config = s.gate_config();
  if (config.mode == ai_gate::Mode::Off) return ends(State::GateRejected, "AI/MCP trading is disabled in Quillmarch");
  // Any mode other than Off and Testnet counts as Mainnet, here and again in step 7. A new mode
  // has to be handled in both places.
  const Network network = config.mode == ai_gate::Mode::Testnet ? Network::Testnet : Network::Mainnet;

  // 2. The market universe of that network.
  ai_gate::MarketContext market;
  {
    // This wait has no deadline: it ends with rows, a closed channel, a cancellation or a
    // shutdown.
    auto rx = s.fetch_perps(network);
    std::optional<market_data::RowsResult> rows;
    switch (wait_for_value(rx, rows, token, std::nullopt, s.poll, ctx.tracker.get())) {
      case WaitEnd::Cancelled: return ends(State::Cancelled, "proposal was cancelled during preflight");
      case WaitEnd::Closed:
      case WaitEnd::TimedOut: return ends(State::GateRejected, "market universe worker stopped");
      case WaitEnd::Value: break;
    }
    if (!*rows) return ends(State::GateRejected, "market universe unavailable: " + rows->error());
    for (const auto& row : **rows) {
      // Either name may match, without regard to ASCII case, and the first matching row wins. A
      // coin that matches nothing is not refused here; the precheck gets the context as it stands.
      if (ascii_iequal(row.name, draft.coin) || ascii_iequal(row.display_symbol(), draft.coin)) {
        market.mark = row.mark;
        market.known_asset = true;
        break;
      }
    }
  }
  market.has_wallet = s.has_wallet();

  // 3. The AI gate's checks.
  const auto pre = ai_gate::precheck(draft, config, market);
  if (!pre) return ends(State::GateRejected, pre.error());

  // 4. Admission: the reservation holds until the end.
  auto admitted = gate.submit(draft, ex.order.reason, config, pre->notional, "mcp-principal:" + ex.principal_id);
  if (!admitted) return ends(State::GateRejected, admitted.error());
  std::optional<ai_gate::ProposalTicket> ticket(std::move(admitted->ticket));
  std::optional<ai_gate::PendingGuard> reservation(std::move(admitted->guard));
  // The id is kept by itself because the gate is asked about the reservation by number later, in
  // the recheck and when the order is placed.
  const std::uint64_t reservation_id = reservation->id();
  // Gives up whatever is still held. Resetting an empty optional does nothing, so this also works
  // on paths where the ticket is already spent.
  auto release = [&] {
    ticket.reset();
    reservation.reset();
  };

  // 5. The approval card.
  auto [decision_tx, decision_rx] = channel::oneshot<HostApprovalDecision>();
  {
    HostApprovalRequest request;
    request.proposal_id = ex.proposal_id;
    request.order = ex.order;
    request.notional = fmt_decimal(pre->notional);
    request.cancel_token = ex.cancel_token;
    request.responder = HostApprovalResponder::make(std::move(decision_tx));
    request.similar_recent = admitted->similar_recent;
    request.mainnet = config.mode == ai_gate::Mode::Mainnet;
    // The send fails when nobody can receive the request any more. There is then no one to approve
    // the order, so the proposal ends at once instead of waiting out its time-to-live.
    if (!ctx.approvals.send(std::move(request))) {
      release();
      return Resolution::failed();
    }
  }

  // 6. The decision, within the time-to-live.
  std::optional<HostApprovalDecision> decision;
  // The time-to-live starts once the card has been handed over. If the market fetch took 4 s and
  // the ttl is 60 s, the person still has the full 60 s.
  switch (wait_for_value(decision_rx, decision, token, steady_clock::now() + config.ttl, s.poll, ctx.tracker.get())) {
    case WaitEnd::Cancelled: release(); return ends(State::Cancelled, "proposal was cancelled before approval");
    case WaitEnd::TimedOut:
      ex.cancel_token.trip();  // the card drops the request
      release();
      return Resolution::timed_out();
    case WaitEnd::Closed:
      // The channel closes when the responder is dropped without an answer, for example with a
      // discarded card. That counts as a decline.
      ex.cancel_token.trip();
      release();
      return Resolution::declined();
    case WaitEnd::Value: break;
  }
  if (decision->kind == HostApprovalDecision::Kind::Decline) {
    std::string reason(unicode_text::trim(decision->reason));
    if (reason.empty()) reason = "declined in Quillmarch";
    (void)ai_gate::ProposalTicket::resolve(std::move(*ticket), ai_gate::Decision{false, reason});
    ticket.reset();
    (void)admitted->receiver.wait_for(seconds(1));
    release();
    return ends(State::Declined, reason);
  }
  (void)ai_gate::ProposalTicket::resolve(std::move(*ticket), ai_gate::Decision{true, {}});
  // The ticket was moved into resolve(), so from here on the reservation is what remains to be
  // released.
  ticket.reset();
  (void)admitted->receiver.wait_for(seconds(1));

  // 7. The configuration once more.
  const auto again = s.gate_config();
  // The person may have taken up to the whole time-to-live to decide, and the mode can have
  // changed meanwhile. The steps below use this second reading and no longer the first.
  if (again.mode == ai_gate::Mode::Off) {
    release();
    return ends(State::GateRejected, "trading was disabled before approval");
  }
  const Network send_network = again.mode == ai_gate::Mode::Testnet ? Network::Testnet : Network::Mainnet;
  // The network can differ from the one the card was made for. If the mode went from Testnet to
  // Mainnet during the wait, the order goes on only when the decision itself carries the mainnet
  // confirmation.
  if (again.mode == ai_gate::Mode::Mainnet && !decision->mainnet_confirmed) {
    release();
    return Resolution::gate_rejected();
  }

  // 8. The authoritative market recheck, at most the recheck limit.
  {
    auto [meta_tx, meta_rx] = channel::oneshot<std::expected<hl_common::types::MetaAndAssetCtxs, std::string>>();
    // The sender sits in a shared_ptr so that copies of the callback refer to the same one.
    auto tx = std::make_shared<decltype(meta_tx)>(std::move(meta_tx));
    Keep request = s.meta_and_ctxs(send_network, [tx](auto r) { (void)std::move(*tx).send(std::move(r)); });
    std::optional<std::expected<hl_common::types::MetaAndAssetCtxs, std::string>> meta;
    // No cancel token and no tracker are passed, so this wait is bounded by recheck_limit alone. A
    // cancellation or shutdown in the meantime is picked up after step 9.
    const auto end = wait_for_value(meta_rx, meta, nullptr, steady_clock::now() + s.recheck_limit, s.poll);
    // Lets go of the request as soon as the wait is over, so a call that timed out is not held
    // through the remaining steps.
    request.reset();
    if (end == WaitEnd::TimedOut) {
      release();
      return ends(State::GateRejected, "authoritative market recheck timed out");
    }
    if (end != WaitEnd::Value || !*meta) {
      release();
      return ends(State::GateRejected, "authoritative market recheck failed: " +
                                           (end == WaitEnd::Value ? meta->error() : std::string("no answer")));
    }
    // The two lists run in parallel: the context at index i belongs to the asset at index i of the
    // universe.
    const auto& [perp_meta, ctxs] = **meta;
    ai_gate::MarketContext fresh;
    for (std::size_t i = 0; i < perp_meta.universe.size(); ++i) {
      const auto& asset = perp_meta.universe[i];
      // Here just the asset's own name counts, not a display symbol as in step 2. A delisted asset
      // is passed over, and a missing flag means it is listed.
      if (!ascii_iequal(asset.name, draft.coin) || asset.isDelisted.value_or(false)) continue;
      fresh.known_asset = true;
      if (i < ctxs.size()) {
        // A price that does not parse, or is infinite, NaN, zero or negative, leaves the mark
        // unset while the asset still counts as known. With "0" the precheck sees a known asset
        // without a fresh mark.
        const auto mark = decimal::parse_f64(unicode_text::trim(ctxs[i].markPx));
        if (mark && std::isfinite(*mark) && *mark > 0) fresh.mark = *mark;
      }
      break;
    }
    fresh.has_wallet = s.has_wallet();
    // The unchanged draft is judged against the new configuration and the new price, so an order
    // that passed before the card can still be refused here.
    if (auto r = ai_gate::precheck(draft, again, fresh); !r) {
      release();
      return ends(State::GateRejected, r.error());
    }
    // The precheck looks at the order, this looks at the reservation taken in step 4. Both have to
    // hold under the configuration just read.
    if (auto r = gate.recheck_reservation(reservation_id, again); !r) {
      release();
      return ends(State::GateRejected, r.error());
    }
  }

  // 9. The credential, read again from the store.
  AuthorityCheck check;
  // Exceptions are caught here so that trouble with the store ends as GateRejected. Left to the
  // handler in execute(), they would be reported as Failed.
  try {
    check = verify_execution_authority(*ctx.authority, ex.authority);
  } catch (const std::exception& e) {
    log_sink::error(kLogTarget, "credential authority worker failed", {{"error", e.what()}});
    release();
    return ends(State::GateRejected, "credential authority is unavailable; order was not executed");
  } catch (...) {
    log_sink::error(kLogTarget, "credential authority worker failed", {{"error", "unknown exception"}});
    release();
    return ends(State::GateRejected, "credential authority is unavailable; order was not executed");
  }
  // The last look at cancellation before the barrier, and the first since the approval wait. It
  // comes before the result is examined, so a proposal that is both cancelled and revoked ends as
  // Cancelled.
  if (token->is_tripped() || ctx.tracker->stopping()) {
    release();
    return ends(State::Cancelled, "proposal was cancelled before credential verification");
  }
  if (auto* r = std::get_if<Resolution>(&check)) {
    release();
    return std::move(*r);
  }
  // This refers into `check`, which lives until the function returns. Moving `check` into a
  // narrower scope would drop the lease before the order has its outcome.
  auto& verified = std::get<AuthorityVerified>(check);

  // 10. The commit barrier: from here the proposal cannot be cancelled.
  auto committed = ex.commit(verified.lease ? &*verified.lease : nullptr);
  // The barrier answers on two levels: an error means it refused the commit, a false value means
  // the credential had run out by then.
  if (!committed) {
    release();
    return barrier_refusal(committed.error());
  }
  if (!*committed) {
    release();
    return ends(State::Revoked, "credential expired before execution commit; order was not executed");
  }

  // 11. Placement, waited for to its single outcome. The lease keeps the credential from
  // being rotated until then.
  auto rx = s.place_order(send_network, draft, "mcp_proposed_human_approved",
                          order_exec::OrderAuditCorrelation{ex.proposal_id, ex.credential_id});
  // No deadline and no cancel token: the order may already be on its way, and giving up would lose
  // its outcome. A shutdown during this time has to wait, and returns false if its limit passes
  // first.
  auto outcome = rx.recv();
  Resolution result;
  // A channel that closes without a value does not show whether the order went out, so the outcome
  // is unknown and not failed.
  if (!outcome) {
    result = ends(State::OutcomeUnknown, "order executor stopped before returning an authoritative outcome");
  } else if (!*outcome) {
    const auto& e = outcome->error();
    const bool unknown = send_outcome_unknown(e.text) || e.kind == order_exec::FailureKind::OutcomeUnknown;
    result = ends(unknown ? State::OutcomeUnknown : State::Failed, e.text);
  } else if (const auto* resting = std::get_if<order_exec::OrderOutcome::Resting>(&(*outcome)->value)) {
    // Resting and filled orders are marked as placed, while the reservation is still held;
    // release() follows below. Failed and unknown outcomes are not marked.
    gate.mark_placed(reservation_id);
    result = ends(State::Submitted, "order accepted and resting");
    result.order_id = resting->oid;
  } else if (const auto* filled = std::get_if<order_exec::OrderOutcome::Filled>(&(*outcome)->value)) {
    gate.mark_placed(reservation_id);
    result = ends(State::Submitted, "order accepted and filled");
    result.filled_size = filled->total_sz;
    result.average_price = filled->avg_px;
  } else {
    result = ends(State::Failed, std::get<order_exec::OrderOutcome::Error>((*outcome)->value).text);
  }
  release();
  return result;
}

// ---- executor ------------------------------------------------------------------------------

QuillmarchTradeExecutor::QuillmarchTradeExecutor(ApprovalSender approvals,
                                                 std::shared_ptr<const credentials::CredentialAuthority> authority,
                                                 ExecutionServices services)
    : context_(std::make_shared<const ExecutionContext>(
          ExecutionContext{std::move(approvals), std::move(authority), std::move(services)})) {}

// An early check without market data; an empty result means the proposal may go on. It does not
// replace the gate in execute_proposal(), which reads the configuration and the wallet again.
std::optional<Resolution> QuillmarchTradeExecutor::preflight(const std::string&, const q::ProposeOrderInput& order) {
  const auto& s = context_->services;
  const auto config = s.gate_config();
  if (config.mode == ai_gate::Mode::Off) return ends(State::GateRejected, "AI/MCP trading is disabled in Quillmarch");
  const auto checked = order_gate::check(order_to_draft(order), s.has_wallet(), std::nullopt);
  if (!checked.ok()) return ends(State::GateRejected, order_gate::Reject::message(checked.reject()));
  return std::nullopt;
}

// The proposal is counted before its thread exists, so stop() cannot miss one that is just
// starting. When stopping, done runs right here on the caller's thread; otherwise it runs on the
// proposal's thread.
void QuillmarchTradeExecutor::execute(q::TradeProposalExecution execution, q::ExecutionDone done) {
  if (!context_->tracker->enter()) {
    done(ends(State::Cancelled, "proposal was cancelled before approval"));
    return;
  }
  std::thread([ctx = context_, ex = std::move(execution), done = std::move(done)]() mutable {
    pthread_setname_np(pthread_self(), "qm-mcp-proposal");
    Resolution r;
    // Nothing thrown on the proposal's road may leave the thread, since that would end the
    // program. It becomes a Failed outcome, so done still gets its answer.
    try {
      r = execute_proposal(*ctx, ex);
    } catch (const std::exception& e) {
      r = ends(State::Failed, std::string("proposal executor task failed: ") + e.what());
    } catch (...) {
      r = ends(State::Failed, "proposal executor task failed: unknown exception");
    }
    done(std::move(r));
    // The context may die with the reset below, so the tracker is held separately for the final
    // leave(). Since done has run by then, a successful shutdown means the callbacks have returned
    // too.
    auto tracker = ctx->tracker;
    ctx.reset();  // this thread lets go of the context before it says it has finished
    tracker->leave();
  }).detach();
}

bool QuillmarchTradeExecutor::shutdown(std::chrono::milliseconds limit) { return context_->tracker->stop(limit); }

// The flag is tested and the count raised under the mutex that stop() holds while setting the
// flag. A proposal is therefore either counted before the stop or turned away.
bool ExecutionTracker::enter() {
  std::lock_guard g(m_);
  if (stopping()) return false;
  ++running_;
  return true;
}

void ExecutionTracker::leave() {
  {
    std::lock_guard g(m_);
    --running_;
  }
  cv_.notify_all();
}

// Closes the door first, then waits for the count to reach zero; false means proposals were still
// running at the limit. With two running, the first leave() brings the count to 1 and the wait
// goes on, the second brings it to 0 and ends it.
bool ExecutionTracker::stop(std::chrono::milliseconds limit) {
  std::unique_lock g(m_);
  // Atomic because waiting proposals read it between polls without taking the mutex.
  stopping_.store(true, std::memory_order_release);
  return cv_.wait_for(g, limit, [&] { return running_ == 0; });
}

// ---- proposal audit sink -------------------------------------------------------------------

QuillmarchProposalAudit::QuillmarchProposalAudit(bool latch_closed, std::function<bool()> order_audit_healthy,
                                                 ai_proposal_audit::AuditSlot* slot)
    : closed_(latch_closed),
      order_audit_healthy_(order_audit_healthy ? std::move(order_audit_healthy)
                                               : std::function<bool()>(&audit::canonical_order_audit_is_healthy)),
      slot_(slot != nullptr ? slot : &ai_proposal_audit::process_slot()) {}

// An empty result means the row was written; a text is the reason why it was not.
std::optional<std::string> QuillmarchProposalAudit::record_received(const q::TradeProposalReceived& received) {
  // Asked for each new proposal, not just at start-up. One unhealthy answer closes the latch for
  // good, so a later recovery of the order audit does not reopen it.
  if (!order_audit_healthy_()) {
    closed_.store(true, std::memory_order_release);
    return std::string("canonical order audit is unavailable or latched closed");
  }
  if (closed_.load(std::memory_order_acquire))
    return std::string("proposal audit is latched closed after an earlier write failure");
  auto r = slot_->with([&](ai_proposal_audit::AiProposalAudit& a) {
    return a.record_received(received, q::to_json_text(received.order.side), q::to_json_text(received.order.tif));
  });
  if (r) return std::nullopt;
  closed_.store(true, std::memory_order_release);
  return r.error();
}

// Does not ask for the order audit's health, but shares the latch: a terminal row that cannot be
// written also makes record_received() refuse the next proposal.
std::optional<std::string> QuillmarchProposalAudit::record_terminal(const q::TradeProposalTerminal& terminal) {
  if (closed_.load(std::memory_order_acquire))
    return std::string("proposal audit is latched closed after an earlier write failure");
  auto r = slot_->with([&](ai_proposal_audit::AiProposalAudit& a) {
    return a.record_terminal(terminal, q::to_json_text(terminal.proposal.state));
  });
  if (r) return std::nullopt;
  closed_.store(true, std::memory_order_release);
  return r.error();
}

}  // namespace quillmarch::mcp_host
