// Readers and writers of the terminal tools' records.
#include <array>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/quillmarch_proposal.hpp>

namespace vorn_mcp::modules::quillmarch {

namespace bj = boost::json;

namespace {

// An absent value becomes null, so the key stays in the output. An empty string is still written
// as a string, which keeps the two cases apart.
bj::value text_or_null(const std::optional<std::string>& v) {
  if (v) return bj::value(bj::string_view(*v));
  return bj::value(nullptr);
}

// The JSON value copies the characters, so the view need not outlive this call.
bj::value sv(std::string_view s) { return bj::value(bj::string_view(s.data(), s.size())); }

// Keeps the order of the input; an empty list gives an empty array, not null.
bj::array texts(const std::vector<std::string>& v) {
  bj::array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(bj::string_view(s));
  return a;
}

// The position in this list is cast to OrderSide by read_json, so the order must match the enum.
constexpr std::array<json_io::UnitName, 2> side_names{{{"buy"}, {"sell"}}};
// The same rule holds here for TimeInForce: "ioc" is found at index 2 and cast from that number.
constexpr std::array<json_io::UnitName, 3> tif_names{{{"gtc"}, {"alo"}, {"ioc"}}};

// At most `max` characters, none a control character.
bool short_plain_text(std::string_view s, std::size_t max) {
  // Counts decoded characters while i moves in bytes, so a two-byte letter adds 1 to n and 2 to i.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, c);
    // A zero length means undecodable text and must stop the loop, as i would not advance. With
    // max 256, the 257th character raises n to 257 and fails. Empty text never enters the loop and
    // passes.
    if (len == 0 || unicode_text::is_control(c) || ++n > max) return false;
    i += len;
  }
  return true;
}

// Shared by the order's own writer and by proposal_object, so an order looks the same alone and
// nested. A key added here appears in both, and the reserve count should follow.
bj::object propose_order_object(const ProposeOrderInput& v) {
  bj::object o;
  o.reserve(7);
  o.emplace("coin", bj::string_view(v.coin));
  o.emplace("side", sv(to_json_text(v.side)));
  o.emplace("price", bj::string_view(v.price));
  o.emplace("size", bj::string_view(v.size));
  o.emplace("reduce_only", v.reduce_only);
  o.emplace("tif", sv(to_json_text(v.tif)));
  o.emplace("reason", bj::string_view(v.reason));
  return o;
}

// Used for a plain proposal and inside the cancel result. All twelve keys are written in every
// state, with null for those that have no value yet.
bj::object proposal_object(const OrderProposal& v) {
  bj::object o;
  o.reserve(12);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("proposal_id", bj::string_view(v.proposal_id));
  o.emplace("state", sv(to_json_text(v.state)));
  o.emplace("created_at_ms", v.created_at_ms);
  o.emplace("updated_at_ms", v.updated_at_ms);
  o.emplace("order", propose_order_object(v.order));
  o.emplace("cancellable", v.cancellable);
  o.emplace("terminal", v.terminal);
  o.emplace("status_message", text_or_null(v.status_message));
  // Goes in as its own value and not through text_or_null; without an id the key is still written,
  // as null.
  if (v.order_id)
    o.emplace("order_id", *v.order_id);
  else
    o.emplace("order_id", nullptr);
  o.emplace("filled_size", text_or_null(v.filled_size));
  o.emplace("average_price", text_or_null(v.average_price));
  return o;
}

bj::object level_object(const OrderbookLevel& l) {
  bj::object o;
  o.reserve(2);
  o.emplace("price", bj::string_view(l.price));
  o.emplace("size", bj::string_view(l.size));
  return o;
}

// Levels are written in the order the snapshot holds them; nothing is sorted or cut here.
bj::array levels(const std::vector<OrderbookLevel>& v) {
  bj::array a;
  a.reserve(v.size());
  for (const auto& l : v) a.emplace_back(level_object(l));
  return a;
}

}  // namespace

// ---- enumerations -----------------------------------------------------------------------------------

std::string_view to_json_text(OrderSide v) noexcept { return v == OrderSide::Buy ? "buy" : "sell"; }
// Anything other than Perp is written as "spot", so a further market kind would need its own case.
std::string_view to_json_text(MarketKind v) noexcept { return v == MarketKind::Perp ? "perp" : "spot"; }
std::string_view to_json_text(TimeInForce v) noexcept {
  switch (v) {
    case TimeInForce::Gtc: return "gtc";
    case TimeInForce::Alo: return "alo";
    case TimeInForce::Ioc: return "ioc";
  }
  // Reached only for a value outside the three enumerators; the switch has no default.
  return "gtc";
}
// The same choices as to_json_text but capitalised. This spelling is not one that read_json's name
// list holds.
std::string_view display_text(TimeInForce v) noexcept {
  switch (v) {
    case TimeInForce::Gtc: return "Gtc";
    case TimeInForce::Alo: return "Alo";
    case TimeInForce::Ioc: return "Ioc";
  }
  return "Gtc";
}

// The single-key object form names the variant and carries null; any other value there is
// a wrong type, as the reader's own unit form would take {} too.
bool unit_payload_ok(json_io::Reader& r) {
  const bj::value* cur = r.current();
  // Plain strings and other shapes are left to read_unit_variant, so true here means "nothing to
  // object to", not "valid". The size test also guarantees that begin() below has an entry.
  if (cur == nullptr || !cur->is_object() || cur->as_object().size() != 1) return true;
  const bj::value& payload = cur->as_object().begin()->value();
  if (payload.is_null()) return true;
  // {"buy": null} has passed by now; {"buy": {}} is reported as a map and {"buy": 1} as a value.
  return r.fail("invalid type: " + std::string(payload.is_object() ? "map" : "value") + ", expected unit variant");
}

// The payload check comes first because the unit reader alone would accept an empty object as
// payload. On failure v keeps its previous value.
bool read_json(json_io::Reader& r, OrderSide& v) {
  if (!unit_payload_ok(r)) return false;
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, side_names, i)) return false;
  v = static_cast<OrderSide>(i);
  return true;
}
bool read_json(json_io::Reader& r, TimeInForce& v) {
  if (!unit_payload_ok(r)) return false;
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, tif_names, i)) return false;
  v = static_cast<TimeInForce>(i);
  return true;
}

// Indexed by the enum value without a range check, so the names must follow the enum's order.
// Index 4, for example, gives "timed_out".
std::string_view to_json_text(OrderProposalState s) noexcept {
  static constexpr std::array<std::string_view, 11> names{
      "awaiting_human", "executing",     "submitted", "declined",        "timed_out",        "cancelled",
      "revoked",        "gate_rejected", "failed",    "outcome_unknown", "abandoned_restart"};
  return names[static_cast<std::size_t>(s)];
}
// A parallel table to the one above, and a new state needs an entry at the same position in both:
// index 4 gives "TimedOut" here.
std::string_view diagnostic_name(OrderProposalState s) noexcept {
  static constexpr std::array<std::string_view, 11> names{
      "AwaitingHuman", "Executing",    "Submitted", "Declined",       "TimedOut",        "Cancelled",
      "Revoked",       "GateRejected", "Failed",    "OutcomeUnknown", "AbandonedRestart"};
  return names[static_cast<std::size_t>(s)];
}

// ---- readers -----------------------------------------------------------------------------------------

JSON_IO_DEFINE_STRICT_RECORD(GetMarketSnapshotInput, "GetMarketSnapshotInput",
                             JSON_IO_FIELD(GetMarketSnapshotInput, coin, Required))
JSON_IO_DEFINE_STRICT_RECORD(GetKlinesInput, "GetKlinesInput", JSON_IO_FIELD(GetKlinesInput, coin, Required),
                             JSON_IO_FIELD(GetKlinesInput, interval, Default),
                             JSON_IO_FIELD(GetKlinesInput, limit, Default))
JSON_IO_DEFINE_STRICT_RECORD(GetOrderbookInput, "GetOrderbookInput", JSON_IO_FIELD(GetOrderbookInput, coin, Required),
                             JSON_IO_FIELD(GetOrderbookInput, depth, Default))

bool read_json(json_io::Reader& r, EmptyInput& v) {
  (void)v;
  // The descriptor has no fields, so nothing is stored into v.
  static constexpr json_io::Record desc{"EmptyInput", {}, true};
  return json_io::read_record(r, &v, desc);
}

// A proposal must name coin, side, price and size; the other three may be left out. Reading
// settles shape and type, while limits on the values are left to ProposeOrderInput::validate.
JSON_IO_DEFINE_STRICT_RECORD(ProposeOrderInput, "ProposeOrderInput", JSON_IO_FIELD(ProposeOrderInput, coin, Required),
                             JSON_IO_FIELD(ProposeOrderInput, side, Required),
                             JSON_IO_FIELD(ProposeOrderInput, price, Required),
                             JSON_IO_FIELD(ProposeOrderInput, size, Required),
                             JSON_IO_FIELD(ProposeOrderInput, reduce_only, Default),
                             JSON_IO_FIELD(ProposeOrderInput, tif, Default),
                             JSON_IO_FIELD(ProposeOrderInput, reason, Default))
JSON_IO_DEFINE_STRICT_RECORD(GetOrderProposalInput, "GetOrderProposalInput",
                             JSON_IO_FIELD(GetOrderProposalInput, proposal_id, Required))
JSON_IO_DEFINE_STRICT_RECORD(CancelOrderProposalInput, "CancelOrderProposalInput",
                             JSON_IO_FIELD(CancelOrderProposalInput, proposal_id, Required),
                             JSON_IO_FIELD(CancelOrderProposalInput, reason, Default))

// ---- checks ------------------------------------------------------------------------------------------

std::optional<std::string> validate(const GetMarketSnapshotInput& in) { return validate_coin(in.coin); }

// Checks run in the order coin, interval, limit, and the first failure is the one returned.
std::optional<std::string> GetKlinesInput::validate() const {
  if (auto m = validate_coin(coin)) return m;
  static constexpr std::array<std::string_view, 14> intervals{"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                              "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
  bool known = false;
  // The comparison is exact and must stay case-sensitive, because "1m" and "1M" are two different
  // entries.
  for (const auto i : intervals) known = known || i == interval;
  if (!known) return std::string("interval must be a supported Hyperliquid candle interval");
  // Both ends are allowed: 1 and 500 pass, 0 and 501 do not.
  if (limit < 1 || limit > 500) return std::string("limit must be between 1 and 500");
  return std::nullopt;
}

std::optional<std::string> validate(const GetOrderbookInput& in) {
  if (auto m = validate_coin(in.coin)) return m;
  // Inclusive at both ends, like the candle limit, but with 50 as the largest depth.
  if (in.depth < 1 || in.depth > 50) return std::string("depth must be between 1 and 50");
  return std::nullopt;
}

std::optional<std::string> ProposeOrderInput::validate() const {
  if (auto m = validate_coin(coin)) return m;
  // The field name passed in starts the message, so a zero price reads "price must be greater than
  // zero".
  if (auto m = validate_positive_decimal("price", price)) return m;
  if (auto m = validate_positive_decimal("size", size)) return m;
  // An empty reason is accepted. Text that is not valid UTF-8 fails with this same message.
  if (!short_plain_text(reason, 512)) return std::string("reason must contain at most 512 non-control characters");
  return std::nullopt;
}

// Takes exactly 32 hex digits in either case and changes nothing, so the id reaches the host as
// the client wrote it. A UUID with its four dashes has 36 characters and is refused.
std::optional<std::string> validate_proposal_id(std::string_view id) {
  bool ok = id.size() == 32;
  for (const char c : id) {
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!ok) return std::string("proposal_id must be a 32-character hexadecimal identifier");
  return std::nullopt;
}

std::optional<std::string> GetOrderProposalInput::validate() const { return validate_proposal_id(proposal_id); }

// The reason is checked only when present. Its limit is 256 characters, half of what a proposal's
// reason may have.
std::optional<std::string> CancelOrderProposalInput::validate() const {
  if (auto m = validate_proposal_id(proposal_id)) return m;
  if (reason && !short_plain_text(*reason, 256))
    return std::string("reason must contain at most 256 non-control characters");
  return std::nullopt;
}

// With a claim attached, both ids must equal the claim's; a matching principal with a different
// credential fails. Without a claim only the form of the two ids is checked. The internal error
// does not tell which test failed.
std::optional<QuillmarchProviderError> TradeProposalIdentity::validate() const {
  if (auto e = validate_principal(principal_id)) return e;
  if (auto e = validate_principal(credential_id)) return e;
  if (authority && (authority->principal_id != principal_id || authority->credential_id != credential_id))
    return QuillmarchProviderError::internal();
  return std::nullopt;
}

// Like the three factories below, this fills in just a message and the state and leaves the other
// members empty. The initialisers are positional, so reordering the struct's members would break
// all four.
TradeProposalResolution TradeProposalResolution::gate_rejected() {
  return {std::nullopt, "mainnet proposals require Quillmarch's second-click confirmation", std::nullopt, std::nullopt,
          OrderProposalState::GateRejected};
}
TradeProposalResolution TradeProposalResolution::failed() {
  return {std::nullopt, "Quillmarch approval overlay is unavailable", std::nullopt, std::nullopt,
          OrderProposalState::Failed};
}
// Closing the overlay without choosing counts as a refusal, with the message telling how it came
// about.
TradeProposalResolution TradeProposalResolution::declined() {
  return {std::nullopt, "approval overlay closed without a decision", std::nullopt, std::nullopt,
          OrderProposalState::Declined};
}
TradeProposalResolution TradeProposalResolution::timed_out() {
  return {std::nullopt, "proposal approval timed out", std::nullopt, std::nullopt, OrderProposalState::TimedOut};
}

// Both times start equal, so updated_at_ms is valid before any change. Members not set here keep
// the defaults of OrderProposal.
OrderProposal OrderProposal::pending(std::string proposal_id, ProposeOrderInput order, std::uint64_t now_ms) {
  OrderProposal p;
  p.proposal_id = std::move(proposal_id);
  p.created_at_ms = now_ms;
  p.updated_at_ms = now_ms;
  p.order = std::move(order);
  return p;
}

// True for "0x" or "0X" followed by 40 hex digits, 42 characters in all. A shortened label fails
// the length test, which also makes the two index reads valid. Letter case is ignored, so no
// checksum is tested.
bool is_complete_address(std::string_view account) noexcept {
  if (account.size() != 42 || account[0] != '0' || (account[1] != 'x' && account[1] != 'X')) return false;
  for (const char c : account.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// ---- writers -----------------------------------------------------------------------------------------

json_io::JsonValue to_json(const MarketSnapshot& v) {
  // Prices and rates are copied as the strings they are, so no rounding through floating point
  // takes place.
  bj::object o;
  o.reserve(14);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("coin", bj::string_view(v.coin));
  o.emplace("name", bj::string_view(v.name));
  o.emplace("kind", sv(to_json_text(v.kind)));
  o.emplace("provider", bj::string_view(v.provider));
  o.emplace("mark", bj::string_view(v.mark));
  o.emplace("oracle", bj::string_view(v.oracle));
  o.emplace("funding_rate_hourly", bj::string_view(v.funding_rate_hourly));
  o.emplace("open_interest", bj::string_view(v.open_interest));
  o.emplace("volume_24h", bj::string_view(v.volume_24h));
  o.emplace("change_24h_abs", bj::string_view(v.change_24h_abs));
  o.emplace("change_24h_pct", bj::string_view(v.change_24h_pct));
  o.emplace("max_leverage", static_cast<std::uint64_t>(v.max_leverage));
  o.emplace("size_decimals", static_cast<std::uint64_t>(v.size_decimals));
  return json_io::JsonValue(bj::value(std::move(o)));
}

json_io::JsonValue to_json(const KlinesSnapshot& v) {
  bj::array bars;
  bars.reserve(v.bars.size());
  for (const auto& b : v.bars) {
    bj::object o;
    o.reserve(6);
    o.emplace("time_ms", b.time_ms);
    o.emplace("open", bj::string_view(b.open));
    o.emplace("high", bj::string_view(b.high));
    o.emplace("low", bj::string_view(b.low));
    o.emplace("close", bj::string_view(b.close));
    o.emplace("volume", bj::string_view(b.volume));
    // Moved, so each bar's strings are not copied a second time into the array.
    bars.emplace_back(std::move(o));
  }
  bj::object o;
  o.reserve(5);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("coin", bj::string_view(v.coin));
  o.emplace("interval", bj::string_view(v.interval));
  // Taken from the record, not recounted from bars, so whoever fills the snapshot must keep the
  // two in step.
  o.emplace("count", v.count);
  o.emplace("bars", std::move(bars));
  return json_io::JsonValue(bj::value(std::move(o)));
}

json_io::JsonValue to_json(const OrderbookSnapshot& v) {
  bj::object o;
  o.reserve(5);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("coin", bj::string_view(v.coin));
  // This is the depth stored in the snapshot; it is not worked out from the number of bids or
  // asks.
  o.emplace("depth", v.depth);
  o.emplace("bids", levels(v.bids));
  o.emplace("asks", levels(v.asks));
  return json_io::JsonValue(bj::value(std::move(o)));
}

// Writes the account text exactly as given. The test for a full address sits in write_record in
// the module, so answers to clients have to go through there.
json_io::JsonValue to_json(const PositionsSnapshot& v) {
  bj::array positions;
  positions.reserve(v.positions.size());
  for (const auto& p : v.positions) {
    bj::object o;
    o.reserve(12);
    o.emplace("coin", bj::string_view(p.coin));
    o.emplace("provider", bj::string_view(p.provider));
    // The member carries an underscore because long is a C++ keyword; the JSON key does not need
    // it.
    o.emplace("long", p.long_);
    o.emplace("size", bj::string_view(p.size));
    o.emplace("entry", text_or_null(p.entry));
    o.emplace("position_value", bj::string_view(p.position_value));
    o.emplace("unrealized_pnl", bj::string_view(p.unrealized_pnl));
    o.emplace("roe_pct", bj::string_view(p.roe_pct));
    o.emplace("leverage", static_cast<std::uint64_t>(p.leverage));
    o.emplace("isolated", p.isolated);
    o.emplace("liquidation_price", text_or_null(p.liquidation_price));
    o.emplace("margin_used", bj::string_view(p.margin_used));
    positions.emplace_back(std::move(o));
  }
  bj::object o;
  o.reserve(4);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("account_configured", v.account_configured);
  o.emplace("account", text_or_null(v.account));
  o.emplace("positions", std::move(positions));
  return json_io::JsonValue(bj::value(std::move(o)));
}

// Tab, coin and interval may each be null, while tabs and open_panels are arrays even when empty.
json_io::JsonValue to_json(const WorkspaceContext& v) {
  bj::object o;
  o.reserve(6);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("active_tab", text_or_null(v.active_tab));
  o.emplace("tabs", texts(v.tabs));
  o.emplace("open_panels", texts(v.open_panels));
  o.emplace("selected_coin", text_or_null(v.selected_coin));
  o.emplace("selected_interval", text_or_null(v.selected_interval));
  return json_io::JsonValue(bj::value(std::move(o)));
}

json_io::JsonValue to_json(const ProposeOrderInput& v) {
  return json_io::JsonValue(bj::value(propose_order_object(v)));
}
json_io::JsonValue to_json(const OrderProposal& v) { return json_io::JsonValue(bj::value(proposal_object(v))); }
// Carries the whole proposal next to the flag, so a client sees the resulting state without a
// second call.
json_io::JsonValue to_json(const CancelOrderProposalResult& v) {
  bj::object o;
  o.reserve(2);
  o.emplace("cancelled", v.cancelled);
  o.emplace("proposal", proposal_object(v.proposal));
  return json_io::JsonValue(bj::value(std::move(o)));
}

}  // namespace vorn_mcp::modules::quillmarch
