/*
 * Turns an order id into the JSON value a request carries, and reads the reply through two field
 * tables, the response table nesting the data table. The text and value readers share both.
 */
#include <boost/json/value.hpp>

#include <hl_order_status/order_status.hpp>

namespace hl_order_status {

// All three fields are required once an order is present. In the response table `order` is
// Default, so `{"status":"unknownOid"}` reads with no order.
JSON_IO_DEFINE_RECORD(OrderStatusData, "OrderStatusData", JSON_IO_FIELD(OrderStatusData, order, Required),
                      JSON_IO_FIELD(OrderStatusData, status, Required),
                      JSON_IO_FIELD(OrderStatusData, statusTimestamp, Required))

JSON_IO_DEFINE_RECORD(OrderStatusResponse, "OrderStatusResponse", JSON_IO_FIELD(OrderStatusResponse, status, Required),
                      JSON_IO_FIELD(OrderStatusResponse, order, Default))

json_io::JsonValue OrderId::to_json() const {
  // The held alternative fixes the JSON kind: Oid 3 gives the number 3, Cloid "3" gives the string
  // "3".
  if (const auto* oid = std::get_if<Oid>(&id)) return json_io::JsonValue(boost::json::value(oid->value));
  const auto& cloid = std::get<Cloid>(id).value;
  return json_io::JsonValue(boost::json::value(boost::json::string_view(cloid.data(), cloid.size())));
}

std::expected<OrderStatusResponse, json_io::ReadError> read_order_status_text(std::string_view text) {
  return json_io::from_text<OrderStatusResponse>(text);
}

std::expected<OrderStatusResponse, json_io::ReadError> read_order_status_value(const boost::json::value& value) {
  return json_io::from_value<OrderStatusResponse>(value);
}

}  // namespace hl_order_status
