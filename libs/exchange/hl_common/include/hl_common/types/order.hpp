#pragma once
// The exchange's descriptions of orders. Statuses, sides and order types are carried as the
// exchange's words; nothing here interprets them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::types {

// The full description of one order.
struct Order {
  std::string coin;
  std::string side;     // "B" or "A"
  std::string limitPx;  // decimal text
  std::string sz;       // decimal text
  std::uint64_t oid = 0;
  std::uint64_t timestamp = 0;  // milliseconds since the epoch
  std::string triggerCondition;
  bool isTrigger = false;
  std::string triggerPx;                     // decimal text
  std::vector<json_io::JsonValue> children;  // child orders, unread
  bool isPositionTpsl = false;
  bool reduceOnly = false;
  std::string orderType;
  std::string origSz;  // decimal text
  std::optional<std::string> tif;
  std::optional<std::string> cloid;
};
JSON_IO_RECORD(Order);

// The short form of a resting order (fields in alphabetical key order).
struct OpenOrder {
  std::string coin;
  std::string limitPx;
  std::uint64_t oid = 0;
  std::string side;
  std::string sz;
  std::uint64_t timestamp = 0;
};
JSON_IO_RECORD(OpenOrder);

// One row of a "frontendOpenOrders" reply (fields in alphabetical key order).
struct FrontendOpenOrder {
  std::string coin;
  bool isPositionTpsl = false;
  bool isTrigger = false;
  std::string limitPx;
  std::uint64_t oid = 0;
  std::string orderType;
  std::string origSz;
  bool reduceOnly = false;
  std::string side;
  std::string sz;
  std::uint64_t timestamp = 0;
  std::string triggerCondition;
  std::string triggerPx;
};
JSON_IO_RECORD(FrontendOpenOrder);

// One row of a "historicalOrders" reply.
struct HistoricalOrder {
  Order order;
  std::string status;
  std::uint64_t statusTimestamp = 0;
};
JSON_IO_RECORD(HistoricalOrder);

[[nodiscard]] std::expected<std::vector<FrontendOpenOrder>, json_io::ReadError> read_frontend_open_orders_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<FrontendOpenOrder>, json_io::ReadError> read_frontend_open_orders_value(
    const boost::json::value& value);
[[nodiscard]] std::expected<std::vector<HistoricalOrder>, json_io::ReadError> read_historical_orders_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<HistoricalOrder>, json_io::ReadError> read_historical_orders_value(
    const boost::json::value& value);

}  // namespace hl_common::types
