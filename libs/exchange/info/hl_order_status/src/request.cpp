/*
 * Writes the wallet and the order id into a request body and posts it, typed with the order-status
 * response.
 */
#include <hl_order_status/request.hpp>
#include <json_io/value.hpp>
#include <json_io/write.hpp>

namespace hl_order_status {

hl_common::info::Request<OrderStatusResponse> order_status(hl_common::Network network, std::string_view user,
                                                           const OrderId& oid) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("orderStatus");
  w.key("user");
  w.string(user);
  w.key("oid");
  // The id may be a number or a string, so it goes through the generic value call.
  w.value(oid.to_json());
  w.end_object();
  return hl_common::info::info_post<OrderStatusResponse>(network, std::move(body));
}

}  // namespace hl_order_status
