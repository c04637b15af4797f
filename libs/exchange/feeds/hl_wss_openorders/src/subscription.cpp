/*
 * Builds the openOrders subscribe message from an ordered list of keys.
 */
#include <vector>

#include <hl_wss_openorders/subscription.hpp>

namespace hl_wss_openorders {

json_io::JsonValue open_orders_subscription(std::string_view user, std::optional<std::string_view> dex) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  // Presence decides, not content: an empty dex is still written, after user.
  if (dex) keys.push_back({"dex", *dex});
  return hl_common::ws::subscription_message("openOrders", keys);
}

}  // namespace hl_wss_openorders
