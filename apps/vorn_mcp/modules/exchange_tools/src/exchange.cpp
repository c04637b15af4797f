// The exchange actions: offline builders of unsigned actions, and the submission of an
// envelope signed elsewhere.
#include <hl_common/exchange.hpp>
#include <hl_common/rate_meter.hpp>
#include <json_io/parse.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::exchange {

namespace bj = boost::json;
using detail::bsv;

// The envelope is sent as it was given, in compact form, and nothing here signs or alters it. The
// handle of the post is returned, so whoever holds it can abandon the request.
common::UpstreamHandle LiveExchangeSource::submit(json_io::JsonValue envelope, hl_common::Network network,
                                                  common::UpstreamDone done) const {
  // Counted whatever the target, before anything is sent.
  hl_common::rate_meter::record(hl_common::rate_meter::exchange_weight(envelope));
  return hl_common::exchange::client().post_json(
      hl_common::exchange_url(network), envelope.to_compact(), [done = std::move(done)](hl_common::http::Result r) {
        // A failed request keeps the client's own error, which the caller maps to a tool failure.
        if (!r) return done(std::unexpected(hl_common::error::Error(std::move(r.error()))));
        auto parsed = json_io::parse_value(r->body);
        // A reply that is not JSON becomes an error of kind Body that still carries the HTTP
        // status, so it can be told apart from a request that got no reply.
        if (!parsed) {
          hl_common::error::HttpError e;
          e.kind = hl_common::error::HttpError::Kind::Body;
          e.status = r->status;
          e.message = "error decoding response body: " + parsed.error();
          e.decode = json_io::ReadError{parsed.error(), 0, 0};
          return done(std::unexpected(hl_common::error::Error(std::move(e))));
        }
        done(json_io::JsonValue(std::move(*parsed)));
      });
}

// The schema is built without a network member, because an offline builder contacts no network.
provider::McpTool ExchangeModule::action_tool(const catalog::ActionSpec& entry) {
  return detail::make_tool(entry.tool_name, entry.title,
                           std::string(entry.description) +
                               " Returns an unsigned action object only. It never signs, accesses a wallet, or "
                               "submits to Hyperliquid.",
                           catalog::schema_without_network(entry.fields), {true, true, false});
}

provider::McpTool ExchangeModule::submit_tool() const {
  return detail::make_tool("hyperliquid_exchange_submit_signed", "Hyperliquid Signed Exchange Submission",
                           std::string("Submit an already-signed envelope to Hyperliquid HTTP POST /exchange. Private "
                                       "keys are never accepted. ") +
                               (allow_signed_submission ? "Enabled for this dedicated gateway process."
                                                        : "Disabled by default; calls return WRITE_DISABLED."),
                           catalog::signed_envelope_schema(), {false, false, true});
}

// The submission tool is listed even when submission is switched off; its description then says
// so, and call answers it with the write-disabled failure.
std::vector<provider::McpTool> ExchangeModule::tools() const {
  std::vector<provider::McpTool> out;
  out.reserve(catalog::ACTION_SPECS.size() + 1);
  for (const auto& s : catalog::ACTION_SPECS) out.push_back(action_tool(s));
  out.push_back(submit_tool());
  return out;
}

namespace {

// Removes a member and returns its value (none when absent).
std::optional<bj::value> take(bj::object& o, std::string_view key) {
  auto it = o.find(bsv(key));
  if (it == o.end()) return std::nullopt;
  // The value is moved out before the erase, which destroys the member and invalidates the
  // iterator.
  bj::value v = std::move(it->value());
  o.erase(it);
  return v;
}

// An absent member, a value that is not a boolean and false all count as not true.
bool is_true(const std::optional<bj::value>& v) { return v && v->is_bool() && v->get_bool(); }

// Changes only A to Z, independent of the locale; digits and other bytes stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The one member of a user-outcome action, or the refusal.
std::expected<bj::object, std::string> user_outcome(bj::object& wire) {
  // All four members are taken out up front, and each operation then picks from them and builds a
  // fresh object.
  auto operation = take(wire, "operation");
  auto outcome = take(wire, "outcome");
  auto question = take(wire, "question");
  auto amount = take(wire, "amount");
  // The view points into operation, which lives until the function returns. A missing or non-text
  // operation yields an empty view and ends in the unsupported refusal.
  const std::string_view op =
      operation && operation->is_string() ? std::string_view(operation->get_string()) : std::string_view();
  bj::object inner;
  std::string_view member;
  auto need = [](std::optional<bj::value>& v, const char* message) -> std::expected<bj::value, std::string> {
    if (!v) return std::unexpected(std::string(message));
    return std::move(*v);
  };
  // The two merge operations write an explicit null when no amount is given, whereas split and
  // negate refuse a missing amount.
  auto or_null = [](std::optional<bj::value>& v) { return v ? std::move(*v) : bj::value(nullptr); };
  if (op == "split_outcome") {
    member = "splitOutcome";
    auto o = need(outcome, "split_outcome requires outcome");
    if (!o) return std::unexpected(o.error());
    auto a = need(amount, "split_outcome requires amount");
    if (!a) return std::unexpected(a.error());
    inner.emplace("outcome", std::move(*o));
    inner.emplace("amount", std::move(*a));
  } else if (op == "merge_outcome") {
    member = "mergeOutcome";
    auto o = need(outcome, "merge_outcome requires outcome");
    if (!o) return std::unexpected(o.error());
    inner.emplace("outcome", std::move(*o));
    inner.emplace("amount", or_null(amount));
  } else if (op == "merge_question") {
    member = "mergeQuestion";
    auto q = need(question, "merge_question requires question");
    if (!q) return std::unexpected(q.error());
    inner.emplace("question", std::move(*q));
    inner.emplace("amount", or_null(amount));
  } else if (op == "negate_outcome") {
    member = "negateOutcome";
    auto q = need(question, "negate_outcome requires question");
    if (!q) return std::unexpected(q.error());
    auto o = need(outcome, "negate_outcome requires outcome");
    if (!o) return std::unexpected(o.error());
    auto a = need(amount, "negate_outcome requires amount");
    if (!a) return std::unexpected(a.error());
    inner.emplace("question", std::move(*q));
    inner.emplace("outcome", std::move(*o));
    inner.emplace("amount", std::move(*a));
  } else {
    return std::unexpected(std::string("unsupported userOutcome operation"));
  }
  bj::object out;
  // Wraps the operation under its own name: split_outcome with outcome 3 and amount "5" gives
  // {"splitOutcome":{"outcome":3,"amount":"5"}}.
  out.emplace(bsv(member), std::move(inner));
  return out;
}

}  // namespace

// Runs in a fixed order: validate the arguments, map them to wire names, reshape by action type,
// then add the type and the user-signed members. A refusal at any step returns only its message.
std::expected<json_io::JsonValue, std::string> build_action(const catalog::ActionSpec& entry,
                                                            json_io::JsonValue arguments) {
  // Everything below relies on the validated value being an object.
  auto validated = catalog::validate_fields(entry.fields, std::move(arguments));
  if (!validated) return std::unexpected(std::move(validated.error()));
  // Objects and arrays (an order batch) pass through unread: they are moved into the wire
  // object afterwards instead of being copied by the mapping.
  std::vector<std::pair<std::string_view, bj::value>> passed;
  bj::object& given = validated->get().get_object();
  for (const auto& f : entry.fields) {
    if (f.kind.tag != catalog::FieldKindTag::Array && f.kind.tag != catalog::FieldKindTag::Object) continue;
    if (auto it = given.find(bsv(f.name)); it != given.end()) {
      passed.emplace_back(f.wire_name, std::move(it->value()));
      // A null is left in place of the moved value, so the member still exists when the mapping
      // runs and its wire name can be looked up afterwards.
      it->value() = nullptr;
    }
  }
  json_io::JsonValue wire = catalog::to_wire_object(entry.fields, *validated);
  // Guarantees an object even if the mapping yields something else, so the get_object calls below
  // cannot throw.
  if (!wire.get().is_object()) wire.get().emplace_object();
  for (auto& [name, value] : passed)
    if (auto it = wire.get().get_object().find(bsv(name)); it != wire.get().get_object().end())
      it->value() = std::move(value);
  bj::object& action = wire.get().get_object();
  const std::string_view type = entry.action_type;
  if (type == "order") {
    // Both flat members leave the action before the check, so the fee never stays at the top
    // level.
    auto builder = take(action, "builder");
    auto fee = take(action, "builderFeeTenthBp");
    // Refuses one without the other: the nested object needs both the address and the fee.
    if (builder.has_value() != fee.has_value())
      return std::unexpected(std::string("builder and builder_fee_tenth_bp must be provided together"));
    if (builder) {
      bj::object b;
      // A text address is lowered: builder "0xAB" with fee 10 becomes {"b":"0xab","f":10}.
      b.emplace("b", builder->is_string()
                         ? bj::value(lower_ascii({builder->get_string().data(), builder->get_string().size()}))
                         : std::move(*builder));
      b.emplace("f", std::move(*fee));
      // emplace does not replace an existing key, so this works only because take removed the flat
      // "builder" first.
      action.emplace("builder", std::move(b));
    }
  } else if (type == "cancel" || type == "cancelByCloid") {
    // The flag is removed and put back only when true, so a false one is left out of the action
    // instead of being sent as false.
    if (is_true(take(action, "f"))) action.emplace("f", true);
  } else if (type == "modify" || type == "batchModify") {
    if (is_true(take(action, "a"))) action.emplace("a", true);
  } else if (type == "userOutcome") {
    // The whole action is replaced, so no flat argument survives beside the single operation
    // member.
    auto replaced = user_outcome(action);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    action = std::move(*replaced);
  }
  // Comes after the reshaping, because the userOutcome branch replaces the object and would
  // discard a type added earlier.
  action.emplace("type", bsv(type));
  if (entry.user_signed) {
    // Builders always produce mainnet user-signed actions.
    action.emplace("hyperliquidChain", "Mainnet");
    action.emplace("signatureChainId", "0xa4b1");
  }
  return wire;
}

// Array lengths are compared, not added, and arrays nested deeper are not counted. Members of 30
// and 45 entries give 1 + 45 / 40 = 2; 39 entries give 1 and 80 give 3.
std::uint32_t exchange_weight(const json_io::JsonValue& envelope) {
  const bj::object* e = envelope.get().if_object();
  const bj::value* action = e ? e->if_contains("action") : nullptr;
  // An envelope without an action object still costs the base weight of 1.
  if (!action || !action->is_object()) return 1;
  std::uint64_t longest = 0;
  for (const auto& kv : action->get_object())
    if (kv.value().is_array()) longest = std::max<std::uint64_t>(longest, kv.value().get_array().size());
  // Clamped before the narrowing cast, so the largest result is 107374183, which fits 32 bits.
  longest = std::min<std::uint64_t>(longest, 4294967295u);
  return static_cast<std::uint32_t>(1 + longest / 40);
}

// A builder tool is answered on the spot, while a submission is checked here and then handed to
// the admission. Each path ends in exactly one use of done.
void ExchangeModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                          mcp::CancellationToken token, provider::ToolDone done) const {
  using detail::refuse;
  if (const catalog::ActionSpec* entry = catalog::action_spec_by_tool(name)) {
    // Offline: no permit, no weight, nobody contacted.
    auto action = build_action(*entry, detail::arguments_object(std::move(arguments)));
    if (!action) return refuse(done, std::move(action.error()));
    bj::object data;
    data.reserve(5);
    data.emplace("schema_version", 1);
    data.emplace("transport", "offline");
    data.emplace("api_type", bsv(entry->action_type));
    data.emplace("unsigned", true);
    // The action is moved, not copied, into the answer, so it must not be read after this line.
    data.emplace("action", std::move(action->get()));
    return done(common::success_result(json_io::JsonValue(bj::value(std::move(data)))));
  }
  if (name != "hyperliquid_exchange_submit_signed") return refuse(done, "unknown Exchange API tool");
  // Switched off: refused before the arguments are looked at.
  if (!allow_signed_submission) return done(common::failure_result(common::ToolFailure::write_disabled()));
  json_io::JsonValue args = detail::arguments_object(std::move(arguments));
  // The network has to leave the arguments before take_signed_envelope runs, which refuses any
  // other member still there.
  auto network = catalog::take_network(args);
  if (!network) return refuse(done, std::move(network.error()));
  auto envelope = websocket::take_signed_envelope(args);
  if (!envelope) return refuse(done, std::move(envelope.error()));
  common::Admission a;
  a.limiter = limiter;
  a.gate = gate;
  // The weight is read here because the capture below moves the envelope away.
  a.weight = exchange_weight(*envelope);
  a.timeout = request_timeout;
  a.token = std::move(token);
  a.operation = "exchange";
  // Holding its own shared source, the request does not depend on the module staying alive. The
  // envelope is moved out when it runs, so the closure can start one submission only.
  a.upstream = [source = source, env = std::move(*envelope), net = network->network](common::UpstreamDone d) mutable {
    return source->submit(std::move(env), net, std::move(d));
  };
  a.on_response = [net_name = network->name](json_io::JsonValue response) {
    return common::success_result(
        detail::transport_payload("exchange_http", net_name, "exchange", std::move(response)));
  };
  // Moved last, since the refusals above still need it; from here on the admission answers the
  // call.
  a.done = std::move(done);
  common::admit_and_run(std::move(a));
}

}  // namespace vorn_mcp::modules::exchange
