/*
 * Builds the historicalOrders info request from a body of two keys, which must be closed before it
 * is moved into the request.
 */
#include <hl_historical_orders/historical_orders.hpp>
#include <json_io/write.hpp>

namespace hl_historical_orders {

hl_common::info::Request<Reply> historical_orders(hl_common::Network network, std::string_view user) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("historicalOrders");
  w.key("user");
  w.string(user);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_historical_orders
