// The road of an accepted proposal, with every outside service faked in-process: each way out
// ends with its state and text, releases the AI gate's reservation, and sends nothing unless
// every step before placement passed.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/mcp_host_execution.hpp>
#include <quillmarch/wallet.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace mh = quillmarch::mcp_host;
namespace q = vorn_mcp::modules::quillmarch;
namespace ag = quillmarch::ai_gate;
namespace oe = quillmarch::order_exec;
namespace cr = vorn_mcp::credentials;
using State = q::OrderProposalState;
using namespace std::chrono_literals;

// The lifetime limits the wait for a decision; the timeout row sets it to 1 second to reach that
// end quickly.
ag::GateConfig config(ag::Mode mode, int ttl_secs = 120) {
  ag::GateConfig c;
  c.mode = mode;
  c.ttl = std::chrono::seconds(ttl_secs);
  return c;
}

quillmarch::market_data::MarketRow btc_row(double mark = 100) {
  quillmarch::market_data::MarketRow r;
  r.name = "BTC";
  r.provider = "vorn";
  r.mark = mark;
  return r;
}

// The asset and its context are paired by position, so each list gets exactly one entry. The mark
// is text, which lets a row pass "nan".
hl_common::types::MetaAndAssetCtxs meta(std::string mark, bool delisted = false) {
  hl_common::types::MetaAndAssetCtxs m;
  hl_common::types::PerpAsset a;
  a.name = "BTC";
  if (delisted) a.isDelisted = true;
  m.first.universe.push_back(a);
  hl_common::types::PerpAssetCtx c;
  c.markPx = std::move(mark);
  m.second.push_back(c);
  return m;
}

// Drop and Ignore both give no decision but end differently. Drop lets the responder die, which
// ends the proposal as Declined; Ignore keeps it alive, so only the time limit, a cancel or a
// shutdown ends the wait.
enum class Click { Approve, ApproveConfirmed, Decline, DeclineBlank, Drop, Ignore };

class FakeAuthority : public cr::CredentialAuthority {
 public:
  std::optional<cr::CredentialAuthorityError::Kind> refuse;
  std::optional<std::uint64_t> expires_at_ms;
  std::expected<cr::CredentialAuthorityLease, cr::CredentialAuthorityError> verify_trade_propose(
      const cr::CredentialAuthorityClaim& claim) const override {
    if (refuse) return std::unexpected(cr::CredentialAuthorityError{*refuse, "store unreadable"});
    // The lease's clock stands still at 1,700,000,000,000 ms, so whether it has lapsed depends
    // only on expires_at_ms and not on the day the test runs.
    return cr::CredentialAuthorityLease(claim.credential_id, expires_at_ms, cr::StoreLock(fs_private::File()),
                                        [] { return std::chrono::system_clock::time_point(1'700'000'000'000ms); });
  }
};

// One scripted run: the broker over the executor, the approval card answered by a thread.
struct Script {
  // Each read of the gate config takes the next entry, so a row can switch the mode between two
  // checks of one run.
  std::vector<ag::GateConfig> configs{config(ag::Mode::Testnet)};  // the last repeats
  bool wallet = true;
  std::expected<quillmarch::market_data::MarketRows, std::string> rows = quillmarch::market_data::MarketRows{btc_row()};
  bool rows_closed = false;
  Click click = Click::Approve;
  std::string decline_reason = "too risky";
  // Has three states: a value, an error, or empty, which means the recheck is never answered.
  std::optional<std::expected<hl_common::types::MetaAndAssetCtxs, std::string>> meta_answer = meta("100");
  // Empty means the placement channel closes without a result, which is not the same as a result
  // that holds an error.
  std::optional<oe::PlaceResult> placed = oe::PlaceResult(oe::OrderOutcome{oe::OrderOutcome::Resting{77}});
  bool place_blocks = false;
  bool with_claim = false;
  std::optional<cr::CredentialAuthorityError::Kind> authority_refuses;
  std::optional<std::uint64_t> lease_expiry;
};

// Builds the broker, the executor and the audit sink for one run and answers the approval card
// from its own thread. m guards shown, kept and release_place, which the test, the card thread and
// a blocked placement share.
struct Harness {
  ag::Gate gate;
  testkit::TempDir dir;
  quillmarch::ai_proposal_audit::AuditSlot proposals{dir / "ai_proposal_audit.db"};
  std::atomic<int> place_calls{0};
  std::atomic<int> meta_calls{0};
  std::mutex m;
  std::condition_variable cv;
  bool release_place = false;
  std::optional<mh::HostApprovalRequest> shown;  // the last request the card showed
  std::shared_ptr<q::TradeProposalBroker> broker;
  std::shared_ptr<mh::QuillmarchTradeExecutor> executor;
  std::shared_ptr<mh::QuillmarchProposalAudit> sink;
  std::thread card;
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  oe::Executor* live = nullptr;  // placements through real order execution when set

  // The order matters. A blocked placement is released first so the executor can finish; then
  // broker and executor go, which closes the request channel and ends the card thread's loop.
  // Joining before that would wait for a loop still blocked in recv.
  ~Harness() {
    {
      std::lock_guard g(m);
      release_place = true;
    }
    cv.notify_all();
    broker.reset();
    executor.reset();
    if (card.joinable()) card.join();
  }

  // The callables copy what they need from the script, so a temporary Script may be passed. They
  // point into the harness, however, which must outlive the executor.
  mh::ExecutionServices services(const Script& s) {
    mh::ExecutionServices sv;
    sv.gate = &gate;
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    // With {Testnet, Off} the first read gets Testnet and every later one Off. The counter is
    // behind a shared_ptr so that copies of this function go on counting together.
    sv.gate_config = [configs = s.configs, calls] {
      const std::size_t i = calls->fetch_add(1);
      return configs[std::min(i, configs.size() - 1)];
    };
    sv.has_wallet = [w = s.wallet] { return w; };
    sv.fetch_perps = [rows = s.rows, closed = s.rows_closed](hl_common::Network) {
      auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
      // When closed is set, tx is destroyed unsent and the receiver sees a stopped worker instead
      // of a failed fetch.
      if (!closed) (void)std::move(tx).send(rows);
      return std::move(rx);
    };
    sv.meta_and_ctxs = [this, answer = s.meta_answer](hl_common::Network, mh::MetaDone done) -> mh::Keep {
      ++meta_calls;
      // Answers within the call itself. Without an answer done is never called, and the run ends
      // through the 200 ms recheck_limit below.
      if (answer) done(*answer);
      return nullptr;
    };
    // Passes the order on to real order execution, so the script's placed and place_blocks have no
    // effect on this path.
    if (live != nullptr) {
      sv.place_order = [this](hl_common::Network n, quillmarch::order_gate::OrderDraft d, std::string_view source,
                              std::optional<oe::OrderAuditCorrelation> c) {
        ++place_calls;
        return live->place_order_with_correlation(n, std::move(d), source, std::move(c));
      };
      sv.recheck_limit = 200ms;
      sv.poll = 5ms;
      return sv;
    }
    sv.place_order = [this, placed = s.placed, blocks = s.place_blocks](
                         hl_common::Network, quillmarch::order_gate::OrderDraft, std::string_view source,
                         std::optional<oe::OrderAuditCorrelation> c) {
      // Counted before any blocking, so a test that sees 1 here knows the placement has begun.
      ++place_calls;
      EXPECT_EQ(source, "mcp_proposed_human_approved");
      EXPECT_TRUE(c.has_value());
      if (blocks) {
        std::unique_lock g(m);
        // Holds the placement until the test or the destructor sets release_place. The predicate
        // covers a release that comes before the wait.
        cv.wait(g, [&] { return release_place; });
      }
      auto [tx, rx] = channel::oneshot<oe::PlaceResult>();
      if (placed) (void)std::move(tx).send(*placed);
      return std::move(rx);
    };
    sv.recheck_limit = 200ms;
    sv.poll = 5ms;
    return sv;
  }

  // Proposes and answers the card as scripted; the proposal as the broker returned it.
  std::expected<q::OrderProposal, q::QuillmarchProviderError> propose(const Script& s,
                                                                      q::ProposeOrderInput in = order()) {
    auto [tx, rx] = channel::unbounded<mh::HostApprovalRequest>();
    authority->refuse = s.authority_refuses;
    authority->expires_at_ms = s.lease_expiry;
    executor = std::make_shared<mh::QuillmarchTradeExecutor>(std::move(tx), authority, services(s));
    sink = std::make_shared<mh::QuillmarchProposalAudit>(
        false, [] { return true; }, &proposals);
    q::TradeProposalBrokerOptions options;
    // Runs posted work at once on the posting thread, so the harness needs no event loop.
    options.post = [](std::function<void()> f) { f(); };
    broker = std::make_shared<q::TradeProposalBroker>(q::TradeProposalBroker::with_audit(executor, sink, options));
    card = std::thread([this, rx = std::move(rx), click = s.click, reason = s.decline_reason]() mutable {
      // Ends when the sending side is gone, which is why the destructor drops the executor before
      // it joins.
      while (auto req = rx.recv()) {
        {
          std::lock_guard g(m);
          shown = *req;
          shown->responder.reset();  // only the card's own copy may keep the decision open
        }
        // Read right before resolving, because a decision made with an old generation is ignored.
        const auto gen = req->responder->generation();
        switch (click) {
          case Click::Approve: req->responder->resolve(gen, mh::HostApprovalDecision::approve(false)); break;
          case Click::ApproveConfirmed: req->responder->resolve(gen, mh::HostApprovalDecision::approve(true)); break;
          case Click::Decline: req->responder->resolve(gen, mh::HostApprovalDecision::decline(reason)); break;
          case Click::DeclineBlank: req->responder->resolve(gen, mh::HostApprovalDecision::decline("  ")); break;
          case Click::Drop: break;  // the request goes without a decision
          case Click::Ignore: {
            std::lock_guard g(m);
            // Moving the request into kept keeps its responder alive; left in the loop it would be
            // destroyed and count as a dropped request.
            kept.push_back(std::move(*req));
            break;
          }
        }
      }
    });
    q::TradeProposalIdentity id{"principal-1", "cred-1", std::nullopt};
    // Only the credential rows carry a claim; the others propose with an identity that has no
    // authority to check.
    if (s.with_claim) id.authority = cr::CredentialAuthorityClaim{"cred-1", "principal-1", 1, 1};
    return broker->propose_order_for(id, in, mcp::CancellationToken());
  }

  // Polls for about 5 seconds, well past the one-second lifetime of the timeout row. On failure it
  // returns a default proposal, so the caller's checks still run and report.
  q::OrderProposal wait_terminal(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      auto p = broker->get_order_proposal("principal-1", id);
      if (p && p->terminal) return *p;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "proposal did not end";
    return {};
  }

  // Whether the same order is admitted again at once: only while no reservation or recent
  // placement of it is held.
  bool gate_free() {
    // Uses its own Testnet config and not the row's, so the result does not depend on the mode in
    // which the row ended.
    auto again = gate.submit(mh::order_to_draft(order()), "", config(ag::Mode::Testnet), 1.0);
    return again.has_value();
  }

  // The price fits the default mark of 100 exactly, so price checks pass unless a row moves the
  // mark. The notional is 100 × 0.01 = 1. gate_free submits the same order, which is what makes it
  // a repeat.
  static q::ProposeOrderInput order() {
    q::ProposeOrderInput in;
    in.coin = "BTC";
    in.side = q::OrderSide::Buy;
    in.price = "100";
    in.size = "0.01";
    in.reason = "test";
    return in;
  }

  std::vector<mh::HostApprovalRequest> kept;
};

// One way through the execution path and how it must end. Both tests of ExecutionPaths run over
// these rows.
struct ExecRow {
  const char* what;
  Script script;
  State state;
  std::string message;
  // Whether the run reaches place_order, not whether an order went out: the "not sent" row has
  // true here, since the failure comes from the placement itself.
  bool sent;
};

// A default Script runs through to a resting order, so each row changes only what leads to its own
// exit. The refusals come in roughly the order of the checks, followed by the placement outcomes.
// A new row is picked up by both tests.
std::vector<ExecRow> exec_rows() {
  using K = cr::CredentialAuthorityError::Kind;
  std::vector<ExecRow> t;
  auto add = [&](const char* what, auto edit, State st, std::string msg, bool sent) {
    Script s;
    edit(s);
    t.push_back({what, s, st, std::move(msg), sent});
  };
  add(
      "mode off at preflight", [](Script& s) { s.configs = {config(ag::Mode::Off)}; }, State::GateRejected,
      "AI/MCP trading is disabled in Quillmarch", false);
  add(
      "no wallet at preflight", [](Script& s) { s.wallet = false; }, State::GateRejected,
      "未配置交易钱包（账户面板导入 agent 私钥）", false);
  add(
      "mode off by execution",
      [](Script& s) {
        // The first read is the preflight and the second the start of execution, so the proposal
        // is accepted and then refused before a card is needed.
        s.configs = {config(ag::Mode::Testnet), config(ag::Mode::Off)};
      },
      State::GateRejected, "AI/MCP trading is disabled in Quillmarch", false);
  add(
      "universe fails", [](Script& s) { s.rows = std::unexpected(std::string("boom")); }, State::GateRejected,
      "market universe unavailable: boom", false);
  add(
      "universe worker stops", [](Script& s) { s.rows_closed = true; }, State::GateRejected,
      "market universe worker stopped", false);
  add(
      "unknown coin", [](Script& s) { s.rows = quillmarch::market_data::MarketRows{}; }, State::GateRejected,
      "未知或已下架资产", false);
  // The order's price of 100 against a mark of 89 differs by 11 / 89 = 12.4%, above the 10% limit.
  add(
      "price far from mark", [](Script& s) { s.rows = quillmarch::market_data::MarketRows{btc_row(89)}; },
      State::GateRejected, "偏离过大（AI 单更严，上限 10.0%，实际 12.4%）", false);
  add(
      "declined with reason", [](Script& s) { s.click = Click::Decline; }, State::Declined, "too risky", false);
  add(
      "declined blank", [](Script& s) { s.click = Click::DeclineBlank; }, State::Declined, "declined in Quillmarch",
      false);
  add(
      "request dropped without decision", [](Script& s) { s.click = Click::Drop; }, State::Declined,
      "approval overlay closed without a decision", false);
  add(
      "no decision in time",
      [](Script& s) {
        // The card holds the request without deciding, so the one-second lifetime is what ends the
        // wait.
        s.click = Click::Ignore;
        s.configs = {config(ag::Mode::Testnet, 1)};
      },
      State::TimedOut, "proposal approval timed out", false);
  add(
      "mode off after approval",
      [](Script& s) {
        // The third read comes after the approval. Only the last entry is Off, so the card is
        // shown and approved and the refusal must come from the check behind it.
        s.configs = {config(ag::Mode::Testnet), config(ag::Mode::Testnet), config(ag::Mode::Off)};
      },
      State::GateRejected, "trading was disabled before approval", false);
  // The default click approves without the confirmation flag. "mainnet confirmed" below differs
  // only in that flag and goes through.
  add(
      "mainnet with one click", [](Script& s) { s.configs = {config(ag::Mode::Mainnet)}; }, State::GateRejected,
      "mainnet proposals require Quillmarch's second-click confirmation", false);
  add(
      "recheck times out", [](Script& s) { s.meta_answer.reset(); }, State::GateRejected,
      "authoritative market recheck timed out", false);
  add(
      "recheck fails", [](Script& s) { s.meta_answer = std::unexpected(std::string("HTTP 500")); }, State::GateRejected,
      "authoritative market recheck failed: HTTP 500", false);
  add(
      "delisted at recheck", [](Script& s) { s.meta_answer = meta("100", true); }, State::GateRejected,
      "未知或已下架资产", false);
  // The first check passes against the default mark of 100; only the recheck sees 120. The
  // distance is 20 / 120 = 16.7%, so an approval does not carry an order past a mark that has
  // moved since.
  add(
      "mark moved at recheck", [](Script& s) { s.meta_answer = meta("120"); }, State::GateRejected,
      "偏离过大（AI 单更严，上限 10.0%，实际 16.7%）", false);
  // A mark that is not a number must count as no mark at all, because comparisons with NaN are
  // false and a plain distance check could let it through.
  add(
      "no mark at recheck", [](Script& s) { s.meta_answer = meta("nan"); }, State::GateRejected,
      "无标记价，AI 单暂不可下（fail-closed）", false);
  add(
      "credential revoked",
      [&](Script& s) {
        s.with_claim = true;
        s.authority_refuses = K::Revoked;
      },
      State::Revoked, "credential authority changed before approval; order was not executed", false);
  // An unreadable store also stops the order but ends as GateRejected, since nothing shows that
  // the credential was revoked.
  add(
      "credential store unreadable",
      [&](Script& s) {
        s.with_claim = true;
        s.authority_refuses = K::RegistryUnavailable;
      },
      State::GateRejected, "credential authority is unavailable; order was not executed", false);
  add(
      "lease lapsed at the barrier",
      [&](Script& s) {
        // Here the authority grants a lease, but its expiry lies before the fake clock's fixed
        // time, so the refusal comes from the later check at the commit barrier.
        s.with_claim = true;
        s.lease_expiry = 1'600'000'000'000;
      },
      State::Revoked, "credential expired before execution commit; order was not executed", false);
  add(
      "resting", [](Script&) {}, State::Submitted, "order accepted and resting", true);
  add(
      "mainnet confirmed",
      [](Script& s) {
        s.configs = {config(ag::Mode::Mainnet)};
        s.click = Click::ApproveConfirmed;
      },
      State::Submitted, "order accepted and resting", true);
  // The exchange's refusal is a definite answer, so the end is Failed and not OutcomeUnknown.
  add(
      "exchange refuses",
      [](Script& s) { s.placed = oe::PlaceResult(oe::OrderOutcome{oe::OrderOutcome::Error{"Insufficient margin"}}); },
      State::Failed, "Insufficient margin", true);
  // The failure kind says NotSent in each of these, yet the text tells of a send that may have
  // reached the exchange. The text must win, or an order that may be live would be reported as
  // failed.
  for (const char* marker : {"发送失败: x", "request send failed", "timed out after send",
                             "canonical order audit response after send write failed: disk"})
    add(
        "outcome unknown marker",
        [marker](Script& s) {
          s.placed = oe::PlaceResult(std::unexpected(oe::ExecError{marker, oe::FailureKind::NotSent}));
        },
        State::OutcomeUnknown, marker, true);
  add(
      "not sent",
      [](Script& s) {
        s.placed = oe::PlaceResult(std::unexpected(oe::ExecError{"签名失败", oe::FailureKind::NotSent}));
      },
      State::Failed, "签名失败", true);
  // The reverse of the marker rows: the text gives no hint, and the kind alone is enough for
  // OutcomeUnknown.
  add(
      "outcome kind unknown without marker",
      [](Script& s) {
        s.placed = oe::PlaceResult(std::unexpected(oe::ExecError{"HTTP 502", oe::FailureKind::OutcomeUnknown}));
      },
      State::OutcomeUnknown, "HTTP 502", true);
  // The channel closes after place_order was called, so the order may have gone out and the end
  // must not claim a plain failure.
  add(
      "executor stops", [](Script& s) { s.placed.reset(); }, State::OutcomeUnknown,
      "order executor stopped before returning an authoritative outcome", true);
  return t;
}

// Order execution over a loopback exchange whose /exchange looks, as each order arrives, for
// the order's audit request row.
struct LoopbackExchange {
  testkit::HttpServer server;
  testkit::TempDir dir;
  keychain::MemoryKeychain keys;
  quillmarch::wallet::Wallet wallet{keys};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  std::unique_ptr<oe::Executor> executor;
  std::atomic<int> posts{0};
  std::atomic<int> posts_with_audit_row{0};

  LoopbackExchange() {
    server.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target == "/info")
        return testkit::HttpReply::json(
            R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},[{"dayNtlVlm":"0","funding":"0",)"
            R"("impactPxs":null,"markPx":"100","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,)"
            R"("prevDayPx":"1"}]])");
      if (r.target != "/exchange") return std::nullopt;
      // Every order post is counted, with or without its audit row, so the test can compare the
      // two counters.
      ++posts;
      // A second, read-only connection sees only committed rows, so a match shows that the request
      // row was on disk before the order arrived here. ok is still NULL because the answer has not
      // been given yet.
      auto db = sqlite::Connection::open(dir / "audit.db", {.read_only = true, .uri = false});
      auto st = db->prepare(
          "SELECT count(*) FROM order_audit WHERE source = 'mcp_proposed_human_approved' AND credential_id = "
          "'cred-1' AND proposal_id IS NOT NULL AND ok IS NULL");
      if (st && *st->step() && st->column_int64(0) == 1) ++posts_with_audit_row;
      return testkit::HttpReply::json(
          R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})");
    });
    // Both networks point to the loopback server, so the mainnet rows stay in-process too.
    for (auto n : {hl_common::Network::Mainnet, hl_common::Network::Testnet})
      hl_common::set_endpoints(n, {server.url(), "ws://127.0.0.1:1/ws"});
    std::string key("0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    (void)wallet.import_key(key);
    oe::Services s;
    s.wallet = &wallet;
    s.audit = &audit;
    s.trading_address = [] { return std::optional<std::string>(); };
    s.builder_address = [] { return std::optional<std::string>(); };
    executor = std::make_unique<oe::Executor>(s);
  }
  // The endpoints are set through free functions and outlast this object, so they are put back for
  // the tests that follow.
  ~LoopbackExchange() { hl_common::reset_endpoints(); }
};

TEST(ExecutionPaths, NoStepSkippedReachesTheLoopbackExchange) {
  log_sink::set_sink([](log_sink::Level, std::string_view, std::string_view) {});
  for (const auto& row : exec_rows()) {
    // The scripted placement outcomes are order execution's own business.
    const auto& placed = row.script.placed;
    // With real order execution the server always answers with a resting order, so of the rows
    // that send only those expecting just that can hold here.
    if (row.sent && !(placed && *placed && std::holds_alternative<oe::OrderOutcome::Resting>((*placed)->value)))
      continue;
    if (row.state == State::TimedOut) continue;  // the same refusal as a decline, one second slower
    SCOPED_TRACE(row.what);
    LoopbackExchange exchange;
    // Declared after the exchange and so destroyed before it: the harness stops its executor while
    // the order execution behind live still exists.
    Harness run;
    run.live = exchange.executor.get();
    auto p = run.propose(row.script);
    ASSERT_TRUE(p) << p.error().message;
    // An early refusal can come back already ended, and then there is nothing to wait for.
    const auto end = p->terminal ? *p : run.wait_terminal(p->proposal_id);
    EXPECT_EQ(end.state, row.state) << end.status_message.value_or("");
    EXPECT_EQ(exchange.posts.load(), row.sent ? 1 : 0);
    // Holds for the refused rows as 0 = 0, and for a sent order it demands that its audit row came
    // first.
    EXPECT_EQ(exchange.posts_with_audit_row.load(), exchange.posts.load());
  }
  log_sink::set_sink({});
}

TEST(ExecutionPaths, EveryExitEndsWithItsStateTextAndReleasesTheReservation) {
  for (const auto& row : exec_rows()) {
    SCOPED_TRACE(row.what);
    Harness run;
    auto p = run.propose(row.script);
    ASSERT_TRUE(p) << p.error().message;
    const auto end = p->terminal ? *p : run.wait_terminal(p->proposal_id);
    EXPECT_EQ(end.state, row.state) << q::to_json_text(end.state) << " " << end.status_message.value_or("");
    EXPECT_EQ(end.status_message.value_or(""), row.message);
    EXPECT_EQ(run.place_calls.load(), row.sent ? 1 : 0);
    // A submitted order's fingerprint stays for the duplicate window; any other end frees it
    // (the broker may record an end of its own just before the execution lets go).
    bool freed = run.gate_free();
    // Gives the execution up to about a second to let go. Submitted rows skip the wait, since
    // their fingerprint is meant to stay held.
    for (int i = 0; i < 200 && !freed && row.state != State::Submitted; ++i) {
      std::this_thread::sleep_for(5ms);
      freed = run.gate_free();
    }
    EXPECT_EQ(freed, row.state != State::Submitted);
  }
}

TEST(Execution, FilledOrderCarriesSizeAndPriceButNoOrderId) {
  Harness h;
  Script s;
  s.placed = oe::PlaceResult(oe::OrderOutcome{oe::OrderOutcome::Filled{"0.01", "99.5"}});
  auto p = h.propose(s);
  ASSERT_TRUE(p);
  const auto end = h.wait_terminal(p->proposal_id);
  EXPECT_EQ(end.state, State::Submitted);
  EXPECT_EQ(end.status_message, "order accepted and filled");
  EXPECT_EQ(end.filled_size, "0.01");
  EXPECT_EQ(end.average_price, "99.5");
  EXPECT_FALSE(end.order_id);
}

TEST(Execution, CardShowsTheOrderWithNotionalAndNetwork) {
  Harness h;
  Script s;
  s.configs = {config(ag::Mode::Mainnet)};
  s.click = Click::ApproveConfirmed;
  auto p = h.propose(s);
  ASSERT_TRUE(p);
  (void)h.wait_terminal(p->proposal_id);
  std::lock_guard g(h.m);
  ASSERT_TRUE(h.shown);
  EXPECT_EQ(h.shown->proposal_id, p->proposal_id);
  // The price of 100 times the size of 0.01, printed without decimals.
  EXPECT_EQ(h.shown->notional, "1");
  EXPECT_TRUE(h.shown->mainnet);
  EXPECT_FALSE(h.shown->similar_recent);
}

TEST(Execution, SimilarRepeatIsFlaggedOnTheCardWhenTheOwnerHoldsAnEntry) {
  Harness h;
  // A placed order of the same fingerprint, then an owner entry for the principal.
  auto first = h.gate.submit(mh::order_to_draft(Harness::order()), "", config(ag::Mode::Testnet), 1.0);
  ASSERT_TRUE(first);
  // Marking it placed makes the fingerprint a recent placement, which by itself would have the
  // gate refuse the same order.
  h.gate.mark_placed(first->ticket.reservation_id);
  // The key is the prefix "mcp-principal:" and the principal id used by propose. With an entry for
  // this owner the repeat is let through and flagged on the card.
  h.gate.insert_owner_entry_for_testing("mcp-principal:principal-1");
  Script s;
  auto p = h.propose(s);
  ASSERT_TRUE(p);
  const auto end = h.wait_terminal(p->proposal_id);
  EXPECT_EQ(end.state, State::Submitted);
  std::lock_guard g(h.m);
  ASSERT_TRUE(h.shown);
  EXPECT_TRUE(h.shown->similar_recent);
}

TEST(Execution, CancelWhileWaitingEndsCancelledAndAfterTheBarrierIsRefused) {
  Harness h;
  Script waiting;
  waiting.click = Click::Ignore;
  auto p = h.propose(waiting);
  ASSERT_TRUE(p);
  for (int i = 0; i < 400 && !h.shown; ++i) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard g(h.m);
    if (h.shown) break;
  }
  // No reason is given, so the broker's own text appears as the status message.
  auto c = h.broker->cancel_order_proposal("principal-1", p->proposal_id, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->proposal.state, State::Cancelled);
  EXPECT_EQ(c->proposal.status_message, "cancelled by requesting principal");
  {
    std::lock_guard g(h.m);
    ASSERT_FALSE(h.kept.empty());
    EXPECT_TRUE(h.kept.back().cancel_token.is_tripped());  // the card drops it at its next look
  }
  // The broker records the cancellation before the execution has let go, so the reservation may
  // take a moment to be freed. Checking the placement count after this wait also covers an
  // execution that was still running.
  for (int i = 0; i < 400 && !h.gate_free(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.place_calls.load(), 0);
}

TEST(Execution, CancelAfterTheBarrierIsRefused) {
  Harness h;
  Script s;
  s.place_blocks = true;
  auto p = h.propose(s);
  ASSERT_TRUE(p);
  // Once place_order has been entered the commit barrier is behind the proposal, and the blocked
  // placement keeps it there while the cancel is tried.
  for (int i = 0; i < 400 && h.place_calls.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  auto c = h.broker->cancel_order_proposal("principal-1", p->proposal_id, std::string("stop"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, q::QuillmarchProviderErrorKind::NotCancellable);
  EXPECT_EQ(c.error().message, "order proposal crossed the execution commit barrier");
  {
    std::lock_guard g(h.m);
    h.release_place = true;
  }
  h.cv.notify_all();
  // The refused cancel must leave no trace: the order still ends as the placement reports it.
  EXPECT_EQ(h.wait_terminal(p->proposal_id).state, State::Submitted);
}

TEST(Execution, UnhealthyOrderAuditRefusesEveryProposalAndClosesTheLatch) {
  Harness h;
  auto [tx, rx] = channel::unbounded<mh::HostApprovalRequest>();
  auto executor = std::make_shared<mh::QuillmarchTradeExecutor>(std::move(tx), h.authority, h.services(Script{}));
  bool healthy = false;
  // The check reads healthy by reference, so changing the variable in the loop reaches the sink.
  h.sink = std::make_shared<mh::QuillmarchProposalAudit>(
      false, [&] { return healthy; }, &h.proposals);
  q::TradeProposalBrokerOptions options;
  options.log = [](const std::string&) {};
  h.broker = std::make_shared<q::TradeProposalBroker>(q::TradeProposalBroker::with_audit(executor, h.sink, options));
  const q::TradeProposalIdentity id{"principal-1", "cred-1", std::nullopt};
  for (int i = 0; i < 2; ++i) {
    auto p = h.broker->propose_order_for(id, Harness::order(), mcp::CancellationToken());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, q::QuillmarchProviderErrorKind::Unavailable);
    EXPECT_EQ(p.error().message, "proposal audit is unavailable; proposal was not accepted");
    healthy = true;  // the latch stays closed although the order audit recovers
  }
  EXPECT_TRUE(h.sink->latch_closed());
  // The receiver stayed in this test with no card thread, so an empty channel shows that neither
  // proposal got as far as asking for approval.
  EXPECT_FALSE(rx.try_recv());
}

TEST(Execution, ShutdownEndsWaitingProposalsAndRefusesNewOnes) {
  Harness h;
  Script s;
  s.click = Click::Ignore;
  auto p = h.propose(s);
  ASSERT_TRUE(p);
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard g(h.m);
      if (h.shown) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(h.executor->shutdown(2s));
  const auto end = h.wait_terminal(p->proposal_id);
  EXPECT_EQ(end.state, State::Cancelled);
  EXPECT_EQ(end.status_message, "proposal was cancelled before approval");
  // Asked once and without a retry loop: when shutdown has returned, the reservation must already
  // be free.
  EXPECT_TRUE(h.gate_free());
  EXPECT_EQ(h.place_calls.load(), 0);
}

// Fixes the return values of resolve: 0 for a generation that is not current, the new generation 2
// for a decision that was delivered, and the unchanged 1 below when the current generation is used
// but nothing can be delivered any more.
TEST(ApprovalResponder, GenerationMakesStaleAndRepeatedDecisionsHarmless) {
  auto [tx, rx] = channel::oneshot<mh::HostApprovalDecision>();
  auto r = mh::HostApprovalResponder::make(std::move(tx));
  EXPECT_EQ(r->generation(), 1u);
  EXPECT_EQ(r->resolve(0, mh::HostApprovalDecision::approve(false)), 0);  // stale view
  EXPECT_EQ(r->resolve(1, mh::HostApprovalDecision::decline("no")), 2);
  EXPECT_EQ(r->generation(), 2u);
  EXPECT_EQ(r->resolve(1, mh::HostApprovalDecision::approve(false)), 0);
  EXPECT_EQ(r->resolve(2, mh::HostApprovalDecision::approve(false)), 1);  // already resolved
  // The first decision is the one delivered; neither later approval replaced it.
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reason, "no");

  auto [tx2, rx2] = channel::oneshot<mh::HostApprovalDecision>();
  auto gone = mh::HostApprovalResponder::make(std::move(tx2));
  // Closed before the decision, as when the waiting side has already given up.
  rx2.close();
  EXPECT_EQ(gone->resolve(1, mh::HostApprovalDecision::approve(false)), 1);  // nobody waits
}

}  // namespace
