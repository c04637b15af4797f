/*
 * Takes order proposals through TradeProposalBroker from proposal to terminal state, with a
 * scripted executor and a recording audit sink in place of real ones. Fixture runs posted work
 * inline, so an accepted proposal has already reached the executor when propose returns. A test
 * then calls commit() on the stored execution to pass the barrier and uses the stored callback to
 * deliver an outcome, finding both by the order in which proposals were handed over. The last two
 * tests bring in threads: one races cancel against commit, the other uses the broker's default way
 * of running work.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch;
using Kind = QuillmarchProviderErrorKind;
using State = OrderProposalState;

// An executor scripted by the test: it keeps every execution and its completion, and refuses
// at preflight when told to.
class ScriptedExecutor final : public TradeProposalExecutor {
 public:
  // Guards the two vectors while execute fills them. Tests on the inline fixture read them without
  // it, because there execute has finished on the same thread before propose returns.
  std::mutex m;
  // Returned from every preflight until the test resets it; empty means the proposal may go on.
  std::optional<TradeProposalResolution> refuse;
  bool throw_in_preflight = false;
  bool throw_in_execute = false;
  bool drop_done = false;
  std::vector<TradeProposalExecution> executions;
  std::vector<ExecutionDone> dones;

  // May throw on request, before it looks at refuse. The broker treats a throw here far more
  // severely than one from execute, as FailingHostsStayInsideTheBroker shows.
  std::optional<TradeProposalResolution> preflight(const std::string&, const ProposeOrderInput&) override {
    if (throw_in_preflight) throw std::runtime_error("preflight broke");
    return refuse;
  }
  // Stores the execution without answering, so the proposal keeps waiting until the test calls the
  // stored callback. A scripted throw comes first and leaves nothing stored.
  void execute(TradeProposalExecution execution, ExecutionDone done) override {
    if (throw_in_execute) throw std::runtime_error("executor broke");
    std::lock_guard lock(m);
    executions.push_back(std::move(execution));
    // With drop_done set, the callback is destroyed uncalled when execute returns. The execution
    // is still stored, so the two vectors then no longer share indices.
    if (!drop_done) dones.push_back(std::move(done));
  }
};

// An empty return means the entry was recorded; a string is the text of the failure. Each call is
// noted even when a failure is then returned, so the vectors show what was attempted.
class RecordingAudit final : public TradeProposalAuditSink {
 public:
  std::mutex m;
  std::optional<std::string> fail_received;
  std::optional<std::string> fail_terminal;
  std::vector<std::string> received;
  std::vector<std::string> terminal;  // "<id> <state>"

  std::optional<std::string> record_received(const TradeProposalReceived& r) override {
    std::lock_guard lock(m);
    received.push_back(r.proposal_id);
    return fail_received;
  }
  std::optional<std::string> record_terminal(const TradeProposalTerminal& t) override {
    std::lock_guard lock(m);
    terminal.push_back(t.proposal.proposal_id + " " + std::string(to_json_text(t.proposal.state)));
    return fail_terminal;
  }
};

// Executor, audit, log lines and clock are held by shared_ptr, so they outlive the broker when a
// test drops it. The broker is an optional for that reason, and as the last member it is also
// destroyed first.
struct Fixture {
  std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>();
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(1000);
  std::optional<TradeProposalBroker> broker;

  TradeProposalBrokerOptions options() {
    TradeProposalBrokerOptions o;
    // Runs posted work at once on the calling thread, which makes the tests deterministic without
    // sleeping or polling.
    o.post = [](std::function<void()> f) { f(); };
    // Every reading moves the clock on by one from 1000, so no two readings are equal. The lambda
    // holds its own shared_ptr to the clock, as the log lambda does to its lines.
    o.clock = [c = clock] { return c->fetch_add(1); };
    o.log = [l = lines](const std::string& line) { l->push_back(line); };
    return o;
  }
  // By default one open proposal per principal, eight in all and 256 finished ones kept. The
  // limits must be valid, since the result is dereferenced without a check.
  explicit Fixture(std::size_t per = 1, std::size_t total = 8, std::size_t retained = 256) {
    broker.emplace(*TradeProposalBroker::with_limits_and_audit(executor, audit, per, total, retained, options()));
  }

  // The credential id is derived from the principal: "alice" gets "cred-alice", the text that the
  // expected log lines contain. No authority claim is attached.
  static TradeProposalIdentity who(std::string principal) { return {principal, "cred-" + principal, std::nullopt}; }
  static ProposeOrderInput order() {
    ProposeOrderInput o;
    o.coin = "BTC";
    o.price = "64000.5";
    o.size = "0.01";
    return o;
  }
  std::expected<OrderProposal, QuillmarchProviderError> propose(std::string principal) {
    return broker->propose_order_for(who(std::move(principal)), order(), mcp::CancellationToken());
  }
  // Completes the i-th execution with `r`.
  void complete(std::size_t i, TradeProposalResolution r) { std::move(executor->dones.at(i))(std::move(r)); }
  // Dereferences the result directly, so it is only for proposals that must exist for this
  // principal. Expected errors are checked on the broker call itself.
  OrderProposal read(const std::string& principal, const std::string& id) {
    return *broker->get_order_proposal(principal, id);
  }
};

// An outcome with order id 42 and an average price of 64000.5. The filled size is a parameter so
// that a test can pass an invalid one.
TradeProposalResolution submitted(std::optional<std::string> filled = "0.01") {
  return {42, "order submitted", std::move(filled), "64000.5", State::Submitted};
}

TEST(QuillmarchBroker, LimitsPerPrincipalAndInAll) {
  Fixture f;
  auto first = f.propose("p0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, State::AwaitingHuman);
  EXPECT_EQ(first->proposal_id.size(), 32u);
  EXPECT_EQ(first->proposal_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto second = f.propose("p0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::RateLimited);
  EXPECT_EQ(second.error().message, "active order proposal limit reached");
  // p1 to p7 take the seven slots left beside p0, which brings the total to eight.
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(f.propose("p" + std::to_string(i))) << i;
  // p8 has nothing open, so this refusal comes from the limit over all principals and not from the
  // one per principal.
  EXPECT_EQ(f.propose("p8").error().kind, Kind::RateLimited);
  // The two refused proposals never reached the executor.
  EXPECT_EQ(f.executor->executions.size(), 8u);
  // A terminal proposal frees its slot at once.
  ASSERT_TRUE(f.broker->cancel_order_proposal("p0", first->proposal_id, std::nullopt));
  // Both limits were full before the cancel, so success here shows that it freed the slot of the
  // principal and the one in the total.
  EXPECT_TRUE(f.propose("p0"));
}

TEST(QuillmarchBroker, LimitsAreChecked) {
  const std::string message = "proposal broker limits must be positive and per-principal must not exceed global";
  auto ex = std::make_shared<ScriptedExecutor>();
  // Each row breaks one rule: 2 per principal exceeds 1 in all, and then each of the three limits
  // in turn is zero.
  for (auto [per, total, kept] : {std::tuple{2, 1, 256}, {0, 8, 256}, {1, 0, 256}, {1, 8, 0}}) {
    auto b = TradeProposalBroker::with_limits_and_audit(ex, nullptr, per, total, kept);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, Kind::InvalidArgument);
    EXPECT_EQ(b.error().message, message);
  }
  // The edge that is still valid: the principal limit may equal the total, and keeping a single
  // finished proposal is enough.
  EXPECT_TRUE(TradeProposalBroker::with_limits_and_audit(ex, nullptr, 8, 8, 1));
}

TEST(QuillmarchBroker, PreflightRefusalIsATerminalSuccess) {
  Fixture f;
  f.executor->refuse = TradeProposalResolution::gate_rejected();
  const auto p = f.propose("alice");
  // The caller gets a proposal that is already terminal, not an error, so it must look at the
  // state to learn of the refusal.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->state, State::GateRejected);
  EXPECT_TRUE(p->terminal);
  EXPECT_FALSE(p->cancellable);
  EXPECT_EQ(p->status_message, "mainnet proposals require Quillmarch's second-click confirmation");
  EXPECT_TRUE(f.executor->executions.empty());
  // A refusal at preflight is audited as a terminal transition like any other, although nothing
  // was executed.
  EXPECT_EQ(f.audit->terminal, (std::vector<std::string>{p->proposal_id + " gate_rejected"}));
  // It holds no slot, and it stays readable.
  f.executor->refuse.reset();
  EXPECT_TRUE(f.propose("alice"));
  EXPECT_EQ(f.read("alice", p->proposal_id).state, State::GateRejected);
  // A preflight that claims the order was sent is no valid refusal.
  f.executor->refuse = submitted();
  // bob is used because alice's open proposal fills her only slot, and a rate limit would hide the
  // result looked for here.
  EXPECT_EQ(f.propose("bob")->state, State::Failed);
}

TEST(QuillmarchBroker, RefusalsBeforeAcceptance) {
  Fixture f;
  // cancel() can be called on a const token, and the token passed on by value carries the
  // cancelled state with it.
  const mcp::CancellationToken cancelled;
  cancelled.cancel();
  const auto c = f.broker->propose_order_for(Fixture::who("alice"), Fixture::order(), cancelled);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), QuillmarchProviderError::make(Kind::Cancelled, "proposal request was cancelled"));

  auto bad = Fixture::order();
  bad.size = "0";
  EXPECT_EQ(f.broker->propose_order_for(Fixture::who("alice"), bad, {}).error(),
            QuillmarchProviderError::make(Kind::InvalidArgument, "size must be greater than zero"));
  // The claim names the same credential but another principal than the identity does. The caller
  // is told only that an internal error occurred, not which part disagreed.
  const TradeProposalIdentity mismatched{"alice", "cred-1",
                                         vorn_mcp::credentials::CredentialAuthorityClaim{"cred-1", "mallory", 1, 1}};
  EXPECT_EQ(f.broker->propose_order_for(mismatched, Fixture::order(), {}).error(), QuillmarchProviderError::internal());

  f.audit->fail_received = "disk full";
  const auto a = f.propose("alice");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(),
            QuillmarchProviderError::unavailable("proposal audit is unavailable; proposal was not accepted"));
  ASSERT_EQ(f.lines->size(), 1u);
  // The proposal id stands in the middle of the line and is not known to the test, since the call
  // returned an error. So only the text before and after it is compared.
  EXPECT_TRUE(f.lines->at(0).starts_with("vorn_mcp: durable proposal received audit failed for "));
  EXPECT_TRUE(
      f.lines->at(0).ends_with(" (principal alice, credential cred-alice); rejecting before preflight: disk full"));
  EXPECT_TRUE(f.executor->executions.empty());
  f.audit->fail_received.reset();
  // With one slot per principal, this can succeed only if the proposal refused for its audit
  // failure holds none.
  EXPECT_TRUE(f.propose("alice"));  // nothing was stored
}

// Reports success but gives the same bytes each time, so every id drawn from it is the same.
bool zero_entropy(std::span<std::uint8_t> out) {
  std::memset(out.data(), 0, out.size());
  return true;
}
// Reports that no random bytes could be had.
bool no_entropy(std::span<std::uint8_t>) { return false; }

TEST(QuillmarchBroker, IdAllocationFailsClosed) {
  Fixture f(2, 8, 256);
  auto o = f.options();
  o.entropy = &zero_entropy;
  // A second broker with its own entropy source. It borrows the fixture's executor and options,
  // while the fixture's own broker stays idle.
  auto b = *TradeProposalBroker::with_limits_and_audit(f.executor, nullptr, 2, 8, 256, o);
  const auto first = b.propose_order_for(Fixture::who("a"), Fixture::order(), {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->proposal_id, std::string(32, '0'));
  // The limit of two would still allow this proposal, so the error comes from the id being taken
  // already. The broker refuses and does not overwrite the first proposal.
  EXPECT_EQ(b.propose_order_for(Fixture::who("a"), Fixture::order(), {}).error(), QuillmarchProviderError::internal());
  o.entropy = &no_entropy;
  auto none = *TradeProposalBroker::with_limits_and_audit(f.executor, nullptr, 2, 8, 256, o);
  EXPECT_EQ(none.propose_order_for(Fixture::who("a"), Fixture::order(), {}).error(),
            QuillmarchProviderError::internal());
}

TEST(QuillmarchBroker, CancelAndTheCommitBarrier) {
  Fixture f(2, 8, 256);
  const auto p = *f.propose("alice");
  const auto c1 = f.broker->cancel_order_proposal("alice", p.proposal_id, "");
  ASSERT_TRUE(c1);
  EXPECT_TRUE(c1->cancelled);
  EXPECT_EQ(c1->proposal.state, State::Cancelled);
  EXPECT_EQ(c1->proposal.status_message, "cancelled by requesting principal");
  EXPECT_TRUE(f.executor->executions.at(0).cancel_token.is_tripped());
  const auto c2 = f.broker->cancel_order_proposal("alice", p.proposal_id, "again");
  ASSERT_TRUE(c2);
  // Cancelling twice is no error. The flag tells whether this call made the change, and the second
  // reason, "again", does not replace the stored message.
  EXPECT_FALSE(c2->cancelled);
  EXPECT_EQ(c2->proposal, c1->proposal);
  // The execution learns of the cancel at its barrier, and a late outcome changes nothing.
  EXPECT_EQ(f.executor->executions.at(0).commit().error(),
            QuillmarchProviderError::make(Kind::Cancelled, "order proposal was cancelled before execution"));
  // The outcome arrives after the cancel and is dropped; the first terminal state stands.
  f.complete(0, TradeProposalResolution::declined());
  EXPECT_EQ(f.read("alice", p.proposal_id).state, State::Cancelled);

  const auto q = *f.propose("alice");
  // A reference into the vector, so no further proposal may be made while it is in use: push_back
  // could move the elements.
  const auto& ex = f.executor->executions.at(1);
  EXPECT_EQ(ex.commit(), true);
  EXPECT_EQ(ex.commit(), true);  // a repeated commit is harmless
  const auto during = f.read("alice", q.proposal_id);
  EXPECT_EQ(during.state, State::Executing);
  // Past the barrier the proposal is neither cancellable nor terminal. A client has to wait for
  // the outcome in this state.
  EXPECT_FALSE(during.cancellable);
  EXPECT_FALSE(during.terminal);
  EXPECT_EQ(f.broker->cancel_order_proposal("alice", q.proposal_id, std::nullopt).error(),
            QuillmarchProviderError::make(Kind::NotCancellable, "order proposal crossed the execution commit barrier"));
  f.complete(1, submitted());
  const auto done = f.read("alice", q.proposal_id);
  EXPECT_EQ(done.state, State::Submitted);
  EXPECT_EQ(done.order_id, 42u);
  EXPECT_EQ(done.filled_size, "0.01");
  EXPECT_EQ(done.average_price, "64000.5");
  EXPECT_TRUE(done.terminal);
  // Repeating a commit is accepted only while the proposal is executing. Once it has ended, the
  // same call is a conflict.
  EXPECT_EQ(ex.commit().error(),
            QuillmarchProviderError::make(Kind::Conflict, "order proposal already reached a terminal state"));
  // The proposal is already terminal, yet the error is about the reason, so the length is checked
  // before the state is looked at. 257 is one above the limit.
  EXPECT_EQ(f.broker->cancel_order_proposal("alice", q.proposal_id, std::string(257, 'r')).error().message,
            "reason must contain at most 256 non-control characters");
}

TEST(QuillmarchBroker, ApplyRuleRefusesOutcomesTheBarrierDoesNotAllow) {
  struct Case {
    // Whether the test passes the barrier before it delivers the outcome.
    bool commit;
    TradeProposalResolution outcome;
    State state;
  };
  // The rows after the first use a fill of zero, a negative price and two states that are not
  // terminal, and all of them end as Failed. A submitted order with no id, fill or price is
  // accepted, as are a timeout before the barrier and an unknown outcome after it.
  const Case cases[] = {
      {false, submitted(), State::Failed},  // sent without passing the barrier
      {true, submitted("0"), State::Failed},
      {true, {std::nullopt, "x", std::nullopt, "-1", State::Submitted}, State::Failed},
      {true, {std::nullopt, "x", std::nullopt, std::nullopt, State::Executing}, State::Failed},
      {false, {std::nullopt, "x", std::nullopt, std::nullopt, State::AwaitingHuman}, State::Failed},
      {true, {std::nullopt, "sent", std::nullopt, std::nullopt, State::Submitted}, State::Submitted},
      {false, TradeProposalResolution::timed_out(), State::TimedOut},
      {true, {std::nullopt, "unknown", std::nullopt, std::nullopt, State::OutcomeUnknown}, State::OutcomeUnknown},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto p = *f.propose("alice");
    if (c.commit) {
      ASSERT_EQ(f.executor->executions.at(0).commit(), true);
    }
    f.complete(0, c.outcome);
    const auto r = f.read("alice", p.proposal_id);
    EXPECT_EQ(r.state, c.state) << c.outcome.status_message;
    if (c.state == State::Failed) {
      EXPECT_EQ(r.status_message, "proposal executor returned an invalid result or skipped the commit barrier");
      // The values that came with a refused outcome are dropped too. In the first row that
      // includes order id 42, which must not be shown as if an order existed.
      EXPECT_FALSE(r.order_id || r.filled_size || r.average_price);
    }
    EXPECT_TRUE(f.propose("alice"));  // the slot was released
  }
}

TEST(QuillmarchBroker, ExpiredLeaseRevokesAtTheBarrier) {
  using namespace std::chrono;
  Fixture f;
  const auto p = *f.propose("alice");
  // The lease ends at 1000 and its clock reads 5000 ms, so it has run out. The other lease has the
  // same end but reads 10 ms, so it still holds.
  const vorn_mcp::credentials::CredentialAuthorityLease expired(
      "cred-alice", 1000, vorn_mcp::credentials::StoreLock(fs_private::File()),
      [] { return system_clock::time_point(milliseconds(5000)); });
  const vorn_mcp::credentials::CredentialAuthorityLease active(
      "cred-alice", 1000, vorn_mcp::credentials::StoreLock(fs_private::File()),
      [] { return system_clock::time_point(milliseconds(10)); });
  // An expired lease gives false and not an error. The executor must therefore check the value as
  // well as the absence of an error before it sends anything.
  EXPECT_EQ(f.executor->executions.at(0).commit(&expired), false);
  const auto r = f.read("alice", p.proposal_id);
  EXPECT_EQ(r.state, State::Revoked);
  EXPECT_EQ(r.status_message, "credential expired before execution commit; order was not executed");
  EXPECT_TRUE(f.executor->executions.at(0).cancel_token.is_tripped());
  // alice may propose again at once, since the revoked proposal gave back her only slot.
  const auto q = *f.propose("alice");
  EXPECT_EQ(f.executor->executions.at(1).commit(&active), true);
  EXPECT_EQ(f.read("alice", q.proposal_id).state, State::Executing);
}

TEST(QuillmarchBroker, AnotherPrincipalsProposalReadsAsMissing) {
  Fixture f;
  const auto p = *f.propose("alice");
  // One error serves for a foreign id and for an unknown one, so a caller cannot find out that
  // another principal's proposal exists.
  const auto missing = QuillmarchProviderError::not_found();
  EXPECT_EQ(f.broker->get_order_proposal("bob", p.proposal_id).error(), missing);
  EXPECT_EQ(f.broker->get_order_proposal("alice", std::string(32, 'f')).error(), missing);
  std::string upper = p.proposal_id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // An id made only of digits has no upper-case form that differs, and the lookup would rightly
  // succeed, so the check is skipped for it.
  if (upper != p.proposal_id) {
    EXPECT_EQ(f.broker->get_order_proposal("alice", upper).error(), missing);
  }
  EXPECT_EQ(f.broker->cancel_order_proposal("bob", p.proposal_id, std::nullopt).error(), missing);
  EXPECT_EQ(f.broker->get_order_proposal("alice", "xyz").error().message,
            "proposal_id must be a 32-character hexadecimal identifier");
  EXPECT_EQ(f.broker->get_order_proposal("", p.proposal_id).error(), QuillmarchProviderError::internal());
  // bob's cancel had no effect on the proposal it named.
  EXPECT_EQ(f.read("alice", p.proposal_id).state, State::AwaitingHuman);
}

TEST(QuillmarchBroker, RetentionKeepsTheNewestTerminalProposals) {
  Fixture f;
  std::vector<std::string> ids;
  // One more than the 256 that are kept, so exactly the oldest is dropped: ids[0] is gone and
  // ids[1] is the oldest left. Each proposal is cancelled before the next because alice has a
  // single slot.
  for (int i = 0; i < 257; ++i) {
    const auto p = *f.propose("alice");
    ids.push_back(p.proposal_id);
    ASSERT_TRUE(f.broker->cancel_order_proposal("alice", p.proposal_id, std::nullopt));
  }
  const auto open = *f.propose("bob");
  EXPECT_EQ(f.broker->get_order_proposal("alice", ids.front()).error(), QuillmarchProviderError::not_found());
  EXPECT_EQ(f.read("alice", ids[1]).state, State::Cancelled);
  EXPECT_EQ(f.read("alice", ids.back()).state, State::Cancelled);
  // Open proposals are never dropped, however many end after them.
  for (int i = 0; i < 300; ++i) {
    const auto p = *f.propose("carol");
    ASSERT_TRUE(f.broker->cancel_order_proposal("carol", p.proposal_id, std::nullopt));
  }
  EXPECT_EQ(f.read("bob", open.proposal_id).state, State::AwaitingHuman);
}

TEST(QuillmarchBroker, RevokeTakesOnlyWaitingProposalsAlsoThroughTheHook) {
  // Two slots let alice have one waiting and one running proposal at the same time. They are
  // executions 0 and 1, and bob's is 2.
  Fixture f(2, 8, 256);
  const auto waiting = *f.propose("alice");
  const auto running = *f.propose("alice");
  const auto other = *f.propose("bob");
  ASSERT_EQ(f.executor->executions.at(1).commit(), true);
  // The hook holds a copy of the broker. Copies share their state, which is why the revocation
  // shows up when the fixture's broker is read below.
  auto hook = vorn_mcp::auth::hook_from([broker = *f.broker](vorn_mcp::auth::PrincipalLifecycleEvent e) mutable {
    (void)broker.revoke_principal(e.principal_id, std::nullopt);
  });
  hook->principal_invalidated({"alice", "cred-alice", vorn_mcp::auth::PrincipalLifecycleReason::CredentialRevoked});
  const auto r = f.read("alice", waiting.proposal_id);
  EXPECT_EQ(r.state, State::Revoked);
  EXPECT_EQ(r.status_message, "credential was revoked or expired");
  // Revoking leaves a proposal alone once it has passed the barrier, as its order may already be
  // on the way.
  EXPECT_EQ(f.read("alice", running.proposal_id).state, State::Executing);
  EXPECT_EQ(f.read("bob", other.proposal_id).state, State::AwaitingHuman);
  EXPECT_TRUE(f.executor->executions.at(0).cancel_token.is_tripped());

  const auto again = *f.propose("alice");
  const auto revoked = f.broker->revoke_principal("alice", "rotated");
  ASSERT_TRUE(revoked);
  // Only the proposals changed by this call are returned. The running one still takes up alice's
  // other slot and is not among them.
  ASSERT_EQ(revoked->size(), 1u);
  EXPECT_EQ(revoked->at(0).proposal_id, again.proposal_id);
  EXPECT_EQ(revoked->at(0).status_message, "rotated");
  // The reason is short enough, but the tab is a control character.
  EXPECT_EQ(f.broker->revoke_principal("alice", "a\tb").error().message,
            "reason must contain at most 256 non-control characters");
  EXPECT_EQ(f.broker->revoke_principal("", std::nullopt).error(), QuillmarchProviderError::internal());
}

TEST(QuillmarchBroker, FailingHostsStayInsideTheBroker) {
  {
    Fixture f;
    // Unlike a failure on receipt, which refuses the proposal, a failure at the terminal step is
    // only logged, because the state has already changed.
    f.audit->fail_terminal = "store offline";
    const auto p = *f.propose("alice");
    ASSERT_TRUE(f.broker->cancel_order_proposal("alice", p.proposal_id, std::nullopt));
    ASSERT_EQ(f.lines->size(), 1u);
    EXPECT_EQ(f.lines->at(0), "vorn_mcp: durable proposal terminal audit failed for " + p.proposal_id +
                                  " (principal alice, credential cred-alice, state Cancelled): store offline");
    EXPECT_EQ(f.read("alice", p.proposal_id).state, State::Cancelled);  // the transition stands
  }
  {
    Fixture f;
    f.executor->throw_in_execute = true;
    // propose still succeeds here: the throw from execute is caught and ends the proposal as
    // Failed, where a later read finds it.
    const auto p = *f.propose("alice");
    const auto r = f.read("alice", p.proposal_id);
    EXPECT_EQ(r.state, State::Failed);
    EXPECT_EQ(r.status_message, "proposal executor task failed: executor broke");
  }
  {
    Fixture f;
    // A callback destroyed without being called counts as a failed task, so a proposal cannot stay
    // open and hold its slot because an executor forgot to answer.
    f.executor->drop_done = true;
    const auto p = *f.propose("alice");
    const auto r = f.read("alice", p.proposal_id);
    EXPECT_EQ(r.state, State::Failed);
    EXPECT_TRUE(r.status_message->starts_with("proposal executor task failed: "));
  }
  {
    // A host that throws under the lock poisons the broker: it fails closed from then on.
    Fixture f;
    const auto p = *f.propose("alice");
    f.executor->throw_in_preflight = true;
    EXPECT_EQ(f.propose("bob").error(), QuillmarchProviderError::internal());
    // alice's proposal was accepted before the throw, yet it can no longer be read or committed
    // either: the poisoning covers the whole state, not just bob's request.
    EXPECT_EQ(f.broker->get_order_proposal("alice", p.proposal_id).error(), QuillmarchProviderError::internal());
    EXPECT_EQ(f.executor->executions.at(0).commit().error(), QuillmarchProviderError::internal());
    // This callback has no way to return an error, so the lost transition shows up only as a log
    // line.
    f.complete(0, TradeProposalResolution::declined());
    EXPECT_EQ(f.lines->back(),
              "vorn_mcp: proposal broker state lock poisoned at terminal transition for " + p.proposal_id);
  }
}

TEST(QuillmarchBroker, DroppedBrokerStopsCommitsAndDropsOutcomes) {
  Fixture f;
  ASSERT_TRUE(f.propose("alice"));
  f.broker.reset();
  // The stored execution does not keep the broker alive. Once the broker is gone the barrier
  // answers with an error, so an executor that still holds work cannot go on to send the order.
  EXPECT_EQ(f.executor->executions.at(0).commit().error(),
            QuillmarchProviderError::make(Kind::Unavailable, "proposal broker stopped"));
  f.complete(0, TradeProposalResolution::declined());
  EXPECT_TRUE(f.audit->terminal.empty());
}

TEST(QuillmarchBroker, CancelAndCommitRaceHasOneWinner) {
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    const auto p = *f.propose("alice");
    // Both threads spin on this flag until it is set, so that cancel and commit start as close
    // together as possible.
    std::atomic<bool> go{false};
    // Starts as false, which counts as not having won. Each thread writes only its own result, and
    // both are read after the joins, so the results need no lock.
    std::expected<bool, QuillmarchProviderError> committed = false;
    std::expected<CancelOrderProposalResult, QuillmarchProviderError> cancelled;
    std::thread a([&] {
      while (!go) {}
      committed = f.executor->executions.at(0).commit();
    });
    std::thread b([&] {
      while (!go) {}
      cancelled = f.broker->cancel_order_proposal("alice", p.proposal_id, std::nullopt);
    });
    go = true;
    a.join();
    b.join();
    const bool commit_won = committed.has_value() && *committed;
    const bool cancel_won = cancelled.has_value() && cancelled->cancelled;
    // Exactly one side may win. If both did, an order reported as cancelled could still be sent;
    // if neither did, the proposal would be stuck without a reason.
    ASSERT_NE(commit_won, cancel_won) << round;
    EXPECT_EQ(f.read("alice", p.proposal_id).state, commit_won ? State::Executing : State::Cancelled);
  }
}

TEST(QuillmarchBroker, RunsOnTheSharedRuntimeByDefault) {
  auto ex = std::make_shared<ScriptedExecutor>();
  // No options are passed, so work is not run inline and execute may happen on another thread
  // after propose has returned.
  auto b = TradeProposalBroker::with_audit(ex, nullptr);
  const auto p = b.propose_order_for(Fixture::who("alice"), Fixture::order(), {});
  ASSERT_TRUE(p);
  // Polls for at most 200 times 5 ms, about one second, and takes the lock each time because
  // execute may be filling the vector.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(ex->m);
      if (!ex->dones.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ExecutionDone done;
  {
    std::lock_guard lock(ex->m);
    // If the polling ran out, this stops the test before dones[0] is read from an empty vector.
    ASSERT_EQ(ex->dones.size(), 1u);
    done = std::move(ex->dones[0]);
  }
  // Called after the lock is released, on the callback moved out of the vector. The new state can
  // be read as soon as the call returns.
  done(TradeProposalResolution::declined());
  EXPECT_EQ(b.get_order_proposal("alice", p->proposal_id)->state, State::Declined);
}

}  // namespace
