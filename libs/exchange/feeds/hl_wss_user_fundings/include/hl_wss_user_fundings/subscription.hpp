#pragma once
// The subscribe message of the "userFundings" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_user_fundings {

// {"method":"subscribe","subscription":{"type":"userFundings","user":user}}.
json_io::JsonValue user_fundings_subscription(std::string_view user);

}  // namespace hl_wss_user_fundings
