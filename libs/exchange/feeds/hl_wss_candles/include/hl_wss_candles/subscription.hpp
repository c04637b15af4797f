#pragma once
// The subscribe message of the "candle" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_candles {

// {"method":"subscribe","subscription":{"type":"candle","coin":coin,"interval":interval}}.
json_io::JsonValue candle_subscription(std::string_view coin, std::string_view interval);

}  // namespace hl_wss_candles
