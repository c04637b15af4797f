// The terminal tool module: catalogue and dispatch.
#include <atomic>
#include <exception>

#include <vorn_mcp/common.hpp>
#include <vorn_mcp/credential_authority.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace vorn_mcp::modules::quillmarch {

namespace {

using access::ToolAccess;
using access::ToolPolicy;
using Kind = QuillmarchProviderErrorKind;

// Rows are filled by position, so the order of these four flags matters to the constants below.
struct Hints {
  bool read_only;
  bool destructive;
  bool idempotent;
  bool open_world;
};
constexpr Hints market_read{true, false, true, true};
constexpr Hints local_read{true, false, true, false};
// Not marked idempotent: a client should not assume that repeating a proposal call has no further
// effect.
constexpr Hints proposal{false, true, false, true};
constexpr Hints cancel{false, false, true, false};

// The input and output members are schema names, which the module's constructor passes to
// input_schema and output_schema.
struct ToolRow {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::string_view input;
  std::string_view output;
  Hints hints;
  ToolAccess access;
};

// Each name here must also have a branch in call_authenticated, spelled the same. A row without
// one would be listed to clients, yet calling it would answer that the tool was not found.
constexpr ToolRow catalogue[] = {
    {"quillmarch_get_market_snapshot", "Quillmarch Market Snapshot",
     "Return the current Quillmarch market snapshot for one symbol. Decimal market values are strings.",
     "GetMarketSnapshotInput", "MarketSnapshot", market_read, ToolAccess::MarketRead},
    {"quillmarch_get_klines", "Quillmarch Candles",
     "Return a bounded Quillmarch candle snapshot. OHLCV values are decimal strings.", "GetKlinesInput",
     "KlinesSnapshot", market_read, ToolAccess::MarketRead},
    {"quillmarch_get_orderbook", "Quillmarch Order Book",
     "Return a bounded Quillmarch order-book snapshot with exact decimal strings.", "GetOrderbookInput",
     "OrderbookSnapshot", market_read, ToolAccess::MarketRead},
    {"quillmarch_get_positions", "Quillmarch Positions",
     "Return positions for the account already configured in Quillmarch. The complete account address is never "
     "returned.",
     "EmptyInput", "PositionsSnapshot", market_read, ToolAccess::AccountRead},
    {"quillmarch_get_workspace_context", "Quillmarch Workspace Context",
     "Return Quillmarch's active tab and open panel kinds without scraping screenshots.", "EmptyInput",
     "WorkspaceContext", local_read, ToolAccess::UiRead},
    {"quillmarch_propose_order", "Propose Quillmarch Order",
     "Create an asynchronous order-proposal ticket for Quillmarch's local human approval flow. This call cannot "
     "approve an order and never waits for the operator's decision.",
     "ProposeOrderInput", "OrderProposal", proposal, ToolAccess::TradePropose},
    {"quillmarch_get_order_proposal", "Get Quillmarch Order Proposal",
     "Read the current state of one asynchronous order proposal owned by this authenticated principal.",
     "GetOrderProposalInput", "OrderProposal", local_read, ToolAccess::TradePropose},
    {"quillmarch_cancel_order_proposal", "Cancel Quillmarch Order Proposal",
     "Cancel a pending order proposal owned by this authenticated principal. A proposal that crossed the execution "
     "commit barrier is not cancellable.",
     "CancelOrderProposalInput", "CancelOrderProposalResult", cancel, ToolAccess::TradePropose},
};

// The call's one result: whichever of host answer, check failure or caught exception comes
// first is sent, anything later is dropped.
struct Once {
  // Shared between the calling code and the host's reply, which may run on different threads,
  // hence the atomic flag.
  std::atomic<bool> fired{false};
  provider::ToolDone done;
  explicit Once(provider::ToolDone d) : done(std::move(d)) {}
  void finish(mcp::CallToolResult r) {
    // The exchange returns the old value, so of two racing callers exactly one sees false and runs
    // done. A separate read and write would let both through.
    if (!fired.exchange(true)) done(std::move(r));
  }
  void fail(const QuillmarchProviderError& e) { finish(common::failure_result(to_tool_failure(e))); }
};

QuillmarchProviderError invalid(std::string message) {
  return QuillmarchProviderError::make(Kind::InvalidArgument, std::move(message));
}

// Used for the records that need no check before writing. For PositionsSnapshot the non-template
// overload below is an equally good match and therefore wins.
template <class T>
std::expected<json_io::JsonValue, QuillmarchProviderError> write_record(const T& record) {
  return to_json(record);
}

// An absent account or a shortened label passes. A full 42-character address turns the whole
// answer into an error instead of being trimmed. This overload must stay declared above ask_host
// so that the call there finds it.
std::expected<json_io::JsonValue, QuillmarchProviderError> write_record(const PositionsSnapshot& record) {
  // Only the host's redacted label may leave the application, never the address itself.
  if (record.account && is_complete_address(*record.account))
    return std::unexpected(
        QuillmarchProviderError::make(Kind::Internal, "Quillmarch provider returned an unredacted account address"));
  return to_json(record);
}

// Hands the call to the host and answers with what it replies. A host that throws, on the
// way in or while its answer is written, answers INTERNAL: its exception never leaves here.
template <class T, class Start>
void ask_host(const std::shared_ptr<Once>& once, Start start) {
  // The reply holds its own reference to once, so the host may keep it and answer after the tool
  // call has returned.
  HostReply<T> reply = [once](std::expected<T, QuillmarchProviderError> answer) {
    if (!answer) return once->fail(answer.error());
    std::expected<json_io::JsonValue, QuillmarchProviderError> data;
    // This code runs inside the host's call to reply, so an exception from writing the record
    // would otherwise travel back into the host. Sending the result stays outside the try block.
    try {
      data = write_record(*answer);
    } catch (...) {
      data = std::unexpected(QuillmarchProviderError::internal());
    }
    if (!data) return once->fail(data.error());
    once->finish(common::success_result(std::move(*data)));
  };
  try {
    // start runs here and now, exactly once. The lambdas passed in capture the caller's locals by
    // reference and move from them, so start must not be stored or deferred.
    start(std::move(reply));
  } catch (...) {
    // If the host replied before it threw, once has already fired and this failure is dropped.
    once->fail(QuillmarchProviderError::internal());
  }
}

}  // namespace

// Builds the tool list once, in catalogue order, with schemas, annotations and access policy all
// coming from the same row.
QuillmarchModule::QuillmarchModule(std::shared_ptr<QuillmarchProvider> host) : host_(std::move(host)) {
  tools_.reserve(std::size(catalogue));
  for (const auto& row : catalogue) {
    provider::RegisteredTool t;
    t.tool.name = std::string(row.name);
    t.tool.title = std::string(row.title);
    t.tool.description = std::string(row.description);
    t.tool.input_schema = input_schema(row.input);
    t.tool.output_schema = output_schema(row.output);
    t.tool.annotations = provider::ToolAnnotations{std::nullopt, row.hints.read_only, row.hints.destructive,
                                                   row.hints.idempotent, row.hints.open_world};
    // The read-only and idempotent flags go into both the annotations and the policy, so changing
    // a hint also changes the policy.
    t.policy = ToolPolicy{row.hints.read_only, row.hints.idempotent, row.access};
    tools_.push_back(std::move(t));
  }
}

void QuillmarchModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                            provider::ToolCallContext context, provider::ToolDone done) const {
  auto claim = credentials::CredentialAuthorityClaim::from(context.principal);
  // Braced initialisers are evaluated left to right, so both ids are copied before the claim is
  // moved into the third member.
  TradeProposalIdentity identity{claim.principal_id, claim.credential_id, std::move(claim)};
  // The pointer refers to the local optional. That is enough because call_authenticated parses the
  // arguments before it returns.
  call_authenticated(name, arguments ? &*arguments : nullptr, std::move(identity), std::move(context.cancellation),
                     std::move(done));
}

// Each branch parses first, then checks the caller where the host is given one, then checks the
// values, and only then asks the host. A proposal with a bad principal and a bad price therefore
// reports the internal error, not the price.
void QuillmarchModule::call_authenticated(std::string_view name, const json_io::JsonValue* arguments,
                                          TradeProposalIdentity identity, mcp::CancellationToken token,
                                          provider::ToolDone done) const {
  auto once = std::make_shared<Once>(std::move(done));
  // Copied out because the proposal branch moves the whole identity away.
  std::string principal = identity.principal_id;
  // A local reference keeps the host alive until this call is done with it.
  auto host = host_;
  auto fail = [&](const QuillmarchProviderError& e) { once->fail(e); };

  if (name == "quillmarch_get_market_snapshot") {
    auto in = parse<GetMarketSnapshotInput>(arguments);
    if (!in) return fail(in.error());
    // Validators return a message on failure and nothing on success; the message becomes an
    // InvalidArgument error.
    if (auto m = validate(*in)) return fail(invalid(std::move(*m)));
    return ask_host<MarketSnapshot>(
        once, [&](auto reply) { host->get_market_snapshot(std::move(*in), std::move(token), std::move(reply)); });
  }
  if (name == "quillmarch_get_klines") {
    auto in = parse<GetKlinesInput>(arguments);
    if (!in) return fail(in.error());
    if (auto m = in->validate()) return fail(invalid(std::move(*m)));
    return ask_host<KlinesSnapshot>(
        once, [&](auto reply) { host->get_klines(std::move(*in), std::move(token), std::move(reply)); });
  }
  if (name == "quillmarch_get_orderbook") {
    auto in = parse<GetOrderbookInput>(arguments);
    if (!in) return fail(in.error());
    if (auto m = validate(*in)) return fail(invalid(std::move(*m)));
    return ask_host<OrderbookSnapshot>(
        once, [&](auto reply) { host->get_orderbook(std::move(*in), std::move(token), std::move(reply)); });
  }
  if (name == "quillmarch_get_positions") {
    auto in = parse<EmptyInput>(arguments);
    if (!in) return fail(in.error());
    return ask_host<PositionsSnapshot>(once,
                                       [&](auto reply) { host->get_positions(std::move(token), std::move(reply)); });
  }
  if (name == "quillmarch_get_workspace_context") {
    auto in = parse<EmptyInput>(arguments);
    if (!in) return fail(in.error());
    // The principal is passed to the host in this branch, so its form is checked first.
    if (auto e = validate_principal(principal)) return fail(*e);
    return ask_host<WorkspaceContext>(once, [&](auto reply) {
      host->get_workspace_context(std::move(principal), std::move(token), std::move(reply));
    });
  }
  if (name == "quillmarch_propose_order") {
    auto in = parse<ProposeOrderInput>(arguments);
    if (!in) return fail(in.error());
    // Checks principal and credential, and that both agree with the authority claim, since the
    // host receives the full identity here and not just the principal.
    if (auto e = identity.validate()) return fail(*e);
    if (auto m = in->validate()) return fail(invalid(std::move(*m)));
    return ask_host<OrderProposal>(once, [&](auto reply) {
      host->propose_order(std::move(identity), std::move(*in), std::move(token), std::move(reply));
    });
  }
  if (name == "quillmarch_get_order_proposal") {
    auto in = parse<GetOrderProposalInput>(arguments);
    if (!in) return fail(in.error());
    if (auto e = validate_principal(principal)) return fail(*e);
    if (auto m = in->validate()) return fail(invalid(std::move(*m)));
    return ask_host<OrderProposal>(once, [&](auto reply) {
      // The principal goes along with the id, so the host can tell whose proposal is being asked
      // for.
      host->get_order_proposal(std::move(principal), std::move(in->proposal_id), std::move(token), std::move(reply));
    });
  }
  if (name == "quillmarch_cancel_order_proposal") {
    auto in = parse<CancelOrderProposalInput>(arguments);
    if (!in) return fail(in.error());
    if (auto e = validate_principal(principal)) return fail(*e);
    if (auto m = in->validate()) return fail(invalid(std::move(*m)));
    return ask_host<CancelOrderProposalResult>(once, [&](auto reply) {
      // The reason is optional and may be empty here; when present, its length and characters have
      // been checked above.
      host->cancel_order_proposal(std::move(principal), std::move(in->proposal_id), std::move(in->reason),
                                  std::move(token), std::move(reply));
    });
  }
  // Every branch above returns, so this is reached only when no name matched exactly, including
  // letter case.
  fail(QuillmarchProviderError::make(Kind::NotFound, "Quillmarch tool was not found"));
}

}  // namespace vorn_mcp::modules::quillmarch
