/*
 * Builds the JSON Schema objects that describe tool inputs and outputs. field_property turns one
 * FieldSpec into a property, insert_field_schemas adds one for each field, and object_schema
 * closes the object and derives its required list from the same fields. schema_with_network and
 * schema_without_network run that chain; the remaining builders write their shapes by hand. Each
 * call builds a new document and hands it out as a shared pointer to const. Limits of the field
 * kinds are written both here and in accepts, so a change to a kind concerns both places.
 */
#include <charconv>

#include <boost/json.hpp>

#include <vorn_mcp/catalog.hpp>

namespace vorn_mcp::catalog {

namespace bj = boost::json;

namespace {

bj::string_view schema_bsv(std::string_view s) { return {s.data(), s.size()}; }

// An object with its members in the order given (the initializer-list constructor of the
// library's object keeps it too, but reads less plainly at the call sites).
bj::object obj(std::initializer_list<std::pair<bj::string_view, bj::value_ref>> members) { return bj::object(members); }

bj::array network_enum() { return bj::array{"mainnet", "testnet"}; }

// The default matches take_network, which reads an absent network as mainnet. For that reason the
// callers below do not list network as required.
bj::object network_property(bool with_description) {
  bj::object o;
  o.emplace("type", "string");
  o.emplace("enum", network_enum());
  o.emplace("default", "mainnet");
  if (with_description) o.emplace("description", "Hyperliquid network.");
  return o;
}

// The switch has no default branch, so a new tag would get a property with a description but no
// type until it has a case of its own.
bj::object field_property(const FieldSpec& f) {
  bj::object o;
  switch (f.kind.tag) {
    case FieldKindTag::Text:
      o.emplace("type", "string");
      o.emplace("maxLength", 16384);
      break;
    case FieldKindTag::NonBlankText:
      o.emplace("type", "string");
      o.emplace("minLength", 1);
      o.emplace("maxLength", 512);
      break;
    case FieldKindTag::Address:
      o.emplace("type", "string");
      o.emplace("pattern", "^0x[0-9a-fA-F]{40}$");
      break;
    case FieldKindTag::DecimalText:
      o.emplace("type", "string");
      o.emplace("pattern", "^-?[0-9]+(?:\\.[0-9]+)?$");
      o.emplace("maxLength", 128);
      break;
    case FieldKindTag::U32:
      o.emplace("type", "integer");
      o.emplace("minimum", 0);
      // This maximum does not fit a 32-bit int, hence the explicit 64-bit type.
      o.emplace("maximum", std::uint64_t{4294967295u});
      break;
    case FieldKindTag::U64:
      o.emplace("type", "integer");
      o.emplace("minimum", 0);
      break;
    case FieldKindTag::I64: o.emplace("type", "integer"); break;
    case FieldKindTag::Bool: o.emplace("type", "boolean"); break;
    case FieldKindTag::Object: o.emplace("type", "object"); break;
    case FieldKindTag::Array:
      o.emplace("type", "array");
      o.emplace("minItems", 1);
      o.emplace("maxItems", 256);
      break;
    // The two forms cannot both match, as one is an integer and the other a string, so oneOf holds
    // for either.
    case FieldKindTag::OrderId: {
      bj::array branches;
      branches.emplace_back(obj({{"type", "integer"}, {"minimum", 0}}));
      branches.emplace_back(obj({{"type", "string"}, {"pattern", "^0x[0-9a-fA-F]{32}$"}}));
      o.emplace("oneOf", std::move(branches));
      break;
    }
    case FieldKindTag::OneOf: {
      bj::array values;
      // Lists such as "2", "3", "4", "5" are announced as integers, in step with to_wire_object,
      // which sends them as numbers.
      if (is_numeric_enumeration(f.kind)) {
        o.emplace("type", "integer");
        for (auto a : f.kind.allowed) {
          // The plus that read_u64_text tolerates has to go, because from_chars would stop at it
          // and leave the value at 0.
          if (!a.empty() && a[0] == '+') a.remove_prefix(1);
          std::uint64_t v = 0;
          // The result needs no check: is_numeric_enumeration has already read each text of the
          // list.
          std::from_chars(a.data(), a.data() + a.size(), v);
          values.emplace_back(v);
        }
      } else {
        o.emplace("type", "string");
        for (auto a : f.kind.allowed) values.emplace_back(schema_bsv(a));
      }
      o.emplace("enum", std::move(values));
      break;
    }
  }
  o.emplace("description", schema_bsv(f.description));
  return o;
}

Schema share(bj::object o) { return std::make_shared<const json_io::JsonValue>(bj::value(std::move(o))); }

}  // namespace

// Keeps the properties already there, but a field with the same name replaces the older entry. A
// value that is not an object is discarded first.
void insert_field_schemas(json_io::JsonValue& properties, Fields fields) {
  bj::value& v = properties.get();
  if (!v.is_object()) v.emplace_object();
  for (const auto& f : fields) v.get_object().insert_or_assign(schema_bsv(f.name), field_property(f));
}

// Required names come from the fields alone, so network, max_messages and timeout_ms stay
// optional. additionalProperties is false in keeping with validate_fields, which refuses unknown
// names.
Schema object_schema(json_io::JsonValue properties, Fields fields) {
  bj::array required;
  for (const auto& f : fields)
    if (f.required) required.emplace_back(schema_bsv(f.name));
  bj::object o;
  o.emplace("type", "object");
  o.emplace("additionalProperties", false);
  o.emplace("properties", std::move(properties.get()));
  o.emplace("required", std::move(required));
  return share(std::move(o));
}

// The network goes in first and the sampling limits last, with the fields between them. emplace
// leaves an existing member alone, so a field called timeout_ms would keep its own schema.
Schema schema_with_network(Fields fields, bool with_sampling) {
  json_io::JsonValue props{bj::value(bj::object{})};
  props.get().get_object().emplace("network", network_property(true));
  insert_field_schemas(props, fields);
  if (with_sampling) {
    auto& p = props.get().get_object();
    p.emplace("max_messages", obj({{"type", "integer"},
                                   {"minimum", 1},
                                   {"maximum", 10},
                                   {"default", 1},
                                   {"description", "Maximum data messages to collect before closing the socket."}}));
    p.emplace("timeout_ms",
              obj({{"type", "integer"},
                   {"minimum", 100},
                   {"maximum", 10000},
                   {"default", 3000},
                   {"description",
                    "Bounded sampling window in milliseconds. A quiet stream returns an empty successful sample."}}));
  }
  return object_schema(std::move(props), fields);
}

Schema schema_without_network(Fields fields) {
  json_io::JsonValue props{bj::value(bj::object{})};
  insert_field_schemas(props, fields);
  return object_schema(std::move(props), fields);
}

// The enumeration is read from INFO_SPECS, so a new row appears here without further change. The
// arguments stay an open object because their fields depend on the chosen info_type.
Schema ws_post_info_schema() {
  bj::array types;
  for (const auto& s : INFO_SPECS) types.emplace_back(schema_bsv(s.info_type));
  bj::object info_type;
  info_type.emplace("type", "string");
  info_type.emplace("enum", std::move(types));
  info_type.emplace("description", "One of the typed Info API names advertised by this server.");
  bj::object props;
  props.emplace("network", network_property(false));
  props.emplace("info_type", std::move(info_type));
  props.emplace(
      "arguments",
      obj({{"type", "object"},
           {"description", "Arguments for that Info API, using the same snake_case names as its HTTP MCP tool."}}));
  bj::object o;
  o.emplace("type", "object");
  o.emplace("additionalProperties", false);
  o.emplace("properties", std::move(props));
  o.emplace("required", bj::array{"info_type", "arguments"});
  return share(std::move(o));
}

// The envelope and its signature refuse extra members, while action requires only type and stays
// open, as its other members differ from one action to the next.
Schema signed_envelope_schema() {
  const char* hex64 = "^0x[0-9a-fA-F]{64}$";
  bj::object action_props;
  action_props.emplace("type", obj({{"type", "string"}, {"minLength", 1}, {"maxLength", 128}}));
  bj::object action;
  action.emplace("type", "object");
  action.emplace("properties", std::move(action_props));
  action.emplace("required", bj::array{"type"});

  bj::object sig_props;
  sig_props.emplace("r", obj({{"type", "string"}, {"pattern", hex64}}));
  sig_props.emplace("s", obj({{"type", "string"}, {"pattern", hex64}}));
  bj::object v;
  v.emplace("type", "integer");
  v.emplace("enum", bj::array{0, 1, 27, 28});
  sig_props.emplace("v", std::move(v));
  bj::object signature;
  signature.emplace("type", "object");
  signature.emplace("additionalProperties", false);
  signature.emplace("properties", std::move(sig_props));
  signature.emplace("required", bj::array{"r", "s", "v"});

  bj::object env_props;
  env_props.emplace("action", std::move(action));
  env_props.emplace("nonce", obj({{"type", "integer"}, {"minimum", 0}}));
  env_props.emplace("signature", std::move(signature));
  // vaultAddress and expiresAfter are optional: they are declared here but left out of the
  // required list below.
  env_props.emplace("vaultAddress", obj({{"type", "string"}, {"pattern", "^0x[0-9a-fA-F]{40}$"}}));
  env_props.emplace("expiresAfter", obj({{"type", "integer"}, {"minimum", 0}}));
  bj::object envelope;
  envelope.emplace("type", "object");
  envelope.emplace("additionalProperties", false);
  envelope.emplace(
      "description",
      "Already-signed Hyperliquid envelope containing only action, nonce, signature, and optional "
      "vaultAddress/expiresAfter fields. Private-key and recovery-phrase fields are rejected recursively.");
  envelope.emplace("properties", std::move(env_props));
  envelope.emplace("required", bj::array{"action", "nonce", "signature"});

  bj::object props;
  props.emplace("network", network_property(false));
  props.emplace("signed_envelope", std::move(envelope));
  bj::object o;
  o.emplace("type", "object");
  o.emplace("additionalProperties", false);
  o.emplace("properties", std::move(props));
  o.emplace("required", bj::array{"signed_envelope"});
  return share(std::move(o));
}

// One output shape serves success and failure. Just ok is required; error may be absent or null,
// and when it is an object it needs code, message and retryable, with retry_after_ms optional.
Schema generic_output_schema() {
  bj::object err_props;
  err_props.emplace("code", obj({{"type", "string"}}));
  err_props.emplace("message", obj({{"type", "string"}}));
  err_props.emplace("retryable", obj({{"type", "boolean"}}));
  bj::object retry;
  retry.emplace("type", bj::array{"integer", "null"});
  err_props.emplace("retry_after_ms", std::move(retry));
  bj::object error;
  error.emplace("type", bj::array{"object", "null"});
  error.emplace("properties", std::move(err_props));
  error.emplace("required", bj::array{"code", "message", "retryable"});

  bj::object props;
  props.emplace("ok", obj({{"type", "boolean"}}));
  // An empty schema accepts any JSON value, so the shape of data is left open.
  props.emplace("data", bj::object{});
  props.emplace("error", std::move(error));
  bj::object o;
  o.emplace("type", "object");
  o.emplace("additionalProperties", false);
  o.emplace("properties", std::move(props));
  o.emplace("required", bj::array{"ok"});
  return share(std::move(o));
}

}  // namespace vorn_mcp::catalog
