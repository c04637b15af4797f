#pragma once
// The subscribe message of the "twapStates" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_twap_states {

// {"method":"subscribe","subscription":{"type":"twapStates","user":user,"dex":dex}}. "dex" is written only when given.
json_io::JsonValue twap_states_subscription(std::string_view user, std::optional<std::string_view> dex = std::nullopt);

}  // namespace hl_wss_twap_states
