#pragma once
// The subscribe message of the "allMids" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_allmids {

// {"method":"subscribe","subscription":{"type":"allMids","dex":dex}}. "dex" is written only when given.
json_io::JsonValue allmids_subscription(std::optional<std::string_view> dex = std::nullopt);

}  // namespace hl_wss_allmids
