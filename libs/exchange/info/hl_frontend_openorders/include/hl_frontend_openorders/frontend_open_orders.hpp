#pragma once
// A wallet's open orders with their trigger details.
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/order.hpp>

namespace hl_frontend_openorders {

using Reply = std::vector<hl_common::types::FrontendOpenOrder>;

// {"type":"frontendOpenOrders","user":..}: the main perpetual venue.
hl_common::info::Request<Reply> frontend_open_orders(hl_common::Network network, std::string_view user);
// Always sends "dex", the empty name included.
hl_common::info::Request<Reply> frontend_open_orders_with_dex(hl_common::Network network, std::string_view user,
                                                              std::string_view dex);
// Sends "dex" exactly when a name is given.
hl_common::info::Request<Reply> frontend_open_orders_with_optional_dex(hl_common::Network network,
                                                                       std::string_view user,
                                                                       std::optional<std::string_view> dex);

}  // namespace hl_frontend_openorders
