/*
 * Builds the twapStates subscribe message from an ordered list of keys.
 */
#include <vector>

#include <hl_wss_twap_states/subscription.hpp>

namespace hl_wss_twap_states {

json_io::JsonValue twap_states_subscription(std::string_view user, std::optional<std::string_view> dex) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  // Presence decides, not content: an empty dex is still written, after user.
  if (dex) keys.push_back({"dex", *dex});
  return hl_common::ws::subscription_message("twapStates", keys);
}

}  // namespace hl_wss_twap_states
