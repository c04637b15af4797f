#pragma once
// The data of an "openOrders" feed message: one user's resting orders on one venue.
#include <expected>
#include <string>
#include <vector>

#include <hl_common/types/order.hpp>
#include <json_io/read.hpp>

namespace hl_wss_openorders {

struct OpenOrders {
  std::string dex;
  std::string user;
  std::vector<hl_common::types::OpenOrder> orders;
};
JSON_IO_RECORD(OpenOrders);

[[nodiscard]] std::expected<OpenOrders, json_io::ReadError> read_open_orders_value(const boost::json::value& data);

}  // namespace hl_wss_openorders
