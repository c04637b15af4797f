#pragma once
// The subscribe message of the "userTwapHistory" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_user_twap_history {

// {"method":"subscribe","subscription":{"type":"userTwapHistory","user":user}}.
json_io::JsonValue user_twap_history_subscription(std::string_view user);

}  // namespace hl_wss_user_twap_history
