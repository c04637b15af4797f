// The JSON Schemas (draft 2020-12) of the terminal tools' records and of their result
// envelope, each built once and then shared.
#include <functional>
#include <map>
#include <mutex>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <vorn_mcp/quillmarch.hpp>
#include <vorn_mcp/schema_builder.hpp>

namespace vorn_mcp::modules::quillmarch {

namespace bj = boost::json;

namespace {

// ---- value forms ----------------------------------------------------------------------------------

using schema::boolean;
using schema::ref;
using schema::with_default;

// The nullable form goes through schema::nullable, and get_object() then takes the object back out
// so that callers can go on adding keywords. That relies on schema::nullable giving an object for
// an object.
bj::object integer(std::string_view format, bool nullable = false) {
  bj::object o = schema::unsigned_integer(format);
  if (nullable) return schema::nullable(std::move(o)).get_object();
  return o;
}
// A uint8 form with its upper bound spelled out: 255 is the largest value eight bits hold. emplace
// adds a key only when it is absent, so a maximum already set by the builder would stay.
bj::object version() {
  bj::object o = integer("uint8");
  o.emplace("maximum", 255);
  return o;
}
// The format is "uint", with no width named. Callers that need a range add it to the returned
// object, as input_root does for limit and depth.
bj::object count() { return integer("uint"); }
bj::object u32() { return integer("uint32"); }
bj::object u64(bool nullable = false) { return integer("uint64", nullable); }
bj::object text() { return schema::string(); }
bj::object text_between(std::uint64_t min, std::uint64_t max) { return schema::string_between(min, max); }
bj::object nullable_text() { return schema::nullable(schema::string()).get_object(); }
bj::object texts_schema() { return schema::array_of(text()); }
bj::object list_of(std::string_view name) { return schema::array_of(ref(name)); }
bj::object enumeration(std::initializer_list<std::string_view> values) { return schema::string_enum(values); }

// Argument records pass closed = true and result records false. In each property the last flag
// marks it as required; nullable and defaulted fields carry false.
bj::object record(std::vector<schema::Property> props, bool closed) {
  return schema::record(std::move(props), {.closed = closed});
}

// ---- definitions -------------------------------------------------------------------------------------

bj::object order_side() { return enumeration({"buy", "sell"}); }
bj::object market_kind() { return enumeration({"perp", "spot"}); }
bj::object time_in_force() { return enumeration({"gtc", "alo", "ioc"}); }
// These strings must stay equal to the text the state enum is written as, for example
// "gate_rejected" for GateRejected. A state added to the enum but not here would make results fail
// their own output schema.
bj::object proposal_state() {
  return enumeration({"awaiting_human", "executing", "submitted", "declined", "timed_out", "cancelled", "revoked",
                      "gate_rejected", "failed", "outcome_unknown", "abandoned_restart"});
}

// Prices, rates and volumes are text, so their decimal digits do not depend on the precision a
// client gives JSON numbers. "kind" is only a reference by name, which is why add_defs has to add
// MarketKind along with this record.
bj::object market_snapshot() {
  return record({{"schema_version", version(), true},
                 {"coin", text(), true},
                 {"name", text(), true},
                 {"kind", ref("MarketKind"), true},
                 {"provider", text(), true},
                 {"mark", text(), true},
                 {"oracle", text(), true},
                 {"funding_rate_hourly", text(), true},
                 {"open_interest", text(), true},
                 {"volume_24h", text(), true},
                 {"change_24h_abs", text(), true},
                 {"change_24h_pct", text(), true},
                 {"max_leverage", u32(), true},
                 {"size_decimals", u32(), true}},
                false);
}

bj::object kline_bar() {
  return record({{"time_ms", u64(), true},
                 {"open", text(), true},
                 {"high", text(), true},
                 {"low", text(), true},
                 {"close", text(), true},
                 {"volume", text(), true}},
                false);
}

// "bars" refers to KlineBar by name and "count" is a separate required field. The schema does not
// tie the two together, so keeping them equal is up to whoever fills the record.
bj::object klines_snapshot() {
  return record({{"schema_version", version(), true},
                 {"coin", text(), true},
                 {"interval", text(), true},
                 {"count", count(), true},
                 {"bars", list_of("KlineBar"), true}},
                false);
}

bj::object orderbook_level() { return record({{"price", text(), true}, {"size", text(), true}}, false); }

bj::object orderbook_snapshot() {
  return record({{"schema_version", version(), true},
                 {"coin", text(), true},
                 {"depth", count(), true},
                 {"bids", list_of("OrderbookLevel"), true},
                 {"asks", list_of("OrderbookLevel"), true}},
                false);
}

// "entry" and "liquidation_price" may be null or left out, so a reader must handle both forms. The
// other fields are required, and the direction is the boolean "long", not a sign on "size".
bj::object position_snapshot() {
  return record({{"coin", text(), true},
                 {"provider", text(), true},
                 {"long", boolean(), true},
                 {"size", text(), true},
                 {"entry", nullable_text(), false},
                 {"position_value", text(), true},
                 {"unrealized_pnl", text(), true},
                 {"roe_pct", text(), true},
                 {"leverage", u32(), true},
                 {"isolated", boolean(), true},
                 {"liquidation_price", nullable_text(), false},
                 {"margin_used", text(), true}},
                false);
}

bj::object positions_snapshot() {
  bj::object account = nullable_text();
  // The literal is split after the last escape because a hex escape takes in every hex digit that
  // follows. Joined up, the letters of "abcd" would be read as part of the escape \xA6.
  account.emplace("description",
                  "Redacted display label only, for example `0x1234\xE2\x80\xA6"
                  "abcd`; never a complete address.");
  return record({{"schema_version", version(), true},
                 {"account_configured", boolean(), true},
                 {"account", std::move(account), false},
                 {"positions", list_of("PositionSnapshot"), true}},
                false);
}

bj::object workspace_context() {
  return record({{"schema_version", version(), true},
                 {"active_tab", nullable_text(), false},
                 {"tabs", texts_schema(), true},
                 {"open_panels", texts_schema(), true},
                 {"selected_coin", nullable_text(), false},
                 {"selected_interval", nullable_text(), false}},
                false);
}

// Used in two places: as the root of the tool's arguments and, through "order", as a definition
// inside OrderProposal. A change here therefore alters the output schemas of the order tools as
// well as the input schema.
bj::object propose_order_input() {
  return record({{"coin", text_between(1, 64), true},
                 {"side", ref("OrderSide"), true},
                 {"price", text_between(1, 64), true},
                 {"size", text_between(1, 64), true},
                 {"reduce_only", with_default(boolean(), false), false},
                 {"tif", with_default(ref("TimeInForce"), "gtc"), false},
                 {"reason",
                  with_default(
                      [] {
                        // emplace does not return the object, so the extra keyword is added in a
                        // lambda that is called on the spot inside the initializer list. Only an
                        // upper bound is set, unlike text_between, which takes a minimum too.
                        bj::object o = text();
                        o.emplace("maxLength", 512);
                        return o;
                      }(),
                      ""),
                  false}},
                true);
}

// The proposal carries the order as it was proposed, next to the outcome. The outcome fields,
// order_id, filled_size and average_price, are nullable and not required, because a proposal that
// is waiting or was declined has none.
bj::object order_proposal() {
  return record({{"schema_version", version(), true},
                 {"proposal_id", text(), true},
                 {"state", ref("OrderProposalState"), true},
                 {"created_at_ms", u64(), true},
                 {"updated_at_ms", u64(), true},
                 {"order", ref("ProposeOrderInput"), true},
                 {"cancellable", boolean(), true},
                 {"terminal", boolean(), true},
                 {"status_message", nullable_text(), false},
                 {"order_id", u64(true), false},
                 {"filled_size", nullable_text(), false},
                 {"average_price", nullable_text(), false}},
                false);
}

bj::object cancel_result() {
  return record({{"cancelled", boolean(), true}, {"proposal", ref("OrderProposal"), true}}, false);
}

bj::object tool_error() {
  return record({{"code", text(), true},
                 {"message", text(), true},
                 {"retryable", boolean(), true},
                 {"retry_after_ms", u64(true), false}},
                false);
}

// Adds `name` with its definition and the definitions it refers to.
void add_defs(schema::Definitions& defs, std::string_view name);

void add_def(schema::Definitions& defs, std::string_view name, bj::object definition) {
  defs.add(name, std::move(definition));
}

// Follows the references by recursion: CancelOrderProposalResult brings in OrderProposal, which
// brings in OrderProposalState and ProposeOrderInput, which brings in OrderSide and TimeInForce,
// six definitions in all. The references form no cycle, so the recursion ends. A name without a
// branch adds nothing and reports nothing, so a new ref() in a record needs a matching line here
// or it will point at no definition.
void add_defs(schema::Definitions& defs, std::string_view name) {
  if (name == "MarketSnapshot") {
    add_def(defs, name, market_snapshot());
    add_defs(defs, "MarketKind");
  } else if (name == "MarketKind") {
    add_def(defs, name, market_kind());
  } else if (name == "KlinesSnapshot") {
    add_def(defs, name, klines_snapshot());
    // Added directly because KlineBar has no branch of its own; add_defs with that name would add
    // nothing. The same holds for OrderbookLevel and PositionSnapshot.
    add_def(defs, "KlineBar", kline_bar());
  } else if (name == "OrderbookSnapshot") {
    add_def(defs, name, orderbook_snapshot());
    add_def(defs, "OrderbookLevel", orderbook_level());
  } else if (name == "PositionsSnapshot") {
    add_def(defs, name, positions_snapshot());
    add_def(defs, "PositionSnapshot", position_snapshot());
  } else if (name == "WorkspaceContext") {
    add_def(defs, name, workspace_context());
  } else if (name == "OrderSide") {
    add_def(defs, name, order_side());
  } else if (name == "TimeInForce") {
    add_def(defs, name, time_in_force());
  } else if (name == "OrderProposalState") {
    add_def(defs, name, proposal_state());
  } else if (name == "ProposeOrderInput") {
    add_def(defs, name, propose_order_input());
    add_defs(defs, "OrderSide");
    add_defs(defs, "TimeInForce");
  } else if (name == "OrderProposal") {
    add_def(defs, name, order_proposal());
    add_defs(defs, "OrderProposalState");
    add_defs(defs, "ProposeOrderInput");
  } else if (name == "CancelOrderProposalResult") {
    add_def(defs, name, cancel_result());
    add_defs(defs, "OrderProposal");
  }
}

// The records a tool may return as "data". This list must stay in step with add_defs: a name
// accepted here without a branch there would give an envelope whose "data" refers to a missing
// definition. Helper definitions such as MarketKind are left out, so output_schema gives null for
// them.
bool is_output_name(std::string_view n) {
  return n == "MarketSnapshot" || n == "KlinesSnapshot" || n == "OrderbookSnapshot" || n == "PositionsSnapshot" ||
         n == "WorkspaceContext" || n == "OrderProposal" || n == "CancelOrderProposalResult";
}

// The root schema of an argument record: its properties at the root, its own references
// under "$defs".
std::optional<bj::object> input_root(std::string_view name) {
  bj::object body;
  // Stays empty for every record except ProposeOrderInput, the only argument record here that uses
  // ref().
  schema::Definitions defs;
  if (name == "GetMarketSnapshotInput") {
    body = record({{"coin", text_between(1, 64), true}}, true);
  } else if (name == "GetKlinesInput") {
    bj::object limit = count();
    limit["minimum"] = 1;
    limit.emplace("maximum", 500);
    limit.emplace("default", 200);
    body = record({{"coin", text_between(1, 64), true},
                   {"interval", with_default(text(), "15m"), false},
                   {"limit", std::move(limit), false}},
                  true);
  } else if (name == "GetOrderbookInput") {
    bj::object depth = count();
    depth["minimum"] = 1;
    depth.emplace("maximum", 50);
    depth.emplace("default", 20);
    body = record({{"coin", text_between(1, 64), true}, {"depth", std::move(depth), false}}, true);
  } else if (name == "EmptyInput") {
    // Built by hand as an object that accepts no property at all, so a call with any argument
    // fails validation.
    body.emplace("type", "object");
    body.emplace("additionalProperties", false);
  } else if (name == "ProposeOrderInput") {
    body = propose_order_input();
    // The record itself becomes the root, so only the definitions it refers to are added, not
    // ProposeOrderInput.
    add_defs(defs, "OrderSide");
    add_defs(defs, "TimeInForce");
  } else if (name == "GetOrderProposalInput") {
    // Equal bounds fix the length at 32 characters, the length of the ids the broker hands out.
    // That the characters must be hexadecimal is not expressed here and is left to the broker to
    // refuse.
    body = record({{"proposal_id", text_between(32, 32), true}}, true);
  } else if (name == "CancelOrderProposalInput") {
    bj::object reason = nullable_text();
    // In JSON Schema maxLength applies to strings only, so null still validates with this keyword
    // present.
    reason.emplace("maxLength", 256);
    reason.emplace("default", nullptr);
    body = record({{"proposal_id", text_between(32, 32), true}, {"reason", std::move(reason), false}}, true);
  } else {
    // An unknown name is not an error here; input_schema turns it into a null Schema.
    return std::nullopt;
  }
  return schema::root(name, std::move(body), std::move(defs.defs()));
}

// Returns the schema stored under the key, building it on first use. The build runs without the
// lock, so two threads that miss together may both build, but the first to store wins and both
// return that same object. A null result is stored like any other.
Schema cached(std::string_view key, const std::function<Schema()>& build) {
  static std::mutex mutex;
  // std::less<> makes the lookup transparent, so find can take the string_view without first
  // making a std::string.
  static std::map<std::string, Schema, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  Schema s = build();
  std::lock_guard lock(mutex);
  // emplace leaves an entry that another thread stored in the meantime, and the schema built here
  // is then dropped.
  return cache.emplace(std::string(key), std::move(s)).first->second;
}

}  // namespace

// Wraps a data record in the result envelope. The caller supplies the definition of data_name, and
// those it refers to, in data_defs; if that value is not a JSON object, nothing is added and the
// reference from "data" has no target.
Schema envelope_schema(std::string_view data_name, const json_io::JsonValue& data_defs) {
  schema::Definitions defs;
  if (const auto* given = data_defs.get().if_object()) {
    for (const auto& kv : *given) defs.add({kv.key().data(), kv.key().size()}, kv.value());
  }
  defs.add("QuillmarchToolError", tool_error());
  // Only "ok" is required. "data" and "error" may each be null or absent, and the schema does not
  // say that exactly one of them must be set.
  bj::object body = schema::record({{"ok", boolean(), true},
                                    {"data", schema::nullable_ref(data_name), false},
                                    {"error", schema::nullable_ref("QuillmarchToolError"), false}});
  return std::make_shared<const json_io::JsonValue>(
      schema::to_value(schema::root("QuillmarchToolOutput", std::move(body), std::move(defs.defs()))));
}

// Unknown names are turned away before the cache is touched, so they leave no entry there. The
// lambda captures by reference, which is sound because cached runs it before returning.
Schema output_schema(std::string_view record_name) {
  if (!is_output_name(record_name)) return nullptr;
  // The prefix keeps the two directions apart in the one cache. Without it,
  // input_schema("OrderProposal") would store null under the bare name, and
  // output_schema("OrderProposal") would then return that null.
  return cached(std::string("out:").append(record_name), [&] {
    schema::Definitions defs;
    add_defs(defs, record_name);
    return envelope_schema(record_name, schema::to_value(std::move(defs.defs())));
  });
}

Schema input_schema(std::string_view record_name) {
  // The return type is spelled out because the lambda returns nullptr on one path and a shared_ptr
  // on the other, and no common type would be deduced.
  return cached(std::string("in:").append(record_name), [&]() -> Schema {
    auto root = input_root(record_name);
    if (!root) return nullptr;
    return std::make_shared<const json_io::JsonValue>(bj::value(std::move(*root)));
  });
}

}  // namespace vorn_mcp::modules::quillmarch
