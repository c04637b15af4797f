#pragma once
// The "orderStatus" request: the status of one order of a wallet.
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_order_status/order_status.hpp>

namespace hl_order_status {

// {"type":"orderStatus","user":..,"oid":..}: "oid" is a JSON integer for an exchange order id
// and a JSON string for a client order id.
hl_common::info::Request<OrderStatusResponse> order_status(hl_common::Network network, std::string_view user,
                                                           const OrderId& oid);

}  // namespace hl_order_status
