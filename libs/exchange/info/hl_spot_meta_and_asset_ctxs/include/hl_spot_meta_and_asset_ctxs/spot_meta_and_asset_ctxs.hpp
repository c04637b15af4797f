#pragma once
// The spot metadata with the spot asset contexts.
#include <hl_common/info.hpp>
#include <hl_common/types/spot.hpp>

namespace hl_spot_meta_and_asset_ctxs {

using Reply = hl_common::types::SpotMetaAndAssetCtxs;

// {"type":"spotMetaAndAssetCtxs"}
hl_common::info::Request<Reply> spot_meta_and_asset_ctxs(hl_common::Network network);

}  // namespace hl_spot_meta_and_asset_ctxs
