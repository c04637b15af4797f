#pragma once
// The subscribe message of the "openOrders" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_openorders {

// {"method":"subscribe","subscription":{"type":"openOrders","user":user,"dex":dex}}. "dex" names a builder-deployed
// venue and is written only when given.
json_io::JsonValue open_orders_subscription(std::string_view user, std::optional<std::string_view> dex = std::nullopt);

}  // namespace hl_wss_openorders
