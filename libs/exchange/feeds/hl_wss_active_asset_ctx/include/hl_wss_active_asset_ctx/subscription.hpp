#pragma once
// The subscribe message of the "activeAssetCtx" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_active_asset_ctx {

// {"method":"subscribe","subscription":{"type":"activeAssetCtx","coin":coin}}.
json_io::JsonValue active_asset_ctx_subscription(std::string_view coin);

}  // namespace hl_wss_active_asset_ctx
