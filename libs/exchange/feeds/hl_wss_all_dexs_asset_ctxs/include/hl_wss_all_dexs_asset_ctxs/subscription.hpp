#pragma once
// The subscribe message of the "allDexsAssetCtxs" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_all_dexs_asset_ctxs {

// {"method":"subscribe","subscription":{"type":"allDexsAssetCtxs"}}.
json_io::JsonValue all_dexs_asset_ctxs_subscription();

}  // namespace hl_wss_all_dexs_asset_ctxs
