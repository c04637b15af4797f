/*
 * Builds the subscribe message, adding "dex" only when the optional holds a value, even an empty
 * one.
 */
#include <vector>

#include <hl_wss_allmids/subscription.hpp>

namespace hl_wss_allmids {

json_io::JsonValue allmids_subscription(std::optional<std::string_view> dex) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  if (dex) keys.push_back({"dex", *dex});
  return hl_common::ws::subscription_message("allMids", keys);
}

}  // namespace hl_wss_allmids
