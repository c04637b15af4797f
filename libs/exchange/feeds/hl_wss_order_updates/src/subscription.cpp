/*
 * Builds the orderUpdates subscribe message, whose one key besides the type is user, passed on as
 * given.
 */
#include <vector>

#include <hl_wss_order_updates/subscription.hpp>

namespace hl_wss_order_updates {

json_io::JsonValue order_updates_subscription(std::string_view user) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  return hl_common::ws::subscription_message("orderUpdates", keys);
}

}  // namespace hl_wss_order_updates
