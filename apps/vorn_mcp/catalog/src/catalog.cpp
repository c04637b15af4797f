/*
 * Looks up catalog rows and turns a caller's argument map into the exchange's wire object.
 * take_network has to run first, because it removes a member that validate_fields would refuse as
 * unknown; validate_fields then returns a new map in field order. That map keeps the snake_case
 * names, which validate_info_values reads, and to_wire_object or info_wire_payload renames the
 * members last. Validation and renaming are driven by the same field list, so a row must keep its
 * own list throughout. Refusals come back as text in std::expected.
 */
#include <charconv>
#include <limits>

#include <boost/json.hpp>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/catalog.hpp>

namespace vorn_mcp::catalog {

namespace bj = boost::json;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The prefix must be a lowercase 0x, and digits counts only what follows it: 40 digits mean 42
// characters in all. The hex digits may be of either case.
bool hex_after_0x(std::string_view s, std::size_t digits) {
  if (s.size() != digits + 2 || s[0] != '0' || s[1] != 'x') return false;
  for (std::size_t i = 2; i < s.size(); ++i)
    if (!is_hex(s[i])) return false;
  return true;
}

// Takes an optional minus, at least one digit and, after a point, at least one more digit. So
// "-0.50" passes, while "+1", ".5", "1." and "1e3" fail.
bool is_decimal_text(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  std::size_t i = 0;
  if (s[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == int_start) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  ++i;
  const std::size_t frac_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > frac_start && i == s.size();
}

// An unsigned 64-bit decimal integer with an optional leading "+".
std::optional<std::uint64_t> read_u64_text(std::string_view s) {
  // from_chars does not accept a leading plus, so it is dropped first; a lone "+" then fails as
  // empty.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A text of digits can still exceed 64 bits: 18446744073709551616 ends here as out of range.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A non-negative integer number (written without fraction or exponent).
std::optional<std::uint64_t> as_uint(const bj::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  // Boost.JSON parses 5 as a signed integer and uses the unsigned form only above the signed
  // maximum, so both forms have to be read.
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

std::string_view sv(const bj::string& s) { return {s.data(), s.size()}; }

// Judges one value by its kind alone, without sight of the other fields. String sizes are counted
// in bytes, and no kind accepts null.
bool accepts(const FieldKind& kind, const bj::value& v) {
  switch (kind.tag) {
    case FieldKindTag::Text: return v.is_string() && v.get_string().size() <= 16384;
    case FieldKindTag::NonBlankText:
      return v.is_string() && v.get_string().size() <= 512 && !unicode_text::trim(sv(v.get_string())).empty();
    case FieldKindTag::Address: return v.is_string() && hex_after_0x(sv(v.get_string()), 40);
    case FieldKindTag::DecimalText: return v.is_string() && is_decimal_text(sv(v.get_string()));
    case FieldKindTag::U32: {
      auto u = as_uint(v);
      return u && *u <= std::numeric_limits<std::uint32_t>::max();
    }
    case FieldKindTag::U64: return as_uint(v).has_value();
    case FieldKindTag::I64:
      return v.is_int64() ||
             (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case FieldKindTag::Bool: return v.is_bool();
    case FieldKindTag::Object: return v.is_object() && v.get_object().size() <= 256;
    case FieldKindTag::Array: return v.is_array() && !v.get_array().empty() && v.get_array().size() <= 256;
    case FieldKindTag::OrderId:
      return as_uint(v).has_value() || (v.is_string() && hex_after_0x(sv(v.get_string()), 32));
    case FieldKindTag::OneOf: {
      if (v.is_string()) {
        for (auto a : kind.allowed)
          if (a == sv(v.get_string())) return true;
        return false;
      }
      // A number matches when its decimal text is in the list: 5 becomes "5", while 5.0 is a
      // double and is refused.
      if (auto u = as_uint(v)) {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *u);
        const std::string_view text(buf, static_cast<std::size_t>(end - buf));
        for (auto a : kind.allowed)
          if (a == text) return true;
      }
      return false;
    }
  }
  return false;
}

const FieldSpec* find_field(Fields fields, std::string_view name) {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

bj::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// An empty list counts as not numeric. A single text such as "1m" makes the whole list textual,
// which decides both the schema type and the wire conversion.
bool is_numeric_enumeration(const FieldKind& kind) noexcept {
  if (kind.tag != FieldKindTag::OneOf || kind.allowed.empty()) return false;
  for (auto a : kind.allowed)
    if (!read_u64_text(a)) return false;
  return true;
}

const InfoSpec* info_spec_by_type(std::string_view info_type) noexcept {
  for (const auto& s : INFO_SPECS)
    if (s.info_type == info_type) return &s;
  return nullptr;
}

const InfoSpec* info_spec_by_tool(std::string_view tool_name) noexcept {
  for (const auto& s : INFO_SPECS)
    if (s.tool_name == tool_name) return &s;
  return nullptr;
}

const WsSubscriptionSpec* ws_subscription_spec(std::string_view tool_name) noexcept {
  for (const auto& s : WS_SUBSCRIPTION_SPECS)
    if (s.tool_name == tool_name) return &s;
  return nullptr;
}

const ActionSpec* action_spec_by_tool(std::string_view tool_name) noexcept {
  for (const auto& s : ACTION_SPECS)
    if (s.tool_name == tool_name) return &s;
  return nullptr;
}

std::expected<TakenNetwork, std::string> take_network(json_io::JsonValue& arguments) {
  bj::value& v = arguments.get();
  // Anything but an object, null included, is replaced by an empty object, so the network falls
  // back to mainnet.
  if (!v.is_object()) v.emplace_object();
  bj::object& obj = v.get_object();
  auto it = obj.find("network");
  if (it == obj.end()) return TakenNetwork{hl_common::Network::Mainnet, "mainnet"};
  bj::value value = std::move(it->value());
  // Removal moves the last member into the freed place (the object's own erase).
  obj.erase(it);
  if (value.is_null()) return TakenNetwork{hl_common::Network::Mainnet, "mainnet"};
  if (value.is_string()) {
    if (value.get_string() == "mainnet") return TakenNetwork{hl_common::Network::Mainnet, "mainnet"};
    if (value.get_string() == "testnet") return TakenNetwork{hl_common::Network::Testnet, "testnet"};
  }
  return std::unexpected(std::string("network must be either `mainnet` or `testnet`"));
}

std::expected<json_io::JsonValue, std::string> validate_fields(Fields fields, json_io::JsonValue arguments) {
  bj::value& v = arguments.get();
  if (!v.is_object()) v.emplace_object();
  bj::object& args = v.get_object();
  // Unknown names are refused before any field is checked, so a misspelt name is reported ahead of
  // a missing one.
  for (const auto& kv : args) {
    const std::string_view key(kv.key().data(), kv.key().size());
    if (!find_field(fields, key)) return std::unexpected("unknown argument `" + std::string(key) + "`");
  }
  // Sharing the storage of the input lets the values below be moved instead of copied.
  bj::object out(args.storage());
  out.reserve(fields.size());
  for (const auto& f : fields) {
    auto it = args.find(bsv(f.name));
    if (it == args.end()) {
      if (f.required) return std::unexpected("missing required argument `" + std::string(f.name) + "`");
      continue;
    }
    // Null for an optional field means the same as leaving it out; null for a required field goes
    // on to accepts and fails there.
    if (it->value().is_null() && !f.required) continue;
    if (!accepts(f.kind, it->value()))
      return std::unexpected("argument `" + std::string(f.name) + "` does not match its declared schema");
    out.emplace(bsv(f.name), std::move(it->value()));
  }
  return json_io::JsonValue(bj::value(std::move(out)));
}

namespace {

bj::object wire_object(Fields fields, const bj::object& validated) {
  bj::object out;
  out.reserve(fields.size() + 1);
  for (const auto& f : fields) {
    auto it = validated.find(bsv(f.name));
    if (it == validated.end()) continue;
    const bj::value& v = it->value();
    // A numeric enumeration goes out as a number even if the caller sent text: n_sig_figs "5"
    // becomes nSigFigs 5. Values that are numbers already take the copy below.
    if (is_numeric_enumeration(f.kind) && v.is_string()) {
      if (auto u = read_u64_text(sv(v.get_string()))) {
        out.emplace(bsv(f.wire_name), *u);
        continue;
      }
    }
    out.emplace(bsv(f.wire_name), v);
  }
  return out;
}

// The fallback is static because a reference is returned and must outlive the call.
const bj::object& as_object(const json_io::JsonValue& v) {
  static const bj::object empty;
  return v.get().is_object() ? v.get().get_object() : empty;
}

}  // namespace

json_io::JsonValue to_wire_object(Fields fields, const json_io::JsonValue& validated) {
  return json_io::JsonValue(bj::value(wire_object(fields, as_object(validated))));
}

json_io::JsonValue info_wire_payload(const InfoSpec& entry, const json_io::JsonValue& validated) {
  bj::object wire = wire_object(entry.fields, as_object(validated));
  // Candle requests carry their fields inside req, beside type; the other requests have them at
  // the top level next to type.
  if (entry.info_type == "candleSnapshot") {
    bj::object payload;
    payload.emplace("type", bsv(entry.info_type));
    payload.emplace("req", std::move(wire));
    return json_io::JsonValue(bj::value(std::move(payload)));
  }
  wire.emplace("type", bsv(entry.info_type));
  return json_io::JsonValue(bj::value(std::move(wire)));
}

std::expected<void, std::string> validate_info_values(const InfoSpec& entry, const json_io::JsonValue& validated) {
  const bj::object& m = as_object(validated);
  auto read = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto it = m.find(bsv(key));
    if (it == m.end()) return std::nullopt;
    return as_uint(it->value());
  };
  const auto start = read("start_time");
  const auto end = read("end_time");
  // Checked only when both bounds are present, since several requests allow an open end. An equal
  // pair passes here.
  if (start && end && *end < *start)
    return std::unexpected(std::string("end_time must be greater than or equal to start_time"));
  // Candles need a range that is not empty: start 1000 with end 1000 is refused, though a funding
  // request accepts it.
  if (entry.info_type == "candleSnapshot" && ((start && end && *start == *end) || (!start && !end)))
    return std::unexpected(std::string("candleSnapshot end_time must be greater than start_time"));
  return {};
}

}  // namespace vorn_mcp::catalog
