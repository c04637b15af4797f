#pragma once
// The "orderStatus" request's order id and its reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <hl_common/types/order.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_order_status {

// An order named by the exchange's numeric id or by a client order id.
struct OrderId {
  struct Oid {
    std::uint64_t value = 0;
  };
  struct Cloid {
    std::string value;
  };
  std::variant<Oid, Cloid> id;

  OrderId(Oid oid) : id(oid) {}
  OrderId(Cloid cloid) : id(std::move(cloid)) {}

  // The value the request carries under "oid": an unsigned JSON number or a JSON string.
  json_io::JsonValue to_json() const;
};

struct OrderStatusData {
  hl_common::types::Order order;
  std::string status;
  std::uint64_t statusTimestamp = 0;
};
JSON_IO_RECORD(OrderStatusData);

struct OrderStatusResponse {
  std::string status;
  std::optional<OrderStatusData> order;  // none when the exchange does not report the order
};
JSON_IO_RECORD(OrderStatusResponse);

// The body of an "orderStatus" reply.
[[nodiscard]] std::expected<OrderStatusResponse, json_io::ReadError> read_order_status_text(std::string_view text);
[[nodiscard]] std::expected<OrderStatusResponse, json_io::ReadError> read_order_status_value(
    const boost::json::value& value);

}  // namespace hl_order_status
