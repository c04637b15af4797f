#pragma once
// The perpetual metadata with the live asset contexts of the main venue or of a builder venue.
#include <hl_common/info.hpp>
#include <hl_common/types/asset_ctx.hpp>

namespace hl_meta_and_asset_ctxs {

using Reply = hl_common::types::MetaAndAssetCtxs;

// {"type":"metaAndAssetCtxs"}: the main perpetual venue.
hl_common::info::Request<Reply> meta_and_asset_ctxs(hl_common::Network network);
// Always sends "dex", the empty name included.
hl_common::info::Request<Reply> meta_and_asset_ctxs_with_dex(hl_common::Network network, std::string_view dex);
// Sends "dex" exactly when a name is given.
hl_common::info::Request<Reply> meta_and_asset_ctxs_with_optional_dex(hl_common::Network network,
                                                                      std::optional<std::string_view> dex);

}  // namespace hl_meta_and_asset_ctxs
