/*
 * Builds the subscribe message for one market, with the coin as the only key beside the channel
 * type.
 */
#include <vector>

#include <hl_wss_active_asset_ctx/subscription.hpp>

namespace hl_wss_active_asset_ctx {

json_io::JsonValue active_asset_ctx_subscription(std::string_view coin) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"coin", coin});
  return hl_common::ws::subscription_message("activeAssetCtx", keys);
}

}  // namespace hl_wss_active_asset_ctx
