/*
 * Defines the JSON reading of ActiveAssetCtx; both fields must be present, though ctx may be null.
 */
#include <hl_wss_active_asset_ctx/active_asset_ctx.hpp>

namespace hl_wss_active_asset_ctx {

JSON_IO_DEFINE_RECORD(ActiveAssetCtx, "ActiveAssetCtx", JSON_IO_FIELD(ActiveAssetCtx, coin, Required),
                      JSON_IO_FIELD(ActiveAssetCtx, ctx, Required))

}  // namespace hl_wss_active_asset_ctx
