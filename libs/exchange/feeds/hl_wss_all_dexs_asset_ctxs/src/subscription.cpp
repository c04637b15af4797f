/*
 * Builds the subscribe message from the channel type alone, so the key list stays empty.
 */
#include <vector>

#include <hl_wss_all_dexs_asset_ctxs/subscription.hpp>

namespace hl_wss_all_dexs_asset_ctxs {

json_io::JsonValue all_dexs_asset_ctxs_subscription() {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  return hl_common::ws::subscription_message("allDexsAssetCtxs", keys);
}

}  // namespace hl_wss_all_dexs_asset_ctxs
