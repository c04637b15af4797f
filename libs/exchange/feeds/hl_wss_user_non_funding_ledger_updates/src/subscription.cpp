/*
 * Builds the subscribe message for one user's ledger updates other than funding, from the channel
 * name and a single user key.
 */
#include <vector>

#include <hl_wss_user_non_funding_ledger_updates/subscription.hpp>

namespace hl_wss_user_non_funding_ledger_updates {

json_io::JsonValue user_non_funding_ledger_updates_subscription(std::string_view user) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"user", user});
  return hl_common::ws::subscription_message("userNonFundingLedgerUpdates", keys);
}

}  // namespace hl_wss_user_non_funding_ledger_updates
