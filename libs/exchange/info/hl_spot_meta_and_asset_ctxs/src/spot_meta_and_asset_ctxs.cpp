/*
 * Posts a constant body, as the network is the only input, and types the reply as metadata with
 * contexts.
 */
#include <hl_spot_meta_and_asset_ctxs/spot_meta_and_asset_ctxs.hpp>
#include <json_io/write.hpp>

namespace hl_spot_meta_and_asset_ctxs {

hl_common::info::Request<Reply> spot_meta_and_asset_ctxs(hl_common::Network network) {
  return hl_common::info::info_post<Reply>(network, std::string(R"({"type":"spotMetaAndAssetCtxs"})"));
}

}  // namespace hl_spot_meta_and_asset_ctxs
