#pragma once
// The typed catalog of the exchange's public interface: each tool is one entry (tool name,
// exchange type, title, description, typed argument fields) from which its input schema, its
// argument validation and the exchange's wire object are derived.
//
// Argument maps are JSON objects (json_io::JsonValue holding an object) whose members keep
// their insertion order.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <hl_common/network.hpp>
#include <json_io/value.hpp>

namespace vorn_mcp::catalog {

enum class FieldKindTag : std::uint8_t {
  Text,
  NonBlankText,
  Address,
  DecimalText,
  U32,
  U64,
  I64,
  Bool,
  Object,
  Array,
  OrderId,
  OneOf,
};

struct FieldKind {
  FieldKindTag tag;
  std::span<const std::string_view> allowed;  // OneOf only: the allowed texts, in order
};

struct FieldSpec {
  FieldKind kind;
  std::string_view name;       // snake_case argument name
  std::string_view wire_name;  // the exchange's name of the field
  std::string_view description;
  bool required;
};

using Fields = std::span<const FieldSpec>;

struct InfoSpec {
  std::string_view tool_name;
  std::string_view info_type;
  std::string_view title;
  std::string_view description;
  Fields fields;
  std::uint32_t request_weight;
};

struct WsSubscriptionSpec {
  std::string_view tool_name;
  std::string_view subscription_type;
  std::string_view channel;
  std::string_view title;
  std::string_view description;
  Fields fields;
};

struct ActionSpec {
  std::string_view tool_name;
  std::string_view action_type;
  std::string_view title;
  std::string_view description;
  Fields fields;
  bool user_signed;
};

extern const std::array<InfoSpec, 54> INFO_SPECS;
extern const std::array<WsSubscriptionSpec, 24> WS_SUBSCRIPTION_SPECS;
extern const std::array<ActionSpec, 35> ACTION_SPECS;

// Whether every allowed text of a OneOf kind reads as an unsigned 64-bit decimal integer.
bool is_numeric_enumeration(const FieldKind& kind) noexcept;

const InfoSpec* info_spec_by_type(std::string_view info_type) noexcept;
const WsSubscriptionSpec* ws_subscription_spec(std::string_view tool_name) noexcept;
const InfoSpec* info_spec_by_tool(std::string_view tool_name) noexcept;
const ActionSpec* action_spec_by_tool(std::string_view tool_name) noexcept;

struct TakenNetwork {
  hl_common::Network network;
  std::string_view name;  // "mainnet" or "testnet"
};

// Removes "network" from the argument map (an object); absent or null is mainnet.
[[nodiscard]] std::expected<TakenNetwork, std::string> take_network(json_io::JsonValue& arguments);

// The validated map: the accepted values under their snake_case names, in field order.
[[nodiscard]] std::expected<json_io::JsonValue, std::string> validate_fields(Fields fields,
                                                                             json_io::JsonValue arguments);

// The exchange's wire object of a validated map.
json_io::JsonValue to_wire_object(Fields fields, const json_io::JsonValue& validated);

// The body posted to the information endpoint.
json_io::JsonValue info_wire_payload(const InfoSpec& entry, const json_io::JsonValue& validated);

[[nodiscard]] std::expected<void, std::string> validate_info_values(const InfoSpec& entry,
                                                                    const json_io::JsonValue& validated);

// ---- schemas ---------------------------------------------------------------------------------

using Schema = std::shared_ptr<const json_io::JsonValue>;

// Adds one property per field to `properties` (an object), in field order.
void insert_field_schemas(json_io::JsonValue& properties, Fields fields);
Schema object_schema(json_io::JsonValue properties, Fields fields);
Schema schema_with_network(Fields fields, bool with_sampling);
Schema schema_without_network(Fields fields);
Schema ws_post_info_schema();
Schema signed_envelope_schema();
Schema generic_output_schema();

}  // namespace vorn_mcp::catalog
