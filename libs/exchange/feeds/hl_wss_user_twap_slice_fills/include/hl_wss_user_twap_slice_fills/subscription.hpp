#pragma once
// The subscribe message of the "userTwapSliceFills" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_user_twap_slice_fills {

// {"method":"subscribe","subscription":{"type":"userTwapSliceFills","user":user}}.
json_io::JsonValue user_twap_slice_fills_subscription(std::string_view user);

}  // namespace hl_wss_user_twap_slice_fills
