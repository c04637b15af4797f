#pragma once
// The subscribe message of the "allDexsClearinghouseState" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_all_dexs_clearinghouse_state {

// {"method":"subscribe","subscription":{"type":"allDexsClearinghouseState","user":user}}.
json_io::JsonValue all_dexs_clearinghouse_state_subscription(std::string_view user);

}  // namespace hl_wss_all_dexs_clearinghouse_state
