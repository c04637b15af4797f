#pragma once
// A wallet's past orders with their final status.
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/order.hpp>

namespace hl_historical_orders {

using Reply = std::vector<hl_common::types::HistoricalOrder>;

// {"type":"historicalOrders","user":..}
hl_common::info::Request<Reply> historical_orders(hl_common::Network network, std::string_view user);

}  // namespace hl_historical_orders
