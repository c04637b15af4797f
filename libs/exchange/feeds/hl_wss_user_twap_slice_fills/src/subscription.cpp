/*
 * Builds the subscribe message for one user's TWAP slice fills from the channel name and a single
 * user key.
 */
#include <vector>

#include <hl_wss_user_twap_slice_fills/subscription.hpp>

namespace hl_wss_user_twap_slice_fills {

json_io::JsonValue user_twap_slice_fills_subscription(std::string_view user) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  return hl_common::ws::subscription_message("userTwapSliceFills", keys);
}

}  // namespace hl_wss_user_twap_slice_fills
