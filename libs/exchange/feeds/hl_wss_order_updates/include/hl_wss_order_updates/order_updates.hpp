#pragma once
// One element of an "orderUpdates" feed message: an order in its short form, its new status
// and the time of that status.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <hl_common/types/order.hpp>
#include <json_io/read.hpp>

namespace hl_wss_order_updates {

struct OrderUpdate {
  hl_common::types::OpenOrder order;  // further keys of the exchange's order are skipped
  std::string status;
  std::uint64_t statusTimestamp = 0;
};
JSON_IO_RECORD(OrderUpdate);

// The data of one message: a list of updates.
[[nodiscard]] std::expected<std::vector<OrderUpdate>, json_io::ReadError> read_order_updates_value(
    const boost::json::value& data);

}  // namespace hl_wss_order_updates
