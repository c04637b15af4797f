/*
 * Builds the subscribe message for one user's fundings by passing the channel name and a single
 * user key to the shared builder.
 */
#include <vector>

#include <hl_wss_user_fundings/subscription.hpp>

namespace hl_wss_user_fundings {

json_io::JsonValue user_fundings_subscription(std::string_view user) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  return hl_common::ws::subscription_message("userFundings", keys);
}

}  // namespace hl_wss_user_fundings
