#pragma once
// The subscribe message of the "fastAssetCtxs" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_fast_asset_ctxs {

// {"method":"subscribe","subscription":{"type":"fastAssetCtxs"}}.
json_io::JsonValue fast_asset_ctxs_subscription();

}  // namespace hl_wss_fast_asset_ctxs
