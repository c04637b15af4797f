/*
 * Reads an orderUpdates list into OrderUpdate records.
 */
#include <hl_wss_order_updates/order_updates.hpp>

namespace hl_wss_order_updates {

// With no defaulted field, the array form needs all three entries: an order and "open" alone fail
// with invalid length 2.
JSON_IO_DEFINE_RECORD(OrderUpdate, "OrderUpdate", JSON_IO_FIELD(OrderUpdate, order, Required),
                      JSON_IO_FIELD(OrderUpdate, status, Required),
                      JSON_IO_FIELD(OrderUpdate, statusTimestamp, Required))

std::expected<std::vector<OrderUpdate>, json_io::ReadError> read_order_updates_value(const boost::json::value& data) {
  return json_io::from_value<std::vector<OrderUpdate>>(data);
}

}  // namespace hl_wss_order_updates
