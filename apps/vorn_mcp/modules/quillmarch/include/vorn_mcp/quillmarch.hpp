#pragma once
// The terminal's own MCP tools: the host's error value and its mapping to tool failures, the
// argument checks every terminal tool shares, and the records of the five read tools.
//
// Argument records are read strictly (an undeclared property is refused); result records are
// written as JSON objects with their members in declaration order, nullable members as null.
// Every record has a JSON Schema (draft 2020-12) built once and reused.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <vorn_mcp/common.hpp>

namespace vorn_mcp::modules::quillmarch {

// ---- errors -----------------------------------------------------------------------------------

enum class QuillmarchProviderErrorKind : std::uint8_t {
  InvalidArgument,
  NotFound,
  Unavailable,
  Timeout,
  Conflict,
  NotCancellable,
  RateLimited,
  Cancelled,
  Internal,
};

// The tool code of a kind ("PROPOSAL_NOT_FOUND", ...).
std::string_view error_code(QuillmarchProviderErrorKind kind) noexcept;
bool is_retryable(QuillmarchProviderErrorKind kind) noexcept;

// The failure value of the host interface, of the argument checks and of the proposal broker.
struct QuillmarchProviderError {
  QuillmarchProviderErrorKind kind = QuillmarchProviderErrorKind::Internal;
  std::string message;
  std::optional<std::uint64_t> retry_after_ms;

  [[nodiscard]] static QuillmarchProviderError make(QuillmarchProviderErrorKind kind, std::string message);
  [[nodiscard]] static QuillmarchProviderError unavailable(std::string message);
  [[nodiscard]] static QuillmarchProviderError internal();   // "internal Quillmarch service error"
  [[nodiscard]] static QuillmarchProviderError not_found();  // "order proposal was not found"

  friend bool operator==(const QuillmarchProviderError&, const QuillmarchProviderError&) = default;
};

// The tool failure of an error: the code and retryable flag of its kind, its message and its
// retry-after time unchanged.
common::ToolFailure to_tool_failure(const QuillmarchProviderError& error);

// ---- shared checks ------------------------------------------------------------------------------

// 1 to 64 characters (Unicode scalar values), none of them white space or a control
// character; the message of the first rule broken.
std::optional<std::string> validate_coin(std::string_view coin);
// 1 to 256 bytes and no control character; otherwise the internal error.
std::optional<QuillmarchProviderError> validate_principal(std::string_view principal_id);
// A positive base-10 decimal without sign or exponent, 1 to 64 bytes; the message names
// `field`.
std::optional<std::string> validate_positive_decimal(std::string_view field, std::string_view value);

// Milliseconds since the Unix epoch, rounded down: 0 before the epoch, the largest value when
// the count does not fit.
std::uint64_t now_ms();
std::uint64_t to_epoch_ms(std::chrono::system_clock::time_point t) noexcept;

// Reads an argument record from the call's arguments (an empty object when there are none).
// A reading failure is an InvalidArgument error "invalid arguments: " + the reader's message;
// an undeclared property's message also lists the names the record accepts.
namespace detail {
[[nodiscard]] std::expected<void, QuillmarchProviderError> parse_into(const json_io::JsonValue* arguments,
                                                                      bool (*read)(json_io::Reader&, void*), void* out,
                                                                      std::span<const std::string_view> accepted);
}  // namespace detail

template <class T>
[[nodiscard]] std::expected<T, QuillmarchProviderError> parse(const json_io::JsonValue* arguments) {
  std::expected<T, QuillmarchProviderError> out{std::in_place};
  auto r = detail::parse_into(
      arguments, [](json_io::Reader& reader, void* p) { return read_json(reader, *static_cast<T*>(p)); }, &*out,
      T::field_names);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- schemas --------------------------------------------------------------------------------------

using Schema = std::shared_ptr<const json_io::JsonValue>;

// The envelope schema {"ok","data","error"} around a result record: root title
// "QuillmarchToolOutput", the record, its nested records and "QuillmarchToolError" under
// "$defs". `data_name` is the record's schema name; `data_defs` an object of the record's
// definitions (the record itself included).
Schema envelope_schema(std::string_view data_name, const json_io::JsonValue& data_defs);
// The envelope of a result record by its schema name ("MarketSnapshot", ...); null for a name
// this module does not know.
Schema output_schema(std::string_view record_name);
// The input schema of an argument record by its name ("GetKlinesInput", ...); null when
// unknown.
Schema input_schema(std::string_view record_name);

// ---- enumerations -----------------------------------------------------------------------------------

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class MarketKind : std::uint8_t { Perp, Spot };
enum class TimeInForce : std::uint8_t { Gtc, Alo, Ioc };

std::string_view to_json_text(OrderSide v) noexcept;
std::string_view to_json_text(MarketKind v) noexcept;
std::string_view to_json_text(TimeInForce v) noexcept;
std::string_view display_text(TimeInForce v) noexcept;  // "Gtc", "Alo", "Ioc"

bool read_json(json_io::Reader& r, OrderSide& v);
bool read_json(json_io::Reader& r, TimeInForce& v);

// ---- read tool arguments ------------------------------------------------------------------------------

struct GetMarketSnapshotInput {
  std::string coin;
  static constexpr std::string_view field_names[] = {"coin"};
};
std::optional<std::string> validate(const GetMarketSnapshotInput& in);

struct GetKlinesInput {
  std::string coin;
  std::string interval = "15m";
  std::uint64_t limit = 200;
  static constexpr std::string_view field_names[] = {"coin", "interval", "limit"};
  // Coin, interval, limit: the first rule broken.
  std::optional<std::string> validate() const;
};

struct GetOrderbookInput {
  std::string coin;
  std::uint64_t depth = 20;
  static constexpr std::string_view field_names[] = {"coin", "depth"};
};
std::optional<std::string> validate(const GetOrderbookInput& in);

struct EmptyInput {
  static constexpr std::span<const std::string_view> field_names = {};
};

JSON_IO_RECORD(GetMarketSnapshotInput);
JSON_IO_RECORD(GetKlinesInput);
JSON_IO_RECORD(GetOrderbookInput);
JSON_IO_RECORD(EmptyInput);

// ---- read tool results ---------------------------------------------------------------------------------

struct MarketSnapshot {
  std::uint8_t schema_version = 1;
  std::string coin;
  std::string name;
  MarketKind kind = MarketKind::Perp;
  std::string provider;
  std::string mark;
  std::string oracle;
  std::string funding_rate_hourly;
  std::string open_interest;
  std::string volume_24h;
  std::string change_24h_abs;
  std::string change_24h_pct;
  std::uint32_t max_leverage = 0;
  std::uint32_t size_decimals = 0;
};

struct KlineBar {
  std::uint64_t time_ms = 0;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string volume;
};

struct KlinesSnapshot {
  std::uint8_t schema_version = 1;
  std::string coin;
  std::string interval;
  std::uint64_t count = 0;
  std::vector<KlineBar> bars;
};

struct OrderbookLevel {
  std::string price;
  std::string size;
};

struct OrderbookSnapshot {
  std::uint8_t schema_version = 1;
  std::string coin;
  std::uint64_t depth = 0;
  std::vector<OrderbookLevel> bids;
  std::vector<OrderbookLevel> asks;
};

struct PositionSnapshot {
  std::string coin;
  std::string provider;
  bool long_ = true;  // written as "long"
  std::string size;
  std::optional<std::string> entry;
  std::string position_value;
  std::string unrealized_pnl;
  std::string roe_pct;
  std::uint32_t leverage = 0;
  bool isolated = false;
  std::optional<std::string> liquidation_price;
  std::string margin_used;
};

struct PositionsSnapshot {
  std::uint8_t schema_version = 1;
  bool account_configured = false;
  std::optional<std::string> account;  // redacted label only, never a complete address
  std::vector<PositionSnapshot> positions;
};

// Whether `account` is "0x" or "0X" followed by 40 hexadecimal digits: a complete address,
// which a positions result must never carry.
bool is_complete_address(std::string_view account) noexcept;

struct WorkspaceContext {
  std::uint8_t schema_version = 1;
  std::optional<std::string> active_tab;
  std::vector<std::string> tabs;
  std::vector<std::string> open_panels;
  std::optional<std::string> selected_coin;
  std::optional<std::string> selected_interval;
};

json_io::JsonValue to_json(const MarketSnapshot& v);
json_io::JsonValue to_json(const KlinesSnapshot& v);
json_io::JsonValue to_json(const OrderbookSnapshot& v);
json_io::JsonValue to_json(const PositionsSnapshot& v);
json_io::JsonValue to_json(const WorkspaceContext& v);

}  // namespace vorn_mcp::modules::quillmarch
