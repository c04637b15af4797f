#pragma once
// Actions signed by the trader's own wallet (agent approval, builder-fee approval): their
// typed-data schema, retargeting to a network, the document and digest the wallet signs,
// the wallet's signature, signer recovery and the request envelope.
//
// Pure functions over the values passed in; any thread may call them.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <hl_common/network.hpp>
#include <hl_exchange/sign_error.hpp>
#include <hl_exchange/signing.hpp>
#include <json_io/value.hpp>

namespace hl_exchange::user_signed {

using signing::Digest;
using signing::ExchangeSignature;
using signing::SignError;

enum class FieldKind : std::uint8_t { String, Address, Uint64 };

struct SchemaField {
  std::string_view name;
  FieldKind kind;
};

struct Schema {
  std::string_view action_type;  // the action's "type", e.g. "approveAgent"
  std::string_view type_name;    // e.g. "ApproveAgent"
  std::span<const SchemaField> fields;

  // "HyperliquidTransaction:" + type name.
  std::string primary_type() const;
  // Primary type, "(", "type name" pairs joined by ",", ")".
  std::string encoded_type() const;
};

// The schema selected by the action's "type"; `UnsupportedActionType` otherwise (with the
// empty text when "type" is missing or not a text).
[[nodiscard]] std::expected<Schema, SignError> schema_for(const json_io::JsonValue& action);

// The action's "signatureChainId" ("0x" + hexadecimal digits) as a number; zero accepted.
[[nodiscard]] std::expected<std::uint64_t, SignError> domain_chain_id(const json_io::JsonValue& action);

// Sets "hyperliquidChain" and "signatureChainId" for `network` and lower-cases the address
// fields. Nothing changes when the type is unsupported.
[[nodiscard]] std::expected<void, SignError> retarget_user_signed_action(json_io::JsonValue& action,
                                                                         hl_common::Network network);

// {"types", "primaryType", "domain", "message"} for the wallet's typed-data signing.
[[nodiscard]] std::expected<json_io::JsonValue, SignError> user_signed_typed_data(const json_io::JsonValue& action);

// The digest the wallet signs; it depends on the field values only, not on key order.
[[nodiscard]] std::expected<Digest, SignError> user_signed_digest(const json_io::JsonValue& action);

// A 65-byte r‖s‖v wallet signature in hexadecimal; `v` 0/1 becomes 27/28.
[[nodiscard]] std::expected<ExchangeSignature, SignError> parse_rsv_signature(std::string_view text);

// Replaces "signatureChainId" by the chain the wallet reports having signed on, written
// canonically ("0x" + lower-case digits, no leading zeros). A malformed or zero id is
// refused (`ChainIdFormat`), leaving the action unchanged; any other chain is taken.
[[nodiscard]] std::expected<void, SignError> restamp_signature_chain_id(json_io::JsonValue& action,
                                                                        std::string_view reported_chain_id);

// The address ("0x" + 40 lower-case digits) that signed the action's digest.
[[nodiscard]] std::expected<std::string, SignError> recover_user_signed_signer(const json_io::JsonValue& action,
                                                                               const ExchangeSignature& signature);

// {"action", "nonce", "signature"}; never a vault address or an expiry.
[[nodiscard]] std::expected<json_io::JsonValue, SignError> user_signed_envelope(json_io::JsonValue action,
                                                                                const ExchangeSignature& signature);

// The per-network values stamped by retargeting: "Mainnet"/"0xa4b1", "Testnet"/"0x66eee".
std::string_view hyperliquid_chain(hl_common::Network network) noexcept;
std::string_view signature_chain_id(hl_common::Network network) noexcept;

}  // namespace hl_exchange::user_signed
