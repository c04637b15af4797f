/*
 * Builds the subscribe message for one account, passing the user text unchanged as the only key
 * beside the type.
 */
#include <vector>

#include <hl_wss_all_dexs_clearinghouse_state/subscription.hpp>

namespace hl_wss_all_dexs_clearinghouse_state {

json_io::JsonValue all_dexs_clearinghouse_state_subscription(std::string_view user) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  return hl_common::ws::subscription_message("allDexsClearinghouseState", keys);
}

}  // namespace hl_wss_all_dexs_clearinghouse_state
