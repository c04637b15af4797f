/*
 * Drives QuillmarchModule from a tool call to its JSON envelope, with fake hosts in place of the
 * application. A call's arguments and principal are checked first, then the host is asked, and its
 * reply, error or exception becomes the envelope. FakeHost answers at once and records what it was
 * asked, so tests can tell a refusal by the module from an answer by the host. WaitingHost holds
 * its reply until the request is cancelled, which covers the asynchronous path.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch;
using vorn_mcp::access::ClientPrincipal;
using vorn_mcp::access::ScopeSet;
using vorn_mcp::access::ToolAccess;
using vorn_mcp::access::Toolset;
using vorn_mcp::provider::ToolCallContext;
using ModuleKind = QuillmarchProviderErrorKind;

std::string module_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A host that records what reached it and answers with what the test set.
class FakeHost final : public QuillmarchProvider {
 public:
  // Counts calls that reached answer(), including those that then fail or throw.
  int calls = 0;
  std::string last;  // what the host was asked, compactly
  // Stays in force for later calls until a test replaces or clears it, and applies to whichever
  // method is called.
  std::optional<QuillmarchProviderError> error;
  bool throw_on_call = false;
  PositionsSnapshot positions;

  // Counting comes first so that a throwing call is still counted. The throw comes before either
  // reply, so in that case the module gets an exception and no reply. Otherwise reply runs exactly
  // once, before the host method returns.
  template <class T>
  void answer(HostReply<T>& reply, T value) {
    ++calls;
    if (throw_on_call) throw std::runtime_error("host broke");
    if (error)
      reply(std::unexpected(*error));
    else
      reply(std::move(value));
  }

  // The request is recorded before answer() runs, so it is kept even when the call ends in an
  // error or a throw. The token is ignored here because the reply is immediate.
  void get_market_snapshot(GetMarketSnapshotInput in, mcp::CancellationToken, HostReply<MarketSnapshot> r) override {
    last = "snapshot " + in.coin;
    MarketSnapshot m;
    m.coin = in.coin;
    answer(r, m);
  }
  // The text includes interval and limit so that tests can see the defaults filled in for a call
  // that names just a coin.
  void get_klines(GetKlinesInput in, mcp::CancellationToken, HostReply<KlinesSnapshot> r) override {
    last = "klines " + in.coin + " " + in.interval + " " + std::to_string(in.limit);
    answer(r, KlinesSnapshot{1, in.coin, in.interval, 0, {}});
  }
  void get_orderbook(GetOrderbookInput in, mcp::CancellationToken, HostReply<OrderbookSnapshot> r) override {
    last = "book " + in.coin + " " + std::to_string(in.depth);
    answer(r, OrderbookSnapshot{1, in.coin, in.depth, {}, {}});
  }
  void get_positions(mcp::CancellationToken, HostReply<PositionsSnapshot> r) override {
    last = "positions";
    answer(r, positions);
  }
  void get_workspace_context(std::string principal, mcp::CancellationToken, HostReply<WorkspaceContext> r) override {
    last = "workspace " + principal;
    answer(r, WorkspaceContext{});
  }
  // Both identity parts are recorded, so a mix-up of principal and credential would show. The
  // price is recorded as the string received, which reveals any rewriting on the way.
  void propose_order(TradeProposalIdentity id, ProposeOrderInput in, mcp::CancellationToken,
                     HostReply<OrderProposal> r) override {
    last = "propose " + id.principal_id + " " + id.credential_id + " " + in.coin + " " + in.price;
    answer(r, OrderProposal::pending(module_repeat("0", 32), in, 5));
  }
  void get_order_proposal(std::string principal, std::string id, mcp::CancellationToken,
                          HostReply<OrderProposal> r) override {
    last = "get " + principal + " " + id;
    answer(r, OrderProposal::pending(id, {}, 5));
  }
  // A missing reason is recorded as "-", which keeps it distinct from an empty one.
  void cancel_order_proposal(std::string principal, std::string id, std::optional<std::string> reason,
                             mcp::CancellationToken, HostReply<CancelOrderProposalResult> r) override {
    last = "cancel " + principal + " " + id + " " + reason.value_or("-");
    answer(r, CancelOrderProposalResult{true, OrderProposal::pending(id, {}, 5)});
  }
};

// Only the id varies; the credential is fixed at "cred-1", which is why that text appears in the
// expected proposal record. All four scopes are granted, so no test here depends on a missing one.
ClientPrincipal principal(std::string id) {
  return ClientPrincipal(std::move(id), "cred-1", "loopback-bearer", "label", Toolset::FullSafe,
                         ScopeSet({"market:read", "account:read", "ui:agent-workspace", "trade:propose"}), 1, 1,
                         std::nullopt, false);
}

// The host is shared with the module, so a test can change its error, throw flag or positions
// after the module is built. It must stay declared before module, since members are initialized in
// declaration order and module is built from it.
struct Harness {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  QuillmarchModule module{host};

  // The result text of one call (the envelope), run to completion.
  std::string call(std::string_view tool, std::optional<std::string_view> args, std::string who = "alice") {
    std::optional<json_io::JsonValue> a;
    if (args) a = json_io::JsonValue(json_io::parse_value(*args).value());
    std::optional<mcp::CallToolResult> result;
    int runs = 0;
    // The callback writes to locals by reference, so the reply must arrive before this function
    // returns. FakeHost guarantees that by replying inside the call; a host that replies later
    // needs its own setup, as in the cancellation test.
    module.call(tool, std::move(a), ToolCallContext{principal(std::move(who)), mcp::CancellationToken()},
                [&](mcp::CallToolResult r) {
                  ++runs;
                  result = std::move(r);
                });
    // Catches a lost reply as well as a doubled one, for example an error sent after the host has
    // already answered.
    EXPECT_EQ(runs, 1);
    return result ? result->text_content.at(0) : "";
  }
};

// The message is pasted in without JSON escaping, so it must not contain quotes, backslashes or
// control characters. The last argument is raw JSON: "1500" becomes a number and the default
// becomes null.
std::string failure(const char* code, const std::string& message, bool retryable, const char* after = "null") {
  return std::string(R"({"ok":false,"data":null,"error":{"code":")") + code + R"(","message":")" + message +
         R"(","retryable":)" + (retryable ? "true" : "false") + R"(,"retry_after_ms":)" + after + "}}";
}

TEST(QuillmarchModule, CatalogueInOrderWithHintsAndAccess) {
  Harness h;
  struct Row {
    const char* name;
    const char* title;
    bool read_only, destructive, idempotent, open_world;
    ToolAccess access;
  };
  // Rows are matched to tools by position, so reordering the catalogue fails here even if its
  // content is unchanged.
  const Row rows[] = {
      {"quillmarch_get_market_snapshot", "Quillmarch Market Snapshot", true, false, true, true, ToolAccess::MarketRead},
      {"quillmarch_get_klines", "Quillmarch Candles", true, false, true, true, ToolAccess::MarketRead},
      {"quillmarch_get_orderbook", "Quillmarch Order Book", true, false, true, true, ToolAccess::MarketRead},
      {"quillmarch_get_positions", "Quillmarch Positions", true, false, true, true, ToolAccess::AccountRead},
      {"quillmarch_get_workspace_context", "Quillmarch Workspace Context", true, false, true, false,
       ToolAccess::UiRead},
      {"quillmarch_propose_order", "Propose Quillmarch Order", false, true, false, true, ToolAccess::TradePropose},
      {"quillmarch_get_order_proposal", "Get Quillmarch Order Proposal", true, false, true, false,
       ToolAccess::TradePropose},
      {"quillmarch_cancel_order_proposal", "Cancel Quillmarch Order Proposal", false, false, true, false,
       ToolAccess::TradePropose},
  };
  const auto tools = h.module.tools();
  // Has to stop the test on a mismatch, since the loop below indexes rows by the number of tools.
  ASSERT_EQ(tools.size(), std::size(rows));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& t = tools[i];
    const auto& r = rows[i];
    EXPECT_EQ(t.tool.name, r.name);
    EXPECT_EQ(t.tool.title, r.title);
    ASSERT_TRUE(t.tool.annotations);
    // The title belongs to the tool itself; the annotations must leave theirs unset.
    EXPECT_FALSE(t.tool.annotations->title);
    EXPECT_EQ(t.tool.annotations->read_only_hint, r.read_only) << r.name;
    EXPECT_EQ(t.tool.annotations->destructive_hint, r.destructive) << r.name;
    EXPECT_EQ(t.tool.annotations->idempotent_hint, r.idempotent) << r.name;
    EXPECT_EQ(t.tool.annotations->open_world_hint, r.open_world) << r.name;
    // Read-only and idempotent are stated twice, in the client hints and in the policy. Both are
    // held to the same row so the two cannot drift apart.
    EXPECT_EQ(t.policy.read_only, r.read_only);
    EXPECT_EQ(t.policy.idempotent, r.idempotent);
    EXPECT_EQ(t.policy.access, r.access) << r.name;
    ASSERT_TRUE(t.tool.input_schema && t.tool.output_schema) << r.name;
    EXPECT_EQ(t.tool.output_schema->get().at("title"), "QuillmarchToolOutput");
  }
  // Index 5 is the propose tool and index 3 the positions tool, as fixed by the table above.
  EXPECT_EQ(tools[5].tool.description,
            "Create an asynchronous order-proposal ticket for Quillmarch's local human approval flow. This call cannot "
            "approve an order and never waits for the operator's decision.");
  EXPECT_EQ(tools[3].tool.input_schema->get().at("title"), "EmptyInput");
  // The gateway accepts the catalogue as it is.
  const auto registry = vorn_mcp::provider::ProviderRegistry::build({std::make_shared<QuillmarchModule>(h.host)});
  ASSERT_TRUE(registry) << registry.error().display();
  EXPECT_EQ((*registry)->tools().size(), 8u);
}

TEST(QuillmarchModule, ChecksRefuseBeforeTheHostIsAsked) {
  Harness h;
  const std::string ws = "coin must not contain whitespace or control characters";
  const std::string id = module_repeat("a", 32);
  struct Case {
    const char* tool;
    std::optional<std::string> args;
    std::string who;
    std::string message;  // "" when only the prefix is fixed
    const char* code;
  };
  // The rows also fix the order of checks. For the proposal lookup, {"id":1} with an empty
  // principal reports the arguments, while a well-formed "xyz" with a bad principal reports
  // INTERNAL, so the principal is judged before the id's format. Tool names are case-sensitive,
  // and an unknown one shares the code of a missing proposal.
  const Case cases[] = {
      {"QUILLMARCH_GET_KLINES", R"({"coin":"BTC"})", "alice", "Quillmarch tool was not found", "PROPOSAL_NOT_FOUND"},
      {"quillmarch_get_market_snapshot", std::nullopt, "alice", "", "INVALID_ARGUMENT"},
      {"quillmarch_get_market_snapshot", R"({"coin":" BTC"})", "alice", ws, "INVALID_ARGUMENT"},
      {"quillmarch_get_klines", R"({"coin":"BTC","limit":501})", "alice", "limit must be between 1 and 500",
       "INVALID_ARGUMENT"},
      {"quillmarch_get_orderbook", R"({"coin":"BTC","depth":0})", "alice", "depth must be between 1 and 50",
       "INVALID_ARGUMENT"},
      {"quillmarch_get_orderbook", R"({"coin":"BTC","depth":51})", "alice", "depth must be between 1 and 50",
       "INVALID_ARGUMENT"},
      {"quillmarch_get_positions", R"({"account":"x"})", "alice", "", "INVALID_ARGUMENT"},
      {"quillmarch_get_workspace_context", "{}", "", "internal Quillmarch service error", "INTERNAL"},
      {"quillmarch_get_workspace_context", "{}", module_repeat("p", 257), "internal Quillmarch service error",
       "INTERNAL"},
      {"quillmarch_get_workspace_context", "{}", "a\tb", "internal Quillmarch service error", "INTERNAL"},
      // Arguments are read before the principal is judged.
      {"quillmarch_get_order_proposal", R"({"id":1})", "", "", "INVALID_ARGUMENT"},
      {"quillmarch_get_order_proposal", R"({"proposal_id":"xyz"})", "a\xC2\x85", "internal Quillmarch service error",
       "INTERNAL"},
      {"quillmarch_get_order_proposal", R"({"proposal_id":"xyz"})", "alice",
       "proposal_id must be a 32-character hexadecimal identifier", "INVALID_ARGUMENT"},
      {"quillmarch_cancel_order_proposal",
       R"({"proposal_id":")" + id + R"(","reason":")" + module_repeat("r", 257) + "\"}", "alice",
       "reason must contain at most 256 non-control characters", "INVALID_ARGUMENT"},
      {"quillmarch_propose_order", R"({"coin":"BTC","side":"buy","price":"0","size":"1"})", "alice",
       "price must be greater than zero", "INVALID_ARGUMENT"},
      {"quillmarch_propose_order", R"({"coin":"BTC","side":"buy","price":"1","size":"1"})", "",
       "internal Quillmarch service error", "INTERNAL"},
  };
  for (const auto& c : cases) {
    // The view points into the case table, which outlives the call.
    const auto text = h.call(c.tool, c.args ? std::optional<std::string_view>(*c.args) : std::nullopt, c.who);
    const auto v = json_io::parse_value(text).value();
    const auto& err = v.at("error");
    EXPECT_EQ(err.at("code"), c.code) << c.tool << " " << text;
    // With an empty message only the prefix is compared, leaving the detail after "invalid
    // arguments: " free to change.
    if (c.message.empty())
      EXPECT_TRUE(std::string_view(err.at("message").as_string()).starts_with("invalid arguments: ")) << text;
    else
      EXPECT_EQ(err.at("message"), c.message.c_str()) << text;
  }
  // The count covers the whole table, so a single request slipping through in any row fails the
  // test.
  EXPECT_EQ(h.host->calls, 0);
}

TEST(QuillmarchModule, ValidCallsReachTheHostAndAnswerItsRecord) {
  Harness h;
  const std::string id = module_repeat("b", 32);
  struct Case {
    const char* tool;
    std::optional<std::string> args;
    std::string host_saw;
  };
  // The ETH candles row gives just a coin and must reach the host as "15m 200", the defaults. For
  // positions, absent arguments and "{}" mean the same. The price "007.5" must arrive unchanged,
  // not normalized to 7.5. The 256-character principal is the longest one allowed.
  const Case cases[] = {
      {"quillmarch_get_market_snapshot", R"({"coin":"BTC"})", "snapshot BTC"},
      {"quillmarch_get_klines", R"({"coin":"ETH"})", "klines ETH 15m 200"},
      {"quillmarch_get_orderbook", R"({"coin":"ETH","depth":50})", "book ETH 50"},
      {"quillmarch_get_positions", std::nullopt, "positions"},
      {"quillmarch_get_positions", "{}", "positions"},
      {"quillmarch_get_workspace_context", std::nullopt, "workspace " + module_repeat("p", 256)},
      {"quillmarch_propose_order", R"({"coin":"BTC","side":"buy","price":"007.5","size":"1"})",
       "propose alice cred-1 BTC 007.5"},
      {"quillmarch_get_order_proposal", R"({"proposal_id":")" + id + "\"}", "get alice " + id},
      {"quillmarch_cancel_order_proposal", R"({"proposal_id":")" + id + "\"}", "cancel alice " + id + " -"},
      {"quillmarch_cancel_order_proposal", R"({"proposal_id":")" + id + R"(","reason":"late"})",
       "cancel alice " + id + " late"},
  };
  for (const auto& c : cases) {
    const std::string who =
        std::string(c.tool) == "quillmarch_get_workspace_context" ? module_repeat("p", 256) : "alice";
    const auto text = h.call(c.tool, c.args ? std::optional<std::string_view>(*c.args) : std::nullopt, who);
    EXPECT_EQ(h.host->last, c.host_saw);
    // Only the frame is compared here: data must be an object and error must be null. The fields
    // inside are left to the exact comparison after the loop.
    EXPECT_TRUE(text.starts_with(R"({"ok":true,"data":{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(},"error":null})")) << text;
  }
  // The count is 0 although the limit is 3, so it follows the bars returned and not the number
  // requested.
  EXPECT_EQ(h.call("quillmarch_get_klines", R"({"coin":"ETH","interval":"1h","limit":3})"),
            R"({"ok":true,"data":{"schema_version":1,"coin":"ETH","interval":"1h","count":0,"bars":[]},"error":null})");
}

// The host's message and delay pass through untouched, while the code and the retryable flag
// follow from the kind: a limit or an outage may be retried, a conflict may not.
TEST(QuillmarchModule, HostErrorsPassByTheirKind) {
  Harness h;
  const std::string args = R"({"coin":"BTC","side":"sell","price":"1","size":"1"})";
  auto limited = QuillmarchProviderError::make(ModuleKind::RateLimited, "active order proposal limit reached");
  limited.retry_after_ms = 1500;
  h.host->error = limited;
  EXPECT_EQ(h.call("quillmarch_propose_order", args),
            failure("PROPOSAL_LIMIT_REACHED", "active order proposal limit reached", true, "1500"));
  h.host->error = QuillmarchProviderError::make(ModuleKind::Conflict, "busy");
  EXPECT_EQ(h.call("quillmarch_propose_order", args), failure("PROPOSAL_CONFLICT", "busy", false));
  h.host->error = QuillmarchProviderError::unavailable("proposal audit is unavailable; proposal was not accepted");
  EXPECT_EQ(h.call("quillmarch_propose_order", args),
            failure("QUILLMARCH_UNAVAILABLE", "proposal audit is unavailable; proposal was not accepted", true));
}

// The text thrown by the host, "host broke", must not show up in the answer; the client gets the
// generic message. A count of 1 shows that the module does not try the host again.
TEST(QuillmarchModule, ThrowingHostAnswersInternal) {
  Harness h;
  h.host->throw_on_call = true;
  EXPECT_EQ(h.call("quillmarch_get_market_snapshot", R"({"coin":"BTC"})"),
            failure("INTERNAL", "internal Quillmarch service error", false));
  EXPECT_EQ(h.host->calls, 1);
}

TEST(QuillmarchModule, CompleteAccountAddressNeverLeaves) {
  Harness h;
  const std::string unredacted = "Quillmarch provider returned an unredacted account address";
  struct Case {
    std::string account;
    bool refused;
  };
  // Ten copies of "a1B2" give 40 hex digits, the full address length; with one more digit the text
  // no longer matches and passes. The shortened form is split into two literals because a hex
  // escape takes in every hex digit that follows, so "abcd" would otherwise become part of the
  // \xA6 escape.
  const Case cases[] = {
      {"0x" + module_repeat("a1B2", 10), true},
      // Either prefix spells the same address; both are refused.
      {"0X" + module_repeat("a1B2", 10), true},
      {"0x1234\xE2\x80\xA6"
       "abcd",
       false},
      {"0x" + module_repeat("a1B2", 10) + "0", false},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole snapshot on the same host, so the account text is the only
    // thing that differs between calls.
    h.host->positions = PositionsSnapshot{1, true, c.account, {}};
    const auto text = h.call("quillmarch_get_positions", "{}");
    if (c.refused)
      EXPECT_EQ(text, failure("INTERNAL", unredacted, false)) << c.account;
    else
      EXPECT_TRUE(text.starts_with(R"({"ok":true,)")) << c.account;
  }
}

// A host that waits for the application until the request's token fires.
class WaitingHost final : public QuillmarchProvider {
 public:
  // Keeps each registration beyond the call that made it, because the cancel comes after that call
  // has returned.
  std::vector<mcp::CancellationToken::Registration> waits;
  void get_market_snapshot(GetMarketSnapshotInput, mcp::CancellationToken token,
                           HostReply<MarketSnapshot> reply) override {
    // The reply must outlive this function, so it moves to shared storage that the handler holds.
    // The handler can then be copied without needing the reply itself to be copyable.
    auto shared = std::make_shared<HostReply<MarketSnapshot>>(std::move(reply));
    waits.push_back(token.on_cancel([shared] {
      (*shared)(std::unexpected(QuillmarchProviderError::make(ModuleKind::Cancelled, "request was cancelled")));
    }));
  }
  // This and the methods below never invoke their reply, so only the snapshot call is useful with
  // this host.
  void get_klines(GetKlinesInput, mcp::CancellationToken, HostReply<KlinesSnapshot>) override {}
  void get_orderbook(GetOrderbookInput, mcp::CancellationToken, HostReply<OrderbookSnapshot>) override {}
  void get_positions(mcp::CancellationToken, HostReply<PositionsSnapshot>) override {}
  void get_workspace_context(std::string, mcp::CancellationToken, HostReply<WorkspaceContext>) override {}
  void propose_order(TradeProposalIdentity, ProposeOrderInput, mcp::CancellationToken,
                     HostReply<OrderProposal>) override {}
  void get_order_proposal(std::string, std::string, mcp::CancellationToken, HostReply<OrderProposal>) override {}
  void cancel_order_proposal(std::string, std::string, std::optional<std::string>, mcp::CancellationToken,
                             HostReply<CancelOrderProposalResult>) override {}
};

// Calls the module directly, because Harness::call expects an answer before it returns and this
// host gives none until the cancel.
TEST(QuillmarchModule, TheRequestTokenReachesTheHost) {
  auto host = std::make_shared<WaitingHost>();
  QuillmarchModule module(host);
  // The test keeps this token and passes it in the context; cancelling it here must be seen
  // through the token the host was given.
  mcp::CancellationToken token;
  std::optional<std::string> text;
  module.call("quillmarch_get_market_snapshot", json_io::JsonValue(json_io::parse_value(R"({"coin":"BTC"})").value()),
              ToolCallContext{principal("alice"), token}, [&](mcp::CallToolResult r) { text = r.text_content.at(0); });
  EXPECT_FALSE(text);  // still waiting: the module sets no limit of its own
  token.cancel();
  // The text is read straight after cancel(), so the handler, the module's conversion and the
  // callback must all have run inside that call. Cancelled counts as retryable.
  EXPECT_EQ(text, failure("CANCELLED", "request was cancelled", true));
}

}  // namespace
