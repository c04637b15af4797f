/*
 * Maps openOrders data to OpenOrders, from an object by key or an array by position.
 */
#include <hl_wss_openorders/open_orders.hpp>

namespace hl_wss_openorders {

// Listing order is also the array order, so ["xyz","0x1"] fills dex and user and leaves orders
// empty.
JSON_IO_DEFINE_RECORD(OpenOrders, "OpenOrders", JSON_IO_FIELD(OpenOrders, dex, Required),
                      JSON_IO_FIELD(OpenOrders, user, Required), JSON_IO_FIELD(OpenOrders, orders, Default))

std::expected<OpenOrders, json_io::ReadError> read_open_orders_value(const boost::json::value& data) {
  return json_io::from_value<OpenOrders>(data);
}

}  // namespace hl_wss_openorders
