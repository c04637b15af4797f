#pragma once
// The subscribe message of the "orderUpdates" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_order_updates {

// {"method":"subscribe","subscription":{"type":"orderUpdates","user":user}}.
json_io::JsonValue order_updates_subscription(std::string_view user);

}  // namespace hl_wss_order_updates
