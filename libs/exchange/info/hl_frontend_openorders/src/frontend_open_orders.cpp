/*
 * Builds the frontendOpenOrders info request; the plain and the with-dex functions only choose the
 * optional that the third one turns into a body.
 */
#include <hl_frontend_openorders/frontend_open_orders.hpp>

namespace hl_frontend_openorders {

hl_common::info::Request<Reply> frontend_open_orders_with_optional_dex(hl_common::Network network,
                                                                       std::string_view user,
                                                                       std::optional<std::string_view> dex) {
  return hl_common::info::info_post<Reply>(network, hl_common::info::user_venue_body("frontendOpenOrders", user, dex));
}

hl_common::info::Request<Reply> frontend_open_orders(hl_common::Network network, std::string_view user) {
  // nullopt keeps the "dex" key out of the body altogether, which is not the same request as an
  // empty name.
  return frontend_open_orders_with_optional_dex(network, user, std::nullopt);
}

hl_common::info::Request<Reply> frontend_open_orders_with_dex(hl_common::Network network, std::string_view user,
                                                              std::string_view dex) {
  // An empty view still makes an engaged optional, so the key is sent.
  return frontend_open_orders_with_optional_dex(network, user, dex);
}

}  // namespace hl_frontend_openorders
