/*
 * Defines the JSON reading of AllDexsAssetCtxs, whose ctxs field is required.
 */
#include <hl_wss_all_dexs_asset_ctxs/all_dexs_asset_ctxs.hpp>

namespace hl_wss_all_dexs_asset_ctxs {

JSON_IO_DEFINE_RECORD(AllDexsAssetCtxs, "AllDexsAssetCtxs", JSON_IO_FIELD(AllDexsAssetCtxs, ctxs, Required))

}  // namespace hl_wss_all_dexs_asset_ctxs
