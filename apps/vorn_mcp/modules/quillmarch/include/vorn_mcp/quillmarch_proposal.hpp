#pragma once
// The records of an AI-proposed order: the tool input, the proposal with its states, who
// proposed it, the outcome an executor reports, and the read and cancel tools' records. A
// proposal only ever waits for a human decision; nothing here places an order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vorn_mcp/credential_authority.hpp>
#include <vorn_mcp/quillmarch.hpp>

namespace vorn_mcp::modules::quillmarch {

struct ProposeOrderInput {
  std::string coin;
  OrderSide side = OrderSide::Buy;
  std::string price;
  std::string size;
  bool reduce_only = false;
  TimeInForce tif = TimeInForce::Gtc;
  std::string reason;
  static constexpr std::string_view field_names[] = {"coin", "side", "price", "size", "reduce_only", "tif", "reason"};
  // Coin, price, size, reason: the first rule broken.
  std::optional<std::string> validate() const;
  friend bool operator==(const ProposeOrderInput&, const ProposeOrderInput&) = default;
};

enum class OrderProposalState : std::uint8_t {
  AwaitingHuman,
  Executing,
  Submitted,
  Declined,
  TimedOut,
  Cancelled,
  Revoked,
  GateRejected,
  Failed,
  OutcomeUnknown,
  AbandonedRestart,
};

std::string_view to_json_text(OrderProposalState s) noexcept;
std::string_view diagnostic_name(OrderProposalState s) noexcept;  // "AwaitingHuman", ...
constexpr bool is_terminal(OrderProposalState s) noexcept { return static_cast<std::uint8_t>(s) >= 2; }

struct OrderProposal {
  std::uint8_t schema_version = 1;
  std::string proposal_id;
  OrderProposalState state = OrderProposalState::AwaitingHuman;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  ProposeOrderInput order;
  bool cancellable = true;
  bool terminal = false;
  std::optional<std::string> status_message;
  std::optional<std::uint64_t> order_id;
  std::optional<std::string> filled_size;
  std::optional<std::string> average_price;

  // A new proposal: awaiting the human, both time stamps `now_ms`, the optional fields empty.
  static OrderProposal pending(std::string proposal_id, ProposeOrderInput order, std::uint64_t now_ms);
  friend bool operator==(const OrderProposal&, const OrderProposal&) = default;
};

// Empty, or the credential authority claim taken from the principal when the call was made.
using TradeProposalAuthority = std::optional<credentials::CredentialAuthorityClaim>;

struct TradeProposalIdentity {
  std::string principal_id;
  std::string credential_id;
  TradeProposalAuthority authority;
  // Principal and credential ids 1 to 256 bytes without control characters, and a claim that
  // names exactly this principal and credential; otherwise the internal error.
  std::optional<QuillmarchProviderError> validate() const;
};

struct TradeProposalResolution {
  std::optional<std::uint64_t> order_id;
  std::string status_message;
  std::optional<std::string> filled_size;
  std::optional<std::string> average_price;
  OrderProposalState state = OrderProposalState::Failed;

  static TradeProposalResolution gate_rejected();
  static TradeProposalResolution failed();
  static TradeProposalResolution declined();
  static TradeProposalResolution timed_out();
};

struct GetOrderProposalInput {
  std::string proposal_id;
  static constexpr std::string_view field_names[] = {"proposal_id"};
  std::optional<std::string> validate() const;
};

struct CancelOrderProposalInput {
  std::string proposal_id;
  std::optional<std::string> reason;
  static constexpr std::string_view field_names[] = {"proposal_id", "reason"};
  // The proposal id, then a given reason: the first rule broken.
  std::optional<std::string> validate() const;
};

struct CancelOrderProposalResult {
  bool cancelled = false;
  OrderProposal proposal;
};

// Exactly 32 ASCII hexadecimal digits of either case.
std::optional<std::string> validate_proposal_id(std::string_view id);

JSON_IO_RECORD(ProposeOrderInput);
JSON_IO_RECORD(GetOrderProposalInput);
JSON_IO_RECORD(CancelOrderProposalInput);

json_io::JsonValue to_json(const ProposeOrderInput& v);
json_io::JsonValue to_json(const OrderProposal& v);
json_io::JsonValue to_json(const CancelOrderProposalResult& v);

}  // namespace vorn_mcp::modules::quillmarch
